// The data source behind a virtual table, and the records that cross between
// the SQL engine's virtual-table callbacks and a source: one value, one WHERE
// term, a constraint set (a plan, and the state of a cursor's filter) and one
// column description. Also the local index a source may build to serve a
// constraint set, the identifier quoting of declarations and the date reader
// of virtual values.
//
// Implemented in CRVirtualData.cpp (declaration, plans, record walking),
// CRVirtualDataConvert.cpp (value conversion and comparisons),
// CRVirtualDataIndex.cpp (local index), CRVirtualDataSQLInfo.cpp (quoting)
// and CRVirtualDataDate.cpp (date texts).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/MemData.h"
#include "platform/ClassDesc.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"

namespace ostrix {

class TBlob;
class TCRMapRule;
class TLexemList;

// Kind of a TVirtualValue (its ValueType byte). Text of kind 3 is transient
// and never left in a finished value.
enum TVirtualValueKind : uint8_t {
  vvkNull = 0,
  vvkInteger = 1,
  vvkFloat = 2,
  vvkText = 3,
  vvkAnsiText = 4,
  vvkWideText = 5,
  vvkBlob = 6,
};

// Operation codes of a constraint item (the storage engine's search operators
// use the same numbers).
enum TVirtualConstraintOperation : uint8_t {
  vcoEqual = 1,
  vcoGreater = 2,
  vcoLess = 3,
  vcoGreaterOrEqual = 4,
  vcoLessOrEqual = 5,
  vcoNotEqual = 6,
  vcoIsNull = 40,
  vcoIsNotNull = 41,
  // column LIKE pattern (two arguments: no ESCAPE); only a source that
  // takes it (IsLikeFilterable) gets one.
  vcoLike = 65,
};

// Collation kinds of a constraint item.
enum TVirtualCollation : uint8_t {
  vclBinary = 0,
  vclNoCase = 1,
  vclRTrim = 2,
  vclOther = 3,
};

// Field indexes of a constraint item that are no column.
constexpr int32_t VirtualRowIdField = -1;     // the row id
constexpr int32_t VirtualUnusedField = -100;  // a term the source does not get
// The idxNum of a plan with no term for the source and no order, for a
// statement that reads no column of the table (count(*)) and sets no LIMIT.
constexpr int VirtualPlanReadsNoColumn = -1;

// Marks of TVirtualValue.State set by the update callback.
constexpr uint8_t VirtualValueUpdated = 0;
constexpr uint8_t VirtualValueInserted = 1;
// A column an UPDATE does not assign, which the source's cursor left without
// a value (sqlite3_vtab_nochange): the source keeps what the row holds.
constexpr uint8_t VirtualValueUnchanged = 2;
constexpr uint8_t VirtualValueDeleted = 3;
// A column the INSERT does not name (SQLite passes NULL for it): the source
// fills it as it fills a column it is given no value for, while an explicit
// NULL stays NULL. When the statement's text is not known, every NULL of an
// insert is marked so.
constexpr uint8_t VirtualValueOmitted = 4;

// The columns an INSERT statement names: every column (no column list), the
// listed ones, none (DEFAULT VALUES), or unknown (not an INSERT this reads).
struct TInsertColumns {
  enum TKind : uint8_t { icUnknown, icAll, icListed, icNone };
  TKind Kind = icUnknown;
  std::vector<std::string> Names;  // as written, unquoted (icListed)
};
// Reads the target column list of an INSERT or REPLACE statement (an
// optional WITH clause first; names bare or quoted with "", [], ``).
TInsertColumns InsertStatementColumns(std::string_view sql);
// The text may compare a row value with IN: a parenthesized list of two or
// more values (not a call's arguments, not a subquery) followed by IN, as
// in "(a, b) IN (SELECT x, y ...)". SQLite hands such a term to a virtual
// table as one = per column of the list, and where the table does not
// omit one it tests it on its own against the IN's value under the
// column's affinity alone, not the affinity the IN compares with: a text
// column then misses a number's texts ('05' for 5). Errs towards true.
bool ComparesRowValueIn(std::string_view sql);

// One value passed from SQLite to a data source: a filter argument or a
// column of a row to write. A blob (kind 6) is a TBlob held by the value
// through one reference of its own (copies take further references); Value
// refers to it as a shared-object Variant (0x400D). A source that keeps the
// blob beyond the call takes its own reference.
class TVirtualValue {
public:
  TVirtualValue() = default;
  TVirtualValue(const TVirtualValue& other);
  TVirtualValue(TVirtualValue&& other) noexcept;
  TVirtualValue& operator=(const TVirtualValue& other);
  TVirtualValue& operator=(TVirtualValue&& other) noexcept;
  ~TVirtualValue();

