// The SQLite record set fetching in stages (keys first, complete rows by key
// in batches) and reading encrypted field values, on real SQLite databases;
// stored encrypted values as another SQLite reader (Python's sqlite3) sees
// them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/MemDataBlob.h"
#include "framework/CREncryption.h"
#include "framework/DASQLGenerator.h"
#include "platform/Exceptions.h"
#include "sqlengine/CRVirtualData.h"
#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteProps.h"
#include "sqlengine/SQLiteRecordSet.h"
#include "sqlengine/SQLiteTestSupport.h"
#include "tools/Fixtures.h"
#include "tools/AwkwardNames.h"
#include "tools/MdbTools.h"

namespace ostrix {
namespace {

using litetest::Exec;
using litetest::Open;

// Gives the what() text of whatever std::exception the action throws, and an empty string when it
// returns normally. A test that compares with a message therefore also fails when nothing is
// thrown.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

// Every statement SQLite starts on the connection, with its bound values.
class StatementLog {
public:
  // SQLite keeps one trace callback per connection, so a second log on the same connection would
  // take over from the first. The callback holds this object's address, so the log must stay where
  // it is while it is registered.
  explicit StatementLog(sqlite3* db) : db_(db) { sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &Trace, this); }
  // An empty event mask and a null callback switch tracing off, so SQLite cannot call into a log
  // that has gone out of scope while the connection lives on.
  ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  std::vector<std::string> Statements;

private:
  static int Trace(unsigned, void* context, void* stmt, void*) {
    // For this event the third argument is the prepared statement and the fourth its unexpanded
    // text, which is ignored. The expanded text has the bound values written in place of the
    // markers, is allocated by SQLite and has to go back through sqlite3_free.
    char* text = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    // The expansion can be null, for instance when memory runs out. An empty entry is stored then,
    // so the number of entries still equals the number of statements started.
    static_cast<StatementLog*>(context)->Statements.push_back(text ? text : "");
    sqlite3_free(text);
    return 0;
  }
  sqlite3* db_;
};

class LiteRecordSetTest : public ::testing::Test {
protected:
  // The record set comes back closed. Parameters, fetch options and the encryptor are set on it
  // before the test calls Open().
  TObjectPtr<TSQLiteRecordSet> NewRecordSet(const std::string& sql) {
    auto rs = litetest::Downcast<TSQLiteRecordSet>(TSQLiteRecordSet::Class.Create());
    rs->SetConnection(connection.get());
    rs->SetSQL(sql);
    return rs;
  }

  // Switches the staged fetch on, keyed by keys, fetchRows rows a batch.
  void EnableSmartFetch(TSQLiteRecordSet& rs, const std::string& keys, int fetchRows) {
    rs.SetProp(prKeyFields, Variant(keys));
    rs.SetProp(prFetchRows, Variant(fetchRows));
    // The fixture's vector holds a reference to each generator until teardown, which comes after
    // the test's local record sets are gone, so the pointer taken from get() below stays valid for
    // them.
    generators.push_back(TDASQLGenerator::Class.Create(TSQLGeneratorService::Class));
    generators.back()->SetRecordSet(&rs);
    rs.SQLGenerator = generators.back().get();
    // This has to be set before Open(), which starts from the describing state. A successful
    // staged open leaves the state at sfRowsByKeys.
    rs.SmartFetchState = sfDescribing;
  }

