// A list-backed data source for the virtual-table tests: rows in a map from
// row id to values, every term decided with SQLite's comparison rules (the
// column's affinity, then class order NULL < numbers < text < blob, text by
// collation), key equality served through a local index. Plus a database
// with the module registered on it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/MemData.h"
#include "platform/CodePages.h"
#include "platform/NumText.h"
#include "platform/Unicode.h"
#include "sqlengine/CRVirtualData.h"
#include "sqlengine/SQLiteModule.h"

namespace ostrix::vtabtest {

// A constraint violation of the list source; its table answers 19.
class ETestConstraintError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ETestConstraintError"; }
};

enum class Affinity { Integer, Text, Blob, Real, Numeric };

// SQLite's affinity rule over a declared type.
inline Affinity AffinityOf(std::string_view declaredType) {
  // The order of the tests decides when several names occur: POINT contains INT and so gets
  // Integer affinity. Upper-casing first makes the match independent of case.
  const std::string t = UpperCase(declaredType);
  if (t.find("INT") != std::string::npos) return Affinity::Integer;
  if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
      t.find("TEXT") != std::string::npos)
    return Affinity::Text;
  // An empty declaration counts as Blob, for which ApplyAffinity converts nothing.
  if (t.find("BLOB") != std::string::npos || t.empty()) return Affinity::Blob;
  if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
      t.find("DOUB") != std::string::npos)
    return Affinity::Real;
  return Affinity::Numeric;
}

// A value as SQLite classes it.
struct SqlValue {
  // The kind tells which of the members below counts; after a conversion the others may hold
  // leftovers.
  enum Kind { Null, Integer, Real, Text, Blob } kind = Null;
  int64_t i = 0;
  double r = 0;
  std::string s;  // text or blob bytes
};

// Sorts a variant into one of the five kinds. Whatever is not null, an object, a string or a
// floating-point number is read as a 64-bit integer.
inline SqlValue SqlValueOf(const Variant& v) {
  SqlValue x;
  const TVarType vt = v.VType();
  if (vt == varEmpty || vt == varNull) return x;
  if (vt == varObjectRef) {
    auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(v));
    x.kind = SqlValue::Blob;
    // An object that is not a TBlob ends as an empty blob.
    if (blob) {
      const std::vector<uint8_t> bytes = blob->GetAsBytes();
      x.s.assign(bytes.begin(), bytes.end());
    }
    return x;
  }
  if (VarIsStr(v)) {
    x.kind = SqlValue::Text;
    x.s = VarToStr(v);
    return x;
  }
  if (vt == varDouble || vt == varSingle) {
    x.kind = SqlValue::Real;
    x.r = v.AsDouble();
    return x;
  }
  x.kind = SqlValue::Integer;
  x.i = v.AsInt64();
  return x;
}

// Converts x in place. Text turns into a number under the three numeric affinities when it parses
// as one; otherwise it stays text and so sorts after numbers. A real under Integer affinity stays
// real, which does no harm to the result because CompareSQLite compares integers and reals by
// value. Blobs and nulls pass unchanged.
inline void ApplyAffinity(SqlValue& x, Affinity affinity) {
  if (affinity == Affinity::Integer || affinity == Affinity::Real || affinity == Affinity::Numeric) {
    bool isInteger;
    int64_t integer;
    double real;
    if (x.kind == SqlValue::Text && SQLiteTextToNumber(x.s, isInteger, integer, real)) {
      x.kind = isInteger ? SqlValue::Integer : SqlValue::Real;
      x.i = integer;
      x.r = real;
    }
  } else if (affinity == Affinity::Text) {
    if (x.kind == SqlValue::Integer) {
      x.s = IntToStr(x.i);
      x.kind = SqlValue::Text;
    } else if (x.kind == SqlValue::Real) {
      x.s = SQLiteRealToText(x.r);
      x.kind = SqlValue::Text;
    }
  }
}

