// The virtual-table module on an in-memory database opened directly through
// an entry-point table: declaration, planning, filtering against native
// tables, writes, plans that outlive writes, failures, release of tables.
#include "sqlengine/SQLiteModule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sqlengine/SQLiteError.h"
#include "sqlengine/VirtualDataTestSupport.h"

namespace ostrix {
namespace {

using vtabtest::ETestConstraintError;
using vtabtest::Field;
using vtabtest::TestDatabase;
using vtabtest::TListVirtualData;
using Rows = std::vector<std::string>;

// The caller owns the source until Register or a table takes it over. Tests that need it later
// keep the plain pointer.
TObjectPtr<TListVirtualData> NewSource(std::vector<TVirtualFieldDesc> fields) {
  return CreateObject<TListVirtualData>(std::move(fields));
}

// ---------------------------------------------------------------------------
// Declaration

TEST(LiteModule, DeclaresRegisteredTables) {
  TestDatabase db;
  auto hidden = Field("secret", dtInteger);
  hidden.Hidden = true;
  TListVirtualData* data = db.Register(
      "T", NewSource({Field("Id", dtInteger, 0, 0, true, true), Field("ORDER", dtWideString, 50),
                      Field("Amount", dtBCD, 19, 4), Field("_id", dtString, 5), hidden}));
  data->AddRow({Variant(1), Variant("first"), Variant("12.5"), Variant("x"), Variant(7)});
  EXPECT_EQ(db.Query("SELECT * FROM T"), (Rows{"i:1|t:first|r:12.5|t:x"}));
  EXPECT_EQ(db.Query("SELECT secret, [ORDER] FROM T"), (Rows{"i:7|t:first"}));
  // The key is not declared (SQLite's own checks below).
  EXPECT_EQ(db.Query("SELECT name, type, pk FROM pragma_table_info('T')"),
            (Rows{"t:Id|t:INTEGER|i:0", "t:ORDER|t:WVARCHAR(50)|i:0", "t:Amount|t:BCD(19, 4)|i:0",
                  "t:_id|t:VARCHAR(5)|i:0"}));

  // A source without fields gets "_id".
  db.Register("Empty", NewSource({}));
  EXPECT_EQ(db.Query("SELECT name, type, pk FROM pragma_table_info('Empty')"), (Rows{"t:_id|t:WVARCHAR(24)|i:0"}));

  // A table nobody registered fails with SQLite's own text.
  EXPECT_EQ(db.Exec("CREATE VIRTUAL TABLE x USING LiteModule"), SQLITE_ERROR);
  EXPECT_EQ(db.error, "vtable constructor failed: x");

  // Names that need quotes reach SQLite as well-formed identifiers.
  const std::string odd = db.host.NormalizeObjectName("we\"ird name");
  // The host puts quotes around the name but leaves the inner quote single. Doubling it is left to
  // the statement texts, which is why the SELECT below spells the name with two quotes.
  EXPECT_EQ(odd, "\"we\"ird name\"");
  db.Register(odd, NewSource({Field("v", dtInteger)}))->AddRow({Variant(5)});
  EXPECT_EQ(db.error, "");
  EXPECT_EQ(db.Query("SELECT v FROM \"we\"\"ird name\""), (Rows{"i:5"}));
  // A table in an attached schema.
  ASSERT_EQ(db.Exec(AttachSchemaSQL("aux 1")), SQLITE_OK);
  // The same table name can be registered once per schema. The two queries below show that each T
  // answers from its own source.
  db.Register("T", NewSource({Field("w", dtInteger)}), db.host.NormalizeObjectName("aux 1"))->AddRow({Variant(9)});
  EXPECT_EQ(db.error, "");
  EXPECT_EQ(db.Query("SELECT w FROM \"aux 1\".T"), (Rows{"i:9"}));
  EXPECT_EQ(db.Query("SELECT Id FROM main.T"), (Rows{"i:1"}));
}

// SQLite's checks of its database find the tables' declarations sound,
// whatever their keys: a key of a text column or of several columns made
// SQLite keep an index whose root page no page of the database is.
TEST(LiteModule, SQLitesChecksFindTheDeclarationsSound) {
  TestDatabase db;
  db.Register("IntegerKey", NewSource({Field("Id", dtInteger, 0, 0, true), Field("v", dtString, 5)}));
  db.Register("TextKey", NewSource({Field("Code", dtString, 10, 0, true), Field("v", dtInteger)}));
  db.Register("TwoKeys", NewSource({Field("a", dtInteger, 0, 0, true), Field("b", dtWideString, 5, 0, true)}));
  db.Register("Empty", NewSource({}));
  ASSERT_EQ(db.error, "");
  // Both checks run over the whole database and then for the one table with a two-column key, the
  // kind of key SQLite would otherwise back with an index.
  for (const char* check : {"integrity_check", "quick_check"}) {
    EXPECT_EQ(db.Query(std::string("PRAGMA ") + check), Rows{"t:ok"}) << check;
    EXPECT_EQ(db.Query(std::string("PRAGMA ") + check + "(TwoKeys)"), Rows{"t:ok"}) << check;
  }
  EXPECT_EQ(db.Query("SELECT count(*) FROM pragma_index_list('TwoKeys')"), Rows{"i:0"});
}

TEST(LiteModule, StatementTextsQuoteNames) {
  EXPECT_EQ(SQLiteQuotedName("plain"), "\"plain\"");
  EXPECT_EQ(SQLiteQuotedName("a\"b"), "\"a\"\"b\"");
  // An outer pair of quotes is taken off first, and then each quote left inside is doubled. The
  // quotes therefore do not pile up when an already quoted name is passed in.
  EXPECT_EQ(SQLiteQuotedName("\"a\"b\""), "\"a\"\"b\"");
  EXPECT_EQ(SQLiteQuotedName("[x]"), "\"x\"");
  EXPECT_EQ(CreateVirtualTableSQL("", "T", "LiteModule"), "CREATE VIRTUAL TABLE \"T\" USING \"LiteModule\"");
  // The doubled quote keeps the text after it inside the identifier, so the semicolon does not end
  // the statement.
  EXPECT_EQ(CreateVirtualTableSQL("s", "x\"; DROP TABLE y; --", "LiteModule"),
            "CREATE VIRTUAL TABLE \"s\".\"x\"\"; DROP TABLE y; --\" USING \"LiteModule\"");
  EXPECT_EQ(DropVirtualTableSQL("", "O'Brien"), "DROP TABLE IF EXISTS \"O'Brien\"");
  EXPECT_EQ(AttachSchemaSQL("a\"b"), "ATTACH DATABASE ':memory:' AS \"a\"\"b\"");
  // No database is opened here. Deciding whether a name needs quotes works from the name alone.
  TSQLite3API api;
  DirectModuleHost host(api);
  EXPECT_EQ(host.NormalizeObjectName("Orders"), "Orders");
  // A keyword needs quotes, while the similar "Orders" above passes unchanged.
  EXPECT_EQ(host.NormalizeObjectName("order"), "\"order\"");
  EXPECT_EQ(host.NormalizeObjectName("a.b"), "\"a.b\"");
  // Brackets that the name does not need are dropped. In the next case the space makes them
  // necessary, so they stay.
  EXPECT_EQ(host.NormalizeObjectName("[x]"), "x");
  EXPECT_EQ(host.NormalizeObjectName("[a b]"), "[a b]");
}

// ---------------------------------------------------------------------------
// Planning

struct PlanSnapshot {
  // 0 stands for a statement planned without the source. Plans of the source are numbered from 1.
  int idxNum;
  std::string idxStr;
  // Holds -1 if the module left the cost alone, because the recording callback presets it.
  double cost;
  std::vector<std::pair<int, int>> usage;  // argvIndex, omit
  std::vector<std::pair<int, int>> terms;  // column, SQLite operator
};
// The best-index callback is a plain C function with no way to reach the fixture, so it leaves its
// plans here. SetUp and Plan clear the list so that a test does not see plans of an earlier
// statement.
std::vector<PlanSnapshot> g_plans;

// Runs the module's own callback and copies what it answered, then passes its result code on
// unchanged, so SQLite plans exactly as it would without the recording.
int RecordingBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  // No real estimate is negative, so a -1 that is still there afterwards proves that the module
  // did not set a cost.
  info->estimatedCost = -1;
  const int rc = TSQLiteModule::ModuleRecord().xBestIndex(vtab, info);
  // The texts and arrays are copied because SQLite's structure is valid only during this call. An
  // idxStr that was not set becomes an empty string.
  PlanSnapshot p{info->idxNum, info->idxStr ? info->idxStr : "", info->estimatedCost, {}, {}};
  for (int i = 0; i < info->nConstraint; ++i) {
    p.usage.emplace_back(info->aConstraintUsage[i].argvIndex, info->aConstraintUsage[i].omit);
    p.terms.emplace_back(info->aConstraint[i].iColumn, info->aConstraint[i].op);
  }
  g_plans.push_back(p);
  return rc;
}

int ReverseCollation(void*, int n1, const void* a, int n2, const void* b) {
  // Negating the byte comparison reverses the order: "b" comes before "a". That makes REV easy to
  // tell from the built-in collations.
  return -std::string_view(static_cast<const char*>(a), n1).compare(std::string_view(static_cast<const char*>(b), n2));
}

class Planning : public testing::Test {
protected:
  void SetUp() override {
    // The module's record is copied and one callback replaced. SQLite keeps the pointer to the
    // record, not a copy, so the record is a member of the fixture and not a local of SetUp.
    record_ = TSQLiteModule::ModuleRecord();
    record_.xBestIndex = RecordingBestIndex;
    ASSERT_EQ(db.api.sqlite3_create_module(db.api.Handle, "PlanModule", &record_, db.module.get()), SQLITE_OK);
    ASSERT_EQ(db.api.sqlite3_create_collation(db.api.Handle, "REV", SQLITE_UTF8, nullptr, ReverseCollation),
              SQLITE_OK);
    TObjectPtr<TListVirtualData> owned =
        NewSource({Field("a", dtInteger, 0, 0, true), Field("b", dtInteger), Field("c", dtString, 10),
                   Field("d", dtString, 10)});
    // The pointer is taken before ownership moves into the table. It stays usable as long as the
    // module keeps that table.
    data = owned.get();
    // Column d is the one whose terms the source does not decide, so the expectations treat column
    // 3 apart from the others.
    data->SetFilterable(3, false);
    // Without the local index the costs below are those of a full scan. The test of the lower cost
    // turns it on again.
    data->UseKeyIndex = false;
    for (int i = 1; i <= 5; ++i) data->AddRow({Variant(i), Variant(i * 10), Variant("x"), Variant("y")});
    // The table must be known to the module before the CREATE statement runs, since SQLite's
    // constructor call fails for a name nobody registered.
    db.module->AddTable(TSQLiteVirtualTable::Class.Create(db.module.get(), "", "P", TObjectPtr<TVirtualData>(owned.release())));
    ASSERT_EQ(db.Exec("CREATE VIRTUAL TABLE P USING PlanModule"), SQLITE_OK) << db.error;
    g_plans.clear();
  }
  // The plan SQLite made for a statement (the first best-index call).
  PlanSnapshot Plan(const std::string& sql) {
    g_plans.clear();
    // The statement is run, not just prepared, so data->LastFilter also belongs to it afterwards.
    // Its rows are dropped.
    db.Query(sql);
    EXPECT_FALSE(g_plans.empty());
    // EXPECT_FALSE does not stop the function, and front() on an empty vector would be undefined,
    // so an empty plan is returned instead.
    return g_plans.empty() ? PlanSnapshot{0, "", 0, {}, {}} : g_plans.front();
  }

