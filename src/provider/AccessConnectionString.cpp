// The connection-string keys of the Access provider.
#include "provider/AccessConnectionString.h"

// Adds the Access keys to those of the base builder, tying each to a property id, a value type and
// a default.
#define OSTRIX_UNIT "AccessConnectionString"

namespace ostrix {

void TAccessConnectionStringBuilder::InitParams() {
  TCRConnectionStringBuilder::InitParams();
  AddParam(2, "Database", {}, prDatabase, varString, Variant(""));
  AddParam(2, "ExclusiveLock", {}, prExclusiveLock, varBoolean, Variant(false));
  // Its default is acDefault, which CheckOptions accepts in both modes.
  AddParam(2, "Charset", {"Character Set"}, prCharset, varEnumeration, Variant(int32_t(acDefault)),
           &AccessCharSetTypeInfo);
  AddParam(2, "ReadOnly", {"Read Only"}, prReadOnly, varBoolean, Variant(false));
}

}  // namespace ostrix
