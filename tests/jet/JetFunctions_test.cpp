// The built-in function table and the bodies of the functions, run through
// expressions.
#include "jet/JetFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "jet/JetCalculator.h"
#include "jet/JetExpressionTestTools.h"
#include "jet/JetTable.h"
#include "platform/CodePages.h"
#include "platform/DateUtils.h"
#include "platform/Unicode.h"

namespace ostrix {
namespace {

using jettest::Eval;
using jettest::EvalError;

// A text passes when it survives the trip to UTF-16 and back unchanged. Half a surrogate pair in
// its three-byte form counts as valid here: RunCases applies this check to results such as ED A0
// BD, the lone unit D83D, so both conversions must carry such a unit through.
bool IsValidUtf8(const std::string& s) { return Utf16ToUtf8(Utf8ToUtf16(s)) == s; }

// The table holds 116 entries but only 90 different names, because a name may have several entries
// that differ in their arguments. Adding or removing a function therefore means adjusting the
// entry count, the name count and the lexer's word count together.
TEST(JetFunctions, TheTable) {
  ASSERT_NE(JetFunctions, nullptr);
  EXPECT_EQ(JetFunctions->GetCount(), 116);
  std::set<std::string> names;
  std::set<int32_t> ids;
  std::map<std::string, int32_t> firstId;
  for (int32_t i = 0; i < JetFunctions->GetCount(); ++i) {
    const TJetFunctionInfo& f = JetFunctions->GetItem(i);
    names.insert(f.Name);
    ids.insert(f.Id);
    EXPECT_EQ(f.ArgCount, static_cast<int32_t>(f.ArgTypes.size()));
    // emplace does nothing when the name is already there, so firstId keeps the id of the entry
    // with the lowest index. That is the id the lexer must give for the name, which makes the
    // order of entries sharing a name matter.
    firstId.emplace(f.Name, f.Id);
  }
  // The lexer knows every name under its first id, besides its six words.
  EXPECT_EQ(JetKeywordLexems->Count(), 90 + 6);
  for (const auto& [name, id] : firstId) {
    int at = JetKeywordLexems->IndexOf(name);
    ASSERT_GE(at, 0) << name;
    EXPECT_EQ(JetKeywordLexems->Values(at), id) << name;
  }
  EXPECT_EQ(names.size(), 90u);
  // These ids must stay free. A set counts an id as 0 or 1, so the checks show presence or absence
  // but would not notice an id used twice.
  for (int32_t unused = 7074; unused <= 7088; ++unused) EXPECT_EQ(ids.count(unused), 0u) << unused;
  EXPECT_EQ(ids.count(7091) + ids.count(7092), 0u);
  EXPECT_EQ(ids.count(130), 1u);
  // Names are found without regard to case; the count and kinds must fit.
  Variant abc("abc"), two(2);
  // Find settles on an entry by name, number of arguments and kind of each argument, and gives
  // nullptr when one of them does not fit. LEFT wants a text and a number: ("abc", 2) fits, (2, 2)
  // fails on the first kind and ("abc") on the count. Null is accepted in both places, which lets
  // LEFT(Null, 2) reach the function body and return Null there.
  EXPECT_EQ(JetFunctions->Find("left", std::vector<Variant>{abc, two})->Id, 7028);
  EXPECT_EQ(JetFunctions->Find("Left$", std::vector<Variant>{abc, two})->Id, 7029);
  EXPECT_EQ(JetFunctions->Find("LEFT", std::vector<Variant>{two, two}), nullptr);
  EXPECT_EQ(JetFunctions->Find("LEFT", std::vector<Variant>{abc}), nullptr);
  EXPECT_EQ(JetFunctions->Find("LEFT", std::vector<Variant>{Variant::Null(), Variant::Null()})->Id, 7028);
  EXPECT_EQ(JetFunctions->Find("NOSUCH", std::vector<Variant>{}), nullptr);
  EXPECT_EQ(JetFunctions->Find("DATE", std::vector<Variant>{})->Id, 7051);
  // A blob fits no kind; a Boolean fits the Boolean kind.
  Variant blob = VarArrayCreate({0, 1}, varByte);
  EXPECT_EQ(JetFunctions->Find("ISNULL", std::vector<Variant>{blob}), nullptr);
  // The middle argument decides here: True fits the Boolean kind, while the number 2 does not,
  // although a number could be converted to a Boolean.
  EXPECT_NE(JetFunctions->Find("WEEKDAYNAME", std::vector<Variant>{two, Variant(true), two}), nullptr);
  EXPECT_EQ(JetFunctions->Find("WEEKDAYNAME", std::vector<Variant>{two, two, two}), nullptr);
  // Execute checks the kinds itself.
  Variant result;
  // The entry is found with fitting arguments and then run with others, so the error can come only
  // from Execute and not from the search.
  EXPECT_THROW(JetFunctions->Execute(*JetFunctions->Find("LEFT", std::vector<Variant>{abc, two}),
                                     std::vector<Variant>{two, two}, result),
               EJetError);
}

// One expression with its expected value and Variant type. A Null value switches the value
// comparison off, so the type alone decides; for the expected results that really are Null,
// varNull says everything.
struct Case {
  const char* text;
  Variant value;
  TVarType type;
};

// Runs the cases independently: an expression that raises is reported with its text, and the loop
// goes on to the next one. Type and value are checked separately because VarCompareValue looks at
// the value only, so Word 1 and Integer 1 compare as equal and a changed result type would
// otherwise go unnoticed.
void RunCases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    Variant v;
    try {
      v = Eval(c.text);
    } catch (const Exception& e) {
      ADD_FAILURE() << c.text << " raised " << e.what();
      continue;
    }
    EXPECT_EQ(v.VType(), c.type) << c.text << " gave " << VarToStr(v);
    if (!c.value.IsNull()) {
      EXPECT_EQ(VarCompareValue(v, c.value), vrEqual) << c.text << " gave " << VarToStr(v);
    }
    if (VarIsStr(v)) {
      EXPECT_TRUE(IsValidUtf8(VarToStr(v))) << c.text;
    }
  }
}

