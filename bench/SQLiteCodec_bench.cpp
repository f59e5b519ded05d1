// Throughput of an encrypted SQLite file against a plain one, through the
// page codec's file layer: writing rows in one transaction, and reading the
// whole table with a cold page cache (every page read from the file and
// decrypted). Range 0: plain; 1: AES256; 2: Blowfish.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "sqlengine/SQLiteCodec.h"

namespace {

using namespace ostrix;

// Rows written by each WriteRows call, and the factor that turns iterations into rows for the
// rate.
constexpr int kRows = 20000;
// Indexed by the benchmark argument, so the order must match the Arg values 0, 1 and 2 registered
// below.
const TLiteEncryptionAlgorithm kAlgorithm[] = {leDefault, leAES256, leBlowfish};

std::string TempFile(const char* name) {
  // Falls back to /tmp without TMPDIR. The process id in the name keeps two runs at the same time
  // from sharing a file.
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/ostrix-bench-" + std::to_string(getpid()) + "-" + name;
}

sqlite3* OpenFile(const std::string& path, TLiteEncryptionAlgorithm algorithm) {
  sqlite3* db = nullptr;
  // The plain file goes through the same codec file layer, so the comparison shows the cost of the
  // cipher and not of a different path.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, LiteCodecVfsName);
  if (algorithm != leDefault) {
    // The algorithm is set first and the key second, both before any statement touches a page. 13
    // is the length of the key text.
    sqlite3_exec(db, ("PRAGMA encryption = " + std::string(LiteEncryptionAlgorithmNames[algorithm])).c_str(), nullptr,
                 nullptr, nullptr);
    LiteCodecKeyMain(db, "benchmark key", 13);
  }
  return db;
}

void WriteRows(sqlite3* db) {
  // Dropping the table lets every iteration write the same rows from id 1. The single transaction
  // spares a commit for each of the 20,000 inserts.
  sqlite3_exec(db, "DROP TABLE IF EXISTS t; CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, v REAL); BEGIN", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(name, v) VALUES (?, ?)", -1, &stmt, nullptr);
  for (int i = 0; i < kRows; ++i) {
    const std::string name = "row number " + std::to_string(i) + " with some text to fill the page";
    // SQLITE_TRANSIENT makes SQLite copy the text, since name is gone at the end of each pass
    // while the binding stays.
    sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(stmt, 2, i * 0.5);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_LiteCodec_Write(benchmark::State& state) {
  const TLiteEncryptionAlgorithm algorithm = kAlgorithm[state.range(0)];
  const std::string path = TempFile("write.db");
  sqlite3* db = OpenFile(path, algorithm);
  // Without waiting for the disk to sync, the time reflects writing and encrypting.
  sqlite3_exec(db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
  for (auto _ : state) WriteRows(db);
  sqlite3_close(db);
  unlink(path.c_str());
  bench::SetRate(state, "rows", state.iterations() * kRows);
}

void BM_LiteCodec_Read(benchmark::State& state) {
  const TLiteEncryptionAlgorithm algorithm = kAlgorithm[state.range(0)];
  const std::string path = TempFile("read.db");
  sqlite3* db = OpenFile(path, algorithm);
  // The file is filled and closed once, outside the timing.
  WriteRows(db);
  sqlite3_close(db);
  int64_t bytes = 0;
  for (auto _ : state) {
    // A new connection starts with an empty page cache, so each iteration reads and decrypts the
    // pages again. Opening and keying are part of the measured time.
    db = OpenFile(path, algorithm);
    sqlite3_stmt* stmt = nullptr;
    // The sums need name and v of every row, so the whole table is visited while a single row
    // comes back.
    sqlite3_prepare_v2(db, "SELECT sum(length(name)) + sum(v) FROM t", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    benchmark::DoNotOptimize(sqlite3_column_double(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_int64 pages = 0;
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &count, nullptr);
    if (sqlite3_step(count) == SQLITE_ROW) pages = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    // Counts every page as 4096 bytes, so the byte rate holds for files of that page size.
    bytes += pages * 4096;
    sqlite3_close(db);
  }
  unlink(path.c_str());
  state.SetBytesProcessed(bytes);
  bench::SetRate(state, "rows", state.iterations() * kRows);
}

BENCHMARK(BM_LiteCodec_Write)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteCodec_Read)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return ostrix::bench::RunBenchmarks(argc, argv); }
