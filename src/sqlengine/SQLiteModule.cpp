// The virtual-table module: host defaults, names in SQL text, the module
// and its tables, declaration, planning, updates and the SQLite callbacks.
#include "sqlengine/SQLiteModule.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/CRParser.h"
#include "base/MemData.h"
#include "platform/CodePages.h"
#include "platform/Format.h"
#include "platform/LargeBuffers.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteParser.h"

#define OSTRIX_UNIT "LiteModuleVirtual"

namespace ostrix {

// ---------------------------------------------------------------------------
// Host defaults

namespace {

bool IsSQLiteQuoted(std::string_view name) {
  if (name.size() <= 1) return false;
  const auto opens = [](char c) { return c == '"' || c == '[' || c == '`'; };
  const auto closes = [](char c) { return c == '"' || c == ']' || c == '`'; };
  return opens(name.front()) && closes(name.back());
}

bool NameNeedsQuotes(std::string_view name) {
  if (name.empty()) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(name[0])) return true;
  for (size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!(letter(c) || (c >= '0' && c <= '9') || c == '$' || c == '_')) return true;
  }
  return false;
}

std::string Enclose(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace

std::string VirtualModuleHost::NormalizeObjectName(std::string_view rawName) const {
  std::string name(rawName);
  if (IsSQLiteQuoted(name)) name = name.substr(1, name.size() - 2);
  if (NameNeedsQuotes(name)) name = IsSQLiteQuoted(rawName) ? std::string(rawName) : Enclose(rawName);
  if (!IsSQLiteQuoted(name) &&
      ((LiteKeywordLexems && LiteKeywordLexems->FindLexem(name) >= 0) || name.find('.') != std::string::npos))
    name = Enclose(name);
  return name;
}

// ---------------------------------------------------------------------------
// Names in SQL text

std::string SQLiteQuotedName(std::string_view name) {
  if (IsSQLiteQuoted(name)) name = name.substr(1, name.size() - 2);
  return DoubleQuoted(name);
}

namespace {

std::string FullName(std::string_view schema, std::string_view tableName) {
  if (schema.empty()) return SQLiteQuotedName(tableName);
  return SQLiteQuotedName(schema) + "." + SQLiteQuotedName(tableName);
}

}  // namespace

std::string CreateVirtualTableSQL(std::string_view schema, std::string_view tableName, std::string_view moduleName) {
  return "CREATE VIRTUAL TABLE " + FullName(schema, tableName) + " USING " + SQLiteQuotedName(moduleName);
}

std::string DropVirtualTableSQL(std::string_view schema, std::string_view tableName) {
  return "DROP TABLE IF EXISTS " + FullName(schema, tableName);
}

std::string AttachSchemaSQL(std::string_view schema) {
  return "ATTACH DATABASE ':memory:' AS " + SQLiteQuotedName(schema);
}

int SQLiteBCDCollation(void* /*userData*/, int lengthA, const void* a, int lengthB, const void* b) {
  // No exception may leave: the comparison itself raises none.
  return CompareBCDText(std::string_view(static_cast<const char*>(a), static_cast<size_t>(lengthA)),
                        std::string_view(static_cast<const char*>(b), static_cast<size_t>(lengthB)));
}

// ---------------------------------------------------------------------------
// Plans in idxStr

std::string EncodeVirtualPlan(const TVirtualConstraint& plan) {
  std::string text = std::to_string(plan.LocalIndex) + " " + std::to_string(plan.KeyItem) + " " +
                     std::to_string(plan.OrderIndex) + " " + std::to_string((plan.OrderReversed ? 1 : 0) | (plan.OrderDistinct ? 2 : 0)) + " " +
                     std::to_string(plan.ColumnsUsed) + " " + std::to_string(plan.Items.size());
  for (const TVirtualConstraintItem& item : plan.Items) {
    text += " " + std::to_string(item.FieldIndex) + " " + std::to_string(item.Operation) + " " +
            std::to_string((item.SourceFilter ? 1 : 0) | (item.CursorChecks ? 2 : 0) | (item.InList ? 4 : 0) |
                           (item.ValueKnown ? 8 : 0)) + " " +
            std::to_string(item.Collation) + " " +
            std::to_string(item.CollationName.size()) + ":" + item.CollationName;
  }
  return text;
}

namespace {

class PlanReader {
public:
  explicit PlanReader(std::string_view text) : text_(text) {}
  template <class T>
  bool Number(T& value) {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    const auto [ptr, ec] = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), value);
    if (ec != std::errc()) return false;
    pos_ = static_cast<size_t>(ptr - text_.data());
    return true;
  }
  bool Name(std::string& value) {
    size_t length;
    if (!Number(length) || pos_ >= text_.size() || text_[pos_] != ':') return false;
    ++pos_;
    if (length > text_.size() - pos_) return false;
    value.assign(text_.substr(pos_, length));
    pos_ += length;
    return true;
  }
  bool AtEnd() const { return pos_ == text_.size(); }

private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

bool DecodeVirtualPlan(std::string_view text, TVirtualConstraint& plan) {
  PlanReader reader(text);
  size_t count;
  plan = TVirtualConstraint{};
  int reversed;
  if (!reader.Number(plan.LocalIndex) || !reader.Number(plan.KeyItem) || !reader.Number(plan.OrderIndex) ||
      !reader.Number(reversed) || !reader.Number(plan.ColumnsUsed) || !reader.Number(count))
    return false;
  plan.OrderReversed = (reversed & 1) != 0;
  plan.OrderDistinct = (reversed & 2) != 0;
  if (count > text.size()) return false;
  plan.Items.resize(count);
  int32_t arg = 1;
  for (TVirtualConstraintItem& item : plan.Items) {
    int operation, sourceFilter, collation;
    if (!reader.Number(item.FieldIndex) || !reader.Number(operation) || !reader.Number(sourceFilter) ||
        !reader.Number(collation) || !reader.Name(item.CollationName))
      return false;
    item.ArgIndex = arg++;
    item.Operation = static_cast<uint8_t>(operation);
    item.SourceFilter = (sourceFilter & 1) != 0;
    item.CursorChecks = (sourceFilter & 2) != 0;
    item.InList = (sourceFilter & 4) != 0;
    item.ValueKnown = (sourceFilter & 8) != 0;
    item.Collation = static_cast<uint8_t>(collation);
  }
  return reader.AtEnd();
}

// ---------------------------------------------------------------------------
// TSQLiteVirtualTables

TSQLiteVirtualTable* TSQLiteVirtualTables::Items(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return items_[static_cast<size_t>(index)].get();
}

int TSQLiteVirtualTables::Add(TObjectPtr<TSQLiteVirtualTable> table) {
  items_.push_back(std::move(table));
  return Count() - 1;
}

TSQLiteVirtualTable* TSQLiteVirtualTables::FindTable(std::string_view schema, std::string_view name) const {
  for (const auto& table : items_)
    if (SameTextAscii(table->TableName, name) && (schema.empty() || SameTextAscii(table->SchemaName, schema)))
      return table.get();
  return nullptr;
}

int TSQLiteVirtualTables::IndexOf(const TSQLiteVirtualTable* table) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == table) return static_cast<int>(i);
  return -1;
}

