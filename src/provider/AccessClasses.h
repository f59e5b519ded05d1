// The generic Access connection: TAccessConnection keeps the Access options
// as connection properties and, in direct mode, hands all work to a
// connector that holds a Jet virtual connection (the engine connection).
// Commands, record sets, loaders, metadata and transactions of a direct
// connection are those of the engine connection; the bridge classes replace
// a TAccessConnection by its engine connection (JetEngineConnection).
// Non-direct mode can only create an empty database file.
//
// The unit also holds the command, SQL-info, transaction and parameter
// classes of the provider. Implemented in AccessClasses.cpp (connection and
// the small classes) and AccessClassesConnector.cpp (connectors).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/CRCommand.h"
#include "framework/CRConnection.h"
#include "framework/CRLoader.h"
#include "framework/CRMetaData.h"
#include "framework/CRParams.h"
#include "framework/CRRecordSet.h"
#include "framework/CRSQLInfo.h"
#include "framework/CRTransaction.h"
#include "provider/AccessDataTypeMap.h"
#include "provider/AccessParser.h"
#include "provider/AccessProps.h"
#include "provider/JetVirtualConnection.h"

namespace ostrix {

inline constexpr const char* SNonDirectModeNotSupported = "Non-Direct Mode is not supported";
inline constexpr const char* SOptionNotSupported = "The %s option is not supported";
inline constexpr const char* SUnknownProp = "Unknown prop %d";
inline constexpr const char* SDirectConnection = "Direct connection";

// ---------------------------------------------------------------------------
// Command, SQL info, transaction and parameters

// Names are quoted with back quotes (a back quote inside doubled); a name
// that begins with a digit is quoted too. A name in square brackets (no "]"
// inside, as the Access lexer reads it) counts as quoted as well, so the
// bracketed names of a statement keep their meaning.
class TAccessSQLInfo : public TSQLInfo {
public:
  OSTRIX_CLASS(TAccessSQLInfo, TSQLInfo, TClassImpl<TAccessSQLInfo, TSQLInfoClassImpl>)
  using TSQLInfo::TSQLInfo;

  bool FirstCharNeedsQuote(char c, int identCase) const override;
  bool IsQuoted(const std::string& name) const override;
  std::string UnQuote(const std::string& name) const override;
  char LeftQuote() const override { return '`'; }
  char RightQuote() const override { return '`'; }
  int IdentCase() const override { return 2; }
};

class TAccessParamDesc : public TParamDesc {
public:
  OSTRIX_CLASS(TAccessParamDesc, TParamDesc, TClassImpl<TAccessParamDesc, TParamDescClassImpl>)
};

class TAccessTransaction : public TCRTransaction {
public:
  OSTRIX_CLASS(TAccessTransaction, TCRTransaction, TClassImpl<TAccessTransaction, TCRTransactionClass>)
};

class TAccessCommand;
class TAccessCommandClass : public TClassImpl<TAccessCommand, TCRCommandClass> {
public:
  using TClassImpl::TClassImpl;
  const TSQLInfoClass& GetSQLInfoClass() const override;
  TSQLParserClass GetParserClass() const override;
  const TParamDescClass& GetParamDescClass() const override;
  const TCRMapRulesClass& GetMapRulesClass() const override;
};

// The framework's command with the Access lexer: parameter markers,
// statement kind and table names of Access SQL. It runs nothing itself.
class TAccessCommand : public TCRCommand {
public:
  OSTRIX_CLASS(TAccessCommand, TCRCommand, TAccessCommandClass)
};

// ---------------------------------------------------------------------------
// Connectors

class TAccessConnection;
class TCustomJetConnector;

class TCustomJetConnectorClass : public TClassOf<TCustomJetConnector, TAccessConnection*> {
public:
  using TClassOf::TClassOf;
};

// Holds the engine connection of a generic Access connection. The engine
// connection is shared: the connector that created it owns it
// (OwnsConnection) and connects and disconnects it; a connector that took
// it over with AssignConnect holds a reference too. The connection lives
// while any connector holds it, whichever goes first, and a connector
// never closes it while another one holds it: it lets it go instead.
class TCustomJetConnector : public TObject {
public:
  OSTRIX_CLASS(TCustomJetConnector, TObject, TCustomJetConnectorClass)

  explicit TCustomJetConnector(TAccessConnection* owner) : Owner(owner) {}
  // Lets the engine connection go: an owned one nobody else holds is
  // disconnected and freed.
  void BeforeDestruction() override;

