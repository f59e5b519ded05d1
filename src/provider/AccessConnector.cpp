// The connectors of the generic Access connection: the engine connection
// they hold (owned or shared), its options and mapping rules.
#include "platform/Format.h"
#include "provider/AccessConnector.h"
#include "provider/JetVirtualConnection.h"
#include "provider/JetVirtualDataTypeMap.h"
#include "sqlengine/CRVirtualQueryConnection.h"

#define OSTRIX_UNIT "AccessClasses"

namespace ostrix {

// ---------------------------------------------------------------------------
// TCustomJetConnector

void TCustomJetConnector::BeforeDestruction() {
  // A connection others still hold stays with them; the rest are freed
  // (their destruction disconnects them).
  if (Connection && Connection->Connector == this) Connection->Connector = nullptr;
  Connection.reset();
  retired_.clear();
  TObject::BeforeDestruction();
}

void TCustomJetConnector::ReleaseConnection() {
  if (!Connection) return;
  // A connection this connector made and others still hold no longer
  // belongs to it.
  if (Connection->Connector == this) Connection->Connector = nullptr;
  if (Connection.use_count() == 1) {
    // Nobody else holds it: closed, and kept until this connector goes,
    // since commands bound through the owner may still name it.
    Connection->Disconnect();
    retired_.push_back(std::move(Connection));
  }
  Connection.reset();
}

void TCustomJetConnector::Disconnect() {
  // An own connection nobody else holds is closed and kept for the next
  // Connect; one that others hold is let go, open, so that it is never
  // closed under them.
  if (OwnsConnection && Connection && Connection.use_count() == 1)
    Connection->Disconnect();
  else
    ReleaseConnection();
  OwnsConnection = true;
}

void TCustomJetConnector::AssignConnect(TCustomJetConnector* source) {
  if (source == this) return;
  ReleaseConnection();
  Connection = source ? source->Connection : nullptr;
  OwnsConnection = false;
}

// ---------------------------------------------------------------------------
// TJetConnector

void TJetConnector::CreateConnection() {
  if (Connection) return;
  TObjectPtr<TCRVirtualConnection> created =
      TCRVirtualConnection::CreateForConnector(TJetVirtualConnection::Class, this);
  auto* jet = static_cast<TJetVirtualConnection*>(created.release());
  Connection = std::shared_ptr<TJetVirtualConnection>(jet, ObjectDeleter());
  OwnsConnection = true;
}

bool TJetConnector::SetProp(TPropId id, const Variant& value) {
  switch (id) {
    case prDatabase:
      Database = value.AsString();
      break;
    case prReadOnly:
      ReadOnly = value.AsBoolean();
      break;
    case prUseUnicode:
      UseUnicode = value.AsBoolean();
      break;
    case prExclusiveLock:
      ExclusiveLock = value.AsBoolean();
      break;
    case prCharset:
      Charset = static_cast<TAccessCharSet>(value.AsInteger());
      break;
    default:
      throw Exception(Format(SUnknownProp, {int32_t(id)}));
  }
  return true;
}

void TJetConnector::Connect() {
  CreateConnection();
  Connection->SetProp(prUseUnicode, Variant(UseUnicode));
  Connection->SetProp(prDatabase, Variant(Database));
  Connection->SetProp(prCharset, Variant(int32_t(Charset)));
  Connection->SetProp(prReadOnly, Variant(ReadOnly));
  Connection->SetProp(prExclusiveLock, Variant(ExclusiveLock));
  Connection->Connect(std::string());
}

void TJetConnector::AssignMapRules(const TCRMapRules& rules) {
  CreateConnection();
  TCRMapRules& target = *Connection->MapRules;
  target.Clear();
  for (int i = 0; i < rules.Count(); ++i) {
    const TCRMapRule& rule = *rules.Items(i);
    // A rule by field name only has no database type to translate.
    const uint16_t dbType = rule.DBType == 0 ? 0 : TJetVirtualMapRules::AccessTypeToVirtualType(rule.DBType);
    target.AddRule(rule.FieldName, dbType, rule.DBLengthMin, rule.DBLengthMax, rule.DBScaleMin, rule.DBScaleMax,
                   rule.DataType, rule.FieldLength, rule.FieldScale, rule.IgnoreErrors, rule.Format);
  }
}

}  // namespace ostrix