  // The result is a snapshot of the linked list. A fetch that finds rows deleted takes their items
  // out of the list, so the snapshot must be taken again after such a fetch.
  static std::vector<TItemHeader*> Items(TCRRecordSet& rs) {
    std::vector<TItemHeader*> items;
    for (TItemHeader* item = rs.FirstItem; item; item = item->Next) items.push_back(item);
    return items;
  }
  // Reads only what the record holds now and fetches nothing. A field not fetched yet therefore
  // gives "<null>", just like a field that is NULL in the database.
  static std::string Text(TCRRecordSet& rs, TItemHeader* item, const std::string& name) {
    Variant value;
    rs.GetFieldAsVariant(rs.FindField(name), rs.ItemRecord(item), value, false);
    return value.IsNull() || value.IsEmpty() ? "<null>" : VarToStr(value);
  }
  static void Fetch(TCRRecordSet& rs, TItemHeader* item) { rs.EnsureRecordFetched(rs.ItemRecord(item), nullptr); }
  static std::vector<uint8_t> States(TCRRecordSet& rs) {
    std::vector<uint8_t> states;
    for (TItemHeader* item : Items(rs)) states.push_back(rs.GetRowFetchState(rs.ItemRecord(item)));
    return states;
  }
  // Each row as "v1|v2|..." of the named fields; every row completed first.
  static std::vector<std::string> Rows(TCRRecordSet& rs, const std::vector<std::string>& names) {
    std::vector<std::string> rows;
    for (TItemHeader* item = rs.FirstItem; item; item = item->Next) {
      // Each row is read straight after its own fetch, because completing a later batch can put
      // earlier rows back to keys only. Fetching all rows first and reading them afterwards would
      // give "<null>" for many fields.
      Fetch(rs, item);
      std::string row;
      for (const std::string& name : names) row += (row.empty() ? "" : "|") + Text(rs, item, name);
      rows.push_back(row);
    }
    return rows;
  }