  TestDatabase db;
  sqlite3_module record_{};
  TListVirtualData* data = nullptr;
};

TEST_F(Planning, ArgumentsCostAndSharedNumbers) {
  PlanSnapshot p = Plan("SELECT * FROM P WHERE a = 1 AND b > 2");
  // Each pair is the argument number, counted from 1, and the omit flag. Omit 1 tells SQLite not
  // to test the term again.
  EXPECT_EQ(p.usage, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
  EXPECT_EQ(p.cost, 1500);  // (5 + 10) * 100: no local index
  EXPECT_EQ(p.idxNum, 1);
  TVirtualConstraint plan;
  // The text alone is enough to rebuild the plan, which lets a prepared statement keep working
  // after the source has dropped its list.
  ASSERT_TRUE(DecodeVirtualPlan(p.idxStr, plan));
  ASSERT_EQ(plan.Items.size(), 2u);
  EXPECT_EQ(plan.KeyItem, 0);
  // FieldIndex counts columns from 0, so 1 is b, while ArgIndex counts arguments from 1 as SQLite
  // does.
  EXPECT_EQ(plan.Items[1].FieldIndex, 1);
  EXPECT_EQ(plan.Items[1].Operation, vcoGreater);
  EXPECT_EQ(plan.Items[1].ArgIndex, 2);
  // The same terms share the number; other terms get the next one.
  EXPECT_EQ(Plan("SELECT a FROM P WHERE a = 3 AND b > 0").idxNum, 1);
  EXPECT_EQ(Plan("SELECT a FROM P WHERE b <= 3").idxNum, 2);
  EXPECT_EQ(data->IndexInfoCount(), 2);
  // Every operator of the table, in SQLite's order of the terms; a column
  // the source does not filter keeps omit 0.
  p = Plan("SELECT * FROM P WHERE b <> 1 AND c IS NULL AND c IS NOT NULL AND b < 3 AND b >= 1 AND d = 'y'");
  ASSERT_TRUE(DecodeVirtualPlan(p.idxStr, plan));
  ASSERT_EQ(p.terms.size(), 6u);
  ASSERT_EQ(plan.Items.size(), 6u);
  // The order of the terms is SQLite's choice, so the test derives what it expects from the
  // recorded terms instead of listing them.
  const std::map<int, int> operationOf = {{SQLITE_INDEX_CONSTRAINT_NE, vcoNotEqual},
                                          {SQLITE_INDEX_CONSTRAINT_ISNULL, vcoIsNull},
                                          {SQLITE_INDEX_CONSTRAINT_ISNOTNULL, vcoIsNotNull},
                                          {SQLITE_INDEX_CONSTRAINT_LT, vcoLess},
                                          {SQLITE_INDEX_CONSTRAINT_GE, vcoGreaterOrEqual},
                                          {SQLITE_INDEX_CONSTRAINT_EQ, vcoEqual}};
  int keyItem = -1;
  for (size_t i = 0; i < p.terms.size(); ++i) {
    const auto [column, op] = p.terms[i];
    // All six terms get an argument, numbered without gaps. The term on d is handed over too, but
    // with omit 0, so SQLite tests it again.
    EXPECT_EQ(p.usage[i], std::make_pair(static_cast<int>(i) + 1, column == 3 ? 0 : 1)) << i;
    EXPECT_EQ(plan.Items[i].FieldIndex, column);
    EXPECT_EQ(plan.Items[i].Operation, operationOf.at(op));
    // Relies on the order of the operation values. A term on column 3 is skipped because the
    // source does not decide it, so d = 'y' cannot become the key item even if SQLite lists it
    // first.
    if (keyItem < 0 && column != 3 && plan.Items[i].Operation <= vcoLessOrEqual) keyItem = static_cast<int>(i);
  }
  EXPECT_EQ(plan.KeyItem, keyItem);  // the first filtered item with an operation from = to <=
}

// The plan carries the columns SQLite says the statement reads (bit N for
// column N, those of its terms too) to the filter; a statement planned
// without the source's plan leaves every column marked.
TEST_F(Planning, ColumnsTheStatementReads) {
  // The lowest bit is column a. The first statement reads b and tests a, which gives 0b0011; the
  // second reads d and c and tests b, which gives 0b1110 with the bit of a clear.
  const std::pair<const char*, uint64_t> cases[] = {
      {"SELECT b FROM P WHERE a = 1", 0b0011},
      {"SELECT d, c FROM P WHERE b > 2", 0b1110},
      {"SELECT count(*) FROM P WHERE a > 1", 0b0001},
      {"SELECT * FROM P WHERE b = 10", 0b1111},
  };
  for (const auto& [sql, used] : cases) {
    SCOPED_TRACE(sql);
    PlanSnapshot p = Plan(sql);
    TVirtualConstraint plan;
    ASSERT_TRUE(DecodeVirtualPlan(p.idxStr, plan));
    EXPECT_EQ(plan.ColumnsUsed, used);
    EXPECT_EQ(data->LastFilter.ColumnsUsed, used);
  }
  db.Query("SELECT c FROM P");
  // The statement has no term, so no plan was made for it, and all 64 bits are set although it
  // reads only c.
  EXPECT_EQ(data->LastFilter.ColumnsUsed, ~uint64_t{0});
}

TEST_F(Planning, RowIdAndLikeStaySQLites) {
  // Only the recorded plan matters here. Whatever rows or error the statement itself gives is not
  // looked at.
  for (const char* sql : {"SELECT * FROM P WHERE rowid = 2", "SELECT * FROM P WHERE c LIKE 'x%'",
                          "SELECT * FROM P WHERE c MATCH 'x'",
                          "SELECT * FROM P"}) {
    PlanSnapshot p = Plan(sql);
    EXPECT_EQ(p.idxNum, 0) << sql;
    EXPECT_EQ(p.idxStr, "") << sql;
    EXPECT_EQ(p.cost, -1) << sql;  // untouched
    // Argument number 0 means that SQLite passes no value for the term and tests it by itself.
    for (const auto& u : p.usage) EXPECT_EQ(u, std::make_pair(0, 0)) << sql;
  }
  // The filter then copies no item, and the source scans every row.
  EXPECT_EQ(db.Query("SELECT a FROM P WHERE rowid = 2"), (Rows{"i:2"}));
  EXPECT_TRUE(data->LastFilter.Items.empty());
  EXPECT_EQ(data->LastFilter.LocalIndex, -1);
  // GLOB stays SQLite's too; only the range SQLite derives from its prefix is handed over.
  PlanSnapshot p = Plan("SELECT * FROM P WHERE c GLOB 'x*'");
  TVirtualConstraint plan;
  ASSERT_TRUE(DecodeVirtualPlan(p.idxStr, plan));
  // From the prefix of 'x*' SQLite derives a range that starts at 'x' and ends before 'y'. Those
  // two comparisons are the operations allowed here.
  for (const TVirtualConstraintItem& item : plan.Items)
    EXPECT_TRUE(item.Operation == vcoGreaterOrEqual || item.Operation == vcoLess);
  EXPECT_EQ(db.Query("SELECT count(*) FROM P WHERE c GLOB 'x*'"), (Rows{"i:5"}));
  // All five values "x" lie in the range derived from the prefix, but 'x?' needs a second
  // character. The 0 proves that SQLite still applies the GLOB to the rows the source returns.
  EXPECT_EQ(db.Query("SELECT count(*) FROM P WHERE c GLOB 'x?'"), (Rows{"i:0"}));
}

TEST_F(Planning, CollationsTheSourceDeclares) {
  // Not declared: the NOCASE term stays with SQLite.
  PlanSnapshot p = Plan("SELECT * FROM P WHERE c = 'X' COLLATE NOCASE AND b = 10");
  // The refused term leaves no gap in the numbering: b = 10 is the second term but gets argument
  // 1.
  EXPECT_EQ(p.usage, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}}));
  EXPECT_EQ(db.Query("SELECT a FROM P WHERE c = 'X' COLLATE NOCASE AND b = 10"), (Rows{"i:1"}));
  // Declared: handed over with its kind and name.
  data->DeclareCollation(2, vclNoCase);
  // Collations are declared per field, here for c. This kind covers collations outside the
  // built-in ones, such as REV, and the plan carries the name so that they can be told apart.
  data->DeclareCollation(2, vclOther);
  p = Plan("SELECT * FROM P WHERE c = 'X' COLLATE NOCASE");
  EXPECT_EQ(p.usage, (std::vector<std::pair<int, int>>{{1, 1}}));
  TVirtualConstraint plan;
  ASSERT_TRUE(DecodeVirtualPlan(p.idxStr, plan));
  EXPECT_EQ(plan.Items[0].Collation, vclNoCase);
  EXPECT_EQ(plan.Items[0].CollationName, "NOCASE");
  EXPECT_EQ(db.Query("SELECT count(*) FROM P WHERE c = 'X' COLLATE NOCASE"), (Rows{"i:5"}));
  EXPECT_EQ(data->LastFilter.Items[0].Collation, vclNoCase);
  p = Plan("SELECT * FROM P WHERE c > 'a' COLLATE REV");
  ASSERT_TRUE(DecodeVirtualPlan(p.idxStr, plan));
  EXPECT_EQ(plan.Items[0].Collation, vclOther);
  EXPECT_EQ(plan.Items[0].CollationName, "REV");
  // RTRIM is not declared.
  EXPECT_EQ(Plan("SELECT * FROM P WHERE c = 'x ' COLLATE RTRIM").idxNum, 0);
}