TObjectPtr<TSQLiteVirtualTable> TSQLiteVirtualTables::Extract(const TSQLiteVirtualTable* table) {
  const int index = IndexOf(table);
  if (index < 0) return nullptr;
  TObjectPtr<TSQLiteVirtualTable> result = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
  return result;
}

// ---------------------------------------------------------------------------
// TSQLiteVirtualTable

TSQLiteVirtualTable::TSQLiteVirtualTable(TSQLiteModule* module, std::string schemaName, std::string tableName,
                                         TObjectPtr<TVirtualData> data)
    : Module(module),
      SchemaName(std::move(schemaName)),
      TableName(std::move(tableName)),
      Data(std::move(data)),
      api_(&module->Connection.SQLiteAPI()) {
  record_.Owner = this;
}

TSQLiteVirtualTable::~TSQLiteVirtualTable() = default;

void TSQLiteVirtualTable::BeforeDestruction() { Cursors.clear(); }

VirtualModuleHost& TSQLiteVirtualTable::Host() const { return Module->Connection; }

const TSQLiteVirtualTableCursorClass& TSQLiteVirtualTable::GetCursorClass() const {
  return TSQLiteVirtualTableCursor::Class;
}

int32_t TSQLiteVirtualTable::GetErrorCode(const std::exception& /*e*/) const { return SQLITE_ERROR; }

void TSQLiteVirtualTable::DeclareTable(sqlite3* db) {
  VirtualModuleHost& host = Host();
  TSQLite3API& api = host.SQLiteAPI();
  Data->InitFields(host.TypeInfos());
  if (Data->FieldDescs.empty()) {
    TVirtualFieldDesc field;
    field.Name = "_id";
    field.DataType = dtWideString;
    field.Size = 24;
    field.IsKey = true;
    Data->FieldDescs.push_back(std::move(field));
  }
  const std::string declaration = host.EncodeText(Data->GetTableDeclaration());
  // SQLite would read the declaration only up to a zero character.
  if (declaration.find('\0') != std::string::npos)
    throw Exception("a column name holds a zero character");
  host.Check(api.sqlite3_declare_vtab(db, declaration.c_str()));
  host.Check(api.sqlite3_vtab_config(db, SQLITE_VTAB_CONSTRAINT_SUPPORT, 1));
}

void TSQLiteVirtualTable::SetErrorMessage(std::string_view text) {
  // SQLite frees the message once it has taken it into the statement's error;
  // every callback that sets one reports a failure SQLite reads it for.
  if (record_.zErrMsg) return;
  TSQLite3API& api = Host().SQLiteAPI();
  const std::string encoded = Host().EncodeText(text);
  auto* copy = static_cast<char*>(api.sqlite3_malloc(static_cast<int>(encoded.size() + 1)));
  if (!copy) return;
  std::memcpy(copy, encoded.c_str(), encoded.size() + 1);
  record_.zErrMsg = copy;
}

