// The virtual record set: column types by the virtual codes, the sources
// told about fetches and reopens.
#include "sqlengine/CRVirtualQueryCommand.h"
#include "sqlengine/CRVirtualQueryConnection.h"
#include "sqlengine/CRVirtualQueryRecordSet.h"
#include "sqlengine/SQLiteRecordSet.h"
#include "sqlengine/VirtualDataTypeMap.h"

// Runs a query over virtual tables that live as long as the record set is prepared or open.
// Preparing and a first open have the command create the tables before the inherited work; closing
// drops them after it, and a failed prepare or open drops them as well. The data sources hang off
// the connection's module, and they are told about fetches and reopens. The same sources, with the
// virtual type map, answer what SQLite cannot tell about column types and NULL rules.
#define OSTRIX_UNIT "CRVirtualQuery"

namespace ostrix {

TCRVirtualConnection* TCRVirtualRecordSet::VirtualConnection() const {
  // Null also when the command is bound to a connection of another class, so callers have to test
  // the result.
  return Command ? dynamic_cast<TCRVirtualConnection*>(Command->GetConnection()) : nullptr;
}

template <class Body>
void TCRVirtualRecordSet::ForEachSource(Body body) {
  TCRVirtualConnection* connection = VirtualConnection();
  if (!connection || !connection->Module) return;
  for (int i = 0; i < connection->Module->Tables.Count(); ++i) body(*connection->Module->Tables.Items(i)->Data);
}

void TCRVirtualRecordSet::CreateCommand() { SetCommand(TCRVirtualCommand::Class.Create()); }

// Runs inside the handlers of a failed prepare or open. An error from the drop is swallowed here,
// because one that escaped would replace the error the caller is about to rethrow.
void TCRVirtualRecordSet::CleanUpAfterFailure() {
  TCRVirtualConnection* connection = VirtualConnection();
  if (!connection || connection->CreatedCount <= 0) return;
  try {
    VirtualCommand()->DropVirtualTables();
  } catch (...) {
  }
}

void TCRVirtualRecordSet::InternalPrepare() {
  try {
    VirtualCommand()->CreateVirtualTables();
    TSQLiteRecordSet::InternalPrepare();
  } catch (...) {
    CleanUpAfterFailure();
    throw;
  }
}

void TCRVirtualRecordSet::InternalOpen(bool reopening) {
  try {
    // A reopen relies on the tables that are already there.
    if (!reopening) VirtualCommand()->CreateVirtualTables();
    TSQLiteRecordSet::InternalOpen(reopening);
  } catch (...) {
    CleanUpAfterFailure();
    throw;
  }
}

void TCRVirtualRecordSet::InternalClose() {
  // The inherited close comes first: SQLite refuses to drop a table that a running statement still
  // reads.
  TSQLiteRecordSet::InternalClose();
  VirtualCommand()->DropVirtualTables();
}

void TCRVirtualRecordSet::Reopen() {
  ForEachSource([](TVirtualData& data) {
    data.BeforeFetch(true);
    data.ClearIndexes();
  });
  // While this is set, DoBeforeFetch stays silent, so the sources do not get BeforeFetch(false) on
  // top of the BeforeFetch(true) sent above. Both ways out must clear it, or later fetches would
  // go unannounced.
  Reopening = true;
  try {
    TSQLiteRecordSet::Reopen();
  } catch (...) {
    Reopening = false;
    throw;
  }
  Reopening = false;
}

void TCRVirtualRecordSet::DoBeforeFetch(bool& cancel) {
  TSQLiteRecordSet::DoBeforeFetch(cancel);
  if (!Reopening) ForEachSource([](TVirtualData& data) { data.BeforeFetch(false); });
}

void TCRVirtualRecordSet::DoAfterFetch() {
  TSQLiteRecordSet::DoAfterFetch();
  ForEachSource([](TVirtualData& data) { data.AfterFetch(); });
}

void TCRVirtualRecordSet::SetSQL(const std::string& value) {
  TSQLiteRecordSet::SetSQL(value);
  Command->ResultKind = rkNone;
}

uint16_t TCRVirtualRecordSet::GetDBTypeByName(const std::string& typeName, int32_t& size, int32_t& scale) {
  uint16_t code = VirtualConverterManager->GetDBTypeByName(typeName, false);
  if ((code == vdtTime || code == vdtDateTime || code == vdtTimeStamp) && scale == -1) {
    // The one number of TIME(3) is the fraction digits.
    scale = size;
    // TIME(3) arrives with size 3 and scale -1 and leaves with size -1 and scale 3.
    size = -1;
  } else if (code == vdtUnknown) {
    uint16_t dataType;
    int32_t length, infoScale;
    TCRVirtualConnection* connection = VirtualConnection();
    if (connection && connection->GetTypeInfo(typeName, dataType, length, infoScale)) {
      code = TVirtualConverterManager::GetDBType(dataType);
      size = length;
      scale = infoScale;
    }
  }
  return code;
}

uint16_t TCRVirtualRecordSet::GetDBTypeBySQLiteType(int storageClass) {
  return VirtualConverterManager->GetDBTypeBySQLiteType(storageClass, false);
}

void TCRVirtualRecordSet::GetDataTypeByDBType(uint16_t dbType, uint16_t& dataType, uint16_t& subDataType) {
  subDataType = 0;
  if (dbType == vdtNumeric) {
    TCRVirtualConnection* connection = VirtualConnection();
    // Either switch is enough, so a command cannot turn off what its connection enables. With both
    // formats on, FmtBCD wins.
    const bool fmt = Command->EnableFMTBCD || (connection && connection->EnableFMTBCD);
    const bool bcd = Command->EnableBCD || (connection && connection->EnableBCD);
    dataType = fmt ? dtFmtBCD : bcd ? dtBCD : dtFloat;
    return;
  }
  dataType = TVirtualConverterManager::GetDataType(dbType);
}

bool TCRVirtualRecordSet::IsColumnRequired(const std::string& database, const std::string& table,
                                           const std::string& column, bool declaredNotNull) {
  TCRVirtualConnection* connection = VirtualConnection();
  if (!connection || !connection->Module) return declaredNotNull;
  // Tables of SQLite's main schema are looked up under an empty schema name. A column the source
  // does not list under exactly this spelling keeps the declared answer.
  const TSQLiteVirtualTable* source =
      connection->Module->Tables.FindTable(database == "main" ? std::string_view() : std::string_view(database), table);
  if (!source || !source->Data) return declaredNotNull;
  for (const TVirtualFieldDesc& field : source->Data->FieldDescs)
    if (field.Name == column) return field.Required;
  return declaredNotNull;
}

}  // namespace ostrix