// An IN whose values a source takes at once comes to its filter whole, and
// SQLite tests the IN as written: a text column IN a number column's values
// compares as numbers (' 10' equals 10), an IN list of numbers as texts;
// the source narrows by no one value of it.
TEST_F(Planning, InValuesAtOnce) {
  // The two added rows differ in one leading space, which matters when c is compared as a number
  // and does not match when it is compared as text.
  data->AddRow({Variant(6), Variant(10), Variant(" 10"), Variant("y")});
  data->AddRow({Variant(7), Variant(70), Variant("10"), Variant("y")});
  const std::pair<const char*, Rows> cases[] = {
      {"SELECT a FROM P WHERE c IN (SELECT b FROM P) ORDER BY a", Rows{"i:6", "i:7"}},
      {"SELECT a FROM P WHERE c IN (10, 'x') ORDER BY a", Rows{"i:1", "i:2", "i:3", "i:4", "i:5", "i:7"}},
      {"SELECT a FROM P WHERE c IN (SELECT NULL) ORDER BY a", Rows{}},
  };
  // Column c now takes an IN list in a single filter call. Otherwise SQLite would call the filter
  // once for each value.
  data->TakeInAtOnce(2);
  for (const auto& [sql, rows] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(db.Query(sql), rows);
  }
  PlanSnapshot p = Plan("SELECT a FROM P WHERE c IN (10, 'x', 10) AND b = 10");
  // The IN has omit 0, so SQLite keeps testing it as written. The plain term on b is decided by
  // the source.
  EXPECT_EQ(p.usage, (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}}));
  TVirtualConstraint plan;
  ASSERT_TRUE(DecodeVirtualPlan(p.idxStr, plan));
  EXPECT_TRUE(plan.Items[0].InList);
  EXPECT_FALSE(plan.Items[0].SourceFilter);
  EXPECT_FALSE(plan.Items[1].InList);
  // Each distinct value once, with the affinity SQLite gave the list.
  ASSERT_EQ(data->LastFilter.Items.size(), 2u);
  const std::span<const TVirtualValue> values = data->LastFilter.InValuesOf(data->LastFilter.Items[0]);
  // The list names 10 twice, and the repeated value arrives once, leaving "10" and "x".
  ASSERT_EQ(values.size(), 2u);
  std::vector<std::string> texts;
  for (const TVirtualValue& v : values) {
    // Column c gives the list text affinity, so the number 10 reaches the source as the text "10".
    EXPECT_NE(v.ValueType, vvkInteger);
    texts.push_back(v.Value.AsString());
  }
  // The order in which SQLite hands over the values is not part of what is checked.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"10", "x"}));
}

