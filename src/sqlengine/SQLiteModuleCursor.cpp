// The cursor of the virtual-table module: filter, row walking and the
// column answers.
#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/MemData.h"
#include "platform/CodePages.h"
#include "sqlengine/SQLiteModule.h"

#define OSTRIX_UNIT "LiteModuleVirtual"

namespace ostrix {

TSQLiteVirtualTableCursor::TSQLiteVirtualTableCursor(TSQLiteVirtualTable* table) : Table(table) {
  record_.Owner = this;
}

void TSQLiteVirtualTableCursor::Open() { Data = Table->Data.get(); }

void TSQLiteVirtualTableCursor::Close() { Data = nullptr; }

void TSQLiteVirtualTableCursor::DoClose() { Close(); }

void TSQLiteVirtualTableCursor::DoFilter(int idxNum, const char* idxStr, int argc, sqlite3_value** argv) {
  bool planKept = planKept_;
  planKept_ = false;
  if (idxStr == nullptr) {
    planRead_ = false;
    plan_ = TVirtualConstraint{};
    planKept = false;
  } else if (!planRead_ || planText_ != idxStr) {
    planRead_ = false;
    planKept = false;
    if (!DecodeVirtualPlan(idxStr, plan_)) plan_ = TVirtualConstraint{};
    planText_ = idxStr;
    planRead_ = true;
  }
  // Each filter starts from its own plan's items only (a filter before may
  // have converted their values or changed the index), but where the filter
  // before left them as it copied them (planKept_): each item not of a list
  // then takes the value of this filter's argument alone, as it would from
  // the copy (GetSQLiteValue sets every part of a value but its State,
  // which stays the plan's).
  IndexNumber = idxNum;
  const size_t count = std::min(plan_.Items.size(), static_cast<size_t>(argc > 0 ? argc : 0));
  if (!planKept || Constraint.Items.size() != count) {
    Constraint = plan_;
    Constraint.Items.resize(count);
  }
  for (size_t i = 0; i < Constraint.Items.size(); ++i) {
    TVirtualConstraintItem& item = Constraint.Items[i];
    if (!item.InList) {
      Table->GetSQLiteValue(item.Value, argv[i]);
      if (item.Operation >= vcoGreater && item.Operation <= vcoLessOrEqual)
        item.ColumnAffinity = item.ValueKnown || SQLiteValueFromBind(Table->Host().SQLiteAPI(), argv[i]);
      continue;
    }
    // SQLITE_DONE after the last value; any other code is a failure to
    // read them (out of memory).
    TSQLite3API& api = Table->Host().SQLiteAPI();
    sqlite3_value* value = nullptr;
    item.InFirst = static_cast<uint32_t>(Constraint.InValues.size());
    int rc = api.sqlite3_vtab_in_first(argv[i], &value);
    while (rc == SQLITE_OK && value != nullptr) {
      Table->GetSQLiteValue(Constraint.InValues.emplace_back(), value);
      rc = api.sqlite3_vtab_in_next(argv[i], &value);
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE) Table->Host().Check(rc);
    item.InCount = static_cast<uint32_t>(Constraint.InValues.size()) - item.InFirst;
    item.Value = item.InCount == 0 ? TVirtualValue{} : Constraint.InValues[item.InFirst];
  }
  Constraint.ReadsNoColumn = idxNum == VirtualPlanReadsNoColumn;
  Constraint.IndexPosition = -1;
  if (Constraint.KeyItem < 0 || Constraint.KeyItem >= static_cast<int32_t>(Constraint.Items.size()))
    Constraint.KeyItem = 0;
  // Local indexes are rebuilt after writes: the source names the one that
  // serves this set now.
  if (Constraint.LocalIndex >= 0) Constraint.LocalIndex = Table->Data->FindIndex(Constraint);
  // What this filter changed of the plan's copy besides the values: its
  // settings above, the same for the same plan. A local index has values
  // converted (PrepareConstraint), a list has its values added, and the
  // base cursor's search may change the constraint as it goes.
  planKept_ = plan_.LocalIndex < 0 && Constraint.InValues.empty() && LeavesConstraint() &&
              std::none_of(Constraint.Items.begin(), Constraint.Items.end(),
                           [](const TVirtualConstraintItem& item) { return item.InList; });
  Open();
  Filter();
  atEnd_ = Eof();
}

void TSQLiteVirtualTableCursor::DoNext() {
  Next();
  atEnd_ = Eof();
}

void TSQLiteVirtualTableCursor::Filter() {
  if (Constraint.LocalIndex >= 0) {
    Data->PrepareConstraint(Constraint);
    // The index serves a key value of the column's kind only; any other
    // value is looked for by a scan.
    if (Constraint.LocalIndex >= 0 && !Constraint.Items.empty() &&
        !Constraint.Items[static_cast<size_t>(Constraint.KeyItem)].Converted)
      Constraint.LocalIndex = -1;
  }
  CurrentRow = Data->GetFirstRecord(&Constraint);
}

void TSQLiteVirtualTableCursor::Next() { CurrentRow = Data->GetNextRecord(CurrentRow, &Constraint); }

bool TSQLiteVirtualTableCursor::Eof() { return CurrentRow == -1; }

int TSQLiteVirtualTableCursor::GetRowId(int64_t& rowId) {
  rowId = CurrentRow;
  return SQLITE_OK;
}

void TSQLiteVirtualTableCursor::GetFieldValue(Variant& value, int32_t fieldIndex, bool& isNull) {
  TVirtualData& data = Data ? *Data : *Table->Data;
  if (!data.PositionedFor(this, CurrentRow)) {
    data.SetCurrentRecord(CurrentRow);
    data.NotePosition(this, CurrentRow);
  }
  data.GetFieldValue(value, fieldIndex, isNull);
}

void TSQLiteVirtualTableCursor::SetDefaultResult(TSQLite3API& api, sqlite3_context* context, uint16_t /*dataType*/,
                                                 const Variant& /*value*/) {
  api.sqlite3_result_null(context);
}

void ResultColumnText(TSQLite3API& api, sqlite3_context* context, const std::string& text) {
  const bool plain = std::memchr(text.data(), 0, text.size()) == nullptr;
  api.sqlite3_result_text(context, text.c_str(), plain ? -1 : static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

namespace {

void ResultText(TSQLite3API& api, sqlite3_context* context, const std::string& text) {
  ResultColumnText(api, context, text);
}

// Long texts handed to SQLite without a copy, as column results or bound
// parameters. SQLite keeps the text's own bytes and gives them back, by their
// address alone, to ReleaseHeldText when it lets the value go (on any
// thread): until then a Variant sharing the text keeps it here, under that
// address. The same text may be handed out more than once at a time, one
// entry each.
class THeldTexts {
public:
  static THeldTexts& Instance() {
    // Never destroyed: SQLite may let a value go while the process ends.
    static THeldTexts* const held = new THeldTexts;
    return *held;
  }
  void Keep(const char* at, Variant text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    held_.emplace(at, std::move(text));
  }
  // The text kept under that address, when it is size bytes long.
  bool Find(const void* at, size_t size, Variant& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = held_.find(static_cast<const char*>(at));
    if (it == held_.end() || it->second.StringValue().size() != size) return false;
    text = it->second;
    return true;
  }
  void Release(const void* at) noexcept {
    Variant gone;  // freed after the lock is let go
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = held_.find(static_cast<const char*>(at));
    if (it == held_.end()) return;
    gone = std::move(it->second);
    held_.erase(it);
  }

private:
  std::mutex mutex_;
  std::unordered_multimap<const char*, Variant> held_;
};

void ReleaseHeldText(void* at) { THeldTexts::Instance().Release(at); }

// Keeps Text (an 8-bit text) for SQLite and gives the address and length to
// hand over with ReleaseHeldText as the destructor. A text without a zero
// character goes with its terminator (length -1), so that reading it back as
// text needs no copy; SQLite releases the text itself when it refuses it.
// False, with nothing kept, for a text with a zero character that is too
// long for an int length.
bool HoldText(Variant text, const char*& at, int& length) {
  const std::string& bytes = text.StringValue();
  const bool plain = std::memchr(bytes.data(), 0, bytes.size()) == nullptr;
  if (!plain && bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  at = bytes.c_str();
  length = plain ? -1 : static_cast<int>(bytes.size());
  THeldTexts::Instance().Keep(at, std::move(text));
  return true;
}

// An 8-bit text as the column's result. A long one is not copied: SQLite
// takes the Variant's own bytes, which it keeps alive.
void ResultHeldText(TSQLite3API& api, sqlite3_context* context, Variant text) {
  if (text.StringValue().size() < HeldTextFrom) {
    ResultText(api, context, text.StringValue());
    return;
  }
  const char* at = nullptr;
  int length = 0;
  if (!HoldText(std::move(text), at, length)) {
    api.sqlite3_result_error_toobig(context);
    return;
  }
  api.sqlite3_result_text(context, at, length, ReleaseHeldText);
}

}  // namespace

int BindHeldTextParameter(TSQLite3API& api, sqlite3_stmt* stmt, int index, Variant text) {
  const char* at = nullptr;
  int length = 0;
  if (!HoldText(std::move(text), at, length)) return SQLITE_TOOBIG;
  return api.sqlite3_bind_text(stmt, index, at, length, ReleaseHeldText);
}

bool FindHeldText(const void* at, size_t size, Variant& text) {
  return at != nullptr && size >= HeldTextFrom && THeldTexts::Instance().Find(at, size, text);
}

namespace {

// A long text value: its own bytes where the host passes them unchanged,
// else the host's text for it; neither is copied again.
void ResultLongText(TSQLite3API& api, sqlite3_context* context, SQLiteHost& host, const Variant& value) {
  if (host.PassesTextUnchanged(value))
    ResultHeldText(api, context, value);
  else
    ResultHeldText(api, context, Variant(host.VariantToText(value)));
}

// The 8-bit text of a value, without a copy when it is one already.
void ResultVariantText(TSQLite3API& api, sqlite3_context* context, const Variant& value) {
  if (value.VType() == varString)
    ResultText(api, context, value.StringValue());
  else
    ResultText(api, context, VarToStr(value));
}

void ResultBytes(TSQLite3API& api, sqlite3_context* context, const std::vector<uint8_t>& bytes) {
  if (bytes.empty())
    api.sqlite3_result_zeroblob(context, 0);  // a zero-length blob, not NULL
  else
    api.sqlite3_result_blob(context, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

}  // namespace

void TSQLiteVirtualTableCursor::Column(sqlite3_context* context, int columnIndex) {
  TSQLite3API& api = Table->API();
  TVirtualData& data = Data ? *Data : *Table->Data;
  Variant held;
  bool isNull = true;
  GetFieldValue(held, columnIndex, isNull);
  // A source may hand out its own value by reference (0x400C), valid until
  // it moves: no copy of the value is made.
  const Variant& value = held.VType() == varVariantByRef ? FindVarData(held) : held;
  if (isNull) {
    api.sqlite3_result_null(context);
    return;
  }
  const uint16_t dataType = data.GetFieldType(columnIndex);
  switch (dataType) {
    case dtTinyInt:
    case dtSmallInt:
      api.sqlite3_result_int(context, value.AsSmallint());
      break;
    case dtInteger:
      api.sqlite3_result_int(context, value.AsInteger());
      break;
    case dtByte:
      api.sqlite3_result_int(context, value.AsByte());
      break;
    case dtWord:
      api.sqlite3_result_int(context, value.AsWord());
      break;
    case dtInt64:
    case dtLongWord:
    case dtUInt64:
      api.sqlite3_result_int64(context, value.AsInt64());
      break;
    case dtBoolean:
      api.sqlite3_result_int64(context, value.AsBoolean() ? 1 : 0);
      break;
    case dtSingle:
    case dtFloat:
    case dtExtended:
    case dtCurrency:
      api.sqlite3_result_double(context, value.AsDouble());
      break;
    case dtBCD:
    case dtFmtBCD:
      // A decimal reaches SQLite as its nearest double, a number like any
      // other: as text it would compare greater than every number, sort
      // after them, and aggregate and divide as text. So that an UPDATE
      // keeps the stored digits of a column it does not assign, a cursor
      // answers sqlite3_vtab_nochange before it comes here.
      api.sqlite3_result_double(context, value.AsDouble());
      break;
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtChar:
    case dtWideChar:
    case dtGuid:
      ResultVariantText(api, context, value);
      break;
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtTimeStamp:
    case dtTimeStampOffset:
      if (VarIsStr(value))
        ResultVariantText(api, context, value);
      else
        ResultText(api, context,
                   Table->Host().DateTimeToText(dataType, static_cast<int16_t>(data.GetFieldScale(columnIndex)), value));
      break;
    case dtMemo:
    case dtWideMemo:
      ResultLongText(api, context, Table->Host(), value);
      data.ReleaseFieldValue(held);
      break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob: {
      TBlob* blob = nullptr;
      if (value.VType() == varObjectRef) blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(value));
      if (blob)
        ResultBytes(api, context, blob->GetSize() > 0 ? blob->GetAsBytes() : std::vector<uint8_t>());
      else
        ResultBytes(api, context, Table->Host().VariantToBytes(value));
      data.ReleaseFieldValue(held);
      break;
    }
    default:
      SetDefaultResult(api, context, dataType, value);
  }
}

}  // namespace ostrix
