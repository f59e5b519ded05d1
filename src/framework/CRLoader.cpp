// The bulk loader: columns, row and column checks, and the simple loader
// that writes each row with one prepared INSERT statement; the abstract
// frame of the SQL generator.
#include "base/CRFunctions.h"
#include "framework/CRCommand.h"
#include "framework/CRDeclarations.h"
#include "framework/CRFieldDesc.h"
#include "framework/CRLoader.h"
#include "framework/CRParams.h"
#include "framework/CRSQLGenerator.h"
#include "framework/CRSQLInfo.h"

#define OSTRIX_UNIT "CRAccess"

namespace ostrix {

// ---------------------------------------------------------------------------
// TCRLoaderClass, TCRLoader

void TCRLoaderClass::FillColumn(TCRLoaderColumn& column, const TFieldDesc& field) const {
  column.FieldIndex = field.ActualFieldNo;
  column.Name = field.Name;
  // The stored DataType and Length are read, not GetDataType and GetLength, so a map converter on
  // a TCRFieldDesc does not affect the column.
  column.SetDataType(field.DataType);
  column.SubDataType = field.SubDataType;
  const uint16_t t = field.DataType;
  // For the types in these two ranges Length means precision: a dtCurrency field with Length 10
  // and Scale 2 gives Precision 10 and Scale 2, and Size is not assigned here. The test depends on
  // the numeric order of the dt constants.
  if ((t >= dtTinyInt && t <= dtFloat) || (t >= dtCurrency && t <= dtFmtBCD)) {
    column.Precision = field.Length;
    column.Scale = field.Scale;
  } else {
    column.Size = field.Length;
    column.DataSize = field.Size;
  }
}

// The class descriptor chooses the column class, so a descendant loader gets its own kind. The
// list owns the column; the returned pointer is borrowed.
TCRLoaderColumn* TCRLoader::AddColumn() {
  TObjectPtr<TCRLoaderColumn> column = ClassType().GetColumnClass().Create();
  Columns.Add(std::unique_ptr<TCRLoaderColumn>(column.release()));
  return Columns.Last();
}

void TCRLoader::PutColumnValue(int, int, const Variant&) {}

bool TCRLoader::SetProp(TPropId id, const Variant& value) {
  switch (id) {
    case prQuoteNames:
      QuoteNames = value.AsBoolean();
      break;
    case prNullParamsAfterFlush:
      NullParamsAfterFlush = value.AsBoolean();
      break;
    default:
      PropIdNotHandled(id, __LINE__);
  }
  return true;
}

bool TCRLoader::GetProp(TPropId id, Variant& value) {
  switch (id) {
    case prQuoteNames:
      value = QuoteNames;
      break;
    case prNullParamsAfterFlush:
      value = NullParamsAfterFlush;
      break;
    default:
      PropIdNotHandled(id, __LINE__);
  }
  return true;
}

void TCRLoader::Prepare() {
  HasObjects = false;
  if (Trim(TableName).empty()) throw Exception(STableNameNotDefined);
  // Reset is virtual and must run before InternalPrepare: in the simple loader it empties the
  // parameter list that InternalPrepare then fills from the columns.
  Reset();
  InternalPrepare();
}

void TCRLoader::Reset() {
  // LastRow is zero-based, with -1 for no row yet, while LoadedRows is a count. A row is pending
  // while LastRow >= LoadedRows.
  LastRow = -1;
  LoadedRows = 0;
}

void TCRLoader::CheckPutColumnData(int col, int row) {
  if (col < 0 || col >= Columns.Count()) throw Exception(SInvalidColumnNumber);
  // Rows are numbered from 1 and may only stay or advance by one. At the start (LastRow -1) only
  // row 1 passes; with LastRow 4, rows 5 and 6 do.
  if (row < LastRow + 1 || row < 1 || row > LastRow + 2) throw Exception(SInvalidRowNumber);
  if (!IsPrepared()) throw Exception(SPutColumnDataOutsideLoad);
}

void TCRLoader::PutColumnData(int col, int row, const Variant& value) {
  CheckPutColumnData(col, row);
  LastRow = row - 1;
  PutColumnValue(col, row, value);
}

// ---------------------------------------------------------------------------
// TCRSimpleLoader

TCRSimpleLoader::~TCRSimpleLoader() { ReleaseHeldObjects(); }

// CreateCommand is virtual, so it is called here, where the descendant's override is reached, and
// not in a constructor.
void TCRSimpleLoader::AfterConstruction() {
  TCRLoader::AfterConstruction();
  Command = CreateCommand();
  OSTRIX_ASSERT(Command != nullptr);
  Command->SetProp(prSQLAsIs, Variant(true));
}

TObjectPtr<TCRCommand> TCRSimpleLoader::CreateCommand() { AbstractError(); }

void TCRSimpleLoader::ReleaseHeldObjects() {
  for (TSharedObject*& obj : heldObjects_) {
    TSharedObject* held = obj;
    // The slot is emptied before the release, so the list does not refer to an object that may be
    // going away.
    obj = nullptr;
    TSharedObject::ReleaseObject(held);
  }
}

// Builds one INSERT with a placeholder per column and prepares it. Columns ID and NAME of table T
// give INSERT INTO T(ID,NAME) VALUES (?,?) when no name needs quoting. QuoteNames applies to the
// column names only.
void TCRSimpleLoader::InternalPrepare() {
  Command->Unprepare();
  Command->SetConnection(Connection);
  TSQLInfo* info = Command->GetSQLInfo();
  AnsiStringBuilder text(1024);
  text.Append("INSERT INTO ");
  text.Append(info->NormalizeName(TableName, false, false));
  text.Append('(');
  for (int i = 0; i < Columns.Count(); ++i) {
    if (i > 0) text.Append(',');
    text.Append(info->NormalizeName(Columns.GetItem(i)->Name, QuoteNames, false));
  }
  text.Append(") VALUES (");
  for (int i = 0; i < Columns.Count(); ++i) text.Append(i == 0 ? "?" : ",?");
  text.Append(')');
  // Parameters match columns by position, which PutColumnValue relies on. After the Reset in
  // Prepare the count is 0, so one is added for each column.
  for (int i = Command->Params.Count(); i < Columns.Count(); ++i) {
    TCRLoaderColumn* column = Columns.GetItem(i);
    TParamDesc* param = Command->AddParam();
    param->SetDataType(column->DataType);
    param->SetSize(column->Size);
    param->SetParamType(1);
  }
  // Overwriting the slots releases nothing; the Reset in Prepare has already let go of earlier
  // objects.
  heldObjects_.assign(static_cast<size_t>(Columns.Count()), nullptr);
  Command->SetSQL(text.ToString());
  Command->Prepare();
}

bool TCRSimpleLoader::IsPrepared() { return !Command->FinalSQL.empty(); }

void TCRSimpleLoader::PutColumnValue(int col, int, const Variant& value) {
  TParamDesc* param = Command->Params.GetItem(col);
  param->SetValue(value);
  TSharedObject* obj = value.VType() == varObjectRef ? TSharedObject::FromVariant(value) : nullptr;
  if (obj) {
    // The object stays alive while the parameter refers to it.
    obj->AddRef();
    HasObjects = true;
  }
  if (static_cast<size_t>(col) >= heldObjects_.size()) heldObjects_.resize(static_cast<size_t>(col) + 1, nullptr);
  // The old object is released last, after the new one has gained its reference, so putting the
  // same object into a column twice does not drop its count to zero.
  TSharedObject* old = heldObjects_[static_cast<size_t>(col)];
  heldObjects_[static_cast<size_t>(col)] = obj;
  TSharedObject::ReleaseObject(old);
}

void TCRSimpleLoader::FlushRow() {
  Command->Execute();
  // Set only after Execute succeeds: if it throws, the row still counts as pending. With LastRow
  // 2, three rows are now loaded.
  LoadedRows = LastRow + 1;
  // The held objects are kept as well on this path, since the parameters go on using them for the
  // next row.
  if (!NullParamsAfterFlush) return;  // a column left out repeats its value
  for (int i = 0; i < Command->Params.Count(); ++i) {
    TParamDesc* param = Command->Params.GetItem(i);
    if (param->GetObject())
      param->SetValue(Variant::Null());
    else
      param->SetIsNull(true);
  }
  // Released only after the loop has cleared the parameters, so that none of them still refers to
  // a freed object.
  if (HasObjects) ReleaseHeldObjects();
  HasObjects = false;
}

void TCRSimpleLoader::Reset() {
  TCRLoader::Reset();
  ReleaseHeldObjects();
  HasObjects = false;
  Command->Params.Clear();
}

// Writes the final row, which no later PutColumnData would flush. A second call does nothing,
// because FlushRow has raised LoadedRows above LastRow.
void TCRSimpleLoader::DoLoad() {
  if (LastRow >= LoadedRows) FlushRow();
}

// Does not write a pending row: Reset discards it, so DoLoad must run first.
void TCRSimpleLoader::Finish() {
  Command->Unprepare();
  Reset();
}

void TCRSimpleLoader::PutColumnData(int col, int row, const Variant& value) {
  // The checks come first: a refused value changes nothing, and a row is
  // written once.
  CheckPutColumnData(col, row);
  // A row is written when the first value of the next one arrives. After row 1, LastRow and
  // LoadedRows are both 0, so a value for row 2 flushes row 1; had DoLoad written it already,
  // LoadedRows would be 1 and the flush is skipped.
  if (LastRow != -1 && row > LastRow + 1 && LastRow >= LoadedRows) FlushRow();
  LastRow = row - 1;
  PutColumnValue(col, row, value);
}

// ---------------------------------------------------------------------------
// TSQLGenerator: every statement is the implementation's

TObjectPtr<TSQLGenerator> TSQLGenerator::Clone() { AbstractError(); }
// These bodies call AbstractError instead of returning an empty string, so a statement a
// descendant leaves out cannot pass as blank SQL.
std::string TSQLGenerator::GenerateTableSQL(const std::string&, const std::string&) { AbstractError(); }
std::string TSQLGenerator::GenerateRecCountSQL(bool) { AbstractError(); }
std::string TSQLGenerator::GenerateSelectValues(const std::string&) { AbstractError(); }
std::string TSQLGenerator::GenerateEmptyTableSQL(const std::string&) { AbstractError(); }
std::string TSQLGenerator::GenerateFalseCondition() { AbstractError(); }
std::string TSQLGenerator::GenerateKeyFieldsSQL(const TFieldDescArray&) { AbstractError(); }
std::string TSQLGenerator::GenerateSelectByKeysSQL(TSmartFetchInfo&, TDAParamsInfo&, TItemHeader*, int) {
  AbstractError();
}
std::string TSQLGenerator::GenerateSelectKeysSQL(const std::string&, TSmartFetchInfo&) { AbstractError(); }

}  // namespace ostrix