TEST_F(Planning, LocalIndexLowersTheCost) {
  data->UseKeyIndex = true;
  PlanSnapshot p = Plan("SELECT * FROM P WHERE a = 3");
  // With the local index the cost is 5. The factor of 100 for a scan is gone.
  EXPECT_EQ(p.cost, 5);
  EXPECT_EQ(data->IndexSearches, 1);
  EXPECT_EQ(db.Query("SELECT b FROM P WHERE a = 3"), (Rows{"i:30"}));
  // The first search happened inside Plan, which also runs its statement.
  EXPECT_EQ(data->IndexSearches, 2);
  // A range on the key keeps the cost of a scan, 5 * 100, because the local index serves equality.
  EXPECT_EQ(Plan("SELECT * FROM P WHERE a > 3").cost, 500);
}

// ---------------------------------------------------------------------------
// SELECTs against a native table with the same rows

class Oracle : public testing::Test {
protected:
  void SetUp() override {
    TObjectPtr<TListVirtualData> owned = NewSource(
        {Field("Id", dtInteger, 0, 0, true, true), Field("Name", dtWideString, 50), Field("Score", dtFloat, 15, 0),
         Field("Note", dtString, 20), Field("Qty", dtInt64), Field("Data", dtBlob)});
    data = owned.get();
    const Variant null = Null();
    // The values sit on the edges of SQLite's comparison rules: numbers stored as text, leading
    // and trailing spaces, letters that differ in case, the largest 64-bit integer, a float beyond
    // that range, and empty texts and blobs next to nulls.
    const std::vector<std::vector<Variant>> rows = {
        {Variant(1), Variant("abc"), Variant(1.5), Variant("x"), Variant(int64_t{10}), Variant("\x01")},
        {Variant(2), Variant("ABC"), Variant(2.0), null, Variant(int64_t{20}), Variant("")},
        {Variant(3), Variant("abc  "), Variant(-3.25), Variant("y"), Variant(int64_t{20}), null},
        {Variant(4), Variant("10"), Variant(10.0), Variant("abc"), null, Variant("ab")},
        {Variant(5), Variant("9"), Variant(0.1), Variant("5"), Variant(int64_t{5}), null},
        {Variant(6), Variant("b"), null, Variant("B"), Variant(int64_t{9223372036854775807}), Variant("")},
        {Variant(7), Variant("\xC3\x89" "clair"), Variant(1e20), Variant("\xC3\xA9"), Variant(int64_t{-1}), null},
        {Variant(8), null, Variant(3.0), Variant(""), Variant(int64_t{0}), Variant(std::string("\x00\x01", 2))},
        {Variant(9), Variant(" 3"), Variant(3.5), Variant("3.0"), Variant(int64_t{3}), null},
        {Variant(10), Variant("a%b"), Variant(100.0), Variant("A"), Variant(int64_t{30}), Variant("abc")},
    };
    for (const auto& row : rows) data->AddRow(row);
    db.Register("t", std::move(owned));
    ASSERT_EQ(db.error, "");
    // The native table: the same declaration, the same values.
    data->InitFields(nullptr);
    std::string declaration = data->GetTableDeclaration();
    // This counts on the declaration starting with exactly "CREATE TABLE VT". Using the same text
    // for both tables gives their columns the same affinities, without which the results could not
    // be compared.
    declaration.replace(0, std::string("CREATE TABLE VT").size(), "CREATE TABLE nat");
    ASSERT_EQ(db.Exec(declaration), SQLITE_OK) << db.error;
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.api.Handle, "INSERT INTO nat VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr),
              SQLITE_OK);
    for (const auto& row : rows) {
      for (int i = 0; i < 6; ++i) {
        // The last column, index 5, is bound as a blob although its value is held as a string.
        // Bound as text, X'' and X'01' would compare differently on the native table. Binding with
        // a non-null pointer and length 0 also keeps an empty blob from turning into NULL.
        const Variant& v = row[static_cast<size_t>(i)];
        if (v.IsNull())
          sqlite3_bind_null(insert, i + 1);
        else if (i == 5)
          sqlite3_bind_blob(insert, i + 1, v.StringValue().data(), static_cast<int>(v.StringValue().size()),
                            SQLITE_TRANSIENT);
        else if (v.VType() == varDouble)
          sqlite3_bind_double(insert, i + 1, v.AsDouble());
        else if (VarIsStr(v))
          sqlite3_bind_text(insert, i + 1, v.StringValue().c_str(), -1, SQLITE_TRANSIENT);
        else
          sqlite3_bind_int64(insert, i + 1, v.AsInt64());
      }
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      // A statement has to be reset before new values can be bound for the next row.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }

  // Every WHERE clause gives the same rows on both tables.
  void ExpectSameRows(const char* config) {
    // The clauses mix column types with literals of other types, collations, nulls, rowid and OR.
    // A new comparison rule in a source can be covered by adding its clause here, since no
    // expected rows need to be written down.
    static const char* const kWheres[] = {
        "Id = 3", "Id = '3'", "Id = 3.0", "Id = '3.0'", "Id = ' 3 '", "Id = '0x3'", "Id = 'abc'", "Id <> 'abc'",
        "Id > 2.5", "Id < '4'", "Id >= 9 OR Id <= 1", "Id <> 3", "Id IS NULL", "Id IS NOT NULL",
        "Id IN (1, '2', 3.0, 'x')", "Id BETWEEN 3 AND 5", "Id = 99", "Id = NULL", "Id > -1e300",
        "Name = 'abc'", "Name = 'ABC' COLLATE NOCASE", "Name COLLATE NOCASE = 'abc'", "Name = 'abc' COLLATE RTRIM",
        "Name > 'b'", "Name <= 'ABC'", "Name = 10", "Name < 5", "Name = 9", "Name > 1.5", "Name <> 'abc'",
        "Name IS NULL", "Name IS NOT NULL", "Name LIKE 'a%'", "Name GLOB 'a*'", "Name = X'616263'",
        "Name < X'00'", "Name >= 'a' AND Name < 'b'", "Name = 3",
        "Score = 2", "Score = '2'", "Score > '1e1'", "Score < 'abc'", "Score >= 1.5", "Score <> 3",
        "Score IS NULL", "Score = 1e20", "Score > 0.1", "Score = 0.1", "Score < 3.0000000000000001",
        "Note = 'B' COLLATE NOCASE", "Note = 5", "Note = 3.0", "Note > ''", "Note = ''", "Note IS NULL",
        "Note < 'b' COLLATE NOCASE", "Note = 'x' COLLATE RTRIM",
        "Qty = 9223372036854775807", "Qty > 9.2e18", "Qty = 20 AND Id > 2", "Qty = '20'", "Qty < Id",
        "Qty = 20.0", "Qty >= '5'", "Qty <> -1",
        "Data = X''", "Data = X'01'", "Data > X'00'", "Data IS NULL", "Data = 'abc'", "Data <> 'abc'",
        "rowid = 3", "rowid > 8", "rowid IN (2, 4)", "Id = 3 AND rowid = 3", "Id = 4 OR Name = 'b'",
    };
    for (const char* where : kWheres) {
      const std::string columns = "SELECT Id, Name, Score, Note, Qty, Data FROM ";
      // The native table supplies the expected answer. Both sides are sorted because SQL promises
      // no order without ORDER BY, and the virtual table may return its rows in another one.
      EXPECT_EQ(db.SortedQuery(columns + "t WHERE " + where), db.SortedQuery(columns + "nat WHERE " + where))
          << config << ": " << where;
    }
    const char* join = "SELECT a.Id, b.Id FROM %s a, %s b WHERE a.Qty = b.Qty AND a.Id < b.Id";
    char vt[200], nat[200];
    std::snprintf(vt, sizeof vt, join, "t", "t");
    std::snprintf(nat, sizeof nat, join, "nat", "nat");
    EXPECT_EQ(db.SortedQuery(vt), db.SortedQuery(nat)) << config << ": join";
    // The join is also checked against a fixed answer, so two equally empty results would not
    // pass. Rows 2 and 3 share the Qty 20, and a.Id < b.Id removes self-matches and the mirrored
    // pair.
    EXPECT_EQ(db.SortedQuery(vt), (Rows{"i:2|i:3"}));
    // Qty / 10 gives 1 for row 1, 2 for rows 2 and 3, and 3 for row 10, so the rows with Id 1 to 3
    // are found even though a value repeats.
    const char* in = "SELECT Name FROM %s WHERE Id IN (SELECT Qty / 10 FROM %s WHERE Qty > 0)";
    std::snprintf(vt, sizeof vt, in, "t", "t");
    std::snprintf(nat, sizeof nat, in, "nat", "nat");
    EXPECT_EQ(db.SortedQuery(vt), db.SortedQuery(nat)) << config << ": subquery";
  }

  TestDatabase db;
  TListVirtualData* data = nullptr;
};

TEST_F(Oracle, SourceDecidesEveryTerm) {
  // Fields 1 and 3 are Name and Note, the text columns used with NOCASE and RTRIM in the clauses.
  // Declared here, those terms go to the source instead of staying with SQLite.
  for (int field : {1, 3}) {
    data->DeclareCollation(field, vclNoCase);
    data->DeclareCollation(field, vclRTrim);
  }
  ExpectSameRows("all filterable");
  EXPECT_GT(data->IndexSearches, 0);  // key equality went through the local index
}

TEST_F(Oracle, SQLiteTestsEveryTermAgain) {
  // With this setting a row wrongly let through by the source is removed by SQLite, so a
  // difference would mean that the source dropped a row that matches.
  data->SetAllFilterable(false);
  ExpectSameRows("none filterable");
}

TEST_F(Oracle, MixedSources) {
  data->SetAllFilterable(false);
  // Name and Score are decided by the source and the other fields again by SQLite. Without the
  // local index and with values returned by reference, this run takes the paths the other two
  // leave out.
  data->SetFilterable(1, true);
  data->SetFilterable(2, true);
  data->UseKeyIndex = false;
  data->ReturnByReference = true;
  ExpectSameRows("mixed");
}

TEST_F(Oracle, FilterValuesFollowTheTextMode) {
  db.Query("SELECT Id FROM t WHERE Name = 'abc' AND Score = 1.5 AND Qty = 10 AND Data = X''");
  ASSERT_EQ(data->LastFilter.Items.size(), 4u);
  // Looks an item up by its field because the order of the items follows SQLite's terms. The
  // reference points into LastFilter, so it is used before the next query replaces that.
  auto item = [&](int field) -> const TVirtualValue& {
    for (const TVirtualConstraintItem& i : data->LastFilter.Items)
      if (i.FieldIndex == field) return i.Value;
    // The lambda returns a reference, so it has nothing to return when the item is missing. The
    // exception fails the test instead.
    throw Exception("no item");
  };
  EXPECT_EQ(item(1).ValueType, vvkAnsiText);
  EXPECT_EQ(item(1).StrValue(), "abc");
  EXPECT_EQ(item(2).ValueType, vvkFloat);
  EXPECT_EQ(item(4).ValueType, vvkInteger);
  // A zero-length blob is a blob, not NULL.
  EXPECT_EQ(item(5).ValueType, vvkBlob);
  // The size and the null flag are checked apart, because a blob of length 0 and a missing blob
  // both have size 0.
  EXPECT_EQ(item(5).Blob()->GetSize(), 0u);
  EXPECT_FALSE(item(5).Blob()->IsNull());
  db.host.UseUnicodeText = true;
  db.Query("SELECT Id FROM t WHERE Name = 'Éclair'");
  EXPECT_EQ(data->LastFilter.Items[0].Value.ValueType, vvkWideText);
  EXPECT_EQ(data->LastFilter.Items[0].Value.WideStrValue, u"Éclair");
  db.host.UseUnicodeText = false;
  db.host.AnsiTextMode = true;
  EXPECT_EQ(db.Query("SELECT Id FROM t WHERE Name = CAST(X'610062' AS TEXT)"), Rows{});
  // The length 3 is given because a string built from the literal alone would end at the zero
  // character after "a".
  EXPECT_EQ(data->LastFilter.Items[0].Value.StrValue(), std::string("a\0b", 3));
  db.host.AnsiTextMode = false;
  // A text is never cut at a zero character, in either mode.
  db.Query("SELECT Id FROM t WHERE Name = CAST(X'610062' AS TEXT)");
  EXPECT_EQ(data->LastFilter.Items[0].Value.StrValue(), std::string("a\0b", 3));
}

// ---------------------------------------------------------------------------
// Writes

class Writes : public testing::Test {
protected:
  void SetUp() override {
    // Id is the key and is required, and Name is required as well. The failure test below relies
    // on both rules.
    data = db.Register("w", NewSource({Field("Id", dtInteger, 0, 0, true, true), Field("Name", dtString, 20, 0,
                                                                                    false, true),
                                       Field("Score", dtFloat, 15, 0), Field("B", dtBlob)}));
    for (int i = 1; i <= 3; ++i)
      data->AddRow({Variant(i), Variant("n" + std::to_string(i)), Variant(i * 1.5), Variant("\x01\x02")});
  }
  TestDatabase db;
  TListVirtualData* data = nullptr;
};

TEST_F(Writes, InsertUpdateDeleteReachTheSource) {
  ASSERT_EQ(db.Exec("INSERT INTO w (Name, Score, B) VALUES ('new', 2.5, X'FF')"), SQLITE_OK) << db.error;
  // No Id was given, so the source chose the next one after the three rows of the fixture. The
  // same number comes back as SQLite's last inserted row id.
  EXPECT_EQ(data->Calls.back(), "insert 4");
  EXPECT_EQ(sqlite3_last_insert_rowid(db.api.Handle), 4);
  ASSERT_EQ(data->LastValues.size(), 4u);
  // The column the statement left out arrives as a null, not as the number the source picks for
  // it.
  EXPECT_EQ(data->LastValues[0].ValueType, vvkNull);
  EXPECT_EQ(data->LastValues[1].StrValue(), "new");
  EXPECT_EQ(data->LastValues[2].FloatValue, 2.5);
  EXPECT_EQ(data->LastValues[3].Blob()->GetAsBytes(), std::vector<uint8_t>{0xFF});
  for (const TVirtualValue& v : data->ChangedValues) EXPECT_EQ(v.State, VirtualValueInserted);
  // A row id chosen by the statement is refused, not ignored.
  EXPECT_NE(db.Exec("INSERT INTO w (rowid, Id, Name) VALUES (77, 10, 'ten')"), SQLITE_OK);
  EXPECT_EQ(db.error, "The rowid of a new row is chosen by the table; an INSERT cannot set it");
  ASSERT_EQ(db.Exec("INSERT INTO w (Id, Name) VALUES (10, 'ten')"), SQLITE_OK) << db.error;
  // When the statement gives the key, the source takes it as the row id of the new row.
  EXPECT_EQ(sqlite3_last_insert_rowid(db.api.Handle), 10);

  ASSERT_EQ(db.Exec("UPDATE w SET Score = Score * 2, B = X'' WHERE Id = 2"), SQLITE_OK) << db.error;
  EXPECT_EQ(data->Calls.back(), "update 2");
  // An update hands the source values for the columns it did not change too: Id and Name are the
  // ones of row 2, and Score is 3.0 * 2 = 6.0.
  EXPECT_EQ(data->LastValues[0].IntValue, 2);
  EXPECT_EQ(data->LastValues[1].StrValue(), "n2");
  EXPECT_EQ(data->LastValues[2].FloatValue, 6.0);
  EXPECT_EQ(data->LastValues[3].ValueType, vvkBlob);  // X'' stays a blob
  for (const TVirtualValue& v : data->ChangedValues) EXPECT_EQ(v.State, VirtualValueUpdated);
  EXPECT_EQ(db.Query("SELECT typeof(B), length(B) FROM w WHERE Id = 2"), (Rows{"t:blob|i:0"}));
  EXPECT_EQ(db.Query("SELECT Id FROM w WHERE B = X''"), (Rows{"i:2"}));

  // Changing the row id is refused; the row keeps its own.
  EXPECT_NE(db.Exec("UPDATE w SET rowid = 50, Id = 30 WHERE Id = 3"), SQLITE_OK);
  EXPECT_EQ(db.error, "The rowid of a row cannot be changed");
  // Assigning the row id to itself is no change, so this passes while the statement above was
  // refused.
  ASSERT_EQ(db.Exec("UPDATE w SET rowid = rowid, Id = 30 WHERE Id = 3"), SQLITE_OK) << db.error;
  EXPECT_EQ(data->Calls.back(), "update 3");
  // The row id is separate from the key column: Id is now 30, but the row is still found as row 3.
  EXPECT_EQ(db.Query("SELECT rowid, Id FROM w WHERE Name = 'n3'"), (Rows{"i:3|i:30"}));

  ASSERT_EQ(db.Exec("DELETE FROM w WHERE Name = 'n1'"), SQLITE_OK) << db.error;
  EXPECT_EQ(data->Calls.back(), "delete 1 1");  // positioned on the row, its id in the values
  EXPECT_EQ(data->ChangedValues.at(0).State, VirtualValueDeleted);
  EXPECT_EQ(db.Query("SELECT Id FROM w ORDER BY Id"), (Rows{"i:2", "i:4", "i:10", "i:30"}));
  EXPECT_EQ(data->LiveBlobs(), 0);  // every blob value was released
}

TEST_F(Writes, FailuresAnswerCodesWithMessages) {
  // A broken constraint has its own code, apart from the general error. SQLite needs it to apply a
  // conflict clause such as the OR IGNORE below, which skips the row and answers SQLITE_OK.
  EXPECT_EQ(db.Exec("INSERT INTO w (Id, Name) VALUES (2, 'dup')"), SQLITE_CONSTRAINT);
  EXPECT_EQ(db.error, "UNIQUE constraint failed: Id");
  EXPECT_EQ(db.Exec("UPDATE w SET Name = NULL WHERE Id = 1"), SQLITE_CONSTRAINT);
  EXPECT_EQ(db.error, "NOT NULL constraint failed: Name");
  EXPECT_EQ(db.Exec("INSERT OR IGNORE INTO w (Id, Name) VALUES (2, 'dup')"), SQLITE_OK);
  // Any other exception answers 1 with its message.
  EXPECT_EQ(db.Exec("INSERT INTO w (Id, Name, B) VALUES (5, 'x', 'not a blob')"), SQLITE_ERROR);
  EXPECT_EQ(db.error, "blob expected");
  // The fixture's three rows are still the whole table, so neither the failed nor the ignored
  // inserts left a row behind.
  EXPECT_EQ(data->Rows().size(), 3u);
  // A call without arguments is a misuse.
  sqlite3_int64 rowId = 0;
  // The callback is called directly, because SQLite itself passes at least one argument to it.
  EXPECT_EQ(TSQLiteModule::ModuleRecord().xUpdate(db.tables["w"]->Record(), 0, nullptr, &rowId), SQLITE_MISUSE);
}

TEST_F(Writes, PreparedUpdateForManyParameterRows) {
  // Adds rows 4 to 200 with Score 0 straight to the source, which leaves its list of calls empty.
  for (int i = 4; i <= 200; ++i) data->AddRow({Variant(i), Variant("n"), Variant(0.0), Variant("")});
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.api.Handle, "UPDATE w SET Score = ? WHERE Id = ?", -1, &stmt, nullptr),
            SQLITE_OK);
  // Every write clears the source's plan list; the statement keeps its plan.
  for (int i = 1; i <= 100; ++i) {
    sqlite3_bind_double(stmt, 1, 1000.0 + i);
    // The steps update the even ids from 2 to 200, one row for each execution.
    sqlite3_bind_int(stmt, 2, 2 * i);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE) << i;
    EXPECT_EQ(sqlite3_changes(db.api.Handle), 1) << i;
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  for (const auto& [id, row] : data->Rows()) {
    // An updated row holds 1000 plus half its id: row 4 is reached at i = 2 and gets 1002. Row 3
    // keeps 4.5 from the fixture, and row 5 keeps 0.
    const double expected = id % 2 == 0 && id <= 200 ? 1000.0 + id / 2 : (id <= 3 ? id * 1.5 : 0.0);
    EXPECT_EQ(row[2].AsDouble(), expected) << id;
  }
  EXPECT_EQ(data->Calls.size(), 100u);
}

