#include "framework/CRConnectionPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/MemData.h"
#include "framework/FrameworkTestDoubles.h"

namespace ostrix {
namespace {

using fwtest::AssertionMessage;
using fwtest::AsTest;
using fwtest::ErrorMessage;
using fwtest::NewConnectedTestConnection;
using fwtest::TFastLocalManager;
using fwtest::TFastOverflowManager;
using fwtest::TTestConnection;
using fwtest::TTestLocalManager;
using fwtest::TTestLocalPool;
using fwtest::TTestOverflowManager;
using ::testing::MatchesRegex;

// Every test starts with an empty manager list and ends with every manager
// and every test connection gone.
class PoolTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitPoolManagers();
    TTestConnection::Live = 0;
  }
  void TearDown() override {
    FreePoolManagers();
    EXPECT_EQ(TTestConnection::Live.load(), 0);
    EXPECT_EQ(PoolManagerCount(), 0);
  }

  // A request through the overflow manager used by the Python tier.
  TObjectPtr<TCRConnection> Request(TCRConnectionParameters& p) {
    return TCRConnectionPoolManager::GetConnection(TTestOverflowManager::Class, p, nullptr);
  }
  // The caller's own connection after a request that got none, marked to
  // join the pool the request reached.
  TObjectPtr<TCRConnection> OwnConnection(const TCRConnectionParameters& p) {
    TObjectPtr<TCRConnection> c = NewConnectedTestConnection();
    c->Pool = p.LastPool;
    c->PoolVersion = p.LastPoolVersion;
    return c;
  }
  static TCRLocalConnectionPool* Local(TCRConnectionPool* pool) { return dynamic_cast<TCRLocalConnectionPool*>(pool); }
};

// ---------------------------------------------------------------------------
// Parameters

TEST_F(PoolTest, ParameterTexts) {
  TCRConnectionParameters p;
  p.Username = "u";
  p.Server = "s";
  p.PoolId = 3;
  p.MinPoolSize = 1;
  p.MaxPoolSize = 7;
  p.ConnectionLifeTime = 4000000000u;
  p.Validate = true;
  EXPECT_EQ(p.AsString(), "Username=u\rServer=s\r");
  EXPECT_EQ(p.PoolSettingsAsString(),
            "PoolId=3\rMinPoolSize=1\rMaxPoolSize=7\rConnectionLifeTime=4000000000\rValidate=True\r");
  EXPECT_EQ(p.GetKey(), p.AsString() + p.PoolSettingsAsString());
  TObjectPtr<TCRConnectionParameters> fresh = TCRConnectionParameters::Class.Create();
  EXPECT_EQ(fresh->MaxPoolSize, 100);
  EXPECT_EQ(fresh->PoolSettingsAsString(),
            "PoolId=0\rMinPoolSize=0\rMaxPoolSize=100\rConnectionLifeTime=0\rValidate=False\r");
}