  // GoogleTest builds a new fixture object for each test, so each test begins with its own
  // connection. Being declared before the generators, the connection is destroyed after them.
  TObjectPtr<TSQLiteConnection> connection = Open();
  std::vector<TObjectPtr<TDASQLGenerator>> generators;
};

// ---------------------------------------------------------------------------
// Staged fetch

class LiteSmartFetchTest : public LiteRecordSetTest {
protected:
  void SetUp() override {
    // ID is an INTEGER PRIMARY KEY and so SQLite's own row number. A plain scan gives the rows in
    // ID order, which lets the tests rely on item index i holding ID i + 1, with X equal to ID.
    Exec(*connection,
         "CREATE TABLE t (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), X INTEGER, G INTEGER, NOTE TEXT);"
         "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 60) "
         "INSERT INTO t SELECT i, 'name' || i, i, i % 3, 'note' || i FROM c");
  }
};

TEST_F(LiteSmartFetchTest, KeysFirstThenBatchesAroundTheRowRead) {
  auto rs = NewRecordSet("SELECT ID, NAME, X, NOTE FROM t");
  EnableSmartFetch(*rs, "ID", 25);
  // The log starts before Open() so that it catches the key query, which runs during the open.
  StatementLog log(connection->Handle());
  rs->Open();
  EXPECT_EQ(rs->SmartFetchState, sfRowsByKeys);
  EXPECT_EQ(rs->RecordCount, 60);
  // back() on an empty vector is undefined, hence the fatal check. Only the last statement is
  // compared, which leaves room for others that the open may start before it.
  ASSERT_FALSE(log.Statements.empty());
  EXPECT_EQ(log.Statements.back(), "SELECT ID FROM t");
  EXPECT_EQ(States(*rs), std::vector<uint8_t>(60, TCRRecordSet::rfKeysOnly));
  std::vector<TItemHeader*> items = Items(*rs);
  // Both reads happen without a fetch: the key is already there, while NOTE is still missing from
  // the record.
  EXPECT_EQ(Text(*rs, items[29], "ID"), "30");
  EXPECT_EQ(Text(*rs, items[29], "NOTE"), "<null>");

  // Row 30: rows 30 to 54 in one statement, forward first.
  log.Statements.clear();
  Fetch(*rs, items[29]);
  ASSERT_EQ(log.Statements.size(), 1u);
  std::string expected = "SELECT ID, NAME, X, NOTE FROM t\r\nWHERE  (";
  // The keys show as literals because the log expands bound values. The text runs "(ID=30) OR
  // (ID=31)" and so on up to 54, which makes 25 conditions for a batch of 25.
  for (int id = 30; id <= 54; ++id) expected += (id == 30 ? "(ID=" : " OR (ID=") + std::to_string(id) + ")";
  expected += ") ";
  EXPECT_EQ(log.Statements[0], expected);
  for (int i = 0; i < 60; ++i) {
    // Item indexes are one less than IDs, so rows 30 to 54 are indexes 29 to 53.
    const bool complete = i >= 29 && i <= 53;
    TItemHeader* item = items[static_cast<size_t>(i)];
    EXPECT_EQ(rs->GetRowFetchState(rs->ItemRecord(item)),
              complete ? TCRRecordSet::rfComplete : TCRRecordSet::rfKeysOnly)
        << i;
    if (complete) {
      EXPECT_EQ(Text(*rs, item, "NAME"), "name" + std::to_string(i + 1));
      EXPECT_EQ(Text(*rs, item, "NOTE"), "note" + std::to_string(i + 1));
      EXPECT_EQ(Text(*rs, item, "X"), std::to_string(i + 1));
    }
  }

  // Row 1: the last batch goes back to its keys; the last row reaches back.
  Fetch(*rs, items[0]);
  std::vector<uint8_t> expectedStates(60, TCRRecordSet::rfKeysOnly);
  for (int i = 0; i < 25; ++i) expectedStates[static_cast<size_t>(i)] = TCRRecordSet::rfComplete;
  EXPECT_EQ(States(*rs), expectedStates);
  // No rows follow index 59, so the batch fills up backwards: 59 - 25 + 1 = 35 is its first index,
  // and that item holds ID 36.
  Fetch(*rs, items[59]);
  EXPECT_EQ(rs->GetRowFetchState(rs->ItemRecord(items[35])), TCRRecordSet::rfComplete);
  EXPECT_EQ(Text(*rs, items[35], "NOTE"), "note36");
  // The command has one parameter for each key of the batch; the user's statement has none of its
  // own.
  EXPECT_EQ(rs->GetCommand()->Params.Count(), 25);

  // Every row reads as the plain fetch reads it.
  auto plain = NewRecordSet("SELECT ID, NAME, X, NOTE FROM t");
  plain->SetProp(prFetchAll, Variant(true));
  plain->Open();
  EXPECT_EQ(Rows(*rs, {"ID", "NAME", "X", "NOTE"}), Rows(*plain, {"ID", "NAME", "X", "NOTE"}));

  // Closing gives the command the user's statement back; opening again
  // stages again.
  rs->Close();
  // The batches ran through the same command with a generated text and key parameters. Both must
  // be gone after Close(), or the next open would stage a statement that is already narrowed to
  // one batch.
  EXPECT_EQ(rs->GetCommand()->SQL, "SELECT ID, NAME, X, NOTE FROM t");
  EXPECT_EQ(rs->GetCommand()->Params.Count(), 0);
  rs->Open();
  EXPECT_EQ(rs->RecordCount, 60);
  EXPECT_EQ(rs->SmartFetchState, sfRowsByKeys);
}

TEST_F(LiteSmartFetchTest, RowsDeletedSinceTheOpenVanish) {
  auto rs = NewRecordSet("SELECT ID, NAME FROM t");
  EnableSmartFetch(*rs, "ID", 10);
  rs->Open();
  // The record set has already read its 60 keys, so it still lists the three rows until a batch
  // asks for them and does not get them back.
  Exec(*connection, "DELETE FROM t WHERE ID IN (5, 6, 12)");
  std::vector<TItemHeader*> items = Items(*rs);
  // Rows 5 to 14 in one batch: all three went with it.
  Fetch(*rs, items[4]);
  // 60 - 3 = 57. The row the fetch was called for, ID 5, is itself among those removed, and that
  // raises no error here.
  EXPECT_EQ(rs->RecordCount, 57);
  // The earlier snapshot still points at the removed items, so it is taken again. The list now
  // runs 1, 2, 3, 4, 7, 8, 9, 10, 11, 13, which puts ID 7 at index 4 and ID 13 at index 9.
  items = Items(*rs);
  EXPECT_EQ(Text(*rs, items[4], "ID"), "7");
  EXPECT_EQ(Text(*rs, items[4], "NAME"), "name7");
  EXPECT_EQ(Text(*rs, items[9], "NAME"), "name13");
  std::vector<std::string> rows = Rows(*rs, {"ID"});
  EXPECT_EQ(rows.size(), 57u);
  EXPECT_EQ(rs->RecordCount, 57);

  // With fields fetched along with the keys, a vanished row is an error.
  auto withPass = NewRecordSet("SELECT ID, NAME, X FROM t");
  EnableSmartFetch(*withPass, "ID", 10);
  // Fields named in this option are read together with the keys, so NAME has its value below
  // before any row is fetched.
  withPass->SetProp(prRecordSetOption86, Variant("NAME"));
  withPass->Open();
  items = Items(*withPass);
  EXPECT_EQ(Text(*withPass, items[0], "NAME"), "name1");
  Exec(*connection, "DELETE FROM t WHERE ID = 1");
  EXPECT_EQ(ErrorOf([&] { Fetch(*withPass, items[0]); }), "Record is not found");
}

TEST_F(LiteSmartFetchTest, GroupedStatementWithParametersAroundTheKeysGivesThePlainRows) {
  // 400 rows spread over i % 80 make 80 groups of 5 rows each. COUNT(*) < 5 thus keeps only groups
  // that lost at least one row to the condition on X.
  Exec(*connection,
       "CREATE TABLE s (ID INTEGER PRIMARY KEY, X INTEGER, G INTEGER);"
       "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 400) "
       "INSERT INTO s SELECT i, (i * 37) % 101, i % 80 FROM c");
  const std::string sql =
      "SELECT G, SUM(X) AS TOTAL, COUNT(*) AS N FROM s WHERE X > ? GROUP BY G HAVING SUM(X) > ? AND COUNT(*) < ?";
  // Values are given in the order of the markers: 20 for X, 150 for the sum, 5 for the count. A
  // failed ASSERT in here leaves only the lambda, not the test.
  auto setParams = [](TCRRecordSet& rs) {
    const int values[] = {20, 150, 5};
    TCRCommand* command = rs.GetCommand();
    ASSERT_EQ(command->Params.Count(), 3);
    for (int i = 0; i < 3; ++i) {
      command->Params.GetItem(i)->SetDataType(dtInteger);
      command->Params.GetItem(i)->SetValue(Variant(values[i]));
    }
  };
  auto plain = NewRecordSet(sql);
  setParams(*plain);
  plain->SetProp(prFetchAll, Variant(true));
  plain->Open();
  const std::vector<std::string> expected = Rows(*plain, {"G", "TOTAL", "N"});
  // Some groups are left out by each condition.
  ASSERT_GT(expected.size(), 20u);
  ASSERT_LT(expected.size(), 80u);

  // Size 1 gives each group a statement of its own. With more than 20 groups, size 7 still needs
  // at least three batches, so the user's values are bound again beside changing keys.
  for (const int fetchRows : {1, 7, 25}) {
    SCOPED_TRACE(fetchRows);
    auto rs = NewRecordSet(sql);
    setParams(*rs);
    EnableSmartFetch(*rs, "G", fetchRows);
    StatementLog log(connection->Handle());
    rs->Open();
    EXPECT_EQ(rs->RecordCount, static_cast<int>(expected.size()));
    EXPECT_EQ(Rows(*rs, {"G", "TOTAL", "N"}), expected);
    // The user's values stand at their markers around the keys.
    const std::string& last = log.Statements.back();
    // The key condition joins the WHERE clause, ahead of the grouping. That leaves the totals
    // right because G is the grouping column: a group is kept or dropped whole. The key values
    // then stand between the user's first value and the two HAVING values, which must still reach
    // their own markers.
    EXPECT_NE(last.find("WHERE (X > 20) AND  ((G="), std::string::npos) << last;
    EXPECT_NE(last.find("HAVING SUM(X) > 150 AND COUNT(*) < 5"), std::string::npos) << last;
  }
}

// The statements the generator writes name the key column quoted when it is
// a word SQLite reserves, in any case, or holds characters no bare name may.
TEST_F(LiteSmartFetchTest, KeyColumnsNamedByKeywordsAreQuoted) {
  // Names from three forms are gathered, leaving out those that the key list syntax itself would
  // read differently or that begin or end with a space.
  std::vector<std::string> names;
  for (int form = 0; form < 3; ++form)
    for (const std::string& name : testing::AwkwardNames(form))
      // The key list is SQL text of its own: ";" separates, brackets quote.
      if (name.find(';') == std::string::npos && name.front() != '[' && name.front() != ' ' && name.back() != ' ')
        names.push_back(name);
  auto messageOf = [](const std::function<void()>& body) {
    try {
      body();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  int n = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Each name gets its own table, k0, k1 and so on, so the awkward part is the column name
    // alone.
    const std::string table = "k" + std::to_string(n++);
    Exec(*connection, "CREATE TABLE " + table + " (" + DoubleQuoted(name) + " INTEGER, V TEXT);"
                      "INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    // With SELECT * the test's own query never spells the key column, so wherever the name appears
    // in the logged batch statement the generator wrote it.
    auto rs = NewRecordSet("SELECT * FROM " + table);
    // Two rows a batch over three rows takes more than one batch, so the quoted name has to work
    // in repeated key statements.
    EnableSmartFetch(*rs, name, 2);
    StatementLog log(connection->Handle());
    // An exception is turned into text and compared with an empty string, so a failure shows
    // SQLite's or the engine's message next to the traced name.
    ASSERT_EQ(messageOf([&] { rs->Open(); }), "");
    ASSERT_EQ(messageOf([&] { EXPECT_EQ(Rows(*rs, {"V"}), (std::vector<std::string>{"a", "b", "c"})); }), "");
    ASSERT_FALSE(log.Statements.empty());
    // Quoted by the SQL info (in brackets, or double quotes when the name
    // holds a bracket), never bare.
    const std::string& last = log.Statements.back();
    EXPECT_TRUE(last.find(connection->GetSQLInfo()->QuoteName(name)) != std::string::npos) << last;
  }
}

// A batch adds its key condition before LIMIT and OFFSET apply, so those would cut the batch
// again. With LIMIT 5 OFFSET 2, a batch of five keys would match five rows and OFFSET would drop
// two, leaving three that look deleted. Such statements are refused while opening, before any row
// is lost.
TEST_F(LiteSmartFetchTest, StatementsThatWouldLoseRowsAreRefusedAtOpen) {
  struct Case {
    std::string sql;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"SELECT ID, NAME FROM t LIMIT 10",
       "Smart fetch cannot be used with a statement that limits its rows (LIMIT)"},
      {"SELECT ID, NAME FROM t WHERE X > 3 ORDER BY X LIMIT 5 OFFSET 2",
       "Smart fetch cannot be used with a statement that limits its rows (LIMIT)"},
      {"DELETE FROM t", "Only SELECT statement is allowed"},
  };
  for (const Case& c : cases) {
    auto rs = NewRecordSet(c.sql);
    EnableSmartFetch(*rs, "ID", 5);
    EXPECT_EQ(ErrorOf([&] { rs->Open(); }), c.message) << c.sql;
    EXPECT_EQ(rs->GetCommand()->SQL, c.sql) << "the user's statement comes back";
  }
  // The DELETE must be refused before it runs, not after, so the table still has all 60 rows.
  EXPECT_EQ(litetest::Scalar(*connection, "SELECT COUNT(*) FROM t"), "60") << "nothing was deleted";
  // A LIMIT inside a sub-query cuts no batch.
  auto inner = NewRecordSet("SELECT ID, NAME FROM t WHERE ID IN (SELECT ID FROM t ORDER BY ID DESC LIMIT 3)");
  // The sub-query picks 60, 59 and 58 whatever keys the outer WHERE adds, so both batches see the
  // same three candidates.
  EnableSmartFetch(*inner, "ID", 2);
  inner->Open();
  EXPECT_EQ(Rows(*inner, {"ID", "NAME"}), (std::vector<std::string>{"58|name58", "59|name59", "60|name60"}));
}

// ---------------------------------------------------------------------------
// Encrypted fields

class LiteEncryptedFieldTest : public LiteRecordSetTest {
protected:
  // The same encryptor object writes the values in Run and reads them in the record sets, so both
  // sides work with one password.
  void SetUp() override { encryptor->SetPassword("secret"); }

  // Runs one statement, its parameters typed and valued, the flagged ones
  // encrypting.
  void Run(const std::string& sql, const std::vector<std::pair<uint16_t, Variant>>& values,
           const std::vector<bool>& encrypted) {
    // Entries of values go to the parameters by position, in the order the markers have in the
    // statement.
    auto command = litetest::NewCommand(*connection, sql);
    for (size_t i = 0; i < values.size(); ++i) {
      TParamDesc* param = command->Params.GetItem(static_cast<int>(i));
      param->SetDataType(values[i].first);
      // The flag list may be shorter than the value list; parameters without a flag are stored
      // plain.
      if (i < encrypted.size() && encrypted[i])
        param->SetEncryptor(TCREncryptorUtils::GetEncryptValueFunc(encryptor.get()));
      // Blobs arrive as object references and are bound through SetObject; all other values go
      // through SetValue. The caller keeps its own reference to the blob and releases it after Run
      // returns.
      if (values[i].second.VType() == varObjectRef)
        param->SetObject(TSharedObject::FromVariant(values[i].second));
      else
        param->SetValue(values[i].second);
    }
    command->Execute();
  }

  TObjectPtr<TCREncryptor> encryptor = CreateObject<TCREncryptor>();
};

std::string TagHex() {
  std::string hex;
  // Room for two digits and the terminating zero that snprintf writes.
  char digits[3];
  for (uint8_t b : EncryptedDataTag) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    hex += digits;
  }
  return hex;
}

// Writes encrypted and plain values to a file, checks the stored form with Python, then reads the
// same rows back through a record set, so the storage format and the decryption are checked
// separately.
TEST_F(LiteEncryptedFieldTest, AnotherReaderSeesTagFirstHexTheRecordSetPlainValues) {
  testing::TempDir dir;
  const std::string file = dir.File("enc.db");
  connection = litetest::OpenWith(file, [](TSQLiteConnection& c) { c.SetProp(prLiteCreateDatabase, Variant(true)); });
  Exec(*connection, "CREATE TABLE e (ID INTEGER, S VARCHAR(200), M TEXT, B BLOB)");
  // Plain lengths n: 1, 7, 40; the memo 100 bytes. Blowfish and SHA-1 (B 8,
  // H 20): D = 8 * ((n + 28) div 8 + 1).
  auto encryptedSize = [](size_t n) { return 8 * ((n + 28) / 8 + 1); };
  // The sizes come to 32 for n = 1 ((1 + 28) / 8 = 3, plus 1, times 8), 40 for n = 7 and 72 for n
  // = 40. The memo of 100 gives 136. The longest text thus takes 2 * (24 + 72) = 192 digits,
  // within the 200 declared for S.
  const std::vector<std::string> texts = {"a", "seven!!", std::string(40, 'x')};
  const std::string memoText(100, 'm');
  for (size_t i = 0; i < texts.size(); ++i) {
    TBlob* memo = NewSharedObject<TBlob>(false);
    memo->SetAsString(memoText);
    Run("INSERT INTO e VALUES (:id, :s, :m, NULL)",
        {{dtInteger, Variant(static_cast<int>(i + 1))}, {dtString, Variant(texts[i])}, {dtMemo, Variant::ObjectRef(memo)}},
        {false, true, true});
    // Gives up the reference taken when the memo was created; the next round makes a new one.
    memo->Release();
  }
  TBlob* bytes = NewSharedObject<TBlob>(false);
  // Holds a zero byte, which would end a C string, and bytes that are not valid UTF-8, so treating
  // the value as text anywhere would damage it.
  const std::vector<uint8_t> binary = {0, 1, 2, 0xFE, 0xFF};
  bytes->SetAsBytes(binary);
  Run("INSERT INTO e VALUES (4, NULL, NULL, :b)", {{dtBlob, Variant::ObjectRef(bytes)}}, {true});
  bytes->Release();
  // An unencrypted value in the same column as encrypted ones, used at the end to show that the
  // two can be told apart row by row.
  Run("INSERT INTO e VALUES (5, :s, NULL, NULL)", {{dtString, Variant("plain")}}, {false});
  // The file is closed here before another process opens it.
  connection->Disconnect();

  // Python's sqlite3 module reads the file: text of 2 x (24 + D) upper-case
  // hexadecimal digits, the tag first.
  const std::string script =
      "import sqlite3, sys\n"
      "db = sqlite3.connect(sys.argv[1])\n"
      "for id, s, m, b in db.execute('SELECT ID, S, M, B FROM e ORDER BY ID'):\n"
      "    print(id, type(s).__name__, s, type(m).__name__, m, type(b).__name__, b.hex().upper() if b else b)\n";
  // Python's -c takes the script as text, and the file name after it becomes sys.argv[1].
  const testing::ToolResult python = testing::RunTool({"/usr/bin/python3", "-c", script, file});
  ASSERT_EQ(python.ExitCode, 0) << python.Err;
  std::vector<std::vector<std::string>> lines;
  {
    std::string line;
    for (char ch : python.Out) {
      if (ch != '\n') {
        line += ch;
        continue;
      }
      std::vector<std::string> words;
      std::string word;
      // The added space ends the last word of the line. Splitting on spaces is enough because none
      // of the printed values contains one, so each line gives seven words: the ID, then a type
      // name and a value for S, M and B.
      for (char w : line + " ") {
        if (w == ' ') {
          words.push_back(word);
          word.clear();
        } else {
          word += w;
        }
      }
      lines.push_back(words);
      line.clear();
    }
  }
  ASSERT_EQ(lines.size(), 5u) << python.Out;
  auto isHex = [](const std::string& s) { return s.find_first_not_of("0123456789ABCDEF") == std::string::npos; };
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::vector<std::string>& row = lines[i];
    ASSERT_EQ(row.size(), 7u) << python.Out;
    EXPECT_EQ(row[1], "str");
    // For "a" this is 2 * (24 + 32) = 112 digits.
    EXPECT_EQ(row[2].size(), 2 * (24 + encryptedSize(texts[i].size()))) << row[2];
    EXPECT_EQ(row[2].substr(0, 32), TagHex());
    EXPECT_TRUE(isHex(row[2])) << row[2];
    EXPECT_EQ(row[3], "str") << "a memo blob is stored as its hexadecimal text";
    EXPECT_EQ(row[4].size(), 2 * (24 + encryptedSize(memoText.size())));
    EXPECT_EQ(row[4].substr(0, 32), TagHex());
    EXPECT_TRUE(isHex(row[4]));
  }
  // A blob holds the envelope's bytes: 24 + D of them, the tag first.
  EXPECT_EQ(lines[3][5], "bytes");
  // hex() writes two digits per byte, so the five bytes, stored as 24 + 40 = 64, print as 128
  // digits. The column itself holds raw bytes, unlike S and M.
  EXPECT_EQ(lines[3][6].size(), 2 * (24 + encryptedSize(binary.size())));
  EXPECT_EQ(lines[3][6].substr(0, 32), TagHex());
  EXPECT_EQ(lines[4][2], "plain");

