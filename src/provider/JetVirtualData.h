// The storage engine's tables behind the SQL engine's virtual tables:
// TJetVirtualData (the data source of one Access table), TJetVirtualTable
// (its table object) and TJetVirtualCursor (one scan of SQLite over it).
//
// Implemented in JetVirtualData.cpp (source and table),
// JetVirtualDataTerms.cpp (search planning: terms, index choice, order),
// JetVirtualDataWalks.cpp (the walks of the rows a search visits) and
// JetVirtualDataCursor.cpp (the cursor).
//
// How WHERE terms are served: every term the planner hands over stays
// SQLite's to decide, but for the terms the cursor tests itself exactly
// (ChecksTerm), which SQLite omits. The cursor
// uses the terms only to narrow the rows it visits, through an index, and
// narrows only where no row SQLite would keep is left out. So the rows of a
// statement never depend on which indexes a table has, on how index keys
// compare text (without regard to case, trailing blanks dropped), on keys
// over several columns, on a column named by several terms, on indexes that
// leave out nulls, or on a term bringing a value of another kind than its
// column.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetIndex.h"
#include "jet/JetRowBatch.h"
#include "jet/JetTable.h"
#include "provider/JetFunctionsSQLite.h"
#include "provider/JetTextCollation.h"
#include "provider/JetVirtualTransaction.h"
#include "sqlengine/CRVirtualData.h"
#include "sqlengine/SQLiteModule.h"

namespace ostrix {

class TJetRowState;
class TJetVirtualConnection;
namespace jetsearch {
class TJetRowValues;
}

// The data source of one Access table. Reading goes through
// TJetVirtualCursor; the record-walking operations of the base stay idle.
class TJetVirtualData : public TVirtualData {
public:
  OSTRIX_CLASS(TJetVirtualData, TVirtualData, TClassDesc)

  // Looks the table up: "MSysObjects" (exactly) is the catalog table, any
  // other name goes to the database's lookup, which raises for a name the
  // catalog does not hold. EJetError "Error loading table \"%s\"" when no
  // table object results. A table linked from another database is accepted
  // with the columns its local definition gives (none for a linked Access
  // table); reading it raises LinkMessage.
  // Sources over one database share a statement transaction (statement;
  // nullptr: the source has one of its own).
  TJetVirtualData(TJetDatabase* database, std::string tableName, TJetStatementTransaction* statement = nullptr);
  // The same over the open database of a connection, whose settings
  // (ReadOnly) the writes follow and whose statement transaction the
  // source shares.
  TJetVirtualData(TJetVirtualConnection* connection, std::string tableName);

  // The SQL engine's row id of a row: page number in the high 32 bits, row
  // number in the low ones; no row (page -1, row -1) gives -1.
  static int64_t RowIdToInt64(TJetRowId rowId);
  static TJetRowId Int64ToRowId(int64_t value);

