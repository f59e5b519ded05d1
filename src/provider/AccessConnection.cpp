// The generic Access connection and the engine connection of a framework
// connection.
#include "jet/JetConsts.h"
#include "platform/Format.h"
#include "provider/AccessConnection.h"
#include "provider/AccessConnector.h"
#include "provider/JetVirtualConnection.h"

// Answers the framework's calls on a generic connection by passing them to an engine connection
// held by a connector. Options set through SetProp are kept in fields here and reach the engine
// only in Connect, which checks them, copies them to the connector with the mapping rules and then
// opens it. The class getters may run before Connect, so EngineConnection makes the connector and
// the engine connection on demand. AssignConnect lets two connections share one engine connection,
// which the connectors keep alive by reference count.
#define OSTRIX_UNIT "AccessClasses"

namespace ostrix {

// ---------------------------------------------------------------------------
// The engine connection of a framework connection

TJetVirtualConnection* JetEngineConnection(TCRConnection* connection) {
  // An engine connection is its own answer. A generic one may get its engine connection created by
  // this call, and raises when it is not in direct mode. Null or a connection of another class
  // gives null, which callers must expect.
  if (auto* jet = dynamic_cast<TJetVirtualConnection*>(connection)) return jet;
  if (auto* access = dynamic_cast<TAccessConnection*>(connection)) return &access->EngineConnection();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Connection: life cycle and classes

void TAccessConnection::BeforeDestruction() {
  // Disconnects, and frees the internal command while the engine connection
  // it is bound to is still held.
  TCRConnection::BeforeDestruction();
  // Drops this connection's hold only: an engine connection shared through AssignConnect lives on
  // with the other connector.
  Connector.reset();
  Connected = false;
}

void TAccessConnection::RequireDirect() const {
  if (!Direct) throw Exception(SNonDirectModeNotSupported);
}

TJetVirtualConnection& TAccessConnection::EngineConnection() const {
  RequireDirect();
  // The class getters are const yet may be the first to need the engine, hence the mutable
  // Connector and the const_cast. CreateConnection does nothing when an engine connection is
  // already held, so repeated calls return the same one.
  if (!Connector) Connector = TJetConnector::Class.Create(const_cast<TAccessConnection*>(this));
  Connector->CreateConnection();
  return *Connector->GetConnection();
}

const TCRCommandClass& TAccessConnection::GetCommandClass() const { return EngineConnection().GetCommandClass(); }

const TCRRecordSetClass& TAccessConnection::GetRecordSetClass() const {
  return EngineConnection().GetRecordSetClass();
}

const TCRLoaderClass& TAccessConnection::GetLoaderClass() const { return EngineConnection().GetLoaderClass(); }

const TCRMetaDataClass& TAccessConnection::GetMetaDataClass() const { return EngineConnection().GetMetaDataClass(); }

const TCRTransactionClass& TAccessConnection::GetTransactionClass() const {
  if (!Direct) return TAccessTransaction::Class;
  // Names the class directly instead of asking the engine connection, so SetDirect can call this
  // without creating a connector.
  return TJetVirtualTransaction::Class;
}

void TAccessConnection::SetDirect(bool value) {
  if (!value) throw Exception(SNonDirectModeNotSupported);
  if (Direct) return;
  // Must be set before GetTransactionClass is called, which would otherwise still choose
  // TAccessTransaction. A repeated True returns above and keeps the current transaction.
  Direct = true;
  InternalTransaction = GetTransactionClass().Create();
  InternalTransaction->AddConnection(this);
}

std::string TAccessConnection::GetServerVersion() {
  RequireDirect();
  return SDirectConnection;
}

std::string TAccessConnection::GetServerVersionFull() {
  RequireDirect();
  return SDirectConnection;
}

std::string TAccessConnection::GetClientVersion() {
  RequireDirect();
  return SDirectConnection;
}

// ---------------------------------------------------------------------------
// Properties

bool TAccessConnection::SetProp(TPropId id, const Variant& value) {
  switch (id) {
    case prDirectMode:
      SetDirect(value.AsBoolean());
      return true;
    case prDatabase:
      Database = value.AsString();
      return true;
    case prSystemDatabase:
      SystemDatabase = value.AsString();
      return true;
    case prExtendedAnsiSQL:
      ExtendedAnsiSQL = value.AsBoolean();
      return true;
    case prExclusiveLock:
      ExclusiveLock = value.AsBoolean();
      return true;
    case prForceCreateDatabase:
      ForceCreateDatabase = value.AsBoolean();
      return true;
    case prDriverVersion:
      DriverVersion = PropValueByte(value);
      return true;
    case prCharset: {
      const int32_t charset = value.AsInteger();
      // The check comes before the cast, so a bad number raises and leaves Charset unchanged.
      AccessCharSetCodePage(charset);  // raises for a value outside the set
      Charset = static_cast<TAccessCharSet>(charset);
      return true;
    }
    case prReadOnly:
      ReadOnly = value.AsBoolean();
      return true;
    case prUseUnicode:
      UseUnicode = value.AsBoolean();
      return true;
    default:
      return TCRConnection::SetProp(id, value);
  }
}

bool TAccessConnection::GetProp(TPropId id, Variant& value) {
  switch (id) {
    case prDirectMode:
      value = Variant(Direct);
      return true;
    case prDatabase:
      value = Variant(Database);
      return true;
    case prSystemDatabase:
      value = Variant(SystemDatabase);
      return true;
    case prExtendedAnsiSQL:
      value = Variant(ExtendedAnsiSQL);
      return true;
    case prExclusiveLock:
      value = Variant(ExclusiveLock);
      return true;
    case prForceCreateDatabase:
      value = Variant(ForceCreateDatabase);
      return true;
    case prDriverVersion:
      value = Variant(int32_t(DriverVersion));
      return true;
    case prCharset:
      value = Variant(int32_t(Charset));
      return true;
    case prReadOnly:
      value = Variant(ReadOnly);
      return true;
    case prUseUnicode:
      value = Variant(UseUnicode);
      return true;
    case prConnectionOption26:
      value = Variant(int32_t(255));
      return true;
    default:
      return TCRConnection::GetProp(id, value);
  }
}

// ---------------------------------------------------------------------------
// Connect and Disconnect

void TAccessConnection::CheckOptions() const {
  // The first refused option ends the check, so the order decides the message: in direct mode with
  // ForceCreateDatabase set and DriverVersion 2, the error names ForceCreateDatabase.
  auto refuse = [](const char* option) { throw Exception(Format(SOptionNotSupported, {option})); };
  if (Direct) {
    if (ForceCreateDatabase) refuse("ForceCreateDatabase");
    if (ExtendedAnsiSQL) refuse("ExtendedAnsiSQL");
    if (!SystemDatabase.empty()) refuse("SystemDatabase");
    if (DriverVersion != 0) refuse("DriverVersion");
  } else {
    if (ReadOnly) refuse("ReadOnly");
    if (Charset != acDefault) refuse("Charset");
  }
}

void TAccessConnection::PrepareConnector() {
  OSTRIX_ASSERT(Direct);
  if (!Connector)
    Connector = TJetConnector::Class.Create(this);
  else
    Connector->Disconnect();
}

void TAccessConnection::Connect(const std::string& connectString) {
  // Options are not checked again on an open connection; a change made meanwhile is checked at the
  // next Connect after a Disconnect.
  if (!Connected) CheckOptions();
  if (!Direct) {
    // Only an empty file can be made here; the connection stays closed.
    if (ForceCreateDatabase) CreateDatabaseByOdbc(Database, DriverVersion == 2);
    TCRConnection::Connect(connectString);
    return;
  }
  if (Connected) return;
  try {
    PrepareConnector();
    // The connector only stores these values; its own Connect hands them to the engine connection.
    // They are copied on each opening, so changes made since the last one take effect here.
    Connector->SetProp(prUseUnicode, Variant(UseUnicode));
    Connector->SetProp(prDatabase, Variant(Database));
    Connector->SetProp(prCharset, Variant(int32_t(Charset)));
    Connector->SetProp(prReadOnly, Variant(ReadOnly));
    Connector->SetProp(prExclusiveLock, Variant(ExclusiveLock));
    Connector->CreateConnection();
    Connector->AssignMapRules(*MapRules);
    Connector->Connect();
    TCRConnection::Connect(connectString);
    Connected = true;
    NativeConnection = true;
  } catch (...) {
    // The connector is kept after a failure, possibly with its engine connection open;
    // PrepareConnector disconnects it at the next Connect.
    Connected = false;
    throw;
  }
}

void TAccessConnection::Disconnect() {
  if (!Direct || !Connected) return;
  // Closes the engine connection only if no other connector holds it; a shared one is let go,
  // still open for the others.
  if (Connector) Connector->Disconnect();
  Connected = false;
}

// ---------------------------------------------------------------------------
// Assign and AssignConnect

void TAccessConnection::Assign(TCRConnection* source) {
  TCRConnection::Assign(source);
  auto* access = dynamic_cast<TAccessConnection*>(source);
  if (!access) throw Exception("Invalid class typecast");
  Database = access->Database;
  SystemDatabase = access->SystemDatabase;
  ExtendedAnsiSQL = access->ExtendedAnsiSQL;
  ExclusiveLock = access->ExclusiveLock;
  ForceCreateDatabase = access->ForceCreateDatabase;
  DriverVersion = access->DriverVersion;
  Direct = access->Direct;
  Charset = access->Charset;
  ReadOnly = access->ReadOnly;
  UseUnicode = access->UseUnicode;
}

void TAccessConnection::AssignConnect(TCRConnection* source) {
  if (!Direct || source == this) return;
  // Runs before Assign, since Disconnect tests this connection's own Direct and Assign overwrites
  // it. A null source therefore just disconnects.
  Disconnect();
  if (!source) return;
  auto* access = dynamic_cast<TAccessConnection*>(source);
  if (!access) throw Exception("Invalid class typecast");
  Assign(access);
  if (!Direct) return;
  PrepareConnector();
  // A source that has no engine connection yet gets one now, so that both
  // share it from here on.
  access->EngineConnection();
  // Both connectors now hold the same engine connection, a use count of at least 2. If either side
  // disconnects, it gives up its reference and the other keeps working.
  Connector->AssignConnect(access->Connector.get());
  InternalTransaction->AssignConnect(access->InternalTransaction.get());
  // A copy of the source's state at this moment; later changes on either side are not passed on.
  Connected = access->Connected;
  NativeConnection = false;
}

}  // namespace ostrix
