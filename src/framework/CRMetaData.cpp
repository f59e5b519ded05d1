// Metadata record sets: the kinds, their restriction names and result
// columns, the two kinds the framework serves itself, and the helpers
// providers build their schema queries with.
#include <algorithm>

#include "base/CRFunctions.h"
#include "framework/CRCommand.h"
#include "framework/CRConnection.h"
#include "framework/CRMetaData.h"
#include "framework/CRRecordSet.h"
#include "framework/CRTransaction.h"
#include "platform/Unicode.h"

// Answers schema questions with in-memory datasets. GetMetaData closes what the previous call left
// open, binds the internal record set to the caller's connection and transaction, and passes the
// normalized kind to InternalGetMetaData, which picks one virtual method per kind. The methods
// served here define the result fields, call OpenResult, fill rows through DataHelper (InitRecord,
// SetFieldValue, AppendRecord) and rewind the dataset. The object owns the dataset it returns, so
// a result is good only until the next call. Derived classes supply the schema kinds and can use
// AddWhereCondition, ParseTypes and CopyRecord for them.
#define OSTRIX_UNIT "CRAccess"

namespace ostrix {

namespace {

constexpr int32_t kName = 100;  // length of the name columns

// The kinds the framework dispatches: key, display name (empty: not listed).
struct KindEntry {
  const char* Key;
  const char* DisplayName;
};
// An empty display name keeps a kind out of the MetaDataKinds result without stopping its
// dispatch: 10 of the 16 entries are listed. InternalGetMetaData compares its own literals, so a
// new kind needs an entry here and a branch there.
constexpr KindEntry kKinds[] = {
    {"metadatakinds", "MetaDataKinds"},
    {"restrictions", "Restrictions"},
    {"tables", "Tables"},
    {"columns", "Columns"},
    {"procedures", "Procedures"},
    {"procedureparameters", "ProcedureParameters"},
    {"indexes", "Indexes"},
    {"indexcolumns", "IndexColumns"},
    {"constraints", "Constraints"},
    {"constraintcolumns", "ConstraintColumns"},
    {"databases", ""},
    {"datatypes", ""},
    {"users", ""},
    {"roles", ""},
    {"userdefinedtypes", ""},
    {"packages", ""},
};

// A missing restriction and one with an empty value both come back as an empty string, so callers
// can't tell them apart and treat both as "no filter".
std::string RestrictionValue(const TStrValueStringList& restrictions, std::string_view name) {
  const int i = restrictions.IndexOf(name);
  return i < 0 ? std::string() : restrictions.Values(i);
}

}  // namespace

// ---------------------------------------------------------------------------
// TDataHelper

void TDataHelper::AllocBuffer() {
  // Dropping the old buffer first lets one helper serve many results, because each OpenResult
  // allocates again.
  FreeBuffer();
  RecBuf = Data->AllocRecBuf();
}

void TDataHelper::FreeBuffer() {
  if (RecBuf) TData::FreeRecBuf(RecBuf);
  // The null pointer makes a second FreeBuffer do nothing.
  RecBuf = nullptr;
}

void TDataHelper::InitRecord() {
  Data->InitRecord(RecBuf);
  // This comes after the plain initialization because the complex fields are created inside the
  // buffer that step has just prepared.
  if (Data->HasComplexFieldsFlag) Data->CreateComplexFields(RecBuf, true);
}

void TDataHelper::AppendRecord() { Data->AppendRecord(RecBuf); }

bool TDataHelper::NextRecord() {
  // The end of the data shows only after the fetch, so a false result means that the buffer holds
  // no new row.
  Data->GetNextRecord(RecBuf);
  return !Data->GetEOF();
}

void TDataHelper::GetFieldValue(int fieldNo, Variant& value) {
  value.Clear();
  // Field numbers start at 1 and the field list at 0, so field 1 is item 0. The number isn't
  // range-checked here.
  Data->GetFieldAsVariant(Data->Fields->Items(fieldNo - 1), RecBuf, value, false);
}

void TDataHelper::SetFieldValue(int fieldNo, const Variant& value) {
  Data->PutFieldAsVariant(Data->Fields->Items(fieldNo - 1), RecBuf, value, false);
}

// ---------------------------------------------------------------------------
// TCRMetaData: construction

TCRMetaData::~TCRMetaData() {
  // The helpers were built on raw pointers to the two datasets, so they go before the datasets do.
  DataHelper.reset();
  RecordSetHelper.reset();
  RecordSet.reset();
  Data.reset();
}

void TCRMetaData::AfterConstruction() {
  TObject::AfterConstruction();
  Data = CreateObject<TMemData>();
  // With automatic field setup off, DefineFields has to call InitFieldsAndSizes itself once its
  // columns are in place.
  Data->AutoInitFields = false;
  RecordSet = CreateRecordSet();
  RecordSet->MapRules->Enabled = false;
  RecordSet->SetProp(prFetchAll, Variant(true));
  RecordSet->SetProp(prRecordSetFlag15, Variant(false));
  // The helpers exist from here on but have no record buffer yet; the one for Data is allocated by
  // OpenResult.
  DataHelper = std::make_unique<TDataHelper>(Data.get());
  RecordSetHelper = std::make_unique<TDataHelper>(RecordSet.get());
}

TObjectPtr<TCRRecordSet> TCRMetaData::CreateRecordSet() { AbstractError(); }

void TCRMetaData::RaiseUnsupportedKind() { throw Exception(SUnsupportedMetaDataKind); }

// ---------------------------------------------------------------------------
// The public entry and the dispatch

TData* TCRMetaData::GetMetaData(TCRConnection* connection, TCRTransaction* transaction, const std::string& kind,
                                const TStrValueStringList& restrictions) {
  // Both datasets are closed before the record set is bound to another connection or transaction,
  // which ends the result handed out by the previous call.
  Data->Close();
  RecordSet->Close();
  RecordSet->SetConnection(connection);
  RecordSet->SetTransaction(transaction);
  // Trimming and lower-casing happen only here, so " Tables " reaches the dispatch as "tables".
  // InternalGetMetaData compares exactly, and a direct caller has to pass the lower-case form.
  return InternalGetMetaData(LowerCase(Trim(kind)), restrictions);
}

TData* TCRMetaData::InternalGetMetaData(const std::string& kind, const TStrValueStringList& restrictions) {
  // An empty kind asks for the list of kinds, so a caller can start without knowing any name.
  if (kind.empty() || kind == "metadatakinds") return GetMetaDataKinds();
  if (kind == "restrictions") return GetRestrictions(restrictions);
  if (kind == "tables") return GetTables(restrictions);
  if (kind == "columns") return GetColumns(restrictions);
  if (kind == "procedures") return GetProcedures(restrictions);
  if (kind == "procedureparameters") return GetProcedureParameters(restrictions);
  if (kind == "indexes") return GetIndexes(restrictions);
  if (kind == "indexcolumns") return GetIndexColumns(restrictions);
  if (kind == "constraints") return GetConstraints(restrictions);
  if (kind == "constraintcolumns") return GetConstraintColumns(restrictions);
  if (kind == "databases") return GetDatabases(restrictions);
  if (kind == "datatypes") return GetDataTypes(restrictions);
  if (kind == "users") return GetUsers(restrictions);
  if (kind == "roles") return GetRoles(restrictions);
  if (kind == "userdefinedtypes") return GetUserDefinedTypes(restrictions);
  if (kind == "packages") return GetPackages(restrictions);
  RaiseUnsupportedKind();
}

// ---------------------------------------------------------------------------
// Result fields

int TCRMetaData::AddField(const std::string& name, uint16_t dataType, int32_t length) {
  TObjectPtr<TFieldDesc> field = Data->CreateFieldDesc();
  field->Name = name;
  field->ActualName = name;
  field->SetDataType(dataType);
  if (length > 0) field->Length = static_cast<uint16_t>(length);
  // The number is the position the field is about to take: the first field added gets 1. It must
  // be computed before the Add below.
  field->FieldNo = static_cast<uint16_t>(Data->Fields->Count() + 1);
  // Room for the value as the dataset stores it (length word included).
  field->Size = Data->GetBufferSize(dataType, length > 0 ? length : 0);
  // The number is saved first because the next line gives the descriptor away to the field list
  // and leaves the local pointer empty.
  const int fieldNo = field->FieldNo;
  Data->Fields->Add(std::unique_ptr<TFieldDesc>(field.release()));
  return fieldNo;
}

void TCRMetaData::DefineFields(const TColumnDefs& columns) {
  // Clearing first restarts the numbering at 1, so field numbers follow the order of the column
  // list. The record layout is computed once, after the last column is added.
  Data->ClearFields();
  for (const TColumnDef& column : columns) AddField(column.Name, column.DataType, column.Length);
  Data->InitFieldsAndSizes();
}

namespace {

using TColumnDefs = TCRMetaData::TColumnDefs;

// Name columns (String 100).
TColumnDefs Names(std::initializer_list<const char*> names) {
  TColumnDefs columns;
  for (const char* name : names) columns.push_back({name, dtString, kName});
  return columns;
}

// The left operand is taken by value, so appending to it leaves the shared static lists below
// unchanged.
TColumnDefs operator+(TColumnDefs a, const TColumnDefs& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const TColumnDefs& TableNames() {
  // Built on the first call and reused by every result that starts with the table's name, which
  // therefore has these as fields 1 to 3.
  static const TColumnDefs columns = Names({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME"});
  return columns;
}
const TColumnDefs& IndexNames() {
  static const TColumnDefs columns = Names({"INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME"});
  return columns;
}
const TColumnDefs& ProcedureNames() {
  static const TColumnDefs columns = Names({"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME"});
  return columns;
}

}  // namespace

void TCRMetaData::OpenResult() {
  // The fields must be defined before this call, since both the open dataset and the record buffer
  // depend on their layout.
  Data->Open();
  DataHelper->AllocBuffer();
}

void TCRMetaData::CreateMetaDataKindsFields() { DefineFields({{"METADATA_NAME", dtString, 50}}); }

void TCRMetaData::CreateRestrictionsFields() {
  DefineFields({{"METADATA_NAME", dtString, 50}, {"RESTRICTION_NAME", dtString, 50}});
}

void TCRMetaData::CreateTablesFields() { DefineFields(TableNames() + TColumnDefs{{"TABLE_TYPE", dtString, 50}}); }

void TCRMetaData::CreateColumnsFields() {
  // Code that fills rows addresses fields by number, so the order here is a contract: COLUMN_NAME
  // is 4, POSITION 5, DATA_TYPE 6 and DEFAULT_VALUE 11. Inserting a column shifts all that follow.
  DefineFields(TableNames() + Names({"COLUMN_NAME"}) +
               TColumnDefs{{"POSITION", dtInteger, 0},
                           {"DATA_TYPE", dtString, 50},
                           {"DATA_LENGTH", dtInteger, 0},
                           {"DATA_PRECISION", dtInteger, 0},
                           {"DATA_SCALE", dtInteger, 0},
                           {"NULLABLE", dtInteger, 0},
                           {"DEFAULT_VALUE", dtMemo, 0}});
}

void TCRMetaData::CreateProceduresFields() {
  DefineFields(ProcedureNames() + TColumnDefs{{"PROCEDURE_TYPE", dtString, 50}});
}

void TCRMetaData::CreateProcedureParametersFields() {
  DefineFields(ProcedureNames() + Names({"PARAMETER_NAME"}) +
               TColumnDefs{{"POSITION", dtInteger, 0},
                           {"DIRECTION", dtString, 10},
                           {"DATA_TYPE", dtString, 50},
                           {"DATA_LENGTH", dtInteger, 0},
                           {"DATA_PRECISION", dtInteger, 0},
                           {"DATA_SCALE", dtInteger, 0}});
}

void TCRMetaData::CreateIndexesFields() {
  // The table takes fields 1 to 3, the index 4 to 6, and UNIQUE is 7.
  DefineFields(TableNames() + IndexNames() + TColumnDefs{{"UNIQUE", dtInteger, 0}});
}

void TCRMetaData::CreateIndexColumnsFields() {
  DefineFields(TableNames() + IndexNames() + Names({"COLUMN_NAME"}) +
               TColumnDefs{{"COLUMN_POSITION", dtInteger, 0}, {"SORT_ORDER", dtString, 4}});
}

void TCRMetaData::CreateConstraintsFields() {
  // The index names come last here, as fields 6 to 8, after CONSTRAINT_NAME (4) and
  // CONSTRAINT_TYPE (5).
  DefineFields(TableNames() + Names({"CONSTRAINT_NAME", "CONSTRAINT_TYPE"}) + IndexNames());
}

void TCRMetaData::CreateConstraintColumnsFields() {
  DefineFields(TableNames() + Names({"CONSTRAINT_NAME", "COLUMN_NAME"}) +
               TColumnDefs{{"COLUMN_POSITION", dtInteger, 0}});
}

void TCRMetaData::CreateDatabasesFields() { DefineFields(Names({"DATABASE_NAME"})); }

// ---------------------------------------------------------------------------
// The kinds the framework serves

void TCRMetaData::GetMetaDataKindsList(std::vector<std::string>& list) {
  list.clear();
  for (const KindEntry& kind : kKinds)
    if (*kind.DisplayName) list.emplace_back(kind.DisplayName);
  // The table above is in dispatch order, so the names are sorted for the caller; Columns comes
  // first and Tables last.
  std::sort(list.begin(), list.end(),
            [](const std::string& a, const std::string& b) { return CompareNamesAscii(a, b) < 0; });
}

void TCRMetaData::GetRestrictionsList(std::vector<std::string>& list, const std::string& kind) {
  // A kind without a branch below, such as "metadatakinds" or an unknown name, leaves the list
  // empty and raises nothing. The kind must already be lower-case.
  list.clear();
  static const std::vector<std::string> tableIndex = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"};
  if (kind == "restrictions")
    list = {"METADATA_NAME"};
  else if (kind == "tables")
    list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"};
  else if (kind == "columns")
    list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"};
  else if (kind == "procedures")
    list = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"};
  else if (kind == "procedureparameters")
    list = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"};
  else if (kind == "indexes" || kind == "indexcolumns")
    list = tableIndex;
  else if (kind == "constraints")
    list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  else if (kind == "constraintcolumns")
    list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};
}

void TCRMetaData::GetMetaDataKindsNames(std::vector<std::string>& list) {
  std::vector<std::string> names;
  GetMetaDataKindsList(names);
  // Names are appended to what the caller's list already holds. The local list is needed because
  // GetMetaDataKindsList clears the one it is given.
  list.insert(list.end(), names.begin(), names.end());
}

void TCRMetaData::GetRestrictionNames(std::vector<std::string>& list, const std::string& kind) {
  std::vector<std::string> names;
  // Normalizes the kind as GetMetaData does, since GetRestrictionsList compares exactly. The
  // result is appended, not substituted.
  GetRestrictionsList(names, LowerCase(Trim(kind)));
  list.insert(list.end(), names.begin(), names.end());
}

TData* TCRMetaData::GetMetaDataKinds() {
  std::vector<std::string> kinds;
  GetMetaDataKindsList(kinds);
  CreateMetaDataKindsFields();
  OpenResult();
  for (const std::string& kind : kinds) {
    DataHelper->InitRecord();
    DataHelper->SetFieldValue(1, Variant(kind));
    DataHelper->AppendRecord();
  }
  // Rewinds after the appends so that the caller starts reading at the first row.
  Data->SetToBegin();
  return Data.get();
}

TData* TCRMetaData::GetRestrictions(const TStrValueStringList& restrictions) {
  // The kind filter: METAINFO_NAME, or METADATA_NAME as the kind's own
  // restriction list names it.
  std::string filter = RestrictionValue(restrictions, "METAINFO_NAME");
  // METAINFO_NAME wins when both are given; METADATA_NAME is read only if the first is missing or
  // empty.
  if (filter.empty()) filter = RestrictionValue(restrictions, "METADATA_NAME");
  filter = LowerCase(Trim(filter));
  CreateRestrictionsFields();
  OpenResult();
  auto addRows = [this](const std::string& kindName, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      DataHelper->InitRecord();
      DataHelper->SetFieldValue(1, Variant(kindName));
      DataHelper->SetFieldValue(2, Variant(name));
      DataHelper->AppendRecord();
    }
  };
  std::vector<std::string> names;
  if (!filter.empty()) {
    GetRestrictionsList(names, filter);
    // A filtered result carries the lower-cased filter in field 1, while the unfiltered one below
    // carries display names such as "Tables". An unknown filter gives an open dataset with no
    // rows.
    addRows(filter, names);
  } else {
    std::vector<std::string> kinds;
    GetMetaDataKindsList(kinds);
    for (const std::string& kind : kinds) {
      // Display names differ from the keys only in case, so lower-casing "IndexColumns" gives the
      // key "indexcolumns". A kind without restrictions, such as MetaDataKinds, adds no rows.
      GetRestrictionsList(names, LowerCase(kind));
      addRows(kind, names);
    }
  }
  Data->SetToBegin();
  return Data.get();
}

// ---------------------------------------------------------------------------
// The provider's kinds

TData* TCRMetaData::GetTables(const TStrValueStringList&) { AbstractError(); }
TData* TCRMetaData::GetColumns(const TStrValueStringList&) { AbstractError(); }
TData* TCRMetaData::GetProcedures(const TStrValueStringList&) { AbstractError(); }
TData* TCRMetaData::GetProcedureParameters(const TStrValueStringList&) { AbstractError(); }
TData* TCRMetaData::GetIndexes(const TStrValueStringList&) { AbstractError(); }
TData* TCRMetaData::GetIndexColumns(const TStrValueStringList&) { AbstractError(); }
TData* TCRMetaData::GetConstraints(const TStrValueStringList&) { AbstractError(); }
// From here on a kind is optional: unless a derived class overrides the method, the caller gets
// the "Unsupported metadata kind" exception. The methods above report an abstract call instead.
TData* TCRMetaData::GetConstraintColumns(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetDatabases(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetDataTypes(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetUsers(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetRoles(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetUserDefinedTypes(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetPackages(const TStrValueStringList&) { RaiseUnsupportedKind(); }

// ---------------------------------------------------------------------------
// Helpers for providers

void TCRMetaData::CopyRecord(const std::vector<int>& sourceFieldNos, const std::vector<int>& destFieldNos) {
  // The lists are read in pairs: {1, 3} and {2, 5} copy source field 1 to result field 2 and 3 to
  // 5. Both helpers need a buffer, and the result row must have been started with InitRecord.
  OSTRIX_ASSERT(sourceFieldNos.size() == destFieldNos.size());
  Variant value;
  for (size_t i = 0; i < sourceFieldNos.size(); ++i) {
    RecordSetHelper->GetFieldValue(sourceFieldNos[i], value);
    DataHelper->SetFieldValue(destFieldNos[i], value);
  }
}

void TCRMetaData::ParseTypes(const std::string& value, const std::vector<std::string>& names,
                             std::vector<bool>& flags) {
  // An empty value means no restriction, so every flag starts true; otherwise all start false and
  // only listed names are set. For names TABLE and VIEW, "view, x" gives false, true, and the
  // unknown piece is ignored.
  flags.assign(names.size(), value.empty());
  if (value.empty()) return;
  for (const std::string& piece : SplitByChars(value, ",")) {
    const std::string wanted = UpperCase(Trim(piece));
    for (size_t i = 0; i < names.size(); ++i)
      if (UpperCase(names[i]) == wanted) {
        flags[i] = true;
        break;
      }
  }
}

void TCRMetaData::AddWhereCondition(std::string& where, const std::string& column, const std::string& value,
                                    bool addEmpty) {
  // Without addEmpty an empty value adds no condition. With it, the test becomes IS NULL.
  if (value.empty() && !addEmpty) return;
  const std::string normalized = RecordSet->GetCommand()->GetSQLInfo()->NormalizeName(value, false, true);
  // Normalizing can also leave nothing of a non-empty value, so emptiness is checked a second
  // time.
  if (normalized.empty() && !addEmpty) return;
  if (!where.empty()) where += " AND ";
  if (value.empty()) {
    where += column + " IS NULL";
    return;
  }
  where += column + " " + Operator + " '";
  for (char c : normalized) {
    where += c;
    // A quote inside the value is doubled so that it doesn't end the SQL literal: O'Neil becomes
    // 'O''Neil'.
    if (c == '\'') where += '\'';
  }
  where += '\'';
}

}  // namespace ostrix