TEST_F(PoolTest, ParameterEquality) {
  TCRIOHandler handler;
  struct Case {
    const char* name;
    std::function<void(TCRConnectionParameters&)> change;
    bool equal;
  };
  const Case cases[] = {
      {"nothing", [](TCRConnectionParameters&) {}, true},
      {"user name case", [](TCRConnectionParameters& p) { p.Username = "ADMIN\xC3\x89"; }, true},
      {"server case", [](TCRConnectionParameters& p) { p.Server = "Host"; }, true},
      {"password case", [](TCRConnectionParameters& p) { p.Password = "Secret"; }, false},
      {"connection string case", [](TCRConnectionParameters& p) { p.ConnectionString = "DATABASE=a.mdb"; }, false},
      {"pool id", [](TCRConnectionParameters& p) { p.PoolId = 1; }, false},
      {"min size", [](TCRConnectionParameters& p) { p.MinPoolSize = 1; }, false},
      {"max size", [](TCRConnectionParameters& p) { p.MaxPoolSize = 1; }, false},
      {"lifetime", [](TCRConnectionParameters& p) { p.ConnectionLifeTime = 1; }, false},
      {"validate", [](TCRConnectionParameters& p) { p.Validate = true; }, false},
      {"I/O handler", [&](TCRConnectionParameters& p) { p.IOHandler = &handler; }, false},
      {"one side with SSL options", [](TCRConnectionParameters& p) { p.SSLOptions = CreateObject<TSSLOptions>(); },
       false},
      {"pool bookkeeping", [](TCRConnectionParameters& p) { p.LastPoolVersion = 5; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCRConnectionParameters a, b;
    for (TCRConnectionParameters* p : {&a, &b}) {
      p->Username = "admin\xC3\xA9";
      p->Server = "host";
      p->Password = "secret";
      p->ConnectionString = "Database=a.mdb";
    }
    c.change(b);
    EXPECT_EQ(a.Equals(&b), c.equal);
    EXPECT_EQ(b.Equals(&a), c.equal);
  }
  TCRConnectionParameters a;
  EXPECT_FALSE(a.Equals(nullptr));

  // Attached option sets compare by their own rules.
  TCRConnectionParameters x, y;
  x.ProxyOptions = CreateObject<TProxyOptions>();
  y.ProxyOptions = CreateObject<TProxyOptions>();
  y.ProxyOptions->ResolveDNS = false;
  EXPECT_TRUE(x.Equals(&y));
  y.ProxyOptions->Port = 1;
  EXPECT_FALSE(x.Equals(&y));
}

TEST_F(PoolTest, ParameterAssignmentAndProps) {
  TCRIOHandler handler;
  TCRConnectionParameters src;
  src.PoolId = 2;
  src.ConnectionString = "cs";
  src.MinPoolSize = 1;
  src.MaxPoolSize = 5;
  src.Username = "u";
  src.Password = "p";
  src.Server = "s";
  src.ConnectionLifeTime = 9;
  src.Validate = true;
  src.IOHandler = &handler;
  src.SSLOptions = CreateObject<TSSLOptions>();
  src.SSLOptions->CA = "ca";
  TCRConnectionParameters plain, withSsl;
  withSsl.SSLOptions = CreateObject<TSSLOptions>();
  plain.Assign(&src);
  withSsl.Assign(&src);
  EXPECT_EQ(plain.SSLOptions, nullptr);  // the class never creates option sets
  EXPECT_EQ(withSsl.SSLOptions->CA, "ca");
  EXPECT_TRUE(withSsl.Equals(&src));
  EXPECT_EQ(plain.GetKey(), src.GetKey());
  EXPECT_EQ(plain.Password, "p");
  EXPECT_EQ(plain.ConnectionString, "cs");
  EXPECT_EQ(plain.IOHandler, &handler);
  TSSLOptions ssl;
  EXPECT_THROW(ssl.Assign(&src), EConvertError);

  // Ids 50 to 60 and 62 to 65 reach the attached sets; the rest (61 among
  // them) fail the unit's check, as do ids of a set that is not attached.
  TCRConnectionParameters p;
  for (int id = 1; id <= 98; ++id) {
    SCOPED_TRACE(id);
    EXPECT_THAT(AssertionMessage([&] { p.SetProp(id, Variant(int32_t(1))); }),
                MatchesRegex(std::to_string(id) + " \\(CRConnectionPool, line [0-9]+\\)"));
  }
  p.SSLOptions = CreateObject<TSSLOptions>();
  p.HttpOptions = CreateObject<THttpOptions>();
  p.ProxyOptions = CreateObject<TProxyOptions>();
  const std::set<int> accepted = {50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 62, 63, 64, 65};
  for (int id = 1; id <= 98; ++id) {
    SCOPED_TRACE(id);
    if (accepted.count(id))
      EXPECT_TRUE(p.SetProp(id, Variant(int32_t(1))));
    else
      EXPECT_THAT(AssertionMessage([&] { p.SetProp(id, Variant(int32_t(1))); }),
                  MatchesRegex(std::to_string(id) + " \\(CRConnectionPool, line [0-9]+\\)"));
  }
  p.SetProp(prProxySocksVersion, int32_t(258));
  p.SetProp(prSSLCipher, "AES");
  p.SetProp(prHttpUrl, "url");
  EXPECT_EQ(p.ProxyOptions->SocksVersion, svSocks5);
  EXPECT_EQ(p.SSLOptions->Cipher, "AES");
  EXPECT_EQ(p.HttpOptions->Url, "url");
}

// ---------------------------------------------------------------------------
// Managers and sharing

TEST_F(PoolTest, AbstractManagerAndPoolOperations) {
  EXPECT_THAT(AssertionMessage([] { TCRConnectionPoolManager::Class.GetPoolManagerIndex(); }),
              MatchesRegex("Abstract method \\(CRConnectionPool, line [0-9]+\\)"));
  TCRConnectionParameters p;
  // The overflow manager keeps no index of its own: a descendant must.
  EXPECT_THAT(AssertionMessage(
                  [&] { TCRConnectionPoolManager::GetConnection(TCROverflowConnectionPoolManager::Class, p, nullptr); }),
              MatchesRegex("Abstract method \\(CRConnectionPool, line [0-9]+\\)"));
  EXPECT_EQ(PoolManagerCount(), 0);
  TObjectPtr<TCRConnectionPool> local = CreateObject<TCRLocalConnectionPool>(nullptr, &p);
  EXPECT_THAT(AssertionMessage([&] { local->GetConnection(); }),
              MatchesRegex("Abstract method \\(CRConnectionPool, line [0-9]+\\)"));
  EXPECT_EQ(local->GetTotalConnectionsCount(), 0);  // the failed request gave its count back
}

TEST_F(PoolTest, SharingByParameters) {
  TObject owner;
  TCRConnectionParameters p;
  p.Username = "admin";
  p.Server = "host";
  p.Password = "pw";
  p.ConnectionString = "Database=a.mdb";
  // Each request that gets none counts the caller's own connection, which
  // goes back at the end.
  std::vector<TObjectPtr<TCRConnection>> own;
  EXPECT_EQ(Request(p), nullptr);
  own.push_back(OwnConnection(p));
  ASSERT_EQ(PoolManagerCount(), 1);
  TCRConnectionPool* first = p.LastPool;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetTotalConnectionsCount(), 1);  // the caller's own connection is counted
  TCRConnectionPoolManager* manager = first->GetManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->ClassName(), "TTestOverflowManager");
  EXPECT_NE(manager->ValidateThread, nullptr);
  EXPECT_EQ(first->UseCount, 0);

  struct Case {
    const char* name;
    std::function<void(TCRConnectionParameters&)> change;
    bool shared;
  };
  const Case cases[] = {
      {"equal", [](TCRConnectionParameters&) {}, true},
      {"user name in capitals", [](TCRConnectionParameters& q) { q.Username = "ADMIN"; }, true},
      {"server in capitals", [](TCRConnectionParameters& q) { q.Server = "HOST"; }, true},
      {"other password", [](TCRConnectionParameters& q) { q.Password = "PW"; }, false},
      {"other connection string", [](TCRConnectionParameters& q) { q.ConnectionString = "Database=b.mdb"; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCRConnectionParameters q;
    q.Assign(&p);
    c.change(q);
    EXPECT_EQ(TCRConnectionPoolManager::GetConnection(TTestOverflowManager::Class, q, &owner), nullptr);
    own.push_back(OwnConnection(q));
    EXPECT_EQ(q.LastPool == first, c.shared);
    EXPECT_EQ(PoolManagerCount(), 1);
  }
  EXPECT_EQ(manager->PoolCount(), 3);
  EXPECT_EQ(manager->Owner, nullptr);  // the owner of the request that created the manager
  EXPECT_EQ(first->GetTotalConnectionsCount(), 4);
  for (auto& c : own) EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(c)));
  EXPECT_EQ(first->GetTotalConnectionsCount(), 4);
  EXPECT_EQ(first->InUseCount.load(), 0);
}

