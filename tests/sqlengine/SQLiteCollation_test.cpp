// Collations on an in-memory database: UniNoCase, the manager's bookkeeping,
// texts by text mode, and descriptors that SQLite still holds when they are
// replaced.
#include "sqlengine/SQLiteCollation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlengine/SQLiteHostTestSupport.h"

namespace ostrix {
namespace {

using litetest::Statement;
using litetest::TestHost;
using Rows = std::vector<std::string>;

TEST(LiteCollation, UniNoCaseCompare) {
  struct Case {
    std::u16string a, b;
    int32_t expected;
  };
  const Case cases[] = {
      {u"abc", u"ABC", 0},
      {u"a", u"B", -1},  // although 'a' > 'B' by code value
      {u"B", u"a", 1},
      {u"ab", u"abc", -1},
      {u"abc", u"ab", 1},
      {u"", u"", 0},
      {u"", u"a", -1},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0},  // accented small e equals its capital
      {u"stra\u00dfe", u"STRASSE", 1},           // sharp s has no one-unit capital
      {u"\u0434\u0430", u"\u0414\u0410", 0},     // Cyrillic
      // Outside the basic plane: by surrogate code units, above every BMP letter.
      {u"\U0001F600", u"\uFF5A", -1},
      {u"\U0001F600", u"\U0001F600", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(UniNoCaseCompare(c.a, c.b), c.expected);
}

TEST(LiteCollation, UniNoCaseInSQL) {
  TestHost host;
  host.Open();
  TSQLiteCollationManager manager(&host);
  // Not registered: SQLite does not know the name.
  EXPECT_EQ(host.Value("SELECT 'a' = 'A' COLLATE UniNoCase"), "error 257: no such collation sequence: UniNoCase");
  manager.RegisterDefaultCollations();
  EXPECT_EQ(host.Value("SELECT 'abc' = 'ABC' COLLATE UniNoCase, 'a' < 'B' COLLATE UniNoCase, "
                       "'ab' < 'abc' COLLATE UniNoCase, 'é' = 'É' COLLATE UniNoCase"),
            "i:1|i:1|i:1|i:1");
  ASSERT_EQ(host.Value("CREATE TABLE t(v TEXT)"), "no row");
  ASSERT_EQ(host.Value("INSERT INTO t VALUES ('b'), ('A'), ('abc'), ('B'), ('a'), ('ab')"), "no row");
  EXPECT_EQ(host.Query("SELECT v FROM t ORDER BY v COLLATE UniNoCase, v"),
            (Rows{"t:A", "t:a", "t:ab", "t:abc", "t:B", "t:b"}));
  manager.UnregisterDefaultCollations();
  EXPECT_EQ(manager.Count(), 0);
  EXPECT_EQ(host.Value("SELECT 'a' = 'A' COLLATE UniNoCase"), "error 257: no such collation sequence: UniNoCase");
}

int liveDescs = 0;
class TCountedCollation : public TLiteCollationDesc {
public:
  TCountedCollation(SQLiteHost* host, std::string name, TLiteCollationMethod method)
      : TLiteCollationDesc(host, std::move(name), std::move(method)) {
    ++liveDescs;
  }
  ~TCountedCollation() override { --liveDescs; }
};

// A collation where every text equals every other (result 0) or none does.
TObjectPtr<TCustomLiteCollationDesc> Counted(TestHost& host, const char* name, int32_t result) {
  return CreateObject<TCountedCollation>(&host, name,
                                         [result](const std::string&, const std::string&) { return result; });
}

TEST(LiteCollation, ManagerKeepsOneDescriptorPerName) {
  liveDescs = 0;
  TestHost host;
  host.Open();
  {
    TSQLiteCollationManager manager(&host);
    manager.AddCollation(Counted(host, "SAME", 1));
    manager.AddCollation(Counted(host, "SAME", 0));  // the later one replaces the first
    EXPECT_EQ(manager.Count(), 1);
    EXPECT_EQ(liveDescs, 1);
    EXPECT_EQ(host.Value("SELECT 'x' = 'y' COLLATE SAME"), "i:1");
    manager.AddCollation(Counted(host, "same", 1));  // another name for the manager
    EXPECT_EQ(manager.Count(), 2);
    EXPECT_NE(manager.FindCollation("same"), manager.FindCollation("SAME"));
    EXPECT_EQ(manager.FindCollation("Same"), nullptr);
    manager.UnregisterCollation("same");
    manager.UnregisterCollation("none");
    EXPECT_EQ(manager.Count(), 1);
    EXPECT_EQ(liveDescs, 1);
  }
  EXPECT_EQ(liveDescs, 0);
  EXPECT_EQ(host.Value("SELECT 'x' = 'y' COLLATE SAME"), "error 257: no such collation sequence: SAME");

  // Without a database the descriptors are freed without SQLite.
  ASSERT_EQ(host.Close(), SQLITE_OK);
  TSQLiteCollationManager closed(&host);
  closed.AddCollation(Counted(host, "SAME", 0));
  closed.RegisterDefaultCollations();
  EXPECT_EQ(closed.Count(), 2);
  closed.UnregisterAll();
  EXPECT_EQ(closed.Count(), 0);
  EXPECT_EQ(liveDescs, 0);
}

// A host whose entry table was never loaded: every SQLite call would raise.
class UnloadedHost : public SQLiteHost {
public:
  TSQLite3API& SQLiteAPI() override { return api; }
  TSQLite3API api;
};

TEST(LiteCollation, WithoutDatabaseNothingReachesSQLite) {
  UnloadedHost host;
  TSQLiteCollationManager manager(&host);
  manager.RegisterDefaultCollations();
  manager.RegisterCollation("X", [](const std::string&, const std::string&) { return 0; });
  manager.UnregisterDefaultCollations();
  EXPECT_EQ(manager.Count(), 1);
  EXPECT_NO_THROW(manager.UnregisterAll());
  EXPECT_EQ(manager.Count(), 0);
}

TEST(LiteCollation, TextsByTextMode) {
  struct Case {
    bool ansiText;
    bool wide;
    const char* stored;  // SQL literal
    const char* expectedA;  // hex of what the comparison saw (UTF-8 or UTF-16LE)
  };
  const Case cases[] = {
      {false, false, "'é'", "C3A9"},         // UTF-16 from SQLite, narrowed to UTF-8
      {false, true, "'é'", "E900"},          // UTF-16 as it is
      {true, false, "'é'", "C3A9"},          // the bytes as they are
      {true, true, "'é'", "E900"},           // the bytes widened from UTF-8
      {true, false, "CAST(X'E9' AS TEXT)", "E9"},
  };
  for (const Case& c : cases) {
    TestHost host;
    host.ansiText = c.ansiText;
    host.Open();
    TSQLiteCollationManager manager(&host);
    std::string seen;
    auto hex = [](const void* data, size_t n) {
      std::string text;
      for (size_t i = 0; i < n; ++i) text += IntToHex(static_cast<const uint8_t*>(data)[i], 2);
      return text;
    };
    if (c.wide) {
      auto desc = CreateObject<TLiteWideCollationDesc>(&host, "SEE", nullptr);
      desc->CompareMethod = [&](const std::u16string& a, const std::u16string&) {
        seen = hex(a.data(), a.size() * 2);
        return 0;
      };
      manager.AddCollation(TObjectPtr<TCustomLiteCollationDesc>(desc.release()));
    } else {
      manager.RegisterCollation("SEE", [&](const std::string& a, const std::string&) {
        seen = hex(a.data(), a.size());
        return 0;
      });
    }
    EXPECT_EQ(manager.Items(0)->TextRepresentation(), c.ansiText ? SQLITE_UTF8 : SQLITE_UTF16);
    EXPECT_EQ(host.Value(std::string("SELECT ") + c.stored + " = 'x' COLLATE SEE"), "i:1");
    EXPECT_EQ(seen, c.expectedA) << c.ansiText << c.wide << c.stored;
  }
}

// SQLite keeps a collation while a statement runs; the descriptor it holds
// must outlive its manager's list until SQLite lets go of it.
TEST(LiteCollation, ReplacingWhileAStatementSteps) {
  liveDescs = 0;
  {
    TestHost host;
    host.Open();
    ASSERT_EQ(host.Value("CREATE TABLE t(a TEXT, b TEXT)"), "no row");
    ASSERT_EQ(host.Value("INSERT INTO t VALUES ('a', 'b'), ('c', 'd'), ('e', 'f')"), "no row");
    {
      TSQLiteCollationManager manager(&host);
      manager.AddCollation(Counted(host, "C", 0));
      Statement running(host, "SELECT a = b COLLATE C FROM t");
      EXPECT_EQ(running.Step(), "i:1");
      manager.AddCollation(Counted(host, "C", 1));  // SQLite refuses: the old one stays in use
      EXPECT_EQ(manager.Count(), 1);
      EXPECT_EQ(liveDescs, 2);
      EXPECT_EQ(running.Step(), "i:1");
      manager.UnregisterAll();
      EXPECT_EQ(running.Step(), "i:1");
      EXPECT_EQ(running.Step(), "done");
      EXPECT_EQ(liveDescs, 1);
    }
    ASSERT_EQ(host.Close(), SQLITE_OK);
    EXPECT_EQ(liveDescs, 0);
  }
}

}  // namespace
}  // namespace ostrix
