// The database object, its catalog, table definitions, the scan cursor and the
// table-dump utility, compared with the independent mdbtools reader over every
// fixture; damaged and refused files.
#include "jet/JetDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "jet/JetCursor.h"
#include "jet/JetDataPage.h"
#include "jet/JetIndex.h"
#include "jet/JetQuery.h"
#include "jet/JetTable.h"
#include "jet/JetUsageMap.h"
#include "JetTestTools.h"
#include "tools/Fixtures.h"
#include "tools/MdbCompare.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using testing::AllFixtures;
using testing::CsvTable;
using jettest::ErrorOf;
using jettest::JetDump;
using testing::FixturePath;
using testing::MdbtoolsIsWrongFor;
using testing::MdbtoolsIsWrongForValue;
using testing::SameField;

std::vector<TJetCatalogObject> UserTables(TJetDatabase& db) {
  std::vector<TJetCatalogObject> out;
  for (const TJetCatalogObject& o : db.GetCatalogObjects())
    if (o.Type == JetObjectTable && !o.IsSystem()) out.push_back(o);
  return out;
}

// The data pages of a file by owning table (the definition page).
std::map<int32_t, std::set<int32_t>> DataPagesByOwner(TJetDatabase& db) {
  std::map<int32_t, std::set<int32_t>> owners;
  TJetPageChannel& channel = db.GetPageChannel();
  TJetByteBuffer page(db.GetFormat().PageSize);
  int64_t count = channel.GetPageCount(channel.FileSize());
  for (int32_t p = 1; p < count; ++p) {
    channel.ReadPage(page, p);
    if (page.GetByteAt(0) == JetDataPageType) owners[page.GetIntAt(db.GetFormat().DataPageTdefOffset)].insert(p);
  }
  return owners;
}

// The whole-fixture comparison runs as one test per fixture folder, so that
// ctest's entries share it; each folder's number of user tables and whether
// some of its values are left out (mdbtools cannot show them) are known.
struct TFixtureFolder {
  std::string Folder;
  int Tables;
  bool SkipsValues;
};

const std::vector<TFixtureFolder>& FixtureFolders() {
  static const std::vector<TFixtureFolder> folders = {
      {"V1997", 44, true}, {"V2000", 30, false}, {"V2003", 27, false}, {"V2007", 44, true},
      {"V2010", 30, true}, {"V2019", 1, true},   {"empty", 0, false},  {"misc", 4, true}};
  return folders;
}

void PrintTo(const TFixtureFolder& f, std::ostream* os) { *os << f.Folder; }

std::string FolderOf(const std::string& rel) { return rel.substr(0, rel.find('/')); }

class JetDatabaseFolder : public ::testing::TestWithParam<TFixtureFolder> {};

TEST_P(JetDatabaseFolder, EveryUserTableMatchesMdbtools) {
  int tables = 0, skippedValues = 0;
  for (const std::string& rel : AllFixtures()) {
    if (FolderOf(rel) != GetParam().Folder) continue;
    SCOPED_TRACE(rel);
    std::string file = FixturePath(rel);
    TJetDatabase db;
    db.Open(file, true, false);
    std::set<std::string> ours, theirs;
    auto owners = DataPagesByOwner(db);
    for (const TJetCatalogObject& o : UserTables(db)) {
      ours.insert(o.Name);
      SCOPED_TRACE(o.Name);
      TJetTable* table = db.GetTable(o.Name);
      ++tables;
      EXPECT_EQ(table->RowCount, testing::MdbCount(file, o.Name));
      // The owned-pages map is exactly the set of data pages naming the table.
      std::vector<int32_t> mapped = table->OwnedPages->Pages();
      std::set<int32_t> owned(mapped.begin(), mapped.end());
      EXPECT_EQ(owned, owners[table->DefinitionPage]);

      testing::ToolResult dump = JetDump({file, o.Name});
      ASSERT_EQ(dump.ExitCode, 0) << dump.Err;
      CsvTable mine = testing::ParseCsv(dump.Out);
      CsvTable ref = testing::MdbExport(file, o.Name);
      // (The header's row count can lag behind the live rows: calcFieldTest's
      // Table1 says 3 and holds 4; mdb-count reads the header too.)
      skippedValues += testing::ExpectSameAsMdbExport(std::move(mine), std::move(ref), [&](size_t i) -> const TJetColumn& {
        return *table->DefinitionColumns->GetItem(static_cast<int32_t>(i));
      });
    }
    for (const std::string& t : testing::MdbTables(file)) theirs.insert(t);
    EXPECT_EQ(ours, theirs);
  }
  EXPECT_EQ(tables, GetParam().Tables);
  EXPECT_EQ(skippedValues > 0, GetParam().SkipsValues) << skippedValues << " values left out";
}

INSTANTIATE_TEST_SUITE_P(Folders, JetDatabaseFolder, ::testing::ValuesIn(FixtureFolders()),
                         [](const ::testing::TestParamInfo<TFixtureFolder>& info) { return info.param.Folder; });

// The folders above are every fixture's folder, with every user table: more
// than a hundred tables are compared, and some values are left out.
TEST(JetDatabase, EveryUserTableOfEveryFixtureIsCompared) {
  std::set<std::string> listed, found;
  int listedTables = 0, tables = 0;
  bool skips = false;
  for (const TFixtureFolder& f : FixtureFolders()) {
    listed.insert(f.Folder);
    listedTables += f.Tables;
    skips = skips || f.SkipsValues;
  }
  for (const std::string& rel : AllFixtures()) {
    found.insert(FolderOf(rel));
    TJetDatabase db;
    db.Open(FixturePath(rel), true, false);
    tables += static_cast<int>(UserTables(db).size());
  }
  EXPECT_EQ(listed, found);
  EXPECT_EQ(listedTables, tables);
  EXPECT_GT(tables, 100);
  EXPECT_TRUE(skips);
}

