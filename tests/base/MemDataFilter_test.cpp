// Value comparison and filter expressions of the dataset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MemDataListSupport.h"
#include "base/MemData.h"
#include "platform/DateUtils.h"

namespace ostrix {
namespace {

using testing::Append;
using testing::Ids;
using testing::MakeList;
using testing::Row;
using testing::TListData;
using testing::Val;

// ---------------------------------------------------------------------------
// Comparison

TEST(MemDataCompare, DateTimesWithinAMillisecondAreEqual) {
  auto data = MakeList();
  // Date-times are doubles that count days, so half a millisecond is 0.5 / 86400000. A gap of that
  // size compares as 0, while two milliseconds order the values, with the sign following the order
  // of the arguments.
  const double a = 45000.25;
  const double halfMs = a + 0.5 / 86400000.0;
  const double twoMs = a + 2.0 / 86400000.0;
  EXPECT_EQ(data->CompareValues(&a, 0, dtDateTime, &halfMs, 0, dtDateTime, false, false, 0), 0);
  EXPECT_EQ(data->CompareValues(&a, 0, dtDateTime, &twoMs, 0, dtDateTime, false, false, 0), -1);
  EXPECT_EQ(data->CompareValues(&twoMs, 0, dtDateTime, &a, 0, dtDateTime, false, false, 0), 1);
  // One date operand is enough for the tolerance: a dtFloat against a dtDate gets it too.
  EXPECT_EQ(data->CompareValues(&a, 0, dtFloat, &halfMs, 0, dtDate, false, false, 0), 0);
}

TEST(MemDataCompare, NumbersCompareExactly) {
  auto data = MakeList();
  // In binary 0.1 + 0.2 gives 0.30000000000000004, slightly above 0.3. A tolerance like the one
  // for dates would make the two equal.
  const double sum = 0.1 + 0.2, third = 0.3;
  EXPECT_NE(data->CompareValues(&sum, 0, dtFloat, &third, 0, dtFloat, false, false, 0), 0);
  // A stored extended value compares as the double it holds.
  EXPECT_EQ(data->CompareValues(&sum, 0, dtExtended, &third, 0, dtExtended, false, false, 0), 1);
  // Read as signed, 2^63 would be negative and sort below 1, so the expected 1 needs an unsigned
  // comparison.
  const uint64_t big = uint64_t{1} << 63, one = 1;
  EXPECT_EQ(data->CompareValues(&big, 0, dtUInt64, &one, 0, dtUInt64, false, false, 0), 1);
  const int64_t minus = -1, plus = 1;
  EXPECT_EQ(data->CompareValues(&minus, 0, dtInt64, &plus, 0, dtInt64, false, false, 0), -1);
  // BCD values (scaled by 10000) beyond 2^53 still differ.
  const int64_t b1 = (int64_t{1} << 53) + 1, b2 = int64_t{1} << 53;
  // As a double, 2^53 + 1 rounds to 2^53 and the two would tie, so the scaled integers themselves
  // have to be compared.
  EXPECT_EQ(data->CompareValues(&b1, 0, dtBCD, &b2, 0, dtBCD, false, false, 0), 1);
  // A true stored as 5 instead of 1 still sorts after false.
  const uint8_t t = 5, f = 0;
  EXPECT_EQ(data->CompareValues(&f, 0, dtBoolean, &t, 0, dtBoolean, false, false, 0), -1);
}

TEST(MemDataCompare, BytePrefixAndSubstringRules) {
  const uint8_t ab[] = {0x41, 0x42}, abc[] = {0x41, 0x42, 0x43}, b[] = {0x42}, d[] = {0x44};
  // The first argument is the search key, the second the value. Without options the shorter array
  // sorts first when it equals the start of the longer one. With soPrefix that case is a match,
  // but a key longer than the value is not.
  EXPECT_EQ(TData::CompareBinValues(ab, 2, abc, 3, 0), -1);
  EXPECT_EQ(TData::CompareBinValues(ab, 2, abc, 3, soPrefix), 0);
  EXPECT_EQ(TData::CompareBinValues(abc, 3, ab, 2, soPrefix), 1);
  EXPECT_EQ(TData::CompareBinValues(b, 1, abc, 3, soSubString), 0);
  EXPECT_EQ(TData::CompareBinValues(d, 1, abc, 3, soSubString), 1);
  auto data = MakeList();
  // Trailing zero bytes are ignored for dtBytes, so the padded array equals the two-byte one. A
  // trailing 0x01 is data and counts.
  const uint8_t padded[] = {0x41, 0x42, 0, 0}, tail[] = {0x41, 0x42, 0x01};
  EXPECT_EQ(data->CompareValues(padded, 4, dtBytes, ab, 2, dtBytes, false, false, 0), 0);
  EXPECT_NE(data->CompareValues(tail, 3, dtBytes, ab, 2, dtBytes, false, false, 0), 0);
}

TEST(MemDataCompare, TextPrefixRulesDifferFor8BitAndUtf16) {
  EXPECT_NE(TData::CompareAnsiStrValues("", "abc", soPrefix), 0);  // an empty 8-bit key matches only ""
  EXPECT_EQ(TData::CompareAnsiStrValues("", "", soPrefix), 0);
  EXPECT_EQ(TData::CompareAnsiStrValues("ab", "abc", soPrefix), 0);
  EXPECT_EQ(TData::CompareAnsiStrValues("abcd", "abc", soPrefix), 1);
  EXPECT_EQ(TData::CompareWideStrValues(u"", u"abc", soPrefix), 0);  // an empty UTF-16 key matches every value
  EXPECT_EQ(TData::CompareWideStrValues(u"AB", u"abc", soPrefix | soCaseInsensitive), 0);
  EXPECT_EQ(TData::CompareWideStrValues(u"abcd", u"abc", soPrefix), 1);
  EXPECT_EQ(TData::CompareAnsiStrValues("BC", "abcd", soSubString | soCaseInsensitive), 0);
  EXPECT_EQ(TData::CompareAnsiStrValues("abc", "ABC", soCaseInsensitive), 0);
  // By code, "B" (0x42) comes before "a" (0x61); the locale order at the end puts "a" first.
  EXPECT_LT(TData::CompareAnsiStrValues("B", "a", soBinary), 0);
  EXPECT_LT(TData::CompareStrValues("B", "a", soBinary), 0);
  EXPECT_GT(TData::CompareStrValues("B", "a", 0), 0);  // the locale order
}

TEST(MemDataCompare, FieldsWithNullsAndTrimming) {
  auto data = MakeList({{"Id", dtInteger}, {"Name", dtString, 10}});
  Row a(*data, {Val(), "abc  "});
  Row b(*data, {1, "abc"});
  Row c(*data, {Val(), "abd"});
  TFieldDesc* id = data->Fields->Items(0);
  TFieldDesc* name = data->Fields->Items(1);
  // A null sorts below a value by default and above it with soNullsLast; two nulls are equal.
  EXPECT_EQ(data->CompareFields(a, b, id, 0, false), -1);
  EXPECT_EQ(data->CompareFields(a, b, id, soNullsLast, false), 1);
  EXPECT_EQ(data->CompareFields(a, c, id, 0, false), 0);
  EXPECT_NE(data->CompareFields(a, b, name, 0, false), 0);
  // The rows were filled before this flag is set, so the equality that follows comes from trimming
  // during the comparison, not while storing.
  data->SetTrimVarChar(true);
  EXPECT_EQ(data->CompareFields(a, b, name, 0, false), 0);
  EXPECT_LT(data->CompareFields(b, c, name, 0, false), 0);
}

TEST(MemDataCompare, VariantsAndMemos) {
  EXPECT_EQ(TData::CompareVariants(Variant(int32_t{2}), Variant(2.0), 0), 0);
  EXPECT_EQ(TData::CompareVariants(Variant("abc"), Variant(int32_t{5}), 0), 1);  // as text
  Variant bytes1 = VarArrayCreate({0, 1}, varByte), bytes2 = VarArrayCreate({0, 2}, varByte);
  EXPECT_EQ(TData::CompareVariants(bytes1, bytes2, 0), -1);
  EXPECT_EQ(TData::CompareVariants(bytes1, Null(), 0), 1);

  auto data = MakeList({{"Memo", dtMemo}, {"Wide", dtWideMemo}, {"Name", dtString, 10}});
  Row r1(*data), r2(*data);
  // Each record is initialised and given its blob objects before GetBlob is used on it; the
  // FreeComplexFields calls at the end release them.
  for (uint8_t* r : {static_cast<uint8_t*>(r1), static_cast<uint8_t*>(r2)}) {
    data->InitRecord(r);
    data->CreateComplexFields(r, true);
  }
  data->GetBlob(data->Fields->Items(0), r1)->SetAsString("apple");
  data->GetBlob(data->Fields->Items(0), r2)->SetAsString("banana");
  data->GetBlob(data->Fields->Items(1), r1)->SetAsString("zeta");
  data->GetBlob(data->Fields->Items(1), r2)->SetAsString("alpha");
  // Two null fields compare as 0, so the null marks are cleared to let the texts decide.
  data->SetNull(data->Fields->Items(0), r1, false);
  data->SetNull(data->Fields->Items(0), r2, false);
  data->SetNull(data->Fields->Items(1), r1, false);
  data->SetNull(data->Fields->Items(1), r2, false);
  // The two memo fields order the records in opposite ways, so reading the wrong field's blob
  // would show up.
  EXPECT_EQ(data->CompareFields(r1, r2, data->Fields->Items(0), 0, false), -1);
  EXPECT_EQ(data->CompareFields(r1, r2, data->Fields->Items(1), 0, false), 1);
  data->FreeComplexFields(r1, true);
  data->FreeComplexFields(r2, true);
}

// ---------------------------------------------------------------------------
// Filters

double DateTimeExternal(int y, int m, int d) {
  // The rows hold date-times as milliseconds, not days: the day number times 86400000 plus the
  // milliseconds since midnight, which are 0 for a pure date. The product goes far beyond 32 bits
  // but is exact in a double.
  const TTimeStamp ts = DateTimeToTimeStamp(EncodeDate(y, m, d));
  return ts.Date * 86400000.0 + ts.Time;
}

// The rows cover the special cases of the expressions: row 3 has no Price, row 4 no OrderDate and
// a literal percent sign in its Name, row 5 a null Name and row 6 an empty one. "First Name"
// contains a space and "Date" is refused as a bare name, so both need brackets in a filter.
TObjectPtr<TListData> FilterRows() {
  auto data = MakeList({{"Id", dtInteger},
                        {"Name", dtString, 20},
                        {"Price", dtFloat},
                        {"OrderDate", dtDateTime},
                        {"First Name", dtString, 20},
                        {"Date", dtInteger}});
  Append(*data, {1, "Abc", 5.0, DateTimeExternal(2020, 3, 1), "x", 1});
  Append(*data, {2, "ABC", 20.0, DateTimeExternal(2021, 1, 2), "y", 2});
  Append(*data, {3, "AC", Val(), DateTimeExternal(2020, 12, 31), "z", 3});
  Append(*data, {4, "A%", 0.0, Val(), "Ann", 4});
  Append(*data, {5, Val(), 11.0, DateTimeExternal(2019, 5, 5), "Bob", 5});
  Append(*data, {6, "", -3.0, DateTimeExternal(2022, 5, 5), "  Bob  ", 6});
  Append(*data, {7, "Bob", 12.5, DateTimeExternal(2020, 7, 7), "o'k", 7});
  return data;
}

std::vector<int32_t> Filtered(TListData& data, const std::string& text) {
  // The text is set first, then FilterUpdated brings the visible rows up to date before Ids walks
  // them.
  data.SetFilterText(text);
  data.FilterUpdated();
  return Ids(data);
}

TEST(MemDataFilter, Expressions) {
  auto data = FilterRows();
  struct Case {
    const char* text;
    // Ids of the rows kept, in list order. A comparison with a null is false, and NOT turns that
    // into true: row 3 has no Price, so Price > 10 drops it and NOT (Price > 10) keeps it.
    std::vector<int32_t> ids;
  };
  // With = and IN a percent sign is a wildcard just as with LIKE, and a backslash makes it
  // literal. IS NULL also takes the empty Name of row 6. Dividing by zero raises no error:
  // positive prices end up above 1, while zero, negative and null ones do not. AND binds tighter
  // than OR: grouped the other way, the [Date] case would yield row 1 alone instead of 1, 6 and 7.
  const Case cases[] = {
      {"", {1, 2, 3, 4, 5, 6, 7}},
      {"Name = 'A%'", {1, 2, 3, 4}},
      {"Name LIKE 'A%'", {1, 2, 3, 4}},
      {"Name = 'a%'", {}},
      {"Name LIKE 'A\\%'", {4}},
      {"Name LIKE 'A_C'", {2}},
      {"Name IS NULL", {5, 6}},
      {"Name IS NOT NULL", {1, 2, 3, 4, 7}},
      {"Price > 10", {2, 5, 7}},
      {"NOT (Price > 10)", {1, 3, 4, 6}},
      {"NOT Name LIKE 'A%'", {5, 6, 7}},
      {"Id BETWEEN 2 AND 4", {2, 3, 4}},
      {"Id NOT BETWEEN 2 AND 6", {1, 7}},
      {"Id IN (1, 2, 3)", {1, 2, 3}},
      {"Id IN (1 2 3)", {1, 2, 3}},
      {"Id NOT IN (1, 2, 3)", {4, 5, 6, 7}},
      {"Name IN ('A%')", {1, 2, 3, 4}},
      {"Price IN (-3, 12.5)", {6, 7}},
      {"Price / 0 > 1", {1, 2, 5, 7}},
      {"YEAR(OrderDate) = 2020", {1, 3, 7}},
      {"-Price < 0", {1, 2, 5, 7}},
      {"Price + 1 = 1", {4}},
      {"UPPER(Name) = 'ABC'", {1, 2}},
      {"TRIMLEFT(Name) = 'Bob'", {7}},
      {"LOWER('ABC') = 'abc'", {1, 2, 3, 4, 5, 6, 7}},
      {"[First Name] = 'o''k'", {7}},
      {"[Date] > 5 OR Id = 1 AND Name = 'Abc'", {1, 6, 7}},
      {"OrderDate > '2020-06-01'", {2, 3, 6, 7}},
      {"Id > 2 AND (Price < 1 OR Price >= 12.5)", {4, 6, 7}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> got;
    // An exception is reported with its expression and the loop goes on, so one bad case does not
    // hide the rest.
    try {
      got = Filtered(*data, c.text);
    } catch (const Exception& e) {
      ADD_FAILURE() << c.text << ": " << e.Message;
      continue;
    }
    EXPECT_EQ(got, c.ids) << c.text;
  }
  // The filter of the last case is still active and keeps rows 4, 6 and 7.
  EXPECT_EQ(data->GetRecordCount(), 3);
  EXPECT_TRUE(data->IsFiltered());
  data->SetFilterText("");
  EXPECT_FALSE(data->IsFiltered());
}

TEST(MemDataFilter, Errors) {
  auto data = FilterRows();
  // Brackets are accepted around a field in a comparison but not inside UPPER, and a bare Date is
  // not taken as a field name.
  for (const char* bad : {"Id IN ()", "Id = 1 Name", "Id IN 1", "Name IS 'x'", "UPPER([Name]) = 'A'",
                          "Date = 1", "GETDATE() > 1", "(Id = 1", "Id BETWEEN 1 OR 2", "Id = "}) {
    try {
      data->SetFilterText(bad);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Illegal filter expression") << bad;
    }
    // A failed parse leaves no partial expression tree behind.
    EXPECT_EQ(data->Filter->Root, nullptr) << bad;
  }
  try {
    // An unknown field has its own message with the name in it, apart from the general syntax
    // error.
    data->SetFilterText("Missing = 1");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Field Missing not found");
  }
}

TEST(MemDataFilter, MatchLike) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  };
  // A backslash escapes a following % or _ and otherwise stands for itself, even at the end. In
  // the pattern x\\_ the first backslash is therefore literal and the second escapes the
  // underscore, so x\_ matches and x\y does not. The star works like %. For "%ab_" on "abcabd" the
  // first "ab" leaves too much text, so the match has to be tried again at the second.
  const Case cases[] = {
      {"Abc", "A%", true},      {"Abc", "a%", false},    {"", "", true},          {"a", "", false},
      {"", "%", true},          {"ABC", "A_C", true},    {"AC", "A_C", false},    {"A%", "A\\%", true},
      {"Ab", "A\\%", false},    {"a\\b", "a\\b", true},  {"a\\", "a\\", true},    {"x\\_", "x\\\\_", true},
      {"x\\y", "x\\\\_", false}, {"abcabd", "%ab_", true}, {"abc", "*c", true},    {"a_", "a\\_", true},
      {"ab", "a\\_", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TData::MatchLike(c.text, c.pattern), c.match) << c.text << " " << c.pattern;
}

TEST(MemDataFilter, FilterTextSetWhileClosedIsParsedOnOpen) {
  auto data = FilterRows();
  data->Close();
  // While the dataset is closed the text is just kept; the tree is built by Open, and the text
  // reads back unchanged.
  data->SetFilterText("Id < 3");
  EXPECT_EQ(data->Filter->Root, nullptr);
  data->Open();
  EXPECT_NE(data->Filter->Root, nullptr);
  EXPECT_EQ(data->GetFilterText(), "Id < 3");
}

}  // namespace
}  // namespace ostrix
