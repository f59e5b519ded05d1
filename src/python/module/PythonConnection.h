// The `connection` type and the native connection behind it
// (TPythonConnection): the framework connection it owns (or borrows from a
// pool), the connection-string builder with the Python tier's keys, the
// autocommit switch, the implicit transactions the cursor asks for, and the
// list of open cursors.
//
// The connection's transaction is SQLite's (provider/JetVirtualTransaction.h
// tells who may open and end it): InTransaction, StartTransaction, Commit and
// Rollback ask and drive it, and Autocommit is only the switch that says
// whether a statement that changes rows opens it (BeginImplicitTransaction).
//
// Ownership. The Python object owns the native connection: close() or the
// deallocator frees it, and the back pointer is cleared first, so a closed
// connection never reaches freed state. The native connection owns its
// framework connection unless a pool handed it out; a pooled one goes back to
// its pool at close. The cursor list holds native cursors without a Python
// reference: a cursor keeps its connection alive, not the other way round,
// and takes itself off the list when it goes.
#pragma once

#include "python/module/PythonObjects.h"

#include <string>
#include <string_view>
#include <vector>

#include "convert/CRDataTypeMap.h"
#include "framework/CRConnection.h"
#include "framework/CRConnectionPool.h"
#include "framework/CRTransaction.h"
#include "platform/Threads.h"
#include "python/PythonConnectionString.h"

namespace ostrix {

class TPythonConnection;
class TPythonCursor;

// What RegisterCursor does with a cursor on the connection's list.
enum TCursorListOperation : uint8_t { coAdd = 0, coRemove = 1 };

// What an entry of a connection, or of one of its cursors, is about to do
// (TPythonConnection::CheckConnection).
enum TConnectionUse : uint8_t {
  cuOpen,         // anything that needs the connection open
  cuCommit,       // commit()
  cuRollback,     // rollback()
  cuAutocommit,   // setting autocommit
  cuClose,        // close(), also of a connection that is not connected
  cuCursor,       // an entry of a cursor
  cuCloseCursor,  // closing a cursor
  cuWrite,        // a cursor runs a statement that writes or ends a transaction
};

// Class reference of the native connections: the classes a concrete tier
// chooses.
class TPythonConnectionClass : public TClassOf<TPythonObject> {
public:
  using TClassOf::TClassOf;
  // The converter registry of the framework connection class behind this
  // connection class, where the first import registers the Python tier's
  // converters; none here.
  virtual TConverterManager* GetConverterManager() const { return nullptr; }
  // The framework connection class; the abstract TCRConnection here (its
  // creation raises).
  virtual const TCRConnectionClass& GetConnectionClass() const { return TCRConnection::Class; }
  virtual const TPythonConnectionStringBuilderClass& GetConnectStringBuilderClass() const {
    return TPythonConnectionStringBuilder::Class;
  }
  virtual const TCRConnectionPoolManagerClass& GetPoolManagerClass() const;
};

class TPythonConnection : public TPythonDbObject {
public:
  static constexpr TClassImpl<TPythonConnection, TPythonConnectionClass> Class{"TPythonConnection",
                                                                             &TPythonDbObject::Class};
  const TPythonConnectionClass& ClassType() const override { return Class; }

  TPythonConnection();
  ~TPythonConnection() override;
  // Creates the framework connection, the builder and the pool parameters.
  void AfterConstruction() override;
  // Closes what is still open (CloseCursors) when a framework connection is
  // still held; errors are dropped here (close() reports them).
  void BeforeDestruction() override;

  // --- Virtual operations
  // cpAutocommit and cpDisablePooling as the texts "True" or "False",
  // cpPoolId as an integer, any other id from the framework connection.
  virtual Variant GetProp(TPropId id);
  virtual void SetProp(TPropId id, const Variant& value);
  virtual std::string GetConnectString();
  virtual void SetConnectString(const std::string& text);
  virtual void AfterSetConnectString() {}
  virtual bool UsesConnectionAutoCommit() const { return false; }
  // The framework connection's transaction is in a transaction
  // (GetInTransaction): for an Access connection, SQLite is in one, whoever
  // opened it; Commit and Rollback end it.
  virtual bool InTransaction();
  virtual void StartTransaction();
  // Opens the framework connection unless a pool handed it out open, then
  // AfterConnect.
  virtual void Connect();
  virtual void Disconnect();
  // Removes every data-type map rule of the framework connection.
  virtual void ResetTypeCasts();
  // User rules go ahead of the built-in ones, each after those added before.
  void AddTypeCast(uint16_t dbType, uint16_t dataType, int32_t length) override;
  void AddTypeCast(std::string_view columnName, uint16_t dataType, int32_t length) override;
  // Removes every rule, then counts the built-in ones again.
  void ClearTypeCast() override;
  virtual bool NeedsCommitAfterExecute() const { return false; }
  virtual void Commit();
  virtual void CommitRetaining();
  virtual void Rollback();

