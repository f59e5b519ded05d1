// The generic Access connection: Access statements through TAccessCommand's
// lexer, back-quoted names, the modes and their option errors, a direct
// connection working on copies of real files through the engine
// connection's classes, sharing the engine connection, mapping rules in
// Access type codes, and the file creation of the non-direct mode.
#include "provider/AccessCommand.h"
#include "provider/AccessConnection.h"
#include "provider/AccessConnector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jet/JetConsts.h"
#include "platform/FileIO.h"
#include "provider/JetVirtualCommand.h"
#include "provider/JetVirtualConnection.h"
#include "provider/JetVirtualRecordSet.h"
#include "sqlengine/VirtualDataTypeMap.h"
#include "tools/Fixtures.h"
#include "tools/MdbTools.h"
#include "provider/ProviderTestSupport.h"

namespace ostrix {
namespace {

using namespace providertest;

using testing::FixturePath;
using testing::TempCopy;
using testing::TempDir;

// ---------------------------------------------------------------------------
// Access statements through the command's lexer

struct StatementCase {
  const char* sql;
  uint8_t sqlType;
  // Marker names in the order they appear in the statement. An unnamed marker is called "p" plus
  // its zero-based position among the markers, so in the UPDATE case :x takes position 0 and the
  // question mark after it becomes "p1", while the lone one in the DELETE case is "p0".
  std::vector<std::string> params;
  // Compared for stQuery cases alone. The others leave it empty even where the statement names a
  // table, as UPDATE T does.
  std::vector<std::string> tables;
};

// Each case goes through SetSQL, then DetectSQLType, and then the kind, the parameter list and the
// rewritten text are read back. The names beginning with a digit, 2ndQuarter and 1st, check that
// the lexer takes them as names and not as a number followed by a word.
TEST(AccessCommand, StatementKindParametersAndTables) {
  const StatementCase cases[] = {
      {"SELECT TOP 5 PERCENT * FROM [Order Details] WHERE d > #1/1/2024# AND id = :id",
       stQuery,
       {"id"},
       {"[Order Details]"}},
      {"select distinctrow o.a from `Orders` o inner join [Order Details] d on d.id = o.id where o.k = :k",
       stQuery,
       {"k"},
       {"`Orders`", "[Order Details]"}},
      // A colon inside a date literal, a text or a bracketed name is no
      // marker; a question mark is named by its position.
      {"UPDATE T SET x = :x WHERE t = #12:30# AND s = 'a:b' AND [c:d] = ?", stUpdate, {"x", "p1"}, {}},
      {"INSERT INTO `My Table` (a, b) VALUES (:a, :b)", stInsert, {"a", "b"}, {}},
      {"DELETE FROM 2ndQuarter WHERE n = ?", stDelete, {"p0"}, {}},
      {"SELECT TOP 10 a FROM 1st, Second", stQuery, {}, {"`1st`", "Second"}},
      {"CREATE TABLE x (a INT)", stOther, {}, {}},
  };
  for (const StatementCase& c : cases) {
    SCOPED_TRACE(c.sql);
    // A new command for each case, so no parameters of the previous statement can be counted with
    // this one.
    TObjectPtr<TCRCommand> command = TAccessCommand::Class.Create();
    command->SetSQL(c.sql);
    command->DetectSQLType();
    EXPECT_EQ(command->SQLType, c.sqlType);
    std::vector<std::string> params;
    for (int i = 0; i < command->Params.Count(); ++i) params.push_back(command->Params.GetItem(i)->GetName());
    EXPECT_EQ(params, c.params);
    // FinalSQL must hold one question mark per parameter: ":a, :b" in the INSERT turns into two. A
    // colon wrongly taken as a marker inside #12:30# or 'a:b' would raise this count as well as
    // the parameter list.
    EXPECT_EQ(static_cast<size_t>(std::count(command->FinalSQL.begin(), command->FinalSQL.end(), '?')),
              c.params.size());
    if (c.sqlType == stQuery) {
      TCRTablesInfo tables(TCRTableInfo::Class);
      // Table names are parsed from the original text, not from FinalSQL. They come back
      // normalised: a bracketed or back-quoted name keeps its own quoting, and the bare 1st
      // returns as `1st` because it starts with a digit.
      command->GetSQLInfo()->ParseTablesInfo(c.sql, tables);
      std::vector<std::string> names;
      for (int i = 0; i < tables.Count(); ++i) names.push_back(tables.GetItem(i)->TableName);
      EXPECT_EQ(names, c.tables);
    }
  }
  EXPECT_EQ(&TAccessCommand::Class.GetParamDescClass(), &TAccessParamDesc::Class);
  EXPECT_EQ(&TAccessCommand::Class.GetMapRulesClass(), &TAccessMapRules::Class);
}

TEST(AccessSQLInfo, BackQuotesNamesThatNeedThem) {
  // The SQL info is built from the classes the command class names, so the rules checked here are
  // the ones a TAccessCommand uses.
  TObjectPtr<TSQLInfo> info = TAccessCommand::Class.GetSQLInfoClass().Create(TAccessCommand::Class.GetParserClass());
  // A plain identifier passes unchanged. A leading digit, a leading underscore, a space or a back
  // quote makes quoting necessary, and a back quote inside is doubled. Text already quoted in
  // either style is left as it is, so `1st` is not quoted twice. In "[a]b]" the first closing
  // bracket ends the name too early, so the whole text counts as unquoted and is wrapped.
  const std::pair<const char*, const char*> cases[] = {
      {"Orders", "Orders"},
      {"1st", "`1st`"},
      {"2024", "`2024`"},
      {"Order Details", "`Order Details`"},
      {"a`b", "`a``b`"},
      {"9`x", "`9``x`"},
      {"`1st`", "`1st`"},
      {"[Order Details]", "[Order Details]"},
      {"[a`b]", "[a`b]"},
      {"[a]b]", "`[a]b]`"},
      {"_x", "`_x`"},
  };
  for (auto [name, expected] : cases) EXPECT_EQ(info->NormalizeName(name), expected) << name;
  EXPECT_EQ(info->QuoteName("a`b"), "`a``b`");
  // UnQuote reverses QuoteName: the outer quotes go and the doubled back quote becomes one again.
  EXPECT_EQ(info->UnQuote("`a``b`"), "a`b");
  EXPECT_EQ(info->UnQuote("[Order Details]"), "Order Details");
  // With these flags the same call strips the brackets instead of keeping them, unlike the default
  // form in the table above.
  EXPECT_EQ(info->NormalizeName("[Order Details]", false, true), "Order Details");
  EXPECT_EQ(info->IdentCase(), 2);
}

// ---------------------------------------------------------------------------
// Modes, properties and option errors

TObjectPtr<TAccessConnection> NewConnection(bool direct) {
  auto connection = CreateObject<TAccessConnection>();
  // The property is set only for direct connections. Passing false would raise the refusal, even
  // on a connection that is already non-direct, as NonDirectModeAnswersItsRefusal checks.
  if (direct) connection->SetProp(prDirectMode, Variant(true));
  return connection;
}

// A new connection is non-direct. Properties, the transaction and the map rules class still answer
// in that state; whatever needs an engine behind it raises one common message.
TEST(AccessConnection, NonDirectModeAnswersItsRefusal) {
  auto connection = NewConnection(false);
  Variant value;
  ASSERT_TRUE(connection->GetProp(prDirectMode, value));
  EXPECT_FALSE(value.AsBoolean());
  ASSERT_TRUE(connection->GetProp(prConnectionOption26, value));
  EXPECT_EQ(value.AsInteger(), 255);
  // Before direct mode is chosen the internal transaction is of the Access class;
  // InsertCommittedThroughItsTransaction finds the engine's transaction class in its place.
  EXPECT_EQ(connection->GetInternalTransaction()->ClassName(), "TAccessTransaction");
  EXPECT_EQ(&connection->GetMapRulesClass(), &TAccessMapRules::Class);
  const std::string refusal = "Non-Direct Mode is not supported";
  EXPECT_EQ(MessageOf([&] { connection->GetCommandClass(); }), refusal);
  EXPECT_EQ(MessageOf([&] { connection->GetRecordSetClass(); }), refusal);
  EXPECT_EQ(MessageOf([&] { connection->GetLoaderClass(); }), refusal);
  EXPECT_EQ(MessageOf([&] { connection->GetMetaDataClass(); }), refusal);
  EXPECT_EQ(MessageOf([&] { connection->GetServerVersion(); }), refusal);
  EXPECT_EQ(MessageOf([&] { connection->GetServerVersionFull(); }), refusal);
  EXPECT_EQ(MessageOf([&] { connection->GetClientVersion(); }), refusal);
  EXPECT_EQ(MessageOf([&] { connection->SetProp(prDirectMode, Variant(false)); }), refusal);
  // Binding a command to it is refused the same way.
  TObjectPtr<TCRCommand> command = TJetVirtualCommand::Class.Create();
  // The command comes from the engine's class directly, since this connection refuses to name a
  // command class of its own.
  EXPECT_EQ(MessageOf([&] { command->SetConnection(connection.get()); }), refusal);
}

TEST(AccessConnection, DirectModeAnswersTheEngineClasses) {
  auto connection = NewConnection(true);
  Variant value;
  ASSERT_TRUE(connection->GetProp(prDirectMode, value));
  EXPECT_TRUE(value.AsBoolean());
  ASSERT_TRUE(connection->GetProp(prConnectionOption26, value));
  EXPECT_EQ(value.AsInteger(), 255);
  EXPECT_EQ(connection->GetServerVersion(), "Direct connection");
  EXPECT_EQ(connection->GetServerVersionFull(), "Direct connection");
  EXPECT_EQ(connection->GetClientVersion(), "Direct connection");
  // Setting it again changes nothing; it cannot be switched off.
  TCRTransaction* transaction = connection->GetInternalTransaction();
  connection->SetProp(prDirectMode, Variant(true));
  EXPECT_EQ(connection->GetInternalTransaction(), transaction);
  EXPECT_EQ(&transaction->ClassType(), &connection->GetTransactionClass());
  // The transaction must list the Access connection itself, not the engine connection, as its
  // member.
  EXPECT_EQ(transaction->Connections.GetItem(0), connection.get());

  // The engine connection is available here although Connect was never called; asking for it is
  // enough to have it made.
  TJetVirtualConnection& engine = connection->EngineConnection();
  EXPECT_EQ(&connection->GetCommandClass(), &engine.GetCommandClass());
  EXPECT_EQ(&connection->GetCommandClass(), &TJetVirtualCommand::Class);
  EXPECT_EQ(&connection->GetRecordSetClass(), &TJetVirtualRecordSet::Class);
  EXPECT_EQ(&connection->GetLoaderClass(), &engine.GetLoaderClass());
  EXPECT_EQ(&connection->GetMetaDataClass(), &engine.GetMetaDataClass());
  // The engine connection points back at the connector that made it. That pointer has to be
  // cleared when the connector goes first, which
  // AssignConnectSharesTheEngineConnectionBeyondItsOwner checks.
  EXPECT_EQ(engine.Connector, connection->Connector.get());
}

TEST(AccessConnection, PropertiesRoundTrip) {
  auto connection = NewConnection(true);
  const std::pair<TPropId, Variant> values[] = {
      {prDatabase, Variant(std::string("C:\\data\\Sales.accdb"))},
      {prSystemDatabase, Variant(std::string("system.mdw"))},
      {prExtendedAnsiSQL, Variant(true)},
      {prExclusiveLock, Variant(true)},
      {prForceCreateDatabase, Variant(true)},
      {prDriverVersion, Variant(int32_t(2))},
      {prCharset, Variant(int32_t(acCP1251))},
      {prReadOnly, Variant(true)},
      {prUseUnicode, Variant(true)},
  };
  for (const auto& [id, v] : values) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(connection->SetProp(id, v));
    Variant back;
    ASSERT_TRUE(connection->GetProp(id, back));
    // Both sides are compared as text, so strings, flags and numbers can share one loop.
    EXPECT_EQ(back.AsString(), v.AsString());
  }
  // Valid codes lie below AccessCharSetCount, so the count itself is the first value past the end
  // and must raise an error when it is set, not later at connect.
  EXPECT_FALSE(MessageOf([&] { connection->SetProp(prCharset, Variant(int32_t(AccessCharSetCount))); }).empty());
}

struct OptionCase {
  // The mode in which the option is refused; the other mode skips the case.
  bool direct;
  TPropId id;
  Variant value;
  const char* option;
};

// The table lists each mode's options from the last checked to the first. With DriverVersion
// already set, adding SystemDatabase changes the message to SystemDatabase, so that one is checked
// earlier; in direct mode the checks thus run ForceCreateDatabase, ExtendedAnsiSQL,
// SystemDatabase, DriverVersion. Reordering the rows or the checks breaks the expectations.
TEST(AccessConnection, OptionErrorsInTheirOrder) {
  TempDir dir;
  const std::string missing = dir.File("missing.accdb");
  // Set one after another: each connect names the first refused option set
  // so far; the direct ones come before any file is looked at.
  const OptionCase cases[] = {
      {true, prDriverVersion, Variant(int32_t(1)), "DriverVersion"},
      {true, prSystemDatabase, Variant(std::string("system.mdw")), "SystemDatabase"},
      {true, prExtendedAnsiSQL, Variant(true), "ExtendedAnsiSQL"},
      {true, prForceCreateDatabase, Variant(true), "ForceCreateDatabase"},
      {false, prCharset, Variant(int32_t(acCP1252)), "Charset"},
      {false, prReadOnly, Variant(true), "ReadOnly"},
  };
  for (bool direct : {true, false}) {
    // One connection serves the whole inner loop, so refused options pile up on it. A new
    // connection per case would no longer test which error wins.
    auto connection = NewConnection(direct);
    connection->SetProp(prDatabase, Variant(missing));
    for (const OptionCase& c : cases) {
      if (c.direct != direct) continue;
      SCOPED_TRACE(c.option);
      connection->SetProp(c.id, c.value);
      EXPECT_EQ(MessageOf([&] { connection->Connect(std::string()); }),
                std::string("The ") + c.option + " option is not supported");
      EXPECT_FALSE(connection->GetConnected());
    }
  }
  // Even with ForceCreateDatabase set, the refused connects must not have left a file behind.
  EXPECT_FALSE(FileExists(missing));
  // The options of the other mode are accepted: a non-direct connection
  // with DriverVersion and SystemDatabase set connects (to nothing).
  auto plain = NewConnection(false);
  plain->SetProp(prDriverVersion, Variant(int32_t(1)));
  plain->SetProp(prSystemDatabase, Variant(std::string("system.mdw")));
  plain->SetProp(prDatabase, Variant(missing));
  // An empty message means nothing was raised. The connect succeeds without effect: the connection
  // stays unconnected, and the missing file is no error because creation was not asked for.
  EXPECT_EQ(MessageOf([&] { plain->Connect(std::string()); }), "");
  EXPECT_FALSE(plain->GetConnected());
}

TEST(AccessConnection, ConnectorRefusesUnknownProperties) {
  auto connection = NewConnection(true);
  // Makes the connector without opening a database, so its properties can be tested alone.
  connection->PrepareConnector();
  TCustomJetConnector& connector = *connection->Connector;
  for (TPropId id : {prDatabase, prReadOnly, prUseUnicode, prExclusiveLock, prCharset})
    EXPECT_TRUE(connector.SetProp(id, id == prDatabase ? Variant(std::string("x")) : Variant(int32_t(0))));
  // The message carries the numeric property id, so renumbering prSystemDatabase or prDirectMode
  // changes the expected text here.
  EXPECT_EQ(MessageOf([&] { connector.SetProp(prSystemDatabase, Variant(std::string("x"))); }), "Unknown prop 2001");
  EXPECT_EQ(MessageOf([&] { connector.SetProp(prDirectMode, Variant(true)); }), "Unknown prop 2006");
}

// ---------------------------------------------------------------------------
// A direct connection on copies of real files

using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

// Runs a query through whichever record set class the connection names, so the same helper serves
// an Access connection and a bare engine connection and their results can be compared. Values are
// returned as text, with an empty Cell for null, which keeps null distinct from an empty string.
// Types, when given, are appended to the vector and not cleared first.
Rows SelectRows(TCRConnection& connection, const std::string& sql, std::vector<uint16_t>* types = nullptr,
                bool mapRules = false) {
  TObjectPtr<TCRRecordSet> rs = connection.GetRecordSetClass().Create();
  rs->SetConnection(&connection);
  // Set before Open, so that the rules are already in force when the fields and their types are
  // worked out.
  rs->MapRules->Enabled = mapRules;
  rs->SetSQL(sql);
  rs->Open();
  Rows rows;
  if (types)
    for (int i = 0; i < rs->Fields->Count(); ++i) types->push_back(rs->Fields->Items(i)->GetDataType());
  {
    // The helper lives in an inner block so that it is gone before the record set is closed.
    TDataHelper helper(rs.get());
    helper.AllocBuffer();
    while (helper.NextRecord()) {
      std::vector<Cell> row;
      for (int i = 0; i < rs->Fields->Count(); ++i) {
        Variant v;
        // Fields->Items counts from 0 but GetFieldValue takes field numbers from 1, hence the
        // shift.
        helper.GetFieldValue(i + 1, v);
        row.push_back(v.IsNull() ? Cell() : Cell(v.AsString()));
      }
      rows.push_back(std::move(row));
    }
  }
  rs->Close();
  return rows;
}

// Direct connection opened on the given file. The properties go in before Connect, which reads
// them.
TObjectPtr<TAccessConnection> Connected(const std::string& path, bool readOnly = false) {
  auto connection = NewConnection(true);
  connection->SetProp(prDatabase, Variant(path));
  if (readOnly) connection->SetProp(prReadOnly, Variant(true));
  connection->Connect(std::string());
  return connection;
}

// Touches three tables through two foreign keys. The ORDER BY fixes the row order, so two results
// can be compared as whole vectors.
const char* const kJoin =
    "SELECT t1.id, t1.data, t2.data, t3.data FROM Table1 t1 JOIN Table2 t2 ON t2.id = t1.otherfk1 "
    "JOIN Table3 t3 ON t3.id = t1.otherfk2 ORDER BY t1.id";

TEST(AccessConnection, DirectRecordSetRunsAJoinOnEveryGeneration) {
  for (const char* g : kGenerations) {
    SCOPED_TRACE(g);
    TempCopy copy(Fixture(g, "indexTest"));
    Rows bridge;
    {
      // The engine connection on its own supplies the reference rows. It opens read-only and is
      // released at the end of this block, before the Access connection opens the same copy for
      // writing.
      auto jet = CreateObject<TJetVirtualConnection>();
      jet->SetProp(prDatabase, Variant(copy.Path()));
      jet->SetProp(prReadOnly, Variant(true));
      jet->Connect(std::string());
      bridge = SelectRows(*jet, kJoin);
    }
    auto connection = Connected(copy.Path());
    EXPECT_TRUE(connection->GetConnected());
    // True for a connection that opened the database itself; a sharer made by AssignConnect
    // answers false.
    EXPECT_TRUE(connection->NativeConnection);
    const Rows rows = SelectRows(*connection, kJoin);
    // Without this check two empty results would compare equal and the test would prove nothing.
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(rows, bridge);
    // A command of its command class and its internal command run there too.
    TObjectPtr<TCRCommand> command = connection->GetCommandClass().Create();
    command->SetConnection(connection.get());
    // Binding to the Access connection is redirected: the command ends up holding the engine
    // connection behind it.
    EXPECT_EQ(command->GetConnection(), &connection->EngineConnection());
    connection->ExecSQL("SELECT count(*) FROM Table2");
  }
}

TEST(AccessConnection, ConnectDisconnectConnectReusesTheEngineConnection) {
  TempCopy copy(Fixture("V2010", "indexTest"));
  auto connection = NewConnection(true);
  connection->SetProp(prDatabase, Variant(copy.Path()));
  // Binding before the first connect makes the engine connection then; the
  // connect uses that one.
  TObjectPtr<TCRRecordSet> early = connection->GetRecordSetClass().Create();
  early->SetConnection(connection.get());
  // Kept to compare identity after the connect and again after a disconnect and reconnect. Record
  // sets bound earlier, such as early, depend on this object staying the same.
  TJetVirtualConnection* engine = &connection->EngineConnection();
  connection->Connect(std::string());
  EXPECT_EQ(&connection->EngineConnection(), engine);
  EXPECT_TRUE(engine->GetConnected());
  EXPECT_EQ(engine->DatabasePath, copy.Path());
  EXPECT_EQ(SelectRows(*connection, "SELECT count(*) FROM Table2"), (Rows{{Cell("3")}}));
  // The record set bound before the connect now works without being bound again.
  early->SetSQL("SELECT data FROM Table2 WHERE id = 1");
  early->Open();
  EXPECT_EQ(early->GetRecordCount(), 1);
  early->Close();

  connection->Disconnect();
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_FALSE(engine->GetConnected());
  // The database object survives the disconnect, closed, so it can still be asked.
  EXPECT_FALSE(engine->Database->IsOpen());
  connection->Connect(std::string());
  EXPECT_EQ(&connection->EngineConnection(), engine);
  EXPECT_EQ(SelectRows(*connection, "SELECT count(*) FROM Table3"), (Rows{{Cell("4")}}));
}

TEST(AccessConnection, AssignConnectSharesTheEngineConnectionBeyondItsOwner) {
  TempCopy copy(Fixture("V2003", "indexTest"));
  auto owner = Connected(copy.Path());
  auto sharer = NewConnection(true);
  // Sharing takes over the owner's open state and database name with no Connect call on the
  // sharer.
  sharer->AssignConnect(owner.get());
  EXPECT_TRUE(sharer->GetConnected());
  EXPECT_FALSE(sharer->NativeConnection);
  EXPECT_EQ(sharer->Database, copy.Path());
  TJetVirtualConnection* engine = &owner->EngineConnection();
  EXPECT_EQ(&sharer->EngineConnection(), engine);
  // The flag marks the engine connection as borrowed, as opposed to one the connector made for
  // itself.
  EXPECT_FALSE(sharer->Connector->OwnsConnection);
  const Rows expected = SelectRows(*owner, kJoin);
  EXPECT_FALSE(expected.empty());

  // The owner goes first: the engine connection stays with the sharer,
  // open, and no longer names a connector that is gone.
  owner.reset();
  EXPECT_EQ(&sharer->EngineConnection(), engine);
  EXPECT_EQ(engine->Connector, nullptr);
  EXPECT_TRUE(engine->GetConnected());
  EXPECT_EQ(SelectRows(*sharer, kJoin), expected);

  // Disconnecting the sharer lets the shared connection go; connecting
  // again opens an engine connection of its own on the same file.
  sharer->Disconnect();
  EXPECT_FALSE(sharer->GetConnected());
  EXPECT_EQ(sharer->Connector->GetConnection(), nullptr);
  // The connector is back in its initial state, empty and owning, so the next Connect makes a new
  // engine connection instead of looking for the shared one.
  EXPECT_TRUE(sharer->Connector->OwnsConnection);
  sharer->Connect(std::string());
  EXPECT_TRUE(sharer->NativeConnection);
  EXPECT_EQ(SelectRows(*sharer, kJoin), expected);
}

TEST(AccessConnection, OwnerDisconnectingLetsASharedConnectionGo) {
  TempCopy copy(Fixture("V2010", "indexTest"));
  // Read-only: the file is opened a second time while the first stays open.
  auto owner = Connected(copy.Path(), true);
  auto sharer = NewConnection(true);
  sharer->AssignConnect(owner.get());
  TJetVirtualConnection* engine = &owner->EngineConnection();
  // A record set bound through the sharer before the owner lets go.
  TObjectPtr<TCRRecordSet> bound = sharer->GetRecordSetClass().Create();
  bound->SetConnection(sharer.get());
  const Rows expected = SelectRows(*sharer, kJoin);

  // The owner's disconnect does not close the connection under the sharer.
  owner->Disconnect();
  EXPECT_TRUE(engine->GetConnected());
  EXPECT_EQ(SelectRows(*sharer, kJoin), expected);
  owner->Connect(std::string());
  // The old engine connection is still alive in the sharer's hands, so its address cannot have
  // been reused and the comparison is reliable.
  EXPECT_NE(&owner->EngineConnection(), engine);
  EXPECT_EQ(SelectRows(*owner, kJoin), expected);

  // The sharer, last holder, lets it go: it is closed but kept while the
  // sharer lives, so the record set bound to it fails cleanly.
  sharer->Disconnect();
  // Reading through the raw pointer is valid here because the sharer still keeps the closed
  // object.
  EXPECT_FALSE(engine->GetConnected());
  bound->SetSQL("SELECT 1");
  EXPECT_NE(MessageOf([&] { bound->Open(); }), "");
  // Dropped before the sharer connects again, while the engine connection it is bound to still
  // exists.
  bound.reset();
  sharer->Connect(std::string());
  EXPECT_EQ(SelectRows(*sharer, kJoin), expected);
}

TEST(AccessConnection, SharerGoesFirst) {
  TempCopy copy(Fixture("V2007", "indexTest"));
  auto owner = Connected(copy.Path());
  {
    auto sharer = NewConnection(true);
    sharer->AssignConnect(owner.get());
    EXPECT_FALSE(SelectRows(*sharer, kJoin).empty());
  }
  // The sharer's destruction at the end of the block must not close the connection it borrowed.
  EXPECT_TRUE(owner->EngineConnection().GetConnected());
  EXPECT_FALSE(SelectRows(*owner, kJoin).empty());
  // A connection assigned to itself or to nothing keeps what it has.
  owner->AssignConnect(owner.get());
  EXPECT_TRUE(owner->GetConnected());
}

TEST(AccessConnection, MapRulesReachTheEngineInVirtualCodes) {
  TempCopy copy(Fixture("V2000", "indexTest"));
  auto connection = NewConnection(true);
  connection->SetProp(prDatabase, Variant(copy.Path()));
  // Rules are given in Access type codes before the connect, which translates them for the engine
  // connection. Here -1 leaves a limit unset, and the 20 after the target type is the length of
  // the resulting text.
  connection->MapRules->AddRule("", accLongInteger, -1, -1, -1, -1, dtString, 20, -1, false, "");
  connection->MapRules->AddRule("", accShortText, 0, 100, -1, -1, dtWideString, -1, -1, true, "");
  // A rule by field name only passes unchanged.
  connection->MapRules->AddRule("data", 0, -1, -1, -1, -1, dtMemo, -1, -1, false, "");
  connection->Connect(std::string());
  TCRMapRules& rules = *connection->EngineConnection().MapRules;
  // Stops the test on a wrong count, since the lines below index the rules. Their order must match
  // the order in which they were added.
  ASSERT_EQ(rules.Count(), 3);
  EXPECT_EQ(rules.Items(0)->DBType, vdtInteger);
  EXPECT_EQ(rules.Items(0)->DataType, dtString);
  EXPECT_EQ(rules.Items(0)->FieldLength, 20);
  EXPECT_EQ(rules.Items(1)->DBType, vdtString);
  EXPECT_EQ(rules.Items(1)->DBLengthMax, 100);
  EXPECT_TRUE(rules.Items(1)->IgnoreErrors);
  // A type of 0 means the rule names no database type, so there is nothing to translate and the
  // field name alone selects the column.
  EXPECT_EQ(rules.Items(2)->DBType, 0);
  EXPECT_EQ(rules.Items(2)->FieldName, "data");
  // A record set that applies rules sees the Long Integer column as text.
  std::vector<uint16_t> types;
  // Rules are switched on for this record set; SelectRows leaves them off by default.
  const Rows rows = SelectRows(*connection, "SELECT id FROM Table2 ORDER BY id", &types, true);
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0], dtString);
  EXPECT_EQ(rows.front(), (std::vector<Cell>{Cell("0")}));

  // An Access type without a virtual counterpart fails the connect.
  connection->Disconnect();
  connection->MapRules->AddRule("", accBinary, -1, -1, -1, -1, dtBytes, -1, -1, false, "");
  EXPECT_EQ(MessageOf([&] { connection->Connect(std::string()); }), "Unsupported data type");
  EXPECT_FALSE(connection->GetConnected());
}