// An overflow pool hands out nothing while it has nothing idle, counts the
// caller's own connection, keeps it when it comes back and hands it out next.
TEST_F(PoolTest, OverflowRequestJoinReuse) {
  TCRConnectionParameters p;
  ASSERT_EQ(Request(p), nullptr);
  TCRConnectionPool* pool = p.LastPool;
  EXPECT_EQ(pool->InUseCount.load(), 1);
  EXPECT_EQ(p.LastPoolVersion, Local(pool)->Version.load());
  TObjectPtr<TCRConnection> own = OwnConnection(p);
  TCRConnection* ownPtr = own.get();
  TCRIOHandler handler;
  own->IOHandler = &handler;
  EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(own)));
  EXPECT_EQ(handler.Clients(), std::vector<TObject*>{ownPtr});  // kept: registered again
  EXPECT_EQ(pool->InUseCount.load(), 0);
  EXPECT_EQ(Local(pool)->GetIdleCount(), 1);
  EXPECT_EQ(ownPtr->Pool, nullptr);

  TObjectPtr<TCRConnection> again = Request(p);
  ASSERT_EQ(again.get(), ownPtr);
  EXPECT_EQ(again->Pool, pool);
  EXPECT_EQ(AsTest(again.get()).CheckCalls.load(), 0);  // current and not to be validated
  EXPECT_EQ(pool->InUseCount.load(), 1);
  EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(again)));
}

TEST_F(PoolTest, OverflowKeepsAtMostMaxPoolSizeIdle) {
  TCRConnectionParameters p;
  p.MaxPoolSize = 2;
  std::vector<TObjectPtr<TCRConnection>> own;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Request(p), nullptr);  // never refused
    own.push_back(OwnConnection(p));
  }
  EXPECT_EQ(p.LastPool->InUseCount.load(), 3);
  EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(own[0])));
  EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(own[1])));
  EXPECT_FALSE(TCRConnection::ReturnToPool(std::move(own[2])));
  EXPECT_EQ(TTestConnection::Live.load(), 2);
  EXPECT_EQ(p.LastPool->GetTotalConnectionsCount(), 2);
}

// Reasons a returned connection is closed instead of kept.
TEST_F(PoolTest, ReturnRules) {
  struct Case {
    const char* name;
    uint32_t lifetime;
    std::function<void(TCRConnection&, TCRLocalConnectionPool&)> prepare;
    bool kept;
    int checks;
  };
  const Case cases[] = {
      {"plain", 0, [](TCRConnection&, TCRLocalConnectionPool&) {}, true, 0},
      {"no lifetime limit, old", 0, [](TCRConnection& c, TCRLocalConnectionPool&) { c.ConnectTime -= 100000; },
       true, 0},
      {"within its lifetime", 60000, [](TCRConnection&, TCRLocalConnectionPool&) {}, true, 0},
      {"older than its lifetime", 50, [](TCRConnection& c, TCRLocalConnectionPool&) { c.ConnectTime -= 1000; },
       false, 0},
      {"older than its lifetime by 2^32 ms and a little (a 32-bit difference would wrap)", 1000,
       [](TCRConnection& c, TCRLocalConnectionPool&) { c.ConnectTime -= (uint64_t(1) << 32) + 10; }, false, 0},
      {"IsValid cleared", 0, [](TCRConnection& c, TCRLocalConnectionPool&) { c.IsValid = false; }, false, 0},
      {"not connected (its open failed)", 0, [](TCRConnection& c, TCRLocalConnectionPool&) { c.Connected = false; },
       false, 0},
      {"invalidated", 0, [](TCRConnection&, TCRLocalConnectionPool& pool) { pool.Invalidate(); }, false, 0},
      {"validation requested, valid", 0,
       [](TCRConnection&, TCRLocalConnectionPool& pool) { pool.RequestValidation(); }, true, 1},
      {"validation requested, invalid", 0,
       [](TCRConnection& c, TCRLocalConnectionPool& pool) {
         pool.RequestValidation();
         AsTest(&c).Valid = false;
       },
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCRConnectionParameters p;
    p.ConnectionLifeTime = c.lifetime;
    p.PoolId = static_cast<int32_t>(&c - cases);  // a pool of its own
    ASSERT_EQ(Request(p), nullptr);
    TObjectPtr<TCRConnection> own = OwnConnection(p);
    TTestConnection& test = AsTest(own.get());
    auto* pool = Local(p.LastPool);
    c.prepare(*own, *pool);
    int disconnects = TTestConnection::DisconnectsTotal.load();
    EXPECT_EQ(TCRConnection::ReturnToPool(std::move(own)), c.kept);
    EXPECT_EQ(pool->GetTotalConnectionsCount(), c.kept ? 1 : 0);
    if (c.kept) {
      EXPECT_EQ(test.CheckCalls.load(), c.checks);
      EXPECT_EQ(test.PoolVersion, pool->Version.load());
    } else {
      EXPECT_GT(TTestConnection::DisconnectsTotal.load(), disconnects);
    }
  }
  EXPECT_EQ(TTestConnection::Live.load(), 4);
}

TEST_F(PoolTest, InvalidateAndRequestValidationOnTake) {
  TCRConnectionParameters p;
  std::vector<TObjectPtr<TCRConnection>> own;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Request(p), nullptr);
    own.push_back(OwnConnection(p));
  }
  auto* pool = Local(p.LastPool);
  for (auto& c : own) ASSERT_TRUE(TCRConnection::ReturnToPool(std::move(c)));

  // After RequestValidation each connection is checked once when taken.
  pool->RequestValidation();
  TObjectPtr<TCRConnection> c1 = Request(p);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(AsTest(c1.get()).CheckCalls.load(), 1);
  ASSERT_TRUE(TCRConnection::ReturnToPool(std::move(c1)));

  // A connection that fails its check is closed; the request then gets none.
  pool->RequestValidation();
  TObjectPtr<TCRConnection> c2 = Request(p);
  ASSERT_NE(c2, nullptr);
  ASSERT_TRUE(TCRConnection::ReturnToPool(std::move(c2)));
  // The head of the ring is the longest idle: make it fail its next check.
  pool->RequestValidation();
  {
    CriticalSectionGuard guard(pool->IdleLock);
    AsTest(pool->IdleConnections[static_cast<size_t>(pool->IdleHead)].get()).Valid = false;
  }
  EXPECT_EQ(Request(p), nullptr);
  EXPECT_EQ(TTestConnection::Live.load(), 2);
  EXPECT_EQ(pool->InUseCount.load(), 1);  // stands for the caller's own connection
  TObjectPtr<TCRConnection> replacement = OwnConnection(p);
  ASSERT_TRUE(TCRConnection::ReturnToPool(std::move(replacement)));

  // After Invalidate every connection, idle or out, is closed when it is
  // next taken or returned.
  TObjectPtr<TCRConnection> out = Request(p);
  ASSERT_NE(out, nullptr);
  pool->Invalidate();
  EXPECT_FALSE(TCRConnection::ReturnToPool(std::move(out)));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Request(p), nullptr);
  EXPECT_EQ(TTestConnection::Live.load(), 0);
  EXPECT_EQ(pool->GetIdleCount(), 0);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(TCRConnection::ReturnToPool(OwnConnection(p)));
  EXPECT_EQ(pool->InUseCount.load(), 0);
}