// The values the fixtures' README gives where mdbtools is wrong or silent.
CsvTable Dump(const std::string& rel, const std::string& table) {
  testing::ToolResult r = JetDump({FixturePath(rel), table});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  return testing::ParseCsv(r.Out);
}

size_t ColumnOf(const CsvTable& t, const std::string& name) {
  for (size_t i = 0; i < t.Header.size(); ++i)
    if (t.Header[i] == name) return i;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

TEST(JetDatabase, KnownValuesWhereMdbtoolsIsWrong) {
  {  // dates before 1900
    CsvTable t = Dump("V2007/oldDatesV2007.accdb", "Table1");
    size_t c = ColumnOf(t, "DateField");
    ASSERT_GE(t.Rows.size(), 4u);
    std::vector<std::string> want{"1582-10-15", "1582-10-14", "1492-01-10", "1392-01-10"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(t.Rows[i][c].value_or("").substr(0, 10), want[i]);
  }
  {  // characters outside the Basic Multilingual Plane
    CsvTable t = Dump("V2010/testEmoticonsV2010.accdb", "data");
    EXPECT_EQ(t.Rows.size(), 80u);
    bool found = false;
    for (const auto& row : t.Rows)
      for (const auto& f : row)
        if (f && *f == "a\xF0\x9F\x98\x80" "a") found = true;
    EXPECT_TRUE(found);
  }
  {  // calculated columns
    CsvTable t = Dump("V2010/calcFieldTestV2010.accdb", "Table1");
    ASSERT_EQ(t.Rows.size(), 4u);
    auto at = [&](size_t row, const char* column) { return t.Rows[row][ColumnOf(t, column)].value_or("<null>"); };
    EXPECT_EQ(at(0, "LastFirst"), "Wayne, Bruce");
    EXPECT_EQ(at(0, "LastFirstLen"), "12");
    EXPECT_EQ(at(0, "MonthlySalary"), "83333.3333");
    EXPECT_EQ(at(0, "IsRich"), "1");
    EXPECT_EQ(at(1, "Salary"), "-1.0000");
    EXPECT_EQ(at(1, "IsRich"), "0");
    EXPECT_EQ(at(0, "WeeklySalary"), "19230.7692307692");
    EXPECT_EQ(at(0, "SalaryTest"), "1000000.0000");
    EXPECT_EQ(at(0, "BoolTest"), "1");
    EXPECT_EQ(at(0, "FloatTest"), "2583.2092");
    EXPECT_EQ(at(1, "FloatTest"), "0.0035889593");
    EXPECT_EQ(at(3, "FloatTest"), "1.27413e-10");
    EXPECT_EQ(at(1, "MonthlySalary"), "-0.0833");
    EXPECT_EQ(at(3, "MonthlySalary"), "8.3333");
    EXPECT_EQ(at(1, "WeeklySalary"), "-0.0192307692307692");
    EXPECT_EQ(at(3, "WeeklySalary"), "1.92307692307692");
    // Decimals keep every digit of their scale: the column's (Popularity is
    // Numeric(18, 6)) or, for a calculated value, the scale stored with it.
    EXPECT_EQ(at(0, "Popularity"), "50.325000");
    EXPECT_EQ(at(1, "Popularity"), "-36.222200");
    EXPECT_EQ(at(2, "Popularity"), "0.012300");
    EXPECT_EQ(at(3, "Popularity"), "102030405060.654321");
    EXPECT_EQ(at(0, "DecimalTest"), "50.325000");
    EXPECT_EQ(at(0, "BigNumTest"), "56505085819.424791296572280180");
    EXPECT_EQ(at(1, "BigNumTest"), "-0.0784734499180612994241100748");
    EXPECT_EQ(at(3, "BigNumTest"), "0.0000002787019289824216980830");  // 2.787019289824216980830E-7
    // The README shortens AllNames to "Wayne, Bruce"; the file stores the
    // expression's whole result.
    EXPECT_EQ(at(0, "AllNames"), "Wayne, Bruce=Wayne, Bruce");
  }
  {  // extended date/time: the extended column equals the plain date beside it
    CsvTable t = Dump("V2019/extDateTestV2019.accdb", "Table1");
    ASSERT_FALSE(t.Rows.empty());
    size_t ext = ColumnOf(t, "DateExt"), plain = ColumnOf(t, "DateNormal");
    int compared = 0;
    for (const auto& row : t.Rows)
      if (row[plain]) {
        EXPECT_EQ(row[ext].value_or("").substr(0, 10), row[plain]->substr(0, 10));
        ++compared;
      }
    EXPECT_GT(compared, 0);
  }
  {  // deleted columns, overflow rows
    CsvTable t = Dump("V2010/delColTestV2010.accdb", "Table1");
    ASSERT_EQ(t.Rows.size(), 2u);
    EXPECT_EQ(t.Rows[0][ColumnOf(t, "id2")], "2");
    CsvTable o = Dump("V2003/overflowTestV2003.mdb", "Table1");
    ASSERT_EQ(o.Rows.size(), 7u);
    EXPECT_EQ(o.Rows[2][ColumnOf(o, "data3")], "row3col3");
    EXPECT_EQ(o.Rows[2][ColumnOf(o, "data9")], "row3col9");
    EXPECT_EQ(o.Rows[4][ColumnOf(o, "data10")], std::nullopt);
  }
}

// The raw text jetdump prints, checked against its output rules on fixture
// rows that exercise each rule.
TEST(JetDump, OutputFollowsTheFormatRules) {
  auto lines = [](const std::string& rel, const std::string& table) {
    testing::ToolResult r = JetDump({FixturePath(rel), table});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    return r.Out;
  };
  auto has = [](const std::string& out, const std::string& line) {
    return out.find("\n" + line + "\n") != std::string::npos;
  };
  // Integers, double, date, currency with four decimals, Yes/No as 1/0.
  EXPECT_EQ(lines("V2010/testV2010.accdb", "Table1"),
            "A,B,C,D,E,F,G,H,I\n"
            "a,b,0,0,0,0,1981-12-12 00:00:00,0.0000,0\n"
            "abcdefg,hijklmnop,2,222,333333333,444.555,1974-09-21 00:00:00,3.5000,1\n");
  // Quoting: line feed, carriage return, doubled quote and comma quoted; plain text not.
  std::string codes = lines("V1997/testIndexCodesV1997.mdb", "Table1");
  EXPECT_TRUE(has(codes, "row10,\"AA\nAA\""));
  EXPECT_TRUE(has(codes, "row34,\"AA\"\"AA\""));
  EXPECT_TRUE(has(codes, "row44,\"AA,AA\""));
  EXPECT_TRUE(has(codes, "row13,\"AA\rAA\""));
  EXPECT_TRUE(has(codes, "row100,AAdAA"));
  // GUIDs in braces, upper case.
  EXPECT_TRUE(has(lines("V1997/testIndexCodesV1997.mdb", "Table13"), "row0,{8E39276A-BCA8-4AC4-891E-49911D8438DD}"));
  // Singles as the shortest text that reads back to the same single.
  std::string singles = lines("V1997/testIndexCodesV1997.mdb", "Table5");
  for (const char* line : {"row10,-0.00035134", "row11,804983.4", "row16,-8540981760", "row18,1.1"})
    EXPECT_TRUE(has(singles, line)) << line;
  // Binary in upper-case hexadecimal; Null empty and unquoted, an empty value "".
  std::string bin = lines("V2010/binIdxTestV2010.accdb", "Test");
  EXPECT_TRUE(has(bin, "10,6162636465666768696A6B,6162636465666768696A6B"));
  EXPECT_TRUE(has(bin, "200,,"));
  EXPECT_TRUE(has(bin, "201,\"\",\"\""));
  // Extended dates: whole milliseconds as .mmm, finer fractions in all seven stored digits.
  std::string ext = lines("V2019/extDateTestV2019.accdb", "Table1");
  EXPECT_TRUE(has(ext, "3,row3,2021-06-14 12:45:00,2021-06-14 12:45:00,6/14/2021 12:45:00.0000000 PM,2021-06-14 12:45:00"));
  EXPECT_TRUE(has(ext, "6,row6,2021-06-14 22:45:12.3456789,2021-06-14 22:45:12,6/14/2021 10:45:12.3456789 PM,"
                       "2021-06-14 22:45:12"));
  EXPECT_TRUE(has(ext, "8,row8,0100-06-14 12:45:00.1234567,0100-06-14 12:45:00,6/14/100 12:45:00.1234567 PM,"
                       "0100-06-14 12:45:00"));
  // Decimals with their scale; calculated text with a comma quoted.
  EXPECT_TRUE(has(lines("V2010/calcFieldTestV2010.accdb", "Table1"),
                  "3,John,Doe,\"Doe, John\",Nowhere,9,0.0000,0.0000,0,\"Doe, John=Doe, John\",0,0.0000,1,0.012300,"
                  "0.012300,0,0.00000000"));
  // Complex columns as their stored 32-bit value.
  EXPECT_TRUE(has(lines("V2010/complexDataTestV2010.accdb", "Table1"), "row3,3,row3-memo,row3-memo-again,3,3"));
  // Columns in definition order (the order of the column descriptors), not by
  // column number: in MSysCompactError ErrorRecid (number 3) precedes
  // ErrorTable (number 2).
  std::string compact = lines("V2007/queryTestV2007.accdb", "MSysCompactError");
  EXPECT_EQ(compact.substr(0, compact.find('\n')), "ErrorCode,ErrorDescription,ErrorRecid,ErrorTable");
  {
    TJetDatabase db;
    db.Open(FixturePath("V2007/queryTestV2007.accdb"), true, false);
    TJetTable* t = db.GetTable("MSysCompactError");
    EXPECT_GT(t->GetColumnByName("ErrorRecid")->ColumnNumber, t->GetColumnByName("ErrorTable")->ColumnNumber);
  }
  // A table the file does not hold: one line on standard error, status 1.
  testing::ToolResult missing = JetDump({FixturePath("V2010/testV2010.accdb"), "NoSuchTable"});
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_EQ(missing.Out, "");
  EXPECT_EQ(missing.Err, "jetdump: " + FixturePath("V2010/testV2010.accdb") +
                             ": Table \"NoSuchTable\" is not found in the system catalog\n");
}

// Column types as mdb-schema names them.
std::string SchemaType(const TJetColumn& c, const TJetFormat& f) {
  switch (c.TypeCode) {
    case jdtYesNo: return "Boolean";
    case jdtByte: return "Byte";
    case jdtInteger: return "Integer";
    case jdtLongInteger: return "Long Integer";
    case jdtCurrency: return "Currency";
    case jdtSingle: return "Single";
    case jdtDouble: return "Double";
    case jdtDateTime: return "DateTime";
    case jdtBinary: return "Binary";
    case jdtShortText: return "Text (" + std::to_string(c.Length / f.TextCharSize) + ")";
    case jdtOLEObject: return "OLE (255)";
    case jdtLongText: return "Memo/Hyperlink (255)";
    case jdtReplicationID: return "Replication ID";
    case jdtDecimal: return "Numeric (" + std::to_string(c.Precision) + ", " + std::to_string(c.Scale) + ")";
    case jdtUnsupported:
    case jdtUnsupportedFixed: return "Unknown";  // mdb-schema adds the stored code
    default: {
      char b[32];
      std::snprintf(b, sizeof b, "Unknown_%04x", c.TypeCode);
      return b;
    }
  }
}

// mdb-schema's column lines of one table: name -> type (without NOT NULL),
// in order, and whether NOT NULL was printed.
std::vector<std::tuple<std::string, std::string, bool>> SchemaColumns(const std::string& text) {
  std::vector<std::tuple<std::string, std::string, bool>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 3 || line[0] != '\t' || line[1] != '[') continue;
    size_t close = line.find(']');
    std::string name = line.substr(2, close - 2);
    std::string type = line.substr(close + 1);
    type.erase(0, type.find_first_not_of("\t "));
    while (!type.empty() && (type.back() == ' ' || type.back() == ',')) type.pop_back();
    bool notNull = type.size() > 9 && type.compare(type.size() - 9, 9, " NOT NULL") == 0;
    if (notNull) type.resize(type.size() - 9);
    out.emplace_back(name, type, notNull);
  }
  return out;
}

