// The native connection of the Python tier over a scripted framework
// connection: closing (cursors, transaction, release also after failures),
// implicit transactions and autocommit, properties, and connecting a
// connection that a pool handed out open.
#include "python/module/PythonConnection.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "python/module/PythonCursor.h"

namespace ostrix {
namespace {

// What the scripted connections and transactions did, in order.
std::vector<std::string>& Log() {
  // One log serves all scripted objects, which lets a test compare the order of calls across
  // cursors, transaction and connection. It outlives a test, hence the clearing in SetUp.
  static std::vector<std::string> log;
  return log;
}

// A transaction without a database: the overrides log the call and, except for CommitRetaining,
// switch Active. Tests may also set Active directly to imitate a transaction that was opened by
// other means.
class TScriptedTransaction : public TCRTransaction {
public:
  OSTRIX_CLASS(TScriptedTransaction, TCRTransaction, TClassImpl<TScriptedTransaction, TCRTransactionClass>)

  void StartTransaction() override {
    Log().push_back("start");
    Active = true;
  }
  void Commit() override {
    Log().push_back("commit");
    Active = false;
  }
  void CommitRetaining() override { Log().push_back("commit retaining"); }
  void Rollback() override {
    Log().push_back("rollback");
    // Raised after the log entry but before Active is cleared, so a failed rollback leaves the
    // transaction marked as active.
    if (FailRollback) throw Exception("rollback failed");
    Active = false;
  }

  bool FailRollback = false;
};

// A framework connection without a database. Properties are kept in a map for tests to read, and
// the destructor logs "freed", which makes the moment of release visible in the order of calls.
class TScriptedConnection : public TCRConnection {
public:
  OSTRIX_CLASS(TScriptedConnection, TCRConnection, TClassImpl<TScriptedConnection, TCRConnectionClass>)

  ~TScriptedConnection() override { Log().push_back("freed"); }

  // The fixture's Transaction() casts to TScriptedTransaction without a check and relies on this
  // choice.
  const TCRTransactionClass& GetTransactionClass() const override { return TScriptedTransaction::Class; }
  bool SetProp(TPropId id, const Variant& value) override {
    Props[id] = value;
    return true;
  }
  bool GetProp(TPropId id, Variant& value) override {
    auto it = Props.find(id);
    // A property that was never set reads as Null, and the call still reports success.
    value = it == Props.end() ? Variant::Null() : it->second;
    return true;
  }
  void Connect(const std::string&) override {
    Log().push_back("connect");
    Connected = true;
  }
  void Disconnect() override {
    // Disconnecting a closed connection leaves no log entry, so "disconnect" in a log means that
    // an open connection was closed.
    if (!Connected) return;
    Log().push_back("disconnect");
    Connected = false;
    // Connected is already false here, so a repeated call after the failure does nothing.
    if (FailDisconnect) throw Exception("disconnect failed");
  }

