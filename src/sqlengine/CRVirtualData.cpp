// The data source of a virtual table: values, declaration, plans, record
// walking and matching.
#include "sqlengine/CRVirtualData.h"

#include <cctype>

#include "base/MemData.h"
#include "platform/CodePages.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"
#include "sqlengine/SQLiteParser.h"

// The unit name that Reader passes to AssertionFailed together with the line.
#define OSTRIX_UNIT "CRVirtualData"

namespace ostrix {

// ---------------------------------------------------------------------------
// The column list of an INSERT

namespace {

// The tokens of SQL text that the column list needs: words, quoted names,
// single punctuation characters; strings, numbers and comments are passed
// over.
class TStatementTokens {
public:
  // tkWord is a bare word, keyword or name alike; tkName is a name in quotes, brackets or
  // backticks; tkOther covers strings and numbers. tkEnd also stands for a quote that is not
  // closed, so loops that stop at tkEnd end on broken text too.
  enum TKind : uint8_t { tkEnd, tkWord, tkName, tkPunct, tkOther };
  explicit TStatementTokens(std::string_view sql) : sql_(sql) {}

  // Sets Kind and Text together for one token and returns the kind. The queries below look at that
  // token, so Next has to run once before the first of them.
  TKind Next() {
    Text.clear();
    SkipBlanks();
    if (at_ >= sql_.size()) return Kind = tkEnd;
    const unsigned char c = static_cast<unsigned char>(sql_[at_]);
    // Bytes from 0x80 up count as letters, which keeps a UTF-8 name in one word without decoding
    // it.
    if (std::isalpha(c) || c == '_' || c >= 0x80) {
      while (at_ < sql_.size() && IsWordChar(static_cast<unsigned char>(sql_[at_]))) Text += sql_[at_++];
      return Kind = tkWord;
    }
    if (c == '"' || c == '[' || c == '`' || c == '\'') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      ++at_;
      while (at_ < sql_.size()) {
        if (sql_[at_] == close) {
          // A doubled closing quote stands for one such character: "a""b" gives the name a"b.
          // Brackets have no such escape, so a name in brackets ends at the first closing one.
          if (close != ']' && at_ + 1 < sql_.size() && sql_[at_ + 1] == close) {
            Text += close;
            at_ += 2;
            continue;
          }
          ++at_;
          // A single-quoted text is a string and so no name; a table or column written that way
          // makes InsertStatementColumns give up.
          return Kind = c == '\'' ? tkOther : tkName;
        }
        Text += sql_[at_++];
      }
      return Kind = tkEnd;  // unterminated
    }
    // Letters are consumed with the digits, so 0x1F is one token. A point is not, so 1.5 comes as
    // number, point, number. Text stays empty for numbers.
    if (std::isdigit(c)) {
      while (at_ < sql_.size() && IsWordChar(static_cast<unsigned char>(sql_[at_]))) ++at_;
      return Kind = tkOther;
    }
    Text = static_cast<char>(c);
    ++at_;
    return Kind = tkPunct;
  }
  // Asks for a bare word, so a table called "INTO" in quotes is not mistaken for the keyword.
  // Upper and lower case are equal.
  bool IsWord(std::string_view word) const { return Kind == tkWord && SameTextAscii(Text, word); }
  bool IsPunct(char c) const { return Kind == tkPunct && Text[0] == c; }
  // A keyword passes as a name as well, since both are tkWord; callers test for the keywords they
  // expect before or after.
  bool IsName() const { return Kind == tkWord || Kind == tkName; }

