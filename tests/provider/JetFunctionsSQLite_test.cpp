// The built-in functions called from SQL on a plain SQLite database, registered
// through the function manager of an Access connection.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jet/JetByteBuffer.h"
#include "jet/JetSortKeys.h"
#include "platform/CodePages.h"
#include "platform/Unicode.h"
#include "provider/JetFunctionsSQLite.h"
#include "sqlengine/SQLiteHostTestSupport.h"

namespace ostrix {
namespace {

class SQLiteDb {
public:
  SQLiteDb() {
    host_.Open();
    db_ = host_.api.Handle;
    RegisterJetFunctions(manager_);
    RegisterJetQueryFunctions(db_);
  }
  SQLiteDb(const SQLiteDb&) = delete;
  SQLiteDb& operator=(const SQLiteDb&) = delete;

  struct Result {
    int Code = SQLITE_OK;
    std::string Error;
    std::vector<std::optional<std::string>> Values;  // first row; nullopt for NULL
    std::string Type;                                // typeof the first column
  };

  // Runs the statement to its end; the first row's columns as text.
  Result Run(const std::string& sql) {
    Result r;
    sqlite3_stmt* stmt = nullptr;
    r.Code = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    if (r.Code != SQLITE_OK) {
      r.Error = sqlite3_errmsg(db_);
      return r;
    }
    bool first = true;
    while ((r.Code = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (!first) continue;
      first = false;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i == 0) {
          switch (sqlite3_column_type(stmt, 0)) {
            case SQLITE_INTEGER: r.Type = "integer"; break;
            case SQLITE_FLOAT: r.Type = "real"; break;
            case SQLITE_TEXT: r.Type = "text"; break;
            case SQLITE_BLOB: r.Type = "blob"; break;
            default: r.Type = "null";
          }
        }
        const unsigned char* text = sqlite3_column_text(stmt, i);
        if (text)
          r.Values.emplace_back(reinterpret_cast<const char*>(text));
        else
          r.Values.emplace_back(std::nullopt);
      }
    }
    if (r.Code != SQLITE_DONE) r.Error = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return r;
  }