  // Back to kind 0 with every copy cleared (State is kept).
  void Clear();
  void SetInteger(int64_t value);
  void SetFloat(double value);
  void SetAnsiText(std::string value);
  // Text: a varString Variant, shared, not copied.
  void ShareAnsiText(Variant text);
  void SetWideText(std::u16string value);
  // Takes over one reference of blob (nullptr gives kind 0).
  void SetBlob(TBlob* blob);
  // The blob of a kind-6 value, else nullptr (no reference added).
  TBlob* Blob() const { return blob_; }

  // The text of a kind vvkAnsiText value (held once, in Value: a long
  // text is not copied again), else empty.
  const std::string& StrValue() const;

  uint8_t ValueType = vvkNull;
  Variant Value;
  int64_t IntValue = 0;
  double FloatValue = 0;
  std::u16string WideStrValue;
  uint8_t State = VirtualValueUpdated;

private:
  TBlob* blob_ = nullptr;
};
using TVirtualValues = std::vector<TVirtualValue>;

// One usable term of a WHERE clause.
struct TVirtualConstraintItem {
  int32_t FieldIndex = VirtualUnusedField;
  int32_t ArgIndex = 0;  // 1-based position of the value among the filter's arguments
  uint8_t Operation = 0;
  TVirtualValue Value;
  bool SourceFilter = false;  // the source decides the term itself (IsFieldFilterable)
  // The source's cursor tests the term on every row it returns (ChecksTerm):
  // SQLite omits it.
  bool CursorChecks = false;
  bool Converted = false;     // PrepareConstraint brought the value to the column's kind
  // SQLite knew the value when it planned (a literal).
  bool ValueKnown = false;
  // SQLite compares the term under the column's own affinity: its value is
  // a literal known when it planned or a parameter's (sqlite3_value_frombind),
  // which have no affinity of their own. Any other value (another table's
  // column, a subquery's) may bring a numeric affinity to the comparison.
  // Set by each filter, for a range (>, >=, <, <=) only.
  bool ColumnAffinity = false;
  // An IN term whose values SQLite hands at once (TakesInAtOnce): they are
  // the constraint's InValues from InFirst, InCount of them (Value is the
  // first of them, or NULL for none), and SQLite tests the IN itself on
  // every row, with the affinity it gives the IN. The values stay out of the
  // item, which every search copies from its plan.
  bool InList = false;
  uint32_t InFirst = 0;
  uint32_t InCount = 0;
  uint8_t Collation = vclBinary;
  std::string CollationName;

