/*
 * Exercises the behaviour that connections, transactions and commands share across providers,
 * using test doubles whose counters, hooks and logs show what the base classes call. It covers
 * property ids, creation and destruction, the one command a connection caches for ExecSQL, the
 * fail-over dialogue run by DoError, and transaction state. The doubles count live objects in
 * static members, so a test that expects an exact count relies on earlier tests having freed their
 * connections and commands.
 */
#include "framework/CRCommand.h"
#include "framework/CRConnection.h"
#include "framework/CRTransaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "framework/FrameworkTestDoubles.h"

namespace ostrix {
namespace {

using fwtest::AssertionMessage;
using fwtest::ErrorMessage;
using fwtest::TTestCommand;
using fwtest::TTestConnection;
using fwtest::TTestTransaction;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Both ends belong to a range, so {16, 16} is the single id 16 and {1, 5} gives five ids.
std::set<int> Ids(std::initializer_list<std::pair<int, int>> ranges) {
  std::set<int> result;
  for (auto [first, last] : ranges)
    for (int i = first; i <= last; ++i) result.insert(i);
  return result;
}

// Create returns the object typed as the base class. release() gives up that ownership before the
// new pointer takes over, so there is one owner at the end; the cast holds because
// TTestConnection::Class made the object.
TObjectPtr<TTestConnection> NewTestConnection() {
  TObjectPtr<TCRConnection> c = TTestConnection::Class.Create();
  return TObjectPtr<TTestConnection>(static_cast<TTestConnection*>(c.release()));
}

// ---------------------------------------------------------------------------
// Property ids

// Every id from 1 to 98 in each direction: accepted ones answer true, the
// others fail the unit's check with the id as the message.
TEST(CRAccessProps, DirectionsOfIds1To98) {
  // The directions differ: 16, 19, 24, 25, 27, 28 and 34 can be set but not read, 26 and 35 read
  // but not set. An id up to 98 that gains or loses a direction has to be changed here too, or the
  // loop reports it.
  const std::set<int> connSet = Ids({{1, 5}, {16, 16}, {19, 19}, {22, 22}, {24, 25}, {27, 28}, {34, 34}, {47, 47},
                                     {50, 69}, {71, 79}, {98, 98}});
  const std::set<int> connGet =
      Ids({{1, 5}, {22, 22}, {26, 26}, {35, 35}, {47, 47}, {50, 69}, {71, 79}, {98, 98}});
  // 22 is known to connection and transaction alike, 23 to the transaction alone.
  const std::set<int> transaction = {22, 23};

  auto conn = NewTestConnection();
  TCRTransaction* tr = conn->GetInternalTransaction();
  for (int id = 1; id <= 98; ++id) {
    SCOPED_TRACE(id);
    // MatchesRegex has to match the whole message, so the brackets are escaped and the line number
    // is left open.
    const std::string unhandled = std::to_string(id) + " \\(CRAccess, line [0-9]+\\)";
    // A fresh value for each id, since GetProp overwrites it and the next SetProp must get the
    // integer 1 again.
    Variant value(int32_t(1));
    if (connSet.count(id))
      EXPECT_TRUE(conn->SetProp(id, value));
    else
      EXPECT_THAT(AssertionMessage([&] { conn->SetProp(id, value); }), MatchesRegex(unhandled));
    if (connGet.count(id))
      EXPECT_TRUE(conn->GetProp(id, value));
    else
      EXPECT_THAT(AssertionMessage([&] { conn->GetProp(id, value); }), MatchesRegex(unhandled));
    if (transaction.count(id)) {
      EXPECT_TRUE(tr->SetProp(id, Variant(int32_t(1))));
      EXPECT_TRUE(tr->GetProp(id, value));
    } else {
      EXPECT_THAT(AssertionMessage([&] { tr->SetProp(id, Variant(int32_t(1))); }), MatchesRegex(unhandled));
      EXPECT_THAT(AssertionMessage([&] { tr->GetProp(id, value); }), MatchesRegex(unhandled));
    }
  }
}

// What a set stores and a get answers.
TEST(CRAccessProps, StoredValues) {
  struct Case {
    TPropId id;
    Variant set;
    Variant expected;
  };
  // Byte-sized properties keep the low byte: 300 is 256 + 44 and comes back as 44, and 258 is cut
  // the same way for the SOCKS version.
  const Case cases[] = {
      {prUsername, "alice", "alice"},
      {prPassword, "secret", "secret"},
      {prServer, "host", "host"},
      {prAutoCommit, true, true},
      {prIsolationLevel, int32_t(300), int32_t(44)},  // the low byte
      {prConnectionFlag47, false, false},
      {prHttpEnabled, true, true},
      {prHttpUrl, "http://h/t", "http://h/t"},
      {prHttpTrustServerCertificate, true, true},
      {prProxyHostname, "proxy", "proxy"},
      {prProxyPort, int32_t(8080), int32_t(8080)},
      {prProxySocksVersion, int32_t(258), int32_t(svSocks5)},
      {prProxyResolveDNS, false, false},
      {prSSLCipher, "AES", "AES"},
      {prSSHPort, int32_t(22), int32_t(22)},
      {prSSHClientKeyPassword, "kp", "kp"},
      {prTimeKind, int32_t(tkUTC), int32_t(tkUTC)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto conn = NewTestConnection();
    EXPECT_TRUE(conn->SetProp(c.id, c.set));
    Variant got;
    EXPECT_TRUE(conn->GetProp(c.id, got));
    // The type is compared as well as the text, because VarToStr alone cannot tell the number 22
    // from the string "22".
    EXPECT_EQ(got.VType(), c.expected.VType());
    EXPECT_EQ(VarToStr(got), VarToStr(c.expected));
  }

  // Looks at the fields themselves. A set followed by a get, as in the table, would also agree if
  // both used the same wrong field.
  auto conn = NewTestConnection();
  EXPECT_EQ(conn->Username, "");
  conn->SetProp(prUsername, "u");
  conn->SetProp(prIsolationLevel, int32_t(300));
  EXPECT_EQ(conn->Username, "u");
  EXPECT_EQ(conn->IsolationLevel, 44);
  // Set-only ids reach their fields.
  conn->SetProp(prConvertEOL, true);
  conn->SetProp(prConnectionFlag19, true);
  conn->SetProp(prEnableBCD, true);
  conn->SetProp(prEnableFMTBCD, true);
  conn->SetProp(prDefaultSortType, int32_t(258));
  EXPECT_TRUE(conn->ConvertEOL && conn->ConnectionFlag19 && conn->EnableBCD && conn->EnableFMTBCD);
  EXPECT_EQ(conn->DefaultSortType, 2);
  // Accepted, not stored; get-only constants.
  conn->SetProp(prDisconnectMode, int32_t(1));
  conn->SetProp(prDatabase, "x.mdb");
  conn->SetProp(prConnectionOption25, "anything");
  Variant v;
  // The mode was set to 1, yet the answer is 0: the connection accepts this id without storing it.
  // TModeConnection further down overrides both directions to keep the value.
  conn->GetProp(prDisconnectMode, v);
  EXPECT_EQ(v.AsInteger(), 0);
  conn->GetProp(prConnectionOption26, v);
  EXPECT_EQ(v.VType(), varInteger);
  EXPECT_EQ(v.AsInteger(), 0);
  conn->GetProp(prLastInsertId, v);
  EXPECT_EQ(v.VType(), varInt64);
  EXPECT_EQ(v.AsInt64(), 0);
}

TEST(CRAccessProps, Ids68And69AddressTheSwappedMembers) {
  auto conn = NewTestConnection();
  // The first set goes by name and the next ones by number, which ties 68 to
  // TrustServerCertificate and 69 to IgnoreServerCertificateInsecurity. The values written are
  // opposite, so mixing up the two members would show.
  conn->SetProp(prSSLTrustServerCertificate, true);
  EXPECT_TRUE(conn->SSLOptions.TrustServerCertificate);
  EXPECT_FALSE(conn->SSLOptions.IgnoreServerCertificateInsecurity);
  conn->SetProp(68, false);
  conn->SetProp(69, true);
  EXPECT_FALSE(conn->SSLOptions.TrustServerCertificate);
  EXPECT_TRUE(conn->SSLOptions.IgnoreServerCertificateInsecurity);
  Variant v;
  conn->GetProp(69, v);
  EXPECT_TRUE(v.AsBoolean());
}

// A provider's override of a credential or isolation setter takes effect
// through SetProp.
class TUpperConnection : public TTestConnection {
public:
  OSTRIX_CLASS(TUpperConnection, TTestConnection, TClassImpl<TUpperConnection, fwtest::TTestConnectionClass>)
  void SetUsername(const std::string& value) override { Username = "[" + value + "]"; }
  // Stores one more than it is given, so a SetProp that wrote the field directly would leave 2
  // where the test expects 3.
  void SetIsolationLevel(uint8_t value) override { IsolationLevel = static_cast<uint8_t>(value + 1); }
};

// The object is held as a TCRConnection and SetProp is not overridden, so the brackets and the
// added 1 can only come from virtual calls to the setters.
TEST(CRAccessProps, SetPropGoesThroughTheVirtualSetters) {
  TObjectPtr<TCRConnection> conn = TUpperConnection::Class.Create();
  conn->SetProp(prUsername, "bob");
  conn->SetProp(prIsolationLevel, int32_t(2));
  EXPECT_EQ(conn->GetUsername(), "[bob]");
  EXPECT_EQ(conn->IsolationLevel, 3);
}

// ---------------------------------------------------------------------------
// Construction, destruction, the base's fixed answers

TEST(CRAccessConnection, ConstructionReachesTheProviderClasses) {
  // Creation already builds the transaction, of the provider's class, and enters the connection in
  // its list. Virtual calls made in a C++ base constructor do not reach a derived class, so set-up
  // that depends on the provider's overrides cannot move there.
  auto conn = NewTestConnection();
  // Fatal, as the pointer is used in the next lines.
  ASSERT_NE(conn->InternalTransaction, nullptr);
  EXPECT_EQ(conn->GetInternalTransaction()->ClassName(), "TTestTransaction");
  ASSERT_EQ(conn->InternalTransaction->Connections.Count(), 1);
  EXPECT_EQ(conn->InternalTransaction->Connections.GetItem(0), conn.get());
  ASSERT_NE(conn->MapRules, nullptr);
  EXPECT_TRUE(conn->MapRules->Enabled);
  EXPECT_FALSE(conn->GetConnected());
  EXPECT_TRUE(conn->NativeConnection);
  EXPECT_TRUE(conn->IsValid);
  EXPECT_TRUE(conn->ConnectionFlag47);
  EXPECT_EQ(conn->TimeKind, tkLocal);
  EXPECT_TRUE(conn->ProxyOptions.ResolveDNS);
}

// The same limit holds at the end of an object's life: a virtual call from the base destructor no
// longer reaches the provider's Disconnect. The count shows that destroying a connected object
// still runs the override, and once only.
TEST(CRAccessConnection, DestructionReachesTheProvidersDisconnect) {
  // Earlier tests have disconnected connections too, so the counter is compared with its value
  // before and not with 0.
  int before = TTestConnection::DisconnectsTotal.load();
  {
    auto conn = NewTestConnection();
    conn->Connect("");
    // Leaves one command in the connection's cache, which has to be freed along with the
    // connection.
    conn->ExecSQL("cache a command");
    EXPECT_EQ(TTestCommand::Live.load(), 1);
  }
  EXPECT_EQ(TTestConnection::DisconnectsTotal.load(), before + 1);
  EXPECT_EQ(TTestConnection::Live.load(), 0);
  EXPECT_EQ(TTestCommand::Live.load(), 0);
}

// Overrides Disconnect but supplies no transaction class. Creation needs that class, so Create
// raises EAbstractError and hands out no object.
class TNoTransactionConnection : public TCRConnection {
public:
  OSTRIX_CLASS(TNoTransactionConnection, TCRConnection, TClassImpl<TNoTransactionConnection, TCRConnectionClass>)
  void Disconnect() override {}
};

// Two kinds of refusal are told apart: operations a provider has to supply raise EAbstractError,
// while features a database may lack raise an error with a readable message.
TEST(CRAccessConnection, AbstractOperationsRaise) {
  EXPECT_THROW(TCRConnection::Class.Create(), EInvalidOperation);
  EXPECT_THROW(TNoTransactionConnection::Class.Create(), EAbstractError);

  auto conn = NewTestConnection();
  EXPECT_THROW(conn->GetRecordSetClass(), EAbstractError);
  EXPECT_THROW(conn->GetLoaderClass(), EAbstractError);
  EXPECT_THROW(conn->GetMetaDataClass(), EAbstractError);
  EXPECT_THROW(conn->Ping(), EAbstractError);
  EXPECT_THROW(conn->GetServerVersion(), EAbstractError);
  EXPECT_THROW(conn->AssignConnect(conn.get()), EAbstractError);
  EXPECT_EQ(ErrorMessage([&] { conn->StartDistributedTransaction(); }), "MS DTC transactions not supported");
  EXPECT_EQ(ErrorMessage([&] { conn->CreateObject(0, nullptr); }), "Operation is not supported by the database");
}

TEST(CRAccessConnection, ConnectNotesTheTimeAndRevalidates) {
  auto conn = NewTestConnection();
  // Cleared by hand, so it can only be true below if Connect sets it.
  conn->IsValid = false;
  uint64_t before = GetTickCount64();
  conn->Connect("");
  // The bounds include equality because the tick counter may not advance between the calls.
  EXPECT_GE(conn->ConnectTime, before);
  EXPECT_LE(conn->ConnectTime, GetTickCount64());
  EXPECT_TRUE(conn->IsValid);
}

TEST(CRAccessConnection, AssignCopiesSettingsNotState) {
  auto source = NewTestConnection();
  auto target = NewTestConnection();
  TCRIOHandler handler;
  int calls = 0;
  source->Server = "srv";
  source->Username = "usr";
  source->Password = "pwd";
  source->EnableBCD = true;
  source->EnableFMTBCD = true;
  source->ConnectionFlag47 = false;
  source->TimeKind = tkUTC;
  source->OnError = [&](const Exception&, bool&, bool&, bool&, int, uint8_t&) { ++calls; };
  source->IOHandler = &handler;
  source->HttpOptions.Url = "u";
  source->ProxyOptions.Port = 3128;
  source->SSHOptions.Path = "p";
  source->SSLOptions.Key = "k";
  source->AutoCommit = false;
  source->ConvertEOL = true;
  source->IsolationLevel = 3;
  source->DefaultSortType = 1;
  // Connecting the source gives the last check its meaning: target must not take over the
  // connected state.
  source->Connect("");
  // The opposite of the source's false, so a copied AutoCommit would show.
  target->AutoCommit = true;

  target->Assign(source.get());
  EXPECT_EQ(target->Server, "srv");
  EXPECT_EQ(target->Username, "usr");
  EXPECT_EQ(target->Password, "pwd");
  EXPECT_TRUE(target->EnableBCD && target->EnableFMTBCD);
  EXPECT_FALSE(target->ConnectionFlag47);
  EXPECT_EQ(target->TimeKind, tkUTC);
  // Assign copies the pointer and not the handler, so both connections refer to one object.
  EXPECT_EQ(target->IOHandler, &handler);
  EXPECT_EQ(target->HttpOptions.Url, "u");
  EXPECT_EQ(target->ProxyOptions.Port, 3128);
  EXPECT_EQ(target->SSHOptions.Path, "p");
  EXPECT_EQ(target->SSLOptions.Key, "k");
  bool fail = true;
  // An error on target reaches the handler that was set on source. The handler leaves its
  // arguments alone, so no reconnect is asked for and it is called once.
  target->DoError(Exception("e"), fail);
  EXPECT_EQ(calls, 1);
  // Not copied.
  EXPECT_TRUE(target->AutoCommit);
  EXPECT_FALSE(target->ConvertEOL);
  EXPECT_EQ(target->IsolationLevel, 0);
  EXPECT_EQ(target->DefaultSortType, 0);
  EXPECT_FALSE(target->GetConnected());
}

// ReturnToPool takes over ownership of the connection, so the object is freed even though the
// assertion ends the call; the live count of 0 shows it.
TEST(CRAccessConnection, ReturnToPoolNeedsAPool) {
  EXPECT_THAT(AssertionMessage([] { TCRConnection::ReturnToPool(TTestConnection::Class.Create()); }),
              MatchesRegex("Assertion failure \\(CRAccess, line [0-9]+\\)"));
  EXPECT_EQ(TTestConnection::Live.load(), 0);
}

// ---------------------------------------------------------------------------
// The internal command

TEST(CRAccessInternalCommand, ExecSqlTwiceReusesOneCommand) {
  auto conn = NewTestConnection();
  TObject component;
  conn->Component = &component;
  std::vector<TTestCommand*> seen;
  // The hook runs during execution, by which time the command is bound to its connection and has
  // taken over the connection's Component.
  conn->OnCommandExecute = [&](TTestCommand& cmd) {
    seen.push_back(&cmd);
    EXPECT_EQ(cmd.GetConnection(), conn.get());
    EXPECT_EQ(cmd.Component, &component);
  };
  conn->ExecSQL("PRAGMA one");
  conn->ExecSQL("PRAGMA two");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_THAT(seen[0]->Executed, ElementsAre("PRAGMA one", "PRAGMA two"));
  EXPECT_EQ(TTestCommand::Live.load(), 1);
}

// A command is out of the cache while it runs. The outer statement holds the first one, so the
// inner statement gets a second and two are alive at the peak. The inner one comes back first and
// fills the cache; the outer one then finds the place taken and is freed.
TEST(CRAccessInternalCommand, ARunInsideExecuteGetsASecondCommandAndOneStaysCached) {
  auto conn = NewTestConnection();
  std::vector<TTestCommand*> seen;
  int peak = 0;
  conn->OnCommandExecute = [&](TTestCommand& cmd) {
    seen.push_back(&cmd);
    peak = std::max(peak, TTestCommand::Live.load());
    // Runs for the outer text only; otherwise each inner statement would start another.
    if (cmd.SQL == "outer") conn->ExecSQL("inner");
  };
  conn->ExecSQL("outer");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(peak, 2);
  EXPECT_EQ(TTestCommand::Live.load(), 1);
  // The one kept is the inner command, which came back first.
  TTestCommand* inner = seen[1];
  conn->ExecSQL("next");
  EXPECT_EQ(seen.back(), inner);
}

// The statement "fail" makes the double raise after the hook has seen the command. If the error
// path did not give the command back, the next statement would have to run on a new one.
TEST(CRAccessInternalCommand, ARaisingExecuteGivesTheCommandBack) {
  auto conn = NewTestConnection();
  std::vector<TTestCommand*> seen;
  conn->OnCommandExecute = [&](TTestCommand& cmd) { seen.push_back(&cmd); };
  EXPECT_THROW(conn->ExecSQL("fail"), ECRError);
  EXPECT_EQ(TTestCommand::Live.load(), 1);
  conn->ExecSQL("again");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
}

// Turns down each reuse and marks the commands it sets up, so the test can see in SQL that
// InitInternalCommand was called.
class TNoReuseConnection : public TTestConnection {
public:
  OSTRIX_CLASS(TNoReuseConnection, TTestConnection, TClassImpl<TNoReuseConnection, fwtest::TTestConnectionClass>)
  bool CanReuseInternalCommand(TCRCommand*) override { return false; }
  void InitInternalCommand(TCRCommand* command) override { command->SQL = "initialised"; }
};

TEST(CRAccessInternalCommand, ACommandThatCannotBeReusedIsReplaced) {
  TObjectPtr<TCRConnection> conn = TNoReuseConnection::Class.Create();
  // GetInternalCommand passes ownership to the caller. ReleaseInternalCommand takes it back and
  // leaves the caller's pointer null, so the command cannot be used by mistake afterwards.
  TObjectPtr<TCRCommand> first = conn->GetInternalCommand();
  EXPECT_EQ(first->SQL, "initialised");
  TCRCommand* firstPtr = first.get();
  conn->ReleaseInternalCommand(first);
  EXPECT_EQ(first, nullptr);
  // The released command waits in the cache, is turned down by CanReuseInternalCommand and makes
  // way for a new one.
  TObjectPtr<TCRCommand> second = conn->GetInternalCommand();
  EXPECT_NE(second.get(), nullptr);
  // Counting is the reliable proof here: the new command may be given the address of the one just
  // freed, so comparing addresses would say nothing.
  EXPECT_EQ(TTestCommand::Live.load(), 1);  // the cached one was freed
  (void)firstPtr;
  TObjectPtr<TCRCommand> none;
  conn->ReleaseInternalCommand(none);  // nothing to give back
  conn->ReleaseInternalCommand(second);
  EXPECT_EQ(TTestCommand::Live.load(), 1);
}

// Two threads running statements on one connection never share the cached
// command (run under ThreadSanitizer too).
TEST(CRAccessInternalCommand, TwoThreadsOnOneConnection) {
  auto conn = NewTestConnection();
  // Atomic because the hook runs on both threads.
  std::atomic<int> executed{0};
  std::atomic<bool> shared{false};
  conn->OnCommandExecute = [&](TTestCommand& cmd) {
    executed.fetch_add(1);
    if (cmd.SharedUse.load()) shared.store(true);
    // Gives up the processor while a command is in use, which makes it more likely that the other
    // thread asks for one at that moment.
    std::this_thread::yield();
  };
  auto worker = [&] {
    for (int i = 0; i < 2000; ++i) conn->ExecSQL("SELECT " + std::to_string(i));
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(executed.load(), 4000);
  EXPECT_FALSE(shared.load());
  // Statements that overlap run on two commands. The surplus one is freed when it comes back, so a
  // single one is left.
  EXPECT_EQ(TTestCommand::Live.load(), 1);
}

// ---------------------------------------------------------------------------
// Fail-over

// Logs the disconnect-mode property around the forced disconnect.
class TModeConnection : public TTestConnection {
public:
  OSTRIX_CLASS(TModeConnection, TTestConnection, TClassImpl<TModeConnection, fwtest::TTestConnectionClass>)
  bool SetProp(TPropId id, const Variant& value) override {
    // The base accepts the mode but does not keep it, so it is kept in Mode here.
    if (id == prDisconnectMode) {
      Note("SetMode " + VarToStr(value));
      Mode = value.AsInteger();
    }
    return TTestConnection::SetProp(id, value);
  }
  bool GetProp(TPropId id, Variant& value) override {
    if (id == prDisconnectMode) {
      Note("GetMode");
      // Answered without the base class, which would give 0; fail-over would then put back 0 and
      // not the earlier mode.
      value = Mode;
      return true;
    }
    return TTestConnection::GetProp(id, value);
  }
  // Starts at 7, unlike the 1 that is set for a forced disconnect, so the log shows whether the
  // earlier value was put back.
  int32_t Mode = 7;
};

// What the scripted handler writes into its reference arguments. The defaults mean giving up: the
// error stands and no reconnect is asked for.
struct Answer {
  bool fail = true;
  bool reconnect = false;
  bool reexecute = false;
  uint8_t cause = 0;
};

// One script: the handler's answers, the failures to inject, and the calls and end state expected
// from DoError.
struct FailOverCase {
  const char* name;
  bool handler;                 // OnError assigned
  std::vector<Answer> answers;  // one per call; later calls answer "give up"
  // Number of Connect calls that fail before one succeeds: with 1 the second attempt gets through,
  // while 5 outlasts the answers of its row.
  int connectFailures;
  bool disconnectFails;
  bool reconnectErrorHandler;
  std::vector<std::string> log;
  int failOverCause;  // -1: no EFailOver
  bool failAfter;
  bool reconnected;
};

TEST(CRAccessFailOver, HandlerScripts) {
  // The mode is read, set to 1 for the disconnect and put back to 7. The last row expects the same
  // four steps when the disconnect raises, so restoring the mode must not depend on its success.
  const std::vector<std::string> forcedDisconnect = {"GetMode", "SetMode 1", "Disconnect", "SetMode 7"};
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Reconnecting with re-execute ends in EFailOver, which carries the cause from the handler's
  // latest answer: 2 in the row whose first attempt fails with cause 1. Reconnecting without
  // re-execute lets DoError return, with Fail as the handler left it.
  const FailOverCase cases[] = {
      {"no handler", false, {}, 0, false, true, {}, -1, true, false},
      {"handler clears Fail", true, {{false}}, 0, false, true, {"OnError 0"}, -1, false, false},
      {"reconnect and re-execute", true, {{true, true, true, 9}}, 0, false, true,
       join(join({"OnError 0"}, forcedDisconnect), {"Connect", "ReconnectSuccess"}), 9, true, true},
      {"reconnect without re-execute", true, {{false, true, false, 9}}, 0, false, true,
       join(join({"OnError 0"}, forcedDisconnect), {"Connect", "ReconnectSuccess"}), -1, false, true},
      {"failing connect is asked again, no second disconnect", true, {{true, true, true, 1}, {true, true, true, 2}},
       1, false, true,
       join(join({"OnError 0"}, forcedDisconnect), {"Connect failed", "OnError 1", "Connect", "ReconnectSuccess"}),
       2, true, true},
      {"handler gives up after a failed reconnect", true, {{true, true, false, 0}}, 5, false, true,
       join(join({"OnError 0"}, forcedDisconnect), {"Connect failed", "OnError 1", "ReconnectError connected"}), -1,
       true, false},
      {"gives up without a reconnect-error handler", true, {{true, true, false, 0}}, 5, false, false,
       join(join({"OnError 0"}, forcedDisconnect), {"Connect failed", "OnError 1"}), -1, true, false},
      {"a failing forced disconnect is swallowed", true, {{true, true, true, 4}}, 0, true, true,
       join(join({"OnError 0"}, forcedDisconnect), {"Connect", "ReconnectSuccess"}), 4, true, true},
  };
  for (const FailOverCase& c : cases) {
    SCOPED_TRACE(c.name);
    TObjectPtr<TCRConnection> owner = TModeConnection::Class.Create();
    auto& conn = static_cast<TModeConnection&>(*owner);
    conn.ConnectFailures = c.connectFailures;
    conn.DisconnectFails = c.disconnectFails;
    size_t call = 0;
    if (c.handler) {
      conn.OnError = [&](const Exception& e, bool& fail, bool& reconnect, bool& reexecute, int attempt,
                         uint8_t& cause) {
        EXPECT_EQ(e.Message, "database error");
        EXPECT_TRUE(conn.InProcessError);
        // Cause and re-execute are reset before each call, so an earlier answer does not carry
        // over. Reconnect is preset to true from the second call on, which means that a handler
        // leaving it alone asks for another attempt.
        EXPECT_EQ(cause, 0);
        EXPECT_EQ(reconnect, attempt > 0);
        EXPECT_FALSE(reexecute);
        conn.Note("OnError " + std::to_string(attempt));
        // Past the end of its script the handler gives up, which ends the retries in the rows with
        // five connect failures.
        Answer a = call < c.answers.size() ? c.answers[call] : Answer{true, false, false, 0};
        ++call;
        fail = a.fail;
        reconnect = a.reconnect;
        reexecute = a.reexecute;
        cause = a.cause;
      };
    }
    conn.OnReconnectSuccess = [&] { conn.Note("ReconnectSuccess"); };
    // The log entry records the state seen during the notification. The row expects the connection
    // to report itself as connected at that point, and as not connected once DoError has returned.
    if (c.reconnectErrorHandler)
      conn.OnReconnectError = [&] { conn.Note(conn.GetConnected() ? "ReconnectError connected" : "ReconnectError"); };

    bool fail = true;
    int cause = -1;
    try {
      conn.DoError(ECRError(5, "database error"), fail);
    } catch (const EFailOver& e) {
      cause = e.Cause;
      // The message is a single zero character and not an empty text; the literal "\0" would
      // convert to an empty string.
      EXPECT_EQ(e.Message, std::string(1, '\0'));
      EXPECT_STREQ(e.ClassName(), "EFailOver");
    }
    EXPECT_EQ(cause, c.failOverCause);
    EXPECT_EQ(fail, c.failAfter);
    EXPECT_EQ(conn.Reconnected, c.reconnected);
    EXPECT_FALSE(conn.InProcessError);
    EXPECT_EQ(conn.Mode, 7);
    EXPECT_EQ(conn.TakeLog(), c.log);
    EXPECT_EQ(conn.GetConnected(), c.reconnected);
  }
}

TEST(CRAccessFailOver, NestingAndRaisingHandlers) {
  auto conn = NewTestConnection();
  int calls = 0;
  conn->OnError = [&](const Exception& e, bool& fail, bool&, bool&, int, uint8_t&) {
    ++calls;
    // Stays true only if the nested DoError returns without touching it, and is then passed on as
    // the outer result. A nested call that ran the protocol would call this handler again and
    // raise the count.
    bool inner = true;
    conn->DoError(e, inner);  // ignored: the protocol is running
    fail = inner;
  };
  bool fail = true;
  conn->DoError(Exception("x"), fail);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(fail);

  // The flag alone makes DoError return at once, so setting it by hand has the same effect as
  // nesting. It has to be cleared again for the steps below.
  conn->InProcessError = true;
  conn->DoError(Exception("x"), fail);
  EXPECT_EQ(calls, 1);
  conn->InProcessError = false;

  // The handler's exception passes through to the caller, but the flag has to be cleared on the
  // way, or later errors on this connection would be ignored.
  conn->OnError = [](const Exception&, bool&, bool&, bool&, int, uint8_t&) { throw Exception("handler failed"); };
  EXPECT_THROW(conn->DoError(Exception("x"), fail), Exception);
  EXPECT_FALSE(conn->InProcessError);

  // Errors of the reconnect-error notification are swallowed.
  conn->ConnectFailures = 1;
  int answers = 0;
  // Asks for a reconnect on the first call, which ConnectFailures makes fail, and gives up on the
  // second. That path leads to the notification, whose exception must not reach the caller.
  conn->OnError = [&](const Exception&, bool&, bool& reconnect, bool&, int, uint8_t&) { reconnect = answers++ == 0; };
  conn->OnReconnectError = [] { throw Exception("notification failed"); };
  EXPECT_NO_THROW(conn->DoError(Exception("x"), fail));
  EXPECT_FALSE(conn->InProcessError);
  EXPECT_FALSE(conn->GetConnected());
}

// ---------------------------------------------------------------------------
// Transactions

TEST(CRAccessTransaction, ConnectionsList) {
  auto conn = NewTestConnection();
  // Separate from the connection's internal transaction, so its list starts out empty.
  TObjectPtr<TCRTransaction> tr = TTestTransaction::Class.Create();
  EXPECT_TRUE(tr->AddConnection(conn.get()));
  // A connection already in the list is refused and not entered twice, so a single removal empties
  // the list.
  EXPECT_FALSE(tr->AddConnection(conn.get()));
  EXPECT_EQ(tr->Connections.Count(), 1);
  EXPECT_TRUE(tr->RemoveConnection(conn.get()));
  EXPECT_FALSE(tr->RemoveConnection(conn.get()));
  EXPECT_EQ(tr->Connections.Count(), 0);
  EXPECT_THROW(tr->Connections.GetItem(0), EListError);
}

TEST(CRAccessTransaction, Properties) {
  TObjectPtr<TCRTransaction> tr = TTestTransaction::Class.Create();
  // 257 is 256 + 1, and only the low byte is kept.
  tr->SetProp(prIsolationLevel, int32_t(257));
  EXPECT_EQ(tr->IsolationLevel, 1);
  tr->SetProp(prTransactionFlag23, true);
  Variant v;
  tr->GetProp(prIsolationLevel, v);
  EXPECT_EQ(v.VType(), varInteger);
  EXPECT_EQ(v.AsInteger(), 1);
  tr->GetProp(prTransactionFlag23, v);
  EXPECT_TRUE(v.AsBoolean());
}

TEST(CRAccessTransaction, StateAndMessages) {
  // The base transaction can be created by itself, unlike TCRConnection, whose Create raises.
  TObjectPtr<TCRTransaction> tr = CreateObject<TCRTransaction>();
  EXPECT_TRUE(tr->NativeTransaction);
  EXPECT_FALSE(tr->GetInTransaction(false));
  EXPECT_EQ(ErrorMessage([&] { tr->CheckActive(); }), "Can't perform operation on inactive transaction");
  // The three basic operations fail an assertion until a provider overrides them, while the
  // retaining and savepoint calls below raise an ordinary error.
  for (auto op : {&TCRTransaction::StartTransaction, &TCRTransaction::Commit, &TCRTransaction::Rollback})
    EXPECT_THAT(AssertionMessage([&] { (tr.get()->*op)(); }),
                MatchesRegex("Must be overrided \\(CRAccess, line [0-9]+\\)"));
  std::vector<std::function<void()>> unsupported = {
      [&] { tr->CommitRetaining(); }, [&] { tr->RollbackRetaining(); }, [&] { tr->Savepoint("s"); },
      [&] { tr->ReleaseSavepoint("s"); }, [&] { tr->RollbackToSavepoint("s"); }};
  for (auto& op : unsupported) {
    EXPECT_EQ(ErrorMessage([&] { op(); }), "Operation is not supported by the database");
  }

  // Taking over another object's state.
  TObjectPtr<TCRTransaction> other = CreateObject<TCRTransaction>();
  // Both starting values are tried with an inactive source, since one alone could not tell a flag
  // that was left as it was from one that was set to that value.
  tr->NativeTransaction = false;
  tr->AssignConnect(other.get());  // inactive: NativeTransaction as it was
  EXPECT_FALSE(tr->NativeTransaction);
  tr->NativeTransaction = true;
  tr->AssignConnect(other.get());
  EXPECT_TRUE(tr->NativeTransaction);
  // Set directly, because StartTransaction of the base fails its assertion. An active source
  // passes on its active state and makes NativeTransaction false.
  other->Active = true;
  tr->AssignConnect(other.get());
  EXPECT_TRUE(tr->GetActive());
  EXPECT_FALSE(tr->NativeTransaction);
  EXPECT_NO_THROW(tr->CheckActive());
  tr->Reset();
  EXPECT_FALSE(tr->GetActive());
}

TEST(CRAccessTransaction, ProviderOverridesAndLock) {
  auto conn = NewTestConnection();
  auto* tr = static_cast<TTestTransaction*>(conn->GetInternalTransaction());
  tr->StartTransaction();
  // Raises unless StartTransaction has made the transaction active.
  tr->CheckActive();
  tr->Commit();
  tr->StartTransaction();
  tr->Rollback();
  EXPECT_THAT(tr->Calls, ElementsAre("StartTransaction", "Commit", "StartTransaction", "Rollback"));

  // The lock serialises users across threads.
  int counter = 0;
  auto worker = [&] {
    for (int i = 0; i < 1000; ++i) {
      tr->Lock();
      ++counter;
      tr->Unlock();
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(counter, 2000);
}

}  // namespace
}  // namespace ostrix
