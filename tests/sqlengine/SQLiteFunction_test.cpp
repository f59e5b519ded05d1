// User functions on an in-memory database: the mathematical functions, values
// both ways by text mode, the manager's bookkeeping, failures, and
// descriptors that SQLite still holds when they are replaced.
#include "sqlengine/SQLiteFunction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/CRTypes.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteHostTestSupport.h"

namespace ostrix {
namespace {

using litetest::Statement;
using litetest::TestHost;
using Rows = std::vector<std::string>;

struct MathCase {
  const char* expression;
  const char* expected;
};

TEST(LiteFunction, MathFunctions) {
  TestHost host;
  host.Open();
  TSQLiteFunctionManager manager(&host);
  RegisterMathFunctions(manager);
  EXPECT_EQ(manager.Count(), 22);

  const MathCase cases[] = {
      {"COS(0)", "r:1.0"},
      {"SIN(0)", "r:0.0"},
      {"TAN(0)", "r:0.0"},
      {"COT(1)", "r:0.642092615934331"},
      {"ACOS(1)", "r:0.0"},
      {"ASIN(1)", "r:1.5707963267949"},
      {"ATAN(1)", "r:0.785398163397448"},
      {"ATAN2(1, 0)", "r:1.5707963267949"},
      {"ATAN2(-1, -1)", "r:-2.35619449019234"},
      {"DEGREES(1)", "r:57.2957795130823"},
      {"RADIANS(180)", "r:3.14159265358979"},
      {"POWER(2, 10)", "r:1024.0"},
      {"SQRT(16)", "r:4.0"},
      {"EXP(0)", "r:1.0"},
      {"LOG(1)", "r:0.0"},
      {"LOG10(1000)", "r:3.0"},
      // Rounding: halves to even, toward zero for TRUNCATE, negative digits.
      {"ROUND(2.5, 0)", "r:2.0"},
      {"ROUND(3.5, 0)", "r:4.0"},
      {"ROUND(-1.25, 1)", "r:-1.2"},
      {"ROUND(123.456, -1)", "r:120.0"},
      {"TRUNCATE(-1.29, 1)", "r:-1.2"},
      {"TRUNCATE(1.999, 2)", "r:1.99"},
      // x itself when x * 10^d is not finite or beyond 64 bits; 0 when 10^d is 0.
      {"ROUND(1e300, 2)", "r:1.0e+300"},
      {"ROUND(1e17, 3)", "r:1.0e+17"},
      {"TRUNCATE(-9.3e18, 0)", "r:-9.3e+18"},
      {"ROUND(5, 400)", "r:5.0"},
      {"ROUND(5, -400)", "r:0.0"},
      // CEILING and FLOOR: integers, 64-bit beyond 32 bits, the double beyond that.
      {"CEILING(-0.5)", "i:0"},
      {"FLOOR(-0.5)", "i:-1"},
      {"CEILING(2.1)", "i:3"},
      {"CEILING(3e9 + 0.5)", "i:3000000001"},
      {"FLOOR(-3e9 - 0.5)", "i:-3000000001"},
      {"FLOOR(1e300)", "r:1.0e+300"},
      // MOD: integer remainders with the sign of a, floating-point ones otherwise.
      {"MOD(7, 3)", "i:1"},
      {"MOD(-7, 3)", "i:-1"},
      {"MOD(7, -3)", "i:1"},
      {"MOD(-9223372036854775808, -1)", "i:0"},
      {"MOD('7', '3')", "i:1"},
      {"MOD(7.5, 2)", "r:1.5"},
      {"MOD(7, 0)", "error 1: Division by zero"},
      {"MOD(7.5, 0.0)", "error 1: Division by zero"},
      // SIGN: by x rounded to the nearest integer, halves to even; no 32-bit limit.
      {"SIGN(3e9)", "i:1"},
      {"SIGN(-3e9)", "i:-1"},
      {"SIGN(0.4)", "i:0"},
      {"SIGN(0.5)", "i:0"},
      {"SIGN(0.6)", "i:1"},
      {"SIGN(-0.6)", "i:-1"},
      // NULL in any argument gives NULL.
      {"COS(NULL)", "NULL"},
      {"ATAN2(NULL, 1)", "NULL"},
      {"ROUND(1.5, NULL)", "NULL"},
      {"MOD(NULL, 0)", "NULL"},
      {"SIGN(NULL)", "NULL"},
      // Domain errors give SQLite's NULL for NaN and its infinity.
      {"SQRT(-1)", "NULL"},
      {"LOG(0)", "r:-Inf"},
      // A text that is no number fails the statement with the conversion error.
      {"COS('abc')", "error 1: Could not convert variant of type (String) into type (Double)"},
      {"COS('0')", "r:1.0"},
      // Only the registered argument counts are shadowed.
      {"ROUND(2.5)", "r:3.0"},
  };
  for (const MathCase& c : cases)
    EXPECT_EQ(host.Value(std::string("SELECT ") + c.expression), c.expected) << c.expression;

  // RAND: [0, 1), varying.
  EXPECT_EQ(host.Value("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2000) "
                       "SELECT min(r) >= 0, max(r) < 1, count(DISTINCT r) > 1900 FROM (SELECT RAND() AS r FROM c)"),
            "i:1|i:1|i:1");
}

// A function that describes its arguments: the Variant kind and value of each.
Variant Describe(std::span<const Variant> args) {
  std::string text;
  for (const Variant& arg : args) {
    if (!text.empty()) text += ";";
    text += VarTypeAsText(arg.VType()) + ":";
    if (arg.VType() == varByteArray) {
      const TVarArray* array = arg.Array();
      text += std::to_string(array->Bound(0).LowBound) + "+" + std::to_string(array->Bound(0).ElementCount);
      const auto* bytes = static_cast<const uint8_t*>(array->Data());
      for (size_t i = 0; i < array->ElementCount(); ++i) text += IntToHex(bytes[i], 2);
    } else if (VarIsStr(arg)) {
      const std::string s = arg.AsString();
      for (unsigned char c : s) text += IntToHex(c, 2);
    } else if (!arg.IsNull()) {
      text += arg.AsString();
    }
  }
  return text;
}

TEST(LiteFunction, ArgumentsByTextMode) {
  struct Case {
    bool useUnicode, ansiText;
    const char* expected;
  };
  // The text X'E9' is no UTF-8: UTF-16 reception replaces it, 8-bit mode
  // passes the byte on.
  const Case cases[] = {
      {false, false, "t:Int64:5;Double:1.5;String:C3A9;String:EFBFBD;Array Byte:0+201FF;Array Byte:0+0;Null:"},
      {true, false, "t:Int64:5;Double:1.5;OleStr:C3A9;OleStr:EFBFBD;Array Byte:0+201FF;Array Byte:0+0;Null:"},
      {true, true, "t:Int64:5;Double:1.5;OleStr:C3A9;OleStr:EFBFBD;Array Byte:0+201FF;Array Byte:0+0;Null:"},
      {false, true, "t:Int64:5;Double:1.5;String:C3A9;String:E9;Array Byte:0+201FF;Array Byte:0+0;Null:"},
  };
  for (const Case& c : cases) {
    TestHost host;
    host.useUnicode = c.useUnicode;
    host.ansiText = c.ansiText;
    host.Open();
    TSQLiteFunctionManager manager(&host);
    manager.RegisterFunction("DESCRIBE", -1, Describe);
    EXPECT_EQ(manager.Items(0)->TextRepresentation(), host.UTF8Mode() ? SQLITE_UTF16 : SQLITE_UTF8);
    EXPECT_EQ(host.Value("SELECT DESCRIBE(5, 1.5, 'é', CAST(X'E9' AS TEXT), X'01FF', X'', NULL)"), c.expected)
        << c.useUnicode << c.ansiText;
  }
}

TEST(LiteFunction, Results) {
  TestHost host;
  host.Open();
  Variant bytes;
  CreateVariantArray(bytes, {0, 1}, varByte);
  static_cast<uint8_t*>(bytes.MutableArray()->Data())[0] = 0xAB;
  static_cast<uint8_t*>(bytes.MutableArray()->Data())[1] = 0x01;
  Variant noBytes;
  CreateVariantArray(noBytes, {0, -1}, varByte);
  Variant target = Variant(int32_t{42});
  const std::vector<std::pair<Variant, const char*>> cases = {
      {Variant::Null(), "NULL|t:null"},
      {Variant(true), "i:-1|t:integer"},
      {Variant(false), "i:0|t:integer"},
      {Variant(int16_t{-7}), "i:-7|t:integer"},
      {Variant(uint32_t{4000000000u}), "i:4000000000|t:integer"},
      {Variant(int64_t{5000000000}), "i:5000000000|t:integer"},
      {Variant(1.5f), "r:1.5|t:real"},
      {Variant(-0.25), "r:-0.25|t:real"},
      {Variant(Currency::FromRaw(123456)), "r:12.3456|t:real"},
      {VarFromDateTime(EncodeDateTime(2024, 2, 29, 13, 45, 30, 500)), "t:2024-02-29 13:45:30|t:text"},
      {Variant("text"), "t:text|t:text"},
      {Variant(u"wide é"), "t:wide é|t:text"},
      {Variant(uint64_t{18446744073709551615u}), "t:18446744073709551615|t:text"},
      {Variant(), "t:|t:text"},
      {bytes, "b:AB01|t:blob"},
      {noBytes, "b:|t:blob"},
      {Variant::ByRef(&target), "i:42|t:integer"},
  };
  TSQLiteFunctionManager manager(&host);
  manager.RegisterFunction("GIVE", 1, [&](std::span<const Variant> args) { return cases.at(args[0].AsInteger()).first; });
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(host.Value("SELECT GIVE(" + n + "), typeof(GIVE(" + n + "))"), cases[i].second) << i;
  }
}

// A descriptor that counts the live descriptors of its kind and the
// registration path it took.
int liveDescs = 0;
class TCountedDesc : public TLiteFunctionDesc {
public:
  TCountedDesc(SQLiteHost* host, std::string name, int32_t argCount, TLiteFunctionMethod method)
      : TLiteFunctionDesc(host, std::move(name), argCount, std::move(method)) {
    ++liveDescs;
  }
  ~TCountedDesc() override { --liveDescs; }
  void RegisterFunction325(const char* name, void* userData) override {
    ++registrations;
    TLiteFunctionDesc::RegisterFunction325(name, userData);
  }
  int registrations = 0;
};

TObjectPtr<TCustomLiteFunctionDesc> Counted(TestHost& host, const char* name, int32_t argCount, int64_t result) {
  return CreateObject<TCountedDesc>(&host, name, argCount, [result](std::span<const Variant>) -> Variant {
    return result;
  });
}

TEST(LiteFunction, ManagerKeepsOneDescriptorPerNameAndCount) {
  liveDescs = 0;
  {
    TestHost host;
    host.Open();
    TSQLiteFunctionManager manager(&host);
    manager.AddFunction(Counted(host, "X", 1, 1));
    manager.AddFunction(Counted(host, "X", 1, 2));  // replaces the first, which goes at once
    EXPECT_EQ(manager.Count(), 1);
    EXPECT_EQ(liveDescs, 1);
    EXPECT_EQ(host.Value("SELECT X(0)"), "i:2");
    manager.AddFunction(Counted(host, "X", 2, 3));
    EXPECT_EQ(manager.Count(), 2);
    EXPECT_EQ(host.Value("SELECT X(0), X(0, 0)"), "i:2|i:3");
    // The manager tells names apart by case; SQLite does not, so the later one serves.
    manager.AddFunction(Counted(host, "x", 1, 4));
    EXPECT_EQ(manager.Count(), 3);
    EXPECT_EQ(host.Value("SELECT X(0)"), "i:4");
    EXPECT_EQ(manager.FindFunction("x", 1)->Name(), "x");
    EXPECT_EQ(manager.FindFunction("X", 2)->ArgCount(), 2);
    EXPECT_EQ(manager.FindFunction("X", 3), nullptr);
    // The linked SQLite takes the newest registration path.
    EXPECT_EQ(static_cast<TCountedDesc*>(manager.FindFunction("X", 2))->registrations, 1);

    manager.RemoveFunction(manager.FindFunction("X", 2));
    EXPECT_EQ(host.Value("SELECT X(0, 0)"), "error 1: wrong number of arguments to function X()");
    EXPECT_EQ(liveDescs, 2);
    manager.UnregisterAll();
    EXPECT_EQ(manager.Count(), 0);
    EXPECT_EQ(liveDescs, 0);
    EXPECT_EQ(host.Value("SELECT X(0)"), "error 1: no such function: X");
  }
  EXPECT_EQ(liveDescs, 0);
}

TEST(LiteFunction, RegistersOnConnectAndForgetsWithoutDatabase) {
  liveDescs = 0;
  TestHost host;
  {
    TSQLiteFunctionManager manager(&host);
    manager.AddFunction(Counted(host, "LATE", 0, 7));
    RegisterMathFunctions(manager);
    EXPECT_EQ(static_cast<TCountedDesc*>(manager.Items(0))->registrations, 0);
    host.Open();
    manager.RegisterAll();
    EXPECT_EQ(host.Value("SELECT LATE(), ROUND(2.5, 0)"), "i:7|r:2.0");
    ASSERT_EQ(host.Close(), SQLITE_OK);  // SQLite lets go of every registration
    EXPECT_EQ(liveDescs, 1);
    // Reopened: registered on the new database again.
    host.Open();
    manager.RegisterAll();
    EXPECT_EQ(host.Value("SELECT LATE()"), "i:7");
    ASSERT_EQ(host.Close(), SQLITE_OK);
    // Without a database the descriptors are freed without SQLite.
    manager.UnregisterAll();
    EXPECT_EQ(manager.Count(), 0);
    EXPECT_EQ(liveDescs, 0);
  }
}

// A host whose entry table was never loaded: every SQLite call would raise.
class UnloadedHost : public SQLiteHost {
public:
  TSQLite3API& SQLiteAPI() override { return api; }
  TSQLite3API api;
};

TEST(LiteFunction, WithoutDatabaseNothingReachesSQLite) {
  UnloadedHost host;
  TSQLiteFunctionManager manager(&host);
  RegisterMathFunctions(manager);
  manager.RegisterAll();
  manager.RemoveFunction(manager.FindFunction("COS", 1));
  EXPECT_EQ(manager.Count(), 21);
  EXPECT_NO_THROW(manager.UnregisterAll());
  EXPECT_EQ(manager.Count(), 0);
}

TEST(LiteFunction, FailuresFailTheStatementWithTheirMessage) {
  TestHost host;
  host.Open();
  TSQLiteFunctionManager manager(&host);
  manager.RegisterFunction("BOOM", 1, [](std::span<const Variant> args) -> Variant {
    if (args[0].AsInteger() == 2) throw ECRError(77, "Boom at two");
    return args[0];
  });
  manager.RegisterFunction("ARRAY", 0, [](std::span<const Variant>) -> Variant {
    Variant v;
    CreateVariantArray(v, {0, 1}, varVariant);
    return v;
  });
  EXPECT_EQ(host.Query("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3) "
                       "SELECT BOOM(n) FROM c"),
            (Rows{"error 1: Boom at two"}));
  // The code that steps the statement raises the message as ESQLiteError.
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(host.api.sqlite3_prepare_v2(host.api.Handle, "SELECT BOOM(2)", -1, &stmt, nullptr), SQLITE_OK);
  const int rc = host.api.sqlite3_step(stmt);
  try {
    host.Check(rc);
    ADD_FAILURE() << "no error";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode, SQLITE_ERROR);
    EXPECT_EQ(e.Message, "Boom at two");
  }
  host.api.sqlite3_finalize(stmt);
  EXPECT_EQ(host.Value("SELECT ARRAY()"), "error 1: Could not convert variant of type (Array Variant) into type (String)");
  // A name SQLite refuses leaves the function absent.
  manager.RegisterFunction(std::string(300, 'L'), 0, [](std::span<const Variant>) -> Variant { return 1; });
  EXPECT_EQ(manager.Count(), 3);
  EXPECT_EQ(host.Value("SELECT " + std::string(300, 'L') + "()"), "error 1: no such function: " + std::string(300, 'L'));
}

