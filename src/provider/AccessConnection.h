// The generic Access connection: TAccessConnection keeps the Access options
// as connection properties and, in direct mode, hands all work to a
// connector (AccessConnector.h) that holds a Jet virtual connection (the
// engine connection). Commands, record sets, loaders, metadata and
// transactions of a direct connection are those of the engine connection;
// the bridge classes replace a TAccessConnection by its engine connection
// (JetEngineConnection). Non-direct mode can only create an empty database
// file. This header holds the connection and its transaction
// (AccessConnection.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "framework/CRCommand.h"
#include "framework/CRConnection.h"
#include "framework/CRLoader.h"
#include "framework/CRMetaData.h"
#include "framework/CRRecordSet.h"
#include "framework/CRTransaction.h"
#include "provider/AccessConnector.h"
#include "provider/AccessDataTypeMap.h"
#include "provider/AccessProps.h"
#include "provider/JetVirtualConnection.h"

namespace ostrix {

inline constexpr const char* SNonDirectModeNotSupported = "Non-Direct Mode is not supported";
inline constexpr const char* SOptionNotSupported = "The %s option is not supported";
inline constexpr const char* SDirectConnection = "Direct connection";

class TAccessTransaction : public TCRTransaction {
public:
  OSTRIX_CLASS(TAccessTransaction, TCRTransaction, TClassImpl<TAccessTransaction, TCRTransactionClass>)
};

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