// The class name and the whole message must match, so rewording a message breaks these tests. An
// expression that raises nothing yields an empty text and fails as well.
void RunErrors(std::initializer_list<std::pair<const char*, const char*>> cases) {
  for (const auto& [text, message] : cases) EXPECT_EQ(EvalError(text), message) << text;
}

TEST(JetFunctions, Numbers) {
  // ROUND takes ties to the even neighbour: 2.5 gives 2, 3.5 gives 4, and 1250 to hundreds is
  // 12.5, hence 1200. Without a digit count it returns Int64, with one a Double. INT goes down
  // (-2.5 to -3), FIX toward zero (-2). HEX widens as needed: -1 fits 16 bits and gives FFFF,
  // while -3000000000 needs all 64. VAL returns Int64 for plain digits and Double once a point or
  // a complete exponent is read; in '2e' the exponent has no digits, so 2 remains.
  RunCases({
      {"ROUND(2.5)", Variant(int64_t{2}), varInt64},
      {"ROUND(3.5)", Variant(int64_t{4}), varInt64},
      {"ROUND(-2.5)", Variant(int64_t{-2}), varInt64},
      {"ROUND(1234.5, -2)", Variant(1200.0), varDouble},
      {"ROUND(1250, -2)", Variant(1200.0), varDouble},
      {"ROUND(2.567, 2)", Variant(2.57), varDouble},
      {"ROUND(0.125, 2)", Variant(0.12), varDouble},
      {"INT(-2.5)", Variant(int64_t{-3}), varInt64},
      {"FIX(-2.5)", Variant(int64_t{-2}), varInt64},
      {"INT(2.5)", Variant(int64_t{2}), varInt64},
      {"INT(-3000000000.5)", Variant(int64_t{-3000000001}), varInt64},
      {"SGN(0)", Variant(int8_t{0}), varShortInt},
      {"SGN(-3)", Variant(int8_t{-1}), varShortInt},
      {"SGN(0.1)", Variant(int8_t{1}), varShortInt},
      {"ABS(-2)", Variant(2), varInteger},
      {"ABS(-2.5)", Variant(2.5), varDouble},
      {"ABS(Null)", Variant::Null(), varNull},
      {"SQR(16)", Variant(4.0), varDouble},
      {"EXP(0)", Variant(1.0), varDouble},
      {"LOG(1)", Variant(0.0), varDouble},
      {"COS(0) + SIN(0) + TAN(0) + ATN(0)", Variant(1.0), varDouble},
      {"HEX(255)", Variant("FF"), varString},
      {"HEX(0)", Variant("0"), varString},
      {"HEX(-1)", Variant("FFFF"), varString},
      {"HEX(-3000000000)", Variant("FFFFFFFF4D2FA200"), varString},
      {"HEX$(2.5)", Variant("2"), varString},
      {"HEX(Null)", Variant::Null(), varNull},
      {"STR(5)", Variant(" 5"), varString},
      {"STR(-5)", Variant("-5"), varString},
      {"STR(0)", Variant("0"), varString},
      {"STR$(1.5)", Variant(" 1.5"), varString},
      {"VAL(' 12 ')", Variant(int64_t{12}), varInt64},
      {"VAL('12abc')", Variant(int64_t{12}), varInt64},
      {"VAL('&HFF')", Variant(int16_t{255}), varSmallint},
      {"VAL('&hFF')", Variant(int16_t{255}), varSmallint},
      {"VAL('1.5')", Variant(1.5), varDouble},
      {"VAL('1e3')", Variant(1000.0), varDouble},
      {"VAL('')", Variant(int64_t{0}), varInt64},
      {"VAL('.')", Variant(int64_t{0}), varInt64},
      {"VAL('-.5x')", Variant(-0.5), varDouble},
      {"VAL('2e')", Variant(int64_t{2}), varInt64},
      {"VAL('-4')", Variant(int64_t{-4}), varInt64},
      {"RND(0)", Variant(0), varInteger},
  });
  // The limit itself is excluded: RND(10) gives 0 to 9 and RND(-10) gives -9 to 0. Fifty draws can
  // expose a value out of range but cannot prove that none occurs.
  for (int i = 0; i < 50; ++i) {
    int32_t up = Eval("RND(10)").AsInteger(), down = Eval("RND(-10)").AsInteger();
    EXPECT_TRUE(up >= 0 && up <= 9) << up;
    EXPECT_TRUE(down >= -9 && down <= 0) << down;
  }
  // Integers come from the Variant's conversions: NaN, infinities and
  // values beyond the target raise instead of wrapping.
  RunErrors({
      {"INT(EXP(700))", "EVariantOverflowError: Overflow while converting variant of type (Double) into type (Int64)"},
      {"ROUND(1, 200)", "EVariantOverflowError: Overflow while converting variant of type (Int64) into type (ShortInt)"},
      {"HEX(EXP(70))", "EVariantOverflowError: Overflow while converting variant of type (Double) into type (Int64)"},
      {"FIX(SQR(-1))", "EVariantOverflowError: Overflow while converting variant of type (Double) into type (Int64)"},
  });
}