  void DescribeFields(const TVirtualTypeInfos* typeInfos) override;
  void MoveNext() override {}
  bool IsEof(TVirtualConstraint* /*constraint*/) override { return false; }
  bool MatchFieldValue(int32_t, uint8_t, const Variant&, uint8_t) override { return false; }
  bool MatchFieldInt64(int32_t, uint8_t, int64_t) override { return false; }
  bool MatchFieldFloat(int32_t, uint8_t, double) override { return false; }
  bool IsOpen() override { return true; }
  int64_t GetCurrentRecord() override { return CurrentRecord; }
  void SetCurrentRecord(int64_t rowId) override { CurrentRecord = rowId; }
  bool IsFieldNull(int32_t /*index*/) override { return true; }
  void GetFieldVariant(Variant& value, int32_t /*index*/) override { value = Variant::Null(); }
  // Writes of rows (TJetTable::AddRow, UpdateRow, DeleteRow): refused with
  // EJetError "Database is read-only" on a read-only connection or file,
  // then "Cannot modify system table" for a table that is not a user table,
  // and for a linked table. An UPDATE keeps the stored bytes of every column
  // it does not assign (the values marked VirtualValueUnchanged); an INSERT
  // gives the columns it does not name their defaults (VirtualValueOmitted),
  // while an explicit NULL stays NULL. A value a column refuses that is a
  // date or time parameter of the statement is named as one, and a value of
  // a numbered parameter set with its set (NameRefusedValue).
  void UpdateRecord(TVirtualValues& values) override;
  void InsertRecord(TVirtualValues& values) override;
  void DeleteRecord(TVirtualValues& values) override;
  void RefuseReplace() override;
  // SQLite's transaction callbacks: the statement transaction.
  void StartTransaction() override;
  void Sync() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(int32_t level) override;
  void ReleaseSavepoint(int32_t level) override;
  void RollbackToSavepoint(int32_t level) override;
  // No term is decided by the source alone: SQLite tests every one again
  // (see the top of this header).
  bool IsFieldFilterable(int32_t /*fieldIndex*/) override { return false; }
  // Terms on a text or Date/Time column under its own collation
  // (JetColumnCollation, or the file's collation by its alias on a text
  // column of the file's sort order) are handed to the cursor too: they
  // narrow an index walk as BINARY ones do. So are terms on a number column
  // under any collation, which SQLite does not apply to numbers.
  bool IsCollationFilterable(int32_t fieldIndex, uint8_t collation, std::string_view collationName) override;
  // LIKE on an indexed text column: a pattern with a literal start walks
  // the part of an index that can hold the texts it finds
  // (JetLikeKeyStarts); a known pattern without one narrows nothing (the
  // cursor may still test it, ChecksTerm).
  bool IsLikeFilterable(int32_t fieldIndex, const TVirtualValue* pattern) override;
  // The values of an IN on a text column come at once: SQLite then tests
  // the IN as written, with the affinity it gives the IN (NUMERIC where
  // the values come from a number column), and the cursor narrows its
  // walk by the texts among them alone, one range of keys each; a number
  // among them narrows nothing (TextTerm).
  bool TakesInAtOnce(int32_t fieldIndex) override;
  // A range (>, >=, <, <=) with a text SQLite knows before the search, on
  // a Short Text column under its own collation in a general order, where
  // an index leads with the column: the cursor tests it on every row it
  // returns (TJetTextRangeTest), from the index entry's key where that
  // decides, and SQLite omits it. A count of such a range reads no row
  // but those whose keys share the bounds' letters.
  // So is a LIKE of a Short Text column with such a text as its pattern,
  // indexed or not, while LIKE is the connection's own
  // (TJetVirtualConnection::LikeIsOwn): the cursor runs its matcher
  // (TJetLikePattern) on the value of every row its walk finds (the walk of
  // the pattern's key starts, or a scan). No key tells a LIKE's answer:
  // characters a key leaves out (U+0000, say) make texts LIKE tells apart
  // key alike.
  // And so is a comparison (=, >, >=, <, <=) of a plain number column
  // (PlainField; Date/Time, whose values SQLite sees as texts, and Yes/No
  // aside) with a number SQLite knows before the search: the cursor
  // compares the number SQLite would be given for the stored value
  // (TJetNumberTerm), on every row its walk finds.
  // And so is a comparison of a Date/Time column under its own collation,
  // where an index leads with the column, with any value, known before the
  // search or not (a parameter): the cursor compares as SQLite compares the
  // value's text with it (TJetDateTerm), from the index entry's key (which
  // holds the value whole) where the walk's index leads with the column.
  bool ChecksTerm(int32_t fieldIndex, uint8_t operation, std::string_view collationName,
                  const TVirtualValue* value) override;
  // Whether a field is answered straight from its stored bytes: a column
  // that is not calculated, of a number, Yes/No, Date/Time, Short Text or
  // Replication ID type, declared to SQLite with its type's own data type
  // (a Decimal as BCD or FMTBCD, whose nearest double SQLite gets).
  bool PlainField(int32_t fieldIndex) const;
  // A number column whose values SQLite is given as numbers (those of a
  // Date/Time column are texts, those of Yes/No truth values).
  static bool IsNumberColumn(const TJetColumn& column);
  // Whether the cursor can test a LIKE with this pattern itself, as the
  // connection's own LIKE answers it (ChecksTerm).
  bool ChecksLike(const TVirtualValue& pattern) const;
  // The sort table of the file's own sort order (that of the collation
  // alias JetFileCollationAlias); -1 for one the engine cannot key.
  int32_t FileSortTable() const;
  // A text or Date/Time column is declared with its collation.
  std::string GetFieldTypeDeclaration(const TVirtualFieldDesc& field) const override;
  // The collation a field is declared with; empty for a field that is not
  // a text or Date/Time column.
  std::string FieldCollation(int32_t fieldIndex) const;
  // The source keeps no local indexes to clear.
  void DataChanged(TVirtualValues& /*values*/) override {}
  // The rows a search with these terms is expected to visit: one for
  // equality on every column of a unique index, fewer the more leading
  // columns of an index the terms fix, else the whole table.
  void EstimateCost(const TVirtualConstraint& constraint, int32_t& cost) override;
  // An index whose walk gives SQLite's order of the ORDER BY terms: they
  // are its leading columns, in its column order, all walked one way, with
  // no nulls left out. Integer and Replication ID columns (whose keys hold
  // a GUID's bytes in the order of its text) serve at any place; Currency,
  // Single, Double, Date/Time (whose equal values SQLite may see as
  // different keys or the other way round) and Short Text (whose keys fold
  // texts that differ in case) only as the one term; Yes/No and other
  // types never. Declined when a term narrows the search through the
  // leading column of another index.
  bool FindOrderIndex(TVirtualConstraint& constraint, const std::vector<TVirtualOrderTerm>& order) override;
  // Whether an index of the table gives the values of the column in
  // SQLite's ascending order, as FindOrderIndex finds it for an ORDER BY of
  // that column alone.
  static bool HasOrderIndex(const TJetTable& table, const TJetColumn& column);
  // Whether searches may go through the table's indexes. The catalog of a
  // version 3 file, and of a later one whose indexes do not find every
  // catalog row, is read by a scan, as the database itself reads it: the
  // tables listed are those the database finds, and a damaged catalog index
  // cannot hide any of them.
  bool SearchesByIndex() const;
  // Whether searches and ordered walks may use the index: not when it holds
  // keys this engine does not build (TJetIndexData::HoldsEngineKeys), which
  // is known before SQLite plans a statement over the table. SQLite then
  // scans and tests every row.
  static bool IndexServesSearches(const TJetIndex& index) { return index.IndexData->HoldsEngineKeys(); }