  litetest::TestHost host_;
  TJetFunctionManager manager_{&host_};
  sqlite3* db_ = nullptr;
};

// A statement whose one row has one column: its text (nullptr for NULL) and
// its SQLite type.
struct ValueCase {
  const char* sql;
  const char* value;
  const char* type;
};

// Runs every case; the first that fails to run or gives other than one
// column stops the test.
void ExpectValues(SQLiteDb& db, std::span<const ValueCase> cases) {
  for (const ValueCase& c : cases) {
    SQLiteDb::Result r = db.Run(c.sql);
    ASSERT_EQ(r.Code, SQLITE_DONE) << c.sql << ": " << r.Error;
    ASSERT_EQ(r.Values.size(), 1u) << c.sql;
    if (c.value)
      EXPECT_EQ(r.Values[0], std::optional<std::string>(c.value)) << c.sql;
    else
      EXPECT_EQ(r.Values[0], std::nullopt) << c.sql;
    EXPECT_EQ(r.Type, c.type) << c.sql;
  }
}

TEST(JetFunctionsSQLite, CallsFromStatements) {
  SQLiteDb db;
  const ValueCase cases[] = {
      // LEFT, RIGHT and ISNULL are keywords of SQLite's grammar: called by a
      // quoted name (or a "$" twin).
      {"SELECT \"left\"('abc', 2)", "ab", "text"},
      {"SELECT \"Right\"('abc', 2)", "bc", "text"},
      {"SELECT LEFT$('abc', 2)", "ab", "text"},
      {"SELECT Mid('abcdef', 2, 3)", "bcd", "text"},
      {"SELECT round(2.5)", "2", "integer"},
      {"SELECT round(3.5)", "4", "integer"},
      {"SELECT round(1234.5, -2)", "1200.0", "real"},
      {"SELECT abs(NULL)", nullptr, "null"},
      {"SELECT replace('a', NULL, 'b')", nullptr, "null"},
      {"SELECT left$(NULL, 2)", nullptr, "null"},
      {"SELECT len('\xC3\xA9')", "1", "integer"},
      {"SELECT instr('abc', 'c')", "3", "integer"},
      {"SELECT hex(255)", "FF", "text"},
      {"SELECT sgn(-3)", "-1", "integer"},
      {"SELECT abs(-2)", "2", "integer"},  // Access's Abs keeps the integer
      {"SELECT abs(-2.5)", "2.5", "real"},
      {"SELECT log(1)", "0.0", "real"},
      {"SELECT instr('abc', 'B')", "2", "integer"},
      {"SELECT hex(-1)", "FFFF", "text"},
      // A call the Access function does not take goes to SQLite's own.
      {"SELECT hex(x'0102')", "0102", "text"},
      {"SELECT hex('ab')", "6162", "text"},
      {"SELECT abs('-3')", "3.0", "real"},
      {"SELECT instr(x'010203', x'03')", "3", "integer"},
      {"SELECT round(2.567, 1.5)", "2.6", "real"},
      {"SELECT val('1.5')", "1.5", "real"},
      {"SELECT \"IsNull\"(NULL)", "1", "integer"},  // True is SQLite's 1
      {"SELECT isdate('2024-05-01')", "1", "integer"},
      {"SELECT isdate('x')", "0", "integer"},
      {"SELECT dateadd('d', 1, '2024-01-31')", "2024-02-01 00:00:00", "text"},
      {"SELECT dateserial(2024, 2, 29)", "2024-02-29 00:00:00", "text"},
      {"SELECT datediff('d', '2024-01-01', '2024-03-01')", "60", "integer"},
      {"SELECT year('2024-01-31')", "2024", "integer"},
      {"SELECT weekday(45298)", "1", "integer"},
      {"SELECT chrw(233)", "\xC3\xA9", "text"},
      // Other argument counts stay SQLite's own functions.
      {"SELECT date('2024-01-31', '+1 day')", "2024-02-01", "text"},
      {"SELECT substr('abc', 2)", "bc", "text"},
  };
  ASSERT_NO_FATAL_FAILURE(ExpectValues(db, cases));
  // A date result is text "yyyy-mm-dd hh:nn:ss"; DATE() has no fraction.
  SQLiteDb::Result today = db.Run("SELECT date(), now()");
  ASSERT_EQ(today.Code, SQLITE_DONE) << today.Error;
  ASSERT_TRUE(today.Values[0] && today.Values[1]);
  EXPECT_EQ(today.Values[0]->size(), 19u);
  EXPECT_EQ(today.Values[0]->substr(10), " 00:00:00");
  EXPECT_EQ(today.Values[1]->substr(0, 10), today.Values[0]->substr(0, 10));
}

TEST(JetFunctionsSQLite, AFailingFunctionFailsItsStatement) {
  SQLiteDb db;
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT left$(12345, 2)", "Invalid arguments for function \"LEFT$\""},
      {"SELECT len(x'00')", "Invalid arguments for function \"LEN\""},
      {"SELECT mid(x'00', 1)", "Invalid arguments for function \"MID\""},
      {"SELECT weekdayname(1, 1 = 1, 1)", "Invalid arguments for function \"WEEKDAYNAME\""},
      {"SELECT format('x', 'Long Date')", "The format \"Long Date\" of the \"Format\" function is not supported"},
      {"SELECT year('not a date')", "'not a date' is not a valid date and time"},
      {"SELECT asc('')", "Invalid arguments for function \"Asc\""},
      {"SELECT dateadd('q', 1, '2024-01-01')", "Unknown interval \"q\" for function \"DateAdd\""},
      {"SELECT int(exp(700))", "Overflow while converting variant of type (Double) into type (Int64)"},
  };
  for (const auto& [sql, message] : cases) {
    SQLiteDb::Result r = db.Run(sql);
    EXPECT_EQ(r.Code, SQLITE_ERROR) << sql;
    EXPECT_EQ(r.Error, message) << sql;
  }
  // The failure ends the statement that was running over a table.
  ASSERT_EQ(db.Run("CREATE TABLE t(a)").Code, SQLITE_DONE);
  ASSERT_EQ(db.Run("INSERT INTO t VALUES ('x'), (''), ('y')").Code, SQLITE_DONE);
  SQLiteDb::Result r = db.Run("SELECT asc(a) FROM t");
  EXPECT_EQ(r.Code, SQLITE_ERROR);
  EXPECT_EQ(r.Values.size(), 1u);  // the first row came before the failure
}

