// The virtual-table module against native SQLite on one in-memory database:
// a full scan of 100,000 rows (integer key, 20-character text, double)
// reading every column, and prepared equality lookups on the key (through
// best-index planning and the source's local index beside native INTEGER
// PRIMARY KEY lookups).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "base/MemData.h"
#include "sqlengine/CRVirtualData.h"
#include "sqlengine/SQLiteModule.h"

namespace {

using namespace ostrix;

// Rows in both tables. Keys run from 1 to 100,000 without gaps, which the index, the checksum and
// the random keys all rely on.
constexpr int kRows = 100000;

// Local index over the key of BenchData. Its entries are the row ids themselves, and a field's
// kind is simply its number: 0 the integer key, 1 the text, 2 the double. These numbers must stay
// in step with DescribeFields.
class BenchLocalIndex : public TVirtualLocalIndex {
public:
  OSTRIX_CLASS(BenchLocalIndex, TVirtualLocalIndex, TClassImpl<BenchLocalIndex, TVirtualLocalIndexClass>)
  using TVirtualLocalIndex::TVirtualLocalIndex;
  int64_t GetFieldKind(int32_t fieldNo) override { return fieldNo; }
  int64_t GetItemRecord(int64_t entry) override { return entry; }
  // Orders two entries by row id without looking at any field. That is right only for an index on
  // Id; one on Name or Value would need to compare the stored values.
  int CompareRecords(int64_t, int64_t entry, int64_t pivot, uint8_t, std::string_view) override {
    return entry < pivot ? -1 : (entry > pivot ? 1 : 0);  // keys equal row ids
  }
  bool IsIntegerKind(int64_t kind) override { return kind == 0; }
  bool IsDateTimeKind(int64_t) override { return false; }
  bool IsFloatKind(int64_t kind) override { return kind == 2; }
  bool IsAnsiStringKind(int64_t kind) override { return kind == 1; }
  bool IsWideStringKind(int64_t) override { return false; }
};

class BenchData;

// Reads typed values of a given record straight from BenchData, without moving its current row.
// The bodies come after BenchData because they call RowAt, while BenchData needs this class
// complete to hand out an instance.
class BenchReader : public VirtualValueReader {
public:
  int64_t ReadInt64(TVirtualData& data, int64_t field, int64_t record) const override;
  double ReadFloat(TVirtualData& data, int64_t field, int64_t record) const override;
  std::string ReadAnsiString(TVirtualData& data, int64_t field, int64_t record) const override;
  std::u16string ReadWideString(TVirtualData&, int64_t, int64_t) const override { return {}; }
};

// Rows in a vector; the row id is the key, position + 1.
class BenchData : public TVirtualData {
public:
  OSTRIX_CLASS(BenchData, TVirtualData, TClassDesc)

  BenchData() {
    Filterable = true;
    // A fixed seed gives the same texts in every run.
    std::mt19937 random(7);
    rows_.reserve(kRows);
    for (int i = 1; i <= kRows; ++i) {
      std::string text(20, 'a');
      for (char& c : text) c = static_cast<char>('a' + random() % 26);
      // Row 4, for example, holds 4, twenty random letters and 1.0. Quarters are exact in a
      // double, so Lookups can compare them without a tolerance.
      rows_.push_back({Variant(int64_t{i}), Variant(text), Variant(i * 0.25)});
    }
  }

  // Record ids start at 1 and vector positions at 0. The range is not checked: the caller must
  // pass 1 to 100,000, as 0 would wrap to a huge position.
  const std::array<Variant, 3>& RowAt(int64_t record) const { return rows_[static_cast<size_t>(record - 1)]; }