TEST(JetDatabase, ColumnsMatchMdbSchemaAndPropertiesMatchMdbProp) {
  for (const std::string& rel : AllFixtures()) {
    SCOPED_TRACE(rel);
    std::string file = FixturePath(rel);
    TJetDatabase db;
    db.Open(file, true, false);
    for (const TJetCatalogObject& o : UserTables(db)) {
      SCOPED_TRACE(o.Name);
      TJetTable* table = db.GetTable(o.Name);
      auto schema = SchemaColumns(testing::MdbSchema(file, o.Name));
      ASSERT_EQ(static_cast<int32_t>(schema.size()), table->DefinitionColumns->GetCount());
      testing::PropertyBlocks props = testing::MdbProp(file, o.Name);
      for (size_t i = 0; i < schema.size(); ++i) {
        // mdb-schema may order the columns by number, not by definition.
        const TJetColumn& c = *table->GetColumnByName(std::get<0>(schema[i]));
        // mdb-schema names the stored type; a calculated column reads as its result type.
        std::string type = SchemaType(c, db.GetFormat());
        if (type == "Unknown") {
          EXPECT_EQ(std::get<1>(schema[i]).substr(0, 8), "Unknown_") << c.Name;
        } else if (!c.IsCalculated) {
          EXPECT_EQ(std::get<1>(schema[i]), type) << c.Name;
        }
        auto block = props.find(c.Name);
        if (block == props.end()) continue;
        auto prop = [&](const char* name) -> std::optional<std::string> {
          auto it = block->second.find(name);
          if (it == block->second.end()) return std::nullopt;
          return it->second;
        };
        auto r = prop("Required"), z = prop("AllowZeroLength"), d = prop("DefaultValue");
        EXPECT_EQ(c.Required, r && *r == "yes") << c.Name;
        EXPECT_EQ(c.AllowZeroLength, !z || *z == "yes") << c.Name;
        EXPECT_EQ(c.DefaultValue.IsNull() ? std::optional<std::string>() : VarToStr(c.DefaultValue), d) << c.Name;
      }
    }
  }
}