TEST_F(Writes, PreparedSelectFindsARowInsertedAfterIt) {
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.api.Handle, "SELECT Name FROM w WHERE Id = ?", -1, &stmt, nullptr), SQLITE_OK);
  sqlite3_bind_int(stmt, 1, 2);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "n2");
  // The reset ends the running read but keeps the prepared statement and its plan for the second
  // run.
  sqlite3_reset(stmt);
  ASSERT_EQ(db.Exec("INSERT INTO w (Id, Name) VALUES (42, 'late')"), SQLITE_OK) << db.error;
  // The insert emptied the list of plans and the local indexes. The statement can still run
  // because its plan travels in the text SQLite kept.
  EXPECT_EQ(data->IndexInfoCount(), 0);
  EXPECT_EQ(data->LocalIndexCount(), 0);
  const int searches = data->IndexSearches;
  sqlite3_bind_int(stmt, 1, 42);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "late");
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  EXPECT_EQ(data->IndexSearches, searches + 1);  // a fresh local index served it
  sqlite3_finalize(stmt);
}

TEST_F(Writes, TransactionsReachTheSource) {
  // SQLite commits a table it has just created without beginning it first.
  const int commits = data->Commits;
  ASSERT_EQ(db.Exec("BEGIN; INSERT INTO w (Name) VALUES ('a'); INSERT INTO w (Name) VALUES ('b'); COMMIT"),
            SQLITE_OK)
      << db.error;
  // Both inserts share one transaction, so the source sees one begin for the two writes.
  EXPECT_EQ(data->Transactions, 1);
  EXPECT_EQ(data->Commits, commits + 1);
  ASSERT_EQ(db.Exec("BEGIN; INSERT INTO w (Name) VALUES ('c'); ROLLBACK"), SQLITE_OK) << db.error;
  EXPECT_EQ(data->Transactions, 2);
  EXPECT_EQ(data->Rollbacks, 1);
  // The rollback must not reach the source as a commit as well.
  EXPECT_EQ(data->Commits, commits + 1);
}

