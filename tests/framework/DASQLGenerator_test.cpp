/*
 * Checks the SQL text and the parameter list that TDASQLGenerator produces for each kind of
 * statement, over a scripted record set on a SQLite connection. Open builds the record set and the
 * generator, and the generator's service supplies the old and new rows and the statement texts.
 * Generate then fills params, which Items turns into comparable values, and ExpectPrepares lets
 * SQLite confirm that the text is valid. Each Generate replaces the previous parameters, so Items
 * and ExpectPrepares must follow the call they are meant to check.
 */
#include "framework/DASQLGenerator.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "framework/ScriptedProvider.h"

namespace ostrix {
namespace {

using fwtest::ErrorMessage;
using fwtest::NewScriptConnection;
using fwtest::NewScriptRecordSet;
using fwtest::TScriptColumn;
using fwtest::TScriptConnection;
using fwtest::TScriptGeneratorService;
using fwtest::TScriptRecordSet;

// A comparable copy of one parameter. The builder is compared by address, which shows the part of
// the statement that holds the marker. Positions count from 1 within that builder's text, and end
// is one past the marker: in "ID = ?" the marker runs from 6 to 7.
struct Item {
  std::string name;
  std::string field;
  bool old;
  AnsiStringBuilder* builder;
  int start, end;
  bool operator==(const Item&) const = default;
};

// Lets GoogleTest print an item when a comparison fails. The builder is not printed, so two items
// that look the same in the output may still differ in it.
std::ostream& operator<<(std::ostream& os, const Item& i) {
  return os << "{" << i.name << " " << i.field << " old=" << i.old << " " << i.start << ".." << i.end << "}";
}

class GeneratorTest : public ::testing::Test {
protected:
  void SetUp() override {
    connection->OpenSQLite();
    connection->Exec("CREATE TABLE items (ID INTEGER PRIMARY KEY, NAME TEXT, PRICE REAL, NOTE BLOB)");
    connection->Exec("CREATE TABLE \"my items\" (\"item id\" INTEGER, \"unit price\" REAL, \"a\"\"q\" TEXT)");
    connection->Exec("CREATE TABLE groups (GID INTEGER, TITLE TEXT)");
  }
  // The buffers have to go while rs is still alive, because their complex fields are released
  // through it. If no record set was opened, the list is empty and rs is not touched.
  void TearDown() override { FreeBuffers(); }
  void FreeBuffers() {
    for (uint8_t* buf : buffers) {
      // Must come before FreeRecBuf, since it works on the row that call releases.
      rs->FreeComplexFields(buf, true);
      TData::FreeRecBuf(buf);
    }
    buffers.clear();
  }

  // A record set over the statement, its updating table set, with the
  // generator bound to it and old and new buffers (empty rows).
  void Open(const std::string& sql, std::vector<TScriptColumn> columns, const std::string& updatingTable = "",
            bool trackChanges = false) {
    // Buffers from an earlier Open belong to the record set about to be replaced, so they are
    // released through it first.
    if (rs) FreeBuffers();
    rs = NewScriptRecordSet(connection.get(), sql, std::move(columns));
    rs->SetProp(prRecordSetFlag91, Variant(trackChanges));
    rs->Open();
    if (!updatingTable.empty()) rs->SetProp(prUpdatingTable, Variant(updatingTable));
    gen = TDASQLGenerator::Class.Create(TScriptGeneratorService::Class);
    gen->SetRecordSet(rs.get());
    service().OldBuf = NewBuffer();
    service().NewBuf = NewBuffer();
    // Both texts start as those of the command. Tests overwrite them later to feed the generator
    // another statement without reopening the record set.
    service().FinalSQL = rs->GetCommand()->FinalSQL;
    service().SourceSQL = rs->GetCommand()->SQL;
  }

