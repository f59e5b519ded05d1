// Filling an entry-point table from the SQLite library the module is linked
// with.
#include "sqlengine/LiteStaticVirtual.h"

namespace ostrix {

bool FillStaticSQLiteAPI(TCustomSQLite3API& api) {
#define OSTRIX_PLAIN_STATIC(name) api.name = &::name;
#define OSTRIX_KEY_STATIC(name, type) api.name = &TSQLiteStubs<type>::EncryptionNotSupported;
  OSTRIX_SQLITE_ENTRIES(OSTRIX_PLAIN_STATIC, OSTRIX_KEY_STATIC)
#undef OSTRIX_PLAIN_STATIC
#undef OSTRIX_KEY_STATIC
  return true;
}

}  // namespace ostrix
