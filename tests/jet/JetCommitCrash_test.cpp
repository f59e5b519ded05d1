// A commit cut short at every one of its steps: a writer process killed
// (SIGKILL) before its k-th write, size change, sync or delete, for every k;
// one step failing with ENOSPC for every k; kills at random moments of a run
// of commits. After each, the next read-write open must leave the file with
// exactly the rows before or after the commit, every index must pass the
// whole-tree check, and mdbtools must read the same rows. Also the rollback
// file's own rules: hot, incomplete and foreign files, read-only opens.
//
// The workload is one function (TWorkload); a change to what a commit writes
// is checked again by running these tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "jet/JetCursor.h"
#include "jet/JetDatabase.h"
#include "jet/JetIndex.h"
#include "jet/JetIndexPageCache.h"
#include "jet/JetRollbackFile.h"
#include "jet/JetTable.h"
#include "JetTestTools.h"
#include "tools/Fixtures.h"
#include "tools/MdbCompare.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using jettest::CheckAllIndexes;
using jettest::ErrorOf;
using jettest::JetDump;
using testing::CsvTable;
using testing::FixturePath;
using testing::ReadFileBytes;
using testing::TempDir;

// ---- the workload ----

// One committed transaction on one table of a small fixture.
struct TWorkload {
  std::string Fixture;
  std::string Table;
  // Runs the transaction and commits it (Batch numbers the transaction when
  // several run one after another).
  std::function<void(TJetDatabase&, int32_t batch)> Run;
  // Names the workload to the writer process.
  std::string Name = "splits";
};

TJetValue Long(int32_t v) { return TJetValue(jdtLongInteger, Variant(v)); }
TJetValue Text(const std::string& v) { return TJetValue(jdtShortText, Variant(v)); }
// The marker of a column an update leaves as it is.
TJetValue KeepValue() { return TJetValue(jdtNull, Variant(std::string("<KEEP_VALUE>"))); }

// Inserts rows whose indexed texts are long (so that index pages split) and
// whose memo values take one long-value row or a chain of several pages; and
// deletes a row of the file, so that pages of the file are overwritten.
void AddRows(TJetTable& t, int32_t batch, int32_t rows) {
  TJetColumn* memo = t.Columns->FindByType(jdtLongText);
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t n = batch * 1000 + i;
    std::map<std::string, TJetValue> given;
    for (auto& data : t.IndexDatas)
      for (auto& d : data->Columns)
        given[d.Column->Name] = d.Column->TypeCode == jdtShortText
                                    ? Text("k" + std::to_string(100000 + n) + std::string(180, 'x'))
                                    : Long(100000 + n);
    if (memo) given[memo->Name] = TJetValue(jdtLongText, Variant(std::string(i % 9 == 0 ? 7000 : 300, 'm')));
    auto values = std::make_unique<TJetColumnSet>();
    for (int32_t c = 0; c < t.Columns->GetCount(); ++c) {
      const std::string& name = t.Columns->GetItem(c)->Name;
      auto it = given.find(name);
      values->AddValue(name, it != given.end() ? it->second : TJetValue());
    }
    TJetRowId id;
    t.AddRow(id, *values);
  }
}

// The ids of the first Count rows a scan meets.
std::vector<TJetRowId> FirstRowIds(TJetTable& t, size_t count) {
  std::vector<TJetRowId> ids;
  auto scan = TJetCursor::CreateScan(&t);
  while (ids.size() < count && scan->MoveToNextRow()) ids.push_back(scan->CurPos);
  return ids;
}

// Changes a Yes/No bit and a number that no index holds in a few rows: the
// update writes their bytes over the stored ones.
void UpdateInPlace(TJetTable& t, int32_t batch) {
  auto indexed = [&](const TJetColumn* column) {
    for (auto& data : t.IndexDatas)
      for (auto& d : data->Columns)
        if (d.Column == column) return true;
    return false;
  };
  const TJetColumn* yesNo = nullptr;
  const TJetColumn* number = nullptr;
  for (int32_t c = 0; c < t.Columns->GetCount(); ++c) {
    const TJetColumn* column = t.Columns->GetItem(c);
    if (indexed(column) || column->IsAutoNumber || column->IsCalculated) continue;
    if (yesNo == nullptr && column->IsBoolean()) yesNo = column;
    if (number == nullptr && (column->TypeCode == jdtInteger || column->TypeCode == jdtLongInteger)) number = column;
  }
  if (yesNo == nullptr || number == nullptr) throw std::runtime_error("no Yes/No and number column outside the indexes");
  const std::vector<TJetRowId> ids = FirstRowIds(t, 5);
  for (size_t i = 0; i < ids.size(); ++i) {
    auto values = std::make_unique<TJetColumnSet>();
    for (int32_t c = 0; c < t.Columns->GetCount(); ++c) {
      const TJetColumn* column = t.Columns->GetItem(c);
      values->AddValue(column->Name, column == yesNo    ? TJetValue(jdtYesNo, Variant(i % 2 == 0))
                                     : column == number ? Long(static_cast<int32_t>(batch * 10 + i + 3))
                                                        : KeepValue());
    }
    t.UpdateRow(ids[i], *values);
  }
}

// Lengthens the indexed texts of a few rows (the same rows each batch): each
// row is written anew, moved to another place when its own has no room, and
// its entries move in the indexes.
void UpdateGrown(TJetTable& t, int32_t batch) {
  const std::vector<TJetRowId> ids = FirstRowIds(t, 5);
  for (size_t i = 0; i < ids.size(); ++i) {
    auto values = std::make_unique<TJetColumnSet>();
    for (int32_t c = 0; c < t.Columns->GetCount(); ++c) values->AddValue(t.Columns->GetItem(c)->Name, KeepValue());
    bool grown = false;
    for (auto& data : t.IndexDatas)
      for (auto& d : data->Columns)
        if (d.Column->TypeCode == jdtShortText) {
          *values->FindValue(d.Column->Name) =
              Text("g" + std::to_string(batch * 10 + static_cast<int32_t>(i)) + std::string(120 + batch, 'y'));
          grown = true;
        }
    if (!grown) throw std::runtime_error("no indexed text column");
    t.UpdateRow(ids[i], *values);
  }
}

