// The connection-string keys of the Python tier: the builder that the Python
// connection parses its text with (TPythonConnectionStringBuilder), and the
// Access tier's builder that nests the Access provider's keys in it.
#pragma once

#include <string>

#include "framework/CRConnectionString.h"
#include "framework/CRProps.h"

namespace ostrix {

// Property ids the Python connection keeps itself (one id space with the
// framework's).
constexpr TPropId cpAutocommit = 50002;
constexpr TPropId cpDisablePooling = 50003;
constexpr TPropId cpPoolId = 50004;

// The enumeration of the TimeKind key: tkLocal, tkUTC (written Local, UTC).
extern const TEnumTypeInfo TimeKindTypeInfo;

class TPythonConnectionStringBuilder;
class TPythonConnectionStringBuilderClass
    : public TClassImpl<TPythonConnectionStringBuilder, TConnectionStringBuilderClass> {
public:
  using TClassImpl::TClassImpl;
  // Whether the connection understands the Autocommit key.
  virtual bool SupportsAutocommit() const { return true; }
};

// Keys: DisablePooling ("disable_pooling") and PoolId ("pool_id") in group 1,
// Autocommit (when SupportsAutocommit) and TimeKind in group 2. The names DSN,
// HOST, PORT, USER, PASSWORD and DATABASE are accepted and dropped when they
// come without a value.
class TPythonConnectionStringBuilder : public TConnectionStringBuilder {
public:
  OSTRIX_CLASS(TPythonConnectionStringBuilder, TConnectionStringBuilder, TPythonConnectionStringBuilderClass)
  using TConnectionStringBuilder::TConnectionStringBuilder;

protected:
  void InitParams() override;
  bool IsIgnoredName(const std::string& name, const std::string& value) override;
};

// The Access tier's builder: the Python keys with the Access provider's keys
// (Database, ExclusiveLock, Charset, ReadOnly) as the nested builder.
class TPythonAccessConnectionStringBuilder : public TPythonConnectionStringBuilder {
public:
  OSTRIX_CLASS(TPythonAccessConnectionStringBuilder, TPythonConnectionStringBuilder,
               TClassImpl<TPythonAccessConnectionStringBuilder, TPythonConnectionStringBuilderClass>)
  using TPythonConnectionStringBuilder::TPythonConnectionStringBuilder;

  void AfterConstruction() override;
};

// A name or value written so that the connection-string parser reads it back
// as exactly one text: in double quotes (inner quotes doubled) when it holds
// ";", "=" or a double quote, unchanged otherwise.
std::string QuoteConnectionStringText(const std::string& text);

}  // namespace ostrix
