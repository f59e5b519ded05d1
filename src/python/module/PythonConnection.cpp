/*
 * Implements the native connection behind the Python `connection` type, and the type itself.
 * Creating the Python object builds a native connection with a framework connection and a string
 * builder; its initialiser turns the arguments into one text, feeds that through the builder into
 * the properties, lets pooling replace the framework connection, and opens it. Most calls from
 * Python first pass CheckConnection, which refuses closed connections, other processes and
 * conflicts with running statements. Closing and deallocation share one path: cursors are closed,
 * an open transaction is rolled back, and the framework connection returns to its pool or is
 * disconnected.
 */
#include "python/module/PythonConnection.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/Format.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"
#include "python/PythonConsts.h"
#include "python/PythonPoolSettings.h"
#include "python/module/PythonConnectionPool.h"
#include "python/module/PythonCursor.h"
#include "python/module/PythonErrors.h"
#include "python/module/PythonModule.h"
#include "python/module/PythonTypeCast.h"

namespace ostrix {

namespace {

constexpr std::string_view kConnectionErrorClass = "OperationalError";
constexpr std::string_view kClosedMessage = "connection is closed";
constexpr const char* kOtherProcessMessage =
    "the connection was opened by process %d: a process made by fork() opens a connection of its own";

// A Boolean read from a property value: a Boolean as it is, a number
// non-zero, the words True and False in any letter case; any other text
// gives `otherwise`.
bool ReadBoolean(const Variant& value, bool otherwise) {
  if (value.VType() == varBoolean) return value.AsBoolean();
  if (VarTypeIsInteger(value.VType())) return value.AsInteger() != 0;
  bool result;
  return TryStrToBool(value.AsString(), result) ? result : otherwise;
}

TPyConnectionObject* AsConnection(PyObject* self) { return reinterpret_cast<TPyConnectionObject*>(self); }

}  // namespace

const TCRConnectionPoolManagerClass& TPythonConnectionClass::GetPoolManagerClass() const {
  return TPythonConnectionPoolManager::Class;
}

// ---------------------------------------------------------------------------
// TPythonConnection

TPythonConnection::TPythonConnection()
    : DisablePooling(PoolDefaults::DisablePooling), PoolId(PoolDefaults::PoolId) {}

TPythonConnection::~TPythonConnection() = default;

// Creation happens here and not in the constructor because ClassType() is virtual: a constructor
// would see the base class and not the derived tier's choices. The builder's two callbacks capture
// this object, so the builder must not be used after it is gone.
void TPythonConnection::AfterConstruction() {
  TPythonDbObject::AfterConstruction();
  Connection = ClassType().GetConnectionClass().Create();
  Builder.reset(static_cast<TPythonConnectionStringBuilder*>(
      ClassType()
          .GetConnectStringBuilderClass()
          .Create([this](TPropId id) { return GetProp(id); },
                  [this](TPropId id, const Variant& value) { SetProp(id, value); })
          .release()));
  Parameters = TCRConnectionParameters::Class.Create();
}

// The builder goes first because its callbacks point back here. Connection is still set only when
// CloseCursors has not run yet, since that method moves it out; after CloseAndFree the block is
// skipped.
void TPythonConnection::BeforeDestruction() {
  Builder.reset();
  Parameters.reset();
  if (Connection) {
    try {
      CloseCursors();
    } catch (...) {
      // Reported by close(); a destructor cannot fail.
    }
  }
  TPythonDbObject::BeforeDestruction();
}

// Autocommit, pooling switch and pool id are kept in this object; other ids are answered by the
// framework connection. Without one the result is an empty Variant.
Variant TPythonConnection::GetProp(TPropId id) {
  switch (id) {
    case cpAutocommit: return Variant(Autocommit ? "True" : "False");
    case cpDisablePooling: return Variant(DisablePooling ? "True" : "False");
    case cpPoolId: return Variant(PoolId);
    default: {
      Variant value;
      if (Connection) Connection->GetProp(id, value);
      return value;
    }
  }
}

void TPythonConnection::SetProp(TPropId id, const Variant& value) {
  switch (id) {
    // Goes through SetAutocommit and not the bare field, so switching autocommit on commits an
    // open transaction here as well. Text that is no Boolean word counts as True; the integer 0
    // gives False.
    case cpAutocommit: SetAutocommit(ReadBoolean(value, true)); break;
    case cpDisablePooling: DisablePooling = ReadBoolean(value, PoolDefaults::DisablePooling); break;
    case cpPoolId: PoolId = value.AsInteger(); break;
    default:
      if (Connection) Connection->SetProp(id, value);
      break;
  }
}

std::string TPythonConnection::GetConnectString() { return Builder->GetConnectionString(); }

// The builder hands the values it reads to SetProp, so this call is what fills Autocommit,
// DisablePooling and PoolId.
void TPythonConnection::SetConnectString(const std::string& text) { Builder->SetConnectionString(text); }

// Null once the framework connection has been moved out by CloseCursors; InTransaction turns that
// into false.
TCRTransaction* TPythonConnection::Transaction() const {
  return Connection ? Connection->GetInternalTransaction() : nullptr;
}

bool TPythonConnection::InTransaction() {
  TCRTransaction* transaction = Transaction();
  return transaction && transaction->GetInTransaction(false);
}

// These four use Transaction() without a test, so an internal transaction must exist.
// SetAutocommit and ConnectionEndTransaction ask InTransaction first, which is false when there is
// none.
void TPythonConnection::StartTransaction() { Transaction()->StartTransaction(); }
void TPythonConnection::Commit() { Transaction()->Commit(); }
void TPythonConnection::CommitRetaining() { Transaction()->CommitRetaining(); }
void TPythonConnection::Rollback() { Transaction()->Rollback(); }

void TPythonConnection::Connect() {
  // A connection handed out by a pool is open already.
  if (!Connection->GetConnected()) Connection->Connect(std::string());
  // Runs for a pooled connection too, so type-cast rules left by its previous user are cleared
  // before the new one adds any.
  AfterConnect();
}

void TPythonConnection::Disconnect() { Connection->Disconnect(); }

void TPythonConnection::ResetTypeCasts() {
  if (Connection->MapRules) Connection->MapRules->Clear();
}

namespace {

// Moves the rule just added (the last) ahead of the built-in rules.
void PlaceUserRule(TCRMapRules& rules, int32_t builtIn) {
  // The user's rules stand in front in the order they were added, the built-in ones behind them.
  // With 3 built-in and 2 user rules, a new rule lands at index 5 and moves to 5 - 3 = 2: after
  // the user rules at 0 and 1, before the built-in ones, now at 3 to 5. Without built-in rules the
  // target equals the last index and nothing moves.
  const int last = rules.Count() - 1;
  const int target = last - builtIn;
  if (target >= 0 && target != last) rules.Move(last, target);
}

}  // namespace

// Adds a rule that matches by database type; the empty column name leaves the column open. The
// change counter goes up before the check, so a call that throws counts as a change as well.
void TPythonConnection::AddTypeCast(uint16_t dbType, uint16_t dataType, int32_t length) {
  ++TypeCastChanges;
  if (!Connection || !Connection->MapRules) throw Exception("the connection has no type-cast rules");
  Connection->MapRules->AddRule("", dbType, -1, -1, -1, -1, dataType, length, -1, true, "");
  PlaceUserRule(*Connection->MapRules, BuiltInTypeCastCount);
}

// The counterpart that matches by column name, with 0 in place of the database type.
void TPythonConnection::AddTypeCast(std::string_view columnName, uint16_t dataType, int32_t length) {
  ++TypeCastChanges;
  if (!Connection || !Connection->MapRules) throw Exception("the connection has no type-cast rules");
  Connection->MapRules->AddRule(columnName, 0, -1, -1, -1, -1, dataType, length, -1, true, "");
  PlaceUserRule(*Connection->MapRules, BuiltInTypeCastCount);
}

// AfterConnect resets the rules and counts the built-in ones afresh, so that PlaceUserRule
// computes the right position for the next rule.
void TPythonConnection::ClearTypeCast() {
  ++TypeCastChanges;
  if (Connection && Connection->MapRules) Connection->MapRules->Clear();
  AfterConnect();
}

// Returns true when the use may go ahead; on false a Python exception has been raised and the
// caller just returns its error value. The tests run in order: closed, opened by another process,
// then running statements.
bool TPythonConnection::CheckConnection(TPythonConnection* connection, TConnectionUse use,
                                        const TPythonCursor* cursor) {
  // Closing is let through on a connection that is no longer open or belongs to another process,
  // because its memory still has to be freed. A null connection is refused even then, which is why
  // a second close() raises InterfaceError.
  const bool closing = use == cuClose || use == cuCloseCursor;
  TPythonErrorHandler& reporter =
      connection && connection->ErrorHandler ? *connection->ErrorHandler : ModuleErrorHandler();
  if (!connection || (!closing && !connection->IsConnected())) {
    reporter.RaiseError("InterfaceError", kClosedMessage);
    return false;
  }
  // In a child made by fork() closing frees the child's memory only, but
  // not what a statement running in the child (an executemany whose
  // parameter sets forked) still uses: that close is refused as every other
  // use there.
  const bool elsewhere = connection->Connection && connection->Connection->ConnectedElsewhere();
  if (elsewhere && !closing) return connection->CheckProcess(reporter);
  const std::string refusal = connection->RefusalWhileRunning(use, cursor);
  if (refusal.empty()) return true;
  reporter.RaiseError(elsewhere ? "InterfaceError" : "ProgrammingError", refusal);
  return false;
}

// Gives the text of the refusal, or an empty string when the use is allowed. With "SELECT 1"
// running, cuClose gives: cannot close the connection while the statement "SELECT 1" is running.
// Unless a case below picks another run, the message names the outermost one.
std::string TPythonConnection::RefusalWhileRunning(TConnectionUse use, const TPythonCursor* cursor) const {
  if (running_.empty()) return std::string();
  std::string_view action;
  const TRunning* named = &running_.front();
  switch (use) {
    case cuCommit: action = "commit"; break;
    case cuRollback: action = "roll back"; break;
    case cuAutocommit: action = "change autocommit"; break;
    case cuClose: action = "close the connection"; break;
    case cuCursor:
    case cuCloseCursor:
      // Only runs of this very cursor count, so the default choice is dropped first. The loop goes
      // on after a match, so the innermost run of the cursor is the one named.
      named = nullptr;
      for (const TRunning& run : running_)
        if (run.Cursor == cursor) named = &run;
      action = use == cuCursor ? "use the cursor" : "close the cursor";
      break;
    case cuWrite: {
      // A cursor does not block its own write, but a run of another cursor does. With runs of A
      // and then B, a write by A is refused naming B, and a write by B is refused naming A; with A
      // alone, A may write.
      auto other = std::find_if(running_.begin(), running_.end(), [&](const TRunning& run) { return run.Cursor != cursor; });
      named = other != running_.end() ? &*other : nullptr;
      action = "run a statement that writes, or begins or ends a transaction or savepoint,";
      break;
    }
    // Uses without a case of their own are not held back by running statements.
    default:
      return std::string();
  }
  if (!named) return std::string();
  return Format("cannot %s while the statement \"%s\" is running", {std::string(action), named->SQL});
}

// Marks a statement as running for as long as this object lives. It keeps its own copy of the SQL
// for the refusal messages.
TPythonConnection::TStatementRun::TStatementRun(TPythonConnection& connection, const TPythonCursor* cursor,
                                                std::string sql)
    : connection_(connection) {
  connection_.running_.push_back({cursor, std::move(sql)});
}

// Removes the last entry, whichever it is, so the lifetimes of these objects must nest strictly:
// the one created last has to be destroyed first.
TPythonConnection::TStatementRun::~TStatementRun() { connection_.running_.pop_back(); }

// True when this process opened the connection or there is no framework connection; otherwise it
// raises InterfaceError with the id of the process that connected.
bool TPythonConnection::CheckProcess(TPythonErrorHandler& reporter) const {
  if (!Connection || !Connection->ConnectedElsewhere()) return true;
  reporter.RaiseError("InterfaceError", Format(kOtherProcessMessage, {Connection->ConnectProcess}));
  return false;
}

// The order matters: SetupPooling reads DisablePooling and PoolId, which are filled by setting the
// text.
void TPythonConnection::ApplyConnectString(const std::string& text) {
  SetConnectString(text);
  SetupPooling();
}

// Must run before the connection is opened and before cursors exist, since it may exchange the
// framework connection. With pooling off or disabled for this connection, the one made in
// AfterConstruction stays and belongs to no pool.
void TPythonConnection::SetupPooling() {
  TPythonConnectionPooling* pooling = ModuleConnectionPooling();
  if (pooling && pooling->Enabled && !DisablePooling) {
    // The text is read back from the builder, so the pool gets the builder's form of the settings
    // and not the caller's spelling.
    Parameters->ConnectionString = GetConnectString();
    const TPythonConnectionPool& settings = pooling->GetPool(PoolId);
    Parameters->PoolId = PoolId;
    Parameters->MinPoolSize = settings.GetMinPoolSize();
    Parameters->MaxPoolSize = settings.GetMaxPoolSize();
    Parameters->ConnectionLifeTime = static_cast<uint32_t>(settings.GetConnectionLifetime());
    Parameters->Validate = settings.GetValidate();
    TObjectPtr<TCRConnection> pooled =
        TCRConnectionPoolManager::GetConnection(ClassType().GetPoolManagerClass(), *Parameters, nullptr);
    if (pooled) {
      // Replaces the framework connection made in AfterConstruction, which is released here.
      // Pooled is set on this branch alone: a connection opened fresh to join a pool later is not
      // marked.
      Connection = std::move(pooled);
      Pooled = true;
    } else {
      // The connection opened here joins that pool when it closes.
      Connection->Pool = Parameters->LastPool;
      // The version is recorded together with the pool. CloseCursors looks at the Pool field to
      // choose between returning the connection and disconnecting it.
      Connection->PoolVersion = Parameters->LastPoolVersion;
    }
  }
  AfterSetConnectString();
}

// The count must follow the reset and precede the first user rule: whatever is in the list at this
// moment is taken as built-in, and PlaceUserRule relies on that number.
void TPythonConnection::AfterConnect() {
  ResetTypeCasts();
  BuiltInTypeCastCount = Connection->MapRules ? Connection->MapRules->Count() : 0;
}

// Commits before the flag changes, so a failing commit leaves autocommit as it was. Switching it
// off starts nothing by itself; BeginImplicitTransaction does that later.
void TPythonConnection::SetAutocommit(bool value) {
  if (value && InTransaction()) Commit();
  Autocommit = value;
}

// True only when this call began the transaction, so the caller can tell its own from one that was
// already open.
bool TPythonConnection::BeginImplicitTransaction() {
  if (Autocommit || InTransaction()) return false;
  StartTransaction();
  return true;
}

// Adding a cursor twice keeps one entry, and removing one that is not listed does nothing. The
// latter matters while closing, as CloseCursors takes a cursor off the list before it closes it.
void TPythonConnection::RegisterCursor(TPythonCursor* cursor, TCursorListOperation operation) {
  CriticalSectionGuard guard(cursorsLock_);
  auto at = std::find(cursors_.begin(), cursors_.end(), cursor);
  if (operation == coAdd) {
    if (at == cursors_.end()) cursors_.push_back(cursor);
  } else if (at != cursors_.end()) {
    cursors_.erase(at);
  }
}

int TPythonConnection::CursorCount() {
  CriticalSectionGuard guard(cursorsLock_);
  return static_cast<int>(cursors_.size());
}

// Ends everything the connection holds. A failure does not stop the remaining steps: the first one
// is kept and thrown at the end, later ones are dropped.
void TPythonConnection::CloseCursors() {
  // Cut first, so Python code that reaches the connection object during the steps below finds it
  // closed.
  if (PyObj) AsConnection(PyObj)->Native = nullptr;
  std::exception_ptr failure;
  {
    CriticalSectionGuard guard(cursorsLock_);
    while (!cursors_.empty()) {
      TPythonCursor* cursor = cursors_.front();
      // Taken off the list before Close, so the loop moves on even when Close throws.
      cursors_.erase(cursors_.begin());
      try {
        cursor->Close();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  }
  if (Connection) {
    // Moving the field out makes a second call skip this part, and shows BeforeDestruction that
    // nothing is left to close.
    TObjectPtr<TCRConnection> connection = std::move(Connection);
    try {
      // An SQL transaction too: a pooled connection goes back without one.
      TCRTransaction* transaction = connection->GetInternalTransaction();
      // Work not committed by the time of closing is undone, with autocommit off as well as for a
      // transaction begun in SQL.
      if (transaction && transaction->GetInTransaction(false)) transaction->Rollback();
    } catch (...) {
      if (!failure) failure = std::current_exception();
      // A connection whose transaction may still be open is not reused.
      connection->IsValid = false;
    }
    // Pool is set for a connection that SetupPooling linked to a pool. Handing it over passes
    // ownership, so there is nothing to free here on this branch.
    if (connection->Pool) {
      try {
        TCRConnection::ReturnToPool(std::move(connection));
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    } else {
      try {
        if (connection->GetConnected()) connection->Disconnect();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      // Freed outside the try block, so the connection goes away whether or not Disconnect
      // succeeded.
      connection.reset();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// Building the connection text

namespace {

// The UTF-8 text of a str; like the positional text, it may hold no zero
// character (a path would end there).
std::string KeywordText(PyObject* text) {
  Py_ssize_t size;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (!data) {
    // RaisePendingAs turns the interpreter's own exception into the module's class; EPythonError
    // then only carries the failure out through the C++ frames.
    ModuleErrorHandler().RaisePendingAs("ProgrammingError");
    throw EPythonError();
  }
  // Built with the explicit size, as a zero-ended copy would stop at the very character the next
  // test looks for.
  std::string result(data, static_cast<size_t>(size));
  if (result.find('\0') != std::string::npos) {
    ModuleErrorHandler().RaiseError("ProgrammingError", "embedded null character");
    throw EPythonError();
  }
  return result;
}

}  // namespace

// Appends the keywords to the positional text as name=value pairs, each side turned into text by
// str() and quoted on its own. Quoting aside, "X" with a=1 and b=True becomes "X;a=1;b=True".
// Without keywords the positional text is returned unchanged.
std::string BuildConnectString(const std::string& positional, PyObject* kwds) {
  std::string text = positional;
  if (!kwds || kwds == Py_None || !PyDict_Check(kwds) || PyDict_GET_SIZE(kwds) == 0) return text;
  bool first = true;
  // This is the separator before the first pair; the `first` flag keeps the loop from adding a
  // second one there.
  if (!text.empty()) text += ';';
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(kwds, &pos, &key, &value)) {
    TPyRef name = TPyRef::Steal(CheckPy(PyObject_Str(key)));
    TPyRef shown = TPyRef::Steal(CheckPy(PyObject_Str(value)));
    std::string pair = QuoteConnectionStringText(KeywordText(name.get()));
    pair += '=';
    pair += QuoteConnectionStringText(KeywordText(shown.get()));
    if (!first) text += ';';
    text += pair;
    first = false;
  }
  return text;
}

// ---------------------------------------------------------------------------
// The Python type

namespace {

// The new object is not connected yet; ConnectionInit does that. Releasing the handle leaves the
// native object owned by the Python object, until close() or the deallocator takes it back.
PyObject* ConnectionNew(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  return PyGuard(kConnectionErrorClass, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TObjectPtr<TPythonObject> native = ModuleType->ConnectionType->NewObject(type, args, kwds);
    return native.release()->PyObj;
  });
}

// Frees a native connection whose Python object no longer points to it,
// closing what is still open; the first failure is raised after the native
// object is gone.
void CloseAndFree(TPythonConnection* native) {
  // Ownership is taken before closing, so the native object is freed during unwinding when
  // CloseCursors throws.
  TObjectPtr<TPythonObject> owner(native);
  native->CloseCursors();
}

// Accepts at most one positional text plus any number of keywords, and needs at least one argument
// in all. Returns 0, or -1 with an exception pending.
int ConnectionInit(PyObject* self, PyObject* args, PyObject* kwds) {
  TPyConnectionObject* obj = AsConnection(self);
  TPythonErrorHandler& reporter = obj->Native ? *obj->Native->ErrorHandler : ModuleErrorHandler();
  const Py_ssize_t n = args && args != Py_None ? PyTuple_GET_SIZE(args) : 0;
  const Py_ssize_t k = kwds && kwds != Py_None ? PyDict_GET_SIZE(kwds) : 0;
  if (n + k == 0) {
    reporter.RaiseError("ProgrammingError", "no arguments specified");
    return -1;
  }
  if (n >= 2) {
    reporter.RaiseError("ProgrammingError", "incorrect number of arguments");
    return -1;
  }
  const char* positional = "";
  // The "s" format refuses anything but a str, and a str with an embedded zero character. The
  // pointer it gives belongs to that str, which the argument tuple keeps alive.
  if (n == 1 && !PyArg_ParseTuple(args, "s", &positional)) {
    reporter.RaisePendingAs("ProgrammingError");
    return -1;
  }
  // A connection is set up once: a second initialiser would swap the
  // framework connection under its cursors.
  if (obj->ConnectString) {
    reporter.RaiseError("InterfaceError", "connection is already initialized");
    return -1;
  }
  if (!obj->Native) {
    reporter.RaiseError("InterfaceError", kClosedMessage);
    return -1;
  }
  return PyGuard(reporter, kConnectionErrorClass, -1, [&] {
    const std::string text = BuildConnectString(positional, kwds);
    // Stored before the connection is opened, so an attempt that fails to connect also uses up the
    // one initialisation. The extra byte is for the closing zero; ConnectionDealloc frees the
    // block with the matching PyMem_Free.
    obj->ConnectString = static_cast<char*>(PyMem_Malloc(text.size() + 1));
    if (!obj->ConnectString) {
      PyErr_NoMemory();
      throw EPythonError();
    }
    std::memcpy(obj->ConnectString, text.c_str(), text.size() + 1);
    TPythonConnection* native = obj->Native;
    native->ApplyConnectString(text);
    native->Connect();
    return 0;
  });
}

// Native is null here after close(), and then only the text and the object remain to be freed.
// tp_free has to come last, because CloseCursors still writes to this object through PyObj.
void ConnectionDealloc(PyObject* self) {
  TPyConnectionObject* obj = AsConnection(self);
  PyDeallocGuard(self, kConnectionErrorClass, [&] {
    if (TPythonConnection* native = std::exchange(obj->Native, nullptr)) CloseAndFree(native);
  });
  PyMem_Free(std::exchange(obj->ConnectString, nullptr));
  Py_TYPE(self)->tp_free(self);
}

// The text outlives close(), so a closed connection still shows it, with connected=False.
PyObject* ConnectionRepr(PyObject* self) {
  TPyConnectionObject* obj = AsConnection(self);
  const char* text = obj->ConnectString && *obj->ConnectString ? obj->ConnectString : "<unintialized>";
  const bool connected = obj->Native && obj->Native->IsConnected();
  return PyUnicode_FromFormat("<connection object at %p; connectstring=\"%s\", connected=%s>", self, text,
                              connected ? "True" : "False");
}

PyObject* ConnectionClose(PyObject* self, PyObject*) {
  TPyConnectionObject* obj = AsConnection(self);
  // Checked before Native is taken out, so a refused close leaves the connection usable.
  if (!TPythonConnection::CheckConnection(obj->Native, cuClose)) return nullptr;
  TPythonConnection* native = std::exchange(obj->Native, nullptr);
  // Guarded without the connection's own error handler: when a failure gets here, the native
  // object has already been freed.
  return PyGuard(kConnectionErrorClass, static_cast<PyObject*>(nullptr), [&] {
    CloseAndFree(native);
    return Py_NewRef(Py_None);
  });
}

PyObject* ConnectionCursor(PyObject* self, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"name", nullptr};
  PyObject* name = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O", const_cast<char**>(keywords), &name)) return nullptr;
  if (!TPythonConnection::CheckConnection(AsConnection(self)->Native)) return nullptr;
  // Calls the cursor type as Python code would, with this connection object and the name, None
  // when not given.
  return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(ModuleType->CursorType->TypeObject()), self, name,
                                     nullptr);
}

// Shared body of commit() and rollback(): End is the method to run, Use the action that
// CheckConnection tests and names in a refusal. Without an open transaction the call succeeds and
// does nothing.
template <void (TPythonConnection::*End)(), TConnectionUse Use>
PyObject* ConnectionEndTransaction(PyObject* self, PyObject*) {
  TPythonConnection* native = AsConnection(self)->Native;
  if (!TPythonConnection::CheckConnection(native, Use)) return nullptr;
  return PyGuard(*native->ErrorHandler, kConnectionErrorClass, static_cast<PyObject*>(nullptr), [&] {
    if (native->InTransaction()) (native->*End)();
    return Py_NewRef(Py_None);
  });
}

PyObject* ConnectionAddTypeCast(PyObject* self, PyObject* args) {
  TPythonConnection* native = AsConnection(self)->Native;
  if (!TPythonConnection::CheckConnection(native)) return nullptr;
  return ParseTypeCastArgs(*native, args);
}

PyObject* ConnectionClearTypeCast(PyObject* self, PyObject*) {
  TPythonConnection* native = AsConnection(self)->Native;
  if (!TPythonConnection::CheckConnection(native)) return nullptr;
  return PyGuard(*native->ErrorHandler, kConnectionErrorClass, static_cast<PyObject*>(nullptr), [&] {
    native->ClearTypeCast();
    return Py_NewRef(Py_None);
  });
}

// The getters of a closed connection read None.
TPythonConnection* OpenNative(PyObject* self) {
  TPythonConnection* native = AsConnection(self)->Native;
  return native && native->IsConnected() ? native : nullptr;
}

PyObject* GetAutocommit(PyObject* self, void*) {
  TPythonConnection* native = OpenNative(self);
  return native ? PyBool_FromLong(native->Autocommit) : Py_NewRef(Py_None);
}

int SetAutocommitAttr(PyObject* self, PyObject* value, void*) {
  TPythonConnection* native = AsConnection(self)->Native;
  if (!TPythonConnection::CheckConnection(native, cuAutocommit)) return -1;
  // Deleting the attribute arrives as a null value and is refused too. Only True and False are
  // taken, not numbers such as 1, so comparing with Py_True below is enough.
  if (!value || !PyBool_Check(value)) {
    native->ErrorHandler->RaiseError("ProgrammingError", "invalid param type");
    return -1;
  }
  if (!native->Builder->ClassType().SupportsAutocommit()) {
    native->ErrorHandler->RaiseError("NotSupportedError", "autocommit is not supported");
    return -1;
  }
  return PyGuard(*native->ErrorHandler, kConnectionErrorClass, -1, [&] {
    native->SetAutocommit(value == Py_True);
    return 0;
  });
}

PyObject* GetId(PyObject* self, void*) {
  TPythonConnection* native = OpenNative(self);
  // The id is the address of the framework connection, so connection objects that get the same
  // pooled one in turn show the same id.
  return native ? PyLong_FromVoidPtr(native->Connection.get()) : Py_NewRef(Py_None);
}

PyObject* GetPooled(PyObject* self, void*) {
  TPythonConnection* native = OpenNative(self);
  return native ? PyBool_FromLong(native->Pooled) : Py_NewRef(Py_None);
}

PyObject* GetPoolId(PyObject* self, void*) {
  TPythonConnection* native = OpenNative(self);
  return native ? PyLong_FromLong(native->PoolId) : Py_NewRef(Py_None);
}

// The exception class held as the attribute's closure.
PyObject* GetExceptionClass(PyObject*, void* closure) { return Py_NewRef(static_cast<PyObject*>(closure)); }

}  // namespace

// A tp_new that makes no object: calling a type that has it raises NotSupportedError with the
// type's name.
PyObject* NotYetSupportedNew(PyTypeObject* type, PyObject*, PyObject*) {
  ModuleErrorHandler().RaiseError("NotSupportedError", Format("the %s type is not supported yet", {type->tp_name}));
  return nullptr;
}

TObjectPtr<TPythonObject> TPythonConnectionType::NewObject(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  TObjectPtr<TPythonObject> native = TPythonObjectType::NewObject(type, args, kwds);
  TPyConnectionObject* obj = AsConnection(native->PyObj);
  // The null text marks the object as not yet initialised, which ConnectionInit tests. Native and
  // the returned handle refer to the same object; ownership stays with the handle until the caller
  // releases it.
  obj->ConnectString = nullptr;
  obj->Native = static_cast<TPythonConnection*>(native.get());
  return native;
}

bool TPythonConnectionType::Initialize(TPythonObjectType* argument) {
  FillTypeObject("connection", ModuleDocEntry(mdConnection), sizeof(TPyConnectionObject));
  AddMethod("close", ConnectionClose, METH_NOARGS, ModuleDocEntry(mdConnectionClose));
  // The function takes three arguments while PyCFunction takes two; the step through a plain
  // function pointer keeps compilers from warning about the cast. METH_KEYWORDS makes the
  // interpreter call it with all three.
  AddMethod("cursor", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ConnectionCursor)),
            METH_VARARGS | METH_KEYWORDS, ModuleDocEntry(mdConnectionCursor));
  AddMethod("commit", ConnectionEndTransaction<&TPythonConnection::Commit, cuCommit>, METH_NOARGS, ModuleDocEntry(mdConnectionCommit));
  AddMethod("rollback", ConnectionEndTransaction<&TPythonConnection::Rollback, cuRollback>, METH_NOARGS, ModuleDocEntry(mdConnectionRollback));
  AddMethod("addtypecast", ConnectionAddTypeCast, METH_VARARGS, ModuleDocEntry(mdConnectionAddTypeCast));
  AddMethod("cleartypecast", ConnectionClearTypeCast, METH_NOARGS, ModuleDocEntry(mdConnectionClearTypeCast));
  // Python reads the char pointer straight from the object: None while it is null, otherwise a new
  // str from the zero-ended text.
  AddMember("connectstring", T_STRING, offsetof(TPyConnectionObject, ConnectString), READONLY, ModuleDocEntry(mdConnectionConnectString));
  AddGetSet("autocommit", GetAutocommit, SetAutocommitAttr, ModuleDocEntry(mdConnectionAutocommit));
  AddGetSet("id", GetId, nullptr, ModuleDocEntry(mdConnectionId));
  AddGetSet("pooled", GetPooled, nullptr, ModuleDocEntry(mdConnectionPooled));
  AddGetSet("pool_id", GetPoolId, nullptr, ModuleDocEntry(mdConnectionPoolId));
  // When the argument is the error type, the exception classes become attributes of the
  // connection, each handed to GetExceptionClass as its closure. A class that cannot be found
  // fails the whole initialisation.
  if (auto* errors = dynamic_cast<TPythonErrorType*>(argument)) {
    for (const TDbApiExceptionClass& row : kDbApiExceptionClasses) {
      PyObject* cls = errors->FindException(row.Name);
      if (!cls) return false;
      AddGetSet(row.Name, GetExceptionClass, nullptr, ModuleDocEntry(row.DocEntry), cls);
    }
  }
  PyTypeObject* t = TypeObject_.get();
  t->tp_new = ConnectionNew;
  t->tp_init = ConnectionInit;
  t->tp_dealloc = ConnectionDealloc;
  t->tp_repr = ConnectionRepr;
  // Comes last, after the methods, attributes and slots have been filled in.
  return TPythonObjectType::Initialize(argument);
}

}  // namespace ostrix
