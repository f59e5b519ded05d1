// The SQLite record set: typing the result columns, value typing, and
// reading rows of the prepared statement into fetch blocks.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "base/CRFunctions.h"
#include "base/MemData.h"
#include "base/MemDataBlob.h"
#include "base/MemUtils.h"
#include "convert/DateTimeText.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/Format.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"
#include "sqlengine/SQLiteCommand.h"
#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteDataTypeMap.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteModule.h"
#include "sqlengine/SQLiteProps.h"
#include "sqlengine/SQLiteRecordSet.h"
#include "sqlengine/SQLiteSQLInfo.h"
#include "sqlengine/SQLiteText.h"

#define OSTRIX_UNIT "LiteClassesVirtual"

namespace ostrix {

namespace {

bool IsReadField(const TFieldDesc* f) { return f->FieldDescKind != fdkCalculated && !f->HasParent; }

// The blob a fetched record holds for a blob field, read from the field's
// slot; the general lookup, which makes it, when the slot is empty.
TBlob* FetchedBlob(TData& data, TFieldDesc* field, uint8_t* recBuf) {
  if (TBlob* blob = BlobOfObject(TData::GetObjectFromHandle(ReadUnaligned<void*>(recBuf + field->DataOffset))))
    return blob;
  return data.GetBlob(field, recBuf);
}

// The shortest text of a double that reads back as the same value.
std::string ShortestText(double value) {
  char buffer[40];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

// The double as a count of ten-thousandths, from its shortest text, when
// that has at most four decimals: the count then reads back as the same
// double (the product with 10000 may round to a neighbour of 16- and
// 17-digit values). False otherwise.
bool TenThousandths(double value, int64_t& count) {
  std::string text = ShortestPlainText(value);
  const size_t dot = text.find('.');
  const size_t decimals = dot == std::string::npos ? 0 : text.size() - dot - 1;
  if (text.empty() || decimals > 4) return false;
  if (dot != std::string::npos) text.erase(dot, 1);
  text.append(4 - decimals, '0');
  const auto r = std::from_chars(text.data(), text.data() + text.size(), count);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A value that its column's type cannot hold as it is; TypeName is the
// declared type the column needs.
class EWiderTypeNeeded : public Exception {
public:
  EWiderTypeNeeded(std::string message, int column, std::string typeName)
      : Exception(std::move(message)), Column(column), TypeName(std::move(typeName)) {}
  int Column;
  std::string TypeName;
};

// Whether the result column is a table's row id: a column of that name
// without a declared type.
bool IsRowId(const TSQLiteCommand& command, int column, const std::string& name) {
  return command.ColumnDeclType(column) == nullptr &&
         (SameTextAscii(name, "rowid") || SameTextAscii(name, "oid") || SameTextAscii(name, "_rowid_"));
}

// The declared type a text or blob value needs.
const char* TextOrBlob(int storage) { return storage == SQLITE_BLOB ? "BLOB" : "TEXT"; }

// In place of a declared type: the column holds values its type does not
// read (an integer under a date column, a text under a number column, ...),
// and it holds each value as its own storage class says, its own type's as
// its type reads them.
const char* const kOwnValues = "*";

bool IsTextType(uint16_t dataType) {
  return dataType == dtString || dataType == dtExtString || dataType == dtWideString || dataType == dtExtWideString ||
         dataType == dtMemo || dataType == dtWideMemo;
}

// The storage class a column of the data type reads its values from; 0 for
// a type that reads from any.
int StorageOfType(uint16_t dataType) {
  switch (dataType) {
    case dtTinyInt: case dtByte: case dtSmallInt: case dtWord: case dtInteger: case dtLongWord: case dtInt64:
    case dtUInt64: case dtBoolean:
      return SQLITE_INTEGER;
    case dtSingle: case dtFloat: case dtCurrency: case dtExtended:
      return SQLITE_FLOAT;
    case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtMemo: case dtWideMemo:
    case dtGuid: case dtDate: case dtTime: case dtDateTime: case dtTimeStamp: case dtPythonTimeStamp:
      return SQLITE_TEXT;
    case dtBytes: case dtVarBytes: case dtExtVarBytes: case dtBlob:
      return SQLITE_BLOB;
    default:
      return 0;
  }
}

}  // namespace

// One column of the statement's current row: read through its value, with
// one call into SQLite for the column instead of one per access, or through
// the command where that gives no value.
class TRowColumn {
public:
  TRowColumn(TSQLite3API& api, const TSQLiteCommand& command, int column)
      : api_(api), command_(command), column_(column), value_(column < 0 ? nullptr : command.ColumnValue(column)) {}
  int Type() const { return value_ ? api_.sqlite3_value_type(value_) : command_.ColumnType(column_); }
  int64_t Int64() const { return value_ ? api_.sqlite3_value_int64(value_) : command_.ColumnInt64(column_); }
  double Double() const { return value_ ? api_.sqlite3_value_double(value_) : command_.ColumnDouble(column_); }
  // Never null: "" for NULL.
  const char* Text() const {
    if (!value_) return command_.ColumnText(column_);
    const auto* text = reinterpret_cast<const char*>(api_.sqlite3_value_text(value_));
    return text ? text : "";
  }
  const void* Blob() const { return value_ ? api_.sqlite3_value_blob(value_) : command_.ColumnBlob(column_); }
  int Bytes() const { return value_ ? api_.sqlite3_value_bytes(value_) : command_.ColumnBytes(column_); }

private:
  TSQLite3API& api_;
  const TSQLiteCommand& command_;
  int column_;
  sqlite3_value* value_;
};

namespace {

// Whether a double holds the integer exactly.
bool IsWholeInRange(double d, double low, double high) { return d >= low && d <= high && std::trunc(d) == d; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction, command, properties

TSQLiteRecordSet::TSQLiteRecordSet() = default;

void TSQLiteRecordSet::AfterConstruction() {
  TCRRecordSet::AfterConstruction();
  FetchAllRows = false;
  FetchRows = 25;
}

void TSQLiteRecordSet::CreateCommand() { SetCommand(TSQLiteCommand::Class.Create()); }

void TSQLiteRecordSet::SetCommand(TObjectPtr<TCRCommand> value) {
  TCRRecordSet::SetCommand(std::move(value));
  LiteCommand = static_cast<TSQLiteCommand*>(Command.get());
}

TSQLiteConnection* TSQLiteRecordSet::LiteConnection() const {
  return LiteCommand ? LiteCommand->GetLiteConnection() : nullptr;
}

bool TSQLiteRecordSet::SetProp(TPropId id, const Variant& value) {
  switch (id) {
    case prLiteRecordSetNoTypes:
      NoTypes = value.AsBoolean();
      return true;
    case prLiteRecordSetUnknownStringAsString:
      UnknownStringAsString = value.AsBoolean();
      return true;
    case prLiteRecordSetFlag1023:
      ValueTyping = value.AsBoolean();
      return true;
    default:
      return TCRRecordSet::SetProp(id, value);
  }
}

bool TSQLiteRecordSet::GetProp(TPropId id, Variant& value) {
  switch (id) {
    case prLiteRecordSetUnknownStringAsString:
      value = UnknownStringAsString;
      return true;
    case prLiteRecordSetFlag1023:
      value = ValueTyping;
      return true;
    default:
      return TCRRecordSet::GetProp(id, value);
  }
}

void TSQLiteRecordSet::SetToEnd() {
  FetchAll();
  TCRRecordSet::SetToEnd();
}

void TSQLiteRecordSet::ExplicitInitFields() {
  ExplicitFields = true;
  try {
    TCRRecordSet::ExplicitInitFields();
  } catch (...) {
    ExplicitFields = false;
    throw;
  }
  ExplicitFields = false;
}

// ---------------------------------------------------------------------------
// Prepare, execute, close

void TSQLiteRecordSet::InternalPrepare() {
  TCRRecordSet::InternalPrepare();
  LiteCommand->DetectResultKind();
  WidenedTypes.clear();
}

void TSQLiteRecordSet::OpenCursor(bool reopening) {
  for (int attempt = 0;; ++attempt) {
    try {
      TCRRecordSet::OpenCursor(reopening);
      WideningPending = false;
      return;
    } catch (const EWiderTypeNeeded& e) {
      WideningPending = false;
      // Every retry widens one column for good (text and blob are the
      // widest), so the retries end.
      const int columns = static_cast<int>(Fields->Count());
      if (SmartFetchState != sfOff || !LiteCommand->Stmt || !LiteCommand->StatementIsReadOnly() ||
          attempt > 4 * columns)
        throw Exception(e.Message);
      if (WidenedTypes.size() < static_cast<size_t>(columns)) WidenedTypes.resize(static_cast<size_t>(columns));
      WidenedTypes.at(static_cast<size_t>(e.Column)) = e.TypeName;
      // As a new open starts: no rows, not at the end.
      FreeData();
      Eof = false;
      EndOfDataSeen = false;
      LiteConnection()->API->sqlite3_reset(LiteCommand->Stmt);
      LiteCommand->SetCursorState(csPrepared);
      WideningPending = true;
      reopening = false;
    }
  }
}

void TSQLiteRecordSet::RaiseWiderTypeNeeded(const TFieldDesc* field, const char* typeName) {
  throw EWiderTypeNeeded(
      Format("The %s column holds a value its type cannot hold as it is (the value needs the type %s)",
             {field->Name, std::string(typeName)}),
      field->ActualFieldNo, typeName);
}

void TSQLiteRecordSet::ExecCommand(int32_t iters, int32_t offset) {
  LiteCommand->TakeConnectionDateFormats();
  LiteCommand->SuppressBatchDone = true;
  const bool prepareHere = !Prepared && !LiteCommand->GetPrepared();
  auto done = [this](bool success) {
    LiteCommand->SuppressBatchDone = false;
    if (LiteCommand->OnBatchDone) LiteCommand->OnBatchDone(success);
  };
  try {
    if (prepareHere) InternalPrepare();
    TCRRecordSet::ExecCommand(iters, offset);
    if (LiteCommand->ResultKind == rkRows)
      LiteCommand->SetCursorState(LiteCommand->LastResult == SQLITE_DONE ? csFetched : csExecuted);
  } catch (...) {
    if (prepareHere) {
      try {
        InternalUnPrepare();
      } catch (...) {
      }
    }
    done(false);
    throw;
  }
  if (LiteCommand->ResultKind != rkRows && prepareHere) InternalUnPrepare();
  done(true);
}

void TSQLiteRecordSet::InternalClose() {
  if (LiteCommand->GetCursorState() > csPrepared) LiteCommand->SetCursorState(csPrepared);
  TCRRecordSet::InternalClose();
  if (!Prepared) InternalUnPrepare();
}

// ---------------------------------------------------------------------------
// Describing the result

uint16_t TSQLiteRecordSet::GetDBTypeByName(const std::string& typeName, int32_t&, int32_t&) {
  TSQLiteConnection* connection = LiteConnection();
  return LiteConverterManager->GetDBTypeByName(typeName, connection && connection->IntegerAsInt64);
}

uint16_t TSQLiteRecordSet::GetDBTypeBySQLiteType(int storageClass) {
  TSQLiteConnection* connection = LiteConnection();
  return LiteConverterManager->GetDBTypeBySQLiteType(storageClass, connection && connection->IntegerAsInt64);
}

void TSQLiteRecordSet::GetDataTypeByDBType(uint16_t dbType, uint16_t& dataType, uint16_t& subDataType) {
  subDataType = 0;
  TSQLiteConnection* connection = LiteConnection();
  switch (dbType) {
    case sdtInteger: case sdtInt: case sdtMediumInt:
      dataType = dtInteger;
      break;
    case sdtReal:
      dataType = subDataType = (!connection || connection->RealAsDouble) ? dtFloat : dtSingle;
      break;
    case sdtFloat: case sdtDouble:
      dataType = subDataType = dtFloat;
      break;
    case sdtText: case sdtClob:
      dataType = dtMemo;
      break;
    case sdtBlob:
      dataType = dtBlob;
      break;
    case sdtTinyInt: case sdtSmallInt:
      dataType = dtSmallInt;
      break;
    case sdtBigInt: case sdtUnsignedBigInt:
      dataType = dtInt64;
      break;
    case sdtChar:
      dataType = dtString;
      subDataType = dtChar;
      break;
    case sdtVarChar:
      dataType = dtString;
      subDataType = dtString;
      break;
    case sdtNumeric: case sdtDecimal: case sdtNumber: {
      const bool fmt = LiteCommand->EnableFMTBCD || (connection && connection->EnableFMTBCD);
      const bool bcd = LiteCommand->EnableBCD || (connection && connection->EnableBCD);
      dataType = fmt ? dtFmtBCD : bcd ? dtBCD : dtFloat;
      break;
    }
    case sdtMoney:
      dataType = dtCurrency;
      break;
    case sdtBool: case sdtBit:
      dataType = dtBoolean;
      break;
    case sdtBinary: case sdtVarBinary:
      dataType = dtVarBytes;
      break;
    case sdtDate:
      dataType = dtDate;
      break;
    case sdtTime:
      dataType = dtPythonTimeStamp;
      break;
    case sdtDateTime: case sdtTimeStamp:
      dataType = dtTimeStamp;
      subDataType = dtDateTime;
      break;
    case sdtTimeStampTZ:
      dataType = dtTimeStampOffset;
      break;
    case sdtGuid:
      dataType = dtGuid;
      break;
    default:
      dataType = dtUnknown;
      break;
  }
}

void TSQLiteRecordSet::GetFieldTypeAndSize(const std::string& name, uint16_t dbType, int32_t dbLength,
                                           int32_t dbScale, uint16_t& dataType, uint16_t& subDataType,
                                           int32_t& length, int32_t& scale, bool& fixed) {
  TSQLiteConnection* connection = LiteConnection();
  const bool unicode = connection && connection->UseUnicode;
  GetDataTypeByDBType(dbType, dataType, subDataType);
  if (const TFetchConverter* converter = GetFetchConverter(name, dbType, dbLength, dbScale)) {
    dataType = converter->FetchDataType;
  } else {
    if (dataType == dtUnknown) dataType = dtString;
    if (dataType == dtVarBytes && dbLength <= 0) dataType = dtBlob;
    if (dataType == dtString &&
        (dbLength > 8000 || (dbLength >= 255 && dbLength <= 8000 && !RecordSetFlag14) ||
         (dbLength < 0 && !UnknownStringAsString)))
      dataType = dtMemo;
    if (unicode) {
      if (dataType == dtString) dataType = dtWideString;
      if (dataType == dtMemo) dataType = dtWideMemo;
    }
  }
  fixed = IsFixedCharDBType(dbType);
  length = dbLength < 0 ? 0 : dbLength;
  scale = dbScale >= 0 ? dbScale : (dataType == dtTimeStamp || dataType == dtPythonTimeStamp) ? 6 : 0;
  if (!unicode && (dataType == dtString || dataType == dtWideString || dataType == dtChar || dataType == dtWideChar))
    length *= connection ? connection->CharLength : 1;
  switch (dataType) {
    case dtVarBytes:
      if (length >= 32 && !RecordSetFlag15) dataType = dtExtVarBytes;
      break;
    case dtFmtBCD:
      if (length > 32 || length < 1) length = 32;
      if (scale > length) scale = length;
      break;
    case dtBCD:
      if (length > 18 || length < 1) length = 18;
      if (scale > 4) scale = 4;
      break;
    case dtGuid:
      length = 38;
      break;
    case dtString: case dtWideString:
      if (length < 1) length = 8192;
      if (length >= 32 && !RecordSetFlag15) dataType = dataType == dtString ? dtExtString : dtExtWideString;
      break;
    default:
      break;
  }
}

void TSQLiteRecordSet::ApplyFieldType(TCRFieldDesc* field) {
  uint16_t dataType, subDataType;
  int32_t length, scale;
  bool fixed;
  GetFieldTypeAndSize(field->Name, field->DBType, field->DBLength, field->DBScale, dataType, subDataType, length,
                      scale, fixed);
  field->SetDataType(dataType);
  field->SetSubDataType(subDataType);
  field->Length = static_cast<uint16_t>(std::min<int32_t>(length, 0xFFFF));
  field->Scale = static_cast<uint16_t>(scale);
  field->Fixed = fixed;
  field->Size = GetBufferSize(dataType, field->Length);
}

void TSQLiteRecordSet::CreateFieldDescs(int columnCount) {
  DetectedTypes.assign(ValueTyping ? static_cast<size_t>(columnCount) : 0, -1);
  for (int i = 0; i < columnCount; ++i) {
    TObjectPtr<TFieldDesc> f = CreateFieldDesc();
    auto* field = static_cast<TCRFieldDesc*>(f.get());
    Fields->Add(std::unique_ptr<TFieldDesc>(f.release()));
    DescribeField(field, i);
  }
}

bool TSQLiteRecordSet::NeedInitFields() {
  // A prepared statement's expression columns were typed without a row; once
  // the open has a row waiting they take the type of its values. A text of
  // several statements was described by its first; its rows come from the
  // last, which describes them.
  return TCRRecordSet::NeedInitFields() || WideningPending ||
         (SmartFetchState == sfOff && ((TypedWithoutRow && LiteCommand->GetCursorState() == csExecuted) ||
                                   LiteCommand->MovedToLaterStatement));
}

void TSQLiteRecordSet::DescribeField(TCRFieldDesc* field, int column) {
  TSQLiteConnection* connection = LiteConnection();
  TSQLite3API& api = *connection->API;
  field->FieldNo = static_cast<uint16_t>(column + 1);
  field->ActualFieldNo = column;
  field->Name = connection->DecodeToString(LiteCommand->ColumnName(column));

  std::string declared;
  bool ownClasses = false;
  if (api.ColumnMetadataAvailable()) {
    field->ActualName = connection->DecodeToString(LiteCommand->ColumnOriginName(column));
    const std::string table = connection->DecodeToString(LiteCommand->ColumnTableName(column));
    const std::string database = connection->DecodeToString(LiteCommand->ColumnDatabaseName(column));
    if (!table.empty()) {
      const std::string normalized = connection->NormalizeObjectName(table);
      TCRTableInfo* info = TablesInfo->FindByName(normalized);
      if (!info) {
        info = TablesInfo->Add();
        info->SetTableName(normalized);
        if (!database.empty()) info->SetTableNameFull(connection->NormalizeObjectName(database) + "." + table);
      }
      field->TableInfo = info;
      const char* type = nullptr;
      const char* collation = nullptr;
      int notNull = 0, primaryKey = 0, autoIncrement = 0;
      const std::string column_name =
          !field->ActualName.empty() && field->ActualName != field->Name ? field->ActualName : field->Name;
      if (api.sqlite3_table_column_metadata(connection->Handle(), connection->EncodeText(database).c_str(),
                                            connection->EncodeText(table).c_str(),
                                            connection->EncodeText(column_name).c_str(), &type, &collation,
                                            &notNull, &primaryKey, &autoIncrement) == SQLITE_OK) {
        declared = UpperCase(std::string_view(SQLiteInfo ? SQLiteInfo->UnQuote(connection->DecodeToString(type))
                                                         : connection->DecodeToString(type)));
        if (IsRowId(*LiteCommand, column, column_name)) primaryKey = 0;
        if (primaryKey)
          if (auto* liteInfo = dynamic_cast<TSQLiteTableInfo*>(info)) ++liteInfo->KeyColumnCount;
        field->IsAutoIncrement = autoIncrement != 0;
        field->Required = IsColumnRequired(database, table, column_name, notNull != 0);
      }
    }
  }

  // The row id itself (no declared column of the table holds the name): a
  // 64-bit integer.
  if (!field->ActualName.empty() && IsRowId(*LiteCommand, column, field->ActualName)) declared = "BIGINT";

  if (NoTypes) {
    field->SetDataType(dtWideMemo);
    field->SetSubDataType(0);
    field->Length = 0;
    field->Scale = 0;
    field->Fixed = false;
    field->Size = GetBufferSize(dtWideMemo, 0);
  } else {
    if (declared.empty()) declared = UpperCase(std::string_view(connection->DecodeToString(LiteCommand->ColumnDeclType(column))));
    bool typed = false;
    if (!declared.empty()) {
      std::string name = declared;
      int32_t size, scale;
      ParseTypeSize(name, size, scale);
      name = std::string(Trim(name));
      field->DBType = GetDBTypeByName(name, size, scale);
      field->DBLength = size;
      field->DBScale = scale;
      // A declared type that names no type of ours (sqlite_master's
      // rootpage INT) types no value.
      uint16_t dataType, subDataType;
      GetDataTypeByDBType(field->DBType, dataType, subDataType);
      typed = dataType != dtUnknown || !ValueClasses ||
              GetFetchConverter(field->Name, field->DBType, field->DBLength, field->DBScale);
    }
    if (!typed) {
      // A staged fetch describes its statement first with a condition that
      // selects nothing, later with rows: an untyped column is typed as
      // without a row in every stage, so that the stages agree. With
      // ValueClasses a column of a table without a type (of a table-valued
      // function: json_each, pragma_table_info) is typed as an expression.
      const bool byValue = field->ActualName.empty() || ValueClasses;
      const bool rowWaiting = LiteCommand->GetCursorState() == csExecuted;
      const int storage = SmartFetchState != sfOff ? SQLITE_NULL : LiteCommand->ColumnType(column);
      TypedFromValues = true;
      if (byValue && SmartFetchState == sfOff && !rowWaiting && !ValueTyping) TypedWithoutRow = true;
      field->DBType = byValue ? GetDBTypeBySQLiteType(storage) : GetUnknownDBType();
      field->DBLength = -1;
      field->DBScale = -1;
      ownClasses = ValueClasses && !GetFetchConverter(field->Name, field->DBType, field->DBLength, field->DBScale);
    }
    bool ownValues = false;
    if (static_cast<size_t>(column) < WidenedTypes.size() && !WidenedTypes[static_cast<size_t>(column)].empty()) {
      // A value of an earlier reading needed this type, or its own.
      const std::string& widened = WidenedTypes[static_cast<size_t>(column)];
      ownValues = widened == kOwnValues;
      if (!ownValues) {
        int32_t size = -1, scale = -1;
        field->DBType = GetDBTypeByName(widened, size, scale);
        field->DBLength = size;
        field->DBScale = scale;
      }
    }
    ApplyFieldType(field);
    if (ownClasses || ownValues) {
      // The sub data type keeps the type the column reads its own values
      // as (0 for an expression).
      const uint16_t typedAs = ownValues ? field->DataType : 0;
      field->SetDataType(dtVariant);
      field->SetSubDataType(typedAs);
      field->Length = 0;
      field->Scale = 0;
      field->Fixed = false;
      field->Size = GetBufferSize(dtVariant, 0);
    }
  }
  if (field->ActualName.empty()) field->ActualName = field->Name;

  if (ValueTyping) {
    int32_t& detected = DetectedTypes[static_cast<size_t>(column)];
    if (NoTypes || SmartFetchState != sfOff || field->DataType == dtVariant ||
        (field->DBType != GetUnknownDBType() && field->DBType != sdtGuid)) {
      detected = -1;
    } else if (!GetFetchConverter(field->Name, field->DBType, field->DBLength, field->DBScale)) {
      detected = 0;
      DetectionPending = true;
    } else {
      detected = -1;
    }
  }
}

void TSQLiteRecordSet::InternalInitFieldDescs() {
  bool prepareHere = false;
  const bool explicitRequest = ExplicitFields || SmartFetchState == sfDescribing;
  auto finish = [&] {
    if (!prepareHere) return;
    InternalUnPrepare();
    if (explicitRequest) CloseCommand();
  };
  try {
    if (LiteCommand->GetCursorState() == csInactive && LiteCommand->ResultKind != rkNoRows) {
      if (!LiteCommand->GetPrepared()) {
        InternalPrepare();
        prepareHere = true;
      }
      // Executing only to see the first row must not change the database: a
      // statement that writes (INSERT ... RETURNING) is described unexecuted.
      if (explicitRequest && LiteCommand->StatementIsReadOnly()) ExecCommand(1, 0);
    }
    if (LiteCommand->ResultKind != rkRows) throw Exception("SQL statement doesn't return rows");

    TSQLiteConnection* connection = LiteConnection();
    TablesInfo->BeginUpdate();
    try {
      if (!connection->API->ColumnMetadataAvailable()) {
        TablesInfo->SetCaseSensitive(false);
        LiteCommand->GetSQLInfo()->ParseTablesInfo(LiteCommand->FinalSQL, *TablesInfo);
      }
      const int count = LiteCommand->ColumnCount();
      DetectionPending = false;
      TypedWithoutRow = false;
      TypedFromValues = false;
      CreateFieldDescs(count);
    } catch (...) {
      TablesInfo->EndUpdate();
      throw;
    }
    TablesInfo->EndUpdate();

    if (ValueTyping && DetectionPending) DetectTypesFromValues();
    for (size_t i = 0; i < DetectedTypes.size(); ++i) {
      if (DetectedTypes[i] <= 0) continue;
      auto* field = static_cast<TCRFieldDesc*>(Fields->Items(static_cast<int>(i)));
      const auto detected = static_cast<uint16_t>(DetectedTypes[i]);
      if (field->DataType == dtGuid) {
        uint16_t dataType, subDataType;
        GetDataTypeByDBType(detected, dataType, subDataType);
        field->SetSubDataType(dataType);
      } else {
        field->DBType = detected;
        ApplyFieldType(field);
      }
    }
    for (const auto& f : *Fields) {
      auto* field = static_cast<TCRFieldDesc*>(f.get());
      auto* table = dynamic_cast<TSQLiteTableInfo*>(field->TableInfo);
      if (table && table->KeyColumnCount > 1) field->IsAutoIncrement = false;
    }
  } catch (...) {
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
}

void TSQLiteRecordSet::DetectTypesFromValues() {
  TSQLite3API& api = *LiteConnection()->API;
  sqlite3_stmt* stmt = LiteCommand->Stmt;
  // Stepping ahead and executing again would run a writing statement twice:
  // only a statement that reads is typed by its values.
  if (!stmt || !LiteCommand->StatementIsReadOnly()) return;
  LiteCommand->BindParams(0);
  for (;;) {
    const int result = LiteCommand->Step();
    if (result == SQLITE_DONE) break;
    if (result != SQLITE_ROW) LiteConnection()->Check(result);
    bool anyNull = false;
    for (size_t i = 0; i < DetectedTypes.size(); ++i) {
      if (DetectedTypes[i] != 0) continue;
      const int storage = LiteCommand->ColumnType(static_cast<int>(i));
      if (storage == SQLITE_NULL)
        anyNull = true;
      else
        DetectedTypes[i] = GetDBTypeBySQLiteType(storage);
    }
    if (!anyNull) break;
  }
  LiteConnection()->Check(api.sqlite3_reset(stmt));
  LiteCommand->SetCursorState(csPrepared);
  TParamDesc* first = LiteCommand->Params.Count() > 0 ? LiteCommand->Params.GetItem(0) : nullptr;
  if (LiteCommand->BatchIters != 1 || LiteCommand->BatchOffset != 0 || (first && first->GetArraySize() > 1))
    ExecCommand(LiteCommand->BatchIters, LiteCommand->BatchOffset);
  else
    ExecCommand(1, 0);
}

// ---------------------------------------------------------------------------
// Values

void TSQLiteRecordSet::GetDataAsVariant(const void* data, uint16_t len, uint16_t dataType, uint16_t subDataType,
                                        bool hasParent, bool isFixed, Variant& value, bool oldValue) {
  if (dataType == dtTimeStampOffset) {
    VarSQLTimeStampOffsetCreate(value, ReadUnaligned<TSQLTimeStampOffset>(data));
    return;
  }
  TCRRecordSet::GetDataAsVariant(data, len, dataType, subDataType, hasParent, isFixed, value, oldValue);
}

void TSQLiteRecordSet::PutDataAsVariant(void* data, uint8_t* lenPtr, uint16_t dataType, uint16_t len, uint16_t scale,
                                        bool hasParent, const Variant& value, bool raw) {
  if (dataType == dtTimeStampOffset) {
    const TSQLTimeStampOffset ts = VarToSQLTimeStampOffset(value);
    std::memcpy(data, &ts, sizeof ts);
    return;
  }
  TCRRecordSet::PutDataAsVariant(data, lenPtr, dataType, len, scale, hasParent, value, raw);
}

// ---------------------------------------------------------------------------
// Fetching

void TSQLiteRecordSet::FetchBlock(TBlockHeader* block, bool, int32_t& rowsFetched) {
  rowsFetched = 0;
  const int32_t limit = std::min<int32_t>(block->ItemCount, FetchRows < 1 ? 1 : FetchRows);
  // Every record of the block starts as a copy of one record made empty by
  // InitRecord; only non-blob complex values (blob objects are made by the
  // row reader for the values that are not null only) are made per record.
  const size_t recordSize = static_cast<size_t>(RecordSize);
  emptyRecord_.assign(recordSize, 0);
  InitRecord(emptyRecord_.data());
  bool complexValues = false;
  if (HasComplexFieldsFlag)
    for (const auto& f : *Fields)
      if (IsReadField(f.get()) && f->IsComplex && !f->IsBlob) complexValues = true;
  canonicalDates_ = IsCanonicalLiteDateFormat(LiteCommand->DateSeparator, LiteCommand->TimeSeparator,
                                              LiteCommand->DateFormat, LiteCommand->TimeFormat);
  for (;;) {
    uint8_t* record = ItemRecord(BlockManager->ItemAt(block, rowsFetched));
    std::memcpy(record, emptyRecord_.data(), recordSize);
    if (complexValues) CreateComplexFields(record, false);
    ++rowsFetched;
    if (NoTypes)
      ReadRowAsLiterals(record);
    else
      ReadRow(record);
    const int result = LiteCommand->Step();
    LiteCommand->LastResult = result;
    if (result == SQLITE_DONE) {
      LiteCommand->SetCursorState(csFetched);
      break;
    }
    if (result != SQLITE_ROW) LiteConnection()->Check(result);
    if (rowsFetched >= limit) break;
  }
}

void TSQLiteRecordSet::RaiseUnknownDataType(TFieldDesc* field) {
  throw Exception(Format("The %s field has unknown data type %d", {field->Name, int(field->DataType)}));
}

void TSQLiteRecordSet::RaiseOutOfRange(TFieldDesc* field, int64_t value) {
  throw EConvertError(Format("The value %s of the %s field is out of the range of its data type",
                             {std::to_string(value), field->Name}));
}

[[gnu::always_inline]] inline std::string_view TSQLiteRecordSet::DateText(const char* raw, std::string& decoded) const {
  // The text as SQLite holds it when decoding leaves it as it is (always
  // here: UTF-8 mode or a UTF-8 default code page), else decoded.
  TSQLiteConnection* connection = LiteConnection();
  if (connection->IsUTF8Mode() || DefaultCodePage() == CP_UTF8) return raw;
  return decoded = connection->DecodeToString(raw);
}

bool TSQLiteRecordSet::ParseOtherDateTime(uint16_t dataType, std::string_view text, TDateTime& value,
                                          int32_t& fraction) {
  // Where values keep their own types a number's text (fewer than two
  // separators: digits alone, '2.5') is no date: it stays a text.
  if (ValueClasses && std::count_if(text.begin(), text.end(), [](char c) {
                        return c == ',' || c == '-' || c == '.' || c == '/' || c == ':';
                      }) < 2)
    return false;
  fraction = 0;
  bool failed = false;
  try {
    value = LiteStrToDateTime(dataType, text, LiteCommand->DateSeparator, LiteCommand->TimeSeparator,
                              LiteCommand->DateFormat, LiteCommand->TimeFormat, LiteConnection()->NumberDates,
                              fraction, failed);
  } catch (const EConvertError&) {
    // Too few separators for a date, and no number either.
    if (!ValueClasses) throw;
    failed = true;
  }
  return !failed;
}

void TSQLiteRecordSet::ReadDateTime(TCRFieldDesc* field, const char* raw, uint8_t* data) {
  std::string decoded;
  const std::string_view text = DateText(raw, decoded);
  int32_t fraction = 0;
  const uint16_t dataType = field->DataType;
  TDateTime value;
  if ((!canonicalDates_ || !LiteCanonicalStrToDateTime(dataType, text, value, fraction)) &&
      !ParseOtherDateTime(dataType, text, value, fraction)) {
    // A text that names no date is no value of the column's type.
    if (ValueClasses) RaiseWiderTypeNeeded(field, kOwnValues);
    throw EConvertError(
        Format("The %s field holds %s, which is not a valid date or time", {field->Name, QuotedText(text)}));
  }
  switch (dataType) {
    case dtDate: {
      const double date = std::trunc(value);
      ExternalToDateTime(data, &date, false, 1);
      break;
    }
    case dtTime:
    case dtDateTime: {
      // Before 1899-12-30 the time of day counts away from zero.
      const double ms = static_cast<double>(fraction / 1000) / 86400000.0;
      const double withFraction = value < 0 ? value - ms : value + ms;
      ExternalToDateTime(data, &withFraction, false, 1);
      break;
    }
    default: {
      TSQLTimeStamp ts = DateTimeToSQLTimeStamp(value);
      ts.Fractions = static_cast<uint32_t>(fraction);
      std::memcpy(data, &ts, sizeof ts);
      break;
    }
  }
}

bool TSQLiteRecordSet::ReadTypedOwnValue(const TFieldDesc* field, const TRowColumn& column, int storage,
                                         Variant& value) {
  // A value of the column's own type, as the type reads it where that
  // differs from its storage class: a Yes/No's 0 or 1 as a Boolean, a
  // date's text as a time stamp.
  const uint16_t typedAs = field->SubDataType;
  if (storage != StorageOfType(typedAs)) return false;
  if (typedAs == dtBoolean) {
    const int64_t v = column.Int64();
    if (v != 0 && v != 1) return false;
    value = Variant(v != 0);
    return true;
  }
  if (typedAs == dtGuid || storage != SQLITE_TEXT || IsTextType(typedAs)) return false;
  std::string decoded;
  const std::string_view text = DateText(column.Text(), decoded);
  TDateTime stamp;
  int32_t fraction = 0;
  if (!(canonicalDates_ && LiteCanonicalStrToDateTime(typedAs, text, stamp, fraction)) &&
      !ParseOtherDateTime(typedAs, text, stamp, fraction))
    return false;
  TSQLTimeStamp ts = DateTimeToSQLTimeStamp(stamp);
  ts.Fractions = static_cast<uint32_t>(fraction);
  VarSQLTimeStampCreate(value, ts);
  return true;
}

void TSQLiteRecordSet::ReadRow(uint8_t* recBuf) {
  TSQLiteConnection* connection = LiteConnection();
  TSQLite3API& api = *connection->API;
  // An integer value; a real one only when it is whole (and in range).
  // A value of another storage class than the column's type reads: held
  // as its own with ValueClasses, else read as the type reads it.
  const auto OtherStorage = [this](const TFieldDesc* field) {
    if (ValueClasses) RaiseWiderTypeNeeded(field, kOwnValues);
  };
  const auto IntegerValue = [&](const TFieldDesc* field, const TRowColumn& column, int storage) -> int64_t {
    if (storage == SQLITE_INTEGER) return column.Int64();
    OtherStorage(field);
    if (storage != SQLITE_FLOAT) RaiseWiderTypeNeeded(field, TextOrBlob(storage));
    const double d = column.Double();
    if (!IsWholeInRange(d, -9223372036854775808.0, 9223372036854774784.0)) RaiseWiderTypeNeeded(field, "FLOAT");
    return static_cast<int64_t>(d);
  };
  for (const auto& f : *Fields) {
    auto* field = static_cast<TCRFieldDesc*>(f.get());
    if (!IsReadField(field)) continue;
    const int c = field->ActualFieldNo;
    const TRowColumn column(api, *LiteCommand, c);
    const int storage = c < 0 ? SQLITE_NULL : column.Type();
    const uint16_t dataType = field->DataType;
    if (storage == SQLITE_NULL) {
      // The record came empty: every field null, and a null blob or memo
      // without a blob object (GetBlob makes it when a value is written).
      continue;
    }
    uint8_t* data = recBuf + field->DataOffset;
    uint8_t* lenPtr = recBuf + field->Offset;
    switch (dataType) {
      case dtString:
      case dtExtString: {
        if (storage != SQLITE_TEXT) OtherStorage(field);
        const char* text = column.Text();
        const int bytes = column.Bytes();
        // A text is never cut: a longer one makes the column a memo.
        if (bytes > field->Length) RaiseWiderTypeNeeded(field, "TEXT");
        CopyBufferToField(field, data, lenPtr, text, bytes, false, true);
        break;
      }
      case dtWideString:
      case dtExtWideString: {
        if (storage != SQLITE_TEXT) OtherStorage(field);
        LiteCommand->WideBuffer.clear();
        const char* text = column.Text();
        AppendUtf8ToUtf16(std::string_view(text, static_cast<size_t>(column.Bytes())),
                          LiteCommand->WideBuffer);
        if (LiteCommand->WideBuffer.size() > field->Length) RaiseWiderTypeNeeded(field, "TEXT");
        CopyBufferToField(field, data, lenPtr, LiteCommand->WideBuffer.data(),
                          static_cast<int32_t>(std::min<size_t>(LiteCommand->WideBuffer.size(), 0x7FFFFFFF)), false,
                          true);
        break;
      }
      case dtTinyInt: case dtByte: case dtSmallInt: case dtWord: {
        const int64_t v = IntegerValue(field, column, storage);
        const bool fits = dataType == dtWord || dataType == dtByte ? (v >= 0 && v <= 0xFFFF)
                                                                   : (v >= -32768 && v <= 32767);
        if (!fits) RaiseWiderTypeNeeded(field, "BIGINT");
        WriteUnaligned<uint16_t>(data, static_cast<uint16_t>(v));
        break;
      }
      case dtInteger: {
        const int64_t v = IntegerValue(field, column, storage);
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
          RaiseWiderTypeNeeded(field, "BIGINT");
        WriteUnaligned<int32_t>(data, static_cast<int32_t>(v));
        break;
      }
      case dtLongWord: {
        const int64_t v = IntegerValue(field, column, storage);
        if (v < 0 || v > 0xFFFFFFFFLL) RaiseWiderTypeNeeded(field, "BIGINT");
        WriteUnaligned<uint32_t>(data, static_cast<uint32_t>(v));
        break;
      }
      case dtInt64:
      case dtUInt64:
        WriteUnaligned<int64_t>(data, IntegerValue(field, column, storage));
        break;
      case dtSingle: {
        if (storage != SQLITE_FLOAT) {
          OtherStorage(field);
          if (storage != SQLITE_INTEGER) RaiseWiderTypeNeeded(field, TextOrBlob(storage));
        }
        const double d = column.Double();
        const float f = static_cast<float>(d);
        // A Double under a Single column keeps every digit.
        if (static_cast<double>(f) != d && !std::isnan(d)) RaiseWiderTypeNeeded(field, "FLOAT");
        WriteUnaligned<float>(data, f);
        break;
      }
      case dtFloat:
      case dtCurrency:
      case dtExtended:
        if (storage != SQLITE_FLOAT) {
          OtherStorage(field);
          if (storage != SQLITE_INTEGER) RaiseWiderTypeNeeded(field, TextOrBlob(storage));
        }
        WriteUnaligned<double>(data, storage == SQLITE_INTEGER && dataType == dtExtended
                                         ? static_cast<double>(column.Int64())
                                         : column.Double());
        break;
      case dtBCD: {
        // Four decimal places in 64 bits: a value beyond them raises.
        constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10000;
        int64_t v;
        if (storage == SQLITE_INTEGER) {
          v = column.Int64();
          if (v > kLimit || v < -kLimit) RaiseOutOfRange(field, v);
          v *= 10000;
        } else if (!TenThousandths(column.Double(), v)) {
          const double scaled = std::nearbyint(column.Double() * 10000.0);
          if (!(scaled > -9.2e18 && scaled < 9.2e18))
            throw EConvertError(Format("The value of the %s field is out of the range of its data type",
                                       {field->Name}));
          v = static_cast<int64_t>(scaled);
        }
        WriteUnaligned<int64_t>(data, v);
        break;
      }
      case dtFmtBCD: {
        std::string text;
        if (storage == SQLITE_INTEGER)
          text = std::to_string(column.Int64());
        else if (storage == SQLITE_TEXT)
          text = column.Text();
        else
          text = ShortestText(column.Double());
        if (text.size() > 255) text.resize(255);
        // SQLite writes numbers with a point, whatever the locale.
        TFormatSettings point = EmptyFormatSettings();
        point.DecimalSeparator = '.';
        const TBcd bcd = StrToBcd(text, point);
        std::memcpy(data, &bcd, sizeof bcd);
        break;
      }
      case dtBoolean: {
        const int64_t v = IntegerValue(field, column, storage);
        // True is 1 (or Access's -1 where values keep no type of their
        // own); any other number keeps its value.
        if (v != 0 && v != 1) {
          OtherStorage(field);
          if (v != -1) RaiseWiderTypeNeeded(field, "BIGINT");
        }
        WriteUnaligned<int16_t>(data, v != 0 ? 1 : 0);
        break;
      }
      case dtDate: case dtTime: case dtDateTime: case dtTimeStamp: case dtPythonTimeStamp:
        if (storage != SQLITE_TEXT) OtherStorage(field);
        ReadDateTime(field, column.Text(), data);
        break;
      case dtTimeStampOffset: {
        TSQLTimeStampOffset ts{};
        LiteStrToTimeStampOffset(ts, connection->DecodeToString(column.Text()), LiteCommand->DateSeparator,
                                 LiteCommand->TimeSeparator, LiteCommand->DateFormat, LiteCommand->TimeFormat);
        std::memcpy(data, &ts, sizeof ts);
        break;
      }
      case dtBytes:
      case dtVarBytes:
      case dtExtVarBytes: {
        if (storage != SQLITE_BLOB) OtherStorage(field);
        const void* blob = column.Blob();
        const int bytes = column.Bytes();
        const int32_t limit = dataType == dtExtVarBytes ? 0xFFFF : field->Length;
        const int32_t n = blob ? std::max(0, std::min<int32_t>(bytes, limit)) : 0;
        if (dataType == dtBytes) {
          CopyBufferToField(field, data, lenPtr, blob, n, false, true);
          break;
        }
        // Variable-length bytes are handed over behind their 16-bit length.
        std::vector<uint8_t> counted(static_cast<size_t>(n) + 2);
        WriteUnaligned<uint16_t>(counted.data(), static_cast<uint16_t>(n));
        if (n > 0) std::memcpy(counted.data() + 2, blob, static_cast<size_t>(n));
        CopyBufferToField(field, data, lenPtr, counted.data(), n + 2, false, true);
        break;
      }
      case dtBlob:
      case dtMemo: {
        if (storage != (dataType == dtBlob ? SQLITE_BLOB : SQLITE_TEXT)) OtherStorage(field);
        TBlob* blob = FetchedBlob(*this, field, recBuf);
        blob->Clear();
        const void* bytes = dataType == dtBlob ? column.Blob()
                                               : static_cast<const void*>(column.Text());
        const int size = column.Bytes();
        // A long text a column handed to SQLite without a copy is shared
        // with it, not copied again. Any other value is kept in one piece,
        // which its reader views whole; an empty value is written too: it
        // is not NULL.
        Variant held;
        if (dataType == dtMemo && size > 0 && FindHeldText(bytes, static_cast<size_t>(size), held))
          blob->ShareText(std::move(held));
        else
          blob->SetContents(size > 0 ? bytes : "", static_cast<uint32_t>(std::max(size, 0)));
        break;
      }
      case dtWideMemo: {
        if (storage != SQLITE_TEXT) OtherStorage(field);
        TBlob* blob = FetchedBlob(*this, field, recBuf);
        blob->Clear();
        const char* text = column.Text();
        const int size = column.Bytes();
        if (size > 0)
          blob->SetAsWideString(Utf8ToUtf16(std::string_view(text, static_cast<size_t>(size))));
        else
          blob->Write(0, 0, "");  // the empty text, not NULL
        break;
      }
      case dtVariant: {
        // Each value as its own storage class says, or where the column has
        // a type of its own (the sub data type), a value of that type as
        // the type reads it.
        auto* holder = dynamic_cast<TVariantObject*>(GetObjectFromHandle(ReadUnaligned<void*>(data)));
        if (!holder) {
          holder = NewSharedObject<TVariantObject>();
          WriteUnaligned<void*>(data, holder->GetHandle());
        }
        Variant& value = holder->Value;
        if (field->SubDataType != 0 && ReadTypedOwnValue(field, column, storage, value)) break;
        switch (storage) {
          case SQLITE_INTEGER: value = Variant(static_cast<int64_t>(column.Int64())); break;
          case SQLITE_FLOAT: value = Variant(column.Double()); break;
          case SQLITE_BLOB: {
            const void* blob = column.Blob();
            const int count = blob ? std::max(column.Bytes(), 0) : 0;
            CreateVariantArray(value, {0, count - 1}, varByte);
            if (count > 0) std::memcpy(value.MutableArray()->Data(), blob, static_cast<size_t>(count));
            break;
          }
          default:
            value = Variant(std::string(column.Text(), static_cast<size_t>(std::max(column.Bytes(), 0))));
            break;
        }
        break;
      }
      case dtGuid: {
        if (storage != SQLITE_TEXT) OtherStorage(field);
        std::string text;
        if (storage == SQLITE_TEXT) {
          text = column.Text();
        } else if (storage == SQLITE_BLOB && column.Bytes() >= 16) {
          const auto* b = static_cast<const uint8_t*>(column.Blob());
          char buffer[48];
          std::snprintf(buffer, sizeof buffer,
                        "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2], b[1],
                        b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
          text = buffer;
        } else {
          // Nothing a GUID can be made of.
          SetNull(field, recBuf, true);
          continue;
        }
        CopyBufferToField(field, data, lenPtr, text.data(), static_cast<int32_t>(text.size()), false, true);
        break;
      }
      default:
        RaiseUnknownDataType(field);
    }
    // What SetNull(field, recBuf, false) does for a read field (neither
    // calculated nor a child), without its calls for every field of a row.
    recBuf[DataSize + field->FieldNo - 1] = 0;
    if (EncryptedBitsBytes > 0) SetEncryptionBit(field, recBuf, true);
  }
}

void TSQLiteRecordSet::ReadRowAsLiterals(uint8_t* recBuf) {
  TSQLiteConnection* connection = LiteConnection();
  for (const auto& f : *Fields) {
    TFieldDesc* field = f.get();
    if (!IsReadField(field)) continue;
    const int c = field->ActualFieldNo;
    std::string literal;
    switch (c < 0 ? SQLITE_NULL : LiteCommand->ColumnType(c)) {
      case SQLITE_INTEGER:
        literal = std::to_string(LiteCommand->ColumnInt64(c));
        break;
      case SQLITE_FLOAT:
        literal = ShortestText(LiteCommand->ColumnDouble(c));
        break;
      case SQLITE_TEXT: {
        literal = "'";
        for (char ch : connection->DecodeToString(LiteCommand->ColumnText(c))) {
          literal += ch;
          if (ch == '\'') literal += '\'';
        }
        literal += "'";
        break;
      }
      case SQLITE_BLOB: {
        const auto* bytes = static_cast<const uint8_t*>(LiteCommand->ColumnBlob(c));
        const int size = LiteCommand->ColumnBytes(c);
        static const char kHex[] = "0123456789ABCDEF";
        literal = "X'";
        for (int i = 0; i < size; ++i) {
          literal += kHex[bytes[i] >> 4];
          literal += kHex[bytes[i] & 15];
        }
        literal += "'";
        break;
      }
      default:
        literal = "NULL";
        break;
    }
    TBlob* blob = GetBlob(field, recBuf);
    blob->Clear();
    if (!literal.empty()) blob->SetAsWideString(Utf8ToUtf16(literal));
    SetNull(field, recBuf, false);
  }
}

// ---------------------------------------------------------------------------
// Row id

void TSQLiteRecordSet::DetectIdentityField() {
  IdentityField = nullptr;
  TCRTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  for (const auto& f : *Fields) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
    if (!field || !IsReadField(field)) continue;
    if ((field->IsAutoIncrement || SameTextAscii(field->ActualName, "rowid")) && field->TableInfo == table) {
      IdentityField = field;
      return;
    }
  }
}

}  // namespace ostrix
