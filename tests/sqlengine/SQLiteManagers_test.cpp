// A SQLite connection's own functions and collations: the mathematical
// functions and "UniNoCase" registered by Connect, the UniNoCase option
// while connected, and the virtual connection's "BCD".
#include <gtest/gtest.h>

#include <string>

#include "sqlengine/CRVirtualQueryConnection.h"
#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteManagers.h"
#include "sqlengine/SQLiteProps.h"
#include "sqlengine/SQLiteTestSupport.h"

namespace ostrix {
namespace {

using litetest::Downcast;
using litetest::NewCommand;
using litetest::Open;
using litetest::OpenWith;
using litetest::Scalar;

// Runs sql through a command and answers the text of "select v from r"
// read straight from SQLite.
std::string ThroughCommand(TSQLiteConnection& connection, const std::string& expression) {
  NewCommand(connection, "drop table if exists r; create table r(v); insert into r values (" + expression + ")")
      ->Execute();
  return Scalar(connection, "select v from r");
}

// The message of the ESQLiteError the command's execution raises.
std::string FailureOf(TSQLiteConnection& connection, const std::string& sql) {
  try {
    NewCommand(connection, sql)->Execute();
  } catch (const ESQLiteError& e) {
    return e.what();
  }
  return "no error";
}

TEST(LiteManagers, ConnectRegistersTheMathFunctions) {
  auto connection = Open();
  // SQLite's own ROUND rounds halves away from zero (3.0).
  EXPECT_EQ(ThroughCommand(*connection, "ROUND(2.5, 0)"), "2.0");
  EXPECT_EQ(ThroughCommand(*connection, "TRUNCATE(-1.29, 1)"), "-1.2");
  EXPECT_EQ(ThroughCommand(*connection, "MOD(7, 3)"), "1");
  const std::string message = FailureOf(*connection, "select MOD(5, 0)");
  EXPECT_NE(message.find("Division by zero"), std::string::npos) << message;

  // A second connect registers them on the new database.
  connection->Disconnect();
  connection->Connect(std::string());
  EXPECT_EQ(ThroughCommand(*connection, "ROUND(2.5, 0)"), "2.0");
  auto* functions = dynamic_cast<TSQLiteFunctionManagerAdapter*>(connection->GetFunctionManager());
  ASSERT_NE(functions, nullptr);
  EXPECT_EQ(functions->Manager().Count(), 22);
}

TEST(LiteManagers, UniNoCaseFollowsTheOption) {
  struct Case {
    const char* a;
    const char* b;
    const char* compared;  // a < b, a = b under UniNoCase
  };
  const Case cases[] = {
      {"abc", "ABC", "0 1"},
      {"a", "B", "1 0"},  // 'a' > 'B' by code value
      {"ab", "abc", "1 0"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "0 1"},  // été, ÉTÉ
  };
  auto connection = Open();
  for (const Case& c : cases) {
    const std::string a = std::string("'") + c.a + "'";
    const std::string b = std::string("'") + c.b + "'";
    EXPECT_EQ(ThroughCommand(*connection, "(" + a + " < " + b + " COLLATE UniNoCase) || ' ' || (" + a + " = " + b +
                                              " COLLATE UniNoCase)"),
              c.compared)
        << c.a << " " << c.b;
  }

  const std::string query = "select 'a' = 'A' COLLATE UniNoCase";
  connection->SetProp(prUniNoCaseCollation, Variant(false));
  std::string message = FailureOf(*connection, query);
  EXPECT_NE(message.find("no such collation sequence"), std::string::npos) << message;
  connection->SetProp(prUniNoCaseCollation, Variant(true));
  EXPECT_EQ(ThroughCommand(*connection, "'a' = 'A' COLLATE UniNoCase"), "1");

  auto off = OpenWith(":memory:", [](TSQLiteConnection& c) { c.SetProp(prUniNoCaseCollation, Variant(false)); });
  message = FailureOf(*off, query);
  EXPECT_NE(message.find("no such collation sequence: UniNoCase"), std::string::npos) << message;
}

TEST(LiteManagers, VirtualConnectionOrdersByBCD) {
  auto connection = Downcast<TCRVirtualConnection>(TCRVirtualConnection::Class.Create());
  connection->Connect(std::string());
  auto* collations = dynamic_cast<TSQLiteCollationManagerAdapter*>(connection->GetCollationManager());
  ASSERT_NE(collations, nullptr);
  EXPECT_NE(collations->Manager().FindCollation("BCD"), nullptr);
  EXPECT_EQ(Scalar(*connection,
                   "select group_concat(v, ' ') from (select column1 as v from "
                   "(values ('10'), ('9'), ('-1.5'), ('2.25'), ('-10'), ('9.0')) order by v collate BCD, v)"),
            "-10 -1.5 2.25 9 9.0 10");
  // Again after a reconnect.
  connection->Disconnect();
  connection->Connect(std::string());
  EXPECT_EQ(Scalar(*connection, "select '10' < '9' collate BCD"), "0");
}

}  // namespace
}  // namespace ostrix