TEST(JetDatabase, CatalogLookups) {
  TJetDatabase db;
  EXPECT_EQ(ErrorOf([&] { db.Open("/nonexistent/x.accdb", true, false); }),
            "Database file does not exist: /nonexistent/x.accdb");
  {  // A folder is no database file, and the message says so.
    testing::TempDir dir;
    EXPECT_EQ(ErrorOf([&] { db.Open(dir.Path(), true, false); }), "Database file is a folder: " + dir.Path());
  }
  db.Open(FixturePath("V2010/testV2010.accdb"), true, false);
  // A failed open leaves the open database as it was.
  EXPECT_THROW(db.Open("/nonexistent/x.accdb", true, false), EJetError);
  ASSERT_TRUE(db.IsOpen());
  TJetTable* t = db.GetTable("Table1");
  EXPECT_EQ(db.GetTable("TABLE1"), t);
  EXPECT_EQ(db.GetTable("table1"), t);
  EXPECT_EQ(ErrorOf([&] { db.GetTable("NoSuchTable"); }), "Table \"NoSuchTable\" is not found in the system catalog");
  EXPECT_EQ(t->GetColumnByName("a")->Name, "A");
  EXPECT_EQ(ErrorOf([&] { t->GetColumnByName("Z"); }), "Column with name \"Z\" does not exist in this table");
  EXPECT_EQ(t->TableType, JetUserTableType);
  EXPECT_NE(db.Catalog->TableType, JetUserTableType);

  // Reading a row: all columns in definition order, or the named ones only.
  auto cursor = TJetCursor::CreateScan(t);
  EXPECT_EQ(ErrorOf([&] { cursor->GetCurrentRowValues(nullptr); }), "Given RowId is invalid: {-1:-1}");
  ASSERT_TRUE(cursor->MoveToNextRow());
  EXPECT_EQ(cursor->GetCurrentRowValues(nullptr)->GetCount(), 9);
  TJetColumnSet names;
  names.Add("c");
  names.Add("nothing");
  EXPECT_EQ(cursor->GetCurrentRowValues(&names)->GetCount(), 1);

  // Searches: a failed search leaves the cursor where it was.
  TJetColumnSet pattern;
  pattern.AddValue("A", TJetValue(jdtShortText, Variant(std::string("ABCDEFG")), jsoEqual));
  EXPECT_FALSE(cursor->FindFirstRowByPattern(&pattern));
  cursor->MatchMode = jmmIgnoreCase;
  ASSERT_TRUE(cursor->FindFirstRowByPattern(&pattern));
  EXPECT_EQ(cursor->GetCurrentRowValues(nullptr)->GetAsString("B"), "hijklmnop");
  TJetRowId at = cursor->CurPos;
  TJetColumnSet none;
  none.AddValue("A", TJetValue(jdtShortText, Variant(std::string("zzz")), jsoEqual));
  EXPECT_FALSE(cursor->FindFirstRowByPattern(&none));
  EXPECT_TRUE(cursor->CurPos.Equals(at));
  TJetColumnSet empty;
  EXPECT_TRUE(cursor->FindFirstRowByPattern(&empty));
}