TEST(LiteFunction, Aggregates) {
  TestHost host;
  host.Open();
  TSQLiteFunctionManager manager(&host);
  int64_t sum = 0;
  auto desc = CreateObject<TLiteFunctionDesc>(&host, "SUMSQ", 1, TLiteFunctionMethod());
  desc->StepMethod = [&](std::span<const Variant> args) {
    const int64_t v = args[0].AsInt64();
    sum += v * v;
  };
  desc->FinalMethod = [&]() -> Variant {
    const int64_t result = sum;
    sum = 0;
    return result;
  };
  EXPECT_FALSE(desc->IsScalar());
  manager.AddFunction(TObjectPtr<TCustomLiteFunctionDesc>(desc.release()));
  EXPECT_EQ(host.Value("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3) "
                       "SELECT SUMSQ(n) FROM c"),
            "i:14");
  EXPECT_EQ(host.Value("SELECT SUMSQ(1) WHERE 0"), "i:0");
}

// SQLite keeps a function while a statement runs; the descriptor it holds must
// outlive its manager's list until SQLite lets go of it.
TEST(LiteFunction, ReplacingWhileAStatementSteps) {
  liveDescs = 0;
  {
    TestHost host;
    host.Open();
    {
      TSQLiteFunctionManager manager(&host);
      manager.AddFunction(Counted(host, "F", 1, 1));
      Statement running(host, "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3) "
                              "SELECT F(n) FROM c");
      EXPECT_EQ(running.Step(), "i:1");
      manager.AddFunction(Counted(host, "F", 1, 2));  // SQLite refuses: the old one stays in use
      EXPECT_EQ(manager.Count(), 1);
      EXPECT_EQ(liveDescs, 2);
      EXPECT_EQ(running.Step(), "i:1");
      manager.UnregisterAll();  // the running statement still holds the old one
      EXPECT_EQ(running.Step(), "i:1");
      EXPECT_EQ(running.Step(), "done");
      EXPECT_EQ(liveDescs, 1);
    }
    EXPECT_EQ(host.Value("SELECT F(0)"), "i:1");
    ASSERT_EQ(host.Close(), SQLITE_OK);
    EXPECT_EQ(liveDescs, 0);
  }
  EXPECT_EQ(liveDescs, 0);
}

}  // namespace
}  // namespace ostrix