// string::compare may return any magnitude; this reduces it to -1, 0 or 1.
inline int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Takes copies because trimming and folding change the strings. RTrim drops trailing spaces and
// NoCase folds A to Z alone, so "ABC" equals "abc" but letters outside ASCII stay distinct. Other
// collations compare the bytes as they are.
inline int CompareTextSQLite(std::string a, std::string b, uint8_t collation) {
  if (collation == vclRTrim) {
    while (!a.empty() && a.back() == ' ') a.pop_back();
    while (!b.empty() && b.back() == ' ') b.pop_back();
  }
  if (collation == vclNoCase) {
    for (char& c : a)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    for (char& c : b)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return Sign(a.compare(b));
}

// SQLite's comparison of two non-NULL values.
inline int CompareSQLite(const SqlValue& a, const SqlValue& b, uint8_t collation) {
  // Ranks are 1 for numbers, 2 for text and 3 for the rest. A Null would share rank 3 with blobs,
  // which is why MatchFieldValue returns before comparing when either side is null.
  const auto rank = [](const SqlValue& x) {
    return x.kind == SqlValue::Integer || x.kind == SqlValue::Real ? 1 : (x.kind == SqlValue::Text ? 2 : 3);
  };
  if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
  if (rank(a) == 1) {
    // Two integers are compared exactly, without a detour through floating point. A mixed pair
    // goes through long double, which loses fewer digits of a large integer than double where the
    // platform's type is wider.
    if (a.kind == SqlValue::Integer && b.kind == SqlValue::Integer) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    const long double x = a.kind == SqlValue::Integer ? static_cast<long double>(a.i) : a.r;
    const long double y = b.kind == SqlValue::Integer ? static_cast<long double>(b.i) : b.r;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (rank(a) == 2) return CompareTextSQLite(a.s, b.s, collation);
  // Blobs compare byte by byte, and a blob that is a prefix of the other sorts first.
  return Sign(a.s.compare(b.s));
}

// Leaves FieldNo alone; DescribeFields numbers the fields by their position.
inline TVirtualFieldDesc Field(std::string name, uint16_t dataType, uint16_t size = 0, uint16_t scale = 0,
                               bool key = false, bool required = false) {
  TVirtualFieldDesc f;
  f.Name = std::move(name);
  f.DataType = dataType;
  f.Size = size;
  f.Scale = scale;
  f.IsKey = key;
  f.Required = required;
  return f;
}

class TListVirtualData;

// Local index over the rows of a TListVirtualData: column handles are field
// numbers, record handles row ids.
class TListLocalIndex : public TVirtualLocalIndex {
public:
  OSTRIX_CLASS(TListLocalIndex, TVirtualLocalIndex, TClassImpl<TListLocalIndex, TVirtualLocalIndexClass>)
  using TVirtualLocalIndex::TVirtualLocalIndex;

  int64_t GetFieldKind(int32_t fieldNo) override { return fieldNo; }
  int64_t GetItemRecord(int64_t entry) override { return entry; }
  int CompareRecords(int64_t kind, int64_t entry, int64_t pivotEntry, uint8_t collation,
                     std::string_view collationName) override;
  // These range tests rest on the numeric order of the dt constants: everything from dtTinyInt to
  // dtUInt64 counts as an integer, both ends included.
  bool IsIntegerKind(int64_t kind) override { return TypeOf(kind) >= dtTinyInt && TypeOf(kind) <= dtUInt64; }
  bool IsDateTimeKind(int64_t kind) override { return TypeOf(kind) >= dtDate && TypeOf(kind) <= dtDateTime; }
  bool IsFloatKind(int64_t kind) override { return TypeOf(kind) >= dtSingle && TypeOf(kind) <= dtExtended; }
  bool IsAnsiStringKind(int64_t kind) override {
    return TypeOf(kind) == dtString || TypeOf(kind) == dtChar || TypeOf(kind) == dtMemo;
  }
  bool IsWideStringKind(int64_t kind) override {
    return TypeOf(kind) == dtWideString || TypeOf(kind) == dtWideChar || TypeOf(kind) == dtWideMemo;
  }

private:
  // The kind is the field number from GetFieldKind, so it indexes FieldDescs directly; at() throws
  // if DescribeFields has not filled the list that far.
  uint16_t TypeOf(int64_t kind) const { return Owner->FieldDescs.at(static_cast<size_t>(kind)).DataType; }
};

// Reads by row id and field number through ValueAt, so it neither needs nor moves the source's
// current record.
class ListValueReader : public VirtualValueReader {
public:
  int64_t ReadInt64(TVirtualData& data, int64_t field, int64_t record) const override;
  double ReadFloat(TVirtualData& data, int64_t field, int64_t record) const override;
  std::string ReadAnsiString(TVirtualData& data, int64_t field, int64_t record) const override;
  std::u16string ReadWideString(TVirtualData& data, int64_t field, int64_t record) const override;
};

// Rows live in a map ordered by row id, with a cursor made of pos_ and beforeFirst_. A scan starts
// at GetFirstRecord, which puts the cursor before the first row, and MoveNext advances it;
// SetCurrentRecord jumps to an id. The field readers and matchers work on the row under the
// cursor. Public counters and flags let a test see what was called and provoke failures.
class TListVirtualData : public TVirtualData {
public:
  OSTRIX_CLASS(TListVirtualData, TVirtualData, TClassDesc)

  explicit TListVirtualData(std::vector<TVirtualFieldDesc> fields) : fields_(std::move(fields)) {
    Filterable = true;
    filterable_.assign(fields_.size(), true);
  }

  // ---- set-up
  // Adds a row; the row id is the integer key (field 0) when there is one,
  // else the next free id.
  int64_t AddRow(std::vector<Variant> values) {
    // An id already present is overwritten here, whereas InsertRecord raises. The local index is
    // filled from the rows when FindIndex first builds it and AddRow does not extend it, so set-up
    // rows belong before the first keyed search.
    int64_t id = NextId();
    if (!values.empty() && IsIntegerField(0) && !values[0].IsNull() && !values[0].IsEmpty()) id = values[0].AsInt64();
    rows_[id] = std::move(values);
    return id;
  }
  // With false, the source reports that it does not decide terms on this field.
  void SetFilterable(int field, bool value) { filterable_.at(static_cast<size_t>(field)) = value; }
  void SetAllFilterable(bool value) { filterable_.assign(fields_.size(), value); }
  // The source decides terms on field under that collation.
  void DeclareCollation(int field, uint8_t collation) { collations_.insert({field, collation}); }
  // The source takes the values of an IN on field at once.
  void TakeInAtOnce(int field) { inAtOnce_.insert(field); }

  // ---- inspection
  const std::map<int64_t, std::vector<Variant>>& Rows() const { return rows_; }
  const std::vector<Variant>& Row(int64_t id) const { return rows_.at(id); }
  // One entry per successful insert or update and per delete, in order, such as "insert 3",
  // "update 3" or "delete 3 " followed by the integer of the first value.
  std::vector<std::string> Calls;
  TVirtualValues LastValues;     // as the last write received them
  TVirtualValues ChangedValues;  // as DataChanged received them
  int IndexSearches = 0;  // searches through the key's local index
  int Transactions = 0, Commits = 0, Rollbacks = 0, Closes = 0, CursorsClosedCount = 0;
  std::vector<TVirtualConstraint> EstimatedConstraints;
  TVirtualConstraint LastFilter;  // the constraint of the last search
  int Filters = 0;
  bool FailEstimate = false;
  // Failures on demand.
  int FailReadField = -1;        // GetFieldVariant of that field raises
  // Negative turns it off. The count is of LocateNext calls since GetFirstRecord: with 2, the
  // first two calls proceed and the third raises; with 0 the first one does.
  int FailLocateAfter = -1;      // LocateNext raises after that many rows
  bool FailClose = false;

  // ---- TVirtualData
  void DescribeFields(const TVirtualTypeInfos*) override {
    FieldDescs = fields_;
    // The position serves as the field handle throughout: in the local index, in the value reader
    // and in the row vectors.
    for (size_t i = 0; i < FieldDescs.size(); ++i) FieldDescs[i].FieldNo = static_cast<int32_t>(i);
  }
  const VirtualValueReader* GetValueReaderClass() const override {
    // The reader has no state, so one static object serves all sources.
    static const ListValueReader reader;
    return &reader;
  }
  const TVirtualLocalIndexClass& GetLocalIndexClass() const override { return TListLocalIndex::Class; }
  bool IsOpen() override { return true; }
  // The cursor and located_ are reset before the base method runs, so the search it starts begins
  // before the first row and FailLocateAfter counts afresh. A null constraint leaves LastFilter
  // and Filters as they were.
  int64_t GetFirstRecord(TVirtualConstraint* constraint) override {
    if (constraint) {
      LastFilter = *constraint;
      ++Filters;
    }
    beforeFirst_ = true;
    pos_ = rows_.end();
    located_ = 0;
    return TVirtualData::GetFirstRecord(constraint);
  }
  bool LocateNext(TVirtualConstraint& constraint) override {
    if (FailLocateAfter >= 0 && located_ >= FailLocateAfter) throw Exception("scan failed");
    ++located_;
    // Without a local index the base class does the search.
    if (constraint.LocalIndex < 0) return TVirtualData::LocateNext(constraint);
    // Key equality: the run of equal keys in the local index.
    TVirtualLocalIndex& index = *GetLocalIndex(constraint.LocalIndex);
    // Repeats while an entry of the run has the right key but is rejected by the rest of the
    // constraint.
    for (;;) {
      int32_t p;
      // A negative position means that this search has not used the index yet. With sorted ids 1,
      // 3, 7 and key 3, Find gives position 1; the next call tries position 2, finds 7, and ends
      // the search because the key no longer matches.
      if (constraint.IndexPosition < 0) {
        ++IndexSearches;
        p = index.Find(constraint);
        if (p < 0) return false;
      } else {
        p = constraint.IndexPosition + 1;
      }
      if (p >= static_cast<int32_t>(index.Records.size())) return false;
      constraint.IndexPosition = p;
      // MatchItem and IsFilteredOut are given no record, so the cursor must stand on the candidate
      // first.
      SetCurrentRecord(index.Records[static_cast<size_t>(p)]);
      if (!MatchItem(constraint.Items[static_cast<size_t>(constraint.KeyItem)])) return false;  // past the run
      if (!IsFilteredOut(constraint, -1)) {
        ReadCurrentRecord();
        return true;
      }
    }
  }
  // The first move goes to the first row, which is already the end when there are no rows. At the
  // end the cursor stays put, since advancing an end iterator is undefined.
  void MoveNext() override {
    if (beforeFirst_) {
      pos_ = rows_.begin();
      beforeFirst_ = false;
    } else if (pos_ != rows_.end()) {
      ++pos_;
    }
  }
  // Before the first move pos_ is also at the end, so beforeFirst_ has to be tested to avoid
  // reporting the end too early.
  bool IsEof(TVirtualConstraint*) override { return !beforeFirst_ && pos_ == rows_.end(); }
  int64_t GetCurrentRecord() override { return !beforeFirst_ && pos_ != rows_.end() ? pos_->first : -1; }
  // An unknown id leaves the cursor at the end: IsEof is then true and reading a field raises.
  void SetCurrentRecord(int64_t rowId) override {
    beforeFirst_ = false;
    pos_ = rows_.find(rowId);
  }
  // An empty variant counts as null, just as in SqlValueOf.
  bool IsFieldNull(int32_t index) override {
    const Variant& v = Current().at(static_cast<size_t>(index));
    return v.IsNull() || v.IsEmpty();
  }
  void GetFieldVariant(Variant& value, int32_t index) override {
    if (index == FailReadField) throw Exception("field cannot be read");
    const Variant& v = Current().at(static_cast<size_t>(index));
    if (IsBlobField(index)) {
      // A fresh blob each time; released again by ReleaseFieldValue.
      TBlob* blob = NewSharedObject<TBlob>();
      // Rows keep blob bytes in a string variant; RowOf stores them that way too.
      const std::string& bytes = v.StringValue();
      blob->Write(0, static_cast<uint32_t>(bytes.size()), bytes.data());
      blob->ToVariant(value);
      ++liveBlobs_;
      return;
    }
    value = v;
  }
  void ReleaseFieldValue(Variant& value) override {
    if (value.VType() == varObjectRef) {
      // The object is reached through value, so it must be released before Clear drops the
      // reference.
      TSharedObject::FromVariant(value)->Release();
      --liveBlobs_;
    }
    value.Clear();
  }
  // Zero once every blob handed out by GetFieldVariant has come back through ReleaseFieldValue;
  // anything above that is a leak.
  int LiveBlobs() const { return liveBlobs_; }

  // The two null tests are answered first, since they need no value. After that a null on either
  // side makes the term false, whatever the operation. A negative field index never matches.
  bool MatchFieldValue(int32_t fieldIndex, uint8_t operation, const Variant& value, uint8_t collation) override {
    if (fieldIndex < 0) return false;
    Variant rowValue;
    bool isNull = IsFieldNull(fieldIndex);
    if (operation == vcoIsNull) return isNull;
    if (operation == vcoIsNotNull) return !isNull;
    if (isNull || value.IsNull() || value.IsEmpty()) return false;
    SqlValue row = StoredSqlValue(fieldIndex);
    SqlValue rhs = SqlValueOf(value);
    // The affinity of the column is applied to the compared value, not to the stored one: against
    // a column declared with INT, the text "10" becomes the number 10 and equals a stored 10.
    ApplyAffinity(rhs, AffinityOf(GetFieldTypeDeclaration(FieldDescs[static_cast<size_t>(fieldIndex)])));
    return VirtualOperationHolds(operation, CompareSQLite(row, rhs, collation));
  }
  bool MatchFieldInt64(int32_t fieldIndex, uint8_t operation, int64_t value) override {
    // Goes through the variant form so that affinity applies here as well: on a text column 5
    // becomes "5" and is compared bytewise.
    return MatchFieldValue(fieldIndex, operation, Variant(value), vclBinary);
  }
  bool MatchFieldFloat(int32_t fieldIndex, uint8_t operation, double value) override {
    return MatchFieldValue(fieldIndex, operation, Variant(value), vclBinary);
  }
  bool IsFieldFilterable(int32_t fieldIndex) override { return filterable_.at(static_cast<size_t>(fieldIndex)); }
  bool TakesInAtOnce(int32_t fieldIndex) override { return inAtOnce_.count(fieldIndex) > 0; }
  bool IsCollationFilterable(int32_t fieldIndex, uint8_t collation, std::string_view name) override {
    // Pairs from DeclareCollation add to what the base class accepts and never take anything away.
    return TVirtualData::IsCollationFilterable(fieldIndex, collation, name) ||
           collations_.count({fieldIndex, collation}) > 0;
  }
  void EstimateCost(const TVirtualConstraint& constraint, int32_t& cost) override {
    // Raises before recording, so a failed estimate leaves no entry in EstimatedConstraints.
    if (FailEstimate) throw Exception("cannot plan");
    EstimatedConstraints.push_back(constraint);
    TVirtualData::EstimateCost(constraint, cost);
  }
  // Equality on the integer key is served by the local index "Id".
  int32_t FindIndex(TVirtualConstraint& constraint) override {
    // KeyItem may be negative or out of range, in which case there is no term to serve and -1 is
    // returned.
    if (constraint.KeyItem < 0 || constraint.KeyItem >= static_cast<int32_t>(constraint.Items.size())) return -1;
    const TVirtualConstraintItem& key = constraint.Items[static_cast<size_t>(constraint.KeyItem)];
    if (key.FieldIndex != 0 || key.Operation != vcoEqual || !IsIntegerField(0) || !UseKeyIndex) return -1;
    // The index is built at the first keyed search and found by its name afterwards.
    int32_t number = FindLocalIndex("Id");
    if (number < 0) {
      TObjectPtr<TVirtualLocalIndex> index = GetLocalIndexClass().Create(this);
      for (const auto& row : rows_) index->Records.push_back(row.first);
      // LocateNext walks neighbouring entries as one run, so equal keys must stand next to each
      // other.
      index->Sort(constraint);
      number = AddLocalIndex("Id", std::move(index));
    }
    return number;
  }
  // When false, FindIndex returns -1 even for equality on the key, so that a test can compare the
  // search without the index.
  bool UseKeyIndex = true;
  // GetFieldValue hands out the row's own values by reference (blobs excepted).
  bool ReturnByReference = false;
  void GetFieldValue(Variant& value, int32_t index, bool& isNull) override {
    if (!ReturnByReference || IsBlobField(index)) return TVirtualData::GetFieldValue(value, index, isNull);
    isNull = IsFieldNull(index);
    // The reference points into the row's vector, so it holds only until that row is updated or
    // deleted.
    value = isNull ? Variant() : Variant::ByRef(&pos_->second.at(static_cast<size_t>(index)));
  }

  // A null integer key takes the next free id and a given one must be new. Both checks come before
  // rows_ is touched, so a violation leaves the data unchanged.
  void InsertRecord(TVirtualValues& values) override {
    std::vector<Variant> row = RowOf(values);
    int64_t id = NextId();
    if (IsIntegerField(0)) {
      if (row[0].IsNull()) {
        row[0] = Variant(id);
      } else {
        id = row[0].AsInt64();
        if (rows_.count(id)) throw ETestConstraintError("UNIQUE constraint failed: " + fields_[0].Name);
      }
    }
    // Runs after the key has been filled in, so a required integer key may still be passed as
    // null.
    CheckRequired(row);
    rows_[id] = std::move(row);
    // The cursor moves to the new row, so GetCurrentRecord returns its id after the insert.
    pos_ = rows_.find(id);
    beforeFirst_ = false;
    Calls.push_back("insert " + std::to_string(id));
    LastValues = values;
  }
  void UpdateRecord(TVirtualValues& values) override {
    const int64_t id = GetCurrentRecord();
    std::vector<Variant> row = RowOf(values);
    CheckRequired(row);
    // The whole row is replaced under the id it already had.
    rows_.at(id) = std::move(row);
    Calls.push_back("update " + std::to_string(id));
    LastValues = values;
  }
  void DeleteRecord(TVirtualValues& values) override {
    // Read first, because the cursor no longer names the row once it is erased.
    const int64_t id = GetCurrentRecord();
    Calls.push_back("delete " + std::to_string(id) + " " + std::to_string(values.at(0).IntValue));
    LastValues = values;
    rows_.erase(id);
    // Erasing invalidates the iterator to that row, so the cursor must be put somewhere valid.
    pos_ = rows_.end();
    DeleteRecordFromIndexes(id);
  }
  void DataChanged(TVirtualValues& values) override {
    ChangedValues = values;
    TVirtualData::DataChanged(values);
  }
  void StartTransaction() override { ++Transactions; }
  void Commit() override { ++Commits; }
  void Rollback() override { ++Rollbacks; }
  void Close() override {
    // Counted before the failure, so a test also sees the attempts that raised.
    ++Closes;
    if (FailClose) throw Exception("close failed");
  }
  void CursorsClosed() override { ++CursorsClosedCount; }

  SqlValue StoredSqlValue(int32_t fieldIndex) {
    const Variant& v = Current().at(static_cast<size_t>(fieldIndex));
    SqlValue x = SqlValueOf(v);
    // Blob bytes are stored as a string and would be classed as text, which sorts below blobs. A
    // null would turn into an empty blob here, but MatchFieldValue has returned by then.
    if (IsBlobField(fieldIndex)) x.kind = SqlValue::Blob;
    return x;
  }
  // Independent of the cursor; an unknown record or field raises out_of_range.
  const Variant& ValueAt(int64_t record, int64_t field) const {
    return rows_.at(record).at(static_cast<size_t>(field));
  }

private:
  bool IsIntegerField(int i) const {
    return !fields_.empty() && fields_[static_cast<size_t>(i)].DataType >= dtTinyInt &&
           fields_[static_cast<size_t>(i)].DataType <= dtUInt64;
  }
  bool IsBlobField(int i) const {
    const uint16_t t = fields_.at(static_cast<size_t>(i)).DataType;
    return t == dtBlob || t == dtBytes || t == dtVarBytes;
  }
  // One above the highest id, so gaps are not filled: after 1, 2 and 9 comes 10.
  int64_t NextId() const { return rows_.empty() ? 1 : rows_.rbegin()->first + 1; }
  const std::vector<Variant>& Current() const {
    if (beforeFirst_ || pos_ == rows_.end()) throw Exception("no current record");
    return pos_->second;
  }
  // Brings the values into the form in which rows are stored: integers as int64, floating-point
  // types as double, blobs as byte strings and the rest as text. There must be one value per
  // field.
  std::vector<Variant> RowOf(const TVirtualValues& values) const {
    if (values.size() != fields_.size()) throw Exception("wrong value count");
    std::vector<Variant> row;
    for (size_t i = 0; i < values.size(); ++i) {
      const TVirtualValue& v = values[i];
      const uint16_t t = fields_[i].DataType;
      if (v.ValueType == vvkNull) {
        row.push_back(Null());
      } else if (IsBlobField(static_cast<int>(i))) {
        if (v.ValueType != vvkBlob) throw Exception("blob expected");
        const std::vector<uint8_t> bytes = v.Blob()->GetAsBytes();
        row.push_back(Variant(std::string(bytes.begin(), bytes.end())));
      } else if (t >= dtTinyInt && t <= dtUInt64) {
        row.push_back(Variant(v.Value.AsInt64()));
      } else if (t >= dtSingle && t <= dtExtended) {
        row.push_back(Variant(v.Value.AsDouble()));
      } else {
        // Wide text is converted to UTF-8, so later comparisons meet a single text encoding.
        row.push_back(Variant(v.ValueType == vvkWideText ? Utf16ToUtf8(v.WideStrValue) : VarToStr(v.Value)));
      }
    }
    return row;
  }
  void CheckRequired(const std::vector<Variant>& row) const {
    for (size_t i = 0; i < row.size(); ++i)
      if (fields_[i].Required && row[i].IsNull()) throw ETestConstraintError("NOT NULL constraint failed: " + fields_[i].Name);
  }

  std::vector<TVirtualFieldDesc> fields_;
  std::vector<bool> filterable_;
  std::set<std::pair<int, uint8_t>> collations_;
  std::set<int> inAtOnce_;
  std::map<int64_t, std::vector<Variant>> rows_;
  // Initialised from rows_, which must therefore be declared before it.
  std::map<int64_t, std::vector<Variant>>::iterator pos_ = rows_.end();
  // Separates "not moved yet" from "past the last row"; pos_ is at the end in both cases.
  bool beforeFirst_ = true;
  int located_ = 0;
  int liveBlobs_ = 0;
};

// Defined after TListVirtualData because it needs the complete class. The kind is a field number
// and both entries are row ids, compared by the same rules as the search terms; the collation name
// is not used.
inline int TListLocalIndex::CompareRecords(int64_t kind, int64_t entry, int64_t pivotEntry, uint8_t collation,
                                           std::string_view) {
  auto& data = static_cast<TListVirtualData&>(*Owner);
  SqlValue a = SqlValueOf(data.ValueAt(entry, kind));
  SqlValue b = SqlValueOf(data.ValueAt(pivotEntry, kind));
  return CompareSQLite(a, b, collation);
}

inline int64_t ListValueReader::ReadInt64(TVirtualData& data, int64_t field, int64_t record) const {
  // The unchecked downcast holds because TListVirtualData is the class that hands out this reader.
  return static_cast<TListVirtualData&>(data).ValueAt(record, field).AsInt64();
}
inline double ListValueReader::ReadFloat(TVirtualData& data, int64_t field, int64_t record) const {
  return static_cast<TListVirtualData&>(data).ValueAt(record, field).AsDouble();
}
inline std::string ListValueReader::ReadAnsiString(TVirtualData& data, int64_t field, int64_t record) const {
  return VarToStr(static_cast<TListVirtualData&>(data).ValueAt(record, field));
}
inline std::u16string ListValueReader::ReadWideString(TVirtualData& data, int64_t field, int64_t record) const {
  return VarToWideStr(static_cast<TListVirtualData&>(data).ValueAt(record, field));
}

// A table whose constraint errors answer SQLITE_CONSTRAINT.
class TTestVirtualTable : public TSQLiteVirtualTable {
public:
  static constexpr TClassImpl<TTestVirtualTable, TSQLiteVirtualTableClass> Class{"TTestVirtualTable",
                                                                                 &TSQLiteVirtualTable::Class};
  const TSQLiteVirtualTableClass& ClassType() const override { return Class; }
  using TSQLiteVirtualTable::TSQLiteVirtualTable;

  // Recognises the constraint errors by their type; the base class decides the code for other
  // exceptions.
  int32_t GetErrorCode(const std::exception& e) const override {
    return dynamic_cast<const ETestConstraintError*>(&e) ? SQLITE_CONSTRAINT : TSQLiteVirtualTable::GetErrorCode(e);
  }
};

// An in-memory database opened through an entry-point table in direct mode,
// with the module "LiteModule" and the collation "BCD" registered.
class TestDatabase {
public:
  // Direct is set before the library is loaded, and the entry points must be loaded before the
  // first call through api. The module is registered last, on the open handle.
  TestDatabase() : host(api) {
    api.Direct = true;
    LoadClientLibrary(api);
    EXPECT_EQ(api.sqlite3_open_v2(":memory:", &api.Handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    api.sqlite3_extended_result_codes(api.Handle, 1);
    EXPECT_EQ(api.sqlite3_create_collation(api.Handle, "BCD", SQLITE_UTF8, nullptr, SQLiteBCDCollation), SQLITE_OK);
    module = CreateObject<TSQLiteModule>(host, "LiteModule");
    module->RegisterModule();
  }
  // Runs before the members are destroyed, so the module and its host still exist while SQLite
  // lets go of the tables.
  ~TestDatabase() { Close(); }

  // Closes the database (every statement must be finalized).
  int Close() {
    // Makes a second call harmless, such as the destructor after an explicit Close.
    if (!api.Handle) return SQLITE_OK;
    const int rc = api.sqlite3_close(api.Handle);
    // When the close is refused, for instance because a statement is still open, the handle is
    // kept and Close can be called again.
    if (rc == SQLITE_OK) api.Handle = nullptr;
    return rc;
  }

  // Registers data under name and creates the table in SQLite.
  template <class Data>
  Data* Register(const std::string& name, TObjectPtr<Data> data, const std::string& schema = std::string(),
                 const TSQLiteVirtualTableClass& tableClass = TTestVirtualTable::Class) {
    // Taken before ownership moves on to the table; the caller gets a borrowed pointer and must
    // not free it.
    Data* raw = data.get();
    TObjectPtr<TVirtualData> owned(data.release());
    // The table has to be known to the module before the CREATE statement runs, as SQLite calls
    // into the module while executing it. The result code is not returned, but a failure message
    // stays in error.
    tables[name] = module->AddTable(tableClass.Create(module.get(), schema, name, std::move(owned)));
    Exec(CreateVirtualTableSQL(schema, name, "LiteModule"));
    return raw;
  }

  // Runs SQL; returns the result code, the message in error.
  int Exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(api.Handle, sql.c_str(), nullptr, nullptr, &message);
    // Copied before the message is freed. It is null on success, which empties error, and
    // sqlite3_free accepts null.
    error = message ? message : "";
    sqlite3_free(message);
    return rc;
  }

  // The rows of a query, each as "v|v|..." (NULL, i:5, r:1.5, t:text, b:hex),
  // in result order; a failure gives one row "error <code>: <message>".
  std::vector<std::string> Query(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> rows;
    int rc = api.sqlite3_prepare_v2(api.Handle, sql.c_str(), -1, &stmt, nullptr);
    // A failed prepare leaves no statement to finalize, so returning here is enough.
    if (rc != SQLITE_OK) return {"error " + std::to_string(rc) + ": " + api.GetErrorMessage()};
    while ((rc = api.sqlite3_step(stmt)) == SQLITE_ROW) rows.push_back(RowText(stmt));
    // A failure midway discards the rows read so far. Code and message are fetched before
    // sqlite3_finalize, the next call on this connection.
    if (rc != SQLITE_DONE) rows = {"error " + std::to_string(api.sqlite3_extended_errcode(api.Handle)) + ": " +
                                   api.GetErrorMessage()};
    api.sqlite3_finalize(stmt);
    return rows;
  }
  // For queries whose row order is not fixed. The sort is by text, so "i:10" comes before "i:9".
  std::vector<std::string> SortedQuery(const std::string& sql) {
    std::vector<std::string> rows = Query(sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::string RowText(sqlite3_stmt* stmt) {
    std::string row;
    for (int i = 0; i < api.sqlite3_column_count(stmt); ++i) {
      if (i > 0) row += "|";
      // The type is asked before the value is read, because reading a column in another form may
      // convert it and change the reported type.
      switch (api.sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL: row += "NULL"; break;
        case SQLITE_INTEGER: row += "i:" + std::to_string(api.sqlite3_column_int64(stmt, i)); break;
        case SQLITE_FLOAT: row += "r:" + SQLiteRealToText(api.sqlite3_column_double(stmt, i)); break;
        case SQLITE_TEXT:
          row += "t:" + std::string(reinterpret_cast<const char*>(api.sqlite3_column_text(stmt, i)));
          break;
        default: {
          const auto* bytes = static_cast<const uint8_t*>(api.sqlite3_column_blob(stmt, i));
          row += "b:";
          // A zero-length blob gives a null pointer and a count of 0, so the loop does not run and
          // the text is just "b:".
          for (int k = 0; k < api.sqlite3_column_bytes(stmt, i); ++k) row += IntToHex(bytes[k], 2);
        }
      }
    }
    return row;
  }

  // Declared before host, whose constructor is given it; members are built in this order and
  // destroyed in reverse, so module goes before host and api.
  TSQLite3API api;
  DirectModuleHost host;
  TObjectPtr<TSQLiteModule> module;
  // Raw pointers for the tests to look tables up by name; nothing is freed through them.
  std::map<std::string, TSQLiteVirtualTable*> tables;
  std::string error;
};

}  // namespace ostrix::vtabtest