  // Opens the items table with ID as the identity field. The old and new rows differ only in
  // PRICE, 1.5 against 2.5, so an update limited to changed fields has exactly one field to write.
  void OpenItems(bool trackChanges = false) {
    Open("SELECT ID, NAME, PRICE, NOTE FROM items",
         {{"ID", dtInteger, 0, fwtest::sdbInt, "items", true},
          {"NAME", dtString, 20, fwtest::sdbText, "items"},
          {"PRICE", dtFloat, 0, fwtest::sdbFloat, "items"},
          {"NOTE", dtBlob, 0, fwtest::sdbText, "items"}},
         "items", trackChanges);
    // The blob stays untouched: a blob written in a buffer counts as changed.
    Set(service().OldBuf, {Variant(1), Variant("a"), Variant(1.5)});
    Set(service().NewBuf, {Variant(1), Variant("a"), Variant(2.5)});
  }

  // The buffer is entered in the list that FreeBuffers clears, so callers must not free it, and it
  // is valid only until the next Open or TearDown.
  uint8_t* NewBuffer() {
    uint8_t* buf = rs->AllocRecBuf();
    rs->InitRecord(buf);
    rs->CreateComplexFields(buf, true);
    buffers.push_back(buf);
    return buf;
  }
  // Values go to the fields by position. Fields past the end of the list are not touched, which is
  // how NOTE stays unwritten when three values are given.
  void Set(uint8_t* buf, const std::vector<Variant>& values) {
    for (size_t i = 0; i < values.size(); ++i) rs->PutFieldAsVariant(rs->Fields->Items(int(i)), buf, values[i], false);
  }
  // The cast holds because Open creates the generator with this service class. Open must have run
  // first, as gen is null until then.
  TScriptGeneratorService& service() { return static_cast<TScriptGeneratorService&>(*gen->Service); }