TEST(AccessConnection, MetaDataRequest) {
  TempCopy copy(Fixture("V2010", "indexTest"));
  auto connection = Connected(copy.Path(), true);
  EXPECT_EQ(connection->GetMetaDataClass().ClassName(), "TJetVirtualMetaData");
  TObjectPtr<TCRMetaData> metaData = connection->GetMetaDataClass().Create();
  TStrValueStringList restrictions;
  // Restricts the listing to ordinary tables, which is why the three tables of the file are the
  // whole expected result.
  restrictions.Add("TABLE_TYPE", "TABLE");
  TData* data = metaData->GetMetaData(connection.get(), connection->GetInternalTransaction(), "Tables", restrictions);
  // Fatal on null, because the helper and FindField below use the pointer.
  ASSERT_NE(data, nullptr);
  std::vector<std::string> names;
  TDataHelper helper(data);
  helper.AllocBuffer();
  TFieldDesc* nameDesc = data->FindField("TABLE_NAME");
  ASSERT_NE(nameDesc, nullptr);
  // FieldNo is already the number GetFieldValue expects, so no 1 is added as in SelectRows.
  const int nameField = nameDesc->FieldNo;
  while (helper.NextRecord()) {
    Variant v;
    helper.GetFieldValue(nameField, v);
    names.push_back(v.AsString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Table1", "Table2", "Table3"}));
}

TEST(AccessConnection, InsertCommittedThroughItsTransaction) {
  TempCopy copy(Fixture("V2010", "indexTest"));
  {
    auto connection = Connected(copy.Path());
    TCRTransaction* transaction = connection->GetInternalTransaction();
    EXPECT_EQ(transaction->ClassName(), "TJetVirtualTransaction");
    transaction->StartTransaction();
    connection->ExecSQL("INSERT INTO Table2 (id, data) VALUES (100, 'inserted')");
    transaction->Commit();
    // Read back through the same connection first; the check after the block then shows that the
    // row reached the file.
    EXPECT_EQ(SelectRows(*connection, "SELECT data FROM Table2 WHERE id = 100"), (Rows{{Cell("inserted")}}));
  }
  // The connection is closed by now, so the export reads what was really written to disk.
  const testing::CsvTable table = testing::MdbExport(copy.Path(), "Table2");
  // Three rows of the original table plus the inserted one; fatal because back() needs a row.
  ASSERT_EQ(table.Rows.size(), 4u);
  EXPECT_EQ(table.Rows.back(), (std::vector<Cell>{Cell("100"), Cell("inserted")}));
}

// ---------------------------------------------------------------------------
// Non-direct mode: creating the file

class RecordingCreator : public TJetDatabaseCreator {
public:
  // Records the request and leaves an empty file, enough for the FileExists check. A failed open
  // is passed over here and shows up in that check instead.
  void Create(const std::string& fileName, bool newFormat) override {
    Calls.emplace_back(fileName, newFormat);
    std::FILE* f = std::fopen(fileName.c_str(), "wb");
    if (f) std::fclose(f);
  }
  std::vector<std::pair<std::string, bool>> Calls;
};

// Installs a creator for the life of the object.
class CreatorScope {
public:
  // SetJetDatabaseCreator returns the creator it replaces, which is kept for the destructor to put
  // back. Scopes must therefore end in the reverse order of their creation, as local objects do.
  explicit CreatorScope(std::shared_ptr<TJetDatabaseCreator> creator)
      : previous_(SetJetDatabaseCreator(std::move(creator))) {}
  ~CreatorScope() { SetJetDatabaseCreator(previous_); }

private:
  std::shared_ptr<TJetDatabaseCreator> previous_;
};

TEST(AccessConnection, NonDirectForceCreateDatabase) {
  TempDir dir;
  // Shared with the installed scope, so the test can go on reading Calls while the connection code
  // uses the same object.
  auto creator = std::make_shared<RecordingCreator>();
  {
    CreatorScope scope(creator);
    // DriverVersion decides the requested format: 2 asks for the new one, 1 and 0 for the old. The
    // .accdb ending of the file names plays no part, since it is the same in the three cases.
    const std::pair<int, bool> versions[] = {{2, true}, {1, false}, {0, false}};
    for (auto [version, newFormat] : versions) {
      SCOPED_TRACE(version);
      const std::string file = dir.File("new" + std::to_string(version) + ".accdb");
      auto connection = NewConnection(false);
      connection->SetProp(prDatabase, Variant(file));
      connection->SetProp(prForceCreateDatabase, Variant(true));
      connection->SetProp(prDriverVersion, Variant(int32_t(version)));
      connection->Connect(std::string());
      // Creating the file does not connect; a non-direct connection stays unconnected even after a
      // successful Connect.
      EXPECT_FALSE(connection->GetConnected());
      ASSERT_FALSE(creator->Calls.empty());
      EXPECT_EQ(creator->Calls.back(), (std::pair<std::string, bool>{file, newFormat}));
      EXPECT_TRUE(FileExists(file));
    }
    // An existing file is left alone: the creator is not asked.
    const size_t calls = creator->Calls.size();
    TempCopy existing(Fixture("V2010", "indexTest"));
    // The bytes are compared as well as the call count, so a change to the file made without the
    // creator would also be noticed.
    const std::vector<unsigned char> before = testing::ReadFileBytes(existing.Path());
    auto connection = NewConnection(false);
    connection->SetProp(prDatabase, Variant(existing.Path()));
    connection->SetProp(prForceCreateDatabase, Variant(true));
    connection->SetProp(prDriverVersion, Variant(int32_t(2)));
    connection->Connect(std::string());
    EXPECT_EQ(creator->Calls.size(), calls);
    EXPECT_EQ(testing::ReadFileBytes(existing.Path()), before);
  }
  // The system's own creator has no ODBC installer to ask and makes nothing.
  CreatorScope defaults(nullptr);
  const std::string file = dir.File("never.mdb");
  auto connection = NewConnection(false);
  connection->SetProp(prDatabase, Variant(file));
  connection->SetProp(prForceCreateDatabase, Variant(true));
  // Here a failed creation does raise an error from Connect, unlike the silent connects above, and
  // leaves no partial file.
  EXPECT_EQ(MessageOf([&] { connection->Connect(std::string()); }), "Cannot load library: odbccp32.dll");
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_FALSE(FileExists(file));
}

}  // namespace
}  // namespace ostrix
