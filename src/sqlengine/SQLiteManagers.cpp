/*
 * Ties function and collation managers to a connection: each adapter builds a host over the
 * connection and creates its manager with the address of that host. Start-up fills the two
 * process-wide factories with lambdas that make such adapters on request. Shut-down empties the
 * factories and leaves adapters already made to their owners.
 */
#include "sqlengine/SQLiteManagers.h"

#include <utility>

#define OSTRIX_UNIT "LiteManagersVirtual"

namespace ostrix {

TSQLiteFunctionManagerAdapter::TSQLiteFunctionManagerAdapter(TSQLiteConnection* connection,
                                                             const TSQLiteFunctionManagerClass& managerClass)
    : TSQLiteFunctionManagerBase(connection), host_(*connection), manager_(managerClass.Create(&host_)) {}

TSQLiteCollationManagerAdapter::TSQLiteCollationManagerAdapter(TSQLiteConnection* connection)
    : TSQLiteCollationManagerBase(connection),
      host_(*connection),
      manager_(CreateObject<TSQLiteCollationManager>(&host_)) {}

void LiteManagersVirtualInitialize() {
  SQLiteFunctionManagerFactory = [](TSQLiteConnection* connection) -> TObjectPtr<TSQLiteFunctionManagerBase> {
    return CreateObject<TSQLiteFunctionManagerAdapter>(connection, TSQLiteFunctionManager::Class);
  };
  SQLiteCollationManagerFactory = [](TSQLiteConnection* connection) -> TObjectPtr<TSQLiteCollationManagerBase> {
    return CreateObject<TSQLiteCollationManagerAdapter>(connection);
  };
}

void LiteManagersVirtualFinalize() {
  SQLiteFunctionManagerFactory = nullptr;
  SQLiteCollationManagerFactory = nullptr;
}

}  // namespace ostrix