  std::map<TPropId, Variant> Props;
  bool FailDisconnect = false;
};

// Declared ahead because the class object below takes the connection type as a template argument,
// while the connection itself holds that class object as a static member.
class TScriptedPythonConnection;
class TScriptedPythonConnectionClass
    : public TClassImpl<TScriptedPythonConnection, TPythonConnectionClass> {
public:
  using TClassImpl::TClassImpl;
  // Makes the Python connection work on a TScriptedConnection, which the unchecked cast in
  // Framework() depends on.
  const TCRConnectionClass& GetConnectionClass() const override { return TScriptedConnection::Class; }
  const TPythonConnectionStringBuilderClass& GetConnectStringBuilderClass() const override {
    return TPythonAccessConnectionStringBuilder::Class;
  }
};

class TScriptedPythonConnection : public TPythonConnection {
public:
  static constexpr TScriptedPythonConnectionClass Class{"TScriptedPythonConnection", &TPythonConnection::Class};
  const TPythonConnectionClass& ClassType() const override { return Class; }
};

// A cursor that notes its closing and, as a cursor does, takes itself off its
// connection's list.
class TNotingCursor : public TPythonCursor {
public:
  TNotingCursor(TPythonConnection* owner, std::string name) : Owner(owner), Name(std::move(name)) {}
  void Close() override {
    // The count is read before this cursor removes itself. With two cursors registered, "close a
    // (1 left)" therefore shows that the connection had taken the cursor off its list before
    // calling Close.
    Log().push_back("close " + Name + " (" + std::to_string(Owner->CursorCount()) + " left)");
    Owner->RegisterCursor(this, coRemove);
    // Fails only after logging and removal, so the failure itself is all that the closing code has
    // to cope with.
    if (Fail) throw Exception("cursor " + Name + " failed");
  }
  TPythonConnection* Owner;
  std::string Name;
  bool Fail = false;
};

// Each test gets a new connection and an empty log. The member owner keeps the object alive and
// native is a plain pointer to the same object, so native is valid only until owner is reset.
struct PythonConnectionTest : ::testing::Test {
  void SetUp() override {
    Log().clear();
    owner = TScriptedPythonConnection::Class.Create();
    native = static_cast<TPythonConnection*>(owner.get());
  }
  // Usable only while native->Connection is set; CloseCursors leaves it null.
  TScriptedConnection& Framework() { return static_cast<TScriptedConnection&>(*native->Connection); }
  TScriptedTransaction& Transaction() {
    return static_cast<TScriptedTransaction&>(*native->Connection->GetInternalTransaction());
  }
  std::string CloseError() {
    try {
      native->CloseCursors();
    } catch (const Exception& e) {
      return e.Message;
    }
    return "no error";
  }