namespace {

// The operation code of an SQLite constraint operator; 0 when unusable.
uint8_t OperationOf(unsigned char op) {
  switch (op) {
    case SQLITE_INDEX_CONSTRAINT_EQ: return vcoEqual;
    case SQLITE_INDEX_CONSTRAINT_GT: return vcoGreater;
    case SQLITE_INDEX_CONSTRAINT_LT: return vcoLess;
    case SQLITE_INDEX_CONSTRAINT_GE: return vcoGreaterOrEqual;
    case SQLITE_INDEX_CONSTRAINT_LE: return vcoLessOrEqual;
    case SQLITE_INDEX_CONSTRAINT_NE: return vcoNotEqual;
    case SQLITE_INDEX_CONSTRAINT_ISNULL: return vcoIsNull;
    case SQLITE_INDEX_CONSTRAINT_ISNOTNULL: return vcoIsNotNull;
    case SQLITE_INDEX_CONSTRAINT_LIKE: return vcoLike;
    default: return 0;
  }
}

uint8_t CollationKindOf(std::string_view name) {
  if (SameTextAscii(name, "BINARY")) return vclBinary;
  if (SameTextAscii(name, "NOCASE")) return vclNoCase;
  if (SameTextAscii(name, "RTRIM")) return vclRTrim;
  return vclOther;
}

int EntryIndex(std::string_view name) {
  for (int i = 0; i < TCustomSQLite3API::EntryCount; ++i)
    if (TCustomSQLite3API::EntryName(i) == name) return i;
  return -1;
}

int VtabCollationEntry() {
  static const int index = EntryIndex("sqlite3_vtab_collation");
  return index;
}

int VtabDistinctEntry() {
  static const int index = EntryIndex("sqlite3_vtab_distinct");
  return index;
}

int VtabRhsValueEntry() {
  static const int index = EntryIndex("sqlite3_vtab_rhs_value");
  return index;
}

int VtabInEntry() {
  static const int index = EntryIndex("sqlite3_vtab_in");
  return index;
}

int ValueFromBindEntry() {
  static const int index = EntryIndex("sqlite3_value_frombind");
  return index;
}

// Whether the entry point at this position of the entry-point table is
// linked (a stub stands for one the loaded SQLite lacks).
bool Linked(TSQLite3API& api, int entry) { return entry >= 0 && !api.IsStub(entry); }

// One call of xBestIndex: takes the terms and the ORDER BY that SQLite
// offers into a constraint set, lets the source plan with it and answers
// SQLite with what the source decides, its cost and the plan.
class IndexPlanner {
public:
  IndexPlanner(TSQLiteVirtualTable& table, sqlite3_index_info* info)
      : table_(table),
        data_(*table.Data),
        api_(table.Host().SQLiteAPI()),
        info_(info),
        collationLinked_(Linked(api_, VtabCollationEntry())),
        inAtOnce_(Linked(api_, VtabInEntry())) {}

  void Plan();

private:
  void TakeTerms();
  void TakeTerm(int i, uint8_t operation, TVirtualConstraintItem& item);
  bool TakeLike(int i, int column, const std::string& collationName, TVirtualConstraintItem& item);
  bool TakeComparison(int i, int column, uint8_t operation, std::string& collationName, uint8_t& collation,
                      TVirtualConstraintItem& item);
  bool MayBeColumnOfRowValueIn(int column, uint8_t operation, const TVirtualConstraintItem& item);
  bool KnownValue(int i, TVirtualValue& value);
  bool TakeOrder();
  bool WantsDistinctOrderColumnsOnly(const std::vector<TVirtualOrderTerm>& order);
  void ChooseLocalIndex();
  void LeaveTermsToSource();
  void NumberPlan();
  void PassPlan(bool ordered);

