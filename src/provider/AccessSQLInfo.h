// How the Access provider quotes names (AccessSQLInfo.cpp).
#pragma once

#include <string>

#include "framework/CRSQLInfo.h"

namespace ostrix {

// Names are quoted with back quotes (a back quote inside doubled); a name
// that begins with a digit is quoted too. A name in square brackets (no "]"
// inside, as the Access lexer reads it) counts as quoted as well, so the
// bracketed names of a statement keep their meaning.
class TAccessSQLInfo : public TSQLInfo {
public:
  OSTRIX_CLASS(TAccessSQLInfo, TSQLInfo, TClassImpl<TAccessSQLInfo, TSQLInfoClassImpl>)
  using TSQLInfo::TSQLInfo;

  bool FirstCharNeedsQuote(char c, int identCase) const override;
  bool IsQuoted(const std::string& name) const override;
  std::string UnQuote(const std::string& name) const override;
  char LeftQuote() const override { return '`'; }
  char RightQuote() const override { return '`'; }
  int IdentCase() const override { return 2; }
};

}  // namespace ostrix