  // The record set reads them plain through prEncryptedFields.
  connection = litetest::Open(file);
  auto rs = NewRecordSet("SELECT ID, S, M, B FROM e ORDER BY ID");
  // The encryptor and the list of encrypted fields are both set before Open(), since the rows are
  // read during it.
  rs->Encryptor = encryptor.get();
  rs->SetProp(prEncryptedFields, Variant("S;M;B"));
  rs->SetProp(prFetchAll, Variant(true));
  rs->Open();
  std::vector<TItemHeader*> items = Items(*rs);
  ASSERT_EQ(items.size(), 5u);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(Text(*rs, items[i], "S"), texts[i]);
    EXPECT_EQ(Text(*rs, items[i], "M"), memoText);
  }
  EXPECT_EQ(rs->GetBlob(rs->FindField("B"), rs->ItemRecord(items[3]))->GetAsBytes(), binary);
  EXPECT_EQ(Text(*rs, items[4], "S"), "plain");
  // The bit is kept per field and row: the value written without encryption comes back unchanged
  // with the bit clear, while the first row's S has it set.
  EXPECT_FALSE(rs->GetEncryptionBit(rs->FindField("S"), rs->ItemRecord(items[4])));
  EXPECT_TRUE(rs->GetEncryptionBit(rs->FindField("S"), rs->ItemRecord(items[0])));
}