  TSQLiteVirtualTable& table_;
  TVirtualData& data_;
  TSQLite3API& api_;
  sqlite3_index_info* info_;
  const bool collationLinked_;
  const bool inAtOnce_;
  TVirtualConstraint constraint_;
  int32_t nextArg_ = 1;   // the filter argument the next term taken gets
  bool limited_ = false;  // a LIMIT or OFFSET is among the terms
};

void IndexPlanner::Plan() {
  TakeTerms();
  const bool ordered = TakeOrder();
  if (nextArg_ == 1 && !ordered) {
    // Nothing usable: SQLite scans and tests every term.
    if (info_->colUsed == 0 && !limited_) info_->idxNum = VirtualPlanReadsNoColumn;
    return;
  }
  int32_t cost = 0;
  data_.EstimateCost(constraint_, cost);
  ChooseLocalIndex();
  LeaveTermsToSource();
  if (constraint_.LocalIndex == -1) cost *= 100;
  info_->estimatedCost = static_cast<double>(cost);
  NumberPlan();
  if (ordered) info_->orderByConsumed = 1;
  PassPlan(ordered);
}

// One item for each term SQLite offers, in its order; the source gets the
// usable ones it takes.
void IndexPlanner::TakeTerms() {
  constraint_.Items.resize(static_cast<size_t>(info_->nConstraint));
  for (int i = 0; i < info_->nConstraint; ++i) {
    const sqlite3_index_info::sqlite3_index_constraint& term = info_->aConstraint[i];
    if (term.op == SQLITE_INDEX_CONSTRAINT_LIMIT || term.op == SQLITE_INDEX_CONSTRAINT_OFFSET) limited_ = true;
    const uint8_t operation = OperationOf(term.op);
    if (!term.usable || operation == 0 || term.iColumn < 0 ||
        static_cast<size_t>(term.iColumn) >= data_.FieldDescs.size())
      continue;
    TakeTerm(i, operation, constraint_.Items[static_cast<size_t>(i)]);
  }
}

// Term i for the source when it decides it or its cursor tests it: the
// item gets the term's column, the next filter argument, the operation and
// the collation. Any other term stays SQLite's.
void IndexPlanner::TakeTerm(int i, uint8_t operation, TVirtualConstraintItem& item) {
  const int column = info_->aConstraint[i].iColumn;
  std::string collationName = "BINARY";
  uint8_t collation = vclBinary;
  const bool taken = operation == vcoLike ? TakeLike(i, column, collationName, item)
                                          : TakeComparison(i, column, operation, collationName, collation, item);
  if (!taken) return;
  item.FieldIndex = column;
  item.ArgIndex = nextArg_++;
  item.Operation = operation;
  // SQLite tests an IN whose values come at once itself.
  item.SourceFilter = !item.InList && data_.IsFieldFilterable(column);
  item.Collation = collation;
  item.CollationName = collationName;
}

// A LIKE: it compares under no collation; its pattern, where SQLite knows
// it already, tells whether the source can narrow by it.
bool IndexPlanner::TakeLike(int i, int column, const std::string& collationName, TVirtualConstraintItem& item) {
  TVirtualValue pattern;
  item.ValueKnown = KnownValue(i, pattern);
  const TVirtualValue* known = item.ValueKnown ? &pattern : nullptr;
  // A LIKE the source's cursor tests itself, whether it narrows the rows or
  // not.
  item.CursorChecks = data_.ChecksTerm(column, vcoLike, collationName, known);
  return item.CursorChecks || data_.IsLikeFilterable(column, known);
}

// A comparison (=, <>, a range, IS NULL, IS NOT NULL) under the collation
// SQLite names.
bool IndexPlanner::TakeComparison(int i, int column, uint8_t operation, std::string& collationName,
                                  uint8_t& collation, TVirtualConstraintItem& item) {
  const char* name = collationLinked_ ? api_.sqlite3_vtab_collation(info_, i) : nullptr;
  if (name) collationName = name;
  collation = CollationKindOf(collationName);
  // A term under a collation the source does not decide stays SQLite's.
  if (collation != vclBinary && !data_.IsCollationFilterable(column, collation, collationName)) return false;
  // An IN whose values the source takes at once: SQLite tests it on every
  // row as written.
  item.InList = operation == vcoEqual && inAtOnce_ && api_.sqlite3_vtab_in(info_, i, -1) != 0 &&
                data_.TakesInAtOnce(column);
  if (item.InList) api_.sqlite3_vtab_in(info_, i, 1);
  if (operation < vcoEqual || operation > vcoLessOrEqual || item.InList) return true;
  // A comparison the source's cursor tests itself, with its value where
  // SQLite knows it already (a literal; a parameter is not known).
  TVirtualValue known;
  item.ValueKnown = KnownValue(i, known);
  item.CursorChecks = data_.ChecksTerm(column, operation, collationName, item.ValueKnown ? &known : nullptr);
  return !MayBeColumnOfRowValueIn(column, operation, item);
}

// An = SQLite does not know the value of may be one column of a row value's
// IN, which SQLite tests on its own, where not omitted, against the value
// alone under the field's affinity: on a field whose IN must be tested as
// written (TakesInAtOnce) that misses rows ("(t, n) IN (SELECT number, ...)"
// misses '05' for 5). Such a term stays SQLite's where the statement may
// hold one.
bool IndexPlanner::MayBeColumnOfRowValueIn(int column, uint8_t operation, const TVirtualConstraintItem& item) {
  return operation == vcoEqual && !item.ValueKnown && !item.CursorChecks && data_.TakesInAtOnce(column) &&
         table_.Host().MayCompareRowValueIn();
}

// The value of term i where SQLite knows it as it plans (a literal).
bool IndexPlanner::KnownValue(int i, TVirtualValue& value) {
  sqlite3_value* known = nullptr;
  if (!Linked(api_, VtabRhsValueEntry()) || api_.sqlite3_vtab_rhs_value(info_, i, &known) != SQLITE_OK ||
      known == nullptr)
    return false;
  table_.GetSQLiteValue(value, known);
  return true;
}

// Whether the source walks the rows in the order of an ORDER BY of plain
// columns, so that SQLite sorts nothing.
bool IndexPlanner::TakeOrder() {
  if (info_->nOrderBy <= 0) return false;
  std::vector<TVirtualOrderTerm> order;
  for (int i = 0; i < info_->nOrderBy; ++i) {
    const int column = info_->aOrderBy[i].iColumn;
    if (column < 0 || static_cast<size_t>(column) >= data_.FieldDescs.size()) break;
    order.push_back(TVirtualOrderTerm{column, info_->aOrderBy[i].desc != 0});
  }
  constraint_.OrderDistinct = WantsDistinctOrderColumnsOnly(order);
  return static_cast<int>(order.size()) == info_->nOrderBy && data_.FindOrderIndex(constraint_, order);
}

// Distinct values of the ORDER BY columns are all SQLite asks for when it
// wants them (DISTINCT), has no term to test on the rows and reads no other
// column.
bool IndexPlanner::WantsDistinctOrderColumnsOnly(const std::vector<TVirtualOrderTerm>& order) {
  if (info_->nConstraint != 0 || !Linked(api_, VtabDistinctEntry()) || api_.sqlite3_vtab_distinct(info_) < 2)
    return false;
  sqlite3_uint64 orderColumns = 0;
  for (const TVirtualOrderTerm& term : order)
    orderColumns |= term.FieldIndex < 63 ? sqlite3_uint64{1} << term.FieldIndex : sqlite3_uint64{1} << 63;
  return (info_->colUsed & ~orderColumns) == 0;
}

// The first item a local index of the source could serve (one the source
// decides with =, <, >, <= or >=), and that index.
void IndexPlanner::ChooseLocalIndex() {
  for (size_t i = 0; i < constraint_.Items.size(); ++i) {
    const TVirtualConstraintItem& item = constraint_.Items[i];
    if (item.InUse() && item.SourceFilter && item.Operation >= vcoEqual && item.Operation <= vcoLessOrEqual) {
      constraint_.KeyItem = static_cast<int32_t>(i);
      break;
    }
  }
  constraint_.LocalIndex = constraint_.KeyItem >= 0 ? data_.FindIndex(constraint_) : -1;
}

// SQLite hands the source the values of the terms it took and leaves to it
// only what the source decides exactly.
void IndexPlanner::LeaveTermsToSource() {
  for (int i = 0; i < info_->nConstraint; ++i) {
    const TVirtualConstraintItem& item = constraint_.Items[static_cast<size_t>(i)];
    info_->aConstraintUsage[i].argvIndex = item.ArgIndex;
    info_->aConstraintUsage[i].omit = item.InUse() && (item.SourceFilter || item.CursorChecks) ? 1 : 0;
  }
}

// idxNum: the position of the source's equal plan, the set added where it
// has none.
void IndexPlanner::NumberPlan() {
  const int32_t known = data_.FindIndexInfo(constraint_);
  info_->idxNum = known >= 0 ? known + 1 : data_.AddIndexInfo(constraint_);
}

// The plan itself goes with the statement as idxStr: the used items in
// argument order.
void IndexPlanner::PassPlan(bool ordered) {
  TVirtualConstraint plan;
  plan.LocalIndex = constraint_.LocalIndex;
  plan.OrderIndex = ordered ? constraint_.OrderIndex : -1;
  plan.OrderReversed = ordered && constraint_.OrderReversed;
  plan.OrderDistinct = ordered && constraint_.OrderDistinct;
  plan.ColumnsUsed = info_->colUsed;
  for (size_t i = 0; i < constraint_.Items.size(); ++i) {
    const TVirtualConstraintItem& item = constraint_.Items[i];
    if (!item.InUse()) continue;
    if (static_cast<int32_t>(i) == constraint_.KeyItem) plan.KeyItem = static_cast<int32_t>(plan.Items.size());
    plan.Items.push_back(item);
  }
  const std::string text = EncodeVirtualPlan(plan);
  auto* idxStr = static_cast<char*>(api_.sqlite3_malloc(static_cast<int>(text.size() + 1)));
  if (!idxStr) throw Exception("Out of memory");
  std::memcpy(idxStr, text.c_str(), text.size() + 1);
  info_->idxStr = idxStr;
  info_->needToFreeIdxStr = 1;
}

}  // namespace