  // FieldNo follows the position of the value in a row's array, and the text size of 20 matches
  // the strings made in the constructor. The list is cleared first, so a repeated call does not
  // double it.
  void DescribeFields(const TVirtualTypeInfos*) override {
    FieldDescs.clear();
    TVirtualFieldDesc id;
    id.Name = "Id";
    id.DataType = dtInt64;
    id.IsKey = true;
    TVirtualFieldDesc name;
    name.Name = "Name";
    name.DataType = dtString;
    name.Size = 20;
    name.FieldNo = 1;
    TVirtualFieldDesc value;
    value.Name = "Value";
    value.DataType = dtFloat;
    value.Size = 15;
    value.FieldNo = 2;
    FieldDescs = {id, name, value};
  }
  const TVirtualLocalIndexClass& GetLocalIndexClass() const override { return BenchLocalIndex::Class; }
  const VirtualValueReader* GetValueReaderClass() const override {
    // The reader has no state, so one static instance serves every caller and its pointer stays
    // valid.
    static const BenchReader reader;
    return &reader;
  }
  bool IsOpen() override { return true; }
  int64_t GetFirstRecord(TVirtualConstraint* constraint) override {
    // Marks the cursor as standing before row 1, so that the next MoveNext lands on position 0
    // wherever an earlier scan stopped.
    beforeFirst_ = true;
    return TVirtualData::GetFirstRecord(constraint);
  }
  // Without a local index the base class does the search. Otherwise the first call, with a
  // negative IndexPosition, asks the index for the start, and later calls continue one entry
  // further. For Id = 500, a start at position 499 gives record 500; the next call reaches record
  // 501, which fails the key test and ends the search.
  bool LocateNext(TVirtualConstraint& constraint) override {
    if (constraint.LocalIndex < 0) return TVirtualData::LocateNext(constraint);
    TVirtualLocalIndex& index = *GetLocalIndex(constraint.LocalIndex);
    for (;;) {
      const int32_t p = constraint.IndexPosition < 0 ? index.Find(constraint) : constraint.IndexPosition + 1;
      if (p < 0 || p >= static_cast<int32_t>(index.Records.size())) return false;
      constraint.IndexPosition = p;
      SetCurrentRecord(index.Records[static_cast<size_t>(p)]);
      // The key condition is an equality and the entries are in key order, so the first entry that
      // fails it ends the search instead of being skipped.
      if (!MatchItem(constraint.Items[static_cast<size_t>(constraint.KeyItem)])) return false;
      // A row ruled out by the other conditions does not end the search; the loop goes on to the
      // next entry.
      if (!IsFilteredOut(constraint, -1)) return true;
    }
  }
  void MoveNext() override {
    // The first move after a rewind goes to position 0 instead of stepping on from an old
    // position.
    if (beforeFirst_) {
      pos_ = 0;
      beforeFirst_ = false;
    } else {
      ++pos_;
    }
  }
  // Before the first move the scan is not at its end, whatever pos_ holds. After the last row pos_
  // becomes 100,000, the size of the vector, and the scan is over.
  bool IsEof(TVirtualConstraint*) override { return !beforeFirst_ && pos_ >= rows_.size(); }
  // Position 0 is record 1. Before the first row and past the last one there is no current record,
  // given as -1.
  int64_t GetCurrentRecord() override { return !beforeFirst_ && pos_ < rows_.size() ? static_cast<int64_t>(pos_) + 1 : -1; }
  // The reverse of GetCurrentRecord. Clearing beforeFirst_ makes the chosen row current, so a
  // following MoveNext goes to the row after it and not back to the first.
  void SetCurrentRecord(int64_t rowId) override {
    beforeFirst_ = false;
    pos_ = static_cast<size_t>(rowId - 1);
  }
  bool IsFieldNull(int32_t) override { return false; }
  // The row's own value by reference: no copy.
  void GetFieldValue(Variant& value, int32_t index, bool& isNull) override {
    isNull = false;
    // The pointer refers into rows_, which does not change after the constructor, so it stays
    // valid when the cursor moves.
    value = Variant::ByRef(&rows_[pos_][static_cast<size_t>(index)]);
  }
  void GetFieldVariant(Variant& value, int32_t index) override { value = rows_[pos_][static_cast<size_t>(index)]; }
  bool MatchFieldValue(int32_t field, uint8_t operation, const Variant& value, uint8_t) override {
    // The row's value is the left operand, so vrLessThan means that the row is below the given
    // value. With value 10, a row holding 10 passes vcoLessOrEqual but not vcoLess. An operation
    // not listed matches nothing.
    const TVariantRelationship r = VarCompareValue(rows_[pos_][static_cast<size_t>(field)], value);
    switch (operation) {
      case vcoEqual: return r == vrEqual;
      case vcoNotEqual: return r != vrEqual;
      case vcoLess: return r == vrLessThan;
      case vcoGreater: return r == vrGreaterThan;
      case vcoLessOrEqual: return r == vrLessThan || r == vrEqual;
      case vcoGreaterOrEqual: return r == vrGreaterThan || r == vrEqual;
      default: return false;
    }
  }
  bool MatchFieldInt64(int32_t field, uint8_t operation, int64_t value) override {
    // Wraps the number in a Variant to share one comparison. The last argument has no effect, as
    // MatchFieldValue ignores it.
    return MatchFieldValue(field, operation, Variant(value), vclBinary);
  }
  bool MatchFieldFloat(int32_t field, uint8_t operation, double value) override {
    return MatchFieldValue(field, operation, Variant(value), vclBinary);
  }
  bool IsFieldFilterable(int32_t) override { return true; }
  // Offers an index only for an equality on field 0; -1 means that there is none. The first such
  // request builds the index and later ones find it by its name, so the building cost falls once
  // for each BenchData.
  int32_t FindIndex(TVirtualConstraint& constraint) override {
    const TVirtualConstraintItem& key = constraint.Items.at(static_cast<size_t>(constraint.KeyItem));
    if (key.FieldIndex != 0 || key.Operation != vcoEqual) return -1;
    int32_t number = FindLocalIndex("Id");
    if (number < 0) {
      TObjectPtr<TVirtualLocalIndex> index = GetLocalIndexClass().Create(this);
      // The ids are added in rising order, so Records already has the order that CompareRecords
      // defines.
      for (int64_t i = 1; i <= kRows; ++i) index->Records.push_back(i);
      number = AddLocalIndex("Id", std::move(index));
    }
    return number;
  }
  // The benchmarks only read v, so the writing and transaction calls do nothing. rows_ therefore
  // stays as the constructor built it, which the references from GetFieldValue depend on.
  void UpdateRecord(TVirtualValues&) override {}
  void InsertRecord(TVirtualValues&) override {}
  void DeleteRecord(TVirtualValues&) override {}
  void StartTransaction() override {}
  void Commit() override {}
  void Rollback() override {}

private:
  std::vector<std::array<Variant, 3>> rows_;
  // Zero-based position of the current row, meaningful only while beforeFirst_ is false.
  size_t pos_ = 0;
  bool beforeFirst_ = true;
};

int64_t BenchReader::ReadInt64(TVirtualData& data, int64_t field, int64_t record) const {
  // Skips fetching the row, since the id already is the value wanted.
  if (field == 0) return record;  // the key is the row id
  return static_cast<BenchData&>(data).RowAt(record)[static_cast<size_t>(field)].AsInt64();
}
double BenchReader::ReadFloat(TVirtualData& data, int64_t field, int64_t record) const {
  return static_cast<BenchData&>(data).RowAt(record)[static_cast<size_t>(field)].AsDouble();
}
std::string BenchReader::ReadAnsiString(TVirtualData& data, int64_t field, int64_t record) const {
  return VarToStr(static_cast<BenchData&>(data).RowAt(record)[static_cast<size_t>(field)]);
}

// One database holding the virtual table v and the native table n with the
// same rows.
struct BenchDatabase {
  BenchDatabase() : host(api) {
    api.Direct = true;
    LoadClientLibrary(api);
    api.sqlite3_open_v2(":memory:", &api.Handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    module = CreateObject<TSQLiteModule>(host, "LiteModule");
    module->RegisterModule();
    TObjectPtr<TVirtualData> data = CreateObject<BenchData>();
    // Taken before data is moved into the table below. The loop that fills n reads its rows
    // through this pointer.
    source = static_cast<BenchData*>(data.get());
    module->AddTable(TSQLiteVirtualTable::Class.Create(module.get(), "", "v", std::move(data)));
    Exec(CreateVirtualTableSQL("", "v", "LiteModule"));
    Exec("CREATE TABLE n(Id INTEGER PRIMARY KEY, Name VARCHAR(20), Value FLOAT)");
    // One transaction around all the inserts avoids a commit for each of the 100,000 rows.
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO n VALUES (?, ?, ?)");
    for (int64_t i = 1; i <= kRows; ++i) {
      // Copying from the virtual table's own rows makes n equal to v, so both benchmarks of a pair
      // do the same work.
      const auto& row = source->RowAt(i);
      api.sqlite3_bind_int64(insert, 1, i);
      api.sqlite3_bind_text(insert, 2, row[1].StringValue().c_str(), -1, SQLITE_TRANSIENT);
      api.sqlite3_bind_double(insert, 3, row[2].AsDouble());
      api.sqlite3_step(insert);
      api.sqlite3_reset(insert);
    }
    api.sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  // Closes the connection while the members that SQLite may still call are alive.
  ~BenchDatabase() { api.sqlite3_close(api.Handle); }

  // Runs a single statement and steps it once. Further statements in the same string would be left
  // out, because Prepare compiles only the first and drops the rest.
  void Exec(const std::string& sql) {
    sqlite3_stmt* stmt = Prepare(sql);
    api.sqlite3_step(stmt);
    api.sqlite3_finalize(stmt);
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (api.sqlite3_prepare_v2(api.Handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw Exception(api.GetErrorMessage());
    return stmt;
  }

  TSQLite3API api;
  DirectModuleHost host;
  TObjectPtr<TSQLiteModule> module;
  BenchData* source = nullptr;
};

BenchDatabase& Database() {
  // Built on first use and shared by all the benchmarks, so the tables are filled only once.
  static BenchDatabase* db = new BenchDatabase();  // lives until the process ends
  return *db;
}

// One pass over every row of a prepared scan; false when the rows are wrong.
bool ScanOnce(BenchDatabase& db, sqlite3_stmt* stmt) {
  int64_t sum = 0;
  while (db.api.sqlite3_step(stmt) == SQLITE_ROW) {
    // The sum of the keys serves as a cheap check: 1 to 100,000 add up to 5,000,050,000, and a
    // missing or repeated row changes it. That is too large for 32 bits, hence the int64_t in the
    // expected product.
    sum += db.api.sqlite3_column_int64(stmt, 0);
    benchmark::DoNotOptimize(db.api.sqlite3_column_text(stmt, 1));
    benchmark::DoNotOptimize(db.api.sqlite3_column_double(stmt, 2));
  }
  db.api.sqlite3_reset(stmt);
  return sum == int64_t{kRows} * (kRows + 1) / 2;
}

void Scan(benchmark::State& state, const char* table) {
  BenchDatabase& db = Database();
  // A table name cannot be bound as a parameter, so it is joined into the text.
  sqlite3_stmt* stmt = db.Prepare(std::string("SELECT Id, Name, Value FROM ") + table);
  int64_t rows = 0;
  for (auto _ : state) {
    if (!ScanOnce(db, stmt)) state.SkipWithError("wrong rows");
    rows += kRows;
  }
  db.api.sqlite3_finalize(stmt);
  ostrix::bench::SetRate(state, "rows/s", rows);
}

// Both scans in turn within each iteration, so that a change of the
// machine's load weighs on both alike: "ratio" is the virtual scan's time
// over the native one's.
void BM_ScanRatio(benchmark::State& state) {
  BenchDatabase& db = Database();
  sqlite3_stmt* virtualScan = db.Prepare("SELECT Id, Name, Value FROM v");
  sqlite3_stmt* nativeScan = db.Prepare("SELECT Id, Name, Value FROM n");
  double virtualTime = 0, nativeTime = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!ScanOnce(db, virtualScan)) state.SkipWithError("wrong rows");
    // One reading both ends the virtual scan and starts the native one, leaving no gap between
    // them.
    auto t1 = std::chrono::steady_clock::now();
    if (!ScanOnce(db, nativeScan)) state.SkipWithError("wrong rows");
    auto t2 = std::chrono::steady_clock::now();
    virtualTime += std::chrono::duration<double>(t1 - t0).count();
    nativeTime += std::chrono::duration<double>(t2 - t1).count();
  }
  db.api.sqlite3_finalize(virtualScan);
  db.api.sqlite3_finalize(nativeScan);
  // Divides the total times instead of averaging the ratio of each iteration; 2.0 means that the
  // virtual scans took twice as long. The test avoids a division by zero.
  state.counters["ratio"] = nativeTime > 0 ? virtualTime / nativeTime : 0;
}

void Lookups(benchmark::State& state, const char* table) {
  BenchDatabase& db = Database();
  sqlite3_stmt* stmt = db.Prepare(std::string("SELECT Name, Value FROM ") + table + " WHERE Id = ?");
  // The same seed for both tables makes v and n look up the same sequence of keys.
  std::mt19937 random(11);
  int64_t lookups = 0;
  for (auto _ : state) {
    // The remainder runs from 0 to 99,999, so adding 1 gives exactly the existing keys.
    const int64_t key = 1 + static_cast<int64_t>(random() % kRows);
    db.api.sqlite3_bind_int64(stmt, 1, key);
    // Column 1 is Value, as Id is not selected. Key 7 must give exactly 1.75.
    if (db.api.sqlite3_step(stmt) != SQLITE_ROW || db.api.sqlite3_column_double(stmt, 1) != key * 0.25)
      state.SkipWithError("row not found");
    // The text has to be read before the next step, which makes its pointer invalid.
    benchmark::DoNotOptimize(db.api.sqlite3_column_text(stmt, 0));
    // The key is unique, so the second step must report the end.
    if (db.api.sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("more than one row");
    db.api.sqlite3_reset(stmt);
    ++lookups;
  }
  db.api.sqlite3_finalize(stmt);
  ostrix::bench::SetRate(state, "lookups/s", lookups);
}

void BM_ScanVirtual(benchmark::State& state) { Scan(state, "v"); }
void BM_ScanNative(benchmark::State& state) { Scan(state, "n"); }
void BM_LookupVirtual(benchmark::State& state) { Lookups(state, "v"); }
void BM_LookupNative(benchmark::State& state) { Lookups(state, "n"); }

}  // namespace

BENCHMARK(BM_ScanVirtual)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanRatio)->Unit(benchmark::kMillisecond);
// Without a unit the lookups are reported in nanoseconds, the library's default.
BENCHMARK(BM_LookupVirtual);
BENCHMARK(BM_LookupNative);

int main(int argc, char** argv) { return ostrix::bench::RunBenchmarks(argc, argv); }