TEST_F(PoolTest, ValidateChecksEveryTake) {
  TCRConnectionParameters p;
  p.Validate = true;
  ASSERT_EQ(Request(p), nullptr);
  ASSERT_TRUE(TCRConnection::ReturnToPool(OwnConnection(p)));
  TCRConnection* idle = nullptr;
  for (int i = 1; i <= 3; ++i) {
    TObjectPtr<TCRConnection> c = Request(p);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(AsTest(c.get()).CheckCalls.load(), i);
    idle = c.get();
    ASSERT_TRUE(TCRConnection::ReturnToPool(std::move(c)));
  }
  // A check that raises closes the connection, gives the request's count
  // back and passes the error on.
  AsTest(idle).CheckRaises = true;
  EXPECT_EQ(ErrorMessage([&] { Request(p); }), "Check failed");
  EXPECT_EQ(TTestConnection::Live.load(), 0);
  EXPECT_EQ(p.LastPool->GetTotalConnectionsCount(), 0);
}

// ---------------------------------------------------------------------------
// Local pools

// Parameters that carry SSL and proxy option sets, as a provider's
// parameter class creates them.
class TOptionParameters : public TCRConnectionParameters {
public:
  OSTRIX_CLASS(TOptionParameters, TCRConnectionParameters, TClassImpl<TOptionParameters, TCRConnectionParametersClass>)
  TOptionParameters() {
    SSLOptions = CreateObject<TSSLOptions>();
    ProxyOptions = CreateObject<TProxyOptions>();
  }
};

TEST_F(PoolTest, LocalPoolOpensConnections) {
  TOptionParameters p;
  p.Username = "user";
  p.Password = "pw";
  p.Server = "srv";
  p.SSLOptions->Cipher = "AES";
  p.ProxyOptions->Port = 3128;
  p.ProxyOptions->SocksVersion = svSocks4;
  p.ProxyOptions->ResolveDNS = false;

  BeginHookProc = [](void* a, void*, void*, void*) { AsTest(static_cast<TCRConnection*>(a)).Note("begin hook"); };
  EndHookProc = [](void* a) { AsTest(static_cast<TCRConnection*>(a)).Note("end hook"); };
  TObjectPtr<TCRConnection> c = TCRConnectionPoolManager::GetConnection(TTestLocalManager::Class, p, nullptr);
  BeginHookProc = nullptr;
  EndHookProc = nullptr;
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->GetConnected());
  EXPECT_EQ(AsTest(c.get()).TakeLog(), (std::vector<std::string>{"begin hook", "Connect", "end hook"}));
  EXPECT_EQ(c->Username, "user");
  EXPECT_EQ(c->Password, "pw");
  EXPECT_EQ(c->Server, "srv");
  EXPECT_EQ(c->SSLOptions.Cipher, "AES");
  EXPECT_EQ(c->ProxyOptions.Port, 3128);
  EXPECT_EQ(c->ProxyOptions.SocksVersion, svSocks4);
  EXPECT_FALSE(c->ProxyOptions.ResolveDNS);
  EXPECT_NE(c->Pool, nullptr);
  EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(c)));
}