bool SQLiteValueFromBind(TSQLite3API& api, sqlite3_value* value) {
  return Linked(api, ValueFromBindEntry()) && api.sqlite3_value_frombind(value) != 0;
}

void TSQLiteVirtualTable::BestIndex(sqlite3_index_info* info) {
  Data->CheckOpen();
  if (!Data->Filterable) return;
  IndexPlanner(*this, info).Plan();
}

TSQLiteVirtualTableCursor* TSQLiteVirtualTable::OpenCursor() {
  TObjectPtr<TSQLiteVirtualTableCursor> cursor = GetCursorClass().Create(this);
  cursor->Record()->pVtab = &record_;
  Cursors.push_back(std::move(cursor));
  return Cursors.back().get();
}

void TSQLiteVirtualTable::CloseCursor(TSQLiteVirtualTableCursor* cursor) {
  for (auto it = Cursors.begin(); it != Cursors.end(); ++it) {
    if (it->get() != cursor) continue;
    // The cursor leaves the list (and is freed) whatever its close does.
    TObjectPtr<TSQLiteVirtualTableCursor> owned = std::move(*it);
    Cursors.erase(it);
    owned->DoClose();
    break;
  }
  if (Cursors.empty()) {
    if (Data->AutoOpen)
      Data->Close();
    else
      Data->CursorsClosed();
  }
}

void TSQLiteVirtualTable::GetSQLiteValue(TVirtualValue& value, sqlite3_value* arg) {
  VirtualModuleHost& host = Host();
  TSQLite3API& api = host.SQLiteAPI();
  switch (api.sqlite3_value_type(arg)) {
    case SQLITE_INTEGER:
      value.SetInteger(api.sqlite3_value_int64(arg));
      break;
    case SQLITE_FLOAT:
      value.SetFloat(api.sqlite3_value_double(arg));
      break;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(api.sqlite3_value_text(arg));
      const int bytes = api.sqlite3_value_bytes(arg);
      const std::string_view whole(text ? text : "", text ? static_cast<size_t>(bytes) : 0);
      // The whole text, also past a zero character (a stored text keeps it).
      // A long text bound to the statement (or answered by a column) is
      // shared, not copied.
      Variant held;
      if (host.UseUnicode())
        value.SetWideText(Utf8ToUtf16(whole));
      else if (FindHeldText(text, whole.size(), held))
        value.ShareAnsiText(std::move(held));
      else
        value.SetAnsiText(CopyLargeText(whole));
      break;
    }
    case SQLITE_BLOB: {
      const void* bytes = api.sqlite3_value_blob(arg);
      const int count = api.sqlite3_value_bytes(arg);
      TSharedObjectRef<TBlob> blob(NewSharedObject<TBlob>());
      // A zero-length blob is a value, not NULL.
      static const uint8_t kNothing = 0;
      blob->Write(0, static_cast<uint32_t>(count), count > 0 && bytes ? bytes : &kNothing);
      value.SetBlob(blob.release());
      break;
    }
    default:
      value.Clear();
  }
}