// JournalBudget (when given) keeps that many bytes of the journal in memory,
// the rest going to its scratch file. BeforeCommit (when given) runs last
// and says whether to commit.
void InsertRows(TJetDatabase& db, const std::string& tableName, int32_t batch, int32_t rows,
                int64_t journalBudget = 0, const std::function<bool()>& beforeCommit = {}) {
  TJetTable& t = *db.GetTable(tableName);
  if (journalBudget > 0) db.GetPageChannel().Journal().SetMemoryBudget(journalBudget);
  db.StartTransaction(true);
  AddRows(t, batch, rows);
  if (batch == 0) {
    auto scan = TJetCursor::CreateScan(&t);
    if (scan->MoveToNextRow()) t.DeleteRow(scan->CurPos);
  }
  UpdateInPlace(t, batch);
  UpdateGrown(t, batch);
  if (beforeCommit && !beforeCommit()) return;
  db.Commit();
}

const TWorkload& SplitsAndLongValues() {
  static const TWorkload workload{"V2000/test2V2000.mdb", "MSP_PROJECTS",
                                  [](TJetDatabase& db, int32_t batch) { InsertRows(db, "MSP_PROJECTS", batch, 40); }};
  return workload;
}

// The same with a journal that keeps only eight page images in memory: the
// commit takes most images from the journal's scratch file (when the scratch
// file cannot be written, from memory).
const TWorkload& SplitsFromScratchFile() {
  static const TWorkload workload{
      "V2000/test2V2000.mdb", "MSP_PROJECTS",
      [](TJetDatabase& db, int32_t batch) { InsertRows(db, "MSP_PROJECTS", batch, 40, 8 * 4096); }, "scratch"};
  return workload;
}

const TWorkload& WorkloadNamed(const std::string& name) {
  return name == SplitsFromScratchFile().Name ? SplitsFromScratchFile() : SplitsAndLongValues();
}

// ---- files and checks ----