TEST(JetDatabase, MatchValueRules) {
  TJetDatabase db;
  db.Open(FixturePath("V2003/testV2003.mdb"), true, false);
  TJetTable* t = db.GetTable("Table1");
  TJetValue null;
  TJetValue five(jdtLongInteger, Variant(5), jsoEqual);
  struct Case {
    uint8_t op;
    bool rowNull, patternNull;
    bool want;
  } cases[] = {
      // Comparisons with Null are never true (= NULL and <> NULL alike).
      {jsoEqual, true, true, false},      {jsoNotEqual, true, false, false}, {jsoNotEqual, false, true, false},
      {jsoEqual, true, false, false},     {jsoGreaterOrEqual, true, false, false}, {jsoLess, true, false, false},
      {jsoIsNull, true, false, true},     {jsoIsNotNull, true, false, false}, {jsoIsNull, false, true, false},
      {jsoNone, false, false, false},
      {jsoEqual, false, false, true},     {jsoGreater, false, false, false}, {jsoLessOrEqual, false, false, true},
  };
  for (const Case& c : cases) {
    TJetValue pattern = c.patternNull ? TJetValue(jdtLongInteger, Variant::Null(), c.op)
                                      : TJetValue(jdtLongInteger, Variant(5), c.op);
    const TJetValue& row = c.rowNull ? null : five;
    EXPECT_EQ(t->MatchValue(0, "E", pattern, row), c.want) << int(c.op) << c.rowNull << c.patternNull;
  }
}

TEST(JetDatabase, IndexesOfTheDefinition) {
  TJetDatabase db;
  db.Open(FixturePath("V2010/indexTestV2010.accdb"), true, false);
  TJetTable* t1 = db.GetTable("Table1");
  EXPECT_EQ(t1->Indexes.size(), 4u);
  for (size_t i = 1; i < t1->Indexes.size(); ++i) EXPECT_LT(t1->Indexes[i - 1]->IndexNumber, t1->Indexes[i]->IndexNumber);
  TJetIndex* pk = t1->GetPrimaryKey();
  ASSERT_NE(pk, nullptr);
  EXPECT_TRUE(pk->IndexData->IsUnique());
  EXPECT_EQ(t1->FindIndexByColumns({pk->GetColumn(0)->Name}, 1), pk);
  EXPECT_TRUE(t1->IsColumnInKey(pk->GetColumn(0), true));
  int foreign = 0;
  for (const auto& index : t1->Indexes) foreign += index->IsForeignKey;
  EXPECT_EQ(foreign, 2);
  for (const char* name : {"Table2", "Table3"}) {
    TJetTable* t = db.GetTable(name);
    EXPECT_EQ(t->Indexes.size(), 3u) << name;
    EXPECT_EQ(t->IndexDatas.size(), 2u) << name;
  }
}

TEST(JetDatabase, LinkedTablesAreNeverReadAsLocalTables) {
  for (const char* rel : {"V2007/linkerTestV2007.accdb", "V2007/odbcLinkerTestV2007.accdb"}) {
    SCOPED_TRACE(rel);
    TJetDatabase db;
    db.Open(FixturePath(rel), true, false);
    int linked = 0;
    for (const TJetCatalogObject& o : db.GetCatalogObjects()) {
      if (!o.IsLinked()) continue;
      ++linked;
      if (o.Type == JetObjectLinkedTable) {
        EXPECT_EQ(ErrorOf([&] { db.GetTable(o.Name); }),
                  "Table \"" + o.Name + "\" is linked from another database and has no local data");
      } else {
        TJetTable* t = db.GetTable(o.Name);
        EXPECT_NE(dynamic_cast<TJetTableDefinition*>(t), nullptr);
        EXPECT_EQ(ErrorOf([&] { TJetCursor::CreateScan(t); }), "TableDefinition has no data access");
      }
    }
    EXPECT_EQ(linked, 1);
  }
}