  virtual void Connect() = 0;
  // An owned connection nobody else holds is disconnected and kept; any
  // other is let go. The connector owns whatever it holds afterwards.
  virtual void Disconnect();
  // Creates an engine connection when there is none.
  virtual void CreateConnection() = 0;
  // Takes source's engine connection as a shared one, letting its own go;
  // nothing when source is this connector.
  virtual void AssignConnect(TCustomJetConnector* source);
  // Replaces the engine connection's mapping rules by copies of rules with
  // their Access type codes translated into virtual codes.
  virtual void AssignMapRules(const TCRMapRules& rules) = 0;
  virtual bool SetProp(TPropId id, const Variant& value) = 0;

  TJetVirtualConnection* GetConnection() const { return Connection.get(); }

  TAccessConnection* Owner;
  std::shared_ptr<TJetVirtualConnection> Connection;
  bool OwnsConnection = true;

protected:
  // Drops this connector's reference. A connection nobody else holds is
  // disconnected and kept (retired) until the connector goes, so that a
  // command still bound to it finds it closed, never freed.
  void ReleaseConnection();

private:
  std::vector<std::shared_ptr<TJetVirtualConnection>> retired_;
};

class TJetConnector : public TCustomJetConnector {
public:
  OSTRIX_CLASS(TJetConnector, TCustomJetConnector, TClassImpl<TJetConnector, TCustomJetConnectorClass>)
  using TCustomJetConnector::TCustomJetConnector;

  // Passes the options to the engine connection (prUseUnicode, prDatabase,
  // prCharset, prReadOnly, prExclusiveLock) and connects it.
  void Connect() override;
  void CreateConnection() override;
  // A rule without a database type (by field name only) passes unchanged;
  // "Unsupported data type" for an Access code without a virtual one.
  void AssignMapRules(const TCRMapRules& rules) override;
  // prDatabase, prReadOnly, prUseUnicode, prExclusiveLock, prCharset;
  // "Unknown prop %d" for any other id.
  bool SetProp(TPropId id, const Variant& value) override;

  bool UseUnicode = false;
  std::string Database;
  TAccessCharSet Charset = acDefault;
  bool ReadOnly = false;
  bool ExclusiveLock = false;
};

// ---------------------------------------------------------------------------
// Connection

class TAccessConnection : public TCRConnection {
public:
  OSTRIX_CLASS(TAccessConnection, TCRConnection, TClassImpl<TAccessConnection, TCRConnectionClass>)

  TAccessConnection() = default;
  // Disconnects and frees its internal command first, then the connector.
  void BeforeDestruction() override;

  // Direct mode: the engine connection's classes (the engine connection is
  // made then when there is none yet); otherwise "Non-Direct Mode is not
  // supported".
  const TCRCommandClass& GetCommandClass() const override;
  const TCRRecordSetClass& GetRecordSetClass() const override;
  const TCRLoaderClass& GetLoaderClass() const override;
  const TCRMetaDataClass& GetMetaDataClass() const override;
  // The engine's transaction class in direct mode, else TAccessTransaction.
  const TCRTransactionClass& GetTransactionClass() const override;
  const TCRMapRulesClass& GetMapRulesClass() const override { return TAccessMapRules::Class; }
  void Connect(const std::string& connectString) override;
  void Disconnect() override;
  void Assign(TCRConnection* source) override;
  void AssignConnect(TCRConnection* source) override;
  // "Direct connection"; "Non-Direct Mode is not supported" otherwise.
  std::string GetServerVersion() override;
  std::string GetServerVersionFull() override;
  std::string GetClientVersion() override;
  bool SetProp(TPropId id, const Variant& value) override;
  bool GetProp(TPropId id, Variant& value) override;

  // False raises "Non-Direct Mode is not supported"; the first True gives
  // the connection a new internal transaction of the direct mode's class.
  void SetDirect(bool value);
  // "The %s option is not supported" for the first option the mode refuses.
  void CheckOptions() const;
  // Direct mode: a new connector, or the existing one disconnected.
  void PrepareConnector();
  // The engine connection of a direct connection, created with its
  // connector when there is none; "Non-Direct Mode is not supported".
  TJetVirtualConnection& EngineConnection() const;

  // Created by PrepareConnector or EngineConnection.
  mutable TObjectPtr<TCustomJetConnector> Connector;
  bool Direct = false;
  std::string Database;
  std::string SystemDatabase;
  bool ExtendedAnsiSQL = false;
  bool ExclusiveLock = false;
  bool ForceCreateDatabase = false;
  uint8_t DriverVersion = 0;
  TAccessCharSet Charset = acDefault;
  bool ReadOnly = false;
  bool UseUnicode = false;

private:
  void RequireDirect() const;
};

}  // namespace ostrix