std::string CopyTo(const TempDir& dir, const std::string& fixture, const std::string& name) {
  const std::vector<unsigned char> bytes = ReadFileBytes(FixturePath(fixture));
  const std::string path = dir.File(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The table as jetdump reads it, rows sorted.
CsvTable Rows(const std::string& path, const std::string& table) {
  testing::ToolResult r = JetDump({path, table});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  CsvTable csv = testing::ParseCsv(r.Out);
  std::sort(csv.Rows.begin(), csv.Rows.end());
  return csv;
}

int32_t IndexPageCount(TJetTable& table) {
  int32_t pages = 0;
  for (auto& data : table.IndexDatas) {
    data->EnsureRootLoaded();
    jettest::TreeCheck walk{*data->PageCache, "count", {}, {}};
    walk.Walk(data->PageCache->GetPage(data->RootPage), 0);
    pages += static_cast<int32_t>(walk.seen.size());
  }
  return pages;
}

// The states a file may be in after a commit was cut short.
struct TExpected {
  CsvTable Before;
  CsvTable After;
};

// Opens the file read-write (which undoes an unfinished commit), checks every
// index, then the rows against both states and against mdbtools. Returns
// true when the file holds the state after the commit.
bool CheckRecovered(const std::string& path, const TWorkload& workload, const TExpected& expected,
                    const std::string& where) {
  SCOPED_TRACE(where);
  {
    TJetDatabase db;
    db.Open(path, false, true);
    EXPECT_FALSE(PathExists(TJetRollbackFile::PathOf(path)));
    CheckAllIndexes(*db.GetTable(workload.Table), where);
  }
  CsvTable rows = Rows(path, workload.Table);
  const bool before = rows.Rows == expected.Before.Rows;
  const bool after = rows.Rows == expected.After.Rows;
  EXPECT_TRUE(before || after) << rows.Rows.size() << " rows; before " << expected.Before.Rows.size() << ", after "
                               << expected.After.Rows.size();
  TJetDatabase db;
  db.Open(path, true, false);
  TJetTable* table = db.GetTable(workload.Table);
  testing::ExpectSameAsMdbExport(std::move(rows), testing::MdbExport(path, workload.Table),
                                 [&](size_t i) -> const TJetColumn& {
                                   return *table->DefinitionColumns->GetItem(static_cast<int32_t>(i));
                                 });
  return after;
}

// The file before the workload and after it ran whole; Steps is the number
// of hook calls of the whole run (open, commit and close).
TExpected Expect(const TempDir& dir, const TWorkload& workload, int32_t& steps, int32_t batches = 1) {
  TExpected expected;
  const std::string path = CopyTo(dir, workload.Fixture, "expected.mdb");
  expected.Before = Rows(path, workload.Table);
  steps = 0;
  {
    TJetDatabase db;
    db.OnCommitIo = [&](TJetCommitStep) { ++steps; };
    db.Open(path, false, true);
    const int32_t indexPages = IndexPageCount(*db.GetTable(workload.Table));
    for (int32_t b = 0; b < batches; ++b) workload.Run(db, b);
    // The commit splits index pages.
    EXPECT_GT(IndexPageCount(*db.GetTable(workload.Table)), indexPages);
  }
  expected.After = Rows(path, workload.Table);
  EXPECT_GT(expected.After.Rows.size(), expected.Before.Rows.size());
  return expected;
}

// Starts the workload in a child process whose hook runs Hook; after each
// committed batch the child writes its number to ReportFd (when given).
pid_t StartChild(const std::string& path, const TWorkload& workload, const TJetCommitHook& hook, int32_t batches = 1,
                 int reportFd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 0;
    try {
      TJetDatabase db;
      db.OnCommitIo = hook;
      db.Open(path, false, true);
      for (int32_t b = 0; b < batches; ++b) {
        workload.Run(db, b);
        if (reportFd >= 0 && ::write(reportFd, &b, sizeof b) != sizeof b) code = 4;
      }
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }
  return pid;
}

// The child's wait status.
int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

int RunChild(const std::string& path, const TWorkload& workload, const TJetCommitHook& hook) {
  return WaitChild(StartChild(path, workload, hook));
}

bool KilledBySigkill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

// ---- the campaigns ----

// The workload of splits and long values in a temporary folder, its number
// of commit steps and the rows before and after its commit.
struct TSplitsRun {
  TSplitsRun() = default;
  explicit TSplitsRun(const TWorkload& workload) : Workload(workload) {}
  const TWorkload& Workload = SplitsAndLongValues();
  TempDir Dir;
  int32_t Steps = 0;
  const TExpected Expected = Expect(Dir, Workload, Steps);
};

// The campaigns over every step run as kSlices tests per workload, so that
// ctest's entries share them: slice s takes the steps s + 1, s + 1 +
// kSlices, ... The first kSlices parameters run the workload with its
// journal in memory, the next ones with its journal in the scratch file.
constexpr int32_t kSlices = 4;

class JetCommitCrashSlice : public ::testing::TestWithParam<int32_t> {
protected:
  int32_t Slice() const { return GetParam() % kSlices; }
  const TWorkload& Workload() const {
    return GetParam() < kSlices ? SplitsAndLongValues() : SplitsFromScratchFile();
  }
};
INSTANTIATE_TEST_SUITE_P(Slices, JetCommitCrashSlice, ::testing::Range(0, 2 * kSlices));

TEST_P(JetCommitCrashSlice, KillAtEveryStepLeavesTheFileBeforeOrAfter) {
  TSplitsRun run(Workload());
  auto& [workload, dir, steps, expected] = run;
  ASSERT_GT(steps, 10);
  for (int32_t k = 1 + Slice(); k <= steps; k += kSlices) {
    const std::string path = CopyTo(dir, workload.Fixture, "k" + std::to_string(k) + ".mdb");
    int32_t count = 0;
    const int status = RunChild(path, workload, [&](TJetCommitStep) {
      if (++count == k) ::raise(SIGKILL);
    });
    ASSERT_TRUE(KilledBySigkill(status)) << "step " << k << " status " << status;
    const bool after = CheckRecovered(path, workload, expected, "killed before step " + std::to_string(k));
    // The first steps lose the commit, the last ones (past the invalidation)
    // keep it.
    if (k == 1) {
      EXPECT_FALSE(after) << "killed before the first step";
    }
    if (k == steps) {
      EXPECT_TRUE(after) << "killed before the last step";
    }
    ::unlink(path.c_str());
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_P(JetCommitCrashSlice, OneFailedWriteAtEveryStepRollsTheCommitBack) {
  TSplitsRun run(Workload());
  auto& [workload, dir, steps, expected] = run;
  for (int32_t k = 1 + Slice(); k <= steps; k += kSlices) {
    SCOPED_TRACE("failing step " + std::to_string(k));
    const std::string path = CopyTo(dir, workload.Fixture, "f" + std::to_string(k) + ".mdb");
    bool failedCommit = false;
    {
      int32_t count = 0;
      TJetDatabase db;
      db.OnCommitIo = [&](TJetCommitStep) {
        if (++count == k) throw EInOutError("Cannot write file. No space left on device", ENOSPC);
      };
      db.Open(path, false, true);
      const int32_t rows = db.GetTable(workload.Table)->RowCount;
      try {
        workload.Run(db, 0);
      } catch (const EJetError& e) {
        failedCommit = true;
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
      }
      // The connection goes on: a failed commit is rolled back in memory.
      EXPECT_FALSE(db.InTransaction);
      TJetTable& table = *db.GetTable(workload.Table);
      if (failedCommit) {
        EXPECT_EQ(table.RowCount, rows);
      }
      auto scan = TJetCursor::CreateScan(&table);
      int32_t seen = 0;
      while (scan->MoveToNextRow()) ++seen;
      EXPECT_EQ(seen, table.RowCount);
    }
    const bool after = CheckRecovered(path, workload, expected, "failed step " + std::to_string(k));
    EXPECT_EQ(after, !failedCommit);
    ::unlink(path.c_str());
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(JetCommitCrash, RollbackThatCannotWriteLeavesTheRepairToTheNextOpen) {
  TSplitsRun run;
  auto& [workload, dir, steps, expected] = run;
  const std::string path = CopyTo(dir, workload.Fixture, "full.mdb");
  int32_t pagesWritten = 0;
  {
    TJetDatabase db;
    // The disk fills up after the third page of the database file: every
    // later write fails, the rollback's too.
    db.OnCommitIo = [&](TJetCommitStep step) {
      if ((step == TJetCommitStep::DatabaseWrite && ++pagesWritten > 3) || pagesWritten > 3)
        throw EInOutError("Cannot write file. No space left on device", ENOSPC);
    };
    db.Open(path, false, true);
    const std::string error = ErrorOf([&] { workload.Run(db, 0); });
    EXPECT_NE(error.find("could not be restored"), std::string::npos) << error;
    EXPECT_NE(error.find(TJetRollbackFile::PathOf(path)), std::string::npos) << error;
    // The torn file is never read again through this object.
    const std::string read = ErrorOf([&] {
      auto buffer = db.GetPageChannel().CreatePageBuffer();
      db.GetPageChannel().ReadPage(*buffer, 2);
    });
    EXPECT_NE(read.find("is damaged"), std::string::npos) << read;
  }
  EXPECT_TRUE(PathExists(TJetRollbackFile::PathOf(path)));
  // A read-only open refuses, naming the rollback file; a read-write open repairs.
  const std::string refused = ErrorOf([&] {
    TJetDatabase db;
    db.Open(path, true, false);
  });
  EXPECT_NE(refused.find(TJetRollbackFile::PathOf(path)), std::string::npos) << refused;
  EXPECT_FALSE(CheckRecovered(path, workload, expected, "after a failed rollback"));
}

TEST(JetCommitCrash, KillsAtRandomMomentsOfARunOfCommits) {
  const TWorkload& workload = SplitsAndLongValues();
  TempDir dir;
  constexpr int32_t kBatches = 12;
  // The state after every number of committed batches.
  std::vector<CsvTable> states;
  {
    const std::string path = CopyTo(dir, workload.Fixture, "states.mdb");
    states.push_back(Rows(path, workload.Table));
    for (int32_t b = 0; b < kBatches; ++b) {
      {
        TJetDatabase db;
        db.Open(path, false, true);
        workload.Run(db, b);
      }
      states.push_back(Rows(path, workload.Table));
    }
  }
  std::mt19937 random(38);
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string path = CopyTo(dir, workload.Fixture, "t" + std::to_string(run) + ".mdb");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = StartChild(path, workload, TJetCommitHook(), kBatches, fds[1]);
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 150));
    ::kill(child, SIGKILL);
    WaitChild(child);
    // The batches the writer reported committed.
    int32_t committed = 0, b = 0;
    while (::read(fds[0], &b, sizeof b) == sizeof b) committed = b + 1;
    ::close(fds[0]);
    TExpected expected;
    {
      TJetDatabase db;
      db.Open(path, false, true);
      CheckAllIndexes(*db.GetTable(workload.Table), "timed kill");
    }
    // Every batch reported stays; the one in flight is there whole or not at all.
    CsvTable rows = Rows(path, workload.Table);
    const auto found = std::find_if(states.begin(), states.end(), [&](const CsvTable& s) { return s.Rows == rows.Rows; });
    ASSERT_NE(found, states.end()) << rows.Rows.size() << " rows match no committed state";
    const int32_t state = static_cast<int32_t>(found - states.begin());
    EXPECT_TRUE(state == committed || state == committed + 1) << state << " batches, " << committed << " reported";
    expected.Before = rows;
    expected.After = rows;
    CheckRecovered(path, workload, expected, "timed kill");
    if (::testing::Test::HasFailure()) break;
  }
}

// A transaction whose journal is mostly in the scratch file, killed before
// its commit, rolled back, or with part of it undone to a savepoint: the
// file is as it was (or holds the part kept), and nothing is left beside it.
TEST(JetCommitCrash, TransactionFromTheScratchFileKilledOrUndone) {
  const TWorkload& workload = SplitsFromScratchFile();
  constexpr int64_t kBudget = 8 * 4096;
  TempDir dir;
  int32_t steps = 0;
  const TExpected expected = Expect(dir, workload, steps);
  const std::vector<unsigned char> original = ReadFileBytes(FixturePath(workload.Fixture));
  auto names = [](const TempDir& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
      found.push_back(entry.path().filename().string());
    return found;
  };
  {
    TempDir folder;
    const std::string path = CopyTo(folder, workload.Fixture, "killed.mdb");
    const pid_t pid = fork();
    if (pid == 0) {
      try {
        TJetDatabase db;
        db.Open(path, false, true);
        InsertRows(db, workload.Table, 0, 40, kBudget, [&] {
          if (db.GetPageChannel().Journal().SpilledCount() > 0) ::raise(SIGKILL);
          return false;
        });
      } catch (...) {
      }
      _exit(3);
    }
    ASSERT_TRUE(KilledBySigkill(WaitChild(pid)));
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(names(folder), std::vector<std::string>{"killed.mdb"});
    EXPECT_FALSE(CheckRecovered(path, workload, expected, "killed in the transaction"));
  }
  {
    TempDir folder;
    const std::string path = CopyTo(folder, workload.Fixture, "rolled.mdb");
    {
      TJetDatabase db;
      db.Open(path, false, true);
      TJetTable& table = *db.GetTable(workload.Table);
      const int32_t rows = table.RowCount;
      InsertRows(db, workload.Table, 0, 40, kBudget, [&] {
        EXPECT_GT(db.GetPageChannel().Journal().SpilledCount(), 0);
        db.Rollback();
        return false;
      });
      EXPECT_EQ(db.GetPageChannel().Journal().SpilledCount(), 0);
      EXPECT_EQ(table.RowCount, rows);
      auto scan = TJetCursor::CreateScan(&table);
      int32_t seen = 0;
      while (scan->MoveToNextRow()) ++seen;
      EXPECT_EQ(seen, rows);
      CheckAllIndexes(table, "rolled back");
    }
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(names(folder), std::vector<std::string>{"rolled.mdb"});
  }
  {
    TempDir folder;
    const std::string path = CopyTo(folder, workload.Fixture, "savepoint.mdb");
    {
      TJetDatabase db;
      db.Open(path, false, true);
      InsertRows(db, workload.Table, 0, 40, kBudget, [&] {
        // Rows of a later batch, undone: their pages and the rewrites of
        // pages already in the scratch file go.
        EXPECT_GT(db.GetPageChannel().Journal().SpilledCount(), 0);
        const uint64_t id = db.BeginSavepoint();
        AddRows(*db.GetTable(workload.Table), 1, 40);
        db.RestoreSavepoint(id);
        return true;
      });
    }
    EXPECT_EQ(names(folder), std::vector<std::string>{"savepoint.mdb"});
    EXPECT_TRUE(CheckRecovered(path, workload, expected, "part undone to a savepoint"));
  }
}

// Where the file system has no unnamed files, a journal's scratch file is
// made under a name that goes at once; a process killed in between leaves
// the name. The next read-write open of a database in that folder removes
// it; a read-only open changes nothing.
TEST(JetCommitCrash, ScratchNameLeftByAKillGoesAtTheNextReadWriteOpen) {
  const TWorkload& workload = SplitsAndLongValues();
  TempDir dir;
  const std::string path = CopyTo(dir, workload.Fixture, "left.mdb");
  const pid_t pid = fork();
  if (pid == 0) {
    std::string name = dir.File(".ostrix-scratch-XXXXXX");
    if (::mkostemp(name.data(), O_CLOEXEC) >= 0) ::raise(SIGKILL);
    _exit(3);
  }
  ASSERT_TRUE(KilledBySigkill(WaitChild(pid)));
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  ASSERT_EQ(names().size(), 2u);
  {
    TJetDatabase db;
    db.Open(path, true, false);
  }
  EXPECT_EQ(names().size(), 2u);
  {
    TJetDatabase db;
    db.Open(path, false, true);
  }
  EXPECT_EQ(names(), std::vector<std::string>{"left.mdb"});
}

// ---- a database carried across fork() ----

// How the child made by fork() ends with the database it inherited.
enum class TChildEnd { Closes, ExitsNormally, IsKilled };

// What the parent notes of its files while the child runs.
struct TFileState {
  std::vector<unsigned char> Database;
  std::vector<unsigned char> Rollback;
  ino_t RollbackInode = 0;
  bool operator==(const TFileState&) const = default;
};

TFileState StateOf(const std::string& path) {
  TFileState state;
  state.Database = ReadFileBytes(path);
  const std::string rollback = TJetRollbackFile::PathOf(path);
  struct stat st;
  if (::lstat(rollback.c_str(), &st) == 0) {
    state.Rollback = ReadFileBytes(rollback);
    state.RollbackInode = st.st_ino;
  }
  return state;
}

std::string AnyErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Destroyed when the child exits normally (as an interpreter frees what is
// left at its end).
std::unique_ptr<TJetDatabase> gInheritedAtExit;

// The child: every use of the inherited database raises, a new open of the
// file is refused while the parent holds it, a rollback frees memory only;
// then the child ends as End says. Exit code 0 when all held.
[[noreturn]] void RunForkedChild(std::unique_ptr<TJetDatabase> db, const std::string& path, const TWorkload& workload,
                                 TChildEnd end) {
  int failed = 0;
  auto refused = [](const std::string& error) {
    return error.find("was opened by another process") != std::string::npos;
  };
  if (!refused(AnyErrorOf([&] {
        auto scan = TJetCursor::CreateScan(db->GetTable(workload.Table));
        while (scan->MoveToNextRow()) {
        }
      })))
    failed |= 1;
  if (!refused(AnyErrorOf([&] { AddRows(*db->GetTable(workload.Table), 7, 1); }))) failed |= 2;
  if (!refused(AnyErrorOf([&] { db->Commit(); }))) failed |= 4;
  if (!AnyErrorOf([&] { db->Rollback(); }).empty()) failed |= 8;
  if (!refused(AnyErrorOf([&] { workload.Run(*db, 7); }))) failed |= 16;
  // The journal's scratch file and the database file refuse a change made
  // past the engine.
  if (AnyErrorOf([&] { db->FileChannel->File().WriteAt(0, "x", 1); }).find("process made by fork()") ==
      std::string::npos)
    failed |= 32;
  const std::string reopen = AnyErrorOf([&] {
    TJetDatabase again;
    again.Open(path, false, true);
  });
  if (reopen.find("being used by another process") == std::string::npos) failed |= 64;
  switch (end) {
    case TChildEnd::Closes:
      db->Close();
      db.reset();
      std::exit(failed);
    case TChildEnd::ExitsNormally:
      gInheritedAtExit = std::move(db);
      std::exit(failed);
    case TChildEnd::IsKilled:
      if (failed == 0) ::raise(SIGKILL);
      _exit(failed);
  }
  _exit(failed);
}

// The bytes of the fork test's report: the child's wait status, what the
// parent found, and the outcome.
constexpr int kParentFilesChanged = 1;
constexpr int kParentCommitSurvived = 2;
constexpr int kParentFailed = 3;
constexpr int kParentChildFailed = 100;

// A process that committed once and holds an open transaction forks; the
// child tries to write and commit through what it inherited, then closes it,
// exits or is killed. The parent's files are untouched by the child, and a
// kill of the parent in the middle of its next commit leaves the file at the
// state of the first commit, whole (the rollback file is still there to
// restore it), as mdbtools reads it too.
class JetForkedChild : public ::testing::TestWithParam<std::tuple<bool, TChildEnd>> {};
INSTANTIATE_TEST_SUITE_P(Ends, JetForkedChild,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(TChildEnd::Closes,
                                                                                 TChildEnd::ExitsNormally,
                                                                                 TChildEnd::IsKilled)));

TEST_P(JetForkedChild, NeverTouchesTheParentsFiles) {
  const auto [fromScratch, end] = GetParam();
  const TWorkload& workload = fromScratch ? SplitsFromScratchFile() : SplitsAndLongValues();
  TempDir dir;
  int32_t steps = 0;
  TExpected expected;
  expected.Before = Expect(dir, workload, steps, 1).After;
  expected.After = Expect(dir, workload, steps, 2).After;
  const std::string path = CopyTo(dir, workload.Fixture, "forked.mdb");
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    int code = kParentFailed;
    try {
      auto db = std::make_unique<TJetDatabase>();
      db->Open(path, false, true);
      workload.Run(*db, 0);
      // The second batch's transaction, open across the fork.
      if (fromScratch) db->GetPageChannel().Journal().SetMemoryBudget(8 * 4096);
      db->StartTransaction(true);
      AddRows(*db->GetTable(workload.Table), 1, 40);
      const TFileState before = StateOf(path);
      const pid_t child = fork();
      if (child == 0) RunForkedChild(std::move(db), path, workload, end);
      const int status = WaitChild(child);
      const bool childHeld = end == TChildEnd::IsKilled ? KilledBySigkill(status)
                                                        : WIFEXITED(status) && WEXITSTATUS(status) == 0;
      // The child's failures, one bit each, after the parent's own codes.
      if (!childHeld) _exit(WIFEXITED(status) ? kParentChildFailed + WEXITSTATUS(status) : kParentFailed);
      if (!(StateOf(path) == before) || before.RollbackInode == 0) _exit(kParentFilesChanged);
      int32_t writes = 0;
      db->OnCommitIo = [&](TJetCommitStep step) {
        if (step == TJetCommitStep::DatabaseWrite && ++writes == 3) ::raise(SIGKILL);
      };
      db->Commit();
      code = kParentCommitSurvived;
    } catch (...) {
    }
    _exit(code);
  }
  const int status = WaitChild(parent);
  ASSERT_TRUE(KilledBySigkill(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_FALSE(CheckRecovered(path, workload, expected, "parent killed in its commit after the child"));
}

// ---- write errors that persist ----
//
// A writer process (this program again, running the disabled test below)
// with the fault shim preloaded (shim/CommitFaultShim.c): from its n-th
// write, size change, sync or delete in the database's folder on, every one
// fails, as on a disk that has filled up or gone bad. Whatever the commit
// then says must be what a read-write open finds afterwards, and what the
// writer's connection reads must be that state too.

constexpr char kWriterDatabase[] = "OSTRIX_COMMIT_WRITER_DB";
constexpr char kWriterWorkload[] = "OSTRIX_COMMIT_WRITER_WORKLOAD";

// The writer: runs the workload once on the file its environment names and
// prints what the commit said and what the connection reads afterwards.
TEST(JetCommitFault, DISABLED_Writer) {
  const char* path = std::getenv(kWriterDatabase);
  ASSERT_NE(path, nullptr);
  const char* name = std::getenv(kWriterWorkload);
  const TWorkload& workload = WorkloadNamed(name ? name : "");
  TJetDatabase db;
  db.Open(path, false, true);
  std::string said = "@ok";
  try {
    workload.Run(db, 0);
  } catch (const EJetError& e) {
    said = std::string("@error ") + e.what();
  }
  std::printf("%s\n", said.c_str());
  try {
    TJetTable& table = *db.GetTable(workload.Table);
    auto scan = TJetCursor::CreateScan(&table);
    int32_t seen = 0;
    while (scan->MoveToNextRow()) ++seen;
    std::printf("@rows %d %d %d\n", table.RowCount, seen, db.InTransaction ? 1 : 0);
  } catch (const std::exception& e) {
    std::printf("@unreadable %s\n", e.what());
  }
  std::fflush(stdout);
}

struct TFaults {
  long From = 0;  // the first counted call that fails; 0: none
  int Errno = EIO;
  bool Short = false;  // the first failing write writes half its bytes
  bool Reads = false;  // reads fail too once failing has begun
};

// What the writer printed.
struct TWriterReport {
  bool Ok = false;
  std::string Error;  // the commit's error
  int32_t RowCount = -1, Scanned = -1;
  bool InTransaction = true;
  std::string Unreadable;  // why the connection could not read afterwards
};

TWriterReport RunWriter(const std::string& path, const TWorkload& workload, const TFaults& faults,
                        const std::string& log = std::string()) {
  std::vector<std::string> env;
  std::string preload = OSTRIX_FAULT_SHIM, asan = "verify_asan_link_order=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("LD_PRELOAD=", 0) == 0) {
      preload = v.substr(11) + " " + preload;
    } else if (v.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan = v.substr(13) + ":" + asan;
    } else if (v.rfind("GTEST_", 0) != 0) {  // no sharding in the writer
      env.push_back(v);
    }
  }
  env.push_back("LD_PRELOAD=" + preload);
  env.push_back("ASAN_OPTIONS=" + asan);
  env.push_back(std::string(kWriterDatabase) + "=" + path);
  env.push_back(std::string(kWriterWorkload) + "=" + workload.Name);
  env.push_back("OSTRIX_FAULT_DIR=" + path.substr(0, path.rfind('/')));
  env.push_back("OSTRIX_FAULT_FROM=" + std::to_string(faults.From));
  env.push_back("OSTRIX_FAULT_ERRNO=" + std::to_string(faults.Errno));
  env.push_back(std::string("OSTRIX_FAULT_SHORT=") + (faults.Short ? "1" : "0"));
  env.push_back(std::string("OSTRIX_FAULT_READS=") + (faults.Reads ? "1" : "0"));
  if (!log.empty()) env.push_back("OSTRIX_FAULT_LOG=" + log);
  const testing::ToolResult r = testing::RunTool(
      {"/proc/self/exe", "--gtest_filter=JetCommitFault.DISABLED_Writer", "--gtest_also_run_disabled_tests"}, &env);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  TWriterReport report;
  std::istringstream out(r.Out);
  std::string line;
  while (std::getline(out, line)) {
    if (line == "@ok") report.Ok = true;
    if (line.rfind("@error ", 0) == 0) report.Error = line.substr(7);
    if (line.rfind("@unreadable ", 0) == 0) report.Unreadable = line.substr(12);
    if (line.rfind("@rows ", 0) == 0) {
      int inTransaction = 1;
      std::istringstream(line.substr(6)) >> report.RowCount >> report.Scanned >> inTransaction;
      report.InTransaction = inTransaction != 0;
    }
  }
  EXPECT_TRUE(report.Ok || !report.Error.empty()) << r.Out << r.Err;
  return report;
}

// What a commit's error says a read-write open will find.
enum class TSays { After, Before, Either };

TSays WhatItSays(const TWriterReport& report) {
  const std::string& e = report.Error;
  if (report.Ok || e.rfind("The commit was made, but its durability is unconfirmed", 0) == 0) return TSays::After;
  if (e.find("is as it was before the commit") != std::string::npos ||
      e.find("the database file is unchanged") != std::string::npos || e.rfind("Cannot commit:", 0) == 0 ||
      (e.find("could not be restored") != std::string::npos && e.find("which restores it") != std::string::npos))
    return TSays::Before;
  EXPECT_NE(e.find("the state before the commit or the state after it"), std::string::npos) << e;
  return TSays::Either;
}

// Runs the writer with Faults on a fresh copy in Folder and checks that what
// the commit said, what the writer's connection read and what a read-write
// open finds agree. Returns the writer's report.
TWriterReport CheckWriter(const TSplitsRun& run, const std::string& folder, const TFaults& faults, const std::string& where) {
  SCOPED_TRACE(where);
  const std::string path = CopyTo(run.Dir, run.Workload.Fixture, folder + "/w.mdb");
  const TWriterReport report = RunWriter(path, run.Workload, faults);
  const TSays says = WhatItSays(report);
  if (!report.Ok) {
    const std::string cause = faults.Errno == ENOSPC ? "No space left on device" : "Input/output error";
    EXPECT_NE(report.Error.find(cause), std::string::npos) << report.Error;
  }
  // The connection goes on with the state the file holds, or (when the file
  // is torn or in doubt) reads nothing until it is opened again.
  const bool damaged = report.Error.find("could not be restored") != std::string::npos || says == TSays::Either;
  if (damaged) {
    EXPECT_FALSE(report.Unreadable.empty()) << report.Error;
  } else {
    EXPECT_TRUE(report.Unreadable.empty()) << report.Unreadable;
    const CsvTable& state = says == TSays::After ? run.Expected.After : run.Expected.Before;
    EXPECT_EQ(report.RowCount, static_cast<int32_t>(state.Rows.size())) << report.Error;
    EXPECT_EQ(report.Scanned, report.RowCount);
    EXPECT_FALSE(report.InTransaction);
  }
  const bool after = CheckRecovered(path, run.Workload, run.Expected, where + ": " + report.Error);
  if (says != TSays::Either) {
    EXPECT_EQ(after, says == TSays::After) << report.Error;
  }
  ::unlink(path.c_str());
  ::unlink(TJetRollbackFile::PathOf(path).c_str());
  return report;
}

// The calls the shim counts in a run without faults, one line each.
std::vector<std::string> CountedCalls(const TSplitsRun& run, const std::string& folder) {
  const std::string path = CopyTo(run.Dir, run.Workload.Fixture, folder + "/w.mdb");
  const std::string log = run.Dir.File("calls.log");
  ::unlink(log.c_str());
  EXPECT_TRUE(RunWriter(path, run.Workload, TFaults(), log).Ok);
  ::unlink(path.c_str());
  std::vector<std::string> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

std::string MakeFolder(const TSplitsRun& run, const std::string& name) {
  const std::string folder = run.Dir.File(name);
  EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
  return name;
}

TEST_P(JetCommitCrashSlice, PersistentWriteErrorsFromEveryCallSayWhatTheReopenFinds) {
  TSplitsRun run(Workload());
  const std::string folder = MakeFolder(run, "writer");
  const std::vector<std::string> calls = CountedCalls(run, folder);
  ASSERT_GT(calls.size(), 10u);
  for (const TFaults mode : {TFaults{0, ENOSPC, false, false}, TFaults{0, EIO, true, false}}) {
    for (long k = 1 + Slice(); k <= static_cast<long>(calls.size()); k += kSlices) {
      TFaults faults = mode;
      faults.From = k;
      CheckWriter(run, folder, faults,
                  std::string(mode.Errno == ENOSPC ? "ENOSPC" : "EIO, short write") + " from call " +
                      std::to_string(k) + " (" + calls[static_cast<size_t>(k - 1)] + ")");
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The write that invalidates the rollback file (its 48 bytes after the
// magic) is where a commit takes place: before it every error leaves the
// state before, from it on the commit stands.
TEST(JetCommitFault, TheInvalidatingWriteIsWhereTheCommitTakesPlace) {
  TSplitsRun run;
  const std::string folder = MakeFolder(run, "writer");
  const std::vector<std::string> calls = CountedCalls(run, folder);
  long invalidating = 0;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].find("-rollback 48 16") != std::string::npos) invalidating = static_cast<long>(i) + 1;
  ASSERT_GT(invalidating, 2) << "no invalidating write among " << calls.size() << " calls";
  ASSERT_NE(calls[static_cast<size_t>(invalidating - 2)].find(" fsync "), std::string::npos);
  ASSERT_NE(calls[static_cast<size_t>(invalidating)].find(" fsync "), std::string::npos);
  struct Case {
    const char* name;
    TFaults faults;
    TSays says;
    const char* text;
  } cases[] = {
      // The database file's sync fails, and so does putting it back.
      {"database sync", {invalidating - 1, EIO, false, false}, TSays::Before, "could not be restored"},
      // Nothing of the invalidating write reaches the file: it stays hot,
      // and the next open puts the database file back from it.
      {"invalidating write", {invalidating, ENOSPC, false, false}, TSays::Before, "could not be restored"},
      // Half of it does: the rollback file no longer validates.
      {"torn invalidating write", {invalidating, EIO, true, false}, TSays::After, "The commit was made"},
      {"sync of the invalidating write", {invalidating + 1, EIO, false, false}, TSays::After, "The commit was made"},
      {"sync of the invalidating write, disk full", {invalidating + 1, ENOSPC, false, false}, TSays::After,
       "The commit was made"},
      // The rollback file cannot be read back after the write failed.
      {"invalidating write, unreadable", {invalidating, EIO, false, true}, TSays::Either, "cannot be told"},
  };
  for (const Case& c : cases) {
    const TWriterReport report = CheckWriter(run, folder, c.faults, c.name);
    EXPECT_EQ(WhatItSays(report), c.says) << c.name << ": " << report.Error;
    EXPECT_NE(report.Error.find(c.text), std::string::npos) << c.name << ": " << report.Error;
  }
}

// ---- the rollback file's own rules ----

// A copy of the fixture with a hot rollback file beside it: the writer was
// killed while writing the database file's pages.
std::string HotCopy(const TempDir& dir, const TWorkload& workload, const std::string& name) {
  const std::string path = CopyTo(dir, workload.Fixture, name);
  int32_t pages = 0;
  const int status = RunChild(path, workload, [&](TJetCommitStep step) {
    if (step == TJetCommitStep::DatabaseWrite && ++pages == 5) ::raise(SIGKILL);
  });
  EXPECT_TRUE(KilledBySigkill(status));
  EXPECT_TRUE(PathExists(TJetRollbackFile::PathOf(path)));
  return path;
}

TEST(JetRollbackFile, HotFileIsRolledBackByReadWriteOpenAndRefusedByReadOnlyOpen) {
  TSplitsRun run;
  auto& [workload, dir, steps, expected] = run;
  const std::string path = HotCopy(dir, workload, "hot.mdb");
  const std::string original = CopyTo(dir, workload.Fixture, "original.mdb");
  EXPECT_NE(ReadFileBytes(path), ReadFileBytes(original));
  for (bool exclusive : {false, true}) {
    const std::string error = ErrorOf([&] {
      TJetDatabase db;
      db.Open(path, true, exclusive);
    });
    EXPECT_NE(error.find("did not finish"), std::string::npos) << error;
    EXPECT_NE(error.find(TJetRollbackFile::PathOf(path)), std::string::npos) << error;
  }
  EXPECT_FALSE(CheckRecovered(path, workload, expected, "hot"));
  // Byte for byte the file before the commit.
  EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(original));
}

TEST(JetRollbackFile, IncompleteFileIsDiscardedAndTheDatabaseOpensAsItIs) {
  TSplitsRun run;
  auto& [workload, dir, steps, expected] = run;
  const std::string original = CopyTo(dir, workload.Fixture, "original.mdb");
  // Cut short: within the header, after the header, within a record; a
  // record's image changed; an empty file.
  const std::string hot = HotCopy(dir, workload, "source.mdb");
  const std::vector<unsigned char> full = ReadFileBytes(TJetRollbackFile::PathOf(hot));
  ASSERT_GT(full.size(), 64u + 8u + 4096u);
  struct Case {
    const char* name;
    std::function<void(std::vector<unsigned char>&)> change;
  } cases[] = {
      {"empty", [](auto& b) { b.clear(); }},
      {"header cut", [](auto& b) { b.resize(40); }},
      {"header only", [](auto& b) { b.resize(64); }},
      {"record cut", [](auto& b) { b.resize(64 + 8 + 1000); }},
      {"record changed", [](auto& b) { b[64 + 8 + 100] ^= 0x55; }},
      {"header changed", [](auto& b) { b[30] ^= 0x01; }},
      {"invalidated", [](auto& b) { std::fill(b.begin() + 16, b.begin() + 64, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = CopyTo(dir, workload.Fixture, "incomplete.mdb");
    std::vector<unsigned char> bytes = full;
    c.change(bytes);
    std::ofstream(TJetRollbackFile::PathOf(path), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A read-only open reads the file as it is and leaves the rollback file.
    {
      TJetDatabase db;
      db.Open(path, true, false);
      EXPECT_EQ(db.GetTable(workload.Table)->RowCount, static_cast<int32_t>(expected.Before.Rows.size()));
    }
    EXPECT_TRUE(PathExists(TJetRollbackFile::PathOf(path)));
    EXPECT_FALSE(CheckRecovered(path, workload, expected, c.name));
    EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(original));
  }
}

TEST(JetRollbackFile, ForeignFileOfThatNameStopsCommits) {
  const TWorkload& workload = SplitsAndLongValues();
  TempDir dir;
  const std::string path = CopyTo(dir, workload.Fixture, "foreign.mdb");
  const std::string rollback = TJetRollbackFile::PathOf(path);
  const std::string original = CopyTo(dir, workload.Fixture, "original.mdb");
  for (const char* kind : {"text", "folder", "link"}) {
    SCOPED_TRACE(kind);
    if (std::string(kind) == "text") std::ofstream(rollback) << "notes of the database's owner\n";
    if (std::string(kind) == "folder") {
      ASSERT_EQ(::mkdir(rollback.c_str(), 0755), 0);
    }
    if (std::string(kind) == "link") {
      ASSERT_EQ(::symlink(original.c_str(), rollback.c_str()), 0);
    }
    {
      TJetDatabase db;
      db.Open(path, false, true);
      const std::string error = ErrorOf([&] { workload.Run(db, 0); });
      EXPECT_NE(error.find(rollback), std::string::npos) << error;
      EXPECT_FALSE(db.InTransaction);
    }
    // Nothing was written, and the file of that name is as it was.
    EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(original));
    if (std::string(kind) == "text") {
      std::ifstream in(rollback);
      std::string line;
      std::getline(in, line);
      EXPECT_EQ(line, "notes of the database's owner");
      ::unlink(rollback.c_str());
    }
    if (std::string(kind) == "folder") ::rmdir(rollback.c_str());
    if (std::string(kind) == "link") ::unlink(rollback.c_str());
  }
}

TEST(JetRollbackFile, RecordsTheOriginalLengthAndIsGoneOnceClosed) {
  const TWorkload& workload = SplitsAndLongValues();
  TempDir dir;
  const std::string path = CopyTo(dir, workload.Fixture, "plain.mdb");
  const uint64_t length = ReadFileBytes(path).size();
  std::vector<unsigned char> rollback;
  {
    TJetDatabase db;
    // Kept at the moment the database file is made durable.
    db.OnCommitIo = [&](TJetCommitStep step) {
      if (step == TJetCommitStep::DatabaseSync) rollback = ReadFileBytes(TJetRollbackFile::PathOf(path));
    };
    db.Open(path, false, true);
    workload.Run(db, 0);
    // Between commits the file stays, invalidated.
    ASSERT_TRUE(PathExists(TJetRollbackFile::PathOf(path)));
    const std::vector<unsigned char> invalid = ReadFileBytes(TJetRollbackFile::PathOf(path));
    EXPECT_TRUE(std::all_of(invalid.begin() + 16, invalid.begin() + 64, [](unsigned char c) { return c == 0; }));
  }
  EXPECT_FALSE(PathExists(TJetRollbackFile::PathOf(path)));
  ASSERT_GE(rollback.size(), 64u);
  uint64_t recorded = 0;
  for (int i = 7; i >= 0; --i) recorded = (recorded << 8) | rollback[24 + i];
  EXPECT_EQ(recorded, length);
  EXPECT_GT(ReadFileBytes(path).size(), length);
}

}  // namespace
}  // namespace ostrix