  std::string Generate(TSQLGenStatementKind kind, bool modifiedOnly = false) {
    return gen->GenerateSQL(params, kind, modifiedOnly);
  }
  std::vector<Item> Items() {
    std::vector<Item> items;
    for (int i = 0; i < params.Count(); ++i) {
      const TDAParamInfo* p = params.GetItem(i);
      // The type is checked here for every parameter, so the expected lists need not carry it.
      EXPECT_EQ(p->ParamType, 1);
      items.push_back({p->ParamName, p->FieldDesc ? p->FieldDesc->Name : "", p->Old, p->Builder, p->StartPosition,
                       p->EndPosition});
    }
    return items;
  }
  // The statement prepares in SQLite against its tables.
  void ExpectPrepares(const std::string& sql, int markers = -1) {
    sqlite3_stmt* stmt = nullptr;
    // By default the number of markers must match params, so sql should come from the latest
    // Generate. A caller whose text was made without filling params passes the expected number in
    // markers.
    EXPECT_EQ(sqlite3_prepare_v2(connection->Db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(connection->Db);
    EXPECT_EQ(sqlite3_bind_parameter_count(stmt), markers < 0 ? params.Count() : markers) << sql;
    sqlite3_finalize(stmt);
  }

  // Members are destroyed in reverse order, so the generator goes before the record set and the
  // connection goes last. The raw pointers in buffers are freed by TearDown, not by the vector.
  TObjectPtr<TScriptConnection> connection = NewScriptConnection();
  TObjectPtr<TScriptRecordSet> rs;
  TObjectPtr<TDASQLGenerator> gen;
  TDAParamsInfo params;
  std::vector<uint8_t*> buffers;
};

TEST_F(GeneratorTest, InsertUpdateDeleteTexts) {
  OpenItems();
  ASSERT_NE(rs->IdentityField, nullptr);

  // The identity field ID is left out of the insert list, and out of the SET list further down. It
  // serves only to find the row.
  EXPECT_EQ(Generate(gsInsert), "INSERT INTO items\r\n  (NAME, PRICE, NOTE)\r\nVALUES\r\n  (?, ?, ?)");
  EXPECT_EQ(Items(), (std::vector<Item>{{"NAME", "NAME", false, &gen->ValuesSB, 1, 2},
                                        {"PRICE", "PRICE", false, &gen->ValuesSB, 4, 5},
                                        {"NOTE", "NOTE", false, &gen->ValuesSB, 7, 8}}));
  ExpectPrepares(Generate(gsInsert));

  EXPECT_EQ(Generate(gsUpdate),
            "UPDATE items\r\nSET\r\n  NAME = ?, PRICE = ?, NOTE = ?\r\nWHERE\r\n  ID = ?");
  // Positions for PRICE: "NAME = ?, " takes 10 characters and "PRICE = " another 8, so its marker
  // is at 19. The key parameter is marked old and named Old_ID, because the row must be found by
  // the value it had before the edit.
  EXPECT_EQ(Items(), (std::vector<Item>{{"NAME", "NAME", false, &gen->FieldsSB, 8, 9},
                                        {"PRICE", "PRICE", false, &gen->FieldsSB, 19, 20},
                                        {"NOTE", "NOTE", false, &gen->FieldsSB, 29, 30},
                                        {"Old_ID", "ID", true, &gen->ConditionSB, 6, 7}}));
  ExpectPrepares(Generate(gsUpdate));

  // Only the changed fields: the price, and the blob the owner reports.
  EXPECT_EQ(Generate(gsUpdate, true), "UPDATE items\r\nSET\r\n  PRICE = ?\r\nWHERE\r\n  ID = ?");
  service().ModifiedBlob = "NOTE";
  EXPECT_EQ(Generate(gsUpdate, true), "UPDATE items\r\nSET\r\n  PRICE = ?, NOTE = ?\r\nWHERE\r\n  ID = ?");
  // Cleared before the next check, as a reported blob alone would still produce an UPDATE.
  service().ModifiedBlob.clear();
  // Puts the price back to the old 1.5, so the rows match and the result is an empty text instead
  // of an UPDATE with an empty SET list.
  Set(service().NewBuf, {Variant(1), Variant("a"), Variant(1.5)});
  EXPECT_EQ(Generate(gsUpdate, true), "");  // nothing changed

  EXPECT_EQ(Generate(gsDelete), "DELETE FROM items\r\nWHERE\r\n  ID = ?");
  EXPECT_EQ(Items(), (std::vector<Item>{{"Old_ID", "ID", true, &gen->ConditionSB, 6, 7}}));
  ExpectPrepares(Generate(gsDelete));

  // A null key value is tested with IS NULL and has no parameter.
  Set(service().OldBuf, {Variant::Null()});
  // In SQL a comparison with = NULL is never true, so a marker bound to null would match no row.
  EXPECT_EQ(Generate(gsDelete), "DELETE FROM items\r\nWHERE\r\n  ID IS NULL");
  EXPECT_TRUE(params.Count() == 0);
  // Lock yields an empty text here, unlike an unknown kind, which raises.
  EXPECT_EQ(Generate(gsLock), "");
}

TEST_F(GeneratorTest, InsertOfTheChangedFieldsOnly) {
  OpenItems(true);
  // A fresh row is used because the one from OpenItems already has a price written to it, which
  // would join the insert list.
  uint8_t* fresh = NewBuffer();
  Set(fresh, {Variant::Null(), Variant("n")});
  service().NewBuf = fresh;
  EXPECT_EQ(Generate(gsInsert, true), "INSERT INTO items\r\n  (NAME)\r\nVALUES\r\n  (?)");
  rs->SetChanged(rs->Fields->Items(2), fresh, true);  // set to null on purpose
  EXPECT_EQ(Generate(gsInsert, true), "INSERT INTO items\r\n  (NAME, PRICE)\r\nVALUES\r\n  (?, ?)");
}

TEST_F(GeneratorTest, RefreshStatements) {
  OpenItems();
  // The key field is not read again. The other fields are selected under the numbered aliases _1
  // to _3.
  EXPECT_EQ(Generate(gsRefresh), "SELECT NAME AS _1, PRICE AS _2, NOTE AS _3 FROM items\r\nWHERE\r\n  ID = ?");
  EXPECT_TRUE(gen->RefreshListBuilt);
  // Here the key parameter is plain ID and not marked old, in contrast to update and delete.
  EXPECT_EQ(Items(), (std::vector<Item>{{"ID", "ID", false, &gen->ConditionSB, 6, 7}}));
  ExpectPrepares(Generate(gsRefresh));

  // From the statement itself: its condition replaced by the key condition.
  service().FinalSQL = "SELECT ID, NAME, PRICE FROM items WHERE PRICE > 1 ORDER BY NAME";
  // With the record set read-only, the refresh is built from FinalSQL: the key condition takes the
  // place of PRICE > 1, while ORDER BY stays.
  rs->SetProp(prReadOnly, Variant(true));
  const std::string fromSQL = Generate(gsRefresh);
  EXPECT_EQ(fromSQL, "SELECT ID, NAME, PRICE FROM items WHERE  \r\n  ID = ? ORDER BY NAME");
  EXPECT_FALSE(gen->RefreshListBuilt);
  ExpectPrepares(fromSQL);

  service().SourceSQL = "SELECT ID, NAME FROM items WHERE PRICE > 1";
  const std::string bySQL = Generate(gsRefreshBySQL);
  // This kind starts from SourceSQL and keeps its condition. The parentheses matter once that
  // condition contains OR: without them, AND would bind only to its last part and rows with other
  // keys could come back.
  EXPECT_EQ(bySQL, "SELECT ID, NAME FROM items WHERE (PRICE > 1) AND ID = ? ");
  EXPECT_EQ(Items(), (std::vector<Item>{{"Old_ID", "ID", true, &gen->ConditionSB, 6, 7}}));
  ExpectPrepares(bySQL);
}

TEST_F(GeneratorTest, OrderedSelectAndRowCount) {
  Open("SELECT i.ID, i.NAME, g.TITLE FROM items i, groups g WHERE i.ID = g.GID",
       {{"ID", dtInteger, 0, fwtest::sdbInt, "items"},
        {"NAME", dtString, 20, fwtest::sdbText, "items"},
        {"TITLE", dtString, 20, fwtest::sdbText, "groups", false, false, "TITLE"},
        {"GNAME", dtString, 20, fwtest::sdbText, "groups", false, false, "TITLE"}},
       "items");
  // GNAME is the record set's name for the column TITLE. Only the key fields stay in the select
  // list, where TITLE gets the alias GNAME, while ORDER BY uses the real column. Both are
  // qualified with the table aliases i and g.
  rs->SetProp(prKeyFields, Variant("ID;GNAME"));
  const std::string ordered = Generate(gsOrderedSelect);
  EXPECT_EQ(ordered, "SELECT i.ID, g.TITLE AS GNAME FROM items i, groups g WHERE i.ID = g.GID ORDER BY i.ID, g.TITLE");
  ExpectPrepares(ordered);

  service().FinalSQL = "SELECT a FROM t WHERE b = ?";
  EXPECT_EQ(Generate(gsRecCount), "SELECT COUNT(*) FROM (SELECT a FROM t WHERE b = ?)");
  // A closing semicolon or comment must go, since the text ends up inside parentheses. A semicolon
  // within a literal stays, and so does a comment in the middle together with its line break,
  // without which it would swallow the rest of the statement.
  struct Case {
    std::string sql, count;
  } cases[] = {
      {"SELECT a FROM t;", "SELECT COUNT(*) FROM (SELECT a FROM t)"},
      {"SELECT a FROM t ; -- all of it\n", "SELECT COUNT(*) FROM (SELECT a FROM t)"},
      {"SELECT a FROM t /* c */", "SELECT COUNT(*) FROM (SELECT a FROM t)"},
      {"SELECT a FROM t WHERE b = ';'", "SELECT COUNT(*) FROM (SELECT a FROM t WHERE b = ';')"},
      {"SELECT a -- x\nFROM t", "SELECT COUNT(*) FROM (SELECT a -- x\nFROM t)"},
  };
  for (const Case& c : cases) {
    service().SourceSQL = c.sql;
    // False takes the text from SourceSQL, true from FinalSQL, as the calls below show.
    EXPECT_EQ(gen->GenerateRecCountSQL(false), c.count) << c.sql;
  }
  service().FinalSQL = "";
  EXPECT_EQ(ErrorMessage([&] { gen->GenerateRecCountSQL(true); }), SNoSQLStatement);
  // A text holding only a semicolon and a comment counts as no statement at all.
  service().FinalSQL = " ; -- nothing";
  EXPECT_EQ(ErrorMessage([&] { gen->GenerateRecCountSQL(true); }), SNoSQLStatement);
  connection->Exec("CREATE TABLE t (a, b)");
  service().FinalSQL = "SELECT a FROM t WHERE b = ? ; -- end";
  // The marker count is given explicitly because this call does not fill params.
  ExpectPrepares(gen->GenerateRecCountSQL(true), 1);
}

TEST_F(GeneratorTest, NamesNeedingQuotes) {
  Open("SELECT \"item id\", \"unit price\", \"a\"\"q\" FROM \"my items\"",
       {{"item id", dtInteger, 0, fwtest::sdbInt, "\"my items\""},
        {"unit price", dtFloat, 0, fwtest::sdbFloat, "\"my items\""},
        {"a\"q", dtString, 10, fwtest::sdbText, "\"my items\""}},
       "\"my items\"");
  // The key name is passed in quotes because it contains a blank, while the column names above are
  // given bare.
  rs->SetProp(prKeyFields, Variant("\"item id\""));
  Set(service().OldBuf, {Variant(1), Variant(2.0), Variant("x")});
  Set(service().NewBuf, {Variant(1), Variant(3.0), Variant("y")});
  // No column is declared as identity, so the key field is written in the SET list as well as
  // tested in the condition. The quote inside a"q is doubled in the text.
  const std::string update = Generate(gsUpdate);
  EXPECT_EQ(update,
            "UPDATE \"my items\"\r\nSET\r\n  \"item id\" = ?, \"unit price\" = ?, \"a\"\"q\" = ?\r\nWHERE\r\n"
            "  \"item id\" = ?");
  EXPECT_EQ(params.GetItem(1)->ParamName, "\"unit price\"");
  // The Old_ prefix goes inside the quotes, so the whole name remains one quoted identifier.
  EXPECT_EQ(params.GetItem(3)->ParamName, "\"Old_item id\"");
  ExpectPrepares(update);
  for (TSQLGenStatementKind kind : {gsInsert, gsDelete, gsRefresh}) ExpectPrepares(Generate(kind));

  // With every name quoted.
  rs->GetCommand()->SetProp(prQuoteNames, Variant(true));
  rs->SetProp(prUpdatingTable, Variant("\"my items\""));
  const std::string insert = Generate(gsInsert);
  EXPECT_EQ(insert, "INSERT INTO \"my items\"\r\n  (\"item id\", \"unit price\", \"a\"\"q\")\r\nVALUES\r\n  (?, ?, ?)");
  ExpectPrepares(insert);
}

TEST_F(GeneratorTest, DispatchRefusalsAndEmptyStatements) {
  OpenItems();
  // Kinds the generator does not handle raise an error instead of giving an empty text.
  EXPECT_EQ(ErrorMessage([&] { Generate(TSQLGenStatementKind(6)); }), SBadStatementType);
  EXPECT_EQ(ErrorMessage([&] { Generate(TSQLGenStatementKind(9)); }), SBadStatementType);

  // Without an updating table there is nothing to generate.
  Open("SELECT 1 AS X", {{"X", dtInteger}});
  EXPECT_EQ(rs->GetUpdatingTableInfo(), nullptr);
  for (TSQLGenStatementKind kind : {gsInsert, gsUpdate, gsDelete, gsRefresh, gsRecCount})
    EXPECT_EQ(Generate(kind), "");

  // An updating table without a name.
  rs->TablesInfo->Add();
  // Selects an entry that exists but has no name. That is an error, whereas having no updating
  // table at all just gives empty statements.
  rs->UpdatingTableIndex = 0;
  EXPECT_EQ(ErrorMessage([&] { Generate(gsInsert); }), STableInfoNameNotProvided);

  // No key, no identity, no data field that is not a blob: no key condition.
  Open("SELECT NOTE FROM items", {{"NOTE", dtBlob, 0, fwtest::sdbText, "items"}}, "items");
  // The only field is a blob, which cannot be used to find the row.
  EXPECT_EQ(ErrorMessage([&] { Generate(gsDelete); }), SKeyFieldsNotFoundForCondition);
  // Without key and identity the data fields make the condition.
  Open("SELECT NAME, PRICE FROM items",
       {{"NAME", dtString, 20, fwtest::sdbText, "items"}, {"PRICE", dtFloat, 0, fwtest::sdbFloat, "items"}},
       "items");
  // The old values must not be null here, or the condition would use IS NULL instead of markers.
  Set(service().OldBuf, {Variant("a"), Variant(1.0)});
  EXPECT_EQ(Generate(gsDelete), "DELETE FROM items\r\nWHERE\r\n  NAME = ? AND PRICE = ?");
}

TEST_F(GeneratorTest, SimpleStatementsAndClone) {
  OpenItems();
  // The order text is trimmed and the table name is quoted only if it needs it. A blank order
  // text, as in the next call, leaves out ORDER BY altogether.
  EXPECT_EQ(gen->GenerateTableSQL("my table", "  ID DESC "), "SELECT * FROM \"my table\"\r\nORDER BY ID DESC\r\n");
  EXPECT_EQ(gen->GenerateTableSQL("items", " "), "SELECT * FROM items\r\n");
  EXPECT_EQ(gen->GenerateSelectValues("1, 2"), "SELECT 1, 2");
  EXPECT_EQ(gen->GenerateEmptyTableSQL("my \"t\""), "DELETE FROM \"my \"\"t\"\"\"");
  // A condition that is never true gives the columns of the statement without any rows.
  EXPECT_EQ(gen->GenerateFalseCondition(), "SELECT ID, NAME, PRICE, NOTE FROM items\r\nWHERE 1=0 ");
  ExpectPrepares(gen->GenerateFalseCondition());
  // A valid name is an underscore followed by digits only, so "_12" gives 12. Anything else gives
  // -1.
  EXPECT_EQ(gen->ParamIndexFromName("_12"), 12);
  EXPECT_EQ(gen->ParamIndexFromName("_"), -1);
  EXPECT_EQ(gen->ParamIndexFromName("_1x"), -1);
  EXPECT_EQ(gen->ParamIndexFromName("12"), -1);

  TObjectPtr<TSQLGenerator> clone = gen->Clone();
  auto* copy = dynamic_cast<TDASQLGenerator*>(clone.get());
  ASSERT_NE(copy, nullptr);
  // The clone shares the record set and command with the original but gets a service object of its
  // own, of the same class.
  EXPECT_EQ(copy->RecordSet, rs.get());
  EXPECT_EQ(copy->Command, rs->GetCommand());
  EXPECT_EQ(copy->Service->ClassName(), "TScriptGeneratorService");
  EXPECT_NE(copy->Service.get(), gen->Service.get());

  // Without a command the global SQL info and the base lexer serve.
  TObjectPtr<TDASQLGenerator> loose = TDASQLGenerator::Class.Create(TScriptGeneratorService::Class);
  EXPECT_EQ(loose->SQLInfo(), GlobalSQLInfo);
  EXPECT_EQ(loose->GenerateEmptyTableSQL("a b"), "DELETE FROM \"a b\"");
}

}  // namespace
}  // namespace ostrix