void TSQLiteVirtualTable::MarkOmittedValues(TVirtualValues& values) {
  const std::string_view statement = Host().RunningStatement();
  if (statement != insertText_ || statement.empty()) {
    insertText_.assign(statement);
    insertColumns_ = statement.empty() ? TInsertColumns() : InsertStatementColumns(statement);
  }
  const TInsertColumns& columns = insertColumns_;
  if (columns.Kind == TInsertColumns::icAll) return;
  const size_t count = std::min(values.size(), Data->FieldDescs.size());
  for (size_t i = 0; i < count; ++i) {
    TVirtualValue& value = values[i];
    if (value.ValueType != vvkNull) continue;
    bool named = false;
    if (columns.Kind == TInsertColumns::icListed) {
      const std::string& field = Data->FieldDescs[i].Name;
      named = std::any_of(columns.Names.begin(), columns.Names.end(),
                          [&](const std::string& name) { return SameTextAscii(name, field); });
    }
    if (!named) value.State = VirtualValueOmitted;
  }
}

int TSQLiteVirtualTable::Update(int argc, sqlite3_value** argv, sqlite3_int64* rowId) {
  if (argc < 1) return SQLITE_MISUSE;
  TVirtualData& data = *Data;
  TVirtualValue oldRowId;
  GetSQLiteValue(oldRowId, argv[0]);
  if (oldRowId.ValueType != vvkNull) data.SetCurrentRecord(oldRowId.IntValue);
  if (argc == 1) {
    TVirtualValues values(1, oldRowId);
    values[0].State = VirtualValueDeleted;
    data.DeleteRecord(values);
    data.DataChanged(values);
    *rowId = data.GetCurrentRecord();
  } else {
    // The source chooses row ids, and an updated row keeps its own: a
    // statement that names one (argv[1]) is refused rather than ignored.
    TSQLite3API& api = API();
    if (Db != nullptr && api.sqlite3_vtab_on_conflict(Db) == SQLITE_REPLACE) data.RefuseReplace();
    if (oldRowId.ValueType == vvkNull) {
      if (api.sqlite3_value_type(argv[1]) != SQLITE_NULL)
        throw EVirtualQueryError("The rowid of a new row is chosen by the table; an INSERT cannot set it");
    } else if (api.sqlite3_value_type(argv[1]) != SQLITE_INTEGER ||
               api.sqlite3_value_int64(argv[1]) != oldRowId.IntValue) {
      throw EVirtualQueryError("The rowid of a row cannot be changed");
    }
    TVirtualValues values(static_cast<size_t>(argc - 2));
    for (int i = 2; i < argc; ++i) {
      TVirtualValue& value = values[static_cast<size_t>(i - 2)];
      GetSQLiteValue(value, argv[i]);
      // Only a cursor that answered the column with no value at all makes
      // SQLite pass it on so.
      if (api.sqlite3_value_nochange(argv[i])) value.State = VirtualValueUnchanged;
    }
    if (oldRowId.ValueType == vvkNull) MarkOmittedValues(values);
    data.EnsureOpen();
    if (oldRowId.ValueType == vvkNull) {
      data.InsertRecord(values);
      for (TVirtualValue& value : values) value.State = VirtualValueInserted;
      data.DataChanged(values);
      *rowId = data.GetCurrentRecord();
    } else {
      data.UpdateRecord(values);
      data.DataChanged(values);
    }
  }
  if (data.AutoClose && Cursors.empty()) data.Close();
  return SQLITE_OK;
}

// ---------------------------------------------------------------------------
// TSQLiteModule

TSQLiteModule::TSQLiteModule(VirtualModuleHost& connection, std::string name)
    : Connection(connection), Name(std::move(name)) {}

TSQLiteModule::~TSQLiteModule() {
  Tables.Clear();
  retired_.clear();
}

TSQLiteVirtualTable* TSQLiteModule::AddTable(TObjectPtr<TSQLiteVirtualTable> table) {
  TSQLiteVirtualTable* result = table.get();
  Tables.Add(std::move(table));
  return result;
}

void TSQLiteModule::ReleaseTable(TSQLiteVirtualTable* table) {
  TObjectPtr<TSQLiteVirtualTable> owned = Tables.Extract(table);
  if (owned && owned->holds_ > 0) retired_.push_back(std::move(owned));
}

void TSQLiteModule::ReleaseAllTables() {
  while (Tables.Count() > 0) ReleaseTable(Tables.Items(Tables.Count() - 1));
}

void TSQLiteModule::TableReleasedBySQLite(TSQLiteVirtualTable* table) {
  if (table->holds_ > 0) --table->holds_;
  if (table->holds_ > 0) return;
  for (auto it = retired_.begin(); it != retired_.end(); ++it) {
    if (it->get() == table) {
      retired_.erase(it);  // frees the table, its cursors and its source
      return;
    }
  }
}