  // The table's columns in the virtual table's column order (definition
  // order).
  const std::vector<TJetColumn*>& Columns() const { return columns_; }
  // The field position of a column of the table, or -1.
  int32_t FieldOf(const TJetColumn* column) const;
  // Raises the damage of a Date/Time Column that holds Value, no date and
  // time (NaN, an infinity, a day past 9999-12-31 or before 100-01-01, as
  // another writer may leave): the file's fault, not a text anyone gave.
  [[noreturn]] void RaiseNoDate(const TJetColumn& column, double value) const;

  std::string TableName;
  // The owning connection; nullptr for a source made over a bare database.
  TJetVirtualConnection* Connection = nullptr;
  TJetDatabase* Database;
  // The storage engine's table; for a linked table its local definition, or
  // nullptr when the file holds none.
  TJetTable* Table = nullptr;
  int64_t CurrentRecord = -1;
  // For a linked table, why it cannot be read: it names the table and, for a
  // table of another Access file, that file and table; never the link's
  // connection text, which may hold a password. Empty for a local table.
  std::string LinkMessage;
  // The statement transaction of the database (the connection's, or the
  // one given or owned).
  TJetStatementTransaction* Statement = nullptr;

  // What the cursors did, so that tests can tell a lookup from a scan: the
  // rows they were placed on, the searches they started and the index the
  // last search walked (nullptr for a scan of the table's pages).
  int64_t RowsRead = 0;
  int64_t Searches = 0;
  // The rows whose values a cursor read to test a term SQLite left to it
  // (ChecksTerm), where the index key could not tell.
  int64_t RowsTested = 0;
  const TJetIndex* LastSearchIndex = nullptr;
  // The table's rows as a complete scan of its pages counted them while the
  // journal stood still, or as its index told them (TJetTable::
  // CountRowsByIndex), kept with a stamp of the journal then. While no
  // page is written, committed or rolled back since (a file open for writing
  // is this process's alone, a read-only one never changes), a scan that
  // reads no row's columns and asks no row id returns that many rows without
  // locating them (the scan walk of TJetVirtualCursor). -1 while it does not
  // hold.
  int64_t KeptRowCount() const;
  void KeepRowCount(int64_t rows, const TJetChangeStamp& stamp) {
    keptRows_ = rows;
    keptRowsStamp_ = stamp;
  }