// A failing connect closes the new connection and gives the count back.
TEST_F(PoolTest, LocalPoolConnectAndSetupFailuresGiveTheCountBack) {
  TCRConnectionParameters p;
  p.MaxPoolSize = 1;
  TObjectPtr<TCRConnection> first = TCRConnectionPoolManager::GetConnection(TTestLocalManager::Class, p, nullptr);
  auto* pool = dynamic_cast<TTestLocalPool*>(first->Pool);
  ASSERT_TRUE(TCRConnection::ReturnToPool(std::move(first)));
  pool->Invalidate();  // the idle one is closed on the next take and a new one opened

  // Setting up the new connection fails: its count comes back.
  pool->InitFailures = 1;
  EXPECT_EQ(ErrorMessage([&] { TCRConnectionPoolManager::GetConnection(TTestLocalManager::Class, p, nullptr); }),
            "Cannot set up the connection");
  EXPECT_EQ(pool->GetTotalConnectionsCount(), 0);

  // Connecting it fails: closed, count back, the connect error passes on
  // (also when the disconnect fails too).
  BeginHookProc = [](void* a, void*, void*, void*) {
    AsTest(static_cast<TCRConnection*>(a)).ConnectFailures = 1;
    AsTest(static_cast<TCRConnection*>(a)).DisconnectFails = true;
  };
  EXPECT_EQ(ErrorMessage([&] { TCRConnectionPoolManager::GetConnection(TTestLocalManager::Class, p, nullptr); }),
            "Cannot connect");
  BeginHookProc = nullptr;
  EXPECT_EQ(pool->GetTotalConnectionsCount(), 0);
  EXPECT_EQ(TTestConnection::Live.load(), 0);
  EXPECT_EQ(pool->UseCount, 0);

  // The pool still serves (with MaxPoolSize 1 a leaked count would refuse).
  TObjectPtr<TCRConnection> c = TCRConnectionPoolManager::GetConnection(TTestLocalManager::Class, p, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(c)));
}

// A disconnect failure while a pooled connection is closed frees it, gives
// its count back and passes the error on.
TEST_F(PoolTest, DisconnectFailureOnReturnGivesTheCountBack) {
  TCRConnectionParameters p;
  p.MaxPoolSize = 1;
  TObjectPtr<TCRConnection> c = TCRConnectionPoolManager::GetConnection(TTestLocalManager::Class, p, nullptr);
  TCRConnectionPool* pool = c->Pool;
  c->IsValid = false;
  AsTest(c.get()).DisconnectFails = true;
  EXPECT_EQ(ErrorMessage([&] { TCRConnection::ReturnToPool(std::move(c)); }), "Cannot disconnect");
  EXPECT_EQ(TTestConnection::Live.load(), 0);
  EXPECT_EQ(pool->GetTotalConnectionsCount(), 0);

  // A check that raises on return closes the connection the same way.
  c = TCRConnectionPoolManager::GetConnection(TTestLocalManager::Class, p, nullptr);
  Local(pool)->RequestValidation();
  AsTest(c.get()).CheckRaises = true;
  EXPECT_EQ(ErrorMessage([&] { TCRConnection::ReturnToPool(std::move(c)); }), "Check failed");
  EXPECT_EQ(pool->GetTotalConnectionsCount(), 0);
  c = TCRConnectionPoolManager::GetConnection(TTestLocalManager::Class, p, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(c)));
}

TEST_F(PoolTest, MaxPoolSizeWaitReleaseAndRefusal) {
  TCRConnectionParameters p;
  p.MaxPoolSize = 1;
  TObjectPtr<TCRConnection> held = TCRConnectionPoolManager::GetConnection(TTestLocalManager::Class, p, nullptr);
  auto* pool = Local(held->Pool);
  TCRConnection* heldPtr = held.get();

  // Nothing comes back in time.
  pool->FreeSlotTimeout = 50;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorMessage([&] { TCRConnectionPoolManager::GetConnection(TTestLocalManager::Class, p, nullptr); }),
            "Maximum connections reached in pool");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  EXPECT_EQ(pool->UseCount, 0);
  EXPECT_EQ(pool->InUseCount.load(), 1);

  // A return while the request waits lets it proceed with that connection.
  pool->FreeSlotTimeout = 30000;
  TObjectPtr<TCRConnection> got;
  std::thread waiter([&] { got = TCRConnectionPoolManager::GetConnection(TTestLocalManager::Class, p, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(held)));
  waiter.join();
  ASSERT_EQ(got.get(), heldPtr);

  // The event seen signalled while every slot is taken (as when a validation
  // cycle borrows one for a moment): the request waits on instead of failing.
  pool->FreeSlotEvent.SetEvent();
  std::atomic<bool> done{false};
  TObjectPtr<TCRConnection> later;
  std::thread second([&] {
    later = TCRConnectionPoolManager::GetConnection(TTestLocalManager::Class, p, nullptr);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(got)));
  second.join();
  ASSERT_EQ(later.get(), heldPtr);
  EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(later)));
}

// ---------------------------------------------------------------------------
// Trimming

// Returns n connections to a fresh overflow pool and returns the pool.
TCRLocalConnectionPool* PoolWithIdle(TCRConnectionParameters& p, int n, std::vector<TCRConnection*>* order = nullptr) {
  std::vector<TObjectPtr<TCRConnection>> own;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(TCRConnectionPoolManager::GetConnection(TTestOverflowManager::Class, p, nullptr), nullptr);
    TObjectPtr<TCRConnection> c = NewConnectedTestConnection();
    c->Pool = p.LastPool;
    c->PoolVersion = p.LastPoolVersion;
    own.push_back(std::move(c));
  }
  for (auto& c : own) {
    if (order) order->push_back(c.get());
    EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(c)));
  }
  return dynamic_cast<TCRLocalConnectionPool*>(p.LastPool);
}

