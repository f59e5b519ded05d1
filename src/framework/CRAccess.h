// The abstract provider classes of the data-access framework: the
// connection, its transaction and the command it runs one-off statements
// with. Every provider derives its classes from these and hands them out
// through the connection's class getters, so a client never names a provider
// class after it has chosen the connection class.
//
// One header for the unit; the sources are split by class family:
// CRAccessConnection.cpp (connection, fail-over, property ids),
// CRAccessTransaction.cpp, CRAccessCommand.cpp. Classes that join the unit
// later (record set, SQL info, metadata, loader) add their sections here and
// their own CRAccess<Family>.cpp files.
//
// Construction and destruction follow src/platform/ClassDesc.h: create
// through a class reference (TXxx::Class.Create()) or CreateObject<T>(), own
// through TObjectPtr. A provider that overrides AfterConstruction or
// BeforeDestruction calls the inherited one (AfterConstruction first,
// BeforeDestruction last).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/CRDataTypeMap.h"
#include "framework/CRProps.h"
#include "framework/CRVio.h"
#include "platform/ClassDesc.h"
#include "platform/Exceptions.h"
#include "platform/Threads.h"
#include "platform/Variant.h"

namespace ostrix {

class TCRCommand;
class TCRConnection;
class TCRConnectionPool;
class TCRTransaction;
// Class references of the families that join the unit later.
class TCRRecordSetClass;
class TCRLoaderClass;
class TCRMetaDataClass;

inline constexpr const char* SOperationNotSupported = "Operation is not supported by the database";
inline constexpr const char* SMSDTCNotSupported = "MS DTC transactions not supported";
inline constexpr const char* SInactiveTransaction = "Can't perform operation on inactive transaction";
inline constexpr const char* SMustBeOverrided = "Must be overrided";

// ---------------------------------------------------------------------------
// Property-id helpers shared by the framework's base classes

// An id that no class of a SetProp/GetProp chain accepts: fails the unit's
// internal check with the id in decimal as the message,
// "<id> (CRAccess, line <line>)".
[[noreturn]] void PropIdNotHandled(TPropId id, int line);
// A "byte" property value: the Variant converted as an integer, its low byte.
uint8_t PropValueByte(const Variant& value);

// ---------------------------------------------------------------------------
// Fail-over

// Raised by the fail-over protocol after a successful reconnect when the
// error handler asked for the operation to be run again; the caller that
// catches it re-runs its operation. Its message is one NUL character.
class EFailOver : public Exception {
public:
  explicit EFailOver(uint8_t cause) : Exception(std::string(1, '\0')), Cause(cause) {}
  const char* ClassName() const noexcept override { return "EFailOver"; }
  uint8_t Cause;
};

// The connection's error handler: may clear Fail (the error is then not
// raised), ask for a reconnect and a re-execution, and set a cause byte that
// EFailOver carries. ReconnectAttempt counts the failed reconnects so far.
using TErrorProc = std::function<void(const Exception& e, bool& fail, bool& reconnect, bool& reexecute,
                                      int reconnectAttempt, uint8_t& cause)>;
using TNotifyProc = std::function<void()>;

// ---------------------------------------------------------------------------
// Commands

// Class reference of the commands (virtual constructor without arguments).
class TCRCommandClass : public TClassOf<TCRCommand> {
public:
  using TClassOf::TClassOf;
};

// The abstract command: one SQL text run against its connection. Preparing
// and executing are the provider's.
class TCRCommand : public TObject {
public:
  OSTRIX_CLASS(TCRCommand, TObject, TCRCommandClass)

  TCRCommand() = default;

  // Runs the statement; abstract (the base raises EAbstractError).
  virtual void Execute();
  virtual void SetConnection(TCRConnection* value);
  virtual void SetSQL(const std::string& value);

  TCRConnection* GetConnection() const { return Connection; }

