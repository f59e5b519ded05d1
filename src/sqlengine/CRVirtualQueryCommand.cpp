// The virtual command (creating the tables a statement needs, binding BCD
// numbers) and the virtual record set (column types by the virtual codes,
// the sources told about fetches and reopens).
#include "platform/Bcd.h"
#include "platform/FormatSettings.h"
#include "sqlengine/CRVirtualQueryCommand.h"
#include "sqlengine/CRVirtualQueryConnection.h"
#include "sqlengine/CRVirtualQueryRecordSet.h"
#include "sqlengine/CRVirtualQuerySQLInfo.h"
#include "sqlengine/SQLiteCommand.h"
#include "sqlengine/SQLiteRecordSet.h"

#define OSTRIX_UNIT "CRVirtualQuery"

namespace ostrix {

// ---------------------------------------------------------------------------
// TCRVirtualCommand

const TSQLInfoClass& TCRVirtualCommandClass::GetSQLInfoClass() const { return TCRVirtualSQLInfo::Class; }
const TCRMapRulesClass& TCRVirtualCommandClass::GetMapRulesClass() const { return TVirtualMapRules::Class; }

TCRVirtualCommand::TCRVirtualCommand()
    : TablesInfo(std::make_unique<TCRTablesInfo>(TCRVirtualCommand::Class.GetTableInfoClass())) {}

TCRVirtualCommand::~TCRVirtualCommand() = default;

TCRVirtualConnection* TCRVirtualCommand::VirtualConnection() const {
  return dynamic_cast<TCRVirtualConnection*>(Connection);
}

void TCRVirtualCommand::RaisePendingModuleError() {
  TCRVirtualConnection* connection = VirtualConnection();
  if (connection && connection->Module) connection->Module->RaisePendingError();
}

void TCRVirtualCommand::Execute() {
  try {
    TSQLiteCommand::Execute();
  } catch (...) {
    // The statement's own error comes first; a callback failure of the same
    // call is dropped with it.
    if (TCRVirtualConnection* connection = VirtualConnection())
      if (connection->Module && connection->Module->HasPendingError()) {
        try {
          connection->Module->RaisePendingError();
        } catch (...) {
        }
      }
    throw;
  }
  RaisePendingModuleError();
}

void TCRVirtualCommand::Close() {
  TSQLiteCommand::Close();
  // Unprepare raises once it has finished its own clean-up.
  if (!unpreparing_) RaisePendingModuleError();
}

void TCRVirtualCommand::Unprepare() {
  unpreparing_ = true;
  try {
    TSQLiteCommand::Unprepare();
  } catch (...) {
    unpreparing_ = false;
    throw;
  }
  unpreparing_ = false;
  RaisePendingModuleError();
}

void TCRVirtualCommand::BindParam(int index, uint16_t dataType, uint16_t subDataType, bool isNull,
                                  const Variant* value, const TFormatSettings& formatSettings) {
  if (isNull || !value) {
    Check(LiteConnection->API->sqlite3_bind_null(Stmt, index));
    return;
  }
  if ((dataType == dtBCD || dataType == dtFmtBCD) && VarIsFMTBcd(*value)) {
    TFormatSettings fs = formatSettings;
    fs.DecimalSeparator = '.';
    const std::string text = BcdToStr(VarToBcd(*value), fs);
    BindText(index, text.data(), static_cast<int64_t>(text.size()));
    return;
  }
  TSQLiteCommand::BindParam(index, dataType, subDataType, isNull, value, formatSettings);
}

void TCRVirtualCommand::InternalPrepare() {
  CreateVirtualTables();
  TSQLiteCommand::InternalPrepare();
}

void TCRVirtualCommand::GetStatementTables() {
  TablesInfo->Clear();
  TablesInfo->SetCaseSensitive(false);
  GetSQLInfo()->ParseTablesInfo(SQL, *TablesInfo);
}

void TCRVirtualCommand::CreateVirtualTables() {
  TCRVirtualConnection* connection = VirtualConnection();
  if (!connection || connection->Creating) return;
  connection->Creating = true;
  try {
    if (connection->VirtualTableMode == vtmStatementTables) {
      GetStatementTables();
      for (int i = 0; i < TablesInfo->Count(); ++i) {
        TSQLObjectInfo parts;
        GetSQLInfo()->SplitObjectName(TablesInfo->GetItem(i)->GetTableNameFull(), parts);
        // A name no source is registered under is SQLite's own table (its
        // catalog, a native table), and a table SQLite holds exists.
        TSQLiteVirtualTable* table = connection->FindRegisteredTable(parts.Catalog, parts.Name);
        if (!table || table->SQLiteHolds() > 0) continue;
        connection->CreateVirtualTable(parts.Catalog, parts.Name);
      }
    } else if (connection->VirtualTableMode == vtmAllTables && connection->Module) {
      const int count = connection->Module->Tables.Count();
      for (int i = connection->CreatedCount; i < count && i < connection->Module->Tables.Count(); ++i) {
        TSQLiteVirtualTable* table = connection->Module->Tables.Items(i);
        connection->CreateVirtualTable(table->SchemaName, table->TableName);
      }
    }
  } catch (...) {
    connection->Creating = false;
    throw;
  }
  connection->Creating = false;
}

void TCRVirtualCommand::DropVirtualTables() {
  TCRVirtualConnection* connection = VirtualConnection();
  if (!connection || connection->VirtualTableMode != vtmStatementTables || connection->Dropping) return;
  connection->Dropping = true;
  connection->Creating = true;
  auto done = [connection] {
    connection->Dropping = false;
    connection->Creating = false;
  };
  try {
    for (int i = 0; i < TablesInfo->Count(); ++i) {
      TSQLObjectInfo parts;
      GetSQLInfo()->SplitObjectName(TablesInfo->GetItem(i)->GetTableNameFull(), parts);
      connection->DropVirtualTable(parts.Catalog, parts.Name);
    }
    connection->CreatedCount = 0;
  } catch (...) {
    done();
    throw;
  }
  done();
}

// ---------------------------------------------------------------------------
// TCRVirtualRecordSet

TCRVirtualConnection* TCRVirtualRecordSet::VirtualConnection() const {
  return Command ? dynamic_cast<TCRVirtualConnection*>(Command->GetConnection()) : nullptr;
}

template <class Body>
void TCRVirtualRecordSet::ForEachSource(Body body) {
  TCRVirtualConnection* connection = VirtualConnection();
  if (!connection || !connection->Module) return;
  for (int i = 0; i < connection->Module->Tables.Count(); ++i) body(*connection->Module->Tables.Items(i)->Data);
}

void TCRVirtualRecordSet::CreateCommand() { SetCommand(TCRVirtualCommand::Class.Create()); }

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
    if (!reopening) VirtualCommand()->CreateVirtualTables();
    TSQLiteRecordSet::InternalOpen(reopening);
  } catch (...) {
    CleanUpAfterFailure();
    throw;
  }
}

void TCRVirtualRecordSet::InternalClose() {
  TSQLiteRecordSet::InternalClose();
  VirtualCommand()->DropVirtualTables();
}

void TCRVirtualRecordSet::Reopen() {
  ForEachSource([](TVirtualData& data) {
    data.BeforeFetch(true);
    data.ClearIndexes();
  });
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
    const bool fmt = Command->EnableFMTBCD || (connection && connection->EnableFMTBCD);
    const bool bcd = Command->EnableBCD || (connection && connection->EnableBCD);
    dataType = fmt ? dtFmtBCD : bcd ? dtBCD : dtFloat;
    return;
  }
  dataType = TVirtualConverterManager::GetDataType(dbType);
}

}  // namespace ostrix