TEST(JetFunctionsSQLite, DeterministicFlags) {
  SQLiteDb db;
  // The clock and the random generator are never treated as deterministic.
  auto flags = [&](const char* name, int narg) {
    SQLiteDb::Result r = db.Run(std::string("SELECT flags FROM pragma_function_list WHERE name = '") + name +
                                "' AND narg = " + std::to_string(narg));
    EXPECT_EQ(r.Code, SQLITE_DONE) << r.Error;
    return r.Values.empty() || !r.Values[0] ? -1 : std::stoi(*r.Values[0]);
  };
  for (const char* name : {"rnd", "now", "date$", "time", "timer"}) {
    int f = flags(name, std::string(name) == "rnd" ? 1 : 0);
    ASSERT_GE(f, 0) << name;
    EXPECT_EQ(f & SQLITE_DETERMINISTIC, 0) << name;
  }
  int left = flags("left", 2);
  ASSERT_GE(left, 0);
  EXPECT_NE(left & SQLITE_DETERMINISTIC, 0);
  // Views calling them keep working under trusted_schema=OFF.
  for (auto [name, narg] : {std::pair{"left", 2}, std::pair{"rnd", 1}, std::pair{"nz", 2}, std::pair{"jet_like", 2},
                            std::pair{"first", 1}, std::pair{"saved_query_error", 2}}) {
    const int f = flags(name, narg);
    ASSERT_GE(f, 0) << name;
    EXPECT_NE(f & SQLITE_INNOCUOUS, 0) << name;
  }
  ASSERT_EQ(db.Run("PRAGMA trusted_schema = OFF").Code, SQLITE_DONE);
  ASSERT_EQ(db.Run("CREATE VIEW v AS SELECT \"left\"('abc', 1) AS a, nz(NULL, 2) AS b, jet_like('a', 'A') AS c").Code,
            SQLITE_DONE);
  SQLiteDb::Result r = db.Run("SELECT * FROM v");
  EXPECT_EQ(r.Code, SQLITE_DONE) << r.Error;
  EXPECT_EQ(r.Values, (std::vector<std::optional<std::string>>{"a", "2", "1"}));
}

// The conversions and Format as Access documents them, and the aggregates
// saved queries use.
TEST(JetFunctionsSQLite, ConversionsFormatAndAggregates) {
  SQLiteDb db;
  const ValueCase cases[] = {
      // Nz: in a query, Null without a second argument gives an empty text.
      {"SELECT nz(NULL)", "", "text"},
      {"SELECT nz(NULL, 0)", "0", "integer"},
      {"SELECT nz('a', 'b')", "a", "text"},
      // CCur keeps four decimals (a tie to even); CLng and CInt round ties to even.
      {"SELECT ccur(1.23456)", "1.2346", "real"},
      {"SELECT ccur('2.5')", "2.5", "real"},
      {"SELECT clng(2.5)", "2", "integer"},
      {"SELECT clng(3.5)", "4", "integer"},
      {"SELECT clng(-2.5)", "-2", "integer"},
      {"SELECT cint(32766.5)", "32766", "integer"},
      {"SELECT cint('12')", "12", "integer"},
      {"SELECT cdbl('1.5')", "1.5", "real"},
      {"SELECT cdbl('1996-07-04 12:00:00')", "35250.5", "real"},
      {"SELECT csng(0.1)", "0.100000001490116", "real"},
      {"SELECT cstr(1.5)", "1.5", "text"},
      {"SELECT cstr(3.0)", "3", "text"},
      {"SELECT cstr(12)", "12", "text"},
      {"SELECT cdate('2024-02-29')", "2024-02-29 00:00:00", "text"},
      {"SELECT cdate(45000.5)", "2023-03-15 12:00:00", "text"},
      {"SELECT cbool(0)", "0", "integer"},
      {"SELECT cbool(5)", "1", "integer"},
      {"SELECT cbool(' true ')", "1", "integer"},
      {"SELECT format('2024-03-05 10:00:00', 'yyyy')", "2024", "text"},
      {"SELECT format('2024-03-05', 'mm')", "03", "text"},
      {"SELECT format('2024-03-05', 'mmm')", "Mar", "text"},
      {"SELECT format('2024-03-05', 'MMMM')", "March", "text"},
      {"SELECT format('2024-03-05', 'yyyy-mm')", "2024-03", "text"},
      {"SELECT format(1234567.5, 'Currency')", "$1,234,567.50", "text"},
      {"SELECT format(-3, 'Currency')", "($3.00)", "text"},
      {"SELECT format(0.125, 'Percent')", "12.50%", "text"},
      {"SELECT format(2.005, '0.00')", "2.01", "text"},
      {"SELECT format(-0.5, '0.00')", "-0.50", "text"},
      {"SELECT format(NULL, 'yyyy')", nullptr, "null"},
      {"SELECT format(12)", "12", "text"},
      // First and Last take the group's first and last row, Null too.
      {"SELECT \"First\"(x) FROM (SELECT NULL AS x UNION ALL SELECT 1)", nullptr, "null"},
      {"SELECT \"Last\"(x) FROM (SELECT 2 AS x UNION ALL SELECT 1 UNION ALL SELECT 'z')", "z", "text"},
      {"SELECT stdevp(x) FROM (SELECT 2 AS x UNION ALL SELECT 4 UNION ALL SELECT 4 UNION ALL SELECT 4 UNION ALL "
       "SELECT 5 UNION ALL SELECT 5 UNION ALL SELECT 7 UNION ALL SELECT 9 UNION ALL SELECT NULL)",
       "2.0", "real"},
      {"SELECT var(x) FROM (SELECT 1 AS x UNION ALL SELECT 3)", "2.0", "real"},
      {"SELECT stdev(x) FROM (SELECT 1 AS x)", nullptr, "null"},
      {"SELECT varp(x) FROM (SELECT 1 AS x)", "0.0", "real"},
  };
  ASSERT_NO_FATAL_FAILURE(ExpectValues(db, cases));
  const std::pair<const char*, const char*> failures[] = {
      {"SELECT clng(NULL)", "Invalid use of Null"},
      {"SELECT cstr(NULL)", "Invalid use of Null"},
      {"SELECT cint(32767.5)", "Overflow"},
      {"SELECT clng(3e9)", "Overflow"},
      {"SELECT cdbl('abc')", "Type mismatch"},
      {"SELECT cbool('x')", "Type mismatch"},
      {"SELECT format('2024-01-01', 'Long Date')", "The format \"Long Date\" of the \"Format\" function is not supported"},
      {"SELECT jet_intdiv(1, 0)", "Division by zero"},
      {"SELECT jet_like('a', '[a')", "Invalid pattern string"},
      {"SELECT saved_query_error('Q', 'why')", "The saved query \"Q\" cannot run: why"},
  };
  for (const auto& [sql, message] : failures) {
    SQLiteDb::Result r = db.Run(sql);
    EXPECT_EQ(r.Code, SQLITE_ERROR) << sql;
    EXPECT_EQ(r.Error, message) << sql;
  }
}