  bool InUse() const { return FieldIndex != VirtualUnusedField; }
};

// A constraint set: the plan best-index chose, and the state of a cursor's
// filter.
struct TVirtualConstraint {
  int32_t LocalIndex = -1;     // local index serving the set, -1 for none
  int32_t IndexPosition = -1;  // position reached by that index's search
  int32_t KeyItem = -1;        // item a local index could serve, -1 for none
  // The source's own index whose walk gives the rows in the ORDER BY's
  // order (FindOrderIndex), -1 for none; walked from its end when reversed.
  int32_t OrderIndex = -1;
  bool OrderReversed = false;
  // That walk may return one row for each key of the index (SQLite wants
  // distinct values of the ORDER BY columns, which make the whole key, and
  // tests nothing else of the rows).
  bool OrderDistinct = false;
  // The statement reads no column of the table and sets no LIMIT: it wants
  // the rows' number, which the source may know without locating them.
  bool ReadsNoColumn = false;
  // The columns the statement may read, as SQLite tells them (colUsed: bit
  // N for column N, bit 63 for column 63 and every later one); all of them
  // when not told.
  uint64_t ColumnsUsed = ~uint64_t{0};
  std::vector<TVirtualConstraintItem> Items;
  // The values of the items' IN terms that came at once (InList), each
  // item's together.
  std::vector<TVirtualValue> InValues;

  std::span<const TVirtualValue> InValuesOf(const TVirtualConstraintItem& item) const {
    return std::span<const TVirtualValue>(InValues).subspan(item.InFirst, item.InCount);
  }
};

// One term of an ORDER BY as SQLite hands it to a virtual table: a column
// without a collation other than its own, ascending or descending, nulls
// first when ascending and last when descending.
struct TVirtualOrderTerm {
  int32_t FieldIndex = 0;
  bool Descending = false;
};
using TVirtualConstraints = std::vector<TVirtualConstraint>;

// One column of a virtual table.
struct TVirtualFieldDesc {
  std::string Name;
  std::string ActualName;
  uint16_t DBType = 0;
  uint16_t Length = 0;
  uint16_t DataType = 0;
  uint16_t Size = 0;
  uint16_t Scale = 0;
  bool IsKey = false;
  bool IsAutoIncrement = false;
  bool Required = false;
  bool SourceFlag = false;
  bool Hidden = false;
  Variant Default;
  // When set, its data type replaces DataType when a filter value is
  // converted for the column.
  const TCRMapRule* MapRule = nullptr;
  int32_t FieldNo = 0;
};
using TVirtualFieldDescs = std::vector<TVirtualFieldDesc>;

// Declared-type fallbacks of a virtual connection: lower-case type name to
// the data type, length and scale it stands for.
struct TVirtualTypeInfo {
  uint16_t DataType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
};
using TVirtualTypeInfos = std::map<std::string, TVirtualTypeInfo>;

// The exception of the virtual engine (message only).
class EVirtualQueryError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EVirtualQueryError"; }
};

// ---------------------------------------------------------------------------
// Identifier quoting of declarations

// The reserved-word test and the quote pairs with which a source's
// declaration quotes column names: '[' ']', '"' '"', '`' '`' and '\'' '\''.
class TVirtualSQLInfo : public TObject {
public:
  OSTRIX_CLASS(TVirtualSQLInfo, TObject, TClassDesc)

  // reservedWords: the keyword table whose words are quoted (may be null).
  explicit TVirtualSQLInfo(const TLexemList* reservedWords) : reservedWords_(reservedWords) {}

  virtual char LeftQuote() const { return '['; }
  virtual char RightQuote() const { return ']'; }
  // Identifier case: mixed (2).
  virtual int IdentCase() const { return 2; }
  // False only for a letter (either case).
  virtual bool FirstCharNeedsQuote(char c) const;
  // False for '$', '_', digits and letters.
  virtual bool CharNeedsQuote(char c) const;
  // Longer than one character and enclosed by one of the four pairs.
  virtual bool IsQuoted(std::string_view name) const;
  virtual std::string UnQuote(std::string_view name) const;
  // The name as it is when quoted already, else enclosed by the two quotes.
  virtual std::string Quote(std::string_view name, char left, char right) const;
  // False for an empty name; else a character that needs quoting.
  virtual bool QuotesNeeded(std::string_view name) const;
  // The name unquoted, then quoted when it is a reserved word or needs
  // quotes: with the first pair of which neither character occurs in it, or
  // with double quotes (inner ones doubled) when every pair occurs.
  std::string QuoteIfNeeded(std::string_view name) const;

private:
  const TLexemList* reservedWords_;
};

