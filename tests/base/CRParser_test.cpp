/*
 * Tests the lexer from its word tables up to the functions that edit SQL text. A parser walks over
 * a string or a stream and yields a code, a text and three positions per token; the helpers below
 * gather these into lists that can be compared whole. The general lexer and the SQL one differ in
 * their symbols, comments, quotes and identifier characters, so several inputs are run through
 * both. The stream tests use the in-memory scan as their reference. The clause functions build on
 * the same tokens to find, extend or replace a WHERE condition.
 */
#include "base/CRParser.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/CodePages.h"
#include "platform/Streams.h"

namespace ostrix {
namespace {

// One scanned token with the parser's positions read straight after it. The defaulted comparison
// covers all fields, so a wrong offset fails a test just as a wrong text does.
struct Tok {
  int code;
  std::string text;
  int curr, prev, prevToken;
  bool operator==(const Tok&) const = default;
};

// Lets the test framework print tokens readably when two lists differ.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << t.code << ",'" << t.text << "'," << t.curr << "," << t.prev << "," << t.prevToken << "}";
}

// Works for both lexers, since it takes the base type. The end token is stored before the loop
// stops, so expected lists finish with lxEnd and its positions.
std::vector<Tok> Scan(TParser& p) {
  std::vector<Tok> out;
  for (;;) {
    std::string text;
    int code = p.GetNext(text);
    out.push_back({code, text, p.CurrPos(), p.PrevPos(), p.PrevTokenPos()});
    if (code == lxEnd) break;
  }
  return out;
}

// The options are set before the first token is read. By default comments are reported and blanks
// are not.
std::vector<Tok> ScanSQL(std::string_view text, bool omitComments = false, bool omitBlanks = true) {
  TSQLParser p(text);
  p.OmitComments = omitComments;
  p.OmitBlanks = omitBlanks;
  return Scan(p);
}

// Drops the positions, for tests where only the classification and the text matter.
std::vector<std::pair<int, std::string>> Codes(const std::vector<Tok>& toks) {
  std::vector<std::pair<int, std::string>> out;
  for (const Tok& t : toks) out.emplace_back(t.code, t.text);
  return out;
}

using CT = std::vector<std::pair<int, std::string>>;

TEST(LexemTablesTest, SharedTablesHaveTheirSizesAndCodes) {
  ASSERT_NE(SymbolLexems, nullptr);
  const char* symbols = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`";
  ASSERT_EQ(SymbolLexems->Count(), 28);
  // FindLexem returns a position in the list, not a code; Values turns that position into the
  // code. Codes follow the order of this string from 1, so "$" is 4 and "-" is 13, numbers that
  // reappear in later expectations.
  for (int i = 0; i < 28; ++i) {
    int pos = SymbolLexems->FindLexem(std::string_view(symbols + i, 1));
    ASSERT_GE(pos, 0) << symbols[i];
    EXPECT_EQ(SymbolLexems->Values(pos), i + 1) << symbols[i];
  }
  EXPECT_EQ(SymbolLexems->MaxLength(), 1);

  // The operator codes continue after the 28 symbols, and lookup ignores case.
  ASSERT_EQ(OperatorLexems->Count(), 3);
  EXPECT_EQ(OperatorLexems->Values(OperatorLexems->FindLexem("and")), 29);
  EXPECT_EQ(OperatorLexems->Values(OperatorLexems->FindLexem("NOT")), 30);
  EXPECT_EQ(OperatorLexems->Values(OperatorLexems->FindLexem("Or")), 31);

  struct Entry {
    const char* text;
    int code;
  };
  const Entry sqlSymbols[] = {{"(", 8},  {")", 9},  {"*", 10}, {",", 12}, {".", 14}, {"/", 15},
                              {":", 16}, {";", 17}, {"=", 19}, {"?", 21}, {"@", 22}};
  ASSERT_EQ(SQLSymbolLexems->Count(), 11);
  for (const Entry& e : sqlSymbols) EXPECT_EQ(SQLSymbolLexems->Values(SQLSymbolLexems->FindLexem(e.text)), e.code);
  // A symbol missing from the SQL table is not an error: the scan reports it as the generic
  // lxSymbol, as the later tests show for "<" and "-".
  EXPECT_EQ(SQLSymbolLexems->FindLexem("<"), -1);

  const Entry keywords[] = {
      {"ALL", 100},     {"AND", 101},      {"AS", 102},        {"BEGIN", 103},   {"BY", 104},      {"CASE", 105},
      {"COMMIT", 106},  {"DELETE", 108},   {"DESC", 109},      {"DISTINCT", 110}, {"ELSE", 111},   {"END", 112},
      {"EXECUTE", 113}, {"FETCH", 114},    {"FOR", 115},       {"FROM", 116},    {"FULL", 117},    {"GROUP", 118},
      {"HAVING", 119},  {"INNER", 120},    {"INSERT", 121},    {"INTO", 123},    {"IS", 124},      {"JOIN", 125},
      {"LEFT", 126},    {"LIMIT", 127},    {"LOCK", 128},      {"MINUS", 129},   {"NOT", 130},     {"OFFSET", 131},
      {"ON", 132},      {"OR", 134},       {"ORDER", 135},     {"OUTER", 137},   {"RELEASE", 142}, {"RETURNING", 143},
      {"RIGHT", 144},   {"ROLLBACK", 145}, {"SAVEPOINT", 146}, {"SELECT", 147},  {"SET", 148},     {"THEN", 149},
      {"TO", 150},      {"TRANSACTION", 151}, {"UNION", 152},  {"UPDATE", 153},  {"WHEN", 154},    {"WHERE", 155},
      {"WITH", 156},    {"VALUES", 157},   {"CONFLICT", 161}};
  ASSERT_EQ(SQLKeywordLexems->Count(), 51);
  // The codes have gaps, so they cannot be derived from an entry's place in the list and are
  // checked word by word.
  for (const Entry& e : keywords) {
    int pos = SQLKeywordLexems->FindLexem(e.text);
    ASSERT_GE(pos, 0) << e.text;
    EXPECT_EQ(SQLKeywordLexems->Values(pos), e.code) << e.text;
  }
  // The longest keyword is TRANSACTION, with 11 letters. Adding a longer word changes this value.
  EXPECT_EQ(SQLKeywordLexems->MaxLength(), 11);
  EXPECT_TRUE(SQLKeywordLexems->Sorted());

  ASSERT_EQ(SQLClauseCodes->Count(), 7);
  const int clauses[] = {155, 118, 119, 152, 122, 129, 135};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(SQLClauseCodes->GetCode(i), clauses[i]);
}

TEST(LexemTablesTest, IndexFollowsChangesAndIsBuiltOnceUnderConcurrency) {
  TLexemList list;
  list.Add("SELECT", 1);
  list.Sort();
  EXPECT_EQ(list.FindLexem("select"), 0);
  EXPECT_EQ(list.FindLexem("FROM"), -1);
  list.Add("FROM", 2);  // the change drops the index, the next lookup rebuilds it
  EXPECT_EQ(list.Values(list.FindLexem("from")), 2);
  EXPECT_EQ(list.MaxLength(), 6);

  // The copy is sorted but has not been searched yet, so the four threads below meet while its
  // index is still to be built.
  TLexemList fresh;
  fresh.Assign(*SQLKeywordLexems);
  fresh.Sort();
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread increments its own element, so the counters need
  // no lock.
  std::vector<int> hits(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        TSQLParser p("select a from t where b or c");
        p.KeywordLexemList = &fresh;
        std::string text;
        // The end code is 0 and stops the loop. Keywords have positive codes and identifiers do
        // not, so the count per pass is 4, although the text has 8 tokens.
        while (int code = p.GetNext(text))
          if (code > 0) ++hits[static_cast<size_t>(t)];
      }
    });
  // The counters may be read only after the threads have been joined.
  for (auto& th : threads) th.join();
  for (int h : hits) EXPECT_EQ(h, 200 * 4);  // SELECT FROM WHERE OR
}

TEST(ParserTest, TokensOfEveryClassWithPositions) {
  // Offsets are 0-based: after the token, where its scan began, where the
  // scan before began.
  EXPECT_EQ(ScanSQL("select a from t"), (std::vector<Tok>{{lxSELECT, "SELECT", 6, 0, 0},
                                                         {lxIdent, "a", 8, 6, 0},
                                                         {lxFROM, "FROM", 13, 8, 6},
                                                         {lxIdent, "t", 15, 13, 8},
                                                         {lxEnd, "", 15, 15, 13}}));
  // The doubled quote is not merged: the literal arrives as two string tokens, "it" ending at 8
  // and "s" ending at 11. In double quotes SELECT is an identifier that keeps its quotes, and the
  // comment stops before the line feed.
  EXPECT_EQ(ScanSQL("x = 'it''s' -- c\n\"SELECT\" 12.5;"),
            (std::vector<Tok>{{lxIdent, "x", 1, 0, 0},
                              {19, "=", 3, 1, 0},
                              {lxString, "it", 8, 3, 1},
                              {lxString, "s", 11, 8, 3},
                              {lxComment, "-- c", 16, 11, 8},
                              {lxIdent, "\"SELECT\"", 25, 16, 11},
                              {lxNumber, "12.5", 30, 25, 16},
                              {17, ";", 31, 30, 25},
                              {lxEnd, "", 31, 31, 30}}));
  // Blanks as tokens, and symbols outside the SQL table.
  EXPECT_EQ(Codes(ScanSQL("a<>b \t\r\n", false, false)),
            (CT{{lxIdent, "a"}, {lxSymbol, "<"}, {lxSymbol, ">"}, {lxIdent, "b"}, {lxBlank, " \t\r\n"}, {lxEnd, ""}}));
  // Comments omitted; a block comment left open runs to the end.
  EXPECT_EQ(Codes(ScanSQL("a /* x */ b -- y", true)), (CT{{lxIdent, "a"}, {lxIdent, "b"}, {lxEnd, ""}}));
  EXPECT_EQ(Codes(ScanSQL("a /* x\n y")), (CT{{lxIdent, "a"}, {lxComment, "/* x\n y"}, {lxEnd, ""}}));
  // Unterminated string and quoted identifier hold the rest of the text.
  EXPECT_EQ(Codes(ScanSQL("'abc")), (CT{{lxString, "abc"}, {lxEnd, ""}}));
  // The identifier keeps its opening quote, unlike the string above, whose quote is removed.
  EXPECT_EQ(Codes(ScanSQL("\"ab")), (CT{{lxIdent, "\"ab"}, {lxEnd, ""}}));
  // The general lexer: "--" is two symbols, "//" a comment, both quotes open strings.
  TParser base("a--b //x\n'q' \"r\" AND or");
  // Words come from the operator table here, so AND is 29 and not the SQL keyword code 101.
  EXPECT_EQ(Codes(Scan(base)), (CT{{lxIdent, "a"},
                                   {13, "-"},
                                   {13, "-"},
                                   {lxIdent, "b"},
                                   {lxComment, "//x"},
                                   {lxString, "q"},
                                   {lxString, "r"},
                                   {29, "AND"},
                                   {31, "OR"},
                                   {lxEnd, ""}}));
  TParser kept("'q' \"r\"");
  kept.KeepQuotes = true;
  EXPECT_EQ(Codes(Scan(kept)), (CT{{lxString, "'q'"}, {lxString, "\"r\""}, {lxEnd, ""}}));
}

TEST(ParserTest, IdentifiersAndNumbers) {
  TParser base("a$b $c _x9");
  // The general lexer accepts "$" inside an identifier but not as its first character, so "$c"
  // splits into symbol 4 and "c".
  EXPECT_EQ(Codes(Scan(base)), (CT{{lxIdent, "a$b"}, {4, "$"}, {lxIdent, "c"}, {lxIdent, "_x9"}, {lxEnd, ""}}));
  // The SQL lexer also lets "$" and "#" begin an identifier and takes the bytes of non-ASCII
  // letters as part of it.
  EXPECT_EQ(Codes(ScanSQL("$c #t a$1 \xC3\xA9t\xC3\xA9")),
            (CT{{lxIdent, "$c"}, {lxIdent, "#t"}, {lxIdent, "a$1"}, {lxIdent, "\xC3\xA9t\xC3\xA9"}, {lxEnd, ""}}));
  // A point belongs to a number only when a digit follows and no point came before: "12." leaves
  // the point over, and "1.2.3" splits after 1.2. Exponents and signs are not part of a number
  // either, so 1e5 gives 1 and the identifier e5.
  EXPECT_EQ(Codes(ScanSQL("12.5 12. 1e5 -3 1.2.3")), (CT{{lxNumber, "12.5"},
                                                         {lxNumber, "12"},
                                                         {14, "."},
                                                         {lxNumber, "1"},
                                                         {lxIdent, "e5"},
                                                         {lxSymbol, "-"},
                                                         {lxNumber, "3"},
                                                         {lxNumber, "1.2"},
                                                         {14, "."},
                                                         {lxNumber, "3"},
                                                         {lxEnd, ""}}));
  TParser comma("1,5");
  // With the comma as decimal separator, "1,5" is one number and no longer two numbers around a
  // symbol.
  comma.DecimalSeparator = ',';
  EXPECT_EQ(Codes(Scan(comma)), (CT{{lxNumber, "1,5"}, {lxEnd, ""}}));
}

TEST(ParserTest, UnknownCharacterAndLines) {
  TSQLParser p("a \x01");
  std::string text;
  p.GetNext(text);
  try {
    // The first call has already taken "a"; the control character is met only now, and the message
    // gives it both as hexadecimal and as itself.
    p.GetNext(text);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Parser: The unknown symbol $01  '\x01'");
  }
  TSQLParser lines("a\r\nb\nc\rd /* \n */ e");
  // GetNextCode advances the scan by itself, so the body stays empty. Line is read after the end,
  // when the line breaks in blanks and inside the comment have been passed.
  while (lines.GetNextCode() != lxEnd) {
  }
  EXPECT_EQ(lines.Line, 4);
}

TEST(ParserTest, BackAndSearches) {
  TSQLParser p("SELECT (SELECT 1 FROM u) FROM t");
  EXPECT_EQ(p.GetNextCode(), lxSELECT);
  // The FROM inside the parentheses is skipped. Position 29 lies just behind the outer one, which
  // starts at offset 25.
  EXPECT_EQ(p.ToLexem(lxFROM, true), lxFROM);
  EXPECT_EQ(p.CurrPos(), 29);
  EXPECT_EQ(p.GetNextCode(), lxIdent);
  // Returns the last token to the parser, so the next call delivers "t" a second time, now with
  // its text.
  p.Back();
  std::string text;
  EXPECT_EQ(p.GetNext(text), lxIdent);
  EXPECT_EQ(text, "t");
  EXPECT_EQ(p.GetNextCode(), lxEnd);

  TSQLParser q("a (b) ) WHERE");
  // The pair around "b" is balanced and passed over. The next right parenthesis has no partner and
  // ends the search at offset 7, before WHERE is reached.
  EXPECT_EQ(q.ToLexemOf({lxWHERE}, true), lxRightParen);
  EXPECT_EQ(q.CurrPos(), 7);
  TSQLParser r("a (WHERE) WHERE");
  // The WHERE in parentheses ends at 8 and is not taken; 15 is the end of the outer one.
  EXPECT_EQ(r.ToLexemOf({lxWHERE}), lxWHERE);
  EXPECT_EQ(r.CurrPos(), 15);
}

TEST(ParserTest, StreamModeAcrossBlockBoundaryMatchesInMemoryScan) {
  // A two-byte and a four-byte UTF-8 sequence split over the 64 KiB boundary.
  std::string text;
  while (text.size() < 65536 - 40) text += "select a_1, 'x y' from t -- c\n";
  // Filling up to 65535 puts the two bytes of the next letter at offsets 65535 and 65536, one on
  // each side of the boundary.
  text.resize(65535, ' ');
  text += "\xC3\xA9t\xC3\xA9 = '\xF0\x9F\x98\x80' /* z\n */ 1.5";
  // Brings the size to 65536 + 65530 = 131066. After the quote and "ab" the emoji starts at
  // 131069, so three of its bytes lie before 131072 and one behind it.
  text += std::string(65530 - (text.size() - 65536), ' ');  // the emoji of the next line straddles 131072
  text += "'ab\xF0\x9F\x98\x80' cd";
  // Adds four tokens per round after the boundary cases, so an offset that went wrong there would
  // show in thousands of later positions.
  for (int i = 0; i < 3000; ++i) text += " where b = 2.25";

  TSQLParser memory(text);
  std::vector<Tok> expected = Scan(memory);
  // Guards against an early stop of the reference scan itself, which would make the comparisons
  // below nearly empty.
  ASSERT_GT(expected.size(), 9000u);

  for (uint32_t codePage : {0u, CP_UTF8}) {
    TMemoryStream stream;
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    // Writing leaves the stream at its end, and the parser reads from the current position. Size
    // -1 means up to the end of the stream.
    stream.SetPosition(0);
    TSQLParser streamed(stream, -1, codePage);
    EXPECT_EQ(Scan(streamed), expected) << codePage;
  }
  // UTF-16: the positions are those of the decoded (UTF-8) text.
  std::u16string wide = Utf8ToUtf16(text);
  TMemoryStream stream;
  stream.WriteBuffer(wide.data(), static_cast<int64_t>(wide.size() * 2));
  stream.SetPosition(0);
  // The size is given in bytes, two per UTF-16 unit, not in characters.
  TSQLParser streamed(stream, static_cast<int64_t>(wide.size() * 2), CP_UTF16LE);
  EXPECT_EQ(Scan(streamed), expected);
}

TEST(ParserTest, StreamModeReadsOnlyTheGivenSize) {
  TMemoryStream stream;
  std::string text = "a b c d";
  stream.WriteBuffer(text.data(), 7);
  stream.SetPosition(2);
  TParser p(stream, 3, 0);
  // Reading starts at offset 2 and covers 3 bytes, "b c". The parser must end there although the
  // stream still holds " d".
  EXPECT_EQ(Codes(Scan(p)), (CT{{lxIdent, "b"}, {lxIdent, "c"}, {lxEnd, ""}}));
}

// Passed to the clause functions so that they scan with the SQL lexer; the choice of parser
// decides what counts as a keyword or a comment.
const TSQLParserClass kSQL = SQLParserClassOf<TSQLParser>();

TEST(ClauseFunctionsTest, ClauseTexts) {
  EXPECT_EQ(GetFromClauseText("SELECT a FROM t1, t2 WHERE b = 1", kSQL, false, ""), "t1, t2");
  EXPECT_EQ(GetWhereClauseText("SELECT a FROM t1 WHERE (b = 1) GROUP BY c", kSQL, false, ""), "(b = 1)");
  // The clause runs to the ORDER BY of the outer statement. The WHERE of the subquery is part of
  // the condition and neither starts nor ends it.
  EXPECT_EQ(GetWhereClauseText("SELECT a FROM t WHERE x IN (SELECT y FROM u WHERE z) ORDER BY a", kSQL, false, ""),
            "x IN (SELECT y FROM u WHERE z)");
  // The FROM inside the WITH part is nested, so the result comes from the main SELECT.
  EXPECT_EQ(GetFromClauseText("WITH c AS (SELECT 1 FROM d) SELECT * FROM c", kSQL, false, ""), "c");
  // A word behind the given prefix "&" is not taken as a clause, so no condition is found.
  EXPECT_EQ(GetWhereClauseText("SELECT a FROM t &WHERE", kSQL, false, "&"), "");
  EXPECT_EQ(GetFromClauseText("UPDATE t SET a = 1", kSQL, false, ""), "");
}

TEST(ClauseFunctionsTest, AddAndSetWhereCondition) {
  struct Case {
    const char* sql;
    const char* added;
    const char* set;
  } cases[] = {
      {"SELECT * FROM t ORDER BY a", "SELECT * FROM t\r\nWHERE y = 2  ORDER BY a",
       "SELECT * FROM t\r\nWHERE y = 2  ORDER BY a"},
      {"SELECT * FROM t WHERE x = 1 ORDER BY a", "SELECT * FROM t WHERE (x = 1) AND y = 2  ORDER BY a",
       "SELECT * FROM t WHERE  y = 2 ORDER BY a"},
      {"SELECT * FROM t WHERE x = 1;", "SELECT * FROM t WHERE (x = 1) AND y = 2 ;", "SELECT * FROM t WHERE  y = 2;"},
      {"SELECT * FROM t WHERE x = 1 -- c", "SELECT * FROM t WHERE (x = 1 -- c\r\n) AND y = 2 ",
       "SELECT * FROM t WHERE  y = 2"},
      {"SELECT * FROM t WHERE", "SELECT * FROM t WHERE y = 2", "SELECT * FROM t WHERE y = 2"},
      {"SELECT * FROM t", "SELECT * FROM t\r\nWHERE y = 2 ", "SELECT * FROM t\r\nWHERE y = 2 "},
      {"DELETE FROM t", "DELETE FROM t", "DELETE FROM t"},
  };
  // Adding wraps the old condition in parentheses, so an OR inside it cannot regroup with the new
  // AND; setting replaces it. When the old condition ends in a line comment, a line break goes
  // before the closing parenthesis, which would otherwise become part of the comment. Without a
  // WHERE, the clause is inserted before ORDER BY or at the end, and the DELETE statement comes
  // back unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(AddWhereCondition(c.sql, "y = 2", kSQL, false, ""), c.added) << c.sql;
    EXPECT_EQ(SetWhereCondition(c.sql, "y = 2", kSQL, false, ""), c.set) << c.sql;
  }
  // A condition made only of blanks adds nothing, not even an empty WHERE.
  EXPECT_EQ(AddWhereCondition("SELECT * FROM t", "  ", kSQL, false, ""), "SELECT * FROM t");

  std::string condition = "y = 2";
  int startPos = 0, endPos = 0;
  // The positions count from 1 and include both ends: 23 to 27 is "x = 1". The condition is also
  // an output, rewritten to the text that follows the old condition, starting with its closing
  // parenthesis.
  FindWherePosition("SELECT * FROM t WHERE x = 1 ORDER BY a", condition, kSQL, false, "", startPos, endPos);
  EXPECT_EQ(startPos, 23);
  EXPECT_EQ(endPos, 27);
  EXPECT_EQ(condition, ") AND y = 2 ");
  // A statement with no place for a WHERE is reported by -1 in both positions.
  FindWherePosition("VALUES (1)", condition, kSQL, false, "", startPos, endPos);
  EXPECT_EQ(startPos, -1);
  EXPECT_EQ(endPos, -1);
}

}  // namespace
}  // namespace ostrix