TEST(JetFunctionsSQLite, ManagerHoldsOneJetDescriptorPerNameAndCount) {
  litetest::TestHost host;
  host.useUnicode = true;  // texts reach the functions as UTF-16
  host.Open();
  // The connection creates its manager from the class it names.
  const TSQLiteFunctionManagerClass& managerClass = TJetFunctionManager::Class;
  TObjectPtr<TSQLiteFunctionManager> owned = managerClass.Create(&host);
  TSQLiteFunctionManager& manager = *owned;
  RegisterJetFunctions(manager);
  ASSERT_GT(manager.Count(), 0);
  for (int i = 0; i < manager.Count(); ++i) {
    EXPECT_TRUE(IsObjectOfClassName(manager.Items(i), "TJetFunctionDesc")) << i;
    for (int k = 0; k < i; ++k)
      EXPECT_FALSE(manager.Items(k)->Name() == manager.Items(i)->Name() &&
                   manager.Items(k)->ArgCount() == manager.Items(i)->ArgCount());
  }
  EXPECT_EQ(host.Value("SELECT Mid('abcéf', 4, 2), UCase('é'), Len('é')"),
            "t:éf|t:É|i:1");
  EXPECT_EQ(host.Value("SELECT left$(12345, 2)"), "error 1: Invalid arguments for function \"LEFT$\"");
}

TEST(JetFunctionsSQLite, LikeFoldsEveryLetterUntilSQLiteRegistersItsOwn) {
  for (bool unicode : {false, true}) {
    litetest::TestHost host;
    host.useUnicode = unicode;
    host.Open();
    TJetFunctionManager manager(&host);
    RegisterJetLike(manager);
    EXPECT_EQ(host.Value("SELECT 'München' LIKE 'MÜNCHEN', 'ΣΊΣΥΦΟΣ' LIKE 'σίσυφος', 'Ｆ' LIKE 'ｆ', 'é' LIKE 'E'"),
              "i:1|i:1|i:1|i:0");
    EXPECT_EQ(host.Value("SELECT 'a%b' LIKE 'A!%B' ESCAPE '!', 'axb' LIKE 'A!%B' ESCAPE '!', 'a' LIKE 'a!' ESCAPE '!'"),
              "i:1|i:0|i:0");
    EXPECT_EQ(host.Value("SELECT 'a' LIKE 'a' ESCAPE 'ab'"), "error 1: ESCAPE expression must be a single character");
    // The pragma puts SQLite's own LIKE back, which folds ASCII letters only.
    host.Value("PRAGMA case_sensitive_like = OFF");
    EXPECT_EQ(host.Value("SELECT 'München' LIKE 'MÜNCHEN', 'Berlin' LIKE 'BERLIN'"), "i:0|i:1");
  }
}