// The name enclosed in double quotes, the inner ones doubled.
std::string DoubleQuoted(std::string_view name);

// ---------------------------------------------------------------------------
// Local index

class TVirtualData;
class TVirtualLocalIndex;

// Class reference of the local indexes: the virtual constructor takes the
// owning source.
class TVirtualLocalIndexClass : public TClassOf<TVirtualLocalIndex, TVirtualData*> {
public:
  using TClassOf::TClassOf;
};

// A list of record handles (the source's row ids) in ascending key order,
// which a source may build to serve a constraint set. The column handles
// and the meaning of a record handle belong to the subclass.
class TVirtualLocalIndex : public TObject {
public:
  OSTRIX_CLASS(TVirtualLocalIndex, TObject, TVirtualLocalIndexClass)

  explicit TVirtualLocalIndex(TVirtualData* owner) : Owner(owner) {}

  // The column handle of the field with that FieldNo (tells the kind tests
  // and the source's compare operations which column to read and how).
  virtual int64_t GetFieldKind(int32_t fieldNo) = 0;
  // The record an entry of Records stands for, as the compare operations take it.
  virtual int64_t GetItemRecord(int64_t entry) = 0;
  // Negative when entry's key sorts before pivotEntry's, 0 when equal,
  // positive after.
  virtual int CompareRecords(int64_t kind, int64_t entry, int64_t pivotEntry, uint8_t collation,
                             std::string_view collationName) = 0;
  virtual bool IsIntegerKind(int64_t kind) = 0;
  virtual bool IsDateTimeKind(int64_t kind) = 0;
  virtual bool IsFloatKind(int64_t kind) = 0;
  virtual bool IsAnsiStringKind(int64_t kind) = 0;
  virtual bool IsWideStringKind(int64_t kind) = 0;
  // Orders Records by the key item of the constraint.
  virtual void Sort(const TVirtualConstraint& constraint);
  // Position of the first entry the key item's operation accepts, or -1;
  // sets IndexPosition.
  virtual int32_t Find(TVirtualConstraint& constraint);
  virtual void Clear();
  // Removes the entry of that row id when present.
  void DeleteRecord(int64_t rowId);

  TVirtualData* Owner;
  std::vector<int64_t> Records;
  int32_t StartPosition = 0;
  bool SortRaisesStartPosition = false;

private:
  // The column handle of the constraint's key item.
  int64_t KeyKind(const TVirtualConstraint& constraint);
  void QuickSort(int64_t kind, const TVirtualConstraintItem& key, int low, int high);
  // One binary search over [low, high]; the position of a success or -1.
  int32_t Search(int64_t kind, const TVirtualConstraintItem& key, const Variant& converted, int low, int high);
};

// Reads one field of a source's record for the compare operations of the
// local indexes (the source's value-reader class). field is a column handle
// of the index (TVirtualLocalIndex::GetFieldKind), record a record handle.
class VirtualValueReader {
public:
  virtual ~VirtualValueReader() = default;
  virtual int64_t ReadInt64(TVirtualData& data, int64_t field, int64_t record) const = 0;
  virtual double ReadFloat(TVirtualData& data, int64_t field, int64_t record) const = 0;
  virtual std::string ReadAnsiString(TVirtualData& data, int64_t field, int64_t record) const = 0;
  virtual std::u16string ReadWideString(TVirtualData& data, int64_t field, int64_t record) const = 0;
};

// ---------------------------------------------------------------------------
// Data source

// The abstract data source of one virtual table: describes its columns,
// declares the table, keeps the plans the planner registered (index infos),
// walks and filters records for the base cursor and receives the rows
// written through SQLite. Operations the base leaves abstract are pure.
class TVirtualData : public TObject {
public:
  OSTRIX_CLASS(TVirtualData, TObject, TClassDesc)