  // What a look at the rows of an index's keys found (jetsearch::
  // LearnKeyValues) while the journal stood still (KeepKeyValues), while no
  // page changed since; Unknown otherwise. Where every key is held by rows
  // whose stored values of its column are byte for byte the same
  // (OneValue), a DISTINCT walk may return one entry a key, whatever term
  // SQLite tests on the rows. Rows: the values the look read, which answer
  // the column of later walks of the index while no page changed (null
  // where the entries alone told). Values that do not fit the database's
  // budget of kept memory (TJetKeptMemory) are not kept, nor what they told.
  enum class TKeyValues : uint8_t { Unknown, OneValue, Several };
  TKeyValues KeyValues(const TJetIndex& index) const;
  std::shared_ptr<const jetsearch::TJetRowValues> KeyRows(const TJetIndex& index) const;
  void KeepKeyValues(const TJetIndex& index, TKeyValues values, const TJetChangeStamp& stamp,
                     std::shared_ptr<const jetsearch::TJetRowValues> rows = nullptr);

private:
  // Names a refused value by what the running statement gave: a text that
  // is the text the date or time parameter that gave the column its value
  // was bound as (TJetVirtualCommand::BoundAsDateTimeInto) as "the date and
  // time ..." rather than as a text (with the column's reason for refusing
  // a date, TJetColumn::DateAndTimeRefusal), and a value of a numbered
  // parameter set (executemany's) with its set: "... of set 2".
  void NameRefusedValue(EJetValueRefused& e) const noexcept;

  int64_t keptRows_ = -1;
  TJetChangeStamp keptRowsStamp_;  // the journal when the rows were counted
  // What was found of the rows of an index's keys, with the journal then.
  struct TKeptKeyValues {
    const TJetIndex* Index;
    TKeyValues Values;
    TJetChangeStamp Stamp;
    std::shared_ptr<const jetsearch::TJetRowValues> Rows;
  };
  mutable std::vector<TKeptKeyValues> keyValues_;
  // The read-only, system-table and linked-table refusals of every write.
  void CheckWritable() const;
  bool WritesRefused() const;
  // The values of a row to write as the table's column set: one entry per
  // column at its ValueIndex, named; an unchanged or omitted value becomes
  // the keep marker.
  std::unique_ptr<TJetColumnSet> RowValues(const TVirtualValues& values) const;
  // An UPDATE that gives a Decimal column a number equal (as SQL compares)
  // to the nearest double of the value stored in row RowId keeps the stored
  // digits: Row's entry becomes the keep marker.
  void KeepStoredDecimals(const TVirtualValues& values, TJetRowId rowId, TJetColumnSet& row) const;

  std::vector<TJetColumn*> columns_;
  std::unique_ptr<TJetStatementTransaction> ownStatement_;
  std::string linkWriteMessage_;
  // The keep marker every row's unchanged entries copy: they share its text,
  // so that a row's update makes no text of its own for them.
  const TJetValue keepValue_;
};

// The table object of an Access table: its cursors are TJetVirtualCursor,
// and the storage engine's constraint errors answer SQLITE_CONSTRAINT.
class TJetVirtualTable : public TSQLiteVirtualTable {
public:
  static constexpr TClassImpl<TJetVirtualTable, TSQLiteVirtualTableClass> Class{"TJetVirtualTable",
                                                                              &TSQLiteVirtualTable::Class};
  const TSQLiteVirtualTableClass& ClassType() const override { return Class; }
  using TSQLiteVirtualTable::TSQLiteVirtualTable;

  const TSQLiteVirtualTableCursorClass& GetCursorClass() const override;
  // 19 for EJetConstraintError, else the base's 1.
  int32_t GetErrorCode(const std::exception& e) const override;
  // Damage of the file that no reader named (EJetDamage) is this table's:
  // its callbacks read no other table's bytes but through readers that name
  // their table (rows, definitions, index pages).
  std::string GetErrorText(const std::exception& e) const override;
};

// A part of an index's entries: those whose keys lie from Low on up to
// High, High itself and the keys it starts with taken, no key that
// continues it.
struct TJetKeyRange {
  TBytes Low;
  TBytes High;
};

// A comparison (=, >, >=, <, <=) of the values of a number column with a
// number (an integer, IsInteger, or a double): Matches tells whether
// SQLite's comparison of the number it is given for a stored value (an
// integer for the integer types, else a double; a NaN is NULL) keeps it.
struct TJetNumberTerm {
  uint8_t Operation = 0;
  bool IsInteger = false;
  int64_t Integer = 0;
  double Real = 0;