// An idle connection nobody takes is closed at the ninth cycle after its
// return; until then each cycle after the first checks it.
TEST_F(PoolTest, TrimClosesAnUnusedConnectionAtTheNinthCycle) {
  TCRConnectionParameters p;
  std::vector<TCRConnection*> order;
  auto* pool = PoolWithIdle(p, 1, &order);
  TTestConnection& c = AsTest(order[0]);
  for (int cycle = 1; cycle <= 8; ++cycle) {
    pool->Trim();
    EXPECT_EQ(pool->GetIdleCount(), 1) << "cycle " << cycle;
    EXPECT_EQ(c.CheckCalls.load(), cycle - 1) << "cycle " << cycle;
  }
  pool->Trim();
  EXPECT_EQ(pool->GetIdleCount(), 0);
  EXPECT_EQ(TTestConnection::Live.load(), 0);
  EXPECT_EQ(pool->InUseCount.load(), 0);
}

// The gradual shrinking: CloseCount = (Surplus + 6) / 8 truncated toward
// zero closes the longest idle; the next Surplus counts the idle above
// MinPoolSize less CloseCount.
TEST_F(PoolTest, TrimCloseCount) {
  struct Case {
    int32_t surplus;
    int closed;
    int32_t nextSurplus;
  };
  const Case cases[] = {{1, 0, 5}, {2, 1, 4}, {9, 1, 4}, {10, 2, 3}, {-14, 0, 6}, {-13, 0, 5}};
  int poolId = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.surplus);
    TCRConnectionParameters p;
    p.PoolId = ++poolId;
    std::vector<TCRConnection*> order;
    auto* pool = PoolWithIdle(p, 5, &order);
    int live = TTestConnection::Live.load();
    pool->Surplus = c.surplus;
    pool->Trim();
    EXPECT_EQ(live - TTestConnection::Live.load(), c.closed);
    EXPECT_EQ(pool->Surplus, c.nextSurplus);
    EXPECT_EQ(pool->GetIdleCount(), 5 - c.closed);
    // The ones kept are the latest returned, in their order.
    TObjectPtr<TCRConnection> next = TCRConnectionPoolManager::GetConnection(TTestOverflowManager::Class, p, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next.get(), order[static_cast<size_t>(c.closed)]);
    EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(next)));
  }
}

TEST_F(PoolTest, TrimMinPoolSizeAndChecks) {
  TCRConnectionParameters p;
  p.MinPoolSize = 2;
  std::vector<TCRConnection*> order;
  auto* pool = PoolWithIdle(p, 4, &order);
  pool->Trim();  // first cycle: all returned since, no check
  EXPECT_EQ(pool->Surplus, 2);
  for (TCRConnection* c : order) EXPECT_EQ(AsTest(c).CheckCalls.load(), 0);
  AsTest(order[1]).Valid = false;
  // Second cycle: each is checked and the invalid one closed, which also
  // serves the surplus' CloseCount of 1.
  pool->Trim();
  EXPECT_EQ(pool->GetIdleCount(), 3);
  EXPECT_EQ(TTestConnection::Live.load(), 3);
  EXPECT_EQ(pool->Surplus, 1);
  pool->Trim();  // CloseCount (1 + 6) / 8 = 0
  EXPECT_EQ(pool->GetIdleCount(), 3);

  // An expired or invalidated connection is closed without a check.
  TCRConnectionParameters q;
  q.PoolId = 1;
  q.ConnectionLifeTime = 1000;
  std::vector<TCRConnection*> qOrder;
  auto* qPool = PoolWithIdle(q, 2, &qOrder);
  qOrder[0]->ConnectTime -= 5000;
  qPool->Trim();
  EXPECT_EQ(qPool->GetIdleCount(), 1);
  bool checked = false;
  AsTest(qOrder[1]).OnCheck = [&](TTestConnection&) { checked = true; };
  qPool->Invalidate();
  qPool->Trim();
  EXPECT_EQ(qPool->GetIdleCount(), 0);
  EXPECT_FALSE(checked);
}

// With the ring full (head and tail coincide) the first pass still walks
// every idle connection.
TEST_F(PoolTest, TrimWalksAFullRing) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    TCRConnectionParameters p;
    p.PoolId = kind;
    p.MaxPoolSize = 1;
    p.ConnectionLifeTime = kind == 0 ? 1000 : 0;
    std::vector<TCRConnection*> order;
    auto* pool = PoolWithIdle(p, 1, &order);
    ASSERT_EQ(pool->IdleHead, pool->IdleTail);
    if (kind == 0) order[0]->ConnectTime -= 5000;  // lifetime run out
    if (kind == 1) pool->Invalidate();
    if (kind == 2) {
      pool->Trim();  // returned since: kept
      AsTest(order[0]).Valid = false;
    }
    pool->Trim();
    EXPECT_EQ(pool->GetIdleCount(), 0);
  }
  EXPECT_EQ(TTestConnection::Live.load(), 0);
}

// A return that fills the slot a trim has just taken: the trimmed
// connection, stored back into the full ring, is closed instead of
// overwriting a slot.
TEST_F(PoolTest, TrimStoreBackChecksForRoom) {
  TCRConnectionParameters p;
  p.MaxPoolSize = 2;
  ASSERT_EQ(Request(p), nullptr);
  TObjectPtr<TCRConnection> other = OwnConnection(p);
  TCRConnection* otherPtr = other.get();
  std::vector<TCRConnection*> order;
  auto* pool = PoolWithIdle(p, 2, &order);  // the ring is full
  pool->Trim();                             // history moves on: the next cycle checks each
  AsTest(order[0]).OnCheck = [&](TTestConnection&) {
    if (other) {
      EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(other)));
    }
  };
  pool->Trim();
  EXPECT_EQ(pool->GetIdleCount(), 2);
  EXPECT_EQ(TTestConnection::Live.load(), 2);  // order[0] closed
  EXPECT_EQ(pool->InUseCount.load(), 0);
  TObjectPtr<TCRConnection> next = Request(p);
  EXPECT_EQ(next.get(), otherPtr);
  EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(next)));
  next = Request(p);
  EXPECT_EQ(next.get(), order[1]);
  EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(next)));
}

