/*
 * Supplies what the database providers share in a connection: set-up and teardown, a one-slot
 * cache of internal commands, reconnecting after an error, the return to a pool, and settings
 * addressed by property id. The provider's overrides give the concrete classes and the real
 * connecting and disconnecting, which the code here reaches through virtual calls. ExecSQL borrows
 * a command with GetInternalCommand and gives it back with ReleaseInternalCommand, both under
 * lock_. DoError drives the user's handlers and the provider's Disconnect and Connect, with
 * InProcessError set meanwhile so that an error raised inside them does not start the protocol
 * again.
 */
#include <string>

#include "framework/CRCommand.h"
#include "framework/CRConnection.h"
#include "framework/CRConnectionPool.h"
#include "framework/CRDeclarations.h"
#include "framework/CRLoader.h"
#include "framework/CRMetaData.h"
#include "framework/CRRecordSet.h"
#include "framework/CRSQLInfo.h"
#include "framework/CRTransaction.h"
#include "platform/Threads.h"

#define OSTRIX_UNIT "CRAccess"

namespace ostrix {

// ---- Property-id helpers

void PropIdNotHandled(TPropId id, int line) { AssertionFailed(OSTRIX_UNIT, line, std::to_string(id)); }

// Keeps the low eight bits only, with no range check: 257 becomes 1 and -1 becomes 255.
uint8_t PropValueByte(const Variant& value) { return static_cast<uint8_t>(value.AsInteger() & 0xFF); }

// ---- Construction and destruction

TCRConnection::~TCRConnection() {
  // The transaction goes first, while the other members still exist. The cached command is
  // normally gone already, freed by BeforeDestruction; the last reset covers one that is still
  // there.
  InternalTransaction.reset();
  SQLInfo.reset();
  MapRules.reset();
  internalCommand_.reset();
}

// This work cannot move into the constructor: GetTransactionClass and CreateMapRules are virtual,
// and during base construction the provider's overrides are not yet reachable.
void TCRConnection::AfterConstruction() {
  TObject::AfterConstruction();
  InternalTransaction = GetTransactionClass().Create();
  InternalTransaction->AddConnection(this);
  MapRules = CreateMapRules();
}

// Disconnect has to be called from here and not from the destructor, where the provider's part of
// the object is already destroyed and the call would end in the abstract base version. It runs
// before the lock is taken, so a provider may use the internal command while disconnecting.
void TCRConnection::BeforeDestruction() {
  Disconnect();
  // A command may reach its connection while it goes; free it while the
  // connection is still whole.
  CriticalSectionGuard guard(lock_);
  internalCommand_.reset();
}

// ---- Class getters and operations the base leaves open

TObjectPtr<TSQLInfo> TCRConnection::CreateSQLInfo() {
  const TCRCommandClass& commandClass = GetCommandClass();
  return commandClass.GetSQLInfoClass().Create(commandClass.GetParserClass());
}

// Creation on first use takes no lock, which relies on the connection being used by one thread at
// a time. The pointer stays owned by the connection; callers must not free it.
TSQLInfo* TCRConnection::GetSQLInfo() {
  if (!SQLInfo) SQLInfo = CreateSQLInfo();
  return SQLInfo.get();
}

TObjectPtr<TCRMapRules> TCRConnection::CreateMapRules() { return GetMapRulesClass().Create(); }

void TCRConnection::InitInternalRecordSet(TCRRecordSet* recordSet) {
  recordSet->SetProp(prRecordSetFlag15, Variant(false));
  recordSet->SetProp(prRecordSetFlag14, Variant(true));
  recordSet->SetProp(prFetchAll, Variant(true));
}

void TCRConnection::StartDistributedTransaction() { throw Exception(SMSDTCNotSupported); }
void TCRConnection::EndDistributedTransaction() { throw Exception(SMSDTCNotSupported); }

const TCRCommandClass& TCRConnection::GetInternalCommandClass() const { return GetCommandClass(); }
bool TCRConnection::CanReuseInternalCommand(TCRCommand*) { return true; }
void TCRConnection::InitInternalCommand(TCRCommand*) {}

// Of these, GetTransactionClass is needed as soon as a connection is constructed, because
// AfterConstruction calls it; the others matter when something first asks for them.
const TCRCommandClass& TCRConnection::GetCommandClass() const { AbstractError(); }
const TCRRecordSetClass& TCRConnection::GetRecordSetClass() const { AbstractError(); }
const TCRTransactionClass& TCRConnection::GetTransactionClass() const { AbstractError(); }
const TCRLoaderClass& TCRConnection::GetLoaderClass() const { AbstractError(); }
const TCRMetaDataClass& TCRConnection::GetMetaDataClass() const { AbstractError(); }
const TCRMapRulesClass& TCRConnection::GetMapRulesClass() const { return TCRMapRules::Class; }

TObjectPtr<TObject> TCRConnection::CreateObject(uint16_t, TCRTransaction*) { throw Exception(SOperationNotSupported); }

// Leaves Connected untouched, and ignores the connect string. IsValid becomes true again here, so
// a connection marked unusable counts as fresh after a reconnect.
void TCRConnection::Connect(const std::string&) {
  ConnectTime = GetTickCount64();
  ConnectProcess = GetCurrentProcessId();
  IsValid = true;
}

// BeforeDestruction calls Disconnect, so a provider has to override it even if its connections are
// never opened.
void TCRConnection::Disconnect() { AbstractError(); }
void TCRConnection::Ping() { AbstractError(); }
void TCRConnection::AssignConnect(TCRConnection*) { AbstractError(); }
bool TCRConnection::CheckIsValid() { AbstractError(); }
std::string TCRConnection::GetServerVersion() { AbstractError(); }
std::string TCRConnection::GetServerVersionFull() { AbstractError(); }
std::string TCRConnection::GetClientVersion() { AbstractError(); }

// Writes the fields directly, so a provider's overrides of SetUsername, SetPassword and SetServer
// are not called. IOHandler is copied as a plain pointer: both connections then use the same
// handler object. The source must not be null.
void TCRConnection::Assign(TCRConnection* source) {
  Server = source->Server;
  Username = source->Username;
  Password = source->Password;
  EnableBCD = source->EnableBCD;
  EnableFMTBCD = source->EnableFMTBCD;
  ConnectionFlag47 = source->ConnectionFlag47;
  TimeKind = source->TimeKind;
  OnError = source->OnError;
  IOHandler = source->IOHandler;
  HttpOptions.Assign(&source->HttpOptions);
  ProxyOptions.Assign(&source->ProxyOptions);
  SSHOptions.Assign(&source->SSHOptions);
  SSLOptions.Assign(&source->SSLOptions);
}

// ---- The internal command

TObjectPtr<TCRCommand> TCRConnection::GetInternalCommand() {
  // The lock is held to the end, so overrides of CanReuseInternalCommand and InitInternalCommand
  // run inside it.
  CriticalSectionGuard guard(lock_);
  if (internalCommand_) {
    // Moving the command out empties the cache, so two borrowers never share one command. If a
    // statement needs a second internal command while the first is out, the second call finds the
    // slot empty and creates a new one.
    if (CanReuseInternalCommand(internalCommand_.get())) return std::move(internalCommand_);
    internalCommand_.reset();
  }
  TObjectPtr<TCRCommand> command = GetInternalCommandClass().Create();
  // The connection and owner are set before InitInternalCommand, so an override can already rely
  // on them.
  command->SetConnection(this);
  command->Component = Component;
  InitInternalCommand(command.get());
  return command;
}

void TCRConnection::ReleaseInternalCommand(TObjectPtr<TCRCommand>& command) {
  if (!command) return;
  CriticalSectionGuard guard(lock_);
  // The first command to come back fills the slot. With two commands out, the first one returned
  // is cached and the second is freed.
  if (!internalCommand_)
    internalCommand_ = std::move(command);
  else
    command.reset();
}

void TCRConnection::ExecSQL(const std::string& text) {
  TObjectPtr<TCRCommand> command = GetInternalCommand();
  try {
    command->SetSQL(text);
    command->Execute();
  } catch (...) {
    // Given back before the exception travels on, so a failing statement does not cost the cached
    // command.
    ReleaseInternalCommand(command);
    throw;
  }
  ReleaseInternalCommand(command);
}

// ---- Fail-over

void TCRConnection::DoError(const Exception& e, bool& fail) {
  if (InProcessError) return;  // no nesting: an error raised by the protocol itself
  int attempt = 0;
  uint8_t cause = 0;
  for (;;) {
    // From the second round on, a reconnect is the default: a handler that leaves the flag alone
    // tries again, and one that clears it gives up. For example, if the first Connect fails, the
    // handler is called again with attempt 1 and reconnect already true.
    bool reconnect = attempt > 0;
    bool reexecute = false;
    if (OnError) {
      InProcessError = true;
      cause = 0;
      try {
        OnError(e, fail, reconnect, reexecute, attempt, cause);
      } catch (...) {
        // Without this reset, a handler that raises would leave InProcessError set, and DoError
        // would ignore every later error.
        InProcessError = false;
        throw;
      }
      InProcessError = false;
    }

    if (reconnect) {
      Reconnected = false;
      InProcessError = true;
      // Only the first round disconnects; later ones go straight to Connect.
      if (attempt == 0) {
        // Forced disconnect with the disconnect mode set to 1 around it.
        try {
          Variant oldMode;
          // The base accepts this property without storing it and reads it back as 0, so the
          // change has effect only where a provider keeps the mode. The old mode is restored on
          // both paths, also when Disconnect raises.
          GetProp(prDisconnectMode, oldMode);
          SetProp(prDisconnectMode, Variant(int32_t(1)));
          try {
            Disconnect();
          } catch (...) {
            SetProp(prDisconnectMode, oldMode);
            throw;
          }
          // A failure anywhere in the disconnect is swallowed below, since the broken connection
          // may not close properly and the reconnect should still be tried.
          SetProp(prDisconnectMode, oldMode);
        } catch (...) {
        }
      }
      try {
        Connect(std::string());
        // Called before Reconnected is set, so an exception from this handler makes the round
        // count as failed, just as one from Connect does.
        if (OnReconnectSuccess) OnReconnectSuccess();
        Reconnected = true;
      } catch (...) {
      }
      // Has to be cleared before EFailOver leaves the function, or the operation run again could
      // not start a fail-over of its own.
      InProcessError = false;
      // Leaves by exception, so the caller never gets to look at fail. Without reexecute the
      // function returns normally, and fail stays as the handler left it.
      if (Reconnected && reexecute) throw EFailOver(cause);
      ++attempt;
    }

    // Reached when the handler gives up after at least one failed reconnect. Connected reads true
    // while OnReconnectError runs and false afterwards, whatever it was before; exceptions from
    // the handler are dropped.
    if (!reconnect && attempt > 0 && !Reconnected && OnReconnectError) {
      InProcessError = true;
      Connected = true;
      try {
        OnReconnectError();
      } catch (...) {
      }
      Connected = false;
      InProcessError = false;
    }

    // Another round follows only when a reconnect was asked for and failed. The number of rounds
    // has no limit here, and no pause is made between them, so both are up to the handler.
    if (!reconnect || Reconnected) break;
  }
}

// ---- Pooling

bool TCRConnection::ReturnToPool(TObjectPtr<TCRConnection> connection) {
  OSTRIX_ASSERT(connection && connection->Pool);
  // Clearing Pool first detaches the connection from the inherited pool object. The connection is
  // a by-value parameter, so it is freed when the function returns.
  if (connection->ConnectedElsewhere()) {
    connection->Pool = nullptr;
    connection->Disconnect();
    return false;
  }
  // An idle connection must not call or point to its last user. With OnError empty, DoError also
  // starts no reconnect.
  connection->OnError = nullptr;
  connection->Component = nullptr;
  // Once the pool has the connection another thread may take it; keep what
  // is needed afterwards.
  TCRConnection* self = connection.get();
  TCRIOHandler* handler = connection->IOHandler;
  TCRConnectionPool* pool = connection->Pool;
  bool kept = pool->ReturnConnection(std::move(connection));
  // Registers only a connection the pool kept; after a false result it has been freed and self no
  // longer points to an object.
  if (kept && handler) TCRIOHandlerUtils::RegisterClient(handler, self);
  return kept;
}

// ---- Property ids

bool TCRConnection::SetProp(TPropId id, const Variant& value) {
  switch (id) {
    case prUsername: SetUsername(value.AsString()); break;
    case prPassword: SetPassword(value.AsString()); break;
    case prServer: SetServer(value.AsString()); break;
    case prDisconnectMode: break;  // accepted; a provider may keep it
    case prAutoCommit: AutoCommit = value.AsBoolean(); break;
    case prConvertEOL: ConvertEOL = value.AsBoolean(); break;
    case prConnectionFlag19: ConnectionFlag19 = value.AsBoolean(); break;
    case prIsolationLevel: SetIsolationLevel(PropValueByte(value)); break;
    case prDatabase: break;              // accepted; the providers keep it
    case prConnectionOption25: break;    // accepted, no effect
    case prEnableBCD: EnableBCD = value.AsBoolean(); break;
    case prEnableFMTBCD: EnableFMTBCD = value.AsBoolean(); break;
    case prDefaultSortType: DefaultSortType = PropValueByte(value); break;
    case prConnectionFlag47: ConnectionFlag47 = value.AsBoolean(); break;
    case prHttpEnabled: HttpOptions.Enabled = value.AsBoolean(); break;
    case prHttpUrl: HttpOptions.Url = value.AsString(); break;
    case prHttpUsername: HttpOptions.Username = value.AsString(); break;
    case prHttpPassword: HttpOptions.Password = value.AsString(); break;
    case prHttpTrustServerCertificate: HttpOptions.TrustServerCertificate = value.AsBoolean(); break;
    case prProxyHostname: ProxyOptions.Hostname = value.AsString(); break;
    case prProxyPort: ProxyOptions.Port = value.AsInteger(); break;
    case prProxyUsername: ProxyOptions.Username = value.AsString(); break;
    case prProxyPassword: ProxyOptions.Password = value.AsString(); break;
    case prProxySocksVersion: ProxyOptions.SocksVersion = static_cast<TCRSocksVersion>(PropValueByte(value)); break;
    case prProxyResolveDNS: ProxyOptions.ResolveDNS = value.AsBoolean(); break;
    case prSSLEnabled: SSLOptions.Enabled = value.AsBoolean(); break;
    case prSSLCA: SSLOptions.CA = value.AsString(); break;
    case prSSLCert: SSLOptions.Cert = value.AsString(); break;
    case prSSLKey: SSLOptions.Key = value.AsString(); break;
    case prSSLCipher: SSLOptions.Cipher = value.AsString(); break;
    case prSSLIgnoreServerCertificateValidity: SSLOptions.IgnoreServerCertificateValidity = value.AsBoolean(); break;
    case prSSLIgnoreServerCertificateConstraints:
      SSLOptions.IgnoreServerCertificateConstraints = value.AsBoolean();
      break;
    case prSSLTrustServerCertificate: SSLOptions.TrustServerCertificate = value.AsBoolean(); break;
    case prSSLIgnoreServerCertificateInsecurity:
      SSLOptions.IgnoreServerCertificateInsecurity = value.AsBoolean();
      break;
    case prSSHEnabled: SSHOptions.Enabled = value.AsBoolean(); break;
    case prSSHHostname: SSHOptions.Hostname = value.AsString(); break;
    case prSSHPort: SSHOptions.Port = value.AsInteger(); break;
    case prSSHUsername: SSHOptions.Username = value.AsString(); break;
    case prSSHPassword: SSHOptions.Password = value.AsString(); break;
    case prSSHClientKey: SSHOptions.ClientKey = value.AsString(); break;
    case prSSHServerKey: SSHOptions.ServerKey = value.AsString(); break;
    case prSSHPath: SSHOptions.Path = value.AsString(); break;
    case prSSHClientKeyPassword: SSHOptions.ClientKeyPassword = value.AsString(); break;
    case prTimeKind: TimeKind = static_cast<TTimeKind>(PropValueByte(value)); break;
    // The line number passed on tells a failed write from a failed read, which reports its own
    // line in GetProp.
    default: PropIdNotHandled(id, __LINE__);
  }
  return true;
}

// Not the exact mirror of SetProp. ConvertEOL, ConnectionFlag19, the two BCD flags, the default
// sort type, prDatabase and prConnectionOption25 can be set but not read here, so reading them
// fails the check unless a provider answers first.
bool TCRConnection::GetProp(TPropId id, Variant& value) {
  switch (id) {
    case prUsername: value = Username; break;
    case prPassword: value = Password; break;
    case prServer: value = Server; break;
    // A fixed answer that gives DoError something to save and restore.
    case prDisconnectMode: value = int32_t(0); break;
    case prAutoCommit: value = AutoCommit; break;
    case prIsolationLevel: value = int32_t(IsolationLevel); break;
    // This id and prLastInsertId can only be read: the base answers zero, and SetProp does not
    // accept them.
    case prConnectionOption26: value = int32_t(0); break;
    case prLastInsertId: value = int64_t(0); break;
    case prConnectionFlag47: value = ConnectionFlag47; break;
    case prHttpEnabled: value = HttpOptions.Enabled; break;
    case prHttpUrl: value = HttpOptions.Url; break;
    case prHttpUsername: value = HttpOptions.Username; break;
    case prHttpPassword: value = HttpOptions.Password; break;
    case prHttpTrustServerCertificate: value = HttpOptions.TrustServerCertificate; break;
    case prProxyHostname: value = ProxyOptions.Hostname; break;
    case prProxyPort: value = ProxyOptions.Port; break;
    case prProxyUsername: value = ProxyOptions.Username; break;
    case prProxyPassword: value = ProxyOptions.Password; break;
    case prProxySocksVersion: value = int32_t(ProxyOptions.SocksVersion); break;
    case prProxyResolveDNS: value = ProxyOptions.ResolveDNS; break;
    case prSSLEnabled: value = SSLOptions.Enabled; break;
    case prSSLCA: value = SSLOptions.CA; break;
    case prSSLCert: value = SSLOptions.Cert; break;
    case prSSLKey: value = SSLOptions.Key; break;
    case prSSLCipher: value = SSLOptions.Cipher; break;
    case prSSLIgnoreServerCertificateValidity: value = SSLOptions.IgnoreServerCertificateValidity; break;
    case prSSLIgnoreServerCertificateConstraints: value = SSLOptions.IgnoreServerCertificateConstraints; break;
    case prSSLTrustServerCertificate: value = SSLOptions.TrustServerCertificate; break;
    case prSSLIgnoreServerCertificateInsecurity: value = SSLOptions.IgnoreServerCertificateInsecurity; break;
    case prSSHEnabled: value = SSHOptions.Enabled; break;
    case prSSHHostname: value = SSHOptions.Hostname; break;
    case prSSHPort: value = SSHOptions.Port; break;
    case prSSHUsername: value = SSHOptions.Username; break;
    case prSSHPassword: value = SSHOptions.Password; break;
    case prSSHClientKey: value = SSHOptions.ClientKey; break;
    case prSSHServerKey: value = SSHOptions.ServerKey; break;
    case prSSHPath: value = SSHOptions.Path; break;
    case prSSHClientKeyPassword: value = SSHOptions.ClientKeyPassword; break;
    // Enumerations and byte fields are widened to int32_t, so the variant holds an ordinary
    // integer that SetProp can take back.
    case prTimeKind: value = int32_t(TimeKind); break;
    default: PropIdNotHandled(id, __LINE__);
  }
  return true;
}

}  // namespace ostrix