TEST(JetDatabase, RefusedFilesGiveClearMessages) {
  struct Case {
    const char* rel;
    const char* message;
  } cases[] = {{"refused/db-enc.mdb", "Encrypted databases are not supported yet"},
               {"refused/db2007-enc.accdb", "Encrypted databases are not supported yet"},
               {"refused/money2001.mny", "Unknown codec type"}};
  for (const Case& c : cases) {
    TJetDatabase db;
    EXPECT_EQ(ErrorOf([&] { db.Open(FixturePath(c.rel), true, false); }), c.message) << c.rel;
    testing::ToolResult r = JetDump({FixturePath(c.rel)});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "jetdump: " + FixturePath(c.rel) + ": " + c.message + "\n");
  }
}

// The file format's 16-bit counts, lengths, offsets, numbers and code pages
// are unsigned: values above 32767 in a copy of a fixture read as they stand.
TEST(JetDatabase, SixteenBitFieldsAreUnsigned) {
  constexpr uint16_t big = 40000;
  {  // The code page of the header (masked) decides how version 3 text reads:
     // 65001 (UTF-8) reads the catalog's ASCII names as they are.
    testing::TempCopy copy("V1997/testV1997.mdb");
    TJetFormat format(jtJet3);
    std::vector<uint8_t> header(static_cast<size_t>(format.PageSize));
    std::vector<unsigned char> bytes = testing::ReadFileBytes(copy.Path());
    std::copy(bytes.begin(), bytes.begin() + format.PageSize, header.begin());
    format.ApplyHeaderMask(header.data(), format.PageSize);
    header[static_cast<size_t>(format.CodePageOffset)] = 65001 & 0xFF;
    header[static_cast<size_t>(format.CodePageOffset) + 1] = 65001 >> 8;
    format.ApplyHeaderMask(header.data(), format.PageSize);
    jettest::PatchFile(copy.Path(), 0, header);
    TJetDatabase db;
    db.Open(copy.Path(), true, false);
    EXPECT_EQ(UserTables(db).size(), 4u);
    EXPECT_EQ(db.GetTable("Table1")->RowCount, 2);
  }
  // Fields of the table header and of the column descriptors of Table1.
  struct Field {
    const char* name;
    // Offset in the definition page, from the table and its columns A (text) and C (byte).
    std::function<int32_t(const TJetFormat&, const TJetTable&, const TJetColumn& a, const TJetColumn& c)> offset;
    std::function<int32_t(const TJetTable&)> read;
  };
  auto descriptor = [](const TJetFormat& f, const TJetTable& t, const TJetColumn& column) {
    return f.TdefIndexDefBlockOffset + t.PhysicalIndexCount * f.IndexDefinitionSize + column.Index * f.ColumnHeaderSize;
  };
  const Field fields[] = {
      {"MaxColumns", [](auto& f, auto&, auto&, auto&) { return f.TdefMaxColumnsOffset; },
       [](const TJetTable& t) { return t.MaxColumns; }},
      {"VarColumnCount", [](auto& f, auto&, auto&, auto&) { return f.TdefVarColumnCountOffset; },
       [](const TJetTable& t) { return t.VarColumnCount; }},
      {"Length", [&](auto& f, auto& t, auto& a, auto&) { return descriptor(f, t, a) + f.ColumnLengthOffset; },
       [](const TJetTable& t) { return t.GetColumnByName("A")->Length; }},
      {"VarIndex", [&](auto& f, auto& t, auto& a, auto&) { return descriptor(f, t, a) + f.ColumnVarIndexOffset; },
       [](const TJetTable& t) { return t.GetColumnByName("A")->VarIndex; }},
      {"FixedOffset", [&](auto& f, auto& t, auto&, auto& c) { return descriptor(f, t, c) + f.ColumnFixedOffsetOffset; },
       [](const TJetTable& t) { return t.GetColumnByName("C")->FixedOffset; }},
      {"ColumnNumber", [&](auto& f, auto& t, auto&, auto& c) { return descriptor(f, t, c) + f.ColumnNumberOffset; },
       [](const TJetTable& t) { return t.GetColumnByName("C")->ColumnNumber; }},
  };
  for (const char* rel : {"V1997/testV1997.mdb", "V2010/testV2010.accdb"}) {
    SCOPED_TRACE(rel);
    TJetDatabase original;
    original.Open(FixturePath(rel), true, false);
    const TJetFormat& format = original.GetFormat();
    TJetTable& table = *original.GetTable("Table1");
    const int64_t page = static_cast<int64_t>(table.DefinitionPage) * format.PageSize;
    for (const Field& field : fields) {
      SCOPED_TRACE(field.name);
      int32_t at = field.offset(format, table, *table.GetColumnByName("A"), *table.GetColumnByName("C"));
      ASSERT_LT(at, format.PageSize);
      testing::TempCopy copy(rel);
      jettest::PatchWord(copy.Path(), page + at, big);
      TJetDatabase db;
      db.Open(copy.Path(), true, false);
      EXPECT_EQ(field.read(*db.GetTable("Table1")), big);
    }
    // A column count no definition can hold is refused with its value.
    testing::TempCopy copy(rel);
    jettest::PatchWord(copy.Path(), page + format.TdefColumnCountOffset, big);
    TJetDatabase db;
    db.Open(copy.Path(), true, false);
    EXPECT_EQ(ErrorOf([&] { db.GetTable("Table1"); }),
              "Table \"Table1\" is damaged: its definition has invalid counts (40000 columns, " +
                  std::to_string(table.PhysicalIndexCount) + " indexes, " + std::to_string(table.LogicalIndexCount) +
                  " index slots)");
  }
}

