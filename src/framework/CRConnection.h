// The abstract connection with its internal command cache and the fail-over
// protocol it runs when a provider reports an error. Implemented in
// CRConnection.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "convert/CRDataTypeMap.h"
#include "framework/CRCommand.h"
#include "framework/CRDeclarations.h"
#include "framework/CRSQLInfo.h"
#include "framework/CRTransaction.h"
#include "framework/CRVio.h"
#include "platform/ClassDesc.h"
#include "platform/Exceptions.h"
#include "platform/Threads.h"
#include "platform/Variant.h"

namespace ostrix {

inline constexpr const char* SMSDTCNotSupported = "MS DTC transactions not supported";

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
  // A new SQL-info object of the command class's SQL-info class, with its lexer.
  virtual TObjectPtr<TSQLInfo> CreateSQLInfo();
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
  // Readies a record set for internal use: prRecordSetFlag15 False,
  // prRecordSetFlag14 True, prFetchAll True.
  virtual void InitInternalRecordSet(TCRRecordSet* recordSet);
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
  // The base notes the connect time and process and marks the connection
  // valid; a provider opens its database and then calls it.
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
  // connection must have a Pool (internal check). A connection made by
  // another process (ConnectedElsewhere) is disconnected and freed here:
  // its pool is that process's.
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

  // The cached SQL-info object, made by CreateSQLInfo on first use.
  TSQLInfo* GetSQLInfo();
  bool GetConnected() const { return Connected; }
  const std::string& GetUsername() const { return Username; }
  const std::string& GetPassword() const { return Password; }
  const std::string& GetServer() const { return Server; }
  // Whether another process made the last Connect: this process is a child
  // made by fork(), which inherits the connection while its database stays
  // the parent's. The child may only free it, which touches no file; it
  // never goes back to a pool (ReturnToPool frees it).
  bool ConnectedElsewhere() const { return ConnectProcess != 0 && ConnectProcess != GetCurrentProcessId(); }

  // --- Fields
  TErrorProc OnError;
  TNotifyProc OnReconnectError;
  TNotifyProc OnReconnectSuccess;
  // GetTickCount64 at the last Connect; the pool measures lifetimes from it.
  uint64_t ConnectTime = 0;
  // GetCurrentProcessId at the last Connect.
  int32_t ConnectProcess = 0;
  TObjectPtr<TSQLInfo> SQLInfo;
  TObjectPtr<TCRMapRules> MapRules;
  TObjectPtr<TCRTransaction> InternalTransaction;
  bool Connected = false;
  bool NativeConnection = true;
  std::string Username;
  std::string Password;
  std::string Server;
  bool AutoCommit = false;
  bool ConvertEOL = false;
  // Set by Connect; cleared when the connection may no longer be handed out
  // as a fresh one (a statement changed a setting of it, its transaction
  // could not be rolled back): a pool closes it when it comes back.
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
  // Moves whenever a statement that may change the schema (anything that
  // writes and is no INSERT, UPDATE or DELETE) has run on the connection: a
  // statement kept prepared across executions, with its result columns, is
  // prepared again once it moved.
  uint64_t SchemaGeneration = 0;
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