// LIKE reads its operands' UTF-8 in place; where that is not well formed it
// matches as the UTF-16 form SQLite makes of them, which is well-formed UTF-8
// again: every pair of broken and whole texts matches as that pair does.
TEST(JetFunctionsSQLite, LikeMatchesBrokenUtf8AsSQLitesUtf16FormOfIt) {
  litetest::TestHost host;
  host.Open();
  TJetFunctionManager manager(&host);
  RegisterJetLike(manager);
  // The UTF-8 of SQLite's UTF-16 form of the text of these bytes, in hex.
  const auto whole = [&](const std::string& hex) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(host.api.sqlite3_prepare_v2(host.api.Handle, ("SELECT CAST(x'" + hex + "' AS TEXT)").c_str(), -1, &stmt,
                                          nullptr),
              SQLITE_OK);
    EXPECT_EQ(host.api.sqlite3_step(stmt), SQLITE_ROW);
    const auto* text = static_cast<const char16_t*>(::sqlite3_column_text16(stmt, 0));
    const std::u16string wide(text, static_cast<size_t>(::sqlite3_column_bytes16(stmt, 0)) / 2);
    host.api.sqlite3_finalize(stmt);
    std::string result;
    for (unsigned char b : Utf16ToUtf8(wide)) result += IntToHex(b, 2);
    return result;
  };
  const std::vector<std::string> pieces = {
      "41", "80", "BF", "C3A9", "C3A980", "C3A98080", "E282", "E28241", "EDA0", "EFBFBE", "EFBFBF", "EFBFBD",
      "F0908080", "F4908080", "F7BFBFBF", "F8888080", "FC84808080", "FE", "FF41", "C180", "C0", "E08080", "E0A080",
      "F09F9880", "F09F988080", "C3", "E9", "C3A9C3A9", "00", "25", "5F"};
  std::vector<std::string> texts;
  for (const std::string& piece : pieces) {
    texts.push_back(piece);
    texts.push_back("61" + piece + "62");
  }
  const std::vector<std::string> patterns = {"25", "5F", "612562", "615F62", "61255F", "C3A925", "25C3A925", "2580",
                                             "61C3A98062", "EFBFBD25", "25EFBFBD25", "5F5F", "F09F988025", "41"};
  const auto like = [&](const std::string& pattern, const std::string& text) {
    const std::string p = "CAST(x'" + pattern + "' AS TEXT)", t = "CAST(x'" + text + "' AS TEXT)";
    return host.Value("SELECT " + t + " LIKE " + p + ", like(" + p + ", " + t + ", 'x')");
  };
  std::vector<std::string> all = patterns;
  all.insert(all.end(), texts.begin(), texts.end());
  int matches = 0;
  for (const std::string& pattern : all) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(pattern + " / " + text);
      const std::string got = like(pattern, text);
      EXPECT_EQ(got, like(whole(pattern), whole(text)));
      matches += got.rfind("i:1", 0) == 0;
    }
  }
  EXPECT_GT(matches, 100);
  // The escape character too.
  EXPECT_EQ(host.Value("SELECT like('a!%', 'a%', CAST(x'C3A980' AS TEXT)), like(CAST(x'61C3A98025' AS TEXT), 'a%', "
                       "CAST(x'C3A980' AS TEXT))"),
            "i:0|i:1");
  // A surrogate's three bytes (the form of a unit that is no half of a
  // pair) are that unit, one character: neither U+FFFD nor nothing; the
  // halves of a pair so written are the character they make.
  const auto lone = [&](const std::string& text, const std::string& pattern) {
    return host.Value("SELECT CAST(x'" + text + "' AS TEXT) LIKE CAST(x'" + pattern + "' AS TEXT)");
  };
  const struct {
    const char* Text;
    const char* Pattern;
    const char* Matches;
  } cases[] = {
      {"61EDA080", "615F", "i:1"},         {"61EDA080", "61EFBFBD", "i:0"},     {"61EDA080", "61", "i:0"},
      {"61EDA080", "25EDB080", "i:0"},       {"61EDA080", "25EDA080", "i:1"},     {"61EDB08062", "61EDB08062", "i:1"},
      {"61EDB08062", "6162", "i:0"},       {"EDA0BDEDB880", "5F", "i:1"},       {"EDA0BDEDB880", "F09F9880", "i:1"},
      {"EDA0BD", "F09F9880", "i:0"},       {"EDA0BD7A", "5F7A", "i:1"},         {"7AEDBFBF", "7A25", "i:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(lone(c.Text, c.Pattern), c.Matches) << c.Text << " LIKE " << c.Pattern;
}

// A text's UTF-16 units, as a table's cursor reads them from the file, match
// as the UTF-8 the table hands SQLite; a text holding a surrogate is read
// that way only where the answer comes before it (-1 otherwise).
TEST(JetFunctionsSQLite, UnitsMatchAsTheirUtf8) {
  const std::vector<std::u16string> texts = {
      u"", u"North", u"north", u"NORTH", u"Nor", u"No", u"Zürich", u"ZÜRICH", u"Île-de-France", u"île",
      u"\u212Aelvin", u"kelvin", u"straße", u"STRASSE", u"Σίσυφος", u"σίσυφοσ", u"ｆｕｌｌ", u"a_b", u"100%",
      std::u16string(u"no\0rth", 6), u"\uFFFE", u"\uFFFF", u"\uFFFD", u"a\uFFFEb", u"nor\uFFFF",
      u"\U0001F600x", u"x\U0001F600", u"nor" + std::u16string(1, 0xD800),
      std::u16string(1, 0xDC00) + u"nor", u"ab" + std::u16string(1, 0xD83D) + u"c", u"ich" + std::u16string(1, 0xDBFF)};
  const std::vector<std::u16string> patterns = {
      u"nor%", u"%ich", u"%ÜR%", u"_", u"__", u"%", u"", u"north", u"k%", u"K%", u"%SS%", u"%ß%", u"σ%", u"%ς",
      u"ＦＵＬＬ", u"a\\_b", u"100%", u"%\uFFFD%", u"_\uFFFD", u"\uFFFD", u"nor_", u"%x", u"_x", u"%c",
      u"ab%", u"%ich%", u"Île%", u"no_r%"};
  int decided = 0;
  for (const std::u16string& pattern : patterns) {
    TJetLikePattern compiled;
    ASSERT_TRUE(compiled.Compile(Utf16ToUtf8(pattern), TJetLikePattern::NoEscape));
    for (const std::u16string& text : texts) {
      SCOPED_TRACE(Utf16ToUtf8(pattern) + " / " + Utf16ToUtf8(text));
      // The answer through UTF-8, or the code points where that cannot tell.
      int expected = compiled.Match(Utf16ToUtf8(text));
      if (expected < 0) {
        std::u32string codePoints;
        JetLikeCodePoints(text.data(), static_cast<int>(text.size() * 2), codePoints);
        expected = compiled.Match(codePoints) ? 1 : 0;
      }
      const int got = compiled.Match(std::u16string_view(text));
      if (got < 0) {
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }));
        continue;
      }
      ++decided;
      EXPECT_EQ(got, expected);
    }
  }
  EXPECT_GT(decided, static_cast<int>(patterns.size() * (texts.size() - 6)));
}