void TSQLiteModule::SetPendingError(std::exception_ptr error) {
  if (!pendingError_) pendingError_ = std::move(error);
}

void TSQLiteModule::RaisePendingError() {
  if (!pendingError_) return;
  std::exception_ptr error = std::exchange(pendingError_, nullptr);
  std::rethrow_exception(error);
}

int TSQLiteModule::ConnectTable(bool /*isCreate*/, sqlite3* db, int argc, const char* const* argv,
                                sqlite3_vtab** vtab, char** errMsg) {
  *vtab = nullptr;
  *errMsg = nullptr;
  try {
    if (argc < 3) return SQLITE_ERROR;
    std::string schema(argv[1] ? argv[1] : "");
    if (LowerCase(schema) == "main") schema.clear();
    if (!schema.empty()) schema = Connection.NormalizeObjectName(schema);
    const std::string name = Connection.NormalizeObjectName(argv[2] ? argv[2] : "");
    TSQLiteVirtualTable* table = Tables.FindTable(schema, name);
    if (!table) return SQLITE_ERROR;  // SQLite reports its own text
    table->Data->ForgetPosition();
    table->DeclareTable(db);
    table->Db = db;
    ++table->holds_;
    *vtab = table->Record();
    return SQLITE_OK;
  } catch (const std::exception& e) {
    // The table's own reason (a declaration SQLite refused included), not
    // SQLite's "vtable constructor failed".
    const std::string text = Connection.EncodeText(e.what());
    auto* copy = static_cast<char*>(Connection.SQLiteAPI().sqlite3_malloc(static_cast<int>(text.size() + 1)));
    if (copy) {
      std::memcpy(copy, text.c_str(), text.size() + 1);
      *errMsg = copy;
    }
    const auto* sqlite = dynamic_cast<const ESQLiteError*>(&e);
    return sqlite && sqlite->ErrorCode != SQLITE_OK ? sqlite->ErrorCode : SQLITE_ERROR;
  } catch (...) {
    return SQLITE_ERROR;
  }
}

// ---------------------------------------------------------------------------
// Callbacks

namespace {

TSQLiteVirtualTable* TableOf(sqlite3_vtab* vtab) { return TSQLiteVirtualTable::FromRecord(vtab); }
TSQLiteVirtualTableCursor* CursorOf(sqlite3_vtab_cursor* cursor) {
  return TSQLiteVirtualTableCursor::FromRecord(cursor);
}

// Runs body; an exception becomes the table's result code for it with its
// message as the table's error text.
template <class Body>
int GuardTable(TSQLiteVirtualTable* table, Body body) noexcept {
  try {
    table->Data->ForgetPosition();  // the body may move the source
    return body();
  } catch (const std::exception& e) {
    try {
      table->SetErrorMessage(table->GetErrorText(e));
      return table->GetErrorCode(e);
    } catch (...) {
      return SQLITE_ERROR;
    }
  } catch (...) {
    return SQLITE_ERROR;
  }
}

// Runs body of a callback whose result SQLite ignores; an exception becomes
// the module's pending error.
template <class Body>
int GuardPending(TSQLiteVirtualTable* table, Body body) noexcept {
  try {
    table->Data->ForgetPosition();
    body();
    return SQLITE_OK;
  } catch (...) {
    table->Module->SetPendingError(std::current_exception());
    return SQLITE_ERROR;
  }
}

int XCreate(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** vtab, char** err) {
  return static_cast<TSQLiteModule*>(aux)->ConnectTable(true, db, argc, argv, vtab, err);
}

int XConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** vtab, char** err) {
  return static_cast<TSQLiteModule*>(aux)->ConnectTable(false, db, argc, argv, vtab, err);
}

int XBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  TSQLiteVirtualTable* table = TableOf(vtab);
  const int rc = GuardTable(table, [&] {
    table->BestIndex(info);
    return SQLITE_OK;
  });
  // SQLITE_CONSTRAINT would tell SQLite to try another plan.
  return rc == SQLITE_CONSTRAINT ? SQLITE_ERROR : rc;
}

int XDisconnect(sqlite3_vtab* vtab) {
  TSQLiteVirtualTable* table = TableOf(vtab);
  table->Module->TableReleasedBySQLite(table);
  return SQLITE_OK;
}

int XDestroy(sqlite3_vtab* vtab) {
  TSQLiteVirtualTable* table = TableOf(vtab);
  GuardPending(table, [&] { table->Data->Close(); });
  table->Module->TableReleasedBySQLite(table);
  return SQLITE_OK;
}

int XOpen(sqlite3_vtab* vtab, sqlite3_vtab_cursor** cursor) {
  TSQLiteVirtualTable* table = TableOf(vtab);
  *cursor = nullptr;
  return GuardTable(table, [&] {
    *cursor = table->OpenCursor()->Record();
    return SQLITE_OK;
  });
}

int XClose(sqlite3_vtab_cursor* record) {
  TSQLiteVirtualTableCursor* cursor = CursorOf(record);
  TSQLiteVirtualTable* table = cursor->Table;
  return GuardPending(table, [&] { table->CloseCursor(cursor); });
}