  // --- Operations of the cursor and the Python type
  // Every entry of a connection and of its cursors asks here first whether
  // it may go on; false leaves the exception pending. The connection must
  // exist and, except for closing it or a cursor, be connected
  // (InterfaceError "connection is closed"). While a statement of the
  // connection runs (executemany takes its parameter sets from the
  // program's code as it runs), nothing may end the transaction or close
  // what the statement uses: cuCommit, cuRollback, cuAutocommit and cuClose,
  // any use of the running cursor, and cuWrite of another cursor (a write,
  // or a statement that begins or ends a transaction or savepoint, would
  // join the running statement's work and go with it if it failed) raise
  // ProgrammingError naming the running statement. Reading through another
  // cursor goes on. In a child made by fork() every use but closing raises
  // (CheckProcess), and closing what a running statement uses raises
  // InterfaceError.
  static bool CheckConnection(TPythonConnection* connection, TConnectionUse use = cuOpen,
                              const TPythonCursor* cursor = nullptr);
  // True when this process opened the framework connection; otherwise raises
  // InterfaceError through Reporter (pending) and returns false. A child
  // made by fork() inherits the connection, its cursors and the pool, but
  // every use of them raises there; closing or freeing them frees the
  // child's memory and touches no file (see TJetDatabase::Close).
  bool CheckProcess(TPythonErrorHandler& reporter) const;
  // SetConnectString, then SetupPooling.
  void ApplyConnectString(const std::string& text);
  void SetupPooling();
  void AfterConnect();
  // Switching on commits an open transaction (SQL's own too), whatever the
  // switch was before; switching off changes no transaction.
  void SetAutocommit(bool value);
  // Before a statement that changes rows: with autocommit off and no
  // transaction open, starts one (BEGIN); true when it did. It stays open
  // after the statement, failed or not, until commit(), rollback(), SQL's
  // COMMIT, END or ROLLBACK, switching autocommit on, or close.
  bool BeginImplicitTransaction();
  // coAdd adds the cursor (once), coRemove takes it off.
  void RegisterCursor(TPythonCursor* cursor, TCursorListOperation operation);
  // The connection counts as closed from its first step on: clears the
  // Python object's back pointer, closes every cursor (each taken off the
  // list first), rolls back an active transaction and gives the framework
  // connection back to its pool or disconnects and frees it. The framework
  // connection is released also when a step fails; the first failure is
  // raised afterwards.
  void CloseCursors();
  bool IsConnected() const { return Connection && Connection->GetConnected(); }
  int CursorCount();
  // How many statements of the connection are running (TStatementRun).
  size_t RunningStatements() const { return running_.size(); }

  // Marks a cursor's statement as running for as long as it lives.
  class TStatementRun {
  public:
    TStatementRun(TPythonConnection& connection, const TPythonCursor* cursor, std::string sql);
    ~TStatementRun();
    TStatementRun(const TStatementRun&) = delete;
    TStatementRun& operator=(const TStatementRun&) = delete;

  private:
    TPythonConnection& connection_;
  };

  TObjectPtr<TPythonConnectionStringBuilder> Builder;
  bool Pooled = false;
  bool DisablePooling;
  int32_t PoolId;
  TObjectPtr<TCRConnectionParameters> Parameters;
  bool Autocommit = true;
  int32_t BuiltInTypeCastCount = 0;
  // Moves with every change of the connection's type casts: a statement a
  // cursor keeps prepared has its columns typed by them.
  uint64_t TypeCastChanges = 0;
  TObjectPtr<TCRConnection> Connection;

private:
  TCRTransaction* Transaction() const;
  // The refusal of a use while a statement runs; empty when the use may go
  // on.
  std::string RefusalWhileRunning(TConnectionUse use, const TPythonCursor* cursor) const;

  // The statements of the connection's cursors that are running, outermost
  // first (a generator feeding one may read through another cursor).
  struct TRunning {
    const TPythonCursor* Cursor;
    std::string SQL;
  };
  std::vector<TRunning> running_;
  TCriticalSection cursorsLock_;
  std::vector<TPythonCursor*> cursors_;
};

class TPythonConnectionTypeClass : public TPythonObjectTypeClass {
public:
  using TPythonObjectTypeClass::TPythonObjectTypeClass;
  const TPythonObjectClass& GetObjectClass() const override { return TPythonConnection::Class; }
};

class TPythonConnectionType : public TPythonObjectType {
public:
  static constexpr TClassImpl<TPythonConnectionType, TPythonConnectionTypeClass> Class{"TPythonConnectionType",
                                                                                     &TPythonObjectType::Class};
  const TPythonObjectTypeClass& ClassType() const override { return Class; }

  using TPythonObjectType::TPythonObjectType;
  // The argument is the exception wrapper: the exception classes become the
  // connection's attributes.
  bool Initialize(TPythonObjectType* argument = nullptr) override;
  // Stores the back pointer; `connectstring` starts empty.
  TObjectPtr<TPythonObject> NewObject(PyTypeObject* type, PyObject* args, PyObject* kwds) override;
};

// The Python object of a connection: the connection text built from the
// constructor's arguments (nullptr before the initialiser stored it), and the
// native connection (nullptr once closed).
struct TPyConnectionObject {
  PyObject_HEAD
  char* ConnectString;
  TPythonConnection* Native;
};

// The text connect() builds from its arguments: the positional text, then
// ";" when it is not empty, then every keyword as name=str(value), separated
// by ";". A name or value holding ";", "=" or a double quote is written in
// double quotes (inner quotes doubled), so that each keyword reaches one key.
std::string BuildConnectString(const std::string& positional, PyObject* kwds);

// Raises NotSupportedError "the <name> type is not supported yet": the
// constructor slot of the types readied before their objects exist.
PyObject* NotYetSupportedNew(PyTypeObject* type, PyObject* args, PyObject* kwds);

}  // namespace ostrix
