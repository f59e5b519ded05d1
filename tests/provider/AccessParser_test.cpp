#include "provider/AccessParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/Streams.h"
#include "tools/LexerTokens.h"

namespace ostrix {
namespace {

using testing::ScanTokens;
using testing::Tokens;

Tokens Scan(std::string_view sql) { return ScanTokens<TAccessParser>(sql); }

constexpr int lxStar = 10;
constexpr int lxComma = 12;
constexpr int lxSlash = 15;

TEST(AccessParser, TokensOfAccessTexts) {
  struct Case {
    const char* text;
    Tokens tokens;
  } cases[] = {
      {"SELECT TOP 5 * FROM T",
       {{lxSELECT, "SELECT"}, {lxAccessTop, "TOP"}, {lxNumber, "5"}, {lxStar, "*"}, {lxFROM, "FROM"}, {lxIdent, "T"}}},
      {"select top 5 percent *",
       {{lxSELECT, "SELECT"}, {lxAccessTop, "TOP"}, {lxNumber, "5"}, {lxAccessPercent, "PERCENT"}, {lxStar, "*"}}},
      {"SELECT DistinctRow a", {{lxSELECT, "SELECT"}, {lxAccessDistinctRow, "DISTINCTROW"}, {lxIdent, "a"}}},
      // Bracketed and back-quoted names keep their quotes; keywords inside do not count.
      {"[Order Details].[Top]", {{lxIdent, "[Order Details]"}, {14, "."}, {lxIdent, "[Top]"}}},
      {"`Order Details`, \"x y\"", {{lxIdent, "`Order Details`"}, {lxComma, ","}, {lxIdent, "\"x y\""}}},
      {"[a`b\"c]", {{lxIdent, "[a`b\"c]"}}},
      // A date literal is one string token; "#" ends a name.
      {"#1/1/2024#", {{lxString, "1/1/2024"}}},
      {"d#1/1/2024#", {{lxIdent, "d"}, {lxString, "1/1/2024"}}},
      {"#2024-01-31# = #1/1/2024 10:30:00 PM#",
       {{lxString, "2024-01-31"}, {lxEqual, "="}, {lxString, "1/1/2024 10:30:00 PM"}}},
      {"'it' #12:30#", {{lxString, "it"}, {lxString, "12:30"}}},
      // Digits that run into a letter or "_" begin a name; otherwise a number.
      {"1st", {{lxIdent, "1st"}}},
      {"1 st", {{lxNumber, "1"}, {lxIdent, "st"}}},
      {"2024", {{lxNumber, "2024"}}},
      {"3.5", {{lxNumber, "3.5"}}},
      {"2ndQuarter 12_a 7$", {{lxIdent, "2ndQuarter"}, {lxIdent, "12_a"}, {lxIdent, "7$"}}},
      {"3.5x", {{lxNumber, "3.5"}, {lxIdent, "x"}}},
      {"12 12a 12", {{lxNumber, "12"}, {lxIdent, "12a"}, {lxNumber, "12"}}},
      {"1#2#", {{lxNumber, "1"}, {lxString, "2"}}},
      {"x2024", {{lxIdent, "x2024"}}},
      {"1/2", {{lxNumber, "1"}, {lxSlash, "/"}, {lxNumber, "2"}}},
  };
  for (const Case& c : cases) {
    Tokens expected = c.tokens;
    expected.emplace_back(lxEnd, "");
    EXPECT_EQ(Scan(c.text), expected) << c.text;
  }
}

TEST(AccessParser, DiffersFromTheFrameworkLexer) {
  // There "#" is part of a name, and brackets and back quotes are symbols.
  EXPECT_EQ(ScanTokens<TSQLParser>("a#b TOP"), (Tokens{{lxIdent, "a#b"}, {lxIdent, "TOP"}, {lxEnd, ""}}));
  EXPECT_EQ(Scan("a#b#"), (Tokens{{lxIdent, "a"}, {lxString, "b"}, {lxEnd, ""}}));
  EXPECT_EQ(ScanTokens<TSQLParser>("1st").front(), (std::pair<int, std::string>{lxNumber, "1"}));

  // A clause keyword inside a bracketed name does not end the FROM clause.
  const std::string sql = "SELECT * FROM [Where Used] WHERE d > #1/1/2024# ORDER BY 1";
  EXPECT_EQ(GetFromClauseText(sql, SQLParserClassOf<TAccessParser>(), false, ""), "[Where Used]");
  EXPECT_EQ(GetWhereClauseText(sql, SQLParserClassOf<TAccessParser>(), false, ""), "d > #1/1/2024#");
}

// The text of a saved query: '"' encloses texts, a derived table in
// brackets is one name over nested brackets and texts, and there are no
// comments. Quotes stay on the tokens.
TEST(AccessParser, SavedQueryText) {
  const std::pair<const char*, Tokens> cases[] = {
      {"\"a b\" 'c'", {{lxString, "\"a b\""}, {lxString, "'c'"}}},
      {"[x y]![z]", {{lxIdent, "[x y]"}, {lxSymbol, "!"}, {lxIdent, "[z]"}}},
      {"[SELECT [a b], \"]\" FROM [t]]. AS h",
       {{lxIdent, "[SELECT [a b], \"]\" FROM [t]]"}, {14, "."}, {102, "AS"}, {lxIdent, "h"}}},
      {"[Select Totals]", {{lxIdent, "[Select Totals]"}}},
      {"5 --1 /*2*/", {{lxNumber, "5"}, {lxSymbol, "-"}, {lxSymbol, "-"}, {lxNumber, "1"}, {lxSlash, "/"}, {lxStar, "*"},
                       {lxNumber, "2"}, {lxStar, "*"}, {lxSlash, "/"}}},
      {"#1/2/03#", {{lxString, "#1/2/03#"}}},
  };
  for (const auto& [text, tokens] : cases) {
    Tokens expected = tokens;
    expected.emplace_back(lxEnd, "");
    EXPECT_EQ(ScanTokens<TAccessQueryTextParser>(text), expected) << text;
  }
}

TEST(AccessParser, KeywordTable) {
  ASSERT_NE(AccessKeywordLexems, nullptr);
  EXPECT_EQ(AccessKeywordLexems->Count(), SQLKeywordLexems->Count() + 3);
  EXPECT_TRUE(AccessKeywordLexems->Sorted());
  for (auto [word, code] : {std::pair{"TOP", lxAccessTop}, {"PERCENT", lxAccessPercent},
                            {"DISTINCTROW", lxAccessDistinctRow}, {"SELECT", lxSELECT}}) {
    const int index = AccessKeywordLexems->FindLexem(word);
    ASSERT_GE(index, 0) << word;
    EXPECT_EQ(AccessKeywordLexems->Values(index), code) << word;
  }
  EXPECT_EQ(ScanTokens<TSQLParser>("TOP").front().first, lxIdent);
}

// Reads up to the token after SELECT, asks whether it modifies the SELECT,
// and returns the answer and the token the scan goes on with.
std::pair<bool, std::string> AfterModifier(std::string_view sql, bool omitComments = false) {
  TAccessParser parser(sql);
  parser.OmitComments = omitComments;
  std::string text;
  EXPECT_EQ(parser.GetNext(text), lxSELECT) << sql;
  int code = parser.GetNext(text);
  bool modifier = parser.IsSelectModifier(code);
  if (!modifier) parser.Back();
  parser.GetNext(text);
  return {modifier, text};
}

TEST(AccessParser, SelectModifiers) {
  using R = std::pair<bool, std::string>;
  EXPECT_EQ(AfterModifier("SELECT TOP 5 * FROM T"), (R{true, "*"}));
  EXPECT_EQ(AfterModifier("SELECT TOP 5 PERCENT * FROM T"), (R{true, "*"}));
  EXPECT_EQ(AfterModifier("SELECT TOP 5 /* rows */ PERCENT a FROM T"), (R{true, "a"}));
  EXPECT_EQ(AfterModifier("SELECT TOP 5 /* rows */ PERCENT a FROM T", true), (R{true, "a"}));
  EXPECT_EQ(AfterModifier("SELECT TOP 5 /* rows */ a FROM T"), (R{true, "/* rows */"}));
  EXPECT_EQ(AfterModifier("SELECT DISTINCTROW a FROM T"), (R{true, "a"}));
  EXPECT_EQ(AfterModifier("SELECT DISTINCT a FROM T"), (R{true, "a"}));
  EXPECT_EQ(AfterModifier("SELECT ALL a FROM T"), (R{true, "a"}));
  EXPECT_EQ(AfterModifier("SELECT a FROM T"), (R{false, "a"}));
  EXPECT_EQ(AfterModifier("SELECT PERCENT FROM T"), (R{false, "PERCENT"}));
  // The PERCENT of a later SELECT is not this TOP's: the scan goes on at
  // the first column.
  EXPECT_EQ(AfterModifier("SELECT TOP 5 a FROM T UNION SELECT TOP 10 PERCENT b FROM U"), (R{true, "a"}));
  // TOP without a row count ends the scan.
  EXPECT_EQ(AfterModifier("SELECT TOP a FROM T"), (R{true, ""}));

  // After the row count the current token is the count, and positions
  // continue from it.
  TAccessParser parser("SELECT TOP 25 a");
  std::string text;
  parser.GetNext(text);
  ASSERT_TRUE(parser.IsSelectModifier(parser.GetNext(text)));
  EXPECT_EQ(parser.CurrentCode, lxNumber);
  EXPECT_EQ(parser.CurrentText, "25");
  EXPECT_EQ(parser.CurrPos(), 13);
}

TEST(AccessParser, NamesAndNumbersAcrossStreamBlocks) {
  // A run of digits longer than the lexer's read block: whether it begins a
  // name is decided by what follows the whole run.
  const std::string digits(70000, '7');
  for (auto [tail, code] : {std::pair{"x", lxIdent}, {" x", lxNumber}, {"", lxNumber}}) {
    const std::string text = digits + tail;
    TMemoryStream stream;
    stream.Write(text.data(), static_cast<int64_t>(text.size()));
    stream.Seek(0, TSeekOrigin::soBeginning);
    TAccessParser parser(stream, -1, 65001);
    std::string token;
    EXPECT_EQ(parser.GetNext(token), code) << tail;
    EXPECT_EQ(token, code == lxIdent ? text : digits) << tail;
    // The same in memory, and as the tail of a name.
    EXPECT_EQ(Scan(text).front().first, code) << tail;
    EXPECT_EQ(Scan("a" + text).front(), (std::pair<int, std::string>{lxIdent, "a" + digits + (code == lxIdent ? "x" : "")}));
  }
}

}  // namespace
}  // namespace ostrix