// File offset of a fixed-size column of a row (the row is not moved).
int64_t FieldOffset(TJetDatabase& db, TJetRowId row, const TJetColumn& column) {
  const TJetFormat& f = db.GetFormat();
  TJetByteBuffer page(f.PageSize);
  db.GetPageChannel().ReadPage(page, row.Page);
  int32_t start = 0, end = 0;
  GetRowBounds(f, page, row.Page, row.Row, start, end);
  EXPECT_FALSE(column.IsVariable);
  return static_cast<int64_t>(row.Page) * f.PageSize + start + f.RowFixedDataOffset + column.FixedOffset;
}

// File offset of a fixed-size column of the catalog row of a table.
int64_t CatalogFieldOffset(TJetDatabase& db, const std::string& name, const char* column) {
  TJetCursor* cursor = db.TableFinder->FindObject(db.TablesParentId, name);
  EXPECT_NE(cursor, nullptr) << name;
  auto* indexCursor = dynamic_cast<TJetIndexCursor*>(cursor);
  TJetRowId row = indexCursor ? indexCursor->CurrentRowId() : cursor->CurPos;
  return FieldOffset(db, row, *db.Catalog->GetColumnByName(column));
}

// Damaged copies of fixtures whose catalog or owned-pages map leads the engine
// astray: each gives an EJetError naming what is damaged, never a crash, and
// jetdump gives that one line and exit status 1.
TEST(JetDatabase, DamagedCatalogsAndOwnedPageMapsNameWhatIsDamaged) {
  auto patchInt = [](const std::string& path, int64_t at, int32_t value) {
    jettest::PatchFile(path, at, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
  };
  auto jetdumpSays = [](const std::vector<std::string>& args, const std::string& message) {
    testing::ToolResult r = JetDump(args);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "jetdump: " + args.front() + ": " + message + "\n");
  };
  {  // The catalog row of MSysComplexColumns names the page of a table with
     // complex columns, whose reading needs MSysComplexColumns.
    TJetDatabase original;
    original.Open(FixturePath("V2010/complexDataTestV2010.accdb"), true, false);
    const int32_t table1 = original.GetTable("Table1")->DefinitionPage;
    testing::TempCopy copy("V2010/complexDataTestV2010.accdb");
    patchInt(copy.Path(), CatalogFieldOffset(original, "MSysComplexColumns", "Id"), table1);
    const std::string message = "Table \"Table1\" is damaged: table \"MSysComplexColumns\" leads back to table "
                                "\"Table1\" at page " +
                                std::to_string(table1) + ", whose definition is being read";
    TJetDatabase db;
    db.Open(copy.Path(), true, false);
    EXPECT_EQ(ErrorOf([&] { db.GetTable("Table1"); }), message);
    jetdumpSays({copy.Path()}, message);
    jetdumpSays({copy.Path(), "Table1"}, message);
  }
  {  // A complex column's row names its own table as its flat table.
    TJetDatabase original;
    original.Open(FixturePath("V2010/complexDataTestV2010.accdb"), true, false);
    const int32_t table1 = original.GetTable("Table1")->DefinitionPage;
    TJetTable* complex = original.GetTable("MSysComplexColumns");
    auto scan = TJetCursor::CreateScan(complex);
    int64_t at = -1;
    while (at < 0 && scan->MoveToNextRow())
      if (scan->GetCurrentRowValues(nullptr)->GetAsInteger("ConceptualTableID") == table1)
        at = FieldOffset(original, scan->CurPos, *complex->GetColumnByName("FlatTableID"));
    ASSERT_GE(at, 0);
    testing::TempCopy copy("V2010/complexDataTestV2010.accdb");
    patchInt(copy.Path(), at, table1);
    TJetDatabase db;
    db.Open(copy.Path(), true, false);
    EXPECT_EQ(ErrorOf([&] { db.GetTable("Table1"); }),
              "Table \"Table1\" is damaged: catalog object " + std::to_string(table1) +
                  " leads back to table \"Table1\" at page " +
                  std::to_string(table1) + ", whose definition is being read");
  }
  {  // The catalog row of MSysQueries names the catalog's own page.
    TJetDatabase original;
    original.Open(FixturePath("V2010/queryTestV2010.accdb"), true, false);
    testing::TempCopy copy("V2010/queryTestV2010.accdb");
    patchInt(copy.Path(), CatalogFieldOffset(original, "MSysQueries", "Id"), JetCatalogTablePage);
    TJetDatabase db;
    EXPECT_EQ(ErrorOf([&] { db.Open(copy.Path(), true, false); }),
              "The catalog (table \"MSysObjects\") is damaged: table \"MSysQueries\" at page 2 does not hold saved "
              "queries");
  }
  {  // A user table's catalog row names a page that holds no table definition.
    TJetDatabase original;
    original.Open(FixturePath("V2010/testV2010.accdb"), true, false);
    const int32_t dataPage = original.GetTable("Table1")->OwnedPages->Pages().front();
    testing::TempCopy copy("V2010/testV2010.accdb");
    patchInt(copy.Path(), CatalogFieldOffset(original, "Table2", "Id"), dataPage);
    jetdumpSays({copy.Path()}, "Table \"Table2\" is damaged: looking for \"Table2\" at page " +
                                   std::to_string(dataPage) + ", but page type is 1");
  }
  // A page of a table's owned-pages map that is not one of its data pages:
  // zeroed, or owned by another table.
  TJetDatabase original;
  original.Open(FixturePath("V2010/testV2010.accdb"), true, false);
  TJetTable& table1 = *original.GetTable("Table1");
  const int32_t dataPage = table1.OwnedPages->Pages().front();
  const int32_t table2 = original.GetTable("Table2")->DefinitionPage;
  const int64_t pageAt = static_cast<int64_t>(dataPage) * original.GetFormat().PageSize;
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t offset;
    std::string described;
  } cases[] = {
      {std::vector<uint8_t>(static_cast<size_t>(original.GetFormat().PageSize), 0), 0, "page type 0, owner 0"},
      {{static_cast<uint8_t>(table2), static_cast<uint8_t>(table2 >> 8), static_cast<uint8_t>(table2 >> 16), 0},
       original.GetFormat().DataPageTdefOffset, "page type 1, owner " + std::to_string(table2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.described);
    testing::TempCopy copy("V2010/testV2010.accdb");
    jettest::PatchFile(copy.Path(), pageAt + c.offset, c.bytes);
    const std::string message = "Table \"Table1\" is damaged: page " + std::to_string(dataPage) +
                                " of its owned-pages map is not one of its data pages (" + c.described + ")";
    TJetDatabase db;
    db.Open(copy.Path(), true, false);
    auto cursor = TJetCursor::CreateScan(db.GetTable("Table1"));
    EXPECT_EQ(ErrorOf([&] { cursor->MoveToNextRow(); }), message);
    jetdumpSays({copy.Path(), "Table1"}, message);
  }
}