// ---------------------------------------------------------------------------
// Failures inside the callbacks

// A cursor whose end test fails on its third call.
class TFailingEofCursor : public TSQLiteVirtualTableCursor {
public:
  // The class object names its parent, as the library's class references need, so a table can
  // create this cursor through GetCursorClass without knowing its type.
  static constexpr TClassImpl<TFailingEofCursor, TSQLiteVirtualTableCursorClass> Class{
      "TFailingEofCursor", &TSQLiteVirtualTableCursor::Class};
  const TSQLiteVirtualTableCursorClass& ClassType() const override { return Class; }
  using TSQLiteVirtualTableCursor::TSQLiteVirtualTableCursor;
  bool Eof() override {
    // The count belongs to the cursor and starts anew with each one. With five rows in the table,
    // the third call falls in the middle of a scan and not at its real end.
    if (++calls_ == 3) throw Exception("end of data unknown");
    return TSQLiteVirtualTableCursor::Eof();
  }

private:
  int calls_ = 0;
};

class TFailingEofTable : public TSQLiteVirtualTable {
public:
  static constexpr TClassImpl<TFailingEofTable, TSQLiteVirtualTableClass> Class{"TFailingEofTable",
                                                                                &TSQLiteVirtualTable::Class};
  const TSQLiteVirtualTableClass& ClassType() const override { return Class; }
  using TSQLiteVirtualTable::TSQLiteVirtualTable;
  // Overriding this is enough to put the failing cursor into a scan. The rest of the table behaves
  // as usual.
  const TSQLiteVirtualTableCursorClass& GetCursorClass() const override { return TFailingEofCursor::Class; }
};