// The key starts of a LIKE pattern: for patterns made of the start of each
// text, as written and in other letter case, every text the pattern finds
// has a key (in each sort table) that starts with one of them.
TEST(JetFunctionsSQLite, EveryTextLikeFindsStartsWithOneOfItsKeyStarts) {
  litetest::TestHost host;
  host.Open();
  TJetFunctionManager manager(&host);
  RegisterJetLike(manager);
  // Letters whose case foldings other letters of other codes share (k and
  // the Kelvin sign, s and long s, the micro sign and mu), accents, width,
  // dotted and dotless i, letters beyond the plane, blanks, punctuation.
  const std::vector<std::u16string> texts = {
      u"k", u"K", u"\u212A", u"s", u"S", u"\u017F", u"\u00B5", u"\u03BC", u"\u039C", u"\u00DF", u"\u1E9E", u"ss",
      u"\u03A3", u"\u03C3", u"\u03C2", u"\u01C4", u"\u01C5", u"\u01C6", u"\uFF21", u"\uFF41", u"a", u"A",
      u"\u00E9", u"\u00C9", u"e", u"i", u"I", u"\u0130", u"\u0131", u"Customer 12", u"customer 123", u"CUSTOMER 1",
      u"Cu\u017Ftomer 12", u"ab  ", u"ab c", u"\U00010400x", u"\U00010428x", u"\uFFFD", u"a\u00ADb", u"ab", u"a-b",
      u"\u00C5", u"\u212B", u"\u2126", u"\u03A9", u"skk", u"\u017F\u212Ak", std::u16string(u"a\0b", 3)};
  std::vector<std::u16string> patterns;
  for (const std::u16string& text : texts) {
    for (size_t n = 1; n <= text.size(); ++n) {
      const std::u16string start = text.substr(0, n);
      for (const std::u16string& form : {start, UpperCase(start), LowerCase(start)}) {
        patterns.push_back(form + u"%");
        patterns.push_back(form);
      }
    }
  }
  const auto hex = [](const std::u16string& text) {
    std::string result;
    for (unsigned char b : Utf16ToUtf8(text)) result += IntToHex(b, 2);
    return result;
  };
  int checked = 0;
  for (const std::u16string& pattern : patterns) {
    std::vector<const std::u16string*> found;
    for (const std::u16string& text : texts)
      if (host.Value("SELECT CAST(x'" + hex(text) + "' AS TEXT) LIKE CAST(x'" + hex(pattern) + "' AS TEXT)") == "i:1")
        found.push_back(&text);
    for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97}) {
      const std::vector<TBytes> starts = JetLikeKeyStarts(table, pattern);
      EXPECT_LE(starts.size(), 16u);
      for (const std::u16string* text : found) {
        SCOPED_TRACE(std::to_string(table) + " " + Utf16ToUtf8(pattern) + " / " + Utf16ToUtf8(*text));
        if (starts.empty()) continue;
        TJetByteBuffer key(0, false);
        WriteTextSortKey(table, *text, true, key);
        const TBytes bytes(key.Data(), key.Data() + key.Position());
        EXPECT_TRUE(std::any_of(starts.begin(), starts.end(), [&](const TBytes& start) {
          return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
        }));
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1000);
  // The starts: the codes of the letters before the first wildcard (blanks
  // at the end dropped); a letter LIKE takes for others of other codes gives
  // one start for each; a letter a code point beyond the plane shares, or
  // one that may stand for broken bytes, ends them.
  const auto starts = [](int32_t table, std::u16string_view pattern) {
    std::vector<std::string> texts;
    for (const TBytes& b : JetLikeKeyStarts(table, pattern)) {
      std::string hex;
      for (uint8_t x : b) hex += IntToHex(x, 2);
      texts.push_back(hex);
    }
    return texts;
  };
  const auto codes = [](int32_t table, std::u16string_view text) {
    std::string hex;
    for (char16_t c : text)
      for (uint8_t x : JetSortKeyInlineCode(table, c)) hex += IntToHex(x, 2);
    return hex;
  };
  const int32_t general = JetSortTableGeneral;
  EXPECT_EQ(starts(general, u"cu%"), std::vector<std::string>{codes(general, u"cu")});
  EXPECT_EQ(starts(general, u"Customer 12%"),
            (std::vector<std::string>{codes(general, u"Customer 12"), codes(general, u"Cu\u017Ftomer 12")}));
  EXPECT_EQ(starts(general, u"ab  %"), std::vector<std::string>{codes(general, u"ab")});
  EXPECT_EQ(starts(general, u"ab_c"), std::vector<std::string>{codes(general, u"ab")});
  EXPECT_EQ(starts(general, u"%ab"), std::vector<std::string>{});
  EXPECT_EQ(starts(general, u"a\U00010400"), std::vector<std::string>{codes(general, u"a")});
  EXPECT_EQ(starts(JetSortTable97, u"ab\uFFFDc"), std::vector<std::string>{codes(JetSortTable97, u"a")});
  EXPECT_EQ(starts(general, u"\uFFFDc"), std::vector<std::string>{});
  EXPECT_EQ(starts(general, u"ssss%").size(), 16u);  // s and long s
  EXPECT_EQ(starts(general, u"sssss%"), starts(general, u"ssss%"));
  EXPECT_EQ(starts(3, u"abc"), std::vector<std::string>{});
  // A key holds the first 255 characters: what follows them changes nothing
  // but a U+FFFD right after them (it may stand for bytes of the last).
  const std::u16string keyed(255, u'a');
  EXPECT_EQ(starts(general, keyed).size(), 1u);
  for (const std::u16string& after : {std::u16string(u"b"), std::u16string(u"b\uFFFD"), std::u16string(u" \uFFFD"),
                                      std::u16string(u"\U00010400"), std::u16string(50, u'\u00E9') + u"%"})
    EXPECT_EQ(starts(general, keyed + after), starts(general, keyed));
  EXPECT_EQ(starts(general, keyed + u"\uFFFD"), starts(general, keyed.substr(1)));
}

