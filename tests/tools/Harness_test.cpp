// The test harness itself: fixtures are found and copied, mdbtools output is parsed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "tools/Fixtures.h"
#include "tools/MdbTools.h"

namespace ostrix::testing {
namespace {

TEST(Harness, FindsEveryGeneration) {
  auto all = AllFixtures();
  EXPECT_GT(all.size(), 60u);
  for (const auto& f : all) {
    EXPECT_EQ(f.rfind("refused/", 0), std::string::npos);
    EXPECT_EQ(f.rfind("large/", 0), std::string::npos);
  }
  // Holds the number of files under refused/ and large/ together at five. Adding a fixture there
  // means changing this number.
  EXPECT_EQ(AllFixtures(true, true).size(), all.size() + 5);
  EXPECT_THROW(FixturePath("V2010/noSuchFile.accdb"), std::runtime_error);
}

TEST(Harness, TempCopyIsWritableAndRemoved) {
  // Declared outside the block so that the path outlives the copy and can be checked after the
  // destructor has run.
  std::string path;
  {
    TempCopy copy("V1997/testV1997.mdb");
    path = copy.Path();
    EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(FixturePath("V1997/testV1997.mdb")));
    EXPECT_EQ(access(path.c_str(), W_OK), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Harness, MdbToolsOnKnownTable) {
  std::string db = FixturePath("V2010/testV2010.accdb");
  EXPECT_EQ(MdbVersion(db), "ACE14");
  EXPECT_EQ(MdbTables(db), (std::vector<std::string>{"Table1", "Table2", "Table3", "Table4"}));
  EXPECT_EQ(MdbCount(db, "Table1"), 2);
  CsvTable t = MdbExport(db, "Table1");
  // Stops the test on a wrong column count, since the loop below indexes up to r[7].
  ASSERT_EQ(t.Header.size(), 9u);
  EXPECT_EQ(t.Header[0], "A");
  ASSERT_EQ(t.Rows.size(), 2u);
  bool sawLong = false;
  for (const auto& r : t.Rows) {
    // The row is found by its first value, so the test does not depend on the order of the export.
    // sawLong then proves that the checks inside ran at all.
    if (r[0] == "abcdefg") {
      sawLong = true;
      EXPECT_EQ(r[6], "1974-09-21 00:00:00");
      EXPECT_EQ(r[7], "3.5000");
    }
  }
  EXPECT_TRUE(sawLong);
  auto props = MdbProp(db, "Table1");
  EXPECT_EQ(props["A"]["Required"], "no");
  EXPECT_NE(MdbSchema(db, "Table1").find("[I]\t\t\tBoolean NOT NULL"), std::string::npos);
}

// mdbtools' answers are kept by the file's bytes, not its path: a file
// replaced under the same path is read again, and putting the first bytes
// back gives the first answer.
TEST(Harness, MdbToolsAnswersFollowTheFileBytes) {
  TempDir dir;
  const std::string path = dir.File("db.mdb");
  // Fixtures are read-only and the copy can take over that mode. Without the added write
  // permission the next put could not overwrite the file.
  const auto put = [&](const char* fixture) {
    std::filesystem::copy_file(FixturePath(fixture), path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  };
  put("V2010/testV2010.accdb");
  EXPECT_EQ(MdbVersion(path), "ACE14");
  EXPECT_EQ(MdbTables(path), (std::vector<std::string>{"Table1", "Table2", "Table3", "Table4"}));
  EXPECT_EQ(MdbCount(path, "Table1"), 2);
  put("V1997/testV1997.mdb");
  EXPECT_EQ(MdbVersion(path), "JET3");
  // The expected answer comes from the fixture under its own path, so a stale answer for the
  // replaced file would differ.
  EXPECT_EQ(MdbTables(path), MdbTables(FixturePath("V1997/testV1997.mdb")));
  EXPECT_EQ(MdbCount(path, "Table1"), MdbCount(FixturePath("V1997/testV1997.mdb"), "Table1"));
  // Returns to the first bytes, after another file's answers have been given for this path.
  put("V2010/testV2010.accdb");
  EXPECT_EQ(MdbVersion(path), "ACE14");
  // A failed run is an error every time, never an empty answer.
  EXPECT_THROW(MdbCount(path, "NoSuchTable"), std::runtime_error);
  // The repeat matters: the first failure must not be kept and handed out as a result.
  EXPECT_THROW(MdbCount(path, "NoSuchTable"), std::runtime_error);
}

TEST(Harness, CsvQuotingAndNulls) {
  // An empty field without quotes is null, while a quoted empty one is an empty string. Doubled
  // quotes stand for one, and a line break inside quotes does not end the row, so four line breaks
  // give a header and two rows.
  CsvTable t = ParseCsv("a,b,c\n\"x,\"\"y\"\"\",,\"\"\n\"multi\nline\",1,2\n");
  ASSERT_EQ(t.Rows.size(), 2u);
  EXPECT_EQ(t.Rows[0][0], "x,\"y\"");
  EXPECT_EQ(t.Rows[0][1], std::nullopt);
  EXPECT_EQ(t.Rows[0][2], "");
  EXPECT_EQ(t.Rows[1][0], "multi\nline");
}

}  // namespace
}  // namespace ostrix::testing
