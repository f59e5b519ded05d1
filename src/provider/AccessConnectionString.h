// The connection-string keys of the Access provider: the database file,
// read-only and exclusive opening, and the character set.
#pragma once

#include "framework/CRConnectionString.h"
#include "provider/AccessProps.h"

namespace ostrix {

// Keys (write group 2): "Database" (prDatabase, text), "ExclusiveLock"
// (prExclusiveLock, Boolean), "Charset" or "Character Set" (prCharset, a
// TAccessCharSet name without prefix; an unknown name gives acDefault),
// "ReadOnly" or "Read Only" (prReadOnly, Boolean).
class TAccessConnectionStringBuilder : public TCRConnectionStringBuilder {
public:
  OSTRIX_CLASS(TAccessConnectionStringBuilder, TCRConnectionStringBuilder,
               TClassImpl<TAccessConnectionStringBuilder, TCRConnectionStringBuilderClass>)
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

protected:
  void InitParams() override;
};

}  // namespace ostrix
