// The virtual query engine's metadata and its catalog name patterns
// (CRVirtualQueryMetaData.cpp).
#pragma once

#include <string>
#include <string_view>

#include "sqlengine/DescriptorOf.h"
#include "sqlengine/SQLiteMetaData.h"

namespace ostrix {

class TCRVirtualMetaData : public TSQLiteMetaData {
public:
  OSTRIX_CLASS(TCRVirtualMetaData, TSQLiteMetaData, TClassImpl<TCRVirtualMetaData, DescriptorOf<TSQLiteMetaData>>)

  TData* GetMetaData(TCRConnection* connection, TCRTransaction* transaction, const std::string& kind,
                     const TStrValueStringList& restrictions) override;
  // Closes the internal record set and binds it to the connection.
  virtual void SetConnection(TCRConnection* connection);
  void SetTransaction(TCRTransaction* transaction);

  // Catalog name patterns: '%' any run, '_' any one character, a backslash
  // makes the next character literal.
  static bool HasWildcards(std::string_view text);
  static std::string UnescapePattern(std::string_view text);
  // Letter case matters; "%" matches every name. Both texts count with at
  // most 255 characters.
  static bool MatchesPattern(std::string_view name, std::string_view pattern);
};

}  // namespace ostrix
