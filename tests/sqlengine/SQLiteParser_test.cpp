/*
 * Runs the SQLite parser class and the framework's TSQLParser over short texts and checks where
 * the two part: quoting, keywords and the words that start a clause. The scanning tests compare
 * token streams, pairs of code and text closed by lxEnd. The clause test then goes one level up,
 * to helpers that take a parser class as an argument and cut the statement where that class sees a
 * clause begin.
 */
#include "sqlengine/SQLiteParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/LexerTokens.h"

namespace ostrix {
namespace {

using testing::ScanTokens;
using testing::Tokens;

TEST(LiteParserVirtual, IdentifierQuotesAndStrings) {
  // Identifier tokens keep their quotes while a string loses its own, so 'x' comes back as x.
  // Within brackets the other quote characters are ordinary, which makes the last name one token.
  EXPECT_EQ(ScanTokens<TLiteParser>("SELECT [My Table].`x y`, \"x\", 'x' FROM [a\"b`c]"),
            (Tokens{{lxSELECT, "SELECT"},
                    {lxIdent, "[My Table]"},
                    {14, "."},
                    {lxIdent, "`x y`"},
                    {12, ","},
                    {lxIdent, "\"x\""},
                    {12, ","},
                    {lxString, "x"},
                    {lxFROM, "FROM"},
                    {lxIdent, "[a\"b`c]"},
                    {lxEnd, ""}}));
  // The framework's lexer knows only the double quote.
  EXPECT_EQ(ScanTokens<TSQLParser>("[x] `y`"),
            (Tokens{{lxSymbol, "["}, {lxIdent, "x"}, {lxSymbol, "]"}, {lxSymbol, "`"}, {lxIdent, "y"},
                    {lxSymbol, "`"}, {lxEnd, ""}}));
  // An unclosed bracket runs to the end.
  EXPECT_EQ(ScanTokens<TLiteParser>("[open"), (Tokens{{lxIdent, "[open"}, {lxEnd, ""}}));
}

TEST(LiteParserVirtual, SQLiteKeywords) {
  struct Case {
    const char* word;
    int code;
  } cases[] = {{"ALTER", 1000},  {"create", 1001}, {"Pragma", 1002}, {"TRIGGER", 1003}, {"DROP", 1004},
               {"DEFAULT", 1005}, {"INDEX", 1005}, {"FOREIGN", 1007}, {"TABLE", 1008},   {"FIELD", 1009},
               {"ADD", 1010},    {"UNIQUE", 1011}, {"ORDER", lxORDER}, {"DATE", 1012},   {"TYPE", 1013},
               {"CHECK", 1014},  {"USER", 1015},   {"SELECT", lxSELECT}, {"CONFLICT", 161}};
  for (const Case& c : cases) {
    EXPECT_EQ(ScanTokens<TLiteParser>(c.word).front().first, c.code) << c.word;
    const int index = LiteKeywordLexems->FindLexem(c.word);
    // A word that is not in the list gives -1, which must not be passed on to Values.
    ASSERT_GE(index, 0) << c.word;
    EXPECT_EQ(LiteKeywordLexems->Values(index), c.code);
  }
  EXPECT_EQ(ScanTokens<TSQLParser>("INDEX").front().first, lxIdent);
  EXPECT_EQ(LiteKeywordLexems->FindLexem("VACUUM"), -1);
  // The SQL keywords, the 17 SQLite entries (ORDER twice), sorted.
  EXPECT_EQ(LiteKeywordLexems->Count(), SQLKeywordLexems->Count() + 17);
  EXPECT_TRUE(LiteKeywordLexems->Sorted());
}

TEST(LiteParserVirtual, LimitStartsAClauseAfterWhere) {
  EXPECT_TRUE(TLiteParser("").IsClauseLexem(lxLIMIT));
  EXPECT_TRUE(TLiteParser("").IsClauseLexem(lxORDER));
  EXPECT_FALSE(TSQLParser("").IsClauseLexem(lxLIMIT));
  EXPECT_EQ(LiteClauseCodes->Count(), SQLClauseCodes->Count() + 1);

  // One statement through both classes: LIMIT ends the condition for TLiteParser, giving b = 1,
  // and is swallowed into it by TSQLParser.
  const std::string sql = "SELECT a FROM t WHERE b = 1 LIMIT 5";
  EXPECT_EQ(GetWhereClauseText(sql, SQLParserClassOf<TLiteParser>(), false, ""), "b = 1");
  EXPECT_EQ(GetWhereClauseText(sql, SQLParserClassOf<TSQLParser>(), false, ""), "b = 1 LIMIT 5");
  // A condition added to the statement goes before its LIMIT.
  const std::string added = AddWhereCondition(sql, "c = 2", SQLParserClassOf<TLiteParser>(), false, "");
  EXPECT_LT(added.find("c = 2"), added.find("LIMIT 5")) << added;
  // The bracketed name scans as one identifier, so it is not mistaken for the keyword WHERE.
  EXPECT_EQ(GetWhereClauseText("SELECT [x] FROM [t] WHERE [where] = 1", SQLParserClassOf<TLiteParser>(), false, ""),
            "[where] = 1");
}

}  // namespace
}  // namespace ostrix
