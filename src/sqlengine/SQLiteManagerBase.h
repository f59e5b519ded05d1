// The bases through which an SQLite connection reaches its function and
// collation managers, and the factories that make them (the factories live
// in SQLiteConnection.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/CRDeclarations.h"

namespace ostrix {

class TSQLiteConnection;

// The connection reaches its function and collation managers through these
// two bases; the managers themselves (TSQLiteFunctionManager,
// TSQLiteCollationManager) live in their own units and are wrapped in
// adapters that derive from these (LiteManagersVirtual). A connection
// makes its managers on first use with CreateFunctionManager and
// CreateCollationManager, which ask the process-wide factories below; the
// unit that provides the adapters installs the factories at start-up. Without a
// factory the connection has no such manager and skips the calls.
class TSQLiteFunctionManagerBase : public TObject {
public:
  OSTRIX_CLASS(TSQLiteFunctionManagerBase, TObject, TClassDesc)
  explicit TSQLiteFunctionManagerBase(TSQLiteConnection* connection) : Connection(connection) {}
  // The connection's built-in SQL functions (the mathematical ones), added
  // to the manager and registered on the open database; at every Connect.
  virtual void RegisterSQLFunctions() {}
  // Registers every function of the manager on the open database; at the
  // end of every Connect.
  virtual void RegisterAll() {}
  TSQLiteConnection* Connection;
};

using TSQLiteCollationCompare = std::function<int32_t(const std::string& a, const std::string& b)>;

class TSQLiteCollationManagerBase : public TObject {
public:
  OSTRIX_CLASS(TSQLiteCollationManagerBase, TObject, TClassDesc)
  explicit TSQLiteCollationManagerBase(TSQLiteConnection* connection) : Connection(connection) {}
  // "UniNoCase": registered at every Connect while prUniNoCaseCollation is
  // on, and at once when it is switched on; removed when it is switched off.
  virtual void RegisterDefaultCollations() {}
  virtual void UnregisterDefaultCollations() {}
  // A collation of 8-bit texts (negative, 0 or positive) registered under
  // name, replacing one of the same name; for a connection's own collations.
  virtual void RegisterCollation(std::string_view /*name*/, TSQLiteCollationCompare /*compare*/) {}
  TSQLiteConnection* Connection;
};

using TSQLiteFunctionManagerFactory = std::function<TObjectPtr<TSQLiteFunctionManagerBase>(TSQLiteConnection*)>;
using TSQLiteCollationManagerFactory = std::function<TObjectPtr<TSQLiteCollationManagerBase>(TSQLiteConnection*)>;
// Set by the function and collation units' start-up, cleared by their
// shut-down; read by every connection.
extern TSQLiteFunctionManagerFactory SQLiteFunctionManagerFactory;
extern TSQLiteCollationManagerFactory SQLiteCollationManagerFactory;

}  // namespace ostrix