TEST(LiteModuleFailures, NoExceptionCrossesACallback) {
  TestDatabase db;
  // Returns its argument so that a table can be registered and filled in one expression.
  auto fill = [](TListVirtualData* data) {
    for (int i = 1; i <= 5; ++i) data->AddRow({Variant(i), Variant("r")});
    return data;
  };
  TListVirtualData* data = fill(db.Register("f", NewSource({Field("Id", dtInteger, 0, 0, true), Field("s", dtString)})));
  // xColumn.
  data->FailReadField = 1;
  EXPECT_EQ(db.Query("SELECT Id, s FROM f"), (Rows{"error 1: field cannot be read"}));
  data->FailReadField = -1;
  // xNext: a failing scan fails the step, never a short result.
  data->FailLocateAfter = 3;
  // The whole answer is the error. A caller that got the first rows and a normal end would take a
  // broken scan for a short table.
  EXPECT_EQ(db.Query("SELECT Id FROM f"), (Rows{"error 1: scan failed"}));
  // xFilter.
  data->FailLocateAfter = 0;
  EXPECT_EQ(db.Query("SELECT Id FROM f WHERE s = 'r'"), (Rows{"error 1: scan failed"}));
  data->FailLocateAfter = -1;
  // xBestIndex.
  data->FailEstimate = true;
  // The query needs its WHERE, because the source is asked for an estimate only when there is a
  // term to plan.
  EXPECT_EQ(db.Query("SELECT Id FROM f WHERE Id = 1"), (Rows{"error 1: cannot plan"}));
  data->FailEstimate = false;
  // After four failures the table still answers in full, so none of them left it in a broken
  // state.
  EXPECT_EQ(db.Query("SELECT count(*) FROM f"), (Rows{"i:5"}));

  // The end of the scan: the third test fails the step.
  fill(db.Register("e", NewSource({Field("Id", dtInteger, 0, 0, true), Field("s", dtString)}), "",
                   TFailingEofTable::Class));
  EXPECT_EQ(db.Query("SELECT Id FROM e"), (Rows{"error 1: end of data unknown"}));

  // xClose: SQLite ignores its result; the owner raises it afterwards.
  TListVirtualData* closing =
      fill(db.Register("c", NewSource({Field("Id", dtInteger, 0, 0, true), Field("s", dtString)})));
  // With this option the source is opened and closed along with the query, which puts the failing
  // close inside SQLite's callback.
  closing->AutoOpen = true;
  closing->FailClose = true;
  EXPECT_EQ(db.Query("SELECT count(*) FROM c"), (Rows{"i:5"}));
  // The query succeeded, so the failure would be lost if the module did not keep it for its owner
  // to raise later.
  ASSERT_TRUE(db.module->HasPendingError());
  try {
    db.module->RaisePendingError();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "close failed");
  }
  EXPECT_FALSE(db.module->HasPendingError());
  // Raising the error also forgets it, so a second call does nothing.
  EXPECT_NO_THROW(db.module->RaisePendingError());
}

// ---------------------------------------------------------------------------
// Dropping and releasing tables