  TVirtualData() = default;
  ~TVirtualData() override;
  // Creates the SQL info (CreateSQLInfo).
  void AfterConstruction() override;
  // Clears the plans and local indexes.
  void BeforeDestruction() override;

  // The declaration text "CREATE TABLE VT(...)": every field with its type,
  // declared neither NOT NULL nor a key; empty without fields.
  std::string GetTableDeclaration();
  // Prepares the source when needed and describes its fields.
  void InitFields(const TVirtualTypeInfos* typeInfos);
  // Opens a source that opens on demand while its fields are not described.
  void CheckOpen();

  // Plans (index infos): idxNum = position + 1.
  int32_t IndexInfoCount() const { return static_cast<int32_t>(IndexInfos.size()); }
  void GetIndexInfo(int32_t index, TVirtualConstraint& constraint) const;
  // Position of an equal plan (same LocalIndex, KeyItem and item count, and
  // per item the same FieldIndex, ArgIndex and Operation), or -1.
  int32_t FindIndexInfo(const TVirtualConstraint& constraint) const;
  // Appends a copy; returns the new count.
  int32_t AddIndexInfo(const TVirtualConstraint& constraint);

  // The current record passes one item.
  bool MatchItem(const TVirtualConstraintItem& item);

  // Local indexes, by number.
  int32_t LocalIndexCount() const { return static_cast<int32_t>(LocalIndexes.size()); }
  TVirtualLocalIndex* GetLocalIndex(int32_t index) const;
  int32_t FindLocalIndex(std::string_view name) const;
  // Appends an index under a name; returns its number.
  int32_t AddLocalIndex(std::string name, TObjectPtr<TVirtualLocalIndex> index);