// Texts are written as UTF-8 bytes, while the functions count UTF-16 units: 'a' followed by F0 9F
// 98 80 has length 1 + 2 = 3. Some literals are split, as in "\xC3\xA9" "b", because a hex escape
// takes in every hex digit after it, and a following b or B would become part of the number. Keep
// such splits when editing a case.
TEST(JetFunctions, Text) {
  // Positions start at 1, and a start of 0 works like 1, so MID('abcdef', 0, 2) gives "ab".
  // REPLACE drops what lies before its start: from position 2, 'aaa' becomes "bb". It does not
  // search its own output again, so 'aa' with 'a' replaced by 'aa' ends at "aaaa", and a count of
  // -1 means no limit. Comparison ignores case unless the mode is 0: STRCOMP('a', 'B') is -1, but
  // by code 97 > 66 gives 1. CHR keeps the low byte, 321 - 256 = 65. STRREVERSE keeps a surrogate
  // pair in order.
  RunCases({
      {"LEFT('abc', 0)", Variant(""), varString},
      {"RIGHT('abc', -1)", Variant(""), varString},
      {"LEFT('abc', 5)", Variant("abc"), varString},
      {"LEFT$('abc', 2)", Variant("ab"), varString},
      {"RIGHT('abc', 2)", Variant("bc"), varString},
      {"RIGHT('abc', 9)", Variant("abc"), varString},
      {"MID('abcdef', 3)", Variant("cdef"), varString},
      {"MID('abcdef', 0, 2)", Variant("ab"), varString},
      {"MID('abcdef', 3, 100)", Variant("cdef"), varString},
      {"MID('abcdef', 7)", Variant(""), varString},
      {"MID('abcdef', 2, 0)", Variant(""), varString},
      {"LEFT(Null, 2)", Variant::Null(), varNull},
      // Lengths and positions count UTF-16 units, as Access does.
      {"LEN('\xC3\xA9')", Variant(int64_t{1}), varInt64},
      {"LEN('a\xF0\x9F\x98\x80')", Variant(int64_t{3}), varInt64},
      {"LEN('')", Variant(int64_t{0}), varInt64},
      {"LEN(Null)", Variant::Null(), varNull},
      {"RIGHT('ab\xC3\xA9', 1)", Variant("\xC3\xA9"), varString},
      {"MID('h\xC3\xA9llo', 2, 3)", Variant("\xC3\xA9ll"), varString},
      {"LEFT('\xF0\x9F\x98\x80" "b', 1)", Variant("\xED\xA0\xBD"), varString},  // half a pair: its unit
      {"LEN('a\xED\xA0\x80')", Variant(int64_t{2}), varInt64},
      {"UCASE('a\xED\xB0\x80')", Variant("A\xED\xB0\x80"), varString},
      {"TRIM(' \xED\xA0\xBD ')", Variant("\xED\xA0\xBD"), varString},
      {"INSTR('a\xC3\xA9" "b', 'b')", Variant(int64_t{3}), varInt64},
      {"INSTR('abc', '')", Variant(int8_t{1}), varShortInt},
      {"INSTR('', '')", Variant(int8_t{0}), varShortInt},
      {"INSTR(2, 'abcabc', 'a')", Variant(int64_t{4}), varInt64},
      {"INSTR(0, 'abcabc', 'b')", Variant(int64_t{2}), varInt64},
      {"INSTR(5, 'ab', '')", Variant(5), varInteger},
      {"INSTR('abc', 'B')", Variant(int64_t{2}), varInt64},
      {"INSTR(1, 'abc', 'B', 0)", Variant(int64_t{0}), varInt64},
      {"INSTR(1, 'abc', 'c', 1)", Variant(int64_t{3}), varInt64},
      {"INSTR(Null, 'a')", Variant::Null(), varNull},
      {"STRCOMP('a', 'B')", Variant(int8_t{-1}), varShortInt},
      {"STRCOMP('a', 'B', 0)", Variant(int8_t{1}), varShortInt},
      {"STRCOMP('a', 'A')", Variant(int64_t{0}), varInt64},
      {"STRCOMP('\xC3\xA9', '\xC3\x89')", Variant(int64_t{0}), varInt64},
      {"STRCOMP(Null, 'A')", Variant::Null(), varNull},
      {"REPLACE('aaa', 'a', 'b')", Variant("bbb"), varString},
      {"REPLACE('aaa', 'a', 'b', 2)", Variant("bb"), varString},
      {"REPLACE('aaa', 'a', 'b', 1, 1)", Variant("baa"), varString},
      {"REPLACE('aaa', 'a', 'b', 1, 2)", Variant("bba"), varString},
      {"REPLACE('aaa', 'a', 'b', 1, -1, 0)", Variant("bbb"), varString},
      {"REPLACE('abc', '', 'x')", Variant("abc"), varString},
      {"REPLACE('aa', 'a', 'aa')", Variant("aaaa"), varString},
      {"REPLACE('\xC3\xA9\xC3\xA9', '\xC3\xA9', 'e')", Variant("ee"), varString},
      {"REPLACE('a', Null, 'b')", Variant::Null(), varNull},
      {"ASC('A')", Variant(uint8_t{65}), varByte},
      {"ASC('\xC3\xA9')", Variant(uint8_t{233}), varByte},
      {"ASC('\xE2\x82\xAC')", Variant(uint8_t{128}), varByte},  // the euro sign in code page 1252
      {"ASCB('A')", Variant(uint8_t{65}), varByte},
      {"ASCW('\xC3\xA9')", Variant(uint16_t{233}), varWord},
      {"ASCW('\xF0\x9F\x98\x80')", Variant(uint16_t{0xD83D}), varWord},
      {"CHR(65)", Variant("A"), varString},
      {"CHR(321)", Variant("A"), varString},
      {"CHR$(233)", Variant("\xC3\xA9"), varString},
      {"CHR(128)", Variant("\xE2\x82\xAC"), varString},
      {"CHRW(233)", Variant("\xC3\xA9"), varString},
      {"CHRW$(8364)", Variant("\xE2\x82\xAC"), varString},
      {"LCASE('\xC3\x80" "B')", Variant("\xC3\xA0" "b"), varString},
      {"UCASE$('\xC3\xA0" "b')", Variant("\xC3\x80" "B"), varString},
      {"UCASE(Null)", Variant::Null(), varNull},
      {"TRIM('  a b \t')", Variant("a b"), varString},
      {"LTRIM(' a ')", Variant("a "), varString},
      {"RTRIM$(' a ')", Variant(" a"), varString},
      {"SPACE(-1)", Variant(""), varString},
      {"SPACE(3)", Variant("   "), varString},
      {"STRREVERSE('abc')", Variant("cba"), varString},
      {"STRREVERSE('a\xF0\x9F\x98\x80" "b')", Variant("b\xF0\x9F\x98\x80" "a"), varString},
  });
  // ASC and its relatives need a first character, so an empty text is an error, and CHRW refuses
  // 70000 because one UTF-16 unit ends at 65535. A Null text makes LEFT return Null, but a Null
  // length raises, since it has to become an Integer. FORMAT with three arguments matches no table
  // entry, which is why it is reported as an unknown function.
  RunErrors({
      {"ASC('')", "EJetError: Invalid arguments for function \"Asc\""},
      {"ASCW('')", "EJetError: Invalid arguments for function \"AscW\""},
      {"ASCB('')", "EJetError: Invalid arguments for function \"AscB\""},
      {"CHRW(70000)", "EJetError: Invalid arguments for function \"ChrW\""},
      {"LEFT('a', Null)", "EVariantTypeCastError: Could not convert variant of type (Null) into type (Integer)"},
      {"FORMAT(1, 'Long Date')", "EJetError: The format \"Long Date\" of the \"Format\" function is not supported"},
      {"GUIDFROMSTRING('x')", "EJetError: The \"GUIDFromString\" function is not supported yet"},
      {"HTMLENCODE('x')", "EJetError: The \"HtmlEncode\" function is not supported yet"},
      {"INSTRREV('x', 'y')", "EJetError: The \"InStrRev\" function is not supported yet"},
      {"PLAINTEXT('x')", "EJetError: The \"PlainText\" function is not supported yet"},
      {"STRCONV('x', 1)", "EJetError: The \"StrConv\" function is not supported yet"},
      {"STRINGFROMGUID('x')", "EJetError: The \"StringFromGUID\" function is not supported yet"},
      {"FORMAT(1, 'x', 'y')", "EJetError: Unknown function \"FORMAT\""},
  });
}