  bool Matches(const TJetColumn& column, std::span<const uint8_t> bytes) const;
  // The same for a stored value of an integer type.
  bool MatchesInteger(int64_t value) const;
};

// A comparison (=, >, >=, <, <=) of the values of a Date/Time column with a
// value, as SQLite makes it: it is given each value as a text (the
// cursor's DateText) of a column of NUMERIC affinity, compared under the
// column's collation (AccessDate). So a number, and a text that reads as
// one, sorts below every value, a blob above, and another text compares as
// the collation tells; a null value never passes. Against a date text
// (ReadDateText) from 1899-12-31 on, a stored date-time is told by its
// number alone (NumberVerdict), where its number lies more than the
// milliseconds a text leaves out (kDateSlack) away from the text's date
// and the numbers run in the order of the dates (not before 1899-12-30,
// where a time of day counts backwards, nor past kLastOrderedDate); there,
// and against any other text, its text is compared (TextMatches).
class TJetDateTerm {
public:
  enum TVerdict : uint8_t { Passes, Fails, ByText };

  TJetDateTerm(uint8_t operation, const TVirtualValue& value);

  // What a stored value tells by its number.
  TVerdict NumberVerdict(double value) const;
  // Whether a value whose text SQLite is given passes.
  bool TextMatches(std::string_view text) const;

private:
  // Whether a value that sorts Order (-1, 0, 1) against the term's value passes.
  bool PassesOrder(int order) const;

  uint8_t operation_;
  bool null_ = false;  // compared with NULL: none passes
  bool text_ = false;  // a text that is no number: compared as texts
  int order_ = 0;      // else where every value sorts against the value
  std::string value_;
  // A date text from 1899-12-31 on, told by numbers: values below below_
  // (from 0 on) lie before it, those above above_ (to kLastOrderedDate)
  // after it, and pass or not as the operation says.
  bool byNumber_ = false;
  double below_ = 0;
  double above_ = 0;
  bool passesBelow_ = false;
  bool passesAbove_ = false;
};

class TJetVirtualWalk;
struct TJetWalkTools;
namespace jetsearch {
struct ColumnTerms;
struct IndexChoice;
struct IndexPlan;
struct IndexWalkOptions;
}

// One scan of SQLite over an Access table. Each search (Filter) builds a
// walk of the rows it visits (TJetVirtualWalk, JetVirtualDataWalks.h):
// every live row in page order (a scan), the entries of one index in some
// ranges of its keys (an index walk), or the rows of such ranges sorted as
// SQLite sorts them (a sorted walk). The cursor serves SQLite's requests
// from the row the walk stands on, decoding its columns when asked.
//
// Who owns what:
//  - a walk: everything of its one search (the place it reached, the rows
//    it read ahead, counted or sorted); made by Filter, dropped by the next
//    (or, an index walk of the same kind that read nothing ahead, started
//    over for it);
//  - the cursor's walk tools (TJetWalkTools): the storage objects walks
//    walk with (the scan of the table's pages, the row state index walks
//    place on their rows), built once and reset by each walk as it begins,
//    and whether the table exceeds the page cache;
//  - the cursor: the current row (where it lies, its bytes once read, its
//    decoded columns) and how each field is answered.
class TJetVirtualCursor : public TSQLiteVirtualTableCursor {
public:
  static constexpr TClassImpl<TJetVirtualCursor, TSQLiteVirtualTableCursorClass> Class{
      "TJetVirtualCursor", &TSQLiteVirtualTableCursor::Class};
  const TSQLiteVirtualTableCursorClass& ClassType() const override { return Class; }

  explicit TJetVirtualCursor(TSQLiteVirtualTable* table);
  ~TJetVirtualCursor() override;

  // The current row's column: its stored value by reference (valid until
  // the cursor moves); no current row gives Null.
  void GetFieldValue(Variant& value, int32_t fieldIndex, bool& isNull) override;
  // A column an UPDATE does not assign gets no value (sqlite3_vtab_nochange),
  // so that the update keeps its stored bytes; a plain column is answered
  // from the row's bytes (AnswerFromRow); any other as the base.
  void Column(sqlite3_context* context, int columnIndex) override;
  // Starts over with the terms in Constraint.
  void Filter() override;
  // The cursor reads Constraint, never changes it.
  bool LeavesConstraint() const override { return true; }
  void Next() override;
  bool Eof() override { return eof_; }
  // -1 without a current row.
  int GetRowId(int64_t& rowId) override;