TEST(LiteModuleRelease, TableLivesWhileSQLiteHoldsIt) {
  TestDatabase db;
  TListVirtualData* data = db.Register("r", NewSource({Field("Id", dtInteger, 0, 0, true)}));
  for (int i = 1; i <= 3; ++i) data->AddRow({Variant(i)});
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.api.Handle, "SELECT Id FROM r", -1, &stmt, nullptr), SQLITE_OK);
  // The statement now stands on row 1 and keeps a cursor open, which is what the refusal of the
  // DROP below depends on.
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // A DROP while a statement reads the table is refused; the table stays.
  EXPECT_EQ(db.Exec(DropVirtualTableSQL("", "r")), SQLITE_LOCKED);
  EXPECT_EQ(db.module->Tables.Count(), 1);
  EXPECT_EQ(db.tables["r"]->SQLiteHolds(), 1);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);

  // Released by its owner, it lives on until SQLite lets go of it.
  db.module->ReleaseAllTables();
  EXPECT_EQ(db.module->Tables.Count(), 0);
  EXPECT_EQ(db.module->RetiredCount(), 1);
  EXPECT_EQ(db.Close(), SQLITE_BUSY);  // the statement is still open
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // This is the third step, after the refused DROP, the release and the refused close, and it
  // still reads row 3.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 3);
  sqlite3_finalize(stmt);
  // Closing succeeds once the statement is finalized. SQLite then lets go of the table, and the
  // retired count falls to 0.
  EXPECT_EQ(db.Close(), SQLITE_OK);
  EXPECT_EQ(db.module->RetiredCount(), 0);
}

TEST(LiteModuleRelease, DropClosesTheSourceAndFreesTheTable) {
  TestDatabase db;
  TListVirtualData* data = db.Register("d", NewSource({Field("Id", dtInteger, 0, 0, true)}));
  data->AddRow({Variant(1)});
  EXPECT_EQ(db.Query("SELECT * FROM d"), (Rows{"i:1"}));
  EXPECT_EQ(data->CursorsClosedCount, 1);
  ASSERT_EQ(db.Exec(DropVirtualTableSQL("", "d")), SQLITE_OK) << db.error;
  // The DROP closes the source once. The table object itself still exists, since its owner has not
  // released it, so its holds can be read in the next line.
  EXPECT_EQ(data->Closes, 1);
  EXPECT_EQ(db.tables["d"]->SQLiteHolds(), 0);
  // SQLite no longer holds the table, so it does not pass through the retired state. The source
  // goes with it, and data must not be used from here on.
  db.module->ReleaseTable(db.tables["d"]);  // frees it at once
  EXPECT_EQ(db.module->Tables.Count(), 0);
  EXPECT_EQ(db.module->RetiredCount(), 0);
  // The name can be registered again.
  db.Register("d", NewSource({Field("Id", dtInteger, 0, 0, true)}))->AddRow({Variant(2)});
  EXPECT_EQ(db.Query("SELECT * FROM d"), (Rows{"i:2"}));
}

// ---------------------------------------------------------------------------
// Column answers and the BCD collation

TEST(LiteModuleColumns, AnswersByDataType) {
  TestDatabase db;
  TListVirtualData* data = db.Register(
      "c", NewSource({Field("b", dtBoolean), Field("w", dtWord), Field("y", dtByte), Field("s", dtSmallInt),
                      Field("c", dtCurrency), Field("d", dtDate), Field("t", dtTime, 0, 3), Field("dt", dtDateTime),
                      Field("m", dtMemo), Field("g", dtGuid), Field("v", dtVariant), Field("e", dtBlob),
                      Field("n", dtFmtBCD, 20, 2)}));
  // The raw currency value counts ten-thousandths, so 12345 is 1.2345. The time is half a day plus
  // 1.5 seconds, which gives 12:00:01.5.
  data->AddRow({Variant(true), Variant(uint16_t{65535}), Variant(uint8_t{200}), Variant(int16_t{-5}),
                Variant(Currency::FromRaw(12345)), Variant::FromDateTime(EncodeDate(2024, 1, 31)),
                Variant::FromDateTime(0.5 + 1.5 / 86400), Variant("2024-01-31 10:00:00"), Variant("memo"),
                Variant("{00000000-0000-0000-0000-000000000001}"), Variant(1), Variant(""),
                VarFMTBcdCreate(StrToBcd("-12.50"))});
  // A date-time given as text comes back as it was, the BCD number loses its trailing zero, and
  // the field of type dtVariant answers NULL although its value is 1.
  EXPECT_EQ(db.Query("SELECT * FROM c"),
            (Rows{"i:1|i:65535|i:200|i:-5|r:1.2345|t:2024-01-31|t:12:00:01.5|t:2024-01-31 10:00:00|t:memo|"
                  "t:{00000000-0000-0000-0000-000000000001}|NULL|b:|r:-12.5"}));
  // The empty blob must keep its type, because an empty value could as easily come back as NULL or
  // as text.
  EXPECT_EQ(db.Query("SELECT typeof(e) FROM c"), (Rows{"t:blob"}));
  EXPECT_EQ(data->LiveBlobs(), 0);
}

TEST(LiteModuleColumns, DateTextsKeepFourDigitYearsAndTwoDigitFields) {
  vtabtest::TestDatabase db;
  TListVirtualData* data = db.Register("d", NewSource({Field("dt", dtDateTime), Field("d", dtDate), Field("t", dtTime)}));
  struct Case {
    int year, month, day, hour, minute, second;
  };
  // The years 100 and 999 need zeros in front to fill four digits, and the time 09:05:07 needs one
  // in each field.
  const Case cases[] = {{100, 1, 1, 0, 0, 0}, {999, 12, 31, 23, 59, 59}, {1899, 12, 30, 9, 5, 7}, {9999, 12, 31, 12, 0, 1}};
  Rows expected;
  for (const Case& c : cases) {
    const TDateTime at = EncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, 0);
    // The same moment goes into all three columns, so the date column has to drop the time and the
    // time column the date.
    data->AddRow({Variant::FromDateTime(at), Variant::FromDateTime(at), Variant::FromDateTime(at)});
    char text[96];
    std::snprintf(text, sizeof text, "t:%04d-%02d-%02d %02d:%02d:%02d|t:%04d-%02d-%02d|t:%02d:%02d:%02d", c.year, c.month,
                  c.day, c.hour, c.minute, c.second, c.year, c.month, c.day, c.hour, c.minute, c.second);
    expected.push_back(text);
  }
  EXPECT_EQ(db.Query("SELECT * FROM d"), expected);
}

TEST(LiteModuleColumns, BCDCollationOrdersNumbersFirst) {
  TestDatabase db;
  ASSERT_EQ(db.Exec("CREATE TABLE n(x TEXT COLLATE BCD); INSERT INTO n VALUES "
                    "('10'), ('abc'), ('-2.5'), ('9'), ('ab'), ('x1'), ('0'), ('9.00'), ('B')"),
            SQLITE_OK);
  // '9' and '9.00' are equal as numbers, so rowid decides between them and keeps the order of
  // insertion. The texts follow by character code, which puts 'B' before 'ab', and 'x1' counts as
  // text despite its digit.
  EXPECT_EQ(db.Query("SELECT x FROM n ORDER BY x, rowid"),
            (Rows{"t:-2.5", "t:0", "t:9", "t:9.00", "t:10", "t:B", "t:ab", "t:abc", "t:x1"}));
}

}  // namespace
}  // namespace ostrix
