// The virtual command: creating the tables a statement needs, binding BCD
// numbers.
#include "platform/Bcd.h"
#include "platform/FormatSettings.h"
#include "sqlengine/CRVirtualQueryCommand.h"
#include "sqlengine/CRVirtualQueryConnection.h"
#include "sqlengine/CRVirtualQuerySQLInfo.h"
#include "sqlengine/SQLiteCommand.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/VirtualDataTypeMap.h"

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
    BindText(index, text);
    return;
  }
  TSQLiteCommand::BindParam(index, dataType, subDataType, isNull, value, formatSettings);
}

void TCRVirtualCommand::InternalPrepare() {
  CreateVirtualTables();
  try {
    TSQLiteCommand::InternalPrepare();
  } catch (const ESQLiteError& e) {
    // A table SQLite refused to create is missing to it: the statement that
    // reads it learns which table and why.
    TCRVirtualConnection* connection = VirtualConnection();
    if (TSQLiteVirtualTable* table = connection ? connection->RefusedTable(e.what()) : nullptr)
      connection->RaiseRefusedTable(*table);
    throw;
  }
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
        try {
          connection->CreateVirtualTable(parts.Catalog, parts.Name);
        } catch (const std::exception&) {
          connection->RaiseRefusedTable(*table);
          throw;
        }
      }
    } else if (connection->VirtualTableMode == vtmAllTables && connection->Module) {
      const int count = connection->Module->Tables.Count();
      for (int i = connection->CreatedCount; i < count && i < connection->Module->Tables.Count(); ++i) {
        TSQLiteVirtualTable* table = connection->Module->Tables.Items(i);
        // A table SQLite refuses fails no other statement: it stays out of
        // SQLite with its reason, which a statement reading it raises.
        try {
          connection->CreateVirtualTable(table->SchemaName, table->TableName);
        } catch (const std::exception&) {
        }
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

}  // namespace ostrix