// The characters LIKE takes for each code unit, worked out for the units a
// pattern holds, are those of the whole table read from every code point's
// case folding: for each sort table and each unit c, the key starts of "c"
// and of "ca" are the codes of the units that share c's folding (none where
// a code point beyond the plane shares it, for surrogates and U+FFFD to
// U+FFFF), followed by the code of a.
TEST(JetFunctionsSQLite, LikeKeyStartsFollowTheCaseFoldingOfEveryCodeUnit) {
  const auto folded = [](char32_t c) { return c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + 0x20 : c) : FoldCaseChar(c); };
  std::vector<char32_t> fold(0x10000);
  std::vector<bool> known(0x10000, true);
  for (char32_t c = 0; c < 0x10000; ++c) {
    fold[c] = folded(c);
    if ((c >= 0xD800 && c < 0xE000) || c >= 0xFFFD || fold[c] >= 0x10000) known[c] = false;
  }
  for (char32_t c = 0x10000; c <= 0x10FFFF; ++c)
    if (const char32_t f = FoldCaseChar(c); f < 0x10000) known[f] = false;
  for (char32_t c = 0; c < 0x10000; ++c)
    if (known[c] && !known[fold[c]]) known[c] = false;
  std::vector<std::vector<char16_t>> unitsOfFold(0x10000);
  for (char32_t c = 0; c < 0x10000; ++c)
    if (known[c]) unitsOfFold[fold[c]].push_back(static_cast<char16_t>(c));
  for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97}) {
    const std::span<const uint8_t> codeOfA = JetSortKeyInlineCode(table, u'a');
    int differing = 0;
    for (char32_t c = 0; c < 0x10000 && differing < 10; ++c) {
      const char16_t unit = static_cast<char16_t>(c);
      std::vector<TBytes> codes;
      if (known[c] && unit != u'%' && unit != u'_')
        for (char16_t u : unitsOfFold[fold[c]]) {
          const std::span<const uint8_t> code = JetSortKeyInlineCode(table, u);
          TBytes bytes(code.begin(), code.end());
          if (std::find(codes.begin(), codes.end(), bytes) == codes.end()) codes.push_back(std::move(bytes));
        }
      std::vector<TBytes> alone = codes;
      if (unit == u' ' || (alone.size() == 1 && alone[0].empty())) alone.clear();
      std::vector<TBytes> beforeA = codes;
      for (TBytes& start : beforeA) start.insert(start.end(), codeOfA.begin(), codeOfA.end());
      if (JetLikeKeyStarts(table, std::u16string(1, unit)) != alone ||
          JetLikeKeyStarts(table, std::u16string{unit, u'a'}) != beforeA) {
        ADD_FAILURE() << "sort table " << table << ", code unit " << IntToHex(c, 4);
        ++differing;
      }
    }
  }
}