// What Access computes (and documents) for calls where simpler rules give
// other results: these values are what calculated columns and defaults
// must store.
TEST(JetFunctions, AccessDocumentedValues) {
  // Builds the expected value with the Date type, at midnight, so that it can stand beside varDate
  // in a case.
  auto date = [](int y, int m, int d) { return Variant::FromDateTime(EncodeDate(y, m, d)); };
  // Dropping blanks joins 1615 and 198 into 1615198. DATEDIFF 'w' counts full spans of seven days,
  // so 13 days give 1, while 'ww' counts week starts, so Saturday January 6 to Sunday January 7 is
  // already 1. DATESERIAL takes day 0 as the last day of the month before, and month 0 as
  // December, so month -11 of 2024 is January 2023. In DATEPART the last arguments 2, 2 mean
  // Monday weeks with four days in the first one, which puts Friday 2021-01-01 in week 53.
  // HEX(-32768) and HEX(32768) share the text 8000.
  RunCases({
      // Val: blanks dropped, the numeric prefix read, radix prefixes.
      {"VAL('12abc')", Variant(int64_t{12}), varInt64},
      {"VAL(' 1615 198th Street N.E.')", Variant(int64_t{1615198}), varInt64},
      {"VAL('24 and 57')", Variant(int64_t{24}), varInt64},
      {"VAL('&HFFFF')", Variant(int16_t{-1}), varSmallint},
      {"VAL('&H10000')", Variant(65536), varInteger},
      {"VAL('&O17')", Variant(int16_t{15}), varSmallint},
      {"VAL('$5')", Variant(int64_t{0}), varInt64},
      // DateDiff: signed, counting calendar boundaries.
      {"DATEDIFF('yyyy', #2023-12-31#, #2024-01-01#)", Variant(1), varInteger},
      {"DATEDIFF('yyyy', #2024-01-01#, #2023-12-31#)", Variant(-1), varInteger},
      {"DATEDIFF('q', #2024-03-31#, #2024-04-01#)", Variant(1), varInteger},
      {"DATEDIFF('q', #2024-01-01#, #2024-12-31#)", Variant(3), varInteger},
      {"DATEDIFF('m', #2024-01-31#, #2024-02-01#)", Variant(1), varInteger},
      {"DATEDIFF('d', #2024-01-01 23:59#, #2024-01-02 00:01#)", Variant(1), varInteger},
      {"DATEDIFF('d', #2024-03-01#, #2024-01-01#)", Variant(-60), varInteger},
      {"DATEDIFF('w', #2024-01-01#, #2024-01-14#)", Variant(1), varInteger},
      {"DATEDIFF('w', #2024-01-14#, #2024-01-01#)", Variant(-1), varInteger},
      {"DATEDIFF('ww', #2024-01-06#, #2024-01-07#)", Variant(1), varInteger},
      {"DATEDIFF('ww', #2024-01-07#, #2024-01-13#)", Variant(0), varInteger},
      {"DATEDIFF('ww', #2024-01-07#, #2024-01-08#, 2)", Variant(1), varInteger},
      {"DATEDIFF('h', #2024-01-01 23:59#, #2024-01-02 00:01#)", Variant(1), varInteger},
      {"DATEDIFF('n', #2024-01-01 23:59:59#, #2024-01-02#)", Variant(1), varInteger},
      {"DATEDIFF('s', #2024-01-02#, #2024-01-01 23:59#)", Variant(-60), varInteger},
      {"DATEDIFF('d', #1899-12-29 18:00#, #1899-12-30 06:00#)", Variant(1), varInteger},
      // DateSerial rolls months and days over.
      {"DATESERIAL(2024, 13, 1)", date(2025, 1, 1), varDate},
      {"DATESERIAL(2024, 3, 0)", date(2024, 2, 29), varDate},
      {"DATESERIAL(2024, 0, 1)", date(2023, 12, 1), varDate},
      {"DATESERIAL(2024, 1, -1)", date(2023, 12, 30), varDate},
      {"DATESERIAL(2024, 2, 30)", date(2024, 3, 1), varDate},
      {"DATESERIAL(2024, -11, 1)", date(2023, 1, 1), varDate},
      {"DATESERIAL(99, 1, 1)", date(1999, 1, 1), varDate},
      {"DATESERIAL(5, 1, 1)", date(2005, 1, 1), varDate},
      // DatePart: weeks start on Sunday and week 1 holds January 1.
      {"DATEPART('ww', #2021-01-01#)", Variant(1), varInteger},
      {"DATEPART('ww', #2021-01-03#)", Variant(2), varInteger},
      {"DATEPART('ww', #2021-12-31#)", Variant(53), varInteger},
      {"DATEPART('ww', #2021-01-04#, 2, 2)", Variant(1), varInteger},
      {"DATEPART('ww', #2021-01-01#, 2, 2)", Variant(53), varInteger},
      {"DATEPART('ww', #2021-01-02#, 1, 3)", Variant(52), varInteger},
      {"DATEPART('q', #2024-01-01#)", Variant(1), varInteger},
      {"DATEPART('q', #2024-05-15#)", Variant(2), varInteger},
      {"DATEPART('q', #2024-12-31#)", Variant(4), varInteger},
      // InStr compares text ignoring case unless asked for binary.
      {"INSTR('abc', 'B')", Variant(int64_t{2}), varInt64},
      {"INSTR(1, 'ABC', 'b', 1)", Variant(int64_t{2}), varInt64},
      {"INSTR(1, 'abc', 'B', 0)", Variant(int64_t{0}), varInt64},
      // Hex as Access types the number: Integer, else Long.
      {"HEX(-1)", Variant("FFFF"), varString},
      {"HEX(-32768)", Variant("8000"), varString},
      {"HEX(-32769)", Variant("FFFF7FFF"), varString},
      {"HEX(32768)", Variant("8000"), varString},
      {"HEX(65535)", Variant("FFFF"), varString},
      {"HEX(-2147483648)", Variant("80000000"), varString},
      // Abs keeps its argument's kind.
      {"ABS(-5)", Variant(5), varInteger},
      {"ABS(5)", Variant(5), varInteger},
  });
}