  // The index the current search walks; nullptr for a scan of the pages.
  TJetIndex* Index = nullptr;

private:
  // The data source of the cursor's table (asked for every row and column).
  TJetVirtualData& Source() const { return static_cast<TJetVirtualData&>(*Table->Data); }
  // Moves the walk to its next row that passes the terms the cursor tests
  // itself.
  void Advance();
  void StepRow();
  // The terms SQLite left to the cursor (CursorChecks), told from the
  // index entry's key where the walk's index leads with the term's column,
  // else from the row's value. A check every entry of the walk's Ranges
  // passes (an integer = whose key is the walk's one range) is not made.
  void PrepareChecks(const std::vector<TJetKeyRange>& ranges);
  // Whether PrepareChecks made no check of an = for that reason.
  bool keyDecides_ = false;
  bool PassesChecks();
  // A row the walk only counted (a scan that counts rows, without locating
  // them, for a statement that reads none of their columns) is located when
  // a column or the row id is asked for; a row gone since ends the search.
  void PlaceCountedRow();
  // The columns an index walk's read-ahead keeps of each row: those the
  // statement reads, when every one is plain (answered from its bytes);
  // none (whole rows kept) otherwise. Sets keepsColumns_.
  const std::vector<TJetColumnLayout>& ColumnsToKeep();
  // PickIndex's answer for this search's terms (terms_, termFields_), kept
  // from one search to the next while the shape of the terms stays.
  jetsearch::IndexChoice ChosenIndex();
  // Tells terms_ what each term of this search tells of its column and
  // plans the walk (of the index the ORDER BY plan names where Ordered):
  // false where no row can pass.
  bool PlanSearch(bool ordered, jetsearch::IndexPlan& plan);
  // Adds to Plan, a plan of this search's terms with the first value of an
  // IN on Field in its exact term, the keys of each of the IN's other
  // Values, in one walk of the same index: Plan becomes a scan of the pages
  // where a value's plan cannot key it.
  void AddInRanges(jetsearch::IndexPlan& plan, size_t field, std::vector<TJetValue>& values);
  // Asks the walk, once per row, for what it read ahead of it: the row's
  // bytes (rowData_) or its kept columns (kept_).
  void TakeReadAhead();
  // Where plain column Field lies in the current row: from its kept
  // columns, else from the row's bytes (read if need be); Bytes gets what
  // the data's Start counts from.
  TJetColumnData PlainColumn(int32_t field, const uint8_t*& bytes);
  // Raises the damage of the leaf page that holds Entry, the entry the walk
  // stands on, whose key holds no value of the index's first column.
  [[noreturn, gnu::cold]] void RaiseKeyHoldsNoValue(const TJetEntryView& entry) const;
  // The current row's bytes (read once per row).
  void LoadRow();
  void DecodeColumn(int32_t fieldIndex);
  // Answers a plain column (see plain_) straight from the row's bytes, as
  // the base's Column answers the value DecodeColumn reads, without a
  // Variant in between; false for any other column or a stored value the
  // generic path must judge.
  bool AnswerFromRow(TSQLite3API& api, sqlite3_context* context, int columnIndex);