// Why a cursor that tests a LIKE itself reads every row its walk finds: no
// key tells a LIKE's answer. A code unit the key leaves out entirely sits
// inside the letters LIKE compares, and the text keys as the one without
// it; and where a key holds nothing but the pattern's letters, texts LIKE
// tells apart still share it.
TEST(JetFunctionsSQLite, NoKeyTellsALikeAnswer) {
  const auto keyOf = [](int32_t table, std::u16string_view text) {
    TJetByteBuffer key(0, false);
    WriteTextSortKey(table, text, true, key);
    return TBytes(key.Data(), key.Data() + key.Position());
  };
  const auto matches = [](std::u16string_view pattern, std::u16string_view text) {
    TJetLikePattern compiled;
    EXPECT_TRUE(compiled.Compile(Utf16ToUtf8(pattern), TJetLikePattern::NoEscape));
    return compiled.Match(Utf16ToUtf8(text)) == 1;
  };
  for (int32_t table : {JetSortTableGeneralLegacy, JetSortTableGeneral, JetSortTable97}) {
    SCOPED_TRACE(table);
    // The code units no key shows, in every order (U+0000 among them).
    std::vector<char16_t> unseen;
    for (char32_t c = 0; c < 0x10000; ++c)
      if (keyOf(table, std::u16string{u'a', static_cast<char16_t>(c), u'b'}) == keyOf(table, u"ab"))
        unseen.push_back(static_cast<char16_t>(c));
    ASSERT_FALSE(unseen.empty());
    EXPECT_EQ(unseen[0], u'\0');
    // Pattern, a text it finds, and one with the same key it does not.
    const struct {
      std::u16string Pattern, Found, Twin;
    } cases[] = {
        {u"customer 42%", u"Customer 42", std::u16string(u"cus\0tomer 42", 12)},
        {u"customer 42%", u"customer 420", u"customer 4" + std::u16string(1, unseen.back()) + u"20"},
        {u"customer 4_2%", u"customer 4x2", std::u16string(u"customer 4\0x2", 13)},
        {u"customer 42", u"CUSTOMER 42", u"customer 42" + std::u16string(1, unseen[unseen.size() / 2])},
        {u"%x", u"abx", std::u16string(u"abx\0", 4)},
        {u"ab", u"ab", u"a" + std::u16string(1, unseen[1 % unseen.size()]) + u"b"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(Utf16ToUtf8(c.Pattern) + " / " + Utf16ToUtf8(c.Twin));
      EXPECT_EQ(keyOf(table, c.Found), keyOf(table, c.Twin));
      EXPECT_TRUE(matches(c.Pattern, c.Found));
      EXPECT_FALSE(matches(c.Pattern, c.Twin));
    }
  }
}

}  // namespace
}  // namespace ostrix