  TObjectPtr<TPythonObject> owner;
  TPythonConnection* native = nullptr;
};

TEST_F(PythonConnectionTest, ClosingClosesEachCursorOffTheListThenRollsBackAndReleases) {
  // The cursors live on the stack and the connection holds plain pointers to them. They have to be
  // off its list before the test body ends, which the closing below takes care of.
  TNotingCursor a(native, "a"), b(native, "b");
  native->RegisterCursor(&a, coAdd);
  native->RegisterCursor(&b, coAdd);
  native->RegisterCursor(&a, coAdd);  // once only
  EXPECT_EQ(native->CursorCount(), 2);
  native->Connect();
  native->Autocommit = false;
  EXPECT_TRUE(native->BeginImplicitTransaction());
  // Drops "connect" and "start", so that the comparison covers the closing alone.
  Log().clear();
  EXPECT_EQ(CloseError(), "no error");
  EXPECT_EQ(Log(), (std::vector<std::string>{"close a (1 left)", "close b (0 left)", "rollback", "disconnect",
                                             "freed"}));
  EXPECT_EQ(native->Connection, nullptr);
  EXPECT_FALSE(native->IsConnected());
}

TEST_F(PythonConnectionTest, FailuresWhileClosingStillReleaseEverything) {
  TNotingCursor a(native, "a"), b(native, "b");
  a.Fail = true;
  native->RegisterCursor(&a, coAdd);
  native->RegisterCursor(&b, coAdd);
  native->Connect();
  native->Autocommit = false;
  native->BeginImplicitTransaction();
  // Together with cursor a, three steps now fail. The later two messages are not reported, but
  // their log entries show that the steps still ran.
  Transaction().FailRollback = true;
  Framework().FailDisconnect = true;
  Log().clear();
  // The first failure is reported, after every step ran.
  EXPECT_EQ(CloseError(), "cursor a failed");
  EXPECT_EQ(Log(), (std::vector<std::string>{"close a (1 left)", "close b (0 left)", "rollback", "disconnect",
                                             "freed"}));
  EXPECT_EQ(native->Connection, nullptr);
  EXPECT_EQ(native->CursorCount(), 0);
  EXPECT_EQ(CloseError(), "no error");  // nothing is left to close
}

TEST_F(PythonConnectionTest, ImplicitTransactionsFollowAutocommit) {
  native->Connect();
  EXPECT_FALSE(native->BeginImplicitTransaction());  // autocommit on
  native->SetAutocommit(false);
  EXPECT_TRUE(native->BeginImplicitTransaction());
  EXPECT_FALSE(native->BeginImplicitTransaction());  // one is open
  native->SetAutocommit(false);                      // changes no transaction
  EXPECT_TRUE(native->InTransaction());
  native->SetAutocommit(true);  // commits it
  EXPECT_FALSE(native->InTransaction());
  // A transaction opened otherwise (SQL's BEGIN) is committed by switching
  // autocommit on, also when it was on already.
  Transaction().Active = true;
  native->SetAutocommit(true);
  EXPECT_FALSE(native->InTransaction());
  native->SetAutocommit(true);  // nothing to commit
  // The entries trace the calls: "start" from the one implicit transaction that began, a "commit"
  // from switching autocommit on, and a second one for the transaction marked active by hand.
  // Switching autocommit off and the final call add nothing.
  EXPECT_EQ(Log(), (std::vector<std::string>{"connect", "start", "commit", "commit"}));
}

TEST_F(PythonConnectionTest, PropertiesOfThePythonKeys) {
  EXPECT_EQ(native->GetProp(cpAutocommit).AsString(), "True");
  EXPECT_EQ(native->GetProp(cpDisablePooling).AsString(), "False");
  EXPECT_EQ(native->GetProp(cpPoolId).AsInteger(), 0);
  // The two properties read text differently. "yes" turns autocommit on but leaves disablePooling
  // off, while "TRUE", "2" and the integer 5 turn on both.
  struct Case {
    Variant value;
    bool autocommit, disablePooling;
  } cases[] = {
      {Variant("false"), false, false}, {Variant("TRUE"), true, true}, {Variant("0"), false, false},
      {Variant("2"), true, true},       {Variant("yes"), true, false}, {Variant(false), false, false},
      {Variant(int32_t(5)), true, true},
  };
  for (const Case& c : cases) {
    native->SetProp(cpAutocommit, c.value);
    native->SetProp(cpDisablePooling, c.value);
    EXPECT_EQ(native->Autocommit, c.autocommit) << c.value.AsString();
    EXPECT_EQ(native->DisablePooling, c.disablePooling) << c.value.AsString();
  }
  // One text feeds two places: PoolId and Autocommit end up in fields of the Python connection,
  // Database and TimeKind in the properties of the framework connection.
  native->ApplyConnectString("Database=x.accdb;PoolId=4;Autocommit=False;TimeKind=UTC");
  EXPECT_EQ(native->PoolId, 4);
  EXPECT_FALSE(native->Autocommit);
  EXPECT_EQ(Framework().Props.at(prDatabase).AsString(), "x.accdb");
  EXPECT_EQ(Framework().Props.at(prTimeKind).AsInteger(), tkUTC);
  EXPECT_FALSE(native->Pooled);  // no module: pooling is off
}

TEST_F(PythonConnectionTest, AnOpenFrameworkConnectionIsNotOpenedAgain) {
  Framework().Connected = true;  // as a pool hands it out
  // The added rule is a marker: it must be gone after Connect, although the empty log proves that
  // the framework connection was not opened again.
  Framework().MapRules->Add();
  native->Connect();
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(Framework().MapRules->Count(), 0);  // AfterConnect ran
  EXPECT_EQ(native->BuiltInTypeCastCount, 0);
}

// Nobody calls CloseCursors here; dropping the last reference does the closing. No "rollback"
// appears, because autocommit stayed on and no transaction was started.
TEST_F(PythonConnectionTest, FreeingAnOpenConnectionClosesIt) {
  TNotingCursor a(native, "a");
  native->RegisterCursor(&a, coAdd);
  native->Connect();
  Log().clear();
  // From here on native dangles, so only the log may be examined.
  owner.reset();
  EXPECT_EQ(Log(), (std::vector<std::string>{"close a (0 left)", "disconnect", "freed"}));
}

}  // namespace
}  // namespace ostrix