  // ---- virtual operations
  virtual const TVirtualLocalIndexClass& GetLocalIndexClass() const;
  // The reader of record fields for the compare operations; nullptr when the
  // source has none (the compare operations then raise).
  virtual const VirtualValueReader* GetValueReaderClass() const { return nullptr; }
  virtual TObjectPtr<TVirtualSQLInfo> CreateSQLInfo();
  // Converts a constraint value to a variant that compares with the column
  // as SQLite compares the value with it; false when there is none (the
  // caller then lets every record pass).
  virtual bool ValueToVariant(int32_t fieldIndex, const TVirtualValue& value, Variant& v);
  virtual bool IsFilteredOut(TVirtualConstraint& constraint, int32_t skipItem);
  virtual bool LocateNext(TVirtualConstraint& constraint);
  virtual void InternalOpen() {}
  virtual void DescribeFields(const TVirtualTypeInfos* typeInfos) = 0;
  virtual void ReadCurrentRecord() {}
  virtual void MoveNext() = 0;
  virtual bool IsEof(TVirtualConstraint* constraint) = 0;
  virtual bool IsDataTypeSupported(uint16_t dataType) const { return dataType >= 1 && dataType <= 33; }
  // The current record's field satisfies the operation against value under
  // the collation kind.
  virtual bool MatchFieldValue(int32_t fieldIndex, uint8_t operation, const Variant& value, uint8_t collation) = 0;
  virtual bool MatchFieldInt64(int32_t fieldIndex, uint8_t operation, int64_t value) = 0;
  virtual bool MatchFieldFloat(int32_t fieldIndex, uint8_t operation, double value) = 0;
  virtual std::string GetFieldTypeName(const TVirtualFieldDesc& field) const;
  virtual std::string GetFieldTypeDeclaration(const TVirtualFieldDesc& field) const;
  virtual bool IsPrepared() const { return Prepared; }
  virtual bool IsOpen() = 0;
  virtual void Prepare() { Prepared = true; }
  virtual void PrepareConstraint(TVirtualConstraint& constraint);
  // Row id of the first matching record, -1 for none (also without a
  // constraint).
  virtual int64_t GetFirstRecord(TVirtualConstraint* constraint);
  virtual void Close() {}
  virtual void CursorsClosed() {}
  virtual int64_t GetNextRecord(int64_t current, TVirtualConstraint* constraint);
  virtual void EnsureOpen();
  virtual int64_t GetCurrentRecord() = 0;
  virtual void SetCurrentRecord(int64_t rowId) = 0;
  virtual uint16_t GetFieldType(int32_t index) const;
  virtual uint16_t GetFieldScale(int32_t index) const;
  virtual bool IsFieldNull(int32_t index) = 0;
  virtual void GetFieldVariant(Variant& value, int32_t index) = 0;
  virtual void GetFieldValue(Variant& value, int32_t index, bool& isNull);
  // A memo, bytes or blob value was handed to SQLite and may be released.
  virtual void ReleaseFieldValue(Variant& /*value*/) {}
  virtual void BeforeFetch(bool /*reopening*/) {}
  virtual void AfterFetch() {}
  virtual void UpdateRecord(TVirtualValues& values) = 0;
  virtual void InsertRecord(TVirtualValues& values) = 0;
  virtual void DeleteRecord(TVirtualValues& values) = 0;
  // Raises the refusal of an INSERT or UPDATE under the REPLACE conflict
  // rule (INSERT OR REPLACE, REPLACE INTO, UPDATE OR REPLACE), before the
  // statement changes a row: a source replaces no row.
  virtual void RefuseReplace();
  virtual void StartTransaction() = 0;
  // The first step of SQLite's commit, where a failure still fails the
  // statement (SQLite then rolls back); nothing in the base.
  virtual void Sync() {}
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // SQLite's savepoints inside the transaction begun by StartTransaction
  // (level 0 the outermost; statements inside an SQL transaction get one
  // too): begin one at that level, end that level and every later one
  // keeping the changes, or go back to that level's start (it stays open).
  // Nothing in the base.
  virtual void Savepoint(int32_t /*level*/) {}
  virtual void ReleaseSavepoint(int32_t /*level*/) {}
  virtual void RollbackToSavepoint(int32_t /*level*/) {}
  virtual bool IsFieldFilterable(int32_t fieldIndex) = 0;
  // The source decides terms on the field under that collation exactly as
  // SQLite would; the base knows BINARY only. A term under a collation the
  // source does not declare is not handed to it.
  virtual bool IsCollationFilterable(int32_t fieldIndex, uint8_t collation, std::string_view collationName);
  // The source narrows its rows by a term "field LIKE pattern" (SQLite tests
  // every row again); pattern is nullptr when it is not known before the
  // search. The base takes none.
  virtual bool IsLikeFilterable(int32_t /*fieldIndex*/, const TVirtualValue* /*pattern*/) { return false; }
  // The source takes the values of an IN term on the field at once, in one
  // search (TVirtualConstraintItem::InList), rather than one search a value.
  // SQLite then tests the IN term as written; one search a value has it
  // test each value's = with the field's own affinity, which is not the
  // affinity SQLite gives the IN (a text field IN a number column's values
  // compares as numbers). The base takes none.
  virtual bool TakesInAtOnce(int32_t /*fieldIndex*/) { return false; }
  // The source's cursor tests a term "field operation value" under the
  // named collation itself, exactly as SQLite would, on every row it
  // returns, so that SQLite need not (the term is omitted from SQLite's
  // tests). Value is nullptr when it is not known before the search. The
  // base tests none.
  virtual bool ChecksTerm(int32_t /*fieldIndex*/, uint8_t /*operation*/, std::string_view /*collationName*/,
                          const TVirtualValue* /*value*/) {
    return false;
  }
  virtual int CompareInt64(int64_t field, int64_t record, int64_t value);
  virtual int CompareFloat(int64_t field, int64_t record, double value);
  virtual int CompareAnsiString(int64_t field, int64_t record, std::string_view value, uint8_t collation,
                                std::string_view collationName);
  virtual int CompareWideString(int64_t field, int64_t record, std::u16string_view value, uint8_t collation,
                                std::string_view collationName);
  virtual int CompareVariant(int64_t field, int64_t record, const Variant& value);
  virtual int32_t FindIndex(TVirtualConstraint& constraint);
  virtual void DeleteLocalIndex(std::string_view name);
  virtual void DeleteRecordFromIndexes(int64_t rowId);
  virtual void ClearIndexes();
  virtual void DataChanged(TVirtualValues& values);
  virtual void EstimateCost(const TVirtualConstraint& constraint, int32_t& cost);
  // An index of the source whose walk, in one direction, gives the rows in
  // exactly the order SQLite would sort them by Order (ties aside), when the
  // search with Constraint's usable items is best served by that walk: its
  // number (OrderIndex) and whether it is walked backwards (OrderReversed)
  // go into Constraint. False (the base) leaves the sorting to SQLite.
  virtual bool FindOrderIndex(TVirtualConstraint& /*constraint*/, const std::vector<TVirtualOrderTerm>& /*order*/) {
    return false;
  }