// 30 rows in batches of 8 need at least four statements, so decryption has to work for rows
// completed by later batches as well as by the first.
TEST_F(LiteEncryptedFieldTest, StagedFetchDecryptsEveryBatch) {
  Exec(*connection, "CREATE TABLE e (ID INTEGER PRIMARY KEY, S VARCHAR(50))");
  for (int i = 1; i <= 30; ++i)
    Run("INSERT INTO e VALUES (:id, :s)", {{dtInteger, Variant(i)}, {dtString, Variant("value " + std::to_string(i))}},
        {false, true});
  auto rs = NewRecordSet("SELECT ID, S FROM e");
  rs->Encryptor = encryptor.get();
  rs->SetProp(prEncryptedFields, Variant("S"));
  EnableSmartFetch(*rs, "ID", 8);
  rs->Open();
  const std::vector<std::string> rows = Rows(*rs, {"ID", "S"});
  ASSERT_EQ(rows.size(), 30u);
  for (int i = 1; i <= 30; ++i)
    EXPECT_EQ(rows[static_cast<size_t>(i - 1)], std::to_string(i) + "|value " + std::to_string(i));
}

// A batch finds its rows by comparing the stored column with key values, so an encrypted key works
// only if the same plain text is stored the same way each time. The open must refuse other
// settings, because their batches would find no rows.
TEST_F(LiteEncryptedFieldTest, EncryptedKeysAreRefusedUnlessTheyEncryptAlike) {
  Exec(*connection, "CREATE TABLE k (CODE VARCHAR(100), V INTEGER)");
  // Set before the inserts so that the stored keys carry no header. Changing the header in the
  // loop below affects the record set's side only, not these rows.
  encryptor->DataHeader = ehNone;
  for (int i = 1; i <= 5; ++i)
    Run("INSERT INTO k VALUES (:c, :v)", {{dtString, Variant("c" + std::to_string(i))}, {dtInteger, Variant(i)}},
        {true, false});
  struct Case {
    TCREncDataHeader header;
    std::string keyPass;
    bool accepted;
  };
  // The first case breaks only the header condition, the second only the need to fetch CODE with
  // the keys, and the third meets both.
  for (const Case& c : {Case{ehTagAndHash, "CODE", false}, Case{ehNone, "", false}, Case{ehNone, "CODE", true}}) {
    SCOPED_TRACE(std::to_string(c.header) + " " + c.keyPass);
    encryptor->DataHeader = c.header;
    auto rs = NewRecordSet("SELECT CODE, V FROM k");
    rs->Encryptor = encryptor.get();
    rs->SetProp(prEncryptedFields, Variant("CODE"));
    rs->SetProp(prRecordSetOption86, Variant(c.keyPass));
    EnableSmartFetch(*rs, "CODE", 2);
    if (!c.accepted) {
      EXPECT_EQ(ErrorOf([&] { rs->Open(); }),
                "Smart fetch cannot select rows by the encrypted key field CODE: its values must be encrypted "
                "without header and fetched with the keys");
      // As with the other refused statements, a failed open leaves the user's own text in the
      // command.
      EXPECT_EQ(rs->GetCommand()->SQL, "SELECT CODE, V FROM k");
      continue;
    }
    rs->Open();
    // Five rows at two a batch take several key statements, and CODE must come out decrypted
    // although the rows are selected by its encrypted form.
    EXPECT_EQ(Rows(*rs, {"CODE", "V"}), (std::vector<std::string>{"c1|1", "c2|2", "c3|3", "c4|4", "c5|5"}));
  }
}

}  // namespace
}  // namespace ostrix