// The counting take refuses while the in-use count has reached
// MaxPoolSize: a cycle then leaves the pool alone.
TEST_F(PoolTest, TrimLeavesAPoolFullyInUseAlone) {
  TCRConnectionParameters p;
  p.MaxPoolSize = 2;
  p.ConnectionLifeTime = 1000;
  std::vector<TObjectPtr<TCRConnection>> own;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Request(p), nullptr);
    own.push_back(OwnConnection(p));
  }
  auto* pool = Local(p.LastPool);
  std::vector<TCRConnection*> idle = {own[0].get(), own[1].get()};
  ASSERT_TRUE(TCRConnection::ReturnToPool(std::move(own[0])));
  ASSERT_TRUE(TCRConnection::ReturnToPool(std::move(own[1])));
  for (TCRConnection* c : idle) c->ConnectTime -= 5000;  // expired
  pool->Trim();
  EXPECT_EQ(pool->GetIdleCount(), 2);
  EXPECT_FALSE(TCRConnection::ReturnToPool(std::move(own[2])));  // no room
  EXPECT_FALSE(TCRConnection::ReturnToPool(std::move(own[3])));
  pool->Trim();
  EXPECT_EQ(pool->GetIdleCount(), 0);
  EXPECT_EQ(TTestConnection::Live.load(), 0);
}

// A pool with nothing out, nothing idle and no request in progress is freed
// by the next validation cycle; others stay.
TEST_F(PoolTest, EmptyPoolFreedByTheNextCycle) {
  TCRConnectionParameters idle, empty;
  empty.PoolId = 1;
  PoolWithIdle(idle, 1);
  ASSERT_EQ(TCRConnectionPoolManager::GetConnection(TTestOverflowManager::Class, empty, nullptr), nullptr);
  TCRConnectionPoolManager* manager = idle.LastPool->GetManager();
  ASSERT_EQ(manager->PoolCount(), 2);
  TObjectPtr<TCRConnection> own = NewConnectedTestConnection();
  own->Pool = empty.LastPool;
  own->PoolVersion = empty.LastPoolVersion;
  own->IsValid = false;
  EXPECT_FALSE(TCRConnection::ReturnToPool(std::move(own)));
  manager->ValidatePools();
  EXPECT_EQ(manager->PoolCount(), 1);
  EXPECT_EQ(manager->Pools[0].get(), idle.LastPool);
}

TEST_F(PoolTest, ValidationThreadTrimsAndFreesPools) {
  TCRConnectionParameters p;
  ASSERT_EQ(TCRConnectionPoolManager::GetConnection(TFastOverflowManager::Class, p, nullptr), nullptr);
  TObjectPtr<TCRConnection> own = NewConnectedTestConnection();
  own->Pool = p.LastPool;
  own->PoolVersion = p.LastPoolVersion;
  TCRConnectionPoolManager* manager = p.LastPool->GetManager();
  ASSERT_TRUE(TCRConnection::ReturnToPool(std::move(own)));
  // Nine cycles close the idle connection, the next frees the pool.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (manager->PoolCount() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(manager->PoolCount(), 0);
  EXPECT_EQ(TTestConnection::Live.load(), 0);
}

// ---------------------------------------------------------------------------
// Managers going away

TEST_F(PoolTest, AConnectionOutlivesItsManager) {
  TCRConnectionParameters p, q;
  q.PoolId = 1;
  ASSERT_EQ(Request(p), nullptr);
  TObjectPtr<TCRConnection> outA = OwnConnection(p);
  ASSERT_EQ(Request(p), nullptr);
  TObjectPtr<TCRConnection> outB = OwnConnection(p);
  ASSERT_EQ(Request(p), nullptr);
  ASSERT_TRUE(TCRConnection::ReturnToPool(OwnConnection(p)));  // and one idle
  PoolWithIdle(q, 2);                                           // a pool with nothing out

  FreePoolManagers();
  EXPECT_EQ(PoolManagerCount(), 0);
  EXPECT_EQ(TTestConnection::Live.load(), 2);  // the idle ones are closed
  EXPECT_EQ(TTestOverflowManager::Class.GetPoolManagerIndex(), -1);

  // The detached pool closes what comes back and goes with the last one.
  TCRConnectionPool* detached = outA->Pool;
  EXPECT_EQ(detached->GetManager(), nullptr);
  EXPECT_FALSE(TCRConnection::ReturnToPool(std::move(outA)));
  EXPECT_FALSE(TCRConnection::ReturnToPool(std::move(outB)));  // frees the pool (ASan checks)
  EXPECT_EQ(TTestConnection::Live.load(), 0);
  InitPoolManagers();
}