  // The row a cursor last positioned the source on for reading its fields,
  // so that reading further fields of that row skips SetCurrentRecord. The
  // virtual-table module forgets it in every callback that may move the
  // source; code outside the module that moves the source calls
  // ForgetPosition.
  void ForgetPosition() { positionedFor_ = nullptr; }
  bool PositionedFor(const void* reader, int64_t row) const {
    return positionedFor_ == reader && positionedRow_ == row;
  }
  void NotePosition(const void* reader, int64_t row) {
    positionedFor_ = reader;
    positionedRow_ = row;
  }

  TVirtualConstraints IndexInfos;
  std::vector<std::pair<std::string, TObjectPtr<TVirtualLocalIndex>>> LocalIndexes;
  TObjectPtr<TVirtualSQLInfo> SQLInfo;
  bool Filterable = false;
  bool Prepared = false;
  bool FieldsDescribed = false;
  bool AutoOpen = false;
  bool AutoClose = false;
  TVirtualFieldDescs FieldDescs;

protected:
  // The reader, or a raised error when the source has none.
  const VirtualValueReader& Reader() const;

private:
  const void* positionedFor_ = nullptr;
  int64_t positionedRow_ = -1;
};

// ---------------------------------------------------------------------------
// Helpers shared with the virtual table module

// Whether "x op y" holds for an operation from = to <> and the result c of
// comparing x with y (negative, 0, positive); false for any other operation.
bool VirtualOperationHolds(uint8_t operation, int c);
// -1, 0 or 1; equal within max(min(|a|, |b|) * 1e-12, 1e-12).
int CompareVirtualFloat(double a, double b);
// The local index's text comparison by collation kind: BINARY and other
// collations by bytes, NOCASE ignoring ASCII letter case, RTRIM after
// removing codes below 33 at both ends; any other kind 0.
int CompareVirtualText(std::string_view a, std::string_view b, uint8_t collation);

// A REAL as SQLite writes it as text (15 significant digits, "5.0", "1.0e+20").
std::string SQLiteRealToText(double value);
// A text read as SQLite reads a number under numeric affinity: blanks around
// it, a sign, digits, a fraction and an exponent; isInteger for an integer
// literal that fits 64 bits. False when the text is no such number.
bool SQLiteTextToNumber(std::string_view text, bool& isInteger, int64_t& integer, double& real);

// The "BCD" collation: both texts (their first 255 characters) compared as
// decimal numbers; a text that is no decimal number sorts after every
// number, and two such texts compare by their bytes.
int CompareBCDText(std::string_view a, std::string_view b);

}  // namespace ostrix