// What ReadEverything got through: files opened, tables and rows read, and
// EJetErrors raised (caught where the damage lay, so that reading goes on)
// with their messages.
struct ReadCounts {
  int32_t opened = 0;
  int32_t tables = 0;
  int32_t rows = 0;
  int32_t errors = 0;
  std::vector<std::string> messages;
};

// Reads everything a damaged file offers; only EJetError may come out.
void ReadEverything(const std::string& file, ReadCounts& counts) {
  TJetDatabase db;
  std::vector<TJetCatalogObject> objects;
  try {
    db.Open(file, true, false);
    objects = db.GetCatalogObjects();
  } catch (const EJetError& e) {
    ++counts.errors;
    counts.messages.push_back(e.what());
    return;
  }
  ++counts.opened;
  for (const TJetCatalogObject& o : objects) {
    if (o.Type != JetObjectTable) continue;
    try {
      TJetTable* t = db.GetTable(o.Name);
      auto cursor = TJetCursor::CreateScan(t);
      ++counts.tables;
      for (int n = 0; n < 100000 && cursor->MoveToNextRow(); ++n) {
        try {
          cursor->GetCurrentRowValues(nullptr);
          ++counts.rows;
        } catch (const EJetError& e) {
          ++counts.errors;
          counts.messages.push_back(e.what());
        }
      }
    } catch (const EJetError& e) {
      ++counts.errors;
      counts.messages.push_back(e.what());
    }
  }
  for (const auto& q : db.GetQueries()) {
    if (q->QueryType != JetSelectQueryType && q->QueryType != JetUnionQueryType) continue;
    try {
      q->GetSQL();
    } catch (const EJetError& e) {
      ++counts.errors;
      counts.messages.push_back(e.what());
    }
  }
}

// Copies cut short or with random bytes changed raise EJetError that says
// which table or part of the file is damaged, and never crash.
TEST(JetDatabase, DamagedFilesRaiseEJetErrorAndNeverCrash) {
  std::mt19937 random(20240611);
  for (const char* rel : {"V1997/testV1997.mdb", "V2003/test2V2003.mdb", "V2010/testV2010.accdb",
                          "V2010/complexDataTestV2010.accdb", "V2003/queryTestV2003.mdb"}) {
    SCOPED_TRACE(rel);
    std::vector<unsigned char> bytes = testing::ReadFileBytes(FixturePath(rel));
    testing::TempDir dir;
    int pageSize = bytes[20] == 0 ? 2048 : 4096;
    ReadCounts intact;
    ReadEverything(FixturePath(rel), intact);
    ASSERT_EQ(intact.opened, 1);
    ASSERT_GT(intact.rows, 0);
    ASSERT_EQ(intact.errors, 0);
    // Truncated copies: each is refused somewhere.
    ReadCounts cut;
    for (size_t size : {bytes.size() / 2, bytes.size() - 1, static_cast<size_t>(pageSize) * 3 + 17}) {
      std::string path = dir.File("cut.db");
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
      const int32_t before = cut.errors;
      ReadEverything(path, cut);
      EXPECT_GT(cut.errors, before) << size;
    }
    // Random bytes flipped in the data pages (not in the header page): most
    // copies still open and give rows, and some damage is met and refused.
    ReadCounts flipped;
    for (int round = 0; round < 12; ++round) {
      std::vector<unsigned char> copy = bytes;
      std::uniform_int_distribution<size_t> at(static_cast<size_t>(pageSize), copy.size() - 1);
      for (int i = 0; i < 200; ++i) copy[at(random)] ^= static_cast<unsigned char>(1 + random() % 255);
      std::string path = dir.File("flip" + std::to_string(round) + ".db");
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(copy.data()), static_cast<std::streamsize>(copy.size()));
      ReadEverything(path, flipped);
    }
    EXPECT_GT(flipped.opened, 0);
    EXPECT_GT(flipped.rows, 0);
    EXPECT_GT(flipped.errors, 0);
    // Each says what is damaged; but a column whose type byte became one
    // without a reader (Unsupported), which is not told from a column of
    // such a type.
    for (const std::vector<std::string>* messages : {&cut.messages, &flipped.messages})
      for (const std::string& m : *messages)
        EXPECT_TRUE(m.find(" is damaged: ") != std::string::npos || m.starts_with("Unrecognized data type ")) << m;
  }
}

}  // namespace
}  // namespace ostrix
