// A module tier for the Python tests: the Access tier with a framework
// connection class of the tests' own (TTestJetConnection) in place of the
// Jet virtual connection. It is a SQLite connection, so that cursors run
// real SQL through the framework's commands and record sets. An Access file
// named by the Database key (any name but the SQLite ones below) is opened
// with the storage engine by the Access keys, so that opening, sharing and
// the engine's errors are real, and SQL then runs on an in-memory SQLite
// database; a name ending in .db, .sqlite or .sqlite3, or ":memory:", is a
// SQLite database that SQL runs on. The framework transaction maps onto
// both the SQLite transaction and the Access database's transaction. The
// module is named `ostrixtest` and adds these helpers:
//   _props(conn)              the framework connection's keys as a dict
//   _start_transaction(conn)  starts the connection's implicit transaction
//   _in_transaction(conn)     whether its transaction is active
//   _fail_next_disconnect(conn)  its next disconnect closes the file and
//                             then raises "disconnect failed"
//   _fetch_in_blocks(cursor) its record set fetches rows as they are read
//                             instead of all at execution, as a tier's
//                             record set options may ask; its row count
//                             then comes from a count statement
//   _free_module()            runs the module definition's free function on
//                             this module object, as the interpreter does
//                             when it frees the module (which a single-phase
//                             module gets only at shut-down, if ever)
#include <string>

#include "jet/JetDatabase.h"
#include "platform/Unicode.h"
#include "jet/JetErrors.h"
#include "provider/AccessProps.h"
#include "python/module/PythonAccess.h"
#include "python/module/PythonConnection.h"
#include "python/module/PythonCursor.h"
#include "python/module/PythonErrors.h"
#include "sqlengine/SQLiteConnection.h"

namespace ostrix {

namespace {

class TTestJetConnection;

// Whether the name is a SQLite database rather than an Access file.
bool IsSQLiteName(const std::string& path) {
  auto endsWith = [&](std::string_view tail) {
    return path.size() >= tail.size() && SameTextAscii(std::string_view(path).substr(path.size() - tail.size()), tail);
  };
  return path == ":memory:" || endsWith(".db") || endsWith(".sqlite") || endsWith(".sqlite3");
}

// Descriptors in the SQLite classes' families that make the test classes.
class TTestJetTransactionClass : public TClassImpl<TSQLiteTransaction, TCRTransactionClass> {
public:
  using TClassImpl::TClassImpl;

protected:
  TCRTransaction* NewInstance() const override;
};

class TTestJetConnectionClass : public TClassImpl<TSQLiteConnection, TCRConnectionClass> {
public:
  using TClassImpl::TClassImpl;

protected:
  TCRConnection* NewInstance() const override;
};

class TTestJetTransaction : public TSQLiteTransaction {
public:
  OSTRIX_CLASS(TTestJetTransaction, TSQLiteTransaction, TTestJetTransactionClass)

  void StartTransaction() override;
  void Commit() override;
  void CommitRetaining() override {
    Commit();
    StartTransaction();
  }
  void Rollback() override;

private:
  TJetDatabase& Database();
};

class TTestJetConnection : public TSQLiteConnection {
public:
  OSTRIX_CLASS(TTestJetConnection, TSQLiteConnection, TTestJetConnectionClass)

  const TCRTransactionClass& GetTransactionClass() const override { return TTestJetTransaction::Class; }

  bool SetProp(TPropId id, const Variant& value) override {
    switch (id) {
      case prDatabase: DatabasePath = value.AsString(); return true;
      case prReadOnly: ReadOnly = value.AsBoolean(); return true;
      case prExclusiveLock: ExclusiveLock = value.AsBoolean(); return true;
      case prCharset: Charset = value.AsInteger(); return true;
      default: return TSQLiteConnection::SetProp(id, value);
    }
  }
  bool GetProp(TPropId id, Variant& value) override {
    switch (id) {
      case prDatabase: value = DatabasePath; return true;
      case prReadOnly: value = ReadOnly; return true;
      case prExclusiveLock: value = ExclusiveLock; return true;
      case prCharset: value = Charset; return true;
      default: return TSQLiteConnection::GetProp(id, value);
    }
  }