TEST(JetFunctions, DatesTestsAndNot) {
  // 2024-01-07 is a Sunday, the default first day of the week, so it must number as 1.
  const TDateTime sunday = EncodeDate(2024, 1, 7), monday = sunday + 1;
  auto date = [](int y, int m, int d) { return Variant::FromDateTime(EncodeDate(y, m, d)); };
  // WEEKDAY counts from the first day given: with 7, Saturday is 1, so Monday is 3. For the
  // smallest 32-bit integer, Monday (2) minus it is 2147483650, whose remainder by 7 is 4, giving
  // 5; that difference no longer fits 32 bits. Unlike DATESERIAL, DATEADD holds to the end of the
  // month: January 31 plus one month is February 29 in 2024 and February 28 in 2023. A time is a
  // fraction of a day, so 36 hours add 1.5 and 12:30 is 0.5 + 30/1440.
  RunCases({
      {"WEEKDAY(#2024-01-07#)", Variant(uint16_t{1}), varWord},
      {"WEEKDAY(#2024-01-07#, 2)", Variant(uint16_t{7}), varWord},
      {"WEEKDAY(#2024-01-08#, 2)", Variant(uint16_t{1}), varWord},
      {"WEEKDAY(#2024-01-08#, 0)", Variant(uint16_t{1}), varWord},
      {"WEEKDAY(#2024-01-08#, 7)", Variant(uint16_t{3}), varWord},
      {"WEEKDAY(#2024-01-08#, -2147483647 - 1)", Variant(uint16_t{5}), varWord},
      {"YEAR(Null)", Variant::Null(), varNull},
      {"YEAR(45000)", Variant(uint16_t{2023}), varWord},
      {"YEAR('2024-01-31 10:20:30')", Variant(uint16_t{2024}), varWord},
      {"MONTH(#2024-01-31#)", Variant(uint16_t{1}), varWord},
      {"DAY(#2024-01-31#)", Variant(uint16_t{31}), varWord},
      {"HOUR('2024-01-31 10:20:30')", Variant(uint16_t{10}), varWord},
      {"MINUTE(#10:20:30#)", Variant(uint16_t{20}), varWord},
      {"SECOND(#10:20:30#)", Variant(uint16_t{30}), varWord},
      {"DATEADD('m', 1, #2024-01-31#)", date(2024, 2, 29), varDate},
      {"DATEADD('M', 1, #2023-01-31#)", date(2023, 2, 28), varDate},
      {"DATEADD('yyyy', 1, #2024-02-29#)", date(2025, 2, 28), varDate},
      {"DATEADD('d', -1, '2024-03-01')", date(2024, 2, 29), varDate},
      {"DATEADD('ww', 2, #2024-01-01#)", date(2024, 1, 15), varDate},
      {"DATEADD('h', 36, #2024-01-01#)", Variant::FromDateTime(EncodeDate(2024, 1, 2) + 0.5), varDate},
      {"DATEADD('d', Null, #2024-01-01#)", Variant::Null(), varNull},
      {"DATEDIFF('d', #2024-01-01#, #2024-03-01#)", Variant(60), varInteger},
      {"DATEDIFF('d', #2024-03-01#, #2024-01-01#)", Variant(-60), varInteger},
      {"DATEDIFF('yyyy', #2024-01-01#, #2024-12-31#)", Variant(0), varInteger},
      {"DATEDIFF('w', #2024-01-01#, #2024-01-15#)", Variant(2), varInteger},
      {"DATEDIFF('h', #2024-01-01#, #2024-01-02 06:00#)", Variant(30), varInteger},
      {"DATEDIFF('s', #2024-01-01#, #2024-01-01 00:01:00#)", Variant(60), varInteger},
      {"DATEPART('ww', #2021-01-01#)", Variant(1), varInteger},
      {"DATEPART('ww', #2024-12-30#)", Variant(53), varInteger},
      {"DATEPART('y', #2024-12-31#)", Variant(366), varInteger},
      {"DATEPART('yyyy', #2024-12-31#)", Variant(2024), varInteger},
      {"DATEPART('w', #2024-01-07#)", Variant(1), varInteger},
      {"DATEPART('w', #2024-01-07#, 2)", Variant(7), varInteger},
      {"DATESERIAL(2024, 2, 29)", date(2024, 2, 29), varDate},
      {"TIMESERIAL(12, 30, 0)", Variant::FromDateTime(0.5 + 30.0 / 1440), varDate},
      {"DATEVALUE('2024-01-31 18:00:00')", date(2024, 1, 31), varDate},
      {"TIMEVALUE('2024-01-31 18:00:00')", Variant::FromDateTime(0.75), varDate},
      {"ISDATE(5)", Variant(true), varBoolean},
      {"ISDATE(NULL)", Variant(false), varBoolean},
      {"ISDATE('2024-01-31')", Variant(true), varBoolean},
      {"ISDATE('x')", Variant(false), varBoolean},
      {"ISDATE(True)", Variant(false), varBoolean},
      {"ISDATE(#2024-01-31#)", Variant(true), varBoolean},
      {"ISNULL(NULL)", Variant(true), varBoolean},
      {"ISNULL(0)", Variant(false), varBoolean},
      {"NOT 0", Variant(true), varBoolean},
      {"NOT 1 = 1", Variant(false), varBoolean},
      {"NOT NOT True", Variant(true), varBoolean},
  });
  (void)monday;
  // Despite the dollar sign, the result is a date and not a text.
  EXPECT_EQ(Eval("DATE$()").VType(), varDate);
  TDateTime today = Eval("DATE()").AsDateTime();
  EXPECT_EQ(today, std::floor(today));
  // The clock is read twice, so midnight may fall between the readings; a tolerance of one day
  // keeps the test from failing then. For NOW below, 1.0 / 1440 allows one minute.
  EXPECT_LE(std::fabs(today - Date()), 1.0);
  TDateTime time = Eval("TIME$()").AsDateTime();
  EXPECT_TRUE(time >= 0 && time < 1);
  EXPECT_LE(std::fabs(Eval("NOW()").AsDateTime() - Now()), 1.0 / 1440);
  Variant timer = Eval("TIMER()");
  EXPECT_EQ(timer.VType(), varInt64);
  // TIMER gives whole seconds since midnight, so the highest value is 86399.
  EXPECT_TRUE(timer.AsInt64() >= 0 && timer.AsInt64() < 86400);
  // Passes the date as its plain day number, 45298, to show that a number is accepted as a date.
  // The result is a Word and the expected value an Integer, which VarCompareValue treats as equal.
  EXPECT_EQ(VarCompareValue(Eval("WEEKDAY(" + std::to_string(static_cast<int>(sunday)) + ")"), Variant(1)), vrEqual);
  // An interval is put in lower case before it is looked up, so 'Q2' appears as "q2" in the
  // message. The year 67560 is 65536 + 2024: cut to 16 bits it would quietly become 2024, so it
  // must raise instead. TIMESERIAL does not roll hour 24 over to the next day as DATESERIAL does
  // with month 13. NOT needs a Boolean, so Null raises here and is not passed on as YEAR(Null)
  // does.
  RunErrors({
      {"YEAR('not a date')", "EConvertError: 'not a date' is not a valid date and time"},
      {"WEEKDAY(#2024-01-07#, Null)", "EVariantTypeCastError: Could not convert variant of type (Null) into type (Integer)"},
      {"DATEADD('q', 1, #2024-01-01#)", "EJetError: Unknown interval \"q\" for function \"DateAdd\""},
      {"DATEDIFF('x', #2024-01-01#, #2024-02-01#)", "EJetError: Unknown interval \"x\" for function \"DateDiff\""},
      {"DATEPART('Q2', #2024-01-01#)", "EJetError: Unknown interval \"q2\" for function \"DatePart\""},
      // A text is read as every function reads one.
      {"DATEADD('d', 1, 'x')", "EConvertError: 'x' is not a valid date and time"},
      {"DATEDIFF('d', 'x', #2024-01-01#)", "EConvertError: 'x' is not a valid date and time"},
      {"DATESERIAL(67560, 1, 1)", "EConvertError: Invalid argument to date encode"},
      {"TIMESERIAL(24, 0, 0)", "EConvertError: Invalid argument to time encode"},
      {"DATEVALUE('x')", "EConvertError: 'x' is not a valid date and time"},
      {"WEEKDAYNAME(1, 1 = 1, 1)", "EJetError: The \"WeekdayName\" function is not supported yet"},
      {"MONTHNAME(1, False)", "EJetError: The \"MonthName\" function is not supported yet"},
      {"NOT NULL", "EVariantTypeCastError: Could not convert variant of type (Null) into type (Boolean)"},
      {"NOT 'x'", "EVariantTypeCastError: Could not convert variant of type (String) into type (Boolean)"},
  });
}

}  // namespace
}  // namespace ostrix