  TKind Kind = tkEnd;
  std::string Text;

private:
  // Takes an unsigned char because isalnum is undefined for negative values, which bytes of UTF-8
  // text would be as plain char.
  static bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }
  void SkipBlanks() {
    while (at_ < sql_.size()) {
      if (static_cast<unsigned char>(sql_[at_]) <= ' ') {
        ++at_;
      } else if (sql_.compare(at_, 2, "--") == 0) {
        while (at_ < sql_.size() && sql_[at_] != '\n') ++at_;
      } else if (sql_.compare(at_, 2, "/*") == 0) {
        const size_t end = sql_.find("*/", at_ + 2);
        // A block comment that is not closed runs to the end of the text, as SQLite reads it. Next
        // then finds nothing left and returns tkEnd.
        at_ = end == std::string_view::npos ? sql_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // A view, not a copy: the SQL text has to outlive the tokenizer.
  std::string_view sql_;
  size_t at_ = 0;
};

}  // namespace

// Walks the head of the statement token by token and stops at the column list or at the word in
// its place. Whenever the text is not of the expected form, the result goes back as constructed.
// For `INSERT OR IGNORE INTO main.t AS x (a, "b") VALUES ...` it lists a and b.
TInsertColumns InsertStatementColumns(std::string_view sql) {
  TInsertColumns result;
  TStatementTokens t(sql);
  t.Next();
  if (t.IsWord("WITH")) {
    // Passes over the common table expressions. The depth keeps words inside their parentheses
    // out, so a call of replace() within a subquery is not taken for the start of the statement.
    int depth = 0;
    for (;;) {
      t.Next();
      if (t.Kind == TStatementTokens::tkEnd) return result;
      if (t.IsPunct('(')) ++depth;
      if (t.IsPunct(')')) --depth;
      if (depth == 0 && (t.IsWord("INSERT") || t.IsWord("REPLACE"))) break;
    }
  }
  if (t.IsWord("INSERT")) {
    t.Next();
    if (t.IsWord("OR")) {
      // Skips OR and then the conflict word, such as IGNORE, whichever it is.
      t.Next();
      t.Next();
    }
  } else if (t.IsWord("REPLACE")) {
    t.Next();
  } else {
    return result;
  }
  if (!t.IsWord("INTO")) return result;
  t.Next();
  if (!t.IsName()) return result;
  t.Next();
  // The first name was the schema; the table name follows the point.
  if (t.IsPunct('.')) {
    t.Next();
    if (!t.IsName()) return result;
    t.Next();
  }
  if (t.IsWord("AS")) {
    t.Next();
    if (!t.IsName()) return result;
    t.Next();
  }
  if (t.IsPunct('(')) {
    // Collected apart from the result, so a list that breaks off leaves no partial names behind.
    std::vector<std::string> names;
    for (;;) {
      t.Next();
      if (!t.IsName()) return result;
      names.push_back(t.Text);
      t.Next();
      if (t.IsPunct(')')) break;
      if (!t.IsPunct(',')) return result;
    }
    result.Kind = TInsertColumns::icListed;
    result.Names = std::move(names);
  } else if (t.IsWord("DEFAULT")) {
    // DEFAULT VALUES gives no column a value.
    result.Kind = TInsertColumns::icNone;
  } else {
    // Any other token, such as VALUES or SELECT, means that no list was written, and then the
    // statement supplies all columns.
    result.Kind = TInsertColumns::icAll;
  }
  return result;
}

// Finds a row value directly followed by IN, such as "(a, b) IN (...)". The text is not parsed: a
// stack holds one entry for each open parenthesis, and what was seen at that level tells a row
// value from a call's arguments, a subquery or a plain term in parentheses.
bool ComparesRowValueIn(std::string_view sql) {
  // Words after which "(" opens an expression, not a call's arguments or a
  // name's column list: where a term of a WHERE or ON clause can start, and
  // a few more, which only make the answer err towards true.
  static constexpr std::string_view kOpeners[] = {
      "WHERE", "ON", "AND", "OR", "NOT", "HAVING", "WHEN", "THEN", "ELSE", "CASE", "SELECT",
      "BY", "SET", "IS", "DISTINCT", "ALL", "BETWEEN", "RETURNING", "LIKE", "GLOB"};
  struct TGroup {
    bool Expression;       // not a call's or a name's list
    bool Subquery = false;  // opens with SELECT, WITH or VALUES
    bool Comma = false;     // a comma at its own level
    bool Vector = false;    // its first token opened a row value
    int Tokens = 0;         // tokens at its own level (a nested group is one)
  };
  std::vector<TGroup> groups;
  TStatementTokens t(sql);
  TStatementTokens::TKind previous = TStatementTokens::tkEnd;
  // At the start of the text no token precedes, so a parenthesis there opens an expression.
  bool previousOpener = true;
  bool closedVector = false;  // the token before closed a row value
  for (t.Next(); t.Kind != TStatementTokens::tkEnd; t.Next()) {
    // Tested before the flag is cleared, so it holds for the one token that comes right after the
    // closing parenthesis.
    if (closedVector && t.IsWord("IN")) return true;
    closedVector = false;
    if (t.IsPunct(')')) {
      if (!groups.empty()) {
        const TGroup g = groups.back();
        groups.pop_back();
        // "(a, b)" has a comma at its own level and counts; "f(a, b)" does not, because f made the
        // group a call; "(SELECT a, b)" does not, because it is a subquery. The last part covers
        // further parentheses around a row value and nothing else.
        closedVector = g.Expression && !g.Subquery && (g.Comma || (g.Vector && g.Tokens == 1));
        // A row value alone in parentheses stays one: "((a, b)) IN".
        if (closedVector && !groups.empty() && groups.back().Tokens == 1) groups.back().Vector = true;
      }
    } else {
      if (!groups.empty()) {
        TGroup& g = groups.back();
        // The opening parenthesis of a nested group is counted here, in the group around it,
        // before the new group is pushed. That is why "((a, b))" leaves the outer group with one
        // token. The reference g must not be used after the push, which may move the vector.
        if (g.Tokens++ == 0) g.Subquery = t.IsWord("SELECT") || t.IsWord("WITH") || t.IsWord("VALUES");
        if (t.IsPunct(',')) g.Comma = true;
      }
      if (t.IsPunct('('))
        groups.push_back(TGroup{previous != TStatementTokens::tkName &&
                                (previous != TStatementTokens::tkWord || previousOpener)});
    }
    previous = t.Kind;
    previousOpener = false;
    // IN, VALUES and FROM are not among the openers, so a parenthesis right after them is read as
    // a list and its commas make no row value.
    if (t.Kind == TStatementTokens::tkWord)
      for (std::string_view word : kOpeners)
        if (SameTextAscii(t.Text, word)) previousOpener = true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TVirtualValue

TVirtualValue::TVirtualValue(const TVirtualValue& other)
    : ValueType(other.ValueType),
      Value(other.Value),
      IntValue(other.IntValue),
      FloatValue(other.FloatValue),
      WideStrValue(other.WideStrValue),
      State(other.State),
      blob_(other.blob_) {
  // Both values now point to one blob, and each destructor releases a reference, so the copy needs
  // one of its own.
  if (blob_) blob_->AddRef();
}

TVirtualValue::TVirtualValue(TVirtualValue&& other) noexcept
    : ValueType(other.ValueType),
      Value(std::move(other.Value)),
      IntValue(other.IntValue),
      FloatValue(other.FloatValue),
      WideStrValue(std::move(other.WideStrValue)),
      State(other.State),
      blob_(std::exchange(other.blob_, nullptr)) {
  // The source keeps no blob and becomes a plain NULL, so it can be destroyed or assigned again
  // without releasing what has moved here.
  other.ValueType = vvkNull;
  other.Value.Clear();
}

TVirtualValue& TVirtualValue::operator=(const TVirtualValue& other) {
  if (this != &other) {
    // Assigned member by member, into the memory the value holds already
    // (a search copies its plan's items for every filter); the blob's
    // reference is taken before the one held goes.
    Value = other.Value;
    WideStrValue = other.WideStrValue;
    if (other.blob_) other.blob_->AddRef();
    TSharedObject::ReleaseObject(std::exchange(blob_, other.blob_));
    ValueType = other.ValueType;
    IntValue = other.IntValue;
    FloatValue = other.FloatValue;
    State = other.State;
  }
  return *this;
}

TVirtualValue& TVirtualValue::operator=(TVirtualValue&& other) noexcept {
  if (this != &other) {
    // The old blob is set aside and released last, when the members of both values already agree
    // with each other. The moved-from value is left as NULL.
    TBlob* old = std::exchange(blob_, std::exchange(other.blob_, nullptr));
    ValueType = std::exchange(other.ValueType, vvkNull);
    Value = std::move(other.Value);
    other.Value.Clear();
    IntValue = other.IntValue;
    FloatValue = other.FloatValue;
    WideStrValue = std::move(other.WideStrValue);
    State = other.State;
    TSharedObject::ReleaseObject(old);
  }
  return *this;
}

TVirtualValue::~TVirtualValue() { TSharedObject::ReleaseObject(blob_); }

// Resets the kind and its payloads and gives the blob's reference back. State is not touched, so
// it survives this call and the setters that begin with it.
void TVirtualValue::Clear() {
  ValueType = vvkNull;
  Value.Clear();
  IntValue = 0;
  FloatValue = 0;
  WideStrValue.clear();
  TSharedObject::ReleaseObject(std::exchange(blob_, nullptr));
}

// The number is kept twice, as a plain field for the typed comparisons in MatchItem and as a
// Variant for MatchFieldValue. Both have to be set together, or the same term would compare
// differently on the two paths.
void TVirtualValue::SetInteger(int64_t value) {
  Clear();
  ValueType = vvkInteger;
  IntValue = value;
  Value = value;
}

void TVirtualValue::SetFloat(double value) {
  Clear();
  ValueType = vvkFloat;
  FloatValue = value;
  Value = value;
}

void TVirtualValue::SetAnsiText(std::string value) {
  Clear();
  ValueType = vvkAnsiText;
  Value = Variant(std::move(value));
}

// Takes a Variant that already holds the text, without making a string first. It has to be of type
// varString; StrValue returns an empty text for anything else.
void TVirtualValue::ShareAnsiText(Variant text) {
  Clear();
  ValueType = vvkAnsiText;
  Value = std::move(text);
}

const std::string& TVirtualValue::StrValue() const {
  // A reference is returned, so the empty answer needs an object that outlives the call. A
  // reference to a real text holds until the value is changed.
  static const std::string none;
  return ValueType == vvkAnsiText && Value.VType() == varString ? Value.StringValue() : none;
}

void TVirtualValue::SetWideText(std::u16string value) {
  Clear();
  ValueType = vvkWideText;
  WideStrValue = std::move(value);
  // Built from the member, since the parameter has just been moved from.
  Value = Variant(std::u16string_view(WideStrValue));
}

// Takes over the caller's reference: there is no AddRef here, and Clear or the destructor releases
// it later. A null blob leaves a NULL value.
void TVirtualValue::SetBlob(TBlob* blob) {
  Clear();
  if (!blob) return;
  ValueType = vvkBlob;
  blob_ = blob;
  blob->ToVariant(Value);
}

// ---------------------------------------------------------------------------
// TVirtualData: life cycle, declaration

TVirtualData::~TVirtualData() = default;

void TVirtualData::RefuseReplace() {
  throw EVirtualQueryError("REPLACE is not supported: a row of a virtual table is not replaced");
}

void TVirtualData::AfterConstruction() { SQLInfo = CreateSQLInfo(); }

void TVirtualData::BeforeDestruction() { ClearIndexes(); }

TObjectPtr<TVirtualSQLInfo> TVirtualData::CreateSQLInfo() {
  return CreateObject<TVirtualSQLInfo>(LiteKeywordLexems);
}

const TVirtualLocalIndexClass& TVirtualData::GetLocalIndexClass() const { return TVirtualLocalIndex::Class; }

// The comparisons at the end read field values through this, so a source that uses them has to
// supply a reader; without one the assertion reports it before the pointer is used.
const VirtualValueReader& TVirtualData::Reader() const {
  const VirtualValueReader* reader = GetValueReaderClass();
  if (!reader) AssertionFailed(OSTRIX_UNIT, __LINE__, "the data source has no value reader");
  return *reader;
}

void TVirtualData::InitFields(const TVirtualTypeInfos* typeInfos) {
  // The source has to be prepared before its fields can be described. The flag is set last, so a
  // DescribeFields that throws leaves the fields marked as not described, and CheckOpen still sees
  // that.
  if (!IsPrepared()) Prepare();
  DescribeFields(typeInfos);
  FieldsDescribed = true;
}

void TVirtualData::CheckOpen() {
  // Opens the source when its fields are not yet known, AutoOpen allows it and it is not open
  // already.
  if (!FieldsDescribed && AutoOpen && !IsOpen()) InternalOpen();
}

// The names do more than inform: SQLite derives a column's affinity from parts of the type name.
// "BIGINT" contains INT and gets integer affinity, "VARCHAR" contains CHAR and gets text, "MONEY"
// matches no part and gets numeric. Changing a name can therefore change how SQLite compares the
// column. Codes without a case are declared as BLOB.
std::string TVirtualData::GetFieldTypeName(const TVirtualFieldDesc& field) const {
  switch (field.DataType) {
    case dtUnknown: return "NULL";
    case dtString: return "VARCHAR";
    case dtExtString: return "EXTVARCHAR";
    case dtWideString: return "WVARCHAR";
    case dtExtWideString: return "EXTWVARCHAR";
    case dtChar: return "CHAR";
    case dtWideChar: return "WCHAR";
    case dtTinyInt: return "TINYINT";
    case dtSmallInt: return "SMALLINT";
    case dtInteger: return "INTEGER";
    case dtInt64: return "BIGINT";
    case dtByte: return "BYTE";
    case dtWord: return "WORD";
    case dtLongWord: return "LONGWORD";
    case dtUInt64: return "UBIGINT";
    case dtSingle: return "REAL";
    // The one name that depends on more than the type code: a scale makes it NUMERIC, which
    // changes the affinity from real to numeric.
    case dtFloat: return field.Scale == 0 ? "FLOAT" : "NUMERIC";
    case dtExtended: return "EXTENDED";
    case dtCurrency: return "MONEY";
    case dtBCD: return "BCD";
    case dtFmtBCD: return "FMTBCD";
    case dtDate: return "DATE";
    case dtTime: return "TIME";
    case dtDateTime: return "DATETIME";
    case dtTimeStamp: return "TIMESTAMP";
    case dtTimeStampOffset: return "TIMESTAMPOFFSET";
    case dtBoolean: return "BOOLEAN";
    case dtBytes: return "BYTES";
    case dtVarBytes: return "VARBYTES";
    case dtExtVarBytes: return "EXTVARBYTES";
    case dtBlob: return "BLOB";
    case dtMemo: return "TEXT";
    case dtWideMemo: return "WTEXT";
    case dtObject: return "OBJECT";
    case dtArray: return "ARRAY";
    case dtTable: return "ATABLE";
    case dtGuid: return "GUID";
    case dtCursor: return "CURSOR";
    case dtXML: return "XML";
    default: return "BLOB";
  }
}

// Adds length, precision or scale to the type name. A dtString field of length 20 gives
// VARCHAR(20); Length goes before Size, and with neither above 0 the bare name stays. The floats
// and decimals carry both numbers, as in NUMERIC(10, 2).
std::string TVirtualData::GetFieldTypeDeclaration(const TVirtualFieldDesc& field) const {
  std::string text = GetFieldTypeName(field);
  switch (field.DataType) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtChar:
    case dtWideChar:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtGuid:
      if (field.Length > 0)
        text += "(" + IntToStr(field.Length) + ")";
      else if (field.Size > 0)
        text += "(" + IntToStr(field.Size) + ")";
      break;
    case dtFloat:
      text += "(" + IntToStr(field.Size) + ", " + IntToStr(field.Scale) + ")";
      break;
    case dtBCD:
    case dtFmtBCD:
      // SQLite looks this collation up by name when it compares such a column, so one called BCD
      // has to be registered on the connection.
      text += "(" + IntToStr(field.Size) + ", " + IntToStr(field.Scale) + ") COLLATE BCD";
      break;
    case dtTime:
    case dtDateTime:
    case dtTimeStamp:
      if (field.Scale > 0) text += "(" + IntToStr(field.Scale) + ")";
      break;
    default:
      break;
  }
  return text;
}

std::string TVirtualData::GetTableDeclaration() {
  // Without fields there is no valid CREATE TABLE, so the caller gets an empty text and has to
  // test for it.
  if (FieldDescs.empty()) return std::string();
  std::string text;
  text.reserve(1024);
  text = "CREATE TABLE VT(";
  for (size_t i = 0; i < FieldDescs.size(); ++i) {
    const TVirtualFieldDesc& field = FieldDescs[i];
    // A name comes from the source (a file's column): always a quoted
    // identifier, whatever words this or a later SQLite reserves.
    text += DoubleQuoted(field.Name);
    text += ' ';
    // In a virtual table's declaration SQLite takes this word out of the type and leaves the
    // column out of SELECT *; it can still be named in a query. It has to stand before the type.
    if (field.Hidden) text += "HIDDEN ";
    text += GetFieldTypeDeclaration(field);
    // No NOT NULL, even for a column that refuses NULL: SQLite would take
    // it for the truth about every stored row and answer x IS NULL false
    // without asking, while a file can hold NULLs written before the column
    // was made required.
    // No PRIMARY KEY either: SQLite plans nothing by a key of a virtual
    // table that has row ids, yet for any key but a single INTEGER column it
    // keeps an index whose root page is a number of its own making, which
    // PRAGMA integrity_check then reports as an invalid page of the
    // in-memory database.
    if (i + 1 < FieldDescs.size()) text += ", ";
  }
  text += ")";
  return text;
}

// A wrong index raises out_of_range; a negative one turns into a huge size_t and is caught the
// same way.
uint16_t TVirtualData::GetFieldType(int32_t index) const { return FieldDescs.at(static_cast<size_t>(index)).DataType; }

uint16_t TVirtualData::GetFieldScale(int32_t index) const { return FieldDescs.at(static_cast<size_t>(index)).Scale; }

// ---------------------------------------------------------------------------
// Plans

namespace {

// Two plans are equal when they use the same local index and key item and have the same terms in
// the same order. The terms' values are left out, so one plan can serve searches for different
// values.
bool SamePlan(const TVirtualConstraint& a, const TVirtualConstraint& b) {
  if (a.LocalIndex != b.LocalIndex || a.KeyItem != b.KeyItem || a.Items.size() != b.Items.size()) return false;
  for (size_t i = 0; i < a.Items.size(); ++i) {
    const TVirtualConstraintItem& x = a.Items[i];
    const TVirtualConstraintItem& y = b.Items[i];
    if (x.FieldIndex != y.FieldIndex || x.ArgIndex != y.ArgIndex || x.Operation != y.Operation ||
        x.InList != y.InList)
      return false;
  }
  return true;
}

}  // namespace

void TVirtualData::GetIndexInfo(int32_t index, TVirtualConstraint& constraint) const {
  if (index < 0 || index >= IndexInfoCount()) RaiseListIndexError(index);
  // Hands out a copy, so a search can put its values into the items without changing the stored
  // plan.
  constraint = IndexInfos[static_cast<size_t>(index)];
}

// Returns a position from 0, or -1 when no stored plan has the same shape.
int32_t TVirtualData::FindIndexInfo(const TVirtualConstraint& constraint) const {
  for (size_t i = 0; i < IndexInfos.size(); ++i)
    if (SamePlan(IndexInfos[i], constraint)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TVirtualData::AddIndexInfo(const TVirtualConstraint& constraint) {
  IndexInfos.push_back(constraint);
  // The new count, one more than the plan's position: the first plan added returns 1, although
  // GetIndexInfo reads it at 0.
  return IndexInfoCount();
}

// Adds up the terms in use: 1 for the row id, 5 for a key or auto-increment field, 10 for any
// other. A key and an ordinary field together cost 15. If no term is in use, the cost is 10 per
// column, so 40 for a table of four.
void TVirtualData::EstimateCost(const TVirtualConstraint& constraint, int32_t& cost) {
  cost = 0;
  for (const TVirtualConstraintItem& item : constraint.Items) {
    if (!item.InUse()) continue;
    if (item.FieldIndex == VirtualRowIdField) {
      cost += 1;
      continue;
    }
    const bool key = item.FieldIndex >= 0 && static_cast<size_t>(item.FieldIndex) < FieldDescs.size() &&
                     (FieldDescs[static_cast<size_t>(item.FieldIndex)].IsKey ||
                      FieldDescs[static_cast<size_t>(item.FieldIndex)].IsAutoIncrement);
    cost += key ? 5 : 10;
  }
  if (cost == 0) cost = 10 * static_cast<int32_t>(FieldDescs.size());
}

bool TVirtualData::IsCollationFilterable(int32_t /*fieldIndex*/, uint8_t collation,
                                         std::string_view /*collationName*/) {
  // The base answer looks at the collation kind alone, not at the field or the collation's name.
  return collation == vclBinary;
}

// ---------------------------------------------------------------------------
// Local indexes

TVirtualLocalIndex* TVirtualData::GetLocalIndex(int32_t index) const {
  if (index < 0 || index >= LocalIndexCount()) RaiseListIndexError(index);
  // The list keeps ownership; the pointer must not be used once the index has been deleted or
  // ClearIndexes has run.
  return LocalIndexes[static_cast<size_t>(index)].second.get();
}

int32_t TVirtualData::FindLocalIndex(std::string_view name) const {
  for (size_t i = 0; i < LocalIndexes.size(); ++i)
    if (LocalIndexes[i].first == name) return static_cast<int32_t>(i);
  return -1;
}

// Does not look for the name first. With two entries of one name the search finds the older one,
// so a caller that wants unique names asks FindLocalIndex before adding.
int32_t TVirtualData::AddLocalIndex(std::string name, TObjectPtr<TVirtualLocalIndex> index) {
  LocalIndexes.emplace_back(std::move(name), std::move(index));
  return LocalIndexCount() - 1;
}

// The base offers no index for any constraint.
int32_t TVirtualData::FindIndex(TVirtualConstraint& /*constraint*/) { return -1; }

void TVirtualData::DeleteLocalIndex(std::string_view name) {
  const int32_t index = FindLocalIndex(name);
  // Later indexes move down by one, so a position found before this call may point to another
  // index afterwards. An unknown name is ignored.
  if (index >= 0) LocalIndexes.erase(LocalIndexes.begin() + index);
}

void TVirtualData::DeleteRecordFromIndexes(int64_t rowId) {
  for (auto& entry : LocalIndexes) entry.second->DeleteRecord(rowId);
}

// Both lists go together, because a stored plan carries the local index it was made for and would
// refer to one that is gone.
void TVirtualData::ClearIndexes() {
  LocalIndexes.clear();
  IndexInfos.clear();
}

// The changed values are not looked at: indexes and plans are dropped as a whole and have to be
// built again, which costs time but cannot leave an index that disagrees with the data.
void TVirtualData::DataChanged(TVirtualValues& /*values*/) { ClearIndexes(); }

// ---------------------------------------------------------------------------
// Record walking

int64_t TVirtualData::GetFirstRecord(TVirtualConstraint* constraint) {
  // Record ids are returned from this function, and -1 stands for no record.
  if (!constraint) return -1;
  if (constraint->Items.size() == 1) {
    const TVirtualConstraintItem& item = constraint->Items[0];
    // A search for one row id given as an integer goes straight to the record instead of walking.
    // With a further term, or a number given as float or text, the walk below is used and
    // CompareRowId does the matching.
    if (item.FieldIndex == VirtualRowIdField && item.Operation == vcoEqual && item.Value.ValueType == vvkInteger) {
      const int64_t rowId = item.Value.IntValue;
      SetCurrentRecord(rowId);
      ReadCurrentRecord();
      return rowId;
    }
  }
  // LocateNext moves before it tests, so the source has to stand before its first record here; a
  // record that is already current would be passed over.
  return LocateNext(*constraint) ? GetCurrentRecord() : -1;
}

int64_t TVirtualData::GetNextRecord(int64_t current, TVirtualConstraint* constraint) {
  if (current == -1 || !constraint) return -1;
  // The position is set again from the caller's record, so the walk goes on from the right place
  // even if something else moved the source in between.
  SetCurrentRecord(current);
  return LocateNext(*constraint) ? GetCurrentRecord() : -1;
}

bool TVirtualData::LocateNext(TVirtualConstraint& constraint) {
  for (;;) {
    // Asked twice on purpose: before the move so as not to step beyond the end, and after it
    // because the move itself may have reached the end.
    if (IsEof(&constraint)) return false;
    MoveNext();
    if (IsEof(&constraint)) return false;
    if (!IsFilteredOut(constraint, -1)) {
      // Called for a record that has passed the filter; those filtered out are skipped without it.
      ReadCurrentRecord();
      return true;
    }
  }
}

// The terms are joined by AND, so the first that fails decides, and a constraint without items
// filters nothing out. skipItem is the position of a term to leave untested; -1 tests them all.
bool TVirtualData::IsFilteredOut(TVirtualConstraint& constraint, int32_t skipItem) {
  for (size_t i = 0; i < constraint.Items.size(); ++i) {
    if (static_cast<int32_t>(i) == skipItem) continue;
    if (!MatchItem(constraint.Items[i])) return true;
  }
  return false;
}

void TVirtualData::EnsureOpen() {
  if (!IsOpen()) GetFirstRecord(nullptr);
}

void TVirtualData::GetFieldValue(Variant& value, int32_t index, bool& isNull) {
  // Cleared before the test, so a NULL field does not leave the previous record's value behind.
  value.Clear();
  isNull = IsFieldNull(index);
  if (!isNull) GetFieldVariant(value, index);
}

namespace {

// The row id r against a number; false in ok when the value is no number.
int CompareRowId(int64_t r, const TVirtualValue& value, bool& ok) {
  ok = true;
  bool isInteger = false;
  int64_t integer = 0;
  double real = 0;
  switch (value.ValueType) {
    case vvkInteger:
      isInteger = true;
      integer = value.IntValue;
      break;
    case vvkFloat:
      real = value.FloatValue;
      break;
    case vvkAnsiText:
      // Text is converted by SQLite's rules for numbers, so a row id can be compared with '12' as
      // well as with 12.
      ok = SQLiteTextToNumber(value.StrValue(), isInteger, integer, real);
      break;
    case vvkWideText:
      ok = SQLiteTextToNumber(Utf16ToUtf8(value.WideStrValue), isInteger, integer, real);
      break;
    default:
      ok = false;
  }
  if (!ok) return 0;
  if (isInteger) return r < integer ? -1 : (r > integer ? 1 : 0);
  // As a double, the row id 9007199254740993 would round to 9007199254740992 and seem equal to it.
  // Where long double is wider than double, the two stay apart.
  const long double x = static_cast<long double>(r);
  const long double y = static_cast<long double>(real);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

bool TVirtualData::MatchItem(const TVirtualConstraintItem& item) {
  // SQLite tests an IN whose values came at once itself; its first value
  // alone narrows nothing.
  if (item.InList) return true;
  // True means that the record passes this term. In doubt the answer leans that way where SQLite
  // tests again: a row let through costs a second test, while a row dropped here is lost to the
  // query.
  const uint8_t op = item.Operation;
  if (item.FieldIndex == VirtualRowIdField) {
    if (op == vcoIsNull || op == vcoIsNotNull) return MatchFieldValue(VirtualRowIdField, op, Null(), vclBinary);
    // Relies on the six comparisons lying between vcoEqual and vcoNotEqual in the enumeration; a
    // new operation must not be put between them without a case in VirtualOperationHolds.
    if (op < vcoEqual || op > vcoNotEqual) return false;
    bool ok;
    const int c = CompareRowId(GetCurrentRecord(), item.Value, ok);
    return ok ? VirtualOperationHolds(op, c) : true;  // a value that is no number decides nothing here
  }
  if (item.Value.ValueType == vvkNull) {
    // A comparison with NULL is never true.
    if (op == vcoIsNull || op == vcoIsNotNull) return MatchFieldValue(item.FieldIndex, op, Null(), item.Collation);
    return false;
  }
  if (item.SourceFilter) {
    // A converted number is compared in its own type, without the detour through a Variant. Other
    // kinds, and values not converted, use the general comparison below.
    if (item.Converted) {
      if (item.Value.ValueType == vvkInteger) return MatchFieldInt64(item.FieldIndex, op, item.Value.IntValue);
      if (item.Value.ValueType == vvkFloat) return MatchFieldFloat(item.FieldIndex, op, item.Value.FloatValue);
    }
    return MatchFieldValue(item.FieldIndex, op, item.Value.Value, item.Collation);
  }
  // A term SQLite tests again: the source only narrows where the converted
  // value compares as SQLite compares it; any other value passes.
  Variant converted;
  // A value that cannot be brought to the field's type decides nothing, so the record stays in and
  // SQLite judges it.
  if (!ValueToVariant(item.FieldIndex, item.Value, converted)) return true;
  return MatchFieldValue(item.FieldIndex, op, converted, item.Collation);
}

// ---------------------------------------------------------------------------
// Comparisons

bool VirtualOperationHolds(uint8_t operation, int c) {
  // c is the field's value against the term's, in that order: field 3 and value 5 give -1, so
  // vcoLess and vcoNotEqual hold. An operation without a case does not hold.
  switch (operation) {
    case vcoEqual: return c == 0;
    case vcoGreater: return c > 0;
    case vcoLess: return c < 0;
    case vcoGreaterOrEqual: return c >= 0;
    case vcoLessOrEqual: return c <= 0;
    case vcoNotEqual: return c != 0;
    default: return false;
  }
}

int TVirtualData::CompareInt64(int64_t field, int64_t record, int64_t value) {
  const int64_t a = Reader().ReadInt64(*this, field, record);
  // Compared, not subtracted, since the difference of two 64-bit numbers can overflow and come out
  // with the wrong sign.
  return a < value ? -1 : (a > value ? 1 : 0);
}

int TVirtualData::CompareFloat(int64_t field, int64_t record, double value) {
  return CompareVirtualFloat(Reader().ReadFloat(*this, field, record), value);
}

int TVirtualData::CompareAnsiString(int64_t field, int64_t record, std::string_view value, uint8_t collation,
                                    std::string_view /*collationName*/) {
  return CompareVirtualText(Reader().ReadAnsiString(*this, field, record), value, collation);
}

int TVirtualData::CompareWideString(int64_t field, int64_t record, std::u16string_view value, uint8_t collation,
                                    std::string_view /*collationName*/) {
  // Both sides are turned into UTF-8, so wide fields follow the same comparison and collation
  // rules as the UTF-8 fields above, at the price of two conversions per record.
  return CompareVirtualText(Utf16ToUtf8(Reader().ReadWideString(*this, field, record)), Utf16ToUtf8(value),
                            collation);
}

// The base does not compare Variants and answers -2 whatever it is given. VirtualOperationHolds
// would read that as less, so a caller has to test for it first.
int TVirtualData::CompareVariant(int64_t /*field*/, int64_t /*record*/, const Variant& /*value*/) { return -2; }

}  // namespace ostrix