// A value that does not convert to the column's kind fails the filter with
// SQLITE_CONSTRAINT and no text; anything else as GuardTable.
int XFilter(sqlite3_vtab_cursor* record, int idxNum, const char* idxStr, int argc, sqlite3_value** argv) {
  TSQLiteVirtualTableCursor* cursor = CursorOf(record);
  try {
    cursor->Table->Data->ForgetPosition();
    cursor->DoFilter(idxNum, idxStr, argc, argv);
    return SQLITE_OK;
  } catch (const EVariantTypeCastError&) {
    return SQLITE_CONSTRAINT;
  } catch (...) {
    return GuardTable(cursor->Table, [] () -> int { throw; });
  }
}

int XNext(sqlite3_vtab_cursor* record) {
  TSQLiteVirtualTableCursor* cursor = CursorOf(record);
  return GuardTable(cursor->Table, [&] {
    cursor->DoNext();
    return SQLITE_OK;
  });
}

int XEof(sqlite3_vtab_cursor* record) { return CursorOf(record)->AtEnd() ? 1 : 0; }

// xColumn's failure as the column's result; kept out of xColumn, which runs
// for every column of every row.
[[gnu::cold, gnu::noinline]] int ReportColumnError(TSQLiteVirtualTable* table, sqlite3_context* context,
                                                   const std::exception& e) noexcept {
  try {
    TSQLite3API& api = table->Host().SQLiteAPI();
    const std::string text = table->GetErrorText(e);
    api.sqlite3_result_error(context, text.c_str(), static_cast<int>(text.size()));
    const int code = table->GetErrorCode(e);
    if (code != SQLITE_ERROR) api.sqlite3_result_error_code(context, code);
    return code;
  } catch (...) {
    return SQLITE_ERROR;
  }
}

int XColumn(sqlite3_vtab_cursor* record, sqlite3_context* context, int column) {
  TSQLiteVirtualTableCursor* cursor = CursorOf(record);
  try {
    cursor->Column(context, column);
    return SQLITE_OK;
  } catch (const std::exception& e) {
    return ReportColumnError(cursor->Table, context, e);
  } catch (...) {
    return SQLITE_ERROR;
  }
}

int XRowid(sqlite3_vtab_cursor* record, sqlite3_int64* rowId) {
  TSQLiteVirtualTableCursor* cursor = CursorOf(record);
  return GuardTable(cursor->Table, [&] {
    int64_t value = -1;
    const int rc = cursor->GetRowId(value);
    *rowId = value;
    return rc;
  });
}

int XUpdate(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowId) {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return GuardTable(table, [&] { return table->Update(argc, argv, rowId); });
}

int XBegin(sqlite3_vtab* vtab) {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return GuardTable(table, [&] {
    table->Data->StartTransaction();
    return SQLITE_OK;
  });
}

// A failure here fails the commit; SQLite then calls xRollback.
int XSync(sqlite3_vtab* vtab) {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return GuardTable(table, [&] {
    table->Data->Sync();
    return SQLITE_OK;
  });
}

int XCommit(sqlite3_vtab* vtab) {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return GuardPending(table, [&] { table->Data->Commit(); });
}

int XRollback(sqlite3_vtab* vtab) {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return GuardPending(table, [&] { table->Data->Rollback(); });
}

// No SQL function is overloaded for virtual tables.
int XFindFunction(sqlite3_vtab* /*vtab*/, int /*argc*/, const char* /*name*/,
                  void (** /*function*/)(sqlite3_context*, int, sqlite3_value**), void** /*userData*/) {
  return 0;
}

// The registration keeps its name.
int XRename(sqlite3_vtab* /*vtab*/, const char* /*newName*/) { return SQLITE_OK; }

int XSavepoint(sqlite3_vtab* vtab, int savepoint) {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return GuardTable(table, [&] {
    table->Data->Savepoint(savepoint);
    return SQLITE_OK;
  });
}

int XRelease(sqlite3_vtab* vtab, int savepoint) {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return GuardTable(table, [&] {
    table->Data->ReleaseSavepoint(savepoint);
    return SQLITE_OK;
  });
}

int XRollbackTo(sqlite3_vtab* vtab, int savepoint) {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return GuardTable(table, [&] {
    table->Data->RollbackToSavepoint(savepoint);
    return SQLITE_OK;
  });
}

}  // namespace

const sqlite3_module& TSQLiteModule::ModuleRecord() {
  static const sqlite3_module record = [] {
    sqlite3_module m{};
    m.iVersion = 2;  // savepoints reach the sources
    m.xCreate = XCreate;
    m.xConnect = XConnect;
    m.xBestIndex = XBestIndex;
    m.xDisconnect = XDisconnect;
    m.xDestroy = XDestroy;
    m.xOpen = XOpen;
    m.xClose = XClose;
    m.xFilter = XFilter;
    m.xNext = XNext;
    m.xEof = XEof;
    m.xColumn = XColumn;
    m.xRowid = XRowid;
    m.xUpdate = XUpdate;
    m.xBegin = XBegin;
    m.xSync = XSync;
    m.xCommit = XCommit;
    m.xRollback = XRollback;
    m.xFindFunction = XFindFunction;
    m.xRename = XRename;
    m.xSavepoint = XSavepoint;
    m.xRelease = XRelease;
    m.xRollbackTo = XRollbackTo;
    return m;
  }();
  return record;
}

void TSQLiteModule::RegisterModule() {
  TSQLite3API& api = Connection.SQLiteAPI();
  const std::string name = Connection.EncodeText(Name);
  Connection.Check(api.sqlite3_create_module(api.Handle, name.c_str(), &ModuleRecord(), this));
}

}  // namespace ostrix
