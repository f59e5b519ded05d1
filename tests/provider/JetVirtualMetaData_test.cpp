// Schema rowsets of an Access file on the Jet virtual connection, against
// what mdbtools prints: columns (mdb-schema, mdb-prop's Required), indexes
// and their columns, primary and foreign keys (mdb-schema, MSysRelationships),
// the views of saved queries; restriction values; files whose entries
// cannot all be described (linked tables, a view SQLite cannot prepare).
#include "provider/JetVirtualMetaData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "framework/CRProps.h"
#include "jet/JetIndex.h"
#include "jet/JetQuery.h"
#include "jet/JetTable.h"
#include "platform/Unicode.h"
#include "provider/JetVirtualConnection.h"
#include "sqlengine/CRVirtualQueryConnection.h"
#include "sqlengine/SQLiteConnection.h"
#include "tools/Fixtures.h"
#include "tools/MdbTools.h"
#include "provider/ProviderTestSupport.h"

namespace ostrix {
namespace {

using namespace providertest;

using testing::FixturePath;
using Cell = std::optional<std::string>;
using Row = std::map<std::string, Cell>;
using Rows = std::vector<Row>;

// Opens read-only because the tests share the fixture files. The path is set as a property before
// Connect, which gets an empty string.
TObjectPtr<TJetVirtualConnection> Open(const std::string& path) {
  auto connection = CreateObject<TJetVirtualConnection>();
  connection->SetProp(prDatabase, Variant(path));
  connection->SetProp(prReadOnly, Variant(true));
  connection->Connect(std::string());
  return connection;
}

// A rowset through the connection's own metadata class; every field as text.
Rows Meta(TJetVirtualConnection& connection, const std::string& kind,
          const std::vector<std::pair<std::string, std::string>>& restrictions = {}) {
  TObjectPtr<TCRMetaData> meta = connection.GetMetaDataClass().Create();
  TStrValueStringList list;
  for (const auto& [name, value] : restrictions) list.Add(name, value);
  // The data is not released here; meta stays in scope until the rows have been copied out as
  // text.
  TData* data = meta->GetMetaData(&connection, connection.GetInternalTransaction(), kind, list);
  Rows rows;
  TDataHelper helper(data);
  helper.AllocBuffer();
  while (helper.NextRecord()) {
    Row row;
    for (int i = 0; i < data->Fields->Count(); ++i) {
      Variant v;
      // Fields are counted from 0 in the list but from 1 in GetFieldValue, hence the i + 1.
      helper.GetFieldValue(i + 1, v);
      // Null and empty variants both become a cell without a value. An empty string stays a cell
      // with a value, so the tests can tell "" from null.
      row[data->Fields->Items(i)->Name] = v.IsNull() || v.IsEmpty() ? Cell() : Cell(VarToStr(v));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Gives null a visible spelling, so that lists of values can be compared and printed. Callers that
// test for null through this text compare with "<null>".
std::string Text(const Cell& cell) { return cell.value_or("<null>"); }

// The values of one field, in row order.
std::vector<std::string> Column(const Rows& rows, const std::string& field) {
  // at() throws when the rowset lacks the field, so a misspelt or missing column fails the test
  // instead of reading as null.
  std::vector<std::string> values;
  for (const Row& row : rows) values.push_back(Text(row.at(field)));
  return values;
}

// Compares exactly, with case, and never matches a null cell. Calls are nested to filter on two
// fields, such as a table and then one of its indexes.
Rows Where(const Rows& rows, const std::string& field, const std::string& value) {
  Rows result;
  for (const Row& row : rows)
    if (row.at(field) == Cell(value)) result.push_back(row);
  return result;
}

// ---------------------------------------------------------------------------
// What mdb-schema prints

struct SchemaColumn {
  std::string Name;
  std::string Type;  // as mdb-schema's access back end writes it, sizes cut off
  // Empty for a type printed without a size, one number for a length as in "Text (50)", two for
  // precision and scale as in "Numeric (18, 4)".
  std::vector<int> Sizes;
};

std::vector<SchemaColumn> SchemaColumns(const std::string& file, const std::string& table) {
  std::vector<SchemaColumn> columns;
  std::istringstream in(testing::MdbSchema(file, table));
  // A column line is a tab, the name in brackets, tabs, the type, up to two sizes, and perhaps NOT
  // NULL and a comma. From "[Name]", tabs and "Text (50) NOT NULL," it takes Name, Text and 50.
  // The type stops before a parenthesis or comma, which keeps the sizes out of it.
  static const std::regex line(R"(^\t\[(.*)\]\t+([^(,]*?)(?: \(([0-9]+)(?:, ([0-9]+))?\))?(?: NOT NULL)?,? *$)");
  std::string text;
  std::smatch m;
  while (std::getline(in, text)) {
    // The whole line has to match, so the lines around the columns, such as the one that opens the
    // table, are skipped.
    if (!std::regex_match(text, m, line)) continue;
    SchemaColumn column{m[1], m[2], {}};
    if (m[3].matched) column.Sizes.push_back(std::stoi(m[3]));
    if (m[4].matched) column.Sizes.push_back(std::stoi(m[4]));
    columns.push_back(column);
  }
  return columns;
}

// Our type name for an mdb-schema type name; empty for types mdbtools does
// not name.
std::string AccessTypeOf(const std::string& mdbType) {
  static const std::map<std::string, std::string> names = {
      {"Binary", "Binary"},       {"Boolean", "Yes/No"},         {"Byte", "Byte"},
      {"Currency", "Currency"},   {"DateTime", "Date/Time"},     {"Double", "Double"},
      {"Integer", "Integer"},     {"Long Integer", "Long Integer"}, {"Memo/Hyperlink", "Long Text"},
      {"Numeric", "Decimal"},     {"OLE", "OLE Object"},         {"Replication ID", "Replication ID"},
      {"Single", "Single"},       {"Text", "Short Text"},
  };
  const auto it = names.find(mdbType);
  // An empty answer makes the column test skip the checks that depend on the type: name, length,
  // precision and scale.
  return it == names.end() ? std::string() : it->second;
}

// One index as mdb-schema's mysql back end prints it.
struct SchemaIndex {
  std::string Table;
  std::string Name;  // empty for the primary key
  bool Primary = false;
  bool Unique = false;
  std::vector<std::string> Columns;  // "name" or "name DESC"
  // The order runs over the same five fields that equality compares. The set operations in the
  // index test rely on this: an index that differs in a single field, even in one column's
  // direction, counts as a different one.
  bool operator<(const SchemaIndex& o) const {
    return std::tie(Table, Name, Primary, Unique, Columns) < std::tie(o.Table, o.Name, o.Primary, o.Unique, o.Columns);
  }
  bool operator==(const SchemaIndex& o) const = default;
};

// GoogleTest finds this function through the argument's namespace and uses it to print the indexes
// that differ when a comparison fails.
void PrintTo(const SchemaIndex& s, std::ostream* os) {
  *os << s.Table << "." << (s.Primary ? "<primary key>" : s.Name) << (s.Unique ? " unique" : "") << " (";
  for (const std::string& c : s.Columns) *os << c << ";";
  *os << ")";
}

// Takes the names out of a column list and keeps each one's direction: the text "`a`, `b` DESC"
// gives "a" and "b DESC". The index test builds the same spelling from SORT_ORDER.
std::vector<std::string> BacktickedList(const std::string& text) {
  std::vector<std::string> items;
  static const std::regex item(R"(`([^`]*)`( DESC)?)");
  for (std::sregex_iterator it(text.begin(), text.end(), item), end; it != end; ++it)
    items.push_back((*it)[1].str() + ((*it)[2].matched ? " DESC" : ""));
  return items;
}

// Relations are switched off, so the output has only the index statements to pick from. Lines that
// fit neither pattern are ignored.
std::set<SchemaIndex> SchemaIndexes(const std::string& file) {
  const testing::ToolResult r = testing::RunTool({"mdb-schema", "--indexes", "--no-relations", file, "mysql"});
  std::set<SchemaIndex> indexes;
  std::istringstream in(r.Out);
  // The optional UNIQUE is a group of its own, and whether it matched becomes the Unique field.
  // "ADD UNIQUE INDEX `I` (`a`, `b` DESC)" on table T gives T, I, not primary, unique, with the
  // columns "a" and "b DESC".
  static const std::regex index(R"(^ALTER TABLE `([^`]*)` ADD (UNIQUE )?INDEX `([^`]*)` \((.*)\);$)");
  // The statement carries no index name. Such an entry is stored with an empty name and as both
  // primary and unique, and the tests build their own entries the same way.
  static const std::regex primary(R"(^ALTER TABLE `([^`]*)` ADD PRIMARY KEY \((.*)\);$)");
  std::string text;
  std::smatch m;
  while (std::getline(in, text)) {
    if (std::regex_match(text, m, index))
      indexes.insert({m[1], m[3], false, m[2].matched, BacktickedList(m[4])});
    else if (std::regex_match(text, m, primary))
      indexes.insert({m[1], "", true, true, BacktickedList(m[2])});
  }
  return indexes;
}

// ---------------------------------------------------------------------------
// Columns

std::vector<std::string> SelectStarNames(TJetVirtualConnection& connection, const std::string& table) {
  // Builds a quoted identifier, with inner quotes doubled: a"b becomes "a""b". The closing quote
  // is added with the statement below.
  std::string quoted = "\"";
  for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  TObjectPtr<TCRRecordSet> rs = connection.GetRecordSetClass().Create();
  rs->SetConnection(&connection);
  // No row is needed, only the field list that opening the record set fills in, so LIMIT 0 spares
  // reading the table.
  rs->SetSQL("SELECT * FROM " + quoted + "\" LIMIT 0");
  rs->Open();
  std::vector<std::string> names;
  for (int i = 0; i < rs->Fields->Count(); ++i) names.push_back(rs->Fields->Items(i)->Name);
  rs->Close();
  return names;
}

// Checks the Tables and Columns rowsets against three outside answers: mdbtools' table list, its
// schema text and its property dump. The order of columns is checked separately, against the SQL
// engine's own SELECT *.
TEST(JetVirtualMetaData, ColumnsOfEveryUserTableMatchMdbSchemaAndRequired) {
  int tables = 0;
  for (const std::string& rel : testing::AllFixtures()) {
    SCOPED_TRACE(rel);
    const std::string file = FixturePath(rel);
    auto connection = Open(file);
    const Rows listed = Meta(*connection, "Tables", {{"TABLE_TYPE", "TABLE"}});
    const std::vector<std::string> mdbTables = testing::MdbTables(file);
    const std::vector<std::string> listedNames = Column(listed, "TABLE_NAME");
    // Compared as sets, because the two lists need not come in the same order.
    EXPECT_EQ(std::set<std::string>(listedNames.begin(), listedNames.end()),
              std::set<std::string>(mdbTables.begin(), mdbTables.end()));
    // Read once per file and filtered per table below, so the unrestricted rowset is also shown to
    // keep the tables apart.
    const Rows all = Meta(*connection, "Columns", {{"TABLE_TYPE", "TABLE"}});
    for (const std::string& table : mdbTables) {
      SCOPED_TRACE(table);
      const Rows listedColumns = Where(all, "TABLE_NAME", table);
      // Positions follow the table's definition, as SELECT * lists them.
      EXPECT_EQ(Column(listedColumns, "COLUMN_NAME"), SelectStarNames(*connection, table));
      for (size_t i = 0; i < listedColumns.size(); ++i)
        EXPECT_EQ(listedColumns[i].at("POSITION"), Cell(std::to_string(i + 1)));
      // mdbtools lists them by column number, which differs from the
      // definition's order in a few tables (MSysCompactError).
      Rows mine = listedColumns;
      TJetTable& engine = *connection->Database->GetTable(table);
      // Sorts a copy by the engine's column numbers, so that row i and mdb-schema's column i are
      // the same column. The rows in definition order have been checked by then.
      std::stable_sort(mine.begin(), mine.end(), [&](const Row& a, const Row& b) {
        return engine.GetColumnByName(Text(a.at("COLUMN_NAME")))->ColumnNumber <
               engine.GetColumnByName(Text(b.at("COLUMN_NAME")))->ColumnNumber;
      });
      const std::vector<SchemaColumn> ref = SchemaColumns(file, table);
      const testing::PropertyBlocks props = testing::MdbProp(file, table);
      // Stops the test when the counts differ, since the loop below uses one index for both lists.
      ASSERT_EQ(Column(mine, "COLUMN_NAME").size(), ref.size());
      for (size_t i = 0; i < ref.size(); ++i) {
        const Row& row = mine[i];
        SCOPED_TRACE(ref[i].Name);
        EXPECT_EQ(row.at("COLUMN_NAME"), Cell(ref[i].Name));
        EXPECT_EQ(row.at("TABLE_CATALOG"), Cell(connection->DatabaseName));
        // mdbtools names the stored type of a calculated column, not its result.
        const bool calculated = engine.GetColumnByName(ref[i].Name)->IsCalculated;
        const std::string type = calculated ? std::string() : AccessTypeOf(ref[i].Type);
        // Calculated columns and types without a counterpart get here with an empty type. Their
        // name, catalog and NULLABLE are still checked.
        if (!type.empty()) {
          EXPECT_EQ(row.at("DATA_TYPE"), Cell(type));
        }
        if (type == "Short Text") {
          EXPECT_EQ(row.at("DATA_LENGTH"), Cell(std::to_string(ref[i].Sizes.at(0))));
        }
        // Precision and scale are compared only where mdb-schema prints both numbers.
        if (type == "Decimal" && ref[i].Sizes.size() == 2) {
          EXPECT_EQ(row.at("DATA_PRECISION"), Cell(std::to_string(ref[i].Sizes[0])));
          EXPECT_EQ(row.at("DATA_SCALE"), Cell(std::to_string(ref[i].Sizes[1])));
        }
        // The expected precision and scale are constants here; no sizes are taken from mdb-schema
        // for this type.
        if (type == "Currency") {
          EXPECT_EQ(row.at("DATA_PRECISION"), Cell("19"));
          EXPECT_EQ(row.at("DATA_SCALE"), Cell("4"));
        }
        const auto block = props.find(ref[i].Name);
        // A column without a property block, or whose block has no Required entry, counts as
        // nullable. Only the value "yes" gives the expected NULLABLE of 0.
        const bool required = block != props.end() && block->second.count("Required") &&
                              block->second.at("Required") == "yes";
        EXPECT_EQ(row.at("NULLABLE"), Cell(required ? "0" : "1"));
      }
      ++tables;
    }
  }
  // Guards against a run that passes because it compared little or nothing, for instance when the
  // fixture list comes back short.
  EXPECT_GT(tables, 100);
}

TEST(JetVirtualMetaData, KeyColumnsAndDefaultsAreMarked) {
  auto connection = Open(FixturePath("V2010/testV2010.accdb"));
  const Rows rows = Meta(*connection, "Columns", {{"TABLE_NAME", "Table1"}});
  // Without rows the loop below would check nothing and pass.
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(Text(row.at("COLUMN_NAME")));
    // A is the primary key's column; B has an index that is not unique.
    EXPECT_EQ(row.at("PRIMARY_KEY"), Cell(row.at("COLUMN_NAME") == Cell("A") ? "1" : "0"));
  }
  // C carries a default value of 0 (mdb-prop shows it).
  EXPECT_EQ(Where(rows, "COLUMN_NAME", "C").at(0).at("DEFAULT_VALUE"), Cell("0"));
}

// ---------------------------------------------------------------------------
// Indexes, index columns, constraints

TEST(JetVirtualMetaData, IndexesMatchMdbSchemaOnEveryFixture) {
  int compared = 0;
  for (const std::string& rel : testing::AllFixtures()) {
    SCOPED_TRACE(rel);
    const std::string file = FixturePath(rel);
    auto connection = Open(file);
    // Three rowsets describe one index between them: Indexes gives its name and uniqueness,
    // IndexColumns its columns, and Constraints tells whether it is the primary key. They are
    // joined by table name and index name.
    const Rows indexes = Meta(*connection, "Indexes", {{"TABLE_TYPE", "TABLE"}});
    const Rows columns = Meta(*connection, "IndexColumns", {{"TABLE_TYPE", "TABLE"}});
    const Rows keys = Meta(*connection, "Constraints", {{"TABLE_TYPE", "TABLE"}, {"CONSTRAINT_TYPE", "PRIMARY KEY"}});
    std::set<SchemaIndex> mine;
    for (const Row& index : indexes) {
      const std::string table = Text(index.at("TABLE_NAME"));
      const std::string name = Text(index.at("INDEX_NAME"));
      // mdbtools leaves out the indexes of relationships.
      const TJetIndex* engine = nullptr;
      for (const auto& i : connection->Database->GetTable(table)->Indexes)
        if (i->Name == name) engine = i.get();
      // Stops here, because the pointer is used on the next line. It also shows that each listed
      // index exists in the engine under that name.
      ASSERT_NE(engine, nullptr) << table << "." << name;
      if (engine->IndexType == JetForeignKeyIndexType) continue;
      SchemaIndex s;
      s.Table = table;
      // An index is primary when the table has a PRIMARY KEY constraint of the same name.
      s.Primary = !Where(Where(keys, "TABLE_NAME", table), "CONSTRAINT_NAME", name).empty();
      // The name is dropped because mdb-schema prints none for a primary key; keeping it would
      // make each one differ from its counterpart.
      s.Name = s.Primary ? "" : name;
      s.Unique = index.at("UNIQUE") == Cell("1");
      const Rows own = Where(Where(columns, "TABLE_NAME", table), "INDEX_NAME", name);
      for (size_t j = 0; j < own.size(); ++j) {
        // Positions of index columns count from 0, unlike POSITION in the Columns rowset, which
        // counts from 1.
        EXPECT_EQ(own[j].at("COLUMN_POSITION"), Cell(std::to_string(j)));
        // mdbtools writes no sort order into a PRIMARY KEY clause.
        const bool descending = own[j].at("SORT_ORDER") == Cell("1") && !s.Primary;
        s.Columns.push_back(Text(own[j].at("COLUMN_NAME")) + (descending ? " DESC" : ""));
      }
      mine.insert(s);
    }
    std::set<SchemaIndex> ref = SchemaIndexes(file);
    // Where mdbtools cannot read an index's columns it prints none and no
    // uniqueness (older files of testIndexProperties and delColTest): only
    // that such an index exists is compared.
    for (auto it = ref.begin(); it != ref.end();) {
      if (!it->Columns.empty()) {
        ++it;
        continue;
      }
      // A copy, because the erase on the next line destroys the element. The iterator that erase
      // returns already points to the next entry, so the loop does not advance it again.
      SchemaIndex unread = *it;
      it = ref.erase(it);
      // Uniqueness and columns are left out of the match, since the entry from mdbtools lacks
      // them.
      const auto same = std::find_if(mine.begin(), mine.end(), [&](const SchemaIndex& s) {
        return s.Table == unread.Table && s.Name == unread.Name && s.Primary == unread.Primary;
      });
      ASSERT_NE(same, mine.end()) << unread.Table << "." << unread.Name;
      // Taken out of this side as well, so that the index shows up in neither difference below.
      mine.erase(same);
    }
    // The two differences can have no element in common, so they are equal only when both are
    // empty. Comparing them with each other prints both sides of a mismatch in one message.
    std::vector<SchemaIndex> onlyMine, onlyRef;
    std::set_difference(mine.begin(), mine.end(), ref.begin(), ref.end(), std::back_inserter(onlyMine));
    std::set_difference(ref.begin(), ref.end(), mine.begin(), mine.end(), std::back_inserter(onlyRef));
    EXPECT_EQ(onlyMine, onlyRef);
    // Counts only the indexes compared in full; the entries without columns have been erased from
    // the set by now.
    compared += static_cast<int>(ref.size());
  }
  EXPECT_GT(compared, 150);
}

TEST(JetVirtualMetaData, PrimaryKeysKeepTheirSortOrder) {
  // The key of Table1_desc is stored descending (order byte 0 in its
  // definition); that of Table1 ascending.
  auto connection = Open(FixturePath("V1997/testIndexCodesV1997.mdb"));
  // The pattern covers Table1 and Table1_desc in one call. The exact filter below then picks each
  // table's own row.
  const Rows rows = Meta(*connection, "IndexColumns", {{"TABLE_NAME", "Table1%"}, {"INDEX_NAME", "PrimaryKey"}});
  EXPECT_EQ(Where(rows, "TABLE_NAME", "Table1_desc").at(0).at("SORT_ORDER"), Cell("1"));
  EXPECT_EQ(Where(rows, "TABLE_NAME", "Table1").at(0).at("SORT_ORDER"), Cell("0"));
}

TEST(JetVirtualMetaData, DescendingColumnsOfCompIndexTestSortDescending) {
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    auto connection = Open(FixturePath(Fixture(g, "compIndexTest")));
    const Rows rows = Meta(*connection, "IndexColumns", {{"TABLE_NAME", "Table1"}});
    ASSERT_FALSE(rows.empty());
    int descending = 0;
    // Adds 1 for each column whose SORT_ORDER is "1".
    for (const Row& row : rows) descending += row.at("SORT_ORDER") == Cell("1");
    EXPECT_GT(descending, 0);
  }
}

// MSysRelationships as mdb-export prints it: per relationship its referencing
// table, columns (by icolumn), referenced table and columns, and grbit.
struct Relationship {
  std::string Table, Referenced;
  std::vector<std::string> Columns;
  int Flags = 0;
};

std::map<std::string, Relationship> Relationships(const std::string& file) {
  std::map<std::string, Relationship> result;
  const testing::CsvTable csv = testing::MdbExport(file, "MSysRelationships");
  // Finds a column by its heading, so the parsing does not depend on the order in which mdb-export
  // writes the columns.
  auto at = [&](const std::string& name) {
    return static_cast<size_t>(std::find(csv.Header.begin(), csv.Header.end(), name) - csv.Header.begin());
  };
  for (const auto& row : csv.Rows) {
    // The table has one row per column of a relationship. Rows with the same name fall into one
    // entry, and the table names and flags are simply written again.
    Relationship& r = result[*row[at("szRelationship")]];
    r.Table = *row[at("szObject")];
    r.Referenced = *row[at("szReferencedObject")];
    r.Flags = std::stoi(*row[at("grbit")]);
    const size_t i = static_cast<size_t>(std::stoi(*row[at("icolumn")]));
    // Grows the list to fit, so the rows may come in any order. If icolumn 1 is read first, the
    // list has two places, the first one empty until the row with icolumn 0 fills it.
    if (r.Columns.size() <= i) r.Columns.resize(i + 1);
    r.Columns[i] = *row[at("szColumn")];
  }
  return result;
}

// Compares the constraint rowsets with two outside sources: the relationships stored in the file,
// and the statements mdb-schema writes from it. Primary keys are compared as whole sets; foreign
// keys are found by table and column list.
TEST(JetVirtualMetaData, ConstraintsOfIndexTestArePrimaryAndForeignKeys) {
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    const std::string file = FixturePath(Fixture(g, "indexTest"));
    auto connection = Open(file);
    const Rows constraints = Meta(*connection, "Constraints", {{"TABLE_TYPE", "TABLE"}});
    const Rows columns = Meta(*connection, "ConstraintColumns", {{"TABLE_TYPE", "TABLE"}});
    const Rows indexes = Meta(*connection, "Indexes", {{"TABLE_TYPE", "TABLE"}});

    // Primary keys: one per table, on the columns mdb-schema prints.
    std::set<SchemaIndex> primary;
    for (const SchemaIndex& s : SchemaIndexes(file))
      if (s.Primary) primary.insert(s);
    std::set<SchemaIndex> minePrimary;
    for (const Row& row : Where(constraints, "CONSTRAINT_TYPE", "PRIMARY KEY")) {
      // Filled in the same way as a primary key read from mdb-schema, with an empty name and
      // marked unique, so that the two sets compare directly.
      SchemaIndex s{Text(row.at("TABLE_NAME")), "", true, true, {}};
      // A primary key constraint carries the name of the index behind it, which the index test
      // also relies on.
      EXPECT_EQ(row.at("INDEX_NAME"), row.at("CONSTRAINT_NAME"));
      for (const Row& c : Where(Where(columns, "TABLE_NAME", s.Table), "CONSTRAINT_NAME", Text(row.at("CONSTRAINT_NAME"))))
        s.Columns.push_back(Text(c.at("COLUMN_NAME")));
      minePrimary.insert(s);
    }
    EXPECT_EQ(minePrimary, primary);
    EXPECT_TRUE(Where(constraints, "CONSTRAINT_TYPE", "UNIQUE").empty());

    // Foreign keys: one per relationship between user tables, on its
    // columns, naming an index of the referenced table, with its cascades.
    const Rows foreign = Where(constraints, "CONSTRAINT_TYPE", "FOREIGN KEY");
    int expected = 0;
    for (const auto& [name, r] : Relationships(file)) {
      // Relationships that start from a system table are left out, because the rowset was
      // restricted to TABLE. rfind with position 0 tests for a prefix.
      if (r.Table.rfind("MSys", 0) == 0) continue;
      SCOPED_TRACE(name);
      ++expected;
      std::vector<std::string> words;
      if (r.Flags & 0x100) words.push_back("UPDATE");
      if (r.Flags & 0x1000) words.push_back("DELETE");
      std::string cascade;
      // Joins the words with a comma, UPDATE first: flags of 0x1100 give "UPDATE,DELETE" and
      // 0x1000 gives "DELETE". With neither bit set the text stays empty, and a null CASCADE is
      // expected.
      for (const std::string& w : words) cascade += (cascade.empty() ? "" : ",") + w;
      bool found = false;
      for (const Row& row : Where(foreign, "TABLE_NAME", r.Table)) {
        const Rows own = Where(Where(columns, "TABLE_NAME", r.Table), "CONSTRAINT_NAME", Text(row.at("CONSTRAINT_NAME")));
        // The constraint is recognized by its columns in their order, not by the relationship's
        // name, which the test does not compare.
        if (Column(own, "COLUMN_NAME") != r.Columns) continue;
        found = true;
        EXPECT_EQ(row.at("CASCADE"), cascade.empty() ? Cell() : Cell(cascade));
        // INDEX_NAME of a foreign key belongs to the referenced table, so it is looked up among
        // that table's indexes and not among those of the table holding the key.
        EXPECT_FALSE(Where(Where(indexes, "TABLE_NAME", r.Referenced), "INDEX_NAME", Text(row.at("INDEX_NAME"))).empty())
            << Text(row.at("INDEX_NAME"));
      }
      EXPECT_TRUE(found);
    }
    // Each relationship has found its row above; the equal count rules out additional foreign
    // keys.
    EXPECT_EQ(static_cast<int>(foreign.size()), expected);
    EXPECT_GE(expected, 2);

    // Every foreign key mdb-schema prints, with its cascade words.
    const testing::ToolResult r = testing::RunTool({"mdb-schema", "--relations", "--no-indexes", file, "mysql"});
    // Group 1 is the table, group 2 its columns, and group 3 what follows the referenced columns,
    // where the ON UPDATE and ON DELETE words stand. The constraint's name is matched but not
    // kept.
    static const std::regex fk(
        R"(^ALTER TABLE `([^`]*)` ADD CONSTRAINT `[^`]*` FOREIGN KEY \((.*)\) REFERENCES `[^`]*`\(.*\)(.*);$)");
    std::istringstream in(r.Out);
    std::string text;
    std::smatch m;
    while (std::getline(in, text)) {
      if (!std::regex_match(text, m, fk) || m[1].str().rfind("MSys", 0) == 0) continue;
      SCOPED_TRACE(text);
      const std::vector<std::string> keyColumns = BacktickedList(m[2]);
      bool found = false;
      for (const Row& row : Where(foreign, "TABLE_NAME", m[1])) {
        const Rows own = Where(Where(columns, "TABLE_NAME", m[1]), "CONSTRAINT_NAME", Text(row.at("CONSTRAINT_NAME")));
        if (Column(own, "COLUMN_NAME") != keyColumns) continue;
        found = true;
        const std::string cascade = Text(row.at("CASCADE"));
        // A null CASCADE reads as "<null>" here, which contains neither word, so it agrees with a
        // statement that has no cascade.
        EXPECT_EQ(m[3].str().find("ON UPDATE CASCADE") != std::string::npos,
                  cascade.find("UPDATE") != std::string::npos);
        EXPECT_EQ(m[3].str().find("ON DELETE CASCADE") != std::string::npos,
                  cascade.find("DELETE") != std::string::npos);
      }
      EXPECT_TRUE(found);
    }
  }
}

// ---------------------------------------------------------------------------
// Views

TEST(JetVirtualMetaData, ViewsAreTheSelectAndUnionQueriesWithAccessTypeNames) {
  // Holds the engine's own type names. A view's column must use one of them and not a name from
  // the SQL engine.
  std::set<std::string> typeNames;
  for (const TJetTypeDesc& desc : TJetTypeDescs) typeNames.insert(desc.Name);
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    auto connection = Open(FixturePath(Fixture(g, "queryTest")));
    std::set<std::string> expected;
    // Saved queries of the other types are not expected among the views.
    for (const std::unique_ptr<TJetQuery>& query : connection->Database->GetQueries())
      if (query->QueryType == JetSelectQueryType || query->QueryType == JetUnionQueryType) expected.insert(query->Name);
    const Rows views = Meta(*connection, "Tables", {{"TABLE_TYPE", "VIEW"}});
    const std::vector<std::string> names = Column(views, "TABLE_NAME");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    // The sets above would hide a view listed twice; the count does not.
    EXPECT_EQ(names.size(), expected.size());
    for (const Row& view : views) EXPECT_EQ(view.at("TABLE_TYPE"), Cell("3"));
    const Rows columns = Meta(*connection, "Columns", {{"TABLE_TYPE", "VIEW"}});
    int typed = 0;
    for (const Row& row : columns) {
      SCOPED_TRACE(Text(row.at("TABLE_NAME")) + "." + Text(row.at("COLUMN_NAME")));
      EXPECT_TRUE(expected.count(Text(row.at("TABLE_NAME"))));
      const std::string type = Text(row.at("DATA_TYPE"));
      if (type.empty() || type == "<null>") continue;  // a computed column has no declared type
      EXPECT_TRUE(typeNames.count(type)) << type;
      if (type == "Short Text") {
        EXPECT_NE(row.at("DATA_LENGTH"), Cell());
      }
      ++typed;
    }
    // Columns without a type are skipped in the loop, so this makes sure that enough typed ones
    // were left to check.
    EXPECT_GT(typed, 3);
    EXPECT_FALSE(Where(columns, "TABLE_NAME", "SelectQuery").empty());
    // The union query's parts name columns without a FROM clause: its view
    // raises when read, and lists the columns of its first part.
    EXPECT_EQ(Where(columns, "TABLE_NAME", "UnionQuery").size(), 2u);
  }
}

// ---------------------------------------------------------------------------
// Restrictions

TEST(JetVirtualMetaData, RestrictionValues) {
  // The three connections are declared before the table of cases, which keeps plain pointers to
  // them, and so outlive it.
  auto text = Open(FixturePath("V2010/fixedTextTestV2010.accdb"));
  auto props = Open(FixturePath("V2010/testIndexPropertiesV2010.accdb"));
  auto keys = Open(FixturePath("V2010/indexTestV2010.accdb"));
  struct Case {
    TJetVirtualConnection* connection;
    const char* kind;
    std::vector<std::pair<std::string, std::string>> restrictions;
    const char* field;                // the field listed
    std::vector<std::string> values;  // its values, sorted
  };
  using V = std::vector<std::string>;
  // Backslashes are doubled for C++: "c\\_user\\_name" reaches the rowset as c\_user\_name, where
  // an escaped underscore matches only itself. A bare underscore matches any one character, so
  // "TableIgnoreNulls_" finds TableIgnoreNulls1 and TableIgnoreNulls2 but not
  // TableIgnoreNulls1_temp. Values are listed in sorted order, and repeated ones as often as they
  // occur.
  const Case cases[] = {
      // Column names: wildcards, an escaped "_", a name ignoring case.
      {text.get(), "Columns", {{"COLUMN_NAME", "c_user%"}}, "COLUMN_NAME",
       V{"c_user_login", "c_user_name", "c_user_pwd", "c_user_session"}},
      {text.get(), "Columns", {{"COLUMN_NAME", "C_USER_NA%"}}, "COLUMN_NAME", V{"c_user_name"}},
      {text.get(), "Columns", {{"TABLE_NAME", "users"}, {"COLUMN_NAME", "%name"}}, "COLUMN_NAME", V{"c_user_name"}},
      {text.get(), "Columns", {{"COLUMN_NAME", "c\\_user\\_name"}}, "COLUMN_NAME", V{"c_user_name"}},
      {text.get(), "Columns", {{"COLUMN_NAME", "I\\_USER\\_ID"}}, "COLUMN_NAME", V{"i_user_id"}},
      {text.get(), "Columns", {{"COLUMN_NAME", "c\\_user\\_"}}, "COLUMN_NAME", V{}},
      {text.get(), "Columns", {{"COLUMN_NAME", "c_flag\\_"}}, "COLUMN_NAME", V{"c_flag_"}},
      {text.get(), "Columns", {{"COLUMN_NAME", "  c\\_flag\\_  "}}, "COLUMN_NAME", V{"c_flag_"}},
      // Table names the same way.
      {props.get(), "Tables", {{"TABLE_NAME", "TableIgnoreNulls_"}}, "TABLE_NAME",
       V{"TableIgnoreNulls1", "TableIgnoreNulls2"}},
      {props.get(), "Tables", {{"TABLE_NAME", "tableignorenulls%"}}, "TABLE_NAME",
       V{"TableIgnoreNulls1", "TableIgnoreNulls1_temp", "TableIgnoreNulls2", "TableIgnoreNulls2_temp"}},
      {props.get(), "Tables", {{"TABLE_NAME", "TableIgnoreNulls1\\_temp"}}, "TABLE_NAME", V{"TableIgnoreNulls1_temp"}},
      // Runs of '%' are matched in one walk over each name.
      {props.get(), "Tables", {{"TABLE_NAME", "%%%%%%%%%%%%%%%%b"}}, "TABLE_NAME", V{}},
      {props.get(), "Tables", {{"TABLE_NAME", "%%%%%%%%%%%%%%%%nulls%%%%%%%%2"}}, "TABLE_NAME",
       V{"TableIgnoreNulls2"}},
      {props.get(), "Tables", {{"TABLE_NAME", "tableunique1\\_temp"}}, "TABLE_NAME", V{"TableUnique1_temp"}},
      {props.get(), "Columns", {{"TABLE_NAME", "TableUnique1\\_temp"}, {"COLUMN_NAME", "DATA"}}, "COLUMN_NAME",
       V{"data"}},
      // UNIQUE: an integer or a Boolean word; anything else keeps all.
      {props.get(), "Indexes", {{"TABLE_NAME", "TableUnique1\\_temp"}, {"UNIQUE", "true"}}, "INDEX_NAME",
       V{"DataIndex", "PrimaryKey"}},
      {props.get(), "Indexes", {{"TABLE_NAME", "TableUnique1\\_temp"}, {"UNIQUE", "1"}}, "INDEX_NAME",
       V{"DataIndex", "PrimaryKey"}},
      {props.get(), "Indexes", {{"TABLE_NAME", "TableIgnoreNulls1"}, {"UNIQUE", "TRUE"}}, "INDEX_NAME",
       V{"PrimaryKey"}},
      {props.get(), "Indexes", {{"TABLE_NAME", "TableIgnoreNulls1"}, {"UNIQUE", "x"}}, "INDEX_NAME",
       V{"DataIndex", "PrimaryKey"}},
      {props.get(), "Indexes", {{"TABLE_NAME", "TableIgnoreNulls1"}, {"UNIQUE", "0"}}, "INDEX_NAME",
       V{"DataIndex", "PrimaryKey"}},
      {props.get(), "IndexColumns", {{"TABLE_NAME", "TableIgnoreNulls2"}, {"UNIQUE", "1"}}, "COLUMN_NAME", V{"row"}},
      {props.get(), "IndexColumns", {{"TABLE_NAME", "TableIgnoreNulls2"}, {"INDEX_NAME", "dataindex"}}, "COLUMN_NAME",
       V{"data1", "data2"}},
      // Each constraint type, and one that is none.
      {props.get(), "Constraints", {{"TABLE_NAME", "TableUnique2\\_temp"}, {"CONSTRAINT_TYPE", "UNIQUE"}},
       "CONSTRAINT_NAME", V{"DataIndex"}},
      {props.get(), "Constraints", {{"TABLE_NAME", "TableUnique2\\_temp"}, {"CONSTRAINT_TYPE", "primary key"}},
       "CONSTRAINT_NAME", V{"PrimaryKey"}},
      {props.get(), "Constraints", {{"TABLE_NAME", "TableUnique2\\_temp"}}, "CONSTRAINT_TYPE",
       V{"PRIMARY KEY", "UNIQUE"}},
      {keys.get(), "Constraints", {{"TABLE_NAME", "Table1"}, {"CONSTRAINT_TYPE", "FOREIGN KEY"}}, "CONSTRAINT_TYPE",
       V{"FOREIGN KEY", "FOREIGN KEY"}},
      {keys.get(), "Constraints", {{"CONSTRAINT_TYPE", "CHECK"}}, "CONSTRAINT_NAME", V{}},
      {keys.get(), "ConstraintColumns", {{"TABLE_NAME", "Table1"}, {"CONSTRAINT_NAME", "PrimaryKey"}}, "COLUMN_NAME",
       V{"id"}},
      {keys.get(), "ConstraintColumns", {{"TABLE_NAME", "Table1"}, {"COLUMN_NAME", "OTHERFK%"}}, "COLUMN_NAME",
       V{"otherfk1", "otherfk2"}},
      // A quote is a character like any other, never SQL.
      {keys.get(), "Tables", {{"TABLE_NAME", "x' OR '1'='1"}}, "TABLE_NAME", V{}},
      {keys.get(), "Tables", {{"TABLE_NAME", "Table1'"}, {"TABLE_TYPE", "TABLE, VIEW"}}, "TABLE_NAME", V{}},
      {keys.get(), "Columns", {{"TABLE_NAME", "Table1' --"}}, "COLUMN_NAME", V{}},
      {keys.get(), "Indexes", {{"TABLE_NAME", "'"}}, "INDEX_NAME", V{}},
      {keys.get(), "Constraints", {{"TABLE_NAME", "\"Table1'\""}}, "CONSTRAINT_NAME", V{}},
      // A quoted name stands for itself.
      {keys.get(), "Constraints", {{"TABLE_NAME", "\"Table1\""}}, "CONSTRAINT_TYPE",
       V{"FOREIGN KEY", "FOREIGN KEY", "PRIMARY KEY"}},
      {props.get(), "Tables", {{"TABLE_NAME", "\"TableIgnoreNulls1_temp\""}}, "TABLE_NAME", V{"TableIgnoreNulls1_temp"}},
      // Table types.
      {keys.get(), "Tables", {{"TABLE_TYPE", "TABLE, LINKED_TABLE"}}, "TABLE_NAME", V{"Table1", "Table2", "Table3"}},
      {keys.get(), "Tables", {{"TABLE_NAME", "MSysObjects"}, {"TABLE_TYPE", "system_table"}}, "TABLE_TYPE", V{"2"}},
      {keys.get(), "Tables", {{"TABLE_NAME", "MSysObjects"}, {"TABLE_TYPE", "TABLE"}}, "TABLE_TYPE", V{}},
  };
  for (const Case& c : cases) {
    // The trace spells out the kind and each restriction, so that a failure names its case in this
    // long table.
    std::string trace = c.kind;
    for (const auto& [n, v] : c.restrictions) trace += " " + n + "=" + v;
    SCOPED_TRACE(trace);
    Rows rows;
    // An empty message stands for a call that raised nothing. An error ends the test here and is
    // shown as text.
    ASSERT_EQ(MessageOf([&] { rows = Meta(*c.connection, c.kind, c.restrictions); }), "");
    std::vector<std::string> values = Column(rows, c.field);
    // Sorted because the order of rows is not what these cases check. Duplicates stay: Table1 has
    // two foreign keys, so "FOREIGN KEY" is expected twice.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, c.values);
  }
}

TEST(JetVirtualMetaData, KindsAndRestrictionLists) {
  auto connection = Open(FixturePath("V2010/indexTestV2010.accdb"));
  EXPECT_EQ(Column(Meta(*connection, "MetaDataKinds"), "METADATA_NAME"),
            (std::vector<std::string>{"MetaDataKinds", "Restrictions", "Databases", "Tables", "Columns", "Indexes",
                                      "IndexColumns", "Constraints", "ConstraintColumns"}));
  EXPECT_EQ(Column(Meta(*connection, "Restrictions", {{"METADATA_NAME", "IndexColumns"}}), "RESTRICTION_NAME"),
            (std::vector<std::string>{"TABLE_NAME", "INDEX_NAME", "COLUMN_NAME", "UNIQUE"}));
  // The message spells the kind in lower case however it was asked for; the next check asks in
  // mixed case and expects the same text.
  EXPECT_EQ(MessageOf([&] { Meta(*connection, "procedures"); }), "Unsupported metadata kind \"procedures\"");
  EXPECT_EQ(MessageOf([&] { Meta(*connection, "Procedures"); }), "Unsupported metadata kind \"procedures\"");
  // Listed among the kinds above, yet asking for it raises a message that does not name the kind.
  EXPECT_EQ(MessageOf([&] { Meta(*connection, "Databases"); }), "Unsupported metadata kind");
  // Case and surrounding blanks in the kind make no difference.
  EXPECT_EQ(MessageOf([&] { Meta(*connection, " TABLES "); }), "");
  const Rows tables = Meta(*connection, "Tables", {{"TABLE_NAME", "Table1"}});
  ASSERT_EQ(tables.size(), 1u);
  // The catalog is the file's name without its directory and extension; the schema is null.
  EXPECT_EQ(tables[0].at("TABLE_CATALOG"), Cell("indexTestV2010"));
  EXPECT_EQ(tables[0].at("TABLE_SCHEMA"), Cell());
  EXPECT_EQ(tables[0].at("TABLE_TYPE"), Cell("1"));
  // One metadata object answers one question after another.
  TObjectPtr<TCRMetaData> meta = connection->GetMetaDataClass().Create();
  TStrValueStringList none;
  // Each result is used up within its own statement, before the same object is asked for the next
  // kind.
  EXPECT_GT(meta->GetMetaData(connection.get(), connection->GetInternalTransaction(), "columns", none)->GetRecordCount(), 0);
  EXPECT_GT(meta->GetMetaData(connection.get(), connection->GetInternalTransaction(), "indexes", none)->GetRecordCount(), 0);
  EXPECT_GT(meta->GetMetaData(connection.get(), connection->GetInternalTransaction(), "tables", none)->GetRecordCount(), 0);
}

TEST(JetVirtualMetaData, TablesWithoutATypeListTheWholeCatalog) {
  auto connection = Open(FixturePath("V2010/queryTestV2010.accdb"));
  const Rows all = Meta(*connection, "Tables");
  // TABLE_TYPE is a number in text form: 1 for a table, 2 for a system table, 3 for a view or
  // saved query, 4 for a linked table.
  EXPECT_EQ(Column(Where(all, "TABLE_NAME", "MSysObjects"), "TABLE_TYPE"), std::vector<std::string>{"2"});
  // Every saved query once, as a catalog entry of kind 3 (the views of the
  // SQL engine are listed only when VIEW is asked for).
  std::set<std::string> queries;
  for (const std::unique_ptr<TJetQuery>& query : connection->Database->GetQueries()) queries.insert(query->Name);
  const std::vector<std::string> kind3 = Column(Where(all, "TABLE_TYPE", "3"), "TABLE_NAME");
  EXPECT_EQ(std::set<std::string>(kind3.begin(), kind3.end()), queries);
  // Together with the equal sets this shows that no query is listed twice.
  EXPECT_EQ(kind3.size(), queries.size());
  // Ordered by name as SQLite orders text.
  const std::vector<std::string> names = Column(all, "TABLE_NAME");
  // std::string compares byte by byte, as SQLite's default collation does, so upper-case letters
  // come before lower-case ones.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(JetVirtualMetaData, OnlyAJetConnectionIsAccepted) {
  auto connection = Open(FixturePath("V2010/indexTestV2010.accdb"));
  TObjectPtr<TCRMetaData> meta = TJetVirtualMetaData::Class.Create();
  // A plain SQLite connection is a connection too, but not of the Jet class, and has to be
  // refused.
  auto other = TSQLiteConnection::Class.Create();
  TStrValueStringList none;
  EXPECT_EQ(MessageOf([&] { meta->GetMetaData(other.get(), nullptr, "tables", none); }), "Invalid class typecast");
  // The same object then answers for a proper connection, so the refusal leaves it usable.
  EXPECT_GT(meta->GetMetaData(connection.get(), connection->GetInternalTransaction(), "tables", none)->GetRecordCount(),
            0);
}

// ---------------------------------------------------------------------------
// Files whose entries cannot all be described

const char* const kKinds[] = {"Tables", "Columns", "Indexes", "IndexColumns", "Constraints", "ConstraintColumns"};

TEST(JetVirtualMetaData, EveryRowsetAnswersOnLinkedTables) {
  struct Case {
    const char* file;
    const char* link;
    bool described;  // a link through ODBC keeps a definition of its own
  };
  const Case cases[] = {{"V2007/linkerTestV2007.accdb", "Table2", false},
                        {"V2007/odbcLinkerTestV2007.accdb", "Ordrar", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto connection = Open(FixturePath(c.file));
    // Asked without restrictions, so that each kind has to get past the linked table among the
    // entries.
    for (const char* kind : kKinds) EXPECT_EQ(MessageOf([&] { Meta(*connection, kind); }), "") << kind;
    const Rows links = Meta(*connection, "Tables", {{"TABLE_TYPE", "LINKED_TABLE"}});
    // Each file has exactly one link, and the comparison with a list of one name also rules out
    // more.
    EXPECT_EQ(Column(links, "TABLE_NAME"), std::vector<std::string>{c.link});
    EXPECT_EQ(Column(links, "TABLE_TYPE"), std::vector<std::string>{"4"});
    const Rows columns = Meta(*connection, "Columns", {{"TABLE_NAME", c.link}});
    // A link without a definition in this file has no columns to list and gives an empty rowset,
    // not an error. The ODBC link lists its columns, each with a type.
    EXPECT_EQ(columns.empty(), !c.described);
    for (const Row& row : columns) EXPECT_NE(row.at("DATA_TYPE"), Cell());
    // The local tables are described beside them.
    const Rows all = Meta(*connection, "Columns");
    for (const Row& table : Meta(*connection, "Tables", {{"TABLE_TYPE", "TABLE"}}))
      EXPECT_FALSE(Where(all, "TABLE_NAME", Text(table.at("TABLE_NAME"))).empty()) << Text(table.at("TABLE_NAME"));
  }
}

// Replaces every copy of a text in a file (as 8-bit text and as UTF-16).
int PatchText(const std::string& path, const std::string& from, const std::string& to) {
  // Works on the raw bytes without knowing the file's structure. The new text must be as long as
  // the old one: it is written over it in place, so a longer one would run into the bytes that
  // follow, and a shorter one would leave the old end standing.
  std::vector<unsigned char> bytes = testing::ReadFileBytes(path);
  int count = 0;
  auto replace = [&](const std::string& a, const std::string& b) {
    // The search goes on one byte after each hit. The vector never changes its size, so the
    // iterator stays valid while bytes are overwritten.
    for (auto it = std::search(bytes.begin(), bytes.end(), a.begin(), a.end()); it != bytes.end();
         it = std::search(it + 1, bytes.end(), a.begin(), a.end())) {
      std::copy(b.begin(), b.end(), it);
      ++count;
    }
  };
  auto wide = [](const std::string& s) {
    std::string w;
    // Each character is followed by a zero byte, which is UTF-16 with the low byte first; this
    // holds for ASCII text, which is what the caller passes.
    for (char ch : s) w += std::string{ch, '\0'};
    return w;
  };
  replace(from, to);
  replace(wide(from), wide(to));
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the caller opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
  // Counts both spellings together, so a caller can insist that exactly one place was changed.
  return count;
}

TEST(JetVirtualMetaData, EveryRowsetAnswersWhenAViewCannotBePrepared) {
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    // A copy, because the test changes bytes in the file itself.
    const testing::TempCopy copy(Fixture(g, "queryTest"));
    // SelectQuery's condition now names a column Table2 does not have.
    ASSERT_EQ(PatchText(copy.Path(), "(Table2.col2)=", "(Table2.colQ)="), 1);
    auto connection = Open(copy.Path());
    // The connection gives such a query a view of its columns that raises
    // when read: the name that is no column is a parameter to Access.
    const Rows stand = Meta(*connection, "Columns", {{"TABLE_NAME", "SelectQuery"}});
    // The broken condition does not affect the column list: the view still has its six columns.
    EXPECT_EQ(stand.size(), 6u);
    EXPECT_EQ(MessageOf([&] { Meta(*connection, "Tables"); }), "");
    {
      TObjectPtr<TCRRecordSet> rs = connection->GetRecordSetClass().Create();
      rs->SetConnection(connection.get());
      rs->SetSQL("SELECT * FROM SelectQuery");
      // The error comes when the view is read, and it names the column that no longer resolves.
      EXPECT_EQ(MessageOf([&] { rs->Open(); }),
                "The saved query \"SelectQuery\" cannot run: it needs the parameters Table2.colQ");
    }
    // A view SQLite keeps but cannot prepare adds no rows; the rest is
    // described, with restrictions and without (the catalog's queries are
    // entries as well).
    {
      // The scope object covers only this block, so it has ended before the rowsets are read.
      const FlagScope allowDDL(connection->AllowDDL);
      // SQLite stores a view without resolving its columns, so the statement succeeds although
      // nosuch does not exist. The apostrophe also sends a name with a quote in it through each
      // rowset.
      connection->ExecSQL("CREATE VIEW \"Broken'View\" AS SELECT Table2.nosuch FROM Table2");
    }
    for (const char* kind : kKinds) EXPECT_EQ(MessageOf([&] { Meta(*connection, kind); }), "") << kind;
    const Rows columns = Meta(*connection, "Columns", {{"TABLE_TYPE", "TABLE, VIEW"}});
    // The broken view has no column rows, while the Tables check below still finds it as an entry.
    // SelectQuery and the tables beside it keep their columns.
    EXPECT_TRUE(Where(columns, "TABLE_NAME", "Broken'View").empty());
    EXPECT_EQ(Where(columns, "TABLE_NAME", "SelectQuery").size(), 6u);
    const Rows views = Meta(*connection, "Tables", {{"TABLE_TYPE", "VIEW"}});
    EXPECT_EQ(Where(views, "TABLE_NAME", "Broken'View").size(), 1u);
    for (const Row& table : Meta(*connection, "Tables", {{"TABLE_TYPE", "TABLE"}}))
      EXPECT_FALSE(Where(columns, "TABLE_NAME", Text(table.at("TABLE_NAME"))).empty()) << Text(table.at("TABLE_NAME"));
    // Without a table type the query is still described, and only once: a second listing would
    // double the six rows.
    EXPECT_EQ(Where(Meta(*connection, "Columns"), "TABLE_NAME", "SelectQuery").size(), 6u);
  }
}

}  // namespace
}  // namespace ostrix