  // Opening twice is a fault of the caller.
  void Connect(const std::string& connectString) override {
    if (Connected) throw Exception("the test connection is open already");
    const bool sqlite = IsSQLiteName(DatabasePath);
    if (!sqlite) Database.Open(DatabasePath, ReadOnly, ExclusiveLock);
    TSQLiteConnection::SetProp(prDatabase, Variant(sqlite ? DatabasePath : std::string(":memory:")));
    try {
      TSQLiteConnection::Connect(connectString);
    } catch (...) {
      if (Database.IsOpen()) Database.Close();
      throw;
    }
  }
  void Disconnect() override {
    if (Database.IsOpen()) Database.Close();
    TSQLiteConnection::Disconnect();
    if (FailDisconnect) {
      FailDisconnect = false;
      throw EJetError("disconnect failed");
    }
  }
  bool CheckIsValid() override { return Connected; }

  std::string DatabasePath;
  bool ReadOnly = false;
  bool ExclusiveLock = false;
  int32_t Charset = 0;
  bool FailDisconnect = false;
  TJetDatabase Database;
};

TCRTransaction* TTestJetTransactionClass::NewInstance() const { return new TTestJetTransaction(); }
TCRConnection* TTestJetConnectionClass::NewInstance() const { return new TTestJetConnection(); }

TJetDatabase& TTestJetTransaction::Database() {
  return static_cast<TTestJetConnection*>(Connections.GetItem(0))->Database;
}

void TTestJetTransaction::StartTransaction() {
  TSQLiteTransaction::StartTransaction();
  if (Database().IsOpen()) Database().StartTransaction(true);
  Active = true;
}

void TTestJetTransaction::Commit() {
  CheckActive();
  if (Database().IsOpen()) Database().Commit();
  TSQLiteTransaction::Commit();
  Active = false;
}

void TTestJetTransaction::Rollback() {
  CheckActive();
  if (Database().IsOpen()) Database().Rollback();
  TSQLiteTransaction::Rollback();
  Active = false;
}

class TTestAccessConnectionClass : public TClassImpl<class TTestAccessConnection, TPythonAccessConnectionClass> {
public:
  using TClassImpl::TClassImpl;
  const TCRConnectionClass& GetConnectionClass() const override { return TTestJetConnection::Class; }
};

class TTestAccessConnection : public TPythonAccessConnection {
public:
  static constexpr TTestAccessConnectionClass Class{"TTestAccessConnection", &TPythonAccessConnection::Class};
  const TPythonConnectionClass& ClassType() const override { return Class; }
};

class TTestConnectionTypeClass : public TPythonAccessConnectionTypeClass {
public:
  using TPythonAccessConnectionTypeClass::TPythonAccessConnectionTypeClass;
  const TPythonObjectClass& GetObjectClass() const override { return TTestAccessConnection::Class; }
};

class TTestConnectionType : public TPythonAccessConnectionType {
public:
  static constexpr TClassImpl<TTestConnectionType, TTestConnectionTypeClass> Class{"TTestConnectionType",
                                                                                 &TPythonAccessConnectionType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }
  using TPythonAccessConnectionType::TPythonAccessConnectionType;
};

class TTestModuleInfoClass : public TPythonAccessModuleInfoClass {
public:
  using TPythonAccessModuleInfoClass::TPythonAccessModuleInfoClass;
  std::string_view GetModuleName() const override { return "ostrixtest"; }
};

constexpr TTestModuleInfoClass TestModuleInfo{"TTestModuleInfo", &TPythonAccessModuleInfo::Class};

// The native connection of a connection object, or nullptr (TypeError set).
TPythonConnection* NativeOf(PyObject* args) {
  PyObject* conn;
  if (!PyArg_ParseTuple(args, "O", &conn)) return nullptr;
  if (!PyObject_TypeCheck(conn, ModuleType->ConnectionType->TypeObject())) {
    PyErr_SetString(PyExc_TypeError, "a connection is expected");
    return nullptr;
  }
  TPythonConnection* native = reinterpret_cast<TPyConnectionObject*>(conn)->Native;
  if (!native || !native->Connection) PyErr_SetString(PyExc_ValueError, "the connection is closed");
  return native && native->Connection ? native : nullptr;
}

PyObject* Props(PyObject*, PyObject* args) {
  TPythonConnection* native = NativeOf(args);
  if (!native) return nullptr;
  auto* c = static_cast<TTestJetConnection*>(native->Connection.get());
  return Py_BuildValue("{s:s,s:O,s:O,s:i,s:i}", "Database", c->DatabasePath.c_str(), "ReadOnly",
                       c->ReadOnly ? Py_True : Py_False, "ExclusiveLock", c->ExclusiveLock ? Py_True : Py_False,
                       "Charset", c->Charset, "TimeKind", static_cast<int>(c->TimeKind));
}

PyObject* StartTransaction(PyObject*, PyObject* args) {
  TPythonConnection* native = NativeOf(args);
  if (!native) return nullptr;
  return PyGuard(*native->ErrorHandler, "OperationalError", static_cast<PyObject*>(nullptr),
                 [&] { return PyBool_FromLong(native->BeginImplicitTransaction()); });
}

PyObject* InTransaction(PyObject*, PyObject* args) {
  TPythonConnection* native = NativeOf(args);
  if (!native) return nullptr;
  return PyBool_FromLong(native->InTransaction());
}

PyObject* FailNextDisconnect(PyObject*, PyObject* args) {
  TPythonConnection* native = NativeOf(args);
  if (!native) return nullptr;
  static_cast<TTestJetConnection*>(native->Connection.get())->FailDisconnect = true;
  return Py_NewRef(Py_None);
}

PyObject* FetchInBlocks(PyObject*, PyObject* args) {
  PyObject* cursor = nullptr;
  if (!PyArg_ParseTuple(args, "O!", ModuleType->CursorType->TypeObject(), &cursor)) return nullptr;
  TPythonCursor* native = reinterpret_cast<TPyCursorObject*>(cursor)->Native;
  if (!native || !native->RecordSet) {
    PyErr_SetString(PyExc_ValueError, "the cursor has no record set");
    return nullptr;
  }
  native->RecordSet->SetProp(prFetchAll, Variant(false));
  return Py_NewRef(Py_None);
}

PyObject* FreeModule(PyObject* module, PyObject*) {
  ModuleFree(module);
  return Py_NewRef(Py_None);
}

class TTestModuleTypeClass : public TPythonAccessModuleTypeClass {
public:
  using TPythonAccessModuleTypeClass::TPythonAccessModuleTypeClass;
  const TPythonModuleInfoClass& GetModuleInfoClass() const override { return TestModuleInfo; }
  const TPythonObjectTypeClass& GetConnectionTypeClass() const override { return TTestConnectionType::Class; }
};

class TTestModuleType : public TPythonAccessModuleType {
public:
  static constexpr TClassImpl<TTestModuleType, TTestModuleTypeClass> Class{"TTestModuleType",
                                                                         &TPythonAccessModuleType::Class};
  const TPythonModuleTypeClass& ClassType() const override { return Class; }

  void InitMethods() override {
    AddMethod("_props", Props, METH_VARARGS, "");
    AddMethod("_start_transaction", StartTransaction, METH_VARARGS, "");
    AddMethod("_in_transaction", InTransaction, METH_VARARGS, "");
    AddMethod("_free_module", FreeModule, METH_NOARGS, "");
    AddMethod("_fetch_in_blocks", FetchInBlocks, METH_VARARGS, "");
    AddMethod("_fail_next_disconnect", FailNextDisconnect, METH_VARARGS, "");
    TPythonAccessModuleType::InitMethods();
  }
};

}  // namespace

}  // namespace ostrix

PyMODINIT_FUNC PyInit_ostrixtest(void) {
  return ostrix::ModuleInit(ostrix::TTestModuleType::Class);
}