  // The client object that owns the command; for internal commands the
  // connection's Component.
  TObject* Component = nullptr;
  TCRConnection* Connection = nullptr;
  std::string SQL;
};

// ---------------------------------------------------------------------------
// Transactions

// The connections taking part in a transaction; the list does not own them.
class TCRConnections {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  TCRConnection* GetItem(int index) const;
  int IndexOf(const TCRConnection* connection) const;
  void Add(TCRConnection* connection) { items_.push_back(connection); }
  // Removes the connection; false when it was not in the list.
  bool Remove(const TCRConnection* connection);

private:
  std::vector<TCRConnection*> items_;
};

// Class reference of the transactions (virtual constructor without arguments).
class TCRTransactionClass : public TClassOf<TCRTransaction> {
public:
  using TClassOf::TClassOf;
};

// The abstract transaction: its connections, active state, isolation level
// and lock. Starting, committing and rolling back are the provider's; a
// provider ends a transaction on the database only when NativeTransaction is
// set.
class TCRTransaction : public TObject {
public:
  OSTRIX_CLASS(TCRTransaction, TObject, TCRTransactionClass)

  TCRTransaction() = default;

  // Appends the connection when it is not in the list yet (true), else false.
  virtual bool AddConnection(TCRConnection* connection);
  // Removes the connection; false when it was not in the list.
  virtual bool RemoveConnection(TCRConnection* connection);
  // prIsolationLevel (low byte) and prTransactionFlag23; other ids fail as
  // unhandled.
  virtual bool SetProp(TPropId id, const Variant& value);
  virtual bool GetProp(TPropId id, Variant& value);
  virtual bool GetActive();
  // GetActive in the base; a provider may ask its database instead.
  virtual bool GetInTransaction(bool flag);
  // Takes over the state of a transaction another object opened: Active from
  // the source; when that is true this object no longer ends it.
  virtual void AssignConnect(TCRTransaction* source);
  // Fail the internal check "Must be overrided" in the base.
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual TObject* OptionQueryA() { return nullptr; }
  // Raise "Operation is not supported by the database" in the base.
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const std::string& name);
  virtual void ReleaseSavepoint(const std::string& name);
  virtual void RollbackToSavepoint(const std::string& name);
  // Forgets the state without touching the database.
  virtual void Reset() { Active = false; }
  virtual bool OptionQueryB() { return false; }

  // Enter and leave the transaction's lock (batch execution holds it).
  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }
  // Raises "Can't perform operation on inactive transaction" unless active.
  void CheckActive();

  bool Active = false;
  TCRConnections Connections;
  uint8_t IsolationLevel = 0;
  bool TransactionFlag23 = false;
  bool NativeTransaction = true;

private:
  TCriticalSection lock_;
};

// ---------------------------------------------------------------------------
// Connections

// Class reference of the connections (virtual constructor without arguments).
class TCRConnectionClass : public TClassOf<TCRConnection> {
public:
  using TClassOf::TClassOf;
};

// The abstract connection. It owns its transaction, its mapping rules, a
// cached internal command for one-off statements, the four transport option
// sets, and runs the fail-over protocol when a provider reports an error.
// Used by one thread at a time, except for the internal-command cache, which
// has its own lock.
class TCRConnection : public TObject {
public:
  OSTRIX_CLASS(TCRConnection, TObject, TCRConnectionClass)

  TCRConnection() = default;
  ~TCRConnection() override;
  // Creates the internal transaction (GetTransactionClass), registers this
  // connection with it, and the mapping rules (CreateMapRules).
  void AfterConstruction() override;
  // Disconnects (the provider's Disconnect), then frees the cached command
  // while the connection is still whole.
  void BeforeDestruction() override;

