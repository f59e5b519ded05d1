// The connectors of a generic Access connection: they hold its engine
// connection, a Jet virtual connection (AccessConnector.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/CRDeclarations.h"
#include "provider/AccessProps.h"
#include "provider/JetVirtualConnection.h"

namespace ostrix {

inline constexpr const char* SUnknownProp = "Unknown prop %d";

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

}  // namespace ostrix