// A child made by fork() inherits the managers, but their validation threads
// (waiting when it forked) stay with the parent. The child's requests reach
// managers and pools of its own; an inherited connection it gives back is
// disconnected and freed without reaching the parent's pool; and freeing the
// managers at its end returns (waiting for the parent's threads would never
// end). The parent's pools are as they were.
TEST_F(PoolTest, AForkedChildLeavesItsParentsManagersAlone) {
#ifdef OSTRIX_TSAN
  // The child starts a validation thread of its own, and ThreadSanitizer
  // refuses a new thread in a child forked from a process running threads.
  GTEST_SKIP() << "ThreadSanitizer does not start threads after a multi-threaded fork";
#endif
  TCRConnectionParameters p;
  auto request = [&] { return TCRConnectionPoolManager::GetConnection(TTestLocalManager::Class, p, nullptr); };
  TObjectPtr<TCRConnection> out = request();
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(TCRConnection::ReturnToPool(request()));
  TCRLocalConnectionPool* pool = Local(out->Pool);
  ASSERT_EQ(pool->GetIdleCount(), 1);
  EXPECT_FALSE(out->ConnectedElsewhere());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int failed = 0;
    if (!out->ConnectedElsewhere()) failed |= 1;
    const int disconnects = TTestConnection::DisconnectsTotal.load();
    const int live = TTestConnection::Live.load();
    if (TCRConnection::ReturnToPool(std::move(out))) failed |= 2;
    if (TTestConnection::DisconnectsTotal.load() == disconnects || TTestConnection::Live.load() != live - 1)
      failed |= 4;
    if (pool->GetIdleCount() != 1 || pool->InUseCount.load() != 1) failed |= 8;
    TObjectPtr<TCRConnection> own = request();
    if (!own || own->Pool == pool || own->ConnectedElsewhere()) failed |= 16;
    if (!TCRConnection::ReturnToPool(std::move(own))) failed |= 32;
    if (PoolManagerCount() != 1) failed |= 64;
    FreePoolManagers();
    ::_exit(failed);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the child did not end";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pool->GetIdleCount(), 1);
  EXPECT_TRUE(TCRConnection::ReturnToPool(std::move(out)));
}

// ---------------------------------------------------------------------------
// Threads (run under ThreadSanitizer too)

// Threads take connections from an overflow and a local pool and give them
// back while the validation threads trim every few milliseconds and another
// thread invalidates and requests validation; no connection is ever held by
// two threads, and none is left when the managers go.
TEST_F(PoolTest, ConcurrentRequestsReturnsTrimsAndInvalidation) {
  std::atomic<bool> doubleHandOut{false};
  std::atomic<bool> stop{false};
  std::atomic<int> served{0};
  auto hold = [&](TCRConnection* c) {
    TTestConnection& t = AsTest(c);
    t.Logging = false;
    if (t.HandedOut.exchange(true)) doubleHandOut.store(true);
    std::this_thread::yield();
    t.HandedOut.store(false);
  };
  auto overflowWorker = [&](int seed) {
    for (int i = 0; i < 3000; ++i) {
      TCRConnectionParameters p;
      p.MaxPoolSize = 3;
      p.ConnectionLifeTime = (i + seed) % 7 == 0 ? 1 : 0;
      TObjectPtr<TCRConnection> c = TCRConnectionPoolManager::GetConnection(TFastOverflowManager::Class, p, nullptr);
      if (!c) {
        c = NewConnectedTestConnection();
        c->Pool = p.LastPool;
        c->PoolVersion = p.LastPoolVersion;
      }
      hold(c.get());
      if ((i + seed) % 11 == 0) c->IsValid = false;
      if ((i + seed) % 13 == 0) AsTest(c.get()).Valid = false;
      TCRConnection::ReturnToPool(std::move(c));
      served.fetch_add(1);
    }
  };
  auto localWorker = [&](int seed) {
    for (int i = 0; i < 3000; ++i) {
      TCRConnectionParameters p;
      p.MaxPoolSize = 2;
      TObjectPtr<TCRConnection> c = TCRConnectionPoolManager::GetConnection(TFastLocalManager::Class, p, nullptr);
      hold(c.get());
      if ((i + seed) % 9 == 0) c->IsValid = false;
      TCRConnection::ReturnToPool(std::move(c));
      served.fetch_add(1);
    }
  };
  auto invalidator = [&] {
    TCRConnectionParameters op, lp;
    op.MaxPoolSize = 3;
    lp.MaxPoolSize = 2;
    for (int i = 0; !stop.load(); ++i) {
      for (auto [cls, params] : {std::pair<const TCRConnectionPoolManagerClass*, TCRConnectionParameters*>{
                                     &TFastOverflowManager::Class, &op},
                                 {&TFastLocalManager::Class, &lp}}) {
        TObjectPtr<TCRConnection> c = TCRConnectionPoolManager::GetConnection(*cls, *params, nullptr);
        TCRConnectionPool* pool = c ? c->Pool : params->LastPool;
        if (pool) {
          if (i % 2) pool->Invalidate();
          else pool->RequestValidation();
        }
        if (c) {
          hold(c.get());
          TCRConnection::ReturnToPool(std::move(c));
        } else if (params->LastPool) {
          TObjectPtr<TCRConnection> own = NewConnectedTestConnection();
          own->Pool = params->LastPool;
          own->PoolVersion = params->LastPoolVersion;
          TCRConnection::ReturnToPool(std::move(own));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::vector<std::thread> threads;
  std::thread inv(invalidator);
  for (int s = 0; s < 3; ++s) threads.emplace_back(overflowWorker, s);
  for (int s = 0; s < 3; ++s) threads.emplace_back(localWorker, s);
  for (auto& t : threads) t.join();
  stop.store(true);
  inv.join();
  EXPECT_FALSE(doubleHandOut.load());
  EXPECT_EQ(served.load(), 6 * 3000);
  FreePoolManagers();
  EXPECT_EQ(TTestConnection::Live.load(), 0);
  InitPoolManagers();
}

}  // namespace
}  // namespace ostrix