  // --- Virtual operations
  // A new instance of GetMapRulesClass.
  virtual TObjectPtr<TCRMapRules> CreateMapRules();
  // Raise "MS DTC transactions not supported" in the base.
  virtual void StartDistributedTransaction();
  virtual void EndDistributedTransaction();
  // The class of internal commands: GetCommandClass in the base.
  virtual const TCRCommandClass& GetInternalCommandClass() const;
  virtual bool CanReuseInternalCommand(TCRCommand* command);
  virtual void InitInternalCommand(TCRCommand* command);
  virtual bool OptionQueryA() { return true; }
  // The provider's classes; abstract (EAbstractError) except the rules.
  virtual const TCRCommandClass& GetCommandClass() const;
  virtual const TCRRecordSetClass& GetRecordSetClass() const;
  virtual const TCRTransactionClass& GetTransactionClass() const;
  virtual const TCRLoaderClass& GetLoaderClass() const;
  virtual const TCRMetaDataClass& GetMetaDataClass() const;
  virtual const TCRMapRulesClass& GetMapRulesClass() const;
  // Raises "Operation is not supported by the database" in the base.
  virtual TObjectPtr<TObject> CreateObject(uint16_t dataType, TCRTransaction* transaction);
  // The fail-over protocol. A provider that meets a database error sets
  // Fail, calls DoError and raises its error only when Fail is still set.
  virtual void DoError(const Exception& e, bool& fail);
  // The base notes the connect time and marks the connection valid; a
  // provider opens its database and then calls it.
  virtual void Connect(const std::string& connectString);
  virtual void Disconnect();
  virtual void Ping();
  // Copies the settings (not AutoCommit, ConvertEOL, IsolationLevel,
  // DefaultSortType, nor any state) of source.
  virtual void Assign(TCRConnection* source);
  virtual void AssignConnect(TCRConnection* source);
  virtual TCRTransaction* GetInternalTransaction() { return InternalTransaction.get(); }
  virtual void SetIsolationLevel(uint8_t value) { IsolationLevel = value; }
  virtual void SetUsername(const std::string& value) { Username = value; }
  virtual void SetPassword(const std::string& value) { Password = value; }
  virtual void SetServer(const std::string& value) { Server = value; }
  // Whether the open connection can still serve; the pool asks it.
  virtual bool CheckIsValid();
  virtual std::string GetServerVersion();
  virtual std::string GetServerVersionFull();
  virtual std::string GetClientVersion();
  virtual int32_t OptionQueryB() { return 0; }
  virtual bool OptionQueryC() { return true; }
  virtual bool OptionQueryD() { return false; }
  // The connection's property ids; unhandled ids fail the internal check.
  virtual bool SetProp(TPropId id, const Variant& value);
  virtual bool GetProp(TPropId id, Variant& value);

  // Hands a pooled connection back to its pool, which takes ownership: it
  // keeps it idle (true) or disconnects and frees it (false). The
  // connection must have a Pool (internal check).
  static bool ReturnToPool(TObjectPtr<TCRConnection> connection);

  // --- The internal command
  // Takes the cached command (when CanReuseInternalCommand accepts it) or a
  // new one bound to this connection.
  TObjectPtr<TCRCommand> GetInternalCommand();
  // Caches the command when the cache is empty, else frees it; the
  // caller's pointer is empty afterwards.
  void ReleaseInternalCommand(TObjectPtr<TCRCommand>& command);
  // Runs one statement through the internal command, giving the command back
  // also when the statement raises.
  void ExecSQL(const std::string& text);

  bool GetConnected() const { return Connected; }
  const std::string& GetUsername() const { return Username; }
  const std::string& GetPassword() const { return Password; }
  const std::string& GetServer() const { return Server; }

  // --- Fields
  TErrorProc OnError;
  TNotifyProc OnReconnectError;
  TNotifyProc OnReconnectSuccess;
  // GetTickCount64 at the last Connect; the pool measures lifetimes from it.
  uint64_t ConnectTime = 0;
  TObjectPtr<TCRMapRules> MapRules;
  TObjectPtr<TCRTransaction> InternalTransaction;
  bool Connected = false;
  bool NativeConnection = true;
  std::string Username;
  std::string Password;
  std::string Server;
  bool AutoCommit = false;
  bool ConvertEOL = false;
  bool IsValid = true;
  // The pool the connection belongs to and the pool's version when it was
  // handed out (see CRConnectionPool).
  TCRConnectionPool* Pool = nullptr;
  int32_t PoolVersion = 0;
  TObject* Component = nullptr;
  bool ConnectionFlag19 = false;
  uint8_t IsolationLevel = 0;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  bool ConnectionFlag47 = true;
  TTimeKind TimeKind = tkLocal;
  bool InProcessError = false;
  bool Reconnected = false;
  uint8_t DefaultSortType = 0;
  TCRIOHandler* IOHandler = nullptr;
  THttpOptions HttpOptions;
  TProxyOptions ProxyOptions;
  TSSHOptions SSHOptions;
  TSSLOptions SSLOptions;

private:
  // Guards internalCommand_.
  TCriticalSection lock_;
  // The one cached internal command, or empty.
  TObjectPtr<TCRCommand> internalCommand_;
};

}  // namespace ostrix