  std::unique_ptr<TJetWalkTools> tools_;
  std::unique_ptr<TJetVirtualWalk> walk_;
  // A search by one = on an integer column through an index of that one
  // column (the inner side of a join on it), kept for the next search of
  // that plan (idxNum), which takes the walk's options as they are and
  // builds only the key of its value (RepeatLookup); null: none kept. So is
  // one by = with a text on a text column through an index of that one
  // column, which SQLite tests on the rows found: the next search with a
  // text builds the keys of its letters as the plan would (MakeKeysOf), any
  // other value is planned afresh.
  struct TLookup;
  std::unique_ptr<TLookup> lookup_;
  bool RepeatLookup(std::unique_ptr<TJetVirtualWalk>& spent);
  bool RepeatTextLookup(const TVirtualConstraintItem& item, std::unique_ptr<TJetVirtualWalk>& spent);
  void KeepLookup(const jetsearch::IndexWalkOptions& options);
  // The current row: where it lies (no row state while it is only
  // counted), its bytes once read, its decoded columns.
  bool eof_ = true;
  TJetRowState* rowState_ = nullptr;
  TJetRowId rowId_;
  TJetByteBuffer* rowData_ = nullptr;
  // The record of the columns the walk kept of the row, the row serial the
  // walk was last asked for (TakeReadAhead), and whether the walk keeps the
  // columns of ColumnsToKeep (each field's place among them: keepAt_).
  const uint8_t* kept_ = nullptr;
  uint64_t aheadFor_ = 0;
  bool keepsColumns_ = false;
  std::vector<TJetValue> values_;
  std::vector<uint64_t> decodedFor_;  // the row serial each value was decoded for
  uint64_t rowSerial_ = 0;
  // The key of a walk's entry in one piece, for the tests of text ranges.
  TBytes keyScratch_;
  // Per field: whether it is plain (TJetVirtualData::PlainField) and where
  // its bytes lie in a row.
  std::vector<bool> plain_;
  std::vector<TJetColumnLayout> layouts_;
  // The text of the last Short Text answer (its memory serves every row),
  // and the field and row (a rowSerial_) it was answered for: SQLite asks
  // the outer side of a join for its column again for every inner row, and
  // is answered the text already read. textField_ -1: text_ holds another
  // text (a term's test reads into it too).
  std::string text_;
  int32_t textField_ = -1;
  uint64_t textRow_ = 0;
  // The stored units of a text a LIKE tests (their memory serves every row).
  std::u16string units_;
  // A text range (Range), a comparison of numbers (Number) or of dates
  // (Date), else a LIKE (Like).
  struct TRowCheck {
    int32_t Field = 0;
    std::optional<TJetTextRangeTest> Range;
    TJetLikePattern Like;
    std::optional<TJetNumberTerm> Number;
    std::optional<TJetDateTerm> Date;
    // For Date: the column of the walk's index whose keys hold the values
    // (its first), else null.
    const TJetColumnDescriptor* KeyColumn = nullptr;
    // For Number on an integer column: the same (the keys hold integers
    // whole, KeyInteger), else null.
    const TJetColumnDescriptor* NumberKey = nullptr;
    // What the key of the entry of row VerdictRow (a rowSerial_) told of
    // Range or Date.
    TJetTextRangeTest::TVerdict Verdict = TJetTextRangeTest::Undecided;
    uint64_t VerdictRow = 0;
  };
  // What an entry's key tells of a Date check with a KeyColumn: every
  // value, a null one failing.
  TJetTextRangeTest::TVerdict DateKeyVerdict(const TRowCheck& check, const TJetEntryView& entry);
  // Whether the entry the walk stands on passes every Date check with a
  // KeyColumn by its key alone. The keys that pass such a check lie in one
  // run of the key order (those of the dates on one side of the term's,
  // NumberVerdict), and so do those that pass them all: on each leaf where
  // the walk reaches a second entry, the run is sought once
  // (FindDatesPassing), from its first and last entries and a binary search
  // where the run ends on the leaf.
  bool DatesPassByKey(const TJetEntryView& entry);
  void FindDatesPassing(const TJetEntries& leaf);
  // Whether the entry the walk stands on passes every Number check with a
  // NumberKey by its leaf: the integers that pass such a check lie in one
  // run of the key order, so where the first and the last entry of a leaf
  // pass them all, so does every entry between whose key holds an integer
  // (a key too short, of a damaged page, is told alone). Sought once on each
  // leaf where the walk reaches a second entry.
  bool NumbersPassByLeaf(const TJetEntryView& entry);
  // Whether the entry's key passes every Number check with a NumberKey.
  bool NumbersPassByKey(const TJetEntryView& entry) const;
  // Whether a stored date-time of the check's field passes it.
  bool DateMatches(const TRowCheck& check, double value);
  // The text SQLite is given for a date-time of a Date/Time field, as the
  // host writes it ("yyyy-mm-dd hh:nn:ss" and the milliseconds to the
  // field's scale, trailing zeros left out), zero-terminated in dateText_.
  // The day's part stays from the value before when the day is the same,
  // as it is for most rows walked in date order.
  const char* DateText(int32_t field, double value);
  char dateText_[40] = {};
  int32_t dateTextDay_ = 0;  // the time-stamp day number dateText_ holds; 0 none
  // Whether the current row's text (text_) matches a LIKE.
  bool LikeMatches(const TJetLikePattern& pattern);
  std::vector<TRowCheck> checks_;
  bool keyChecks_ = false;  // an entry's key may decide a text range
  // The leaf (the buffer of its entries, pinned) whose positions
  // datesFrom_ to datesTo_ hold the entries that pass every Date check with
  // a KeyColumn, once sought (DatesPassByKey).
  TJetEntries::TPin datesLeaf_;
  // The same for Number checks with a NumberKey (NumbersPassByLeaf): the
  // leaf, whether every entry of it with a key of numbersKeySize_ bytes or
  // more passes them, once sought.
  TJetEntries::TPin numbersLeaf_;
  bool numbersSought_ = false;
  bool numbersPass_ = false;
  int32_t numbersKeySize_ = 0;
  bool datesSought_ = false;
  int32_t datesFrom_ = 0;
  int32_t datesTo_ = -1;
  // A DISTINCT walk of an index whose key does not tell its values whole
  // (texts that differ in case share one): within a run of one key, a row
  // whose stored values of the index's columns are byte for byte those of
  // the row returned last is passed over (RepeatsValues). distinctFields_:
  // the fields of those columns; distinctValues_: their bytes in that row
  // (null for a NULL).
  bool RepeatsValues();
  std::vector<int32_t> distinctFields_;
  std::vector<std::optional<std::string>> distinctValues_;
  // Such a walk of the whole index, while the source knows nothing of its
  // keys (TJetVirtualData::KeyValues), looks at the rows of every key once
  // it has stepped kLearnAfter entries, or at its end (LearnKeys; a
  // DISTINCT with a LIMIT of a few values stops before): where each key
  // holds one value, it takes one entry a key from there on, answering the
  // column from the values the look read; true then. learnIn_: the entries
  // left before it (0: none); learnRanges_: the walk's key ranges.
  // A walk of the whole index in key order that is no DISTINCT (a GROUP
  // BY), reading no column but the index's one, learns so too: where each
  // key holds one value, the column is answered from the values the look
  // read (runField_) from there on.
  static constexpr int32_t kLearnAfter = 1024;
  bool LearnKeys();
  int32_t learnIn_ = 0;
  std::vector<TJetKeyRange> learnRanges_;
  // The field of the first column of the walk's index where each key holds
  // the column's stored value whole (jetsearch::KeyHoldsValue): answered
  // from the entry's key, reading no row; -1 otherwise. keyBytes_: the
  // value's bytes as a row stores them.
  int32_t keyField_ = -1;
  uint8_t keyBytes_[16] = {};  // jetsearch::kMostStoredKeyBytes
  // Where the index has that column alone, the bytes of a value's key
  // (jetsearch::KeyBytesOfValue): a key of another length is damaged; -1
  // for an index of more columns.
  int32_t keyValueBytes_ = -1;
  // The field of the one text column of an index in key order walk whose
  // keys each hold one value (TJetVirtualData::KeyValues): an entry that
  // repeats the key of the one before has the value answered for that one
  // (runText_, answered for row runAt_), while no page changed since the
  // search began (runStamp_); -1 otherwise.
  int32_t runField_ = -1;
  uint64_t runAt_ = 0;
  std::string runText_;
  TJetChangeStamp runStamp_;
  // What the terms of a search tell of each field, kept from one search to
  // the next (SQLite filters the inner side of a join once for every outer
  // row); termFields_: the fields the last search told of.
  std::vector<jetsearch::ColumnTerms> terms_;
  std::vector<size_t> termFields_;
  // The index the last choice picked (ChosenIndex) for the terms of that
  // shape: each told field and its ChoiceShape; choiceKnown_ false before
  // the first. Shape_: the shape of this search's terms.
  bool choiceKnown_ = false;
  TJetIndex* choiceIndex_ = nullptr;
  size_t choiceFixed_ = 0;
  std::vector<uint64_t> choiceShape_;
  std::vector<uint64_t> shape_;
  // ColumnsToKeep's answer for the columns the plan reads (keepFor_), and
  // each field's place among those columns (-1: not kept); keepKnown_ false
  // before the first.
  bool keepKnown_ = false;
  uint64_t keepFor_ = 0;
  std::vector<TJetColumnLayout> keep_;
  std::vector<int32_t> keepAt_;
};

}  // namespace ostrix
