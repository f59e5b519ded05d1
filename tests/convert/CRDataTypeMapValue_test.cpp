// Converters from numbers, Boolean and date-time values, and the built-in
// registrations of the converter manager.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <source_location>

#include "convert/CRDataTypeMap.h"
#include "base/MemUtils.h"
#include "platform/CodePages.h"

namespace ostrix {
namespace {

using TDC = TDataConverters;

// ---------------------------------------------------------------------------
// Calling a converter on plain buffers

template <class S, class D>
TConvertStatus Call(TConvertProc proc, S source, D& dest, bool ignore = false, int32_t destLen = 0,
                    int32_t destScale = 0) {
  // source is taken by value, so Source points at this call's own copy, while dest is a reference
  // and the converter writes straight into the caller's variable. An array argument keeps its
  // array type, so its address is that of its first byte. Lengths that the converter writes back
  // into info are lost on return; tests that need them use ToText or fill a TConvertInfo
  // themselves.
  TConvertInfo info;
  info.Source = &source;
  info.Dest = &dest;
  info.DestLen = destLen;
  info.DestScale = destScale;
  info.IgnoreConvertErrors = ignore;
  info.FormatSettings = &DefaultFormatSettings();
  return proc(info);
}

// A text destination of 64 characters; returns the written text.
struct TextResult {
  // DestLen and SourceLen are read from the info record after the call, so they show what the
  // converter left there, not what was passed in.
  TConvertStatus Status;
  std::string Text;
  int32_t DestLen;
  int32_t SourceLen;
};

// The destination holds 80 bytes, so destLen must stay below that; tests pass at most 64. A text
// that really began with # would be taken for an untouched buffer, so no expected text may start
// with that character.
template <class S>
TextResult ToText(TConvertProc proc, S source, int32_t destLen = 64, bool ignore = false, std::string format = {},
                  int32_t sourceScale = 0) {
  char buf[80];
  // The fill makes a converter that wrote nothing tell itself apart from one that wrote an empty
  // text: the first leaves # in front, the second a zero byte. The zero in the last byte keeps the
  // later string read inside the buffer even if no terminator was written.
  std::memset(buf, '#', sizeof buf);
  buf[79] = 0;
  TConvertInfo info;
  info.Source = &source;
  info.Dest = buf;
  info.DestLen = destLen;
  info.IgnoreConvertErrors = ignore;
  info.Format = std::move(format);
  info.SourceScale = sourceScale;
  info.FormatSettings = &DefaultFormatSettings();
  // Members of a braced list are evaluated from left to right, so proc runs before DestLen and
  // SourceLen are copied out of info. Reordering the members of TextResult would capture the
  // values from before the call.
  TextResult r{proc(info), {}, info.DestLen, info.SourceLen};
  r.Text = buf[0] == '#' ? std::string("<untouched>") : std::string(buf);
  return r;
}

TBcd Bcd(const char* text) { return StrToBcd(text); }

// One row of a conversion table: the converter, its source, whether
// conversion errors are ignored, the status it returns and the value it
// leaves in a destination that held the table's start value, and the
// destination's length and scale.
template <class S, class D>
struct Row {
  TConvertProc Proc;
  S Source;
  bool Ignore;
  TConvertStatus Status;
  D Value;
  // Rows that omit the length and scale run with both at zero, which the decimal converters tested
  // below take as no limit. A row with a length and a zero scale does set a limit, namely no
  // decimals.
  int32_t DestLen = 0;
  int32_t DestScale = 0;
};

// Runs every row on a fresh destination holding start; same compares what
// a row left with its value. A failure names the table's line and the row.
template <class S, class D, class Same = std::equal_to<>>
void ExpectRows(D start, std::initializer_list<Row<S, D>> rows, Same same = {},
                std::source_location where = std::source_location::current()) {
  // The default argument is evaluated where ExpectRows is called, so the trace carries the line of
  // the table and not a line in this helper. It stays active until the function returns and is
  // added to each failure inside the loop.
  const ::testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()), "conversion table");
  int n = 0;
  for (const Row<S, D>& r : rows) {
    // Each row gets its own copy of start. Without it, a strict row that must write nothing would
    // be compared with whatever the row before it had left.
    D dest = start;
    EXPECT_EQ(Call(r.Proc, r.Source, dest, r.Ignore, r.DestLen, r.DestScale), r.Status) << "row " << n;
    // The comparison goes through a predicate, so a plain EXPECT_TRUE would report only false; the
    // value left in the destination is printed by hand.
    EXPECT_TRUE(same(dest, r.Value)) << "row " << n << " left " << ::testing::PrintToString(dest);
    ++n;
  }
}

// FmtBCD values compare by their text; the exact zero record by its bytes.
bool SameFmtBcd(const TBcd& got, const TBcd& expected) {
  // The choice hangs on the expected value alone. A row that lists ZeroBcd demands the identical
  // record, so a zero that prints the same but differs in its bytes fails; a row that lists a
  // parsed number accepts any record with the same text.
  if (std::memcmp(&expected, &ZeroBcd, sizeof expected) == 0) return std::memcmp(&got, &ZeroBcd, sizeof got) == 0;
  return BcdToStr(got) == BcdToStr(expected);
}

// One row of a table of conversions into a 64-character text destination.
template <class S>
struct TextRow {
  TConvertProc Proc;
  S Source;
  TConvertStatus Status;
  const char* Text;  // "<untouched>": nothing written
  int32_t DestLen = 64;
  bool Ignore = false;
  const char* Format = "";
  int32_t SourceScale = 0;
};

template <class S>
void ExpectTexts(std::initializer_list<TextRow<S>> rows, std::source_location where = std::source_location::current()) {
  // The same scheme as ExpectRows: the caller's line names the table and the counter names the
  // row, starting from zero.
  const ::testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()), "text table");
  int n = 0;
  for (const TextRow<S>& r : rows) {
    const TextResult got = ToText(r.Proc, r.Source, r.DestLen, r.Ignore, r.Format, r.SourceScale);
    EXPECT_EQ(got.Status, r.Status) << "row " << n;
    EXPECT_EQ(got.Text, r.Text) << "row " << n;
    ++n;
  }
}

// ---------------------------------------------------------------------------
// Integers (number and Boolean destinations)

TEST(CRDataTypeMapValue, IntegerRangesAndClamps) {
  struct Case {
    TConvertProc Proc;
    int64_t Source;  // read as the source's own width below
    int Width;
    bool SignedSource;
    TConvertStatus Status;
    int64_t Clamp;
  };
  // Clamp is what the destination holds when errors are ignored: -300 becomes -128 in a signed
  // byte and 0 in an unsigned one, 300 becomes 255. The unsigned 64-bit rows with -1 supply a
  // source with every bit set; they expect 0, whereas the smaller excess of 300 expects the
  // maximum, 127.
  const Case cases[] = {
      {TDC::TinyIntToByte, -1, 1, true, csValueOutOfRange, 0},
      {TDC::ByteToTinyInt, 200, 1, false, csValueOutOfRange, 127},
      {TDC::SmallIntToTinyInt, -300, 2, true, csValueOutOfRange, -128},
      {TDC::SmallIntToByte, -300, 2, true, csValueOutOfRange, 0},
      {TDC::SmallIntToByte, 300, 2, true, csValueOutOfRange, 255},
      {TDC::Int64ToUInt64, -1, 8, true, csValueOutOfRange, 0},
      {TDC::Int64ToLongWord, int64_t{1} << 32, 8, true, csValueOutOfRange, 4294967295},
      {TDC::Int64ToLongWord, -5, 8, true, csValueOutOfRange, 0},
      {TDC::UInt64ToTinyInt, -1, 8, false, csValueOutOfRange, 0},
      {TDC::UInt64ToInteger, -1, 8, false, csValueOutOfRange, 0},
      {TDC::UInt64ToInt64, -1, 8, false, csValueOutOfRange, 0},
      {TDC::UInt64ToTinyInt, 300, 8, false, csValueOutOfRange, 127},
      {TDC::UInt64ToInt64, INT64_MAX, 8, false, csSuccess, INT64_MAX},
      {TDC::WordToSmallInt, 40000, 2, false, csValueOutOfRange, 32767},
      {TDC::IntegerToWord, 65535, 4, true, csSuccess, 65535},
  };
  for (const Case& c : cases) {
    for (bool ignore : {false, true}) {
      uint8_t source[8];
      // For example -300 ends in the bytes D4 FE, which a 16-bit converter reads back as -300, so
      // one 64-bit column can feed sources of each width.
      std::memcpy(source, &c.Source, 8);  // little-endian: the low bytes are the narrower value
      // The destination is eight bytes wide for every converter and filled with a pattern, so a
      // write beyond the converter's own width shows up as a changed byte.
      int64_t dest = 0x5A5A5A5A5A5A5A5A;
      TConvertInfo info;
      info.Source = source;
      info.Dest = &dest;
      info.IgnoreConvertErrors = ignore;
      EXPECT_EQ(c.Proc(info), c.Status) << c.Source;
      // In strict mode a failing converter must leave all eight bytes alone. A success, or a
      // failure with errors ignored, must write the value.
      if (c.Status != csSuccess && !ignore) {
        EXPECT_EQ(dest, 0x5A5A5A5A5A5A5A5A) << "untouched " << c.Source;
      } else {
        // Compare the written width only.
        int64_t expected = 0x5A5A5A5A5A5A5A5A;
        const uint64_t clamp = static_cast<uint64_t>(c.Clamp);
        // Eight bytes is the default, so a converter with a narrower destination that is added to
        // the table must also be listed in the conditions below. Otherwise the expected value
        // would lose the pattern bytes above the real width and the comparison would fail.
        int destWidth = 8;
        if (c.Proc == TDC::TinyIntToByte || c.Proc == TDC::ByteToTinyInt || c.Proc == TDC::SmallIntToTinyInt ||
            c.Proc == TDC::SmallIntToByte || c.Proc == TDC::UInt64ToTinyInt)
          destWidth = 1;
        else if (c.Proc == TDC::WordToSmallInt || c.Proc == TDC::IntegerToWord)
          destWidth = 2;
        else if (c.Proc == TDC::Int64ToLongWord || c.Proc == TDC::UInt64ToInteger)
          destWidth = 4;
        // Only the low bytes of the clamp are laid over the pattern. For -300 into a signed byte,
        // -128 contributes the byte 80 hex and the expected word becomes 5A5A5A5A5A5A5A80 hex.
        std::memcpy(&expected, &clamp, static_cast<size_t>(destWidth));
        EXPECT_EQ(dest, expected) << c.Source;
      }
    }
  }
}

TEST(CRDataTypeMapValue, IntegerToFloatBcdFmtBcdBoolean) {
  // The largest unsigned value has no exact double and rounds to 2 to the power 64. A converter
  // that read the source as signed would give -1 instead.
  ExpectRows<uint64_t, double>(0, {{TDC::UInt64ToFloat, UINT64_MAX, false, csSuccess, 1.8446744073709552e19}});
  // BCD here is a 64-bit integer counting ten-thousandths. 922337203685477 times 10000 is
  // 9223372036854770000 and still fits; one more gives 9223372036854780000, above the 64-bit
  // maximum. The clamp is that last whole number, not the largest 64-bit integer, and it is
  // symmetric for negative sources.
  ExpectRows<int64_t, int64_t>(7, {
                                      {TDC::Int64ToBCD, 922337203685477, false, csSuccess, 9223372036854770000},
                                      {TDC::Int64ToBCD, 922337203685478, false, csValueOutOfRange, 7},
                                      {TDC::Int64ToBCD, 922337203685478, true, csValueOutOfRange, 9223372036854770000},
                                      {TDC::Int64ToBCD, -922337203685478, true, csValueOutOfRange,
                                       -9223372036854770000},
                                  });
  // 1000000000000000 times 10000 is 10 to the power 19, more than a signed 64-bit integer holds,
  // although the unsigned source itself is far from its own limit.
  ExpectRows<uint64_t, int64_t>(7, {{TDC::UInt64ToBCD, 1000000000000000, false, csValueOutOfRange, 7}});
  // The scale limits decimals and does not change the factor: 5 is stored as 50000 whether or not
  // a scale of 3 is given.
  ExpectRows<int16_t, int64_t>(7, {{TDC::SmallIntToBCD, 5, false, csSuccess, 50000, 0, 3}});

  // DestLen is the number of digits and DestScale how many of them are decimals. A value that does
  // not fit is replaced by the largest one of that shape with its sign kept: 999 for 3 and 0,
  // -99.99 for 4 and 2. With no digits but two decimals no number fits, and the exact zero record
  // is expected.
  ExpectRows<int32_t, TBcd>(Bcd("7"),
                            {
                                {TDC::IntegerToFmtBCD, 12345, false, csValueOutOfRange, Bcd("7"), 3, 0},
                                {TDC::IntegerToFmtBCD, 12345, true, csValueOutOfRange, Bcd("999"), 3, 0},
                                {TDC::IntegerToFmtBCD, -12345, true, csValueOutOfRange, Bcd("-99.99"), 4, 2},
                                {TDC::IntegerToFmtBCD, 5, true, csValueOutOfRange, ZeroBcd, 0, 2},
                                {TDC::IntegerToFmtBCD, 1000, false, csSuccess, Bcd("1000"), 2, 0},
                            },
                            SameFmtBcd);
  ExpectRows<uint64_t, TBcd>(
      Bcd("7"), {{TDC::UInt64ToFmtBCD, UINT64_MAX, false, csSuccess, Bcd("18446744073709551615")}}, SameFmtBcd);

  // The sources as the bit patterns of 64-bit words: each converter reads
  // its own width from the low bytes.
  ExpectRows<uint64_t, uint16_t>(7, {
                                        {TDC::WordToBoolean, 0, false, csSuccess, 0},
                                        {TDC::Int64ToBoolean, uint64_t{1} << 63, false, csSuccess, 0xFFFF},
                                        {TDC::ByteToBoolean, 1, false, csSuccess, 0xFFFF},
                                        {TDC::ByteToBoolean, 0x100, false, csSuccess, 0},
                                    });

  ExpectRows<double, double>(0, {{TDC::FloatToCurrency, 2.5, false, csSuccess, 2.5}});
}

TEST(CRDataTypeMapValue, IntegerToTextBytesVariant) {
  // The four characters of -128 fill a length of 4 exactly, so the terminating zero is not counted
  // in DestLen. After the call both lengths report the characters of the text.
  auto r = ToText(TDC::TinyIntToString, int8_t{-128}, 4);
  EXPECT_EQ(r.DestLen, 4);
  EXPECT_EQ(r.SourceLen, 4);
  // One character too few is an overflow. Strict mode then writes nothing, while ignoring errors
  // keeps the leading characters, so -128 becomes -12, a different number.
  ExpectTexts<int8_t>({
      {TDC::TinyIntToString, -128, csSuccess, "-128", 4},
      {TDC::TinyIntToString, -128, csValueOverflow, "<untouched>", 3},
      {TDC::TinyIntToString, -128, csValueOverflow, "-12", 3, true},
  });
  // The smallest 64-bit integer is the longest signed text: 19 digits and a minus sign, exactly
  // the 20 characters allowed.
  ExpectTexts<int64_t>({{TDC::Int64ToString, INT64_MIN, csSuccess, "-9223372036854775808", 20}});

  // DestLen counts UTF-16 units and not bytes here: 20 units hold the 20 digits of the largest
  // unsigned value. The array has spare zeroed units, so reading it as a string ends even right
  // after the last digit.
  char16_t wide[24] = {};
  uint64_t big = UINT64_MAX;
  TConvertInfo info;
  info.Source = &big;
  info.Dest = wide;
  info.DestLen = 20;
  EXPECT_EQ(TDC::UInt64ToWideString(info), csSuccess);
  EXPECT_EQ(std::u16string(wide), u"18446744073709551615");

  uint8_t bytes[4] = {9, 9, 9, 9};
  // 258 is 0102 hex, so its two bytes differ and the expected 2, 1 proves the little-endian order.
  // With room for a single byte the low one is kept, which alone would read as 2.
  int16_t v258 = 258;
  info = {};
  info.Source = &v258;
  info.Dest = bytes;
  info.DestLen = 2;
  EXPECT_EQ(TDC::SmallIntToBytes(info), csSuccess);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[1], 1);
  EXPECT_EQ(info.SourceLen, 2);
  // Both bytes are set back to 9, since the successful call before had filled them; only then can
  // the truncated call be seen to leave the second byte alone.
  std::memset(bytes, 9, 4);
  info.DestLen = 1;
  info.IgnoreConvertErrors = true;
  EXPECT_EQ(TDC::SmallIntToBytes(info), csBinaryTruncated);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[1], 9);

  // The length prefix takes two bytes in front of the data and is not part of DestLen, so the
  // buffer needs 12 bytes for a length of 10. The prefix is the byte count 4 in little-endian
  // order.
  uint8_t var[12] = {};
  int32_t minus1 = -1;
  info = {};
  info.Source = &minus1;
  info.Dest = var;
  info.DestLen = 10;
  EXPECT_EQ(TDC::IntegerToVarBytes(info), csSuccess);
  const uint8_t expectVar[6] = {4, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(var, expectVar, 6), 0);

  // The converter takes its buffer from this heap and stores the pointer through Dest. The buffer
  // belongs to the caller afterwards and goes back with DisposeBuf, which must happen while the
  // heap still exists.
  TStringHeap heap;
  void* ref = nullptr;
  int8_t five = 5;
  info = {};
  info.StringHeap = &heap;
  info.Source = &five;
  info.Dest = &ref;
  info.DestLen = 8;
  EXPECT_EQ(TDC::TinyIntToBytesByRef(info), csSuccess);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(ref)[0], 5);
  // DestLen went in as the room of 8 and comes back as the one byte actually stored; a reader of
  // the buffer depends on it, since the bytes carry no length of their own.
  EXPECT_EQ(info.DestLen, 1);
  heap.DisposeBuf(ref);

  // Dest receives the address of the object pointer and not the object itself, the same double
  // indirection as for blobs. The test holds one reference and releases it at the end.
  TVariantObject* object = NewSharedObject<TVariantObject>();
  uint64_t u5 = 5;
  info = {};
  info.Source = &u5;
  info.Dest = &object;
  EXPECT_EQ(TDC::UInt64ToVariant(info), csSuccess);
  EXPECT_EQ(object->Value.VType(), varUInt64);
  object->Release();
}

TEST(CRDataTypeMapValue, IntegerAndBooleanToMemoAndBlob) {
  TBlob* blob = NewSharedObject<TBlob>();
  uint16_t v = 65535;
  TConvertInfo info;
  info.Source = &v;
  info.Dest = &blob;
  // A DestLen of zero puts no limit on a memo, and the converter replaces it with the length
  // written, here 5.
  info.DestLen = 0;
  EXPECT_EQ(TDC::WordToMemo(info), csSuccess);
  EXPECT_EQ(blob->ReadAsAnsiString(), "65535");
  EXPECT_EQ(info.DestLen, 5);
  // In strict mode a text that is too long leaves the old content of the blob in place; the next
  // call, with errors ignored, replaces it by the first three characters.
  info.DestLen = 3;
  EXPECT_EQ(TDC::WordToMemo(info), csStringTruncated);
  EXPECT_EQ(blob->ReadAsAnsiString(), "65535");
  // DestLen is both input and output, so it is set again before each call instead of being trusted
  // to have kept its value.
  info.DestLen = 3;
  info.IgnoreConvertErrors = true;
  EXPECT_EQ(TDC::WordToMemo(info), csStringTruncated);
  EXPECT_EQ(blob->ReadAsAnsiString(), "655");

  // An empty 8-bit blob becomes UTF-16.
  TBlob* wide = NewSharedObject<TBlob>();
  int32_t seven = 7;
  info = {};
  info.Source = &seven;
  info.Dest = &wide;
  EXPECT_EQ(TDC::IntegerToWideMemo(info), csSuccess);
  EXPECT_TRUE(wide->IsUnicode);
  // One digit takes two bytes, which confirms that the text was stored as UTF-16 units.
  EXPECT_EQ(wide->GetSize(), 2u);

  // Boolean with source and destination offsets.
  uint16_t yes = 1;
  info = {};
  info.Source = &yes;
  info.Dest = &blob;
  // SourceOffset skips characters of the converted text: True without its first two characters is
  // ue. The offset into the destination is zero, so the former content 655 is replaced as a whole.
  info.SourceOffset = 2;
  EXPECT_EQ(TDC::BooleanToMemo(info), csSuccess);
  EXPECT_EQ(blob->ReadAsAnsiString(), "ue");
  info.SourceOffset = 0;
  // The text is now placed after the first character of the blob: the u from ue stays and True
  // follows it, giving uTrue. DestLen comes back as 5, the offset of 1 plus the four characters
  // written.
  info.DestOffset = 1;
  info.DestLen = 0;
  EXPECT_EQ(TDC::BooleanToMemo(info), csSuccess);
  EXPECT_EQ(blob->ReadAsAnsiString(), "uTrue");
  EXPECT_EQ(info.DestLen, 5);
  // A non-empty 8-bit blob refuses UTF-16 text.
  info.DestOffset = 0;
  info.DestLen = 0;
  EXPECT_THROW(TDC::BooleanToWideMemo(info), EAssertionFailed);

  uint8_t nine = 9;
  info = {};
  info.Source = &nine;
  info.Dest = &blob;
  // Writing at offset zero drops the five characters left from the steps before, so the blob ends
  // up with the single source byte.
  EXPECT_EQ(TDC::ByteToBlob(info), csSuccess);
  EXPECT_EQ(blob->GetSize(), 1u);
  blob->Release();
  wide->Release();
}

// ---------------------------------------------------------------------------
// Floating point and Currency

TEST(CRDataTypeMapValue, FloatToIntegers) {
  // NaN: a fraction, the integer 0; infinities: out of range, 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Decimals are cut towards zero, so 1.5 gives 1 and -1.5 gives -1, and the loss is reported in
  // both modes. Only strict mode keeps the start value 42.
  ExpectRows<double, int32_t>(42, {
                                      {TDC::FloatToInteger, 1.5, false, csFractionTruncated, 42},
                                      {TDC::FloatToInteger, 1.5, true, csFractionTruncated, 1},
                                      {TDC::FloatToInteger, -1.5, true, csFractionTruncated, -1},
                                      {TDC::FloatToInteger, nan, false, csFractionTruncated, 42},
                                      {TDC::FloatToInteger, nan, true, csFractionTruncated, 0},
                                  });
  // 300 is clamped to 127, but 1e30 lies beyond even 64-bit integers and gives 0. 1000.5 has both
  // faults: the status names the fraction, while the value is still clamped to 127.
  ExpectRows<double, int8_t>(0, {
                                    {TDC::FloatToTinyInt, 300.0, true, csValueOutOfRange, 127},
                                    {TDC::FloatToTinyInt, -300.0, true, csValueOutOfRange, -128},
                                    {TDC::FloatToTinyInt, 1e30, true, csValueOutOfRange, 0},
                                    {TDC::FloatToTinyInt, 1000.5, true, csFractionTruncated, 127},
                                });
  // The first source is 2 to the power 63, the first double above the 64-bit maximum; its negative
  // is exactly the minimum and must pass. A range check written against the maximum converted to
  // double would round up and let the first one through.
  ExpectRows<double, int64_t>(7, {
                                     {TDC::FloatToInt64, 9223372036854775808.0, false, csValueOutOfRange, 7},
                                     {TDC::FloatToInt64, -9223372036854775808.0, false, csSuccess, INT64_MIN},
                                     {TDC::FloatToInt64, inf, true, csValueOutOfRange, 0},
                                 });
  // For the unsigned 64-bit destination any negative value is out of range, even -0.5, which would
  // be cut to 0. 1e19 lies above the signed maximum and checks that the conversion does not go
  // through a signed integer.
  ExpectRows<double, uint64_t>(9, {
                                      {TDC::FloatToUInt64, -0.5, true, csValueOutOfRange, 0},
                                      {TDC::FloatToUInt64, 1e19, false, csSuccess, 10000000000000000000u},
                                      {TDC::ExtendedToUInt64, nan, true, csFractionTruncated, 0},
                                      {TDC::FloatToUInt64, -inf, true, csValueOutOfRange, 0},
                                  });
  // Unlike the unsigned 64-bit case above, -0.5 into a byte counts as a lost fraction and not as
  // out of range; the value left is 0 either way.
  ExpectRows<double, uint8_t>(9, {{TDC::FloatToByte, -0.5, true, csFractionTruncated, 0}});
  ExpectRows<float, uint16_t>(7, {
                                     {TDC::SingleToWord, 65535.0f, false, csSuccess, 65535},
                                     {TDC::SingleToWord, -1.0f, true, csValueOutOfRange, 0},
                                 });
}

TEST(CRDataTypeMapValue, FloatToSingleAcceptsTheWholeSingleRange) {
  // A NaN is unequal to itself, so the default comparison would fail on the row that expects one.
  const auto same = [](float got, float expected) { return std::isnan(expected) ? std::isnan(got) : got == expected; };
  // The limit is where rounding to single precision turns into infinity, not FLT_MAX itself.
  // FLT_MAX is about 3.40282347e38 and the rounding boundary about 3.40282357e38, so 3.4028235e38
  // still rounds down to FLT_MAX while 3.4028236e38 does not. A NaN passes as a success.
  ExpectRows<double, float>(
      1,
      {
          {TDC::FloatToSingle, 3.402e38, false, csSuccess, 3.402e38f},
          {TDC::FloatToSingle, static_cast<double>(FLT_MAX), false, csSuccess, FLT_MAX},
          {TDC::FloatToSingle, -3.4028235e38, false, csSuccess, -FLT_MAX},  // the maximum's shortest text
          {TDC::FloatToSingle, 3.4028236e38, false, csValueOutOfRange, 1},  // would round to infinity
          {TDC::FloatToSingle, 3.5e38, false, csValueOutOfRange, 1},
          {TDC::ExtendedToSingle, -1e300, true, csValueOutOfRange, -FLT_MAX},
          {TDC::FloatToSingle, std::numeric_limits<double>::infinity(), true, csValueOutOfRange, FLT_MAX},
          {TDC::FloatToSingle, std::numeric_limits<double>::quiet_NaN(), false, csSuccess,
           std::numeric_limits<float>::quiet_NaN()},
      },
      same);
  ExpectRows<float, double>(0, {{TDC::SingleToFloat, 1.5f, false, csSuccess, 1.5}});
}

TEST(CRDataTypeMapValue, FloatToBcd) {
  // Value is kept as a double for both kinds of source, and IsSingle decides whether it is
  // narrowed to a float before the call. The same status is expected in both modes; only the value
  // written differs.
  struct Case {
    TConvertProc Proc;
    double Value;
    bool IsSingle;
    int32_t DestLen, DestScale;
    TConvertStatus Status;
    int64_t Strict;   // written without IgnoreConvertErrors (7 = untouched)
    int64_t Ignored;  // written with it
  };
  // Digits past the fourth decimal are lost: 1.23456 leaves 12345. The double 0.1 still passes,
  // but 1.1 as a single is about 1.10000002 and counts as a fraction. Currency tolerates more: it
  // accepts 1.2345001, which the float converter reports, and both report 1.23451. With scale 1
  // the value 1.25 is cut to 1.2, not rounded. A scale of 0 limits only when a length is given:
  // 1.25 keeps both decimals with no length and becomes 1 with a length of 10.
  const Case cases[] = {
      {TDC::FloatToBCD, 0.1, false, 0, 0, csSuccess, 1000, 1000},
      {TDC::FloatToBCD, 1.23456, false, 0, 0, csFractionTruncated, 7, 12345},
      {TDC::SingleToBCD, 1.1, true, 0, 0, csFractionTruncated, 7, 11000},
      {TDC::FloatToBCD, 1.2345001, false, 0, 0, csFractionTruncated, 7, 12345},
      {TDC::CurrencyToBCD, 1.2345001, false, 0, 0, csSuccess, 12345, 12345},
      {TDC::FloatToBCD, 1.23451, false, 0, 0, csFractionTruncated, 7, 12345},
      {TDC::CurrencyToBCD, 1.23451, false, 0, 0, csFractionTruncated, 7, 12345},
      {TDC::FloatToBCD, 1.25, false, 0, 1, csInvalidValueScale, 7, 12000},
      {TDC::FloatToBCD, -1.25, false, 0, 1, csInvalidValueScale, 7, -12000},
      {TDC::FloatToBCD, 1.25, false, 0, 0, csSuccess, 12500, 12500},
      {TDC::FloatToBCD, 1.25, false, 10, 0, csInvalidValueScale, 7, 10000},
      {TDC::FloatToBCD, 1e15, false, 0, 0, csValueOutOfRange, 7, 9223372036854770000},
      {TDC::ExtendedToBCD, -1e15, false, 0, 0, csValueOutOfRange, 7, -9223372036854770000},
      {TDC::FloatToBCD, 922337203685477.0, false, 0, 0, csSuccess, 9223372036854770000, 9223372036854770000},
      {TDC::FloatToBCD, std::numeric_limits<double>::infinity(), false, 0, 0, csValueOutOfRange, 7,
       9223372036854770000},
      {TDC::FloatToBCD, std::numeric_limits<double>::quiet_NaN(), false, 0, 0, csFractionTruncated, 7, 0},
      {TDC::CurrencyToBCD, std::numeric_limits<double>::quiet_NaN(), false, 0, 0, csFractionTruncated, 7, 0},
  };
  for (const Case& c : cases) {
    for (bool ignore : {false, true}) {
      int64_t dest = 7;
      // The type of the argument fixes how many bytes Source points at. A converter for singles
      // reads four, so handing it the double would make it take half of an unrelated bit pattern.
      TConvertStatus status = c.IsSingle ? Call(c.Proc, static_cast<float>(c.Value), dest, ignore, c.DestLen, c.DestScale)
                                         : Call(c.Proc, c.Value, dest, ignore, c.DestLen, c.DestScale);
      EXPECT_EQ(status, c.Status) << c.Value << " ignore " << ignore;
      EXPECT_EQ(dest, ignore ? c.Ignored : c.Strict) << c.Value << " ignore " << ignore;
    }
  }
}

TEST(CRDataTypeMapValue, FloatToFmtBcdBooleanTextBytesVariant) {
  const float nanSingle = std::numeric_limits<float>::quiet_NaN();
  // 0.0005 has no digit left at two decimals, so ignoring errors stores a plain 0 under the scale
  // status; a shape with no digits gives the zero record under the range status. A NaN is out of
  // range here, whereas the 64-bit BCD converters report it as a fraction.
  ExpectRows<float, TBcd>(Bcd("7"),
                          {
                              {TDC::SingleToFmtBCD, 1.5f, false, csValueOutOfRange, Bcd("7"), 0, 2},
                              {TDC::SingleToFmtBCD, 1.5f, true, csValueOutOfRange, ZeroBcd, 0, 2},
                              {TDC::SingleToFmtBCD, 0.0005f, false, csInvalidValueScale, Bcd("7"), 10, 2},
                              {TDC::SingleToFmtBCD, 0.0005f, true, csInvalidValueScale, Bcd("0"), 10, 2},
                              {TDC::SingleToFmtBCD, 2.25f, false, csSuccess, Bcd("2.25")},
                              {TDC::SingleToFmtBCD, nanSingle, false, csValueOutOfRange, Bcd("7")},
                          },
                          SameFmtBcd);
  ExpectRows<double, TBcd>(Bcd("7"), {{TDC::ExtendedToFmtBCD, 1234.5678, false, csSuccess, Bcd("1234.5678")}},
                           SameFmtBcd);
  // Truth is decided by comparing with zero and not by the bits: negative zero has its sign bit
  // set and is still false, while a NaN is unequal to zero and so is true.
  ExpectRows<double, uint16_t>(7, {
                                      {TDC::FloatToBoolean, -0.0, false, csSuccess, 0},
                                      {TDC::FloatToBoolean, std::numeric_limits<double>::quiet_NaN(), false,
                                       csSuccess, 0xFFFF},
                                  });

  // The status depends on what is cut off. In 6 characters 1234.5678 keeps its whole part and
  // loses decimals, giving 1234.5 and a truncated fraction. In 3 characters digits of the whole
  // part go, which is an overflow.
  ExpectTexts<double>({
      {TDC::FloatToString, 1234.5678, csSuccess, "1234.5678"},
      {TDC::FloatToString, 1234.5678, csFractionTruncated, "<untouched>", 6},
      {TDC::FloatToString, 1234.5678, csFractionTruncated, "1234.5", 6, true},
      {TDC::FloatToString, 1234.5678, csValueOverflow, "123", 3, true},
      {TDC::FloatToString, 0.5, csSuccess, "0.5"},
  });
  ExpectTexts<float>({{TDC::SingleToString, 1.5f, csSuccess, "1.5"}});

  TBlob* memo = NewSharedObject<TBlob>();
  double value = 1234.5678;
  TConvertInfo info;
  info.Source = &value;
  info.Dest = &memo;
  EXPECT_EQ(TDC::FloatToMemo(info), csSuccess);
  EXPECT_EQ(memo->ReadAsAnsiString(), "1234.5678");
  memo->Release();

  uint8_t bytes[8] = {};
  info = {};
  info.Source = &value;
  info.Dest = bytes;
  // Four of the eight bytes of the double fit. The same status comes back in both modes, so a
  // caller cannot tell from it whether bytes were written. SourceLen still reports the full 8.
  info.DestLen = 4;
  EXPECT_EQ(TDC::FloatToBytes(info), csBinaryTruncated);
  info.IgnoreConvertErrors = true;
  EXPECT_EQ(TDC::FloatToBytes(info), csBinaryTruncated);
  EXPECT_EQ(std::memcmp(bytes, &value, 4), 0);
  EXPECT_EQ(info.SourceLen, 8);

  TVariantObject* object = NewSharedObject<TVariantObject>();
  info = {};
  info.Source = &value;
  info.Dest = &object;
  EXPECT_EQ(TDC::FloatToVariant(info), csSuccess);  // also the Currency source
  EXPECT_EQ(object->Value.VType(), varDouble);
  object->Release();
}

// ---------------------------------------------------------------------------
// BCD and FmtBCD sources

TEST(CRDataTypeMapValue, BcdSources) {
  // The sources count ten-thousandths: 12345 is 1.2345 and -15000 is -1.5, both cut towards zero.
  ExpectRows<int64_t, int32_t>(42, {
                                       {TDC::BCDToInteger, 12345, false, csFractionTruncated, 42},
                                       {TDC::BCDToInteger, 12345, true, csFractionTruncated, 1},
                                       {TDC::BCDToInteger, -15000, true, csFractionTruncated, -1},
                                   });
  ExpectRows<int64_t, int8_t>(0, {{TDC::BCDToTinyInt, 1280000, true, csValueOutOfRange, 127}});
  ExpectRows<int64_t, uint64_t>(9, {
                                       {TDC::BCDToUInt64, -10000, true, csValueOutOfRange, 0},
                                       {TDC::BCDToUInt64, 10000, false, csSuccess, 1},
                                   });
  // 0.5 does not count as true. The fraction is dropped first and reported, and what remains is 0,
  // so the result is false; a floating-point source with a fraction is judged by comparison with
  // zero instead.
  ExpectRows<int64_t, uint16_t>(7, {
                                       {TDC::BCDToBoolean, 5000, false, csFractionTruncated, 7},
                                       {TDC::BCDToBoolean, 5000, true, csFractionTruncated, 0},
                                   });
  // Trailing zeros of the four stored decimals do not appear: 15000 gives 1.5 and 20000 gives 2
  // without a decimal separator.
  ExpectTexts<int64_t>({
      {TDC::BCDToString, 12345, csSuccess, "1.2345"},
      {TDC::BCDToString, 15000, csSuccess, "1.5"},
      {TDC::BCDToString, 20000, csSuccess, "2"},
      {TDC::BCDToString, -5000, csSuccess, "-0.5"},
      {TDC::BCDToString, 12345, csFractionTruncated, "1.2", 3, true},
  });
  // Scale 1 keeps tenths only, and the rest is cut towards zero: -1.25 becomes -1.2, stored as
  // -12000.
  ExpectRows<int64_t, int64_t>(7, {
                                      {TDC::BCDToBCD, 12500, false, csInvalidValueScale, 7, 0, 1},
                                      {TDC::BCDToBCD, -12500, true, csInvalidValueScale, -12000, 0, 1},
                                      {TDC::BCDToBCD, 12500, false, csSuccess, 12500},
                                  });
  // Too many decimals and too many whole digits are told apart. 1.2345 with 3 digits and 2
  // decimals is cut to 1.23 with the scale status; 123.4567 with 2 digits and none has too large a
  // whole part and becomes 99 with the range status.
  ExpectRows<int64_t, TBcd>(Bcd("7"),
                            {
                                {TDC::BCDToFmtBCD, 12345, false, csInvalidValueScale, Bcd("7"), 3, 2},
                                {TDC::BCDToFmtBCD, 12345, true, csInvalidValueScale, Bcd("1.23"), 3, 2},
                                {TDC::BCDToFmtBCD, 12345, true, csInvalidValueScale, Bcd("1"), 2, 0},
                                {TDC::BCDToFmtBCD, 1234567, true, csValueOutOfRange, Bcd("99"), 2, 0},
                                {TDC::BCDToFmtBCD, 5, false, csSuccess, Bcd("0.0005")},
                                {TDC::BCDToFmtBCD, 5, true, csInvalidValueScale, Bcd("0"), 10, 2},
                            },
                            SameFmtBcd);
  TBcd fmt = Bcd("7");
  EXPECT_EQ(Call(TDC::BCDToFmtBCD, int64_t{5}, fmt), csSuccess);
  // Comparing by text cannot show how many decimals the record declares, so the low six bits of
  // this byte are read directly.
  EXPECT_EQ(fmt.SignSpecialPlaces & 0x3F, 4);  // four decimals

  ExpectRows<TBcd, int32_t>(42, {
                                    {TDC::FmtBCDToInteger, Bcd("1.5"), true, csFractionTruncated, 1},
                                    {TDC::FmtBCDToInteger, Bcd("-1.5"), true, csFractionTruncated, -1},
                                });
  int64_t bcd = 7;
  // The 25 digits do not fit in 64 bits, and the failure arrives as an exception instead of a
  // status, even though the converter has a status to return.
  EXPECT_THROW(Call(TDC::FmtBCDToInt64, Bcd("1234567890123456789012345"), bcd), EConvertError);
  // -0.5 is reported as a lost fraction and gives 0, unlike the floating-point converter, which
  // calls it out of range. The largest unsigned value must pass without a detour through a signed
  // integer.
  ExpectRows<TBcd, uint64_t>(9, {
                                    {TDC::FmtBCDToUInt64, Bcd("-5"), true, csValueOutOfRange, 0},
                                    {TDC::FmtBCDToUInt64, Bcd("-0.5"), true, csFractionTruncated, 0},
                                    {TDC::FmtBCDToUInt64, Bcd("18446744073709551615"), false, csSuccess, UINT64_MAX},
                                });
  // Zeros after the fourth decimal are no loss, so 1.500000 succeeds while 1.23456 does not. In
  // the last row the destination receives the 64-bit maximum in strict mode too, where the other
  // strict failures keep the start value.
  ExpectRows<TBcd, int64_t>(7, {
                                   {TDC::FmtBCDToBCD, Bcd("1.23456"), false, csFractionTruncated, 7},
                                   {TDC::FmtBCDToBCD, Bcd("1.23456"), true, csFractionTruncated, 12345},
                                   {TDC::FmtBCDToBCD, Bcd("1.500000"), false, csSuccess, 15000},
                                   {TDC::FmtBCDToBCD, Bcd("100000000000000000000"), false, csValueOutOfRange,
                                    INT64_MAX},
                               });
  ExpectTexts<TBcd>({{TDC::FmtBCDToString, Bcd("-12.50"), csSuccess, "-12.5"}});
  ExpectRows<TBcd, double>(0, {{TDC::FmtBCDToFloat, Bcd("2.5"), false, csSuccess, 2.5}});
}

// ---------------------------------------------------------------------------
// Boolean

TEST(CRDataTypeMapValue, BooleanSources) {
  // The patterns cover the low bit, another bit of the low byte, the high byte alone and all bits,
  // so a converter that looked at one byte or one bit would fail. Whatever the pattern, the output
  // is normalised to 1, True or the bytes 1, 0.
  for (uint16_t truth : {uint16_t{1}, uint16_t{2}, uint16_t{0x8000}, uint16_t{0xFFFF}}) {
    int8_t t = 0;
    EXPECT_EQ(Call(TDC::BooleanToTinyInt, truth, t), csSuccess);
    EXPECT_EQ(t, 1);
    EXPECT_EQ(ToText(TDC::BooleanToString, truth).Text, "True");
    uint8_t bytes[2] = {9, 9};
    EXPECT_EQ(Call(TDC::BooleanToBytes, truth, bytes, false, 2), csSuccess);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0);
  }
  auto r = ToText(TDC::BooleanToString, uint16_t{1}, 3);
  EXPECT_EQ(r.Status, csValueOverflow);
  EXPECT_EQ(r.Text, "<untouched>");
  r = ToText(TDC::BooleanToString, uint16_t{1}, 3, true);
  EXPECT_EQ(r.Status, csValueOverflow);
  EXPECT_EQ(r.Text, "Tru");
  r = ToText(TDC::BooleanToString, uint16_t{0}, 5);
  EXPECT_EQ(r.Text, "False");

  uint8_t one[2] = {9, 9};
  EXPECT_EQ(Call(TDC::BooleanToBytes, uint16_t{1}, one, true, 1), csBinaryTruncated);
  EXPECT_EQ(one[0], 1);
  EXPECT_EQ(one[1], 9);
  // The two prefix bytes say that two bytes follow, and those hold the value 1 as a 16-bit number,
  // not the FFFF that converters to Boolean write.
  uint8_t var[4] = {};
  EXPECT_EQ(Call(TDC::BooleanToVarBytes, uint16_t{1}, var, false, 10), csSuccess);
  const uint8_t expectVar[4] = {2, 0, 1, 0};
  EXPECT_EQ(std::memcmp(var, expectVar, 4), 0);

  TBcd fmt = Bcd("7");
  // No digits with two decimals leaves no room even for 1, so the zero record is stored; with both
  // at zero there is no limit and 1 goes through.
  EXPECT_EQ(Call(TDC::BooleanToFmtBCD, uint16_t{1}, fmt, true, 0, 2), csValueOutOfRange);
  EXPECT_EQ(std::memcmp(&fmt, &ZeroBcd, sizeof fmt), 0);
  EXPECT_EQ(Call(TDC::BooleanToFmtBCD, uint16_t{1}, fmt, false, 0, 0), csSuccess);
  EXPECT_EQ(BcdToStr(fmt), "1");
  // 1 has no decimals to lose, so each of these scales gives the same 10000.
  for (int scale = 0; scale <= 3; ++scale) {
    int64_t bcd = 0;
    EXPECT_EQ(Call(TDC::BooleanToBCD, uint16_t{1}, bcd, false, 10, scale), csSuccess);
    EXPECT_EQ(bcd, 10000);
  }
  double d = 0;
  EXPECT_EQ(Call(TDC::BooleanToFloat, uint16_t{3}, d), csSuccess);
  EXPECT_EQ(d, 1.0);
}

// ---------------------------------------------------------------------------
// Date and time forms

TSQLTimeStamp Stamp(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint32_t f = 0) {
  // The casts are needed because braced initialisation rejects a conversion from int to the
  // narrower members. Values are not checked, which lets the tests build impossible dates such as
  // 30 February.
  return TSQLTimeStamp{static_cast<int16_t>(y), static_cast<uint16_t>(mo), static_cast<uint16_t>(d),
                       static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s), f};
}

bool SameStamp(const TSQLTimeStamp& a, const TSQLTimeStamp& b) { return CompareSQLTimeStamps(a, b) == 0; }

TEST(CRDataTypeMapValue, DateAndTimeForms) {
  // A date is a count of days in which day 1 is the first, and a date-time is a count of
  // milliseconds on the same scale. Day 693594, 30 December 1899, times 86400000 is
  // 59926521600000; it is both the fallback for an invalid date and the day on which a bare time
  // is placed, one hour later for 3600000.
  ExpectRows<int32_t, double>(1, {
                                     {TDC::DateToDateTime, 693594, false, csSuccess, 59926521600000.0},
                                     {TDC::DateToDateTime, 1, false, csSuccess, 86400000.0},
                                     {TDC::DateToDateTime, 0, false, csInvalidDateTimeValue, 1},
                                     {TDC::DateToDateTime, 0, true, csInvalidDateTimeValue, 59926521600000.0},
                                     {TDC::TimeToDateTime, 3600000, false, csSuccess, 59926525200000.0},
                                 });
  // 90000000 milliseconds are 25 hours. The full day is carried into the date, so the result is
  // one o'clock on 31 December instead of 30 December.
  ExpectRows<int32_t, TSQLTimeStamp>(
      TSQLTimeStamp{}, {{TDC::TimeToTimeStamp, 90000000, false, csSuccess, Stamp(1899, 12, 31, 1)}}, SameStamp);

  // A date loses the time of day and reports it, but a bare time on day 693594 or day 0 loses
  // nothing. Invalid input, below zero or a NaN, falls back to time 0 or day 693594 when errors
  // are ignored.
  ExpectRows<double, int32_t>(
      7, {
             {TDC::DateTimeToDate, 59926525200000.0, false, csDataTruncated, 7},
             {TDC::DateTimeToDate, 59926525200000.0, true, csDataTruncated, 693594},
             {TDC::DateTimeToTime, 59926525200000.0, false, csSuccess, 3600000},
             {TDC::DateTimeToTime, 3600000.0, false, csSuccess, 3600000},
             {TDC::DateTimeToDate, 3600000.0, true, csDataTruncated, 0},
             {TDC::DateTimeToTime, -1.0, false, csInvalidDateTimeValue, 7},
             {TDC::DateTimeToTime, -1.0, true, csInvalidDateTimeValue, 0},
             {TDC::DateTimeToDate, std::numeric_limits<double>::quiet_NaN(), true, csInvalidDateTimeValue, 693594},
         });
  TSQLTimeStamp ts;
  // One hour on day 0 has no calendar date. The time converter above accepts the same value, but a
  // time stamp needs a year, month and day, and the failure is an exception, not a status.
  EXPECT_THROW(Call(TDC::DateTimeToTimeStamp, 3600000.0, ts), EConvertError);

  // 8:30 is 30600000 milliseconds, to which the fraction adds 250. Taking the time is free of loss
  // only on 30 December 1899; any other date is data that would disappear. The all-zero stamp is
  // accepted and gives day 693594.
  ExpectRows<TSQLTimeStamp, int32_t>(
      7, {
             {TDC::TimeStampToDate, Stamp(2024, 2, 30), false, csInvalidSQLTimeStampValue, 7},
             {TDC::TimeStampToDate, Stamp(2024, 2, 30), true, csInvalidSQLTimeStampValue, 693594},
             {TDC::TimeStampToDate, Stamp(2024, 2, 29, 12), false, csDataTruncated, 7},
             {TDC::TimeStampToDate, TSQLTimeStamp{}, false, csSuccess, 693594},
             {TDC::TimeStampToTime, Stamp(1899, 12, 30, 8, 30, 0, 250), false, csSuccess, 30600250},
             {TDC::TimeStampToTime, Stamp(2024, 1, 1, 8, 30), false, csDataTruncated, 7},
         });

  // The expectations are computed from the offset of the machine running the test, in minutes. The
  // hour keeps the sign and the minute is made positive: -210 gives -3 and 30.
  const int local = UtcOffsetMinutes();
  TSQLTimeStampOffset off;
  EXPECT_EQ(Call(TDC::TimeStampToTimeStampOffset, Stamp(2024, 6, 1, 12), off), csSuccess);
  EXPECT_EQ(off.Hour, 12);
  EXPECT_EQ(off.TimeZoneHour, local / 60);
  EXPECT_EQ(off.TimeZoneMinute, std::abs(local % 60));

  // A value at the local offset is not shifted; one at another offset is.
  TSQLTimeStampOffset source{2024, 6, 1, 12, 0, 0, 5, static_cast<int16_t>(local / 60),
                             static_cast<int16_t>(std::abs(local % 60))};
  EXPECT_EQ(Call(TDC::TimeStampOffsetToTimeStamp, source, ts), csSuccess);
  EXPECT_TRUE(SameStamp(ts, Stamp(2024, 6, 1, 12, 0, 0, 5)));
  // 75 minutes is no valid offset. Ignoring errors does not change the status, so the call is
  // checked in both modes.
  source.TimeZoneMinute = 75;
  EXPECT_EQ(Call(TDC::TimeStampOffsetToTimeStamp, source, ts), csInvalidSQLTimeStampValue);
  EXPECT_EQ(Call(TDC::TimeStampOffsetToTimeStamp, source, ts, true), csInvalidSQLTimeStampValue);
  TSQLTimeStampOffset ahead{2024, 6, 1, 12, 0, 0, 0, static_cast<int16_t>((local - 120) / 60),
                            static_cast<int16_t>(std::abs((local - 120) % 60))};
  if (local - 120 < 0 && local - 120 > -60) ahead.TimeZoneMinute = static_cast<int16_t>(-(local - 120));
  if (local % 60 == 0) {  // whole-hour zones: the value two hours behind shows two hours later here
    EXPECT_EQ(Call(TDC::TimeStampOffsetToTimeStamp, ahead, ts), csSuccess);
    EXPECT_TRUE(SameStamp(ts, Stamp(2024, 6, 1, 14)));
  }

  uint8_t bytes[20] = {};
  const TSQLTimeStamp value = Stamp(2024, 6, 1, 12, 30);
  EXPECT_EQ(Call(TDC::TimeStampToBytes, value, bytes, false, 10), csBinaryTruncated);
  EXPECT_EQ(Call(TDC::TimeStampToBytes, value, bytes, true, 10), csBinaryTruncated);
  EXPECT_EQ(std::memcmp(bytes, &value, 10), 0);
  EXPECT_EQ(bytes[10], 0);

  TVariantObject* object = NewSharedObject<TVariantObject>();
  EXPECT_EQ(Call(TDC::DateToVariant, int32_t{739377}, object), csSuccess);
  EXPECT_EQ(object->Value.VType(), varDate);
  // Day 0 is no valid date, and with a Variant as destination this raises an exception where the
  // date-time converter returns a status.
  EXPECT_THROW(Call(TDC::DateToVariant, int32_t{0}, object), EConvertError);
  object->Release();
}

// ---------------------------------------------------------------------------
// Date and time values as text

TEST(CRDataTypeMapValue, DateAndTimeText) {
  // A text has no date to carry into, so 25 hours shows as 01:00:00. An invalid value yields an
  // empty text, written in strict mode too, instead of an untouched buffer. Losing milliseconds at
  // length 8 is a success, but cutting into the date at length 6 is an overflow.
  ExpectTexts<int32_t>({
      {TDC::DateToString, 739377, csSuccess, "2025-05-06"},
      {TDC::TimeToString, 3723000, csSuccess, "01:02:03"},
      {TDC::TimeToString, 90000000, csSuccess, "01:00:00"},
      {TDC::TimeToString, -1, csInvalidDateTimeValue, "", 64, true},
      {TDC::DateToString, 0, csInvalidDateTimeValue, ""},
      {TDC::DateToString, 739377, csSuccess, "06.05.2025", 64, false, "dd.mm.yyyy"},
      {TDC::TimeToString, 3723000, csSuccess, "01:02:03", 8, false, "hh:nn:ss.zzz"},
      {TDC::DateToString, 739377, csValueOverflow, "<untouched>", 6, false, "dd.mm.yyyy"},
      {TDC::DateToString, 739377, csValueOverflow, "06.05.", 6, true, "dd.mm.yyyy"},
  });
  // The time is left out when it is less than a whole second, so half a second after midnight
  // still prints as a bare date, and one full second brings the time back.
  const double midnight = 739377.0 * 86400000.0;
  ExpectTexts<double>({
      {TDC::DateTimeToString, midnight, csSuccess, "2025-05-06"},
      {TDC::DateTimeToString, midnight + 500, csSuccess, "2025-05-06"},
      {TDC::DateTimeToString, midnight + 1000, csSuccess, "2025-05-06 00:00:01"},
  });
  // A time stamp prints its time even at midnight, unlike a date-time. SourceScale sets the number
  // of decimals: 5000 at scale 3 gives .005 and 123456 at scale 4 gives .1234, cut and not
  // rounded.
  ExpectTexts<TSQLTimeStamp>({
      {TDC::TimeStampToString, Stamp(2025, 5, 6), csSuccess, "2025-05-06 00:00:00"},
      {TDC::TimeStampToString, Stamp(2025, 5, 6, 10, 0, 0, 5000), csSuccess, "2025-05-06 10:00:00.005", 64, false,
       "", 3},
      {TDC::TimeStampToString, Stamp(2025, 5, 6, 10, 0, 0, 123456), csSuccess, "2025-05-06 10:00:00.1234", 64,
       false, "", 4},
  });
  // The sign of the offset sits in the hour alone, and the minute stays positive: -3 with 30
  // prints as -03:30, not as -02:30.
  const TSQLTimeStampOffset west{2025, 5, 6, 10, 0, 0, 0, -3, 30};
  const TSQLTimeStampOffset east{2025, 5, 6, 10, 0, 0, 0, 5, 30};
  ExpectTexts<TSQLTimeStampOffset>({
      {TDC::TimeStampOffsetToString, west, csSuccess, "2025-05-06 10:00:00 -03:30"},
      {TDC::TimeStampOffsetToString, east, csSuccess, "2025-05-06 10:00:00 +05:30"},
      {TDC::TimeStampOffsetToString, west, csValueOverflow, "<untouched>", 10},
  });

  TBlob* memo = NewSharedObject<TBlob>();
  TConvertInfo info;
  int32_t day = 739377;
  info.Source = &day;
  info.Dest = &memo;
  EXPECT_EQ(TDC::DateToMemo(info), csSuccess);
  EXPECT_EQ(memo->ReadAsAnsiString(), "2025-05-06");
  memo->Release();
}

// ---------------------------------------------------------------------------
// Built-in registrations

// The pairs a manager registers, written out group by group: each source with
// its destinations (N the numbers, T the text kinds, D the dates and times, V
// the byte arrays other than by reference).
std::set<std::pair<uint16_t, uint16_t>> ExpectedPairs() {
  const std::vector<uint16_t> N = {26, 7, 11, 8, 12, 9, 13, 10, 14, 15, 16, 18, 17}, T = {1, 2, 3, 4},
                              D = {21, 22, 23, 24, 25}, V = {27, 28, 30};
  std::set<std::pair<uint16_t, uint16_t>> pairs;
  // Each source is combined with each destination of each group. A pair of equal numbers is
  // dropped when the type is in N, so numbers are not registered to themselves, while texts, byte
  // arrays and types 19 and 20 are. The set absorbs repeats.
  const auto add = [&](std::vector<uint16_t> sources, std::vector<std::vector<uint16_t>> groups) {
    for (uint16_t a : sources)
      for (const auto& g : groups)
        for (uint16_t b : g)
          if (!(a == b && std::find(N.begin(), N.end(), a) != N.end())) pairs.insert({a, b});
  };
  add(N, {N, {19, 20}, T, V, {34}});
  add({19, 20}, {N, {19, 20}, T, V, {34}});
  add({21, 22}, {{23, 24, 25}, T, V, {34}});
  add({23}, {{21, 22, 24, 25}, T, V, {34}});
  add({24}, {{21, 22, 23, 25}, T, V});
  add({25}, {{21, 22, 23, 24}, T, V});
  add(T, {N, {19, 20}, D, T, {32, 33}, V, {34, 39}});
  add({32}, {N, {19, 20}, D, T, {33, 27, 28, 29, 30}});
  add({33}, {N, {19, 20}, D, T, {32, 27, 28, 29, 30}});
  add({31}, {N, {19, 20}, D, T, {32, 33}, V, {34}});
  add({27, 28, 29, 30}, {N, {19, 20}, D, T, {27, 28, 29, 30, 34, 31, 39}});
  add({34}, {N, {19, 20, 21, 22, 23}, T, V});
  add({39}, {T, V});
  return pairs;
}

TEST(CRDataTypeMapValue, RegistryHoldsTheBuiltInPairs) {
  const auto expected = ExpectedPairs();
  // Checks the hand-written list before it is used to judge the manager. The sources in N give 22
  // pairs each, 286 in all, types 19 and 20 give 46 and the dates and times 56; the remaining
  // sources bring the total to 756.
  ASSERT_EQ(expected.size(), 756u);
  TConverterManager manager;
  EXPECT_EQ(manager.OnDemandConverters().Count(), 756);
  int bothWays = 0, oneWay = 0;
  for (uint16_t a = 0; a < 40; ++a)
    for (uint16_t b = 0; b < 40; ++b) {
      const TOnDemandConverter* c = manager.GetOnDemandConverter(a, b);
      const bool registered = expected.count({a, b}) != 0;
      EXPECT_EQ(c != nullptr, registered) << a << " -> " << b;
      if (!c) continue;
      // Both functions must be present even when the reverse pair is not registered, because the
      // back converter is then the route in the other direction.
      EXPECT_NE(c->Converter, nullptr);
      EXPECT_NE(c->BackConverter, nullptr);
      const TOnDemandConverter* r = manager.GetOnDemandConverter(b, a);
      if (r) {
        ++bothWays;
        // Types 18 and 19 are the exception to the mirror rule: from 18 to 19 CurrencyToBCD is
        // used, but the back converter of the opposite pair is FloatToBCD, which treats extra
        // decimals more strictly.
        if (!((a == 18 && b == 19) || (a == 19 && b == 18))) {
          EXPECT_EQ(r->Converter, c->BackConverter) << a << " -> " << b;
          EXPECT_EQ(r->BackConverter, c->Converter) << a << " -> " << b;
        }
      } else {
        ++oneWay;
        EXPECT_TRUE(a == 29 || a == 31 || a == 32 || a == 33) << a << " -> " << b;
      }
    }
  // Pairs are counted by direction, so two types registered both ways add 2 and a type registered
  // to itself adds 1. Together the two counters make up the 756.
  EXPECT_EQ(bothWays, 654);
  EXPECT_EQ(oneWay, 102);
  // The lines below dereference these lookups without a test for null. A pair used there for the
  // first time belongs in this list, so that a missing registration stops the test instead of
  // crashing it.
  for (auto [a, b] : {std::pair<uint16_t, uint16_t>{18, 19}, {19, 18}, {16, 18}, {18, 16}, {7, 18}, {18, 7},
                      {31, 7}, {29, 7}, {32, 33}, {31, 33}, {7, 19}, {26, 20}, {3, 19}, {19, 20}, {19, 7},
                      {1, 3}, {3, 27}, {2, 30}, {28, 4}, {29, 29}, {30, 39}, {39, 28}, {23, 1}, {32, 1}})
    ASSERT_NE(manager.GetOnDemandConverter(a, b), nullptr) << a << " -> " << b;

  EXPECT_EQ(manager.GetOnDemandConverter(18, 19)->Converter, &TDC::CurrencyToBCD);
  EXPECT_EQ(manager.GetOnDemandConverter(19, 18)->BackConverter, &TDC::FloatToBCD);
  EXPECT_EQ(manager.GetOnDemandConverter(19, 18)->Converter, &TDC::BCDToFloat);
  EXPECT_EQ(manager.GetOnDemandConverter(16, 18)->Converter, &TDC::FloatToCurrency);
  EXPECT_EQ(manager.GetOnDemandConverter(18, 16)->BackConverter, &TDC::FloatToCurrency);
  EXPECT_EQ(manager.GetOnDemandConverter(7, 18)->Converter, &TDC::TinyIntToFloat);
  EXPECT_EQ(manager.GetOnDemandConverter(18, 7)->Converter, &TDC::FloatToTinyInt);
  EXPECT_EQ(manager.GetOnDemandConverter(31, 7)->BackConverter, &TDC::TinyIntToBlob);
  EXPECT_EQ(manager.GetOnDemandConverter(29, 7)->BackConverter, &TDC::TinyIntToBytesByRef);
  EXPECT_EQ(manager.GetOnDemandConverter(32, 33)->Converter, &TDC::MemoToWideMemo);
  EXPECT_EQ(manager.GetOnDemandConverter(31, 33)->BackConverter, &TDC::MemoToWideMemo);
  // Nothing is registered from 7 to 31, and the function for that direction is reached only as the
  // back converter of 31 to 7, checked above.
  EXPECT_EQ(manager.GetOnDemandConverter(7, 31), nullptr);
  EXPECT_EQ(manager.GetOnDemandConverter(21, 22), nullptr);
  EXPECT_EQ(manager.GetOnDemandConverter(24, 34), nullptr);

  // Size rules.
  const auto rules = [&](uint16_t a, uint16_t b) {
    // Returns the size rules of both directions as one pair; a null member means that no rule is
    // registered for that direction.
    const TOnDemandConverter* c = manager.GetOnDemandConverter(a, b);
    return std::make_pair(c->SizeConverter, c->BackSizeConverter);
  };
  using P = std::pair<TSizeConvertProc, TSizeConvertProc>;
  // Size rules are not mirrored the way converters are: 7 to 19 has a rule in both directions, but
  // 19 to 7 has none. Between texts and byte arrays the rule depends on the kinds: 3 to 27 doubles
  // the size, 28 to 4 halves it and 2 to 30 keeps it.
  EXPECT_EQ(rules(7, 19), P(&TSizeConverters::ZeroSize, &TSizeConverters::ZeroSize));
  EXPECT_EQ(rules(26, 20), P(&TSizeConverters::ZeroSize, &TSizeConverters::ZeroSize));
  EXPECT_EQ(rules(3, 19), P(&TSizeConverters::ZeroSize, &TSizeConverters::ZeroSize));
  EXPECT_EQ(rules(19, 20), P(&TSizeConverters::SameSize, &TSizeConverters::SameSize));
  EXPECT_EQ(rules(19, 7), P(nullptr, nullptr));
  EXPECT_EQ(rules(1, 3), P(&TSizeConverters::SameSize, nullptr));
  EXPECT_EQ(rules(3, 27), P(&TSizeConverters::DoubleSize, nullptr));
  EXPECT_EQ(rules(2, 30), P(&TSizeConverters::SameSize, nullptr));
  EXPECT_EQ(rules(28, 4), P(&TSizeConverters::HalfSize, nullptr));
  EXPECT_EQ(rules(29, 29), P(&TSizeConverters::SameSize, nullptr));
  EXPECT_EQ(rules(30, 39), P(&TSizeConverters::GuidTextSize, nullptr));
  EXPECT_EQ(rules(39, 28), P(&TSizeConverters::GuidTextSize, nullptr));
  EXPECT_EQ(rules(23, 1), P(nullptr, nullptr));
  EXPECT_EQ(rules(32, 1), P(nullptr, nullptr));
}

// ---------------------------------------------------------------------------
// Every registration of a number, Boolean or date-time source: the converter
// and its back converter carry a representative value there and back.

// A buffer for a value of any data type.
struct Cell {
  // The largest contents are 38 UTF-16 units with a terminator, 78 bytes, and 64 bytes behind a
  // two-byte prefix. The alignment suits the 64-bit values that converters read through the
  // address.
  alignas(8) uint8_t Raw[80] = {};
  void* Pointer = nullptr;  // heap-kept text and bytes, blobs, Variant objects
  TBlob* Blob = nullptr;
  TVariantObject* Object = nullptr;

  // For kinds that are kept on the heap or as shared objects, the converter expects the address of
  // the pointer, so that it can store or follow it. Other types live directly in Raw.
  void* Address(uint16_t type) {
    switch (type) {
      case dtExtString: case dtExtWideString: case dtBytesByRef: case dtExtVarBytes: return &Pointer;
      case dtBlob: case dtMemo: case dtWideMemo: return &Blob;
      case dtVariant: return &Object;
      default: return Raw;
    }
  }
};

// Given to the converter as DestLen, in characters for texts and bytes for byte arrays, and it
// must stay within Cell::Raw. Zero for the other types means no limit on the digits or length.
int32_t Room(uint16_t type) {
  switch (type) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString: return 38;
    case dtBytes: case dtVarBytes: case dtBytesByRef: case dtExtVarBytes: return 64;
    default: return 0;
  }
}

// The value 1 exists in each number type and in Boolean, so the trip there and back loses nothing.
// The date, time and combined types describe one moment, 1:02:03 on 6 May 2025, and have no part
// below a second, because the default texts would drop it.
void Representative(uint16_t type, Cell& cell) {
  // Copies as many bytes as the type of the argument has, so the braces with an explicit type at
  // each call decide the width; a plain 1 would always store four bytes.
  const auto put = [&](auto v) { std::memcpy(cell.Raw, &v, sizeof v); };
  switch (type) {
    case dtTinyInt: put(int8_t{1}); break;
    case dtByte: put(uint8_t{1}); break;
    case dtSmallInt: put(int16_t{1}); break;
    case dtWord: put(uint16_t{1}); break;
    case dtInteger: put(int32_t{1}); break;
    case dtLongWord: put(uint32_t{1}); break;
    case dtInt64: put(int64_t{1}); break;
    case dtUInt64: put(uint64_t{1}); break;
    case dtSingle: put(1.0f); break;
    case dtFloat: case dtCurrency: case dtExtended: put(1.0); break;
    case dtBCD: put(int64_t{10000}); break;
    case dtFmtBCD: put(StrToBcd("1")); break;
    case dtBoolean: put(uint16_t{0xFFFF}); break;
    case dtDate: put(int32_t{739377}); break;
    case dtTime: put(int32_t{3723000}); break;
    case dtDateTime: put(739377.0 * 86400000.0 + 3723000.0); break;
    case dtTimeStamp: put(Stamp(2025, 5, 6, 1, 2, 3)); break;
    case dtTimeStampOffset: {
      // Taking the local offset keeps the hour unchanged when the value goes to a type without an
      // offset and returns, whatever zone the machine is in.
      const int local = UtcOffsetMinutes();
      put(TSQLTimeStampOffset{2025, 5, 6, 1, 2, 3, 0, static_cast<int16_t>(local / 60),
                              static_cast<int16_t>(std::abs(local % 60))});
      break;
    }
    default: break;
  }
}

// The number of bytes SameValue compares. The default of 8 covers 64-bit integers, doubles and
// 64-bit BCD, so a new type of another size needs its own case.
int Width(uint16_t type) {
  switch (type) {
    case dtTinyInt: case dtByte: return 1;
    case dtSmallInt: case dtWord: case dtBoolean: return 2;
    case dtInteger: case dtLongWord: case dtSingle: case dtDate: case dtTime: return 4;
    case dtTimeStamp: return 16;
    case dtTimeStampOffset: return 20;
    case dtFmtBCD: return 34;
    default: return 8;
  }
}

bool SameValue(uint16_t type, const Cell& a, const Cell& b) {
  // Any non-zero pattern is true, so the bits may differ after the trip. Two false values would
  // count as different, which suits a representative that is always true.
  if (type == dtBoolean) return (a.Raw[0] | a.Raw[1]) != 0 && (b.Raw[0] | b.Raw[1]) != 0;
  if (type == dtFmtBCD) {
    TBcd x, y;
    std::memcpy(&x, a.Raw, 34);
    std::memcpy(&y, b.Raw, 34);
    // Decimal records are compared as numbers, because one number can be held with different digit
    // counts and scales.
    return BcdCompare(x, y) == 0;
  }
  return std::memcmp(a.Raw, b.Raw, static_cast<size_t>(Width(type))) == 0;
}

// Relies on the numbers, dates and times having consecutive type codes; Boolean lies outside that
// range and is named separately.
bool IsValueType(uint16_t t) { return (t >= dtTinyInt && t <= dtTimeStampOffset) || t == dtBoolean; }

TEST(CRDataTypeMapValue, EveryValueRegistrationRoundTrips) {
  TConverterManager manager;
  TStringHeap heap;
  int checked = 0;
  for (uint16_t a = 0; a < 40; ++a)
    for (uint16_t b = 0; b < 40; ++b) {
      const TOnDemandConverter* c = manager.GetOnDemandConverter(a, b);
      if (!c) continue;
      // The value type of the pair and the function that leaves it and comes back.
      uint16_t valueType, other;
      TConvertProc there, back;
      // Two kinds of pair are walked. A registration that starts at a value type is run forwards
      // and then back. One that ends at a value type is run only if its reverse does not exist,
      // starting with the back converter. The others are skipped, since their reverse pair is
      // walked from the value side.
      if (IsValueType(a)) {
        valueType = a, other = b, there = c->Converter, back = c->BackConverter;
      } else if (IsValueType(b) && !manager.GetOnDemandConverter(b, a)) {
        valueType = b, other = a, there = c->BackConverter, back = c->Converter;  // one-way: into 29, 31-33
      } else {
        continue;
      }
      if (valueType == dtCurrency && other == dtBCD) there = c->Converter;  // CurrencyToBCD
      Cell source, middle, result;
      Representative(valueType, source);
      std::memset(middle.Raw, 0, sizeof middle.Raw);
      if (other >= dtBlob && other <= dtWideMemo) middle.Blob = NewSharedObject<TBlob>();
      if (other == dtVariant) middle.Object = NewSharedObject<TVariantObject>();

      TConvertInfo info;
      info.StringHeap = &heap;
      info.Source = source.Address(valueType);
      info.Dest = middle.Address(other);
      info.DestLen = Room(other);
      info.FormatSettings = &DefaultFormatSettings();
      TConvertStatus status = there(info);
      // These sources carry both a date and a time of day, so a destination for one of them has to
      // drop the other. Such a pair is expected to report the loss, and its result is not
      // compared.
      const bool partOnly = (valueType == dtDateTime || valueType == dtTimeStamp ||
                             valueType == dtTimeStampOffset) && (other == dtDate || other == dtTime);
      EXPECT_EQ(status, partOnly ? (other == dtDate ? csDataTruncated : csDataTruncated) : csSuccess)
          << a << " -> " << b;
      // The back converter needs the real size of the intermediate value. Byte arrays report it in
      // SourceLen, for instance 4 for an Integer, while arrays by reference and texts report it in
      // DestLen.
      const int32_t length = other == dtBytesByRef ? info.DestLen
                             : (other >= dtBytes && other <= dtExtVarBytes) ? info.SourceLen
                                                                            : info.DestLen;
      if (partOnly) {
        // The strict attempt above need not have stored anything, so the conversion is repeated
        // with errors ignored to give the back converter something to read.
        info.IgnoreConvertErrors = true;
        there(info);
      }

      TConvertInfo backInfo;
      backInfo.StringHeap = &heap;
      backInfo.Source = middle.Address(other);
      backInfo.SourceLen = length;
      backInfo.Dest = result.Address(valueType);
      backInfo.FormatSettings = &DefaultFormatSettings();
      status = back(backInfo);
      // Text (and memo text) read into a time stamp with offset carries no
      // offset (+00:00).
      const bool offsetText = valueType == dtTimeStampOffset &&
                              ((other >= dtString && other <= dtExtWideString) || other == dtMemo ||
                               other == dtWideMemo);
      // For pairs that lose information the back converter is still called, but neither its status
      // nor its value is checked.
      if (!partOnly && !offsetText) {
        EXPECT_EQ(status, csSuccess) << a << " -> " << b << " and back";
        EXPECT_TRUE(SameValue(valueType, source, result)) << a << " -> " << b << " and back";
      }
      ++checked;
      if (middle.Blob) middle.Blob->Release();
      if (middle.Object) middle.Object->Release();
      // These four kinds own a buffer from the heap; the middle value is the only one here that
      // can, since source and result are value types kept in Raw.
      if (other == dtExtString || other == dtExtWideString || other == dtBytesByRef || other == dtExtVarBytes)
        heap.DisposeBuf(middle.Pointer);
    }
  EXPECT_EQ(checked, 468);  // 388 registrations from value types, 80 one-way ones into them
}


// ---------------------------------------------------------------------------
// Every registration between text, byte arrays, large objects, Variants and
// GUIDs: the converter carries a representative value over and the back
// converter brings it home unchanged; every heap buffer, blob and Variant
// object taken on the way is given back.

bool IsWideKind(uint16_t t) { return t == dtWideString || t == dtExtWideString || t == dtWideMemo; }

// A value of a text, byte-array, large-object, Variant or GUID type.
struct Slot {
  // Sized for the DestLen of 76 used in the test below: 76 UTF-16 units with a terminator need 154
  // bytes.
  alignas(8) uint8_t Raw[160];
  void* Pointer = nullptr;
  TBlob* Blob = nullptr;
  TVariantObject* Object = nullptr;
  int32_t Length = 0;  // characters or bytes (fixed texts and byte arrays)

  // Fill copies texts without a terminator and relies on these zeros to end them.
  Slot() { std::memset(Raw, 0, sizeof Raw); }
  void* Address(uint16_t type) {
    switch (type) {
      case dtExtString: case dtExtWideString: case dtBytesByRef: case dtExtVarBytes: return &Pointer;
      case dtBlob: case dtMemo: case dtWideMemo: return &Blob;
      case dtVariant: return &Object;
      default: return Raw;
    }
  }
  // Needs the type because Pointer belongs to the heap only for these four kinds. Blob and Object
  // are released by their own reference counts, and each is set only for its own types.
  void Free(uint16_t type, TStringHeap& heap) {
    if (Blob) Blob->Release();
    if (Object) Object->Release();
    if (type == dtExtString || type == dtExtWideString || type == dtBytesByRef || type == dtExtVarBytes)
      heap.DisposeBuf(Pointer);
    Blob = nullptr, Object = nullptr, Pointer = nullptr;
  }
};

// The value's content as bytes: UTF-8 for 8-bit text, UTF-16 units for wide
// text, the bytes of byte arrays and blobs, a Variant's type and text.
std::string Content(uint16_t type, Slot& s) {
  // Passing the length keeps zero bytes inside the data, which the binary samples contain.
  const auto bytes = [](const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); };
  switch (type) {
    case dtString: case dtGuid: return std::string(reinterpret_cast<const char*>(s.Raw));
    case dtExtString: return s.Pointer ? std::string(static_cast<const char*>(s.Pointer)) : "<null>";
    case dtWideString: {
      std::u16string w(reinterpret_cast<const char16_t*>(s.Raw));
      return bytes(w.data(), w.size() * 2);
    }
    case dtExtWideString: {
      if (!s.Pointer) return "<null>";
      std::u16string w(static_cast<const char16_t*>(s.Pointer));
      return bytes(w.data(), w.size() * 2);
    }
    case dtBytes: return bytes(s.Raw, static_cast<size_t>(s.Length));
    // The count comes from the two-byte prefix, so Length plays no part for this kind and may stay
    // zero.
    case dtVarBytes: return bytes(s.Raw + 2, ReadUnaligned<uint16_t>(s.Raw));
    case dtBytesByRef: return s.Pointer ? bytes(s.Pointer, static_cast<size_t>(s.Length)) : "<null>";
    case dtExtVarBytes:
      return s.Pointer ? bytes(static_cast<uint8_t*>(s.Pointer) + 2, ReadUnaligned<uint16_t>(s.Pointer)) : "<null>";
    case dtBlob: case dtMemo: case dtWideMemo: {
      const std::vector<uint8_t> v = s.Blob->GetAsBytes();
      // The mark in front makes the character width of the blob part of the comparison; a memo
      // that came back with the right bytes but the wrong flag would differ.
      return (s.Blob->IsUnicode ? "U:" : "A:") + bytes(v.data(), v.size());
    }
    case dtVariant:
      // The array counts from zero, so its size is the high bound plus one. Other Variants give
      // their type number, a colon and their text; the test replaces the part before the colon
      // when the type is expected to change.
      if (s.Object->Value.VType() == (varArray | varByte))
        return "bytes:" + bytes(VarArrayData(s.Object->Value), static_cast<size_t>(VarArrayHighBound(s.Object->Value) + 1));
      return std::to_string(s.Object->Value.VType()) + ":" + s.Object->Value.AsString();
    default: return "?";
  }
}

// A representative source of type `type` on its way to `other`: GUID text or
// its 16 bytes where a GUID is involved, non-ASCII text otherwise (UTF-16
// units when a byte array goes to wide text, and bytes with zeros when it
// goes to no text at all).
void Fill(uint16_t type, uint16_t other, Slot& s, TStringHeap& heap) {
  static const std::string kGuid = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  // Characters of one, two and three bytes are mixed: 20 bytes in UTF-8 but only 11 UTF-16 units.
  // A converter that confused bytes with characters would cut the text or run past it.
  static const std::string kText = "\xC3\xA9t\xC3\xA9 \xE2\x9C\x93 \xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82";
  const bool guid = type == dtGuid || other == dtGuid;
  const std::string text = guid ? kGuid : kText;
  const std::u16string wide = Utf8ToUtf16(text);
  std::string raw;  // the bytes of a byte array or blob
  // The GUID case comes first because it overrules the kind of the other side. Its 16 bytes run
  // 00, 11, 22 up to FF, the same order as the digits in the text form.
  if (guid) {
    for (int i = 0; i < 16; ++i) raw += static_cast<char>(i * 0x11);
  } else if (IsWideKind(other)) {
    raw.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  } else if (other <= dtExtWideString || other == dtMemo) {
    raw = text;
  } else {
    // The length is given explicitly since the literal contains zero bytes; without it the string
    // would end after the first byte.
    raw = std::string("\x01\x00\x02\xFF\x00zz", 7);
  }
  switch (type) {
    case dtString: case dtGuid:
      std::memcpy(s.Raw, text.data(), text.size());
      s.Length = static_cast<int32_t>(text.size());
      break;
    case dtExtString:
      s.Pointer = heap.AllocStr(text.data(), static_cast<int32_t>(text.size()));
      s.Length = static_cast<int32_t>(text.size());
      break;
    case dtWideString:
      std::memcpy(s.Raw, wide.data(), wide.size() * 2);
      s.Length = static_cast<int32_t>(wide.size());
      break;
    case dtExtWideString:
      s.Pointer = heap.AllocWideStr(wide.data(), static_cast<int32_t>(wide.size()));
      s.Length = static_cast<int32_t>(wide.size());
      break;
    case dtBytes:
      std::memcpy(s.Raw, raw.data(), raw.size());
      s.Length = static_cast<int32_t>(raw.size());
      break;
    case dtVarBytes:
      // The prefix is written in front and Length stays zero, so the converter has to find the
      // size in the data itself.
      WriteUnaligned<uint16_t>(s.Raw, static_cast<uint16_t>(raw.size()));
      std::memcpy(s.Raw + 2, raw.data(), raw.size());
      break;
    case dtBytesByRef:
      s.Pointer = heap.NewBuf(static_cast<int32_t>(raw.size()));
      std::memcpy(s.Pointer, raw.data(), raw.size());
      s.Length = static_cast<int32_t>(raw.size());
      break;
    case dtExtVarBytes:
      // Two bytes more than the content, for the length prefix.
      s.Pointer = heap.NewBuf(static_cast<int32_t>(raw.size()) + 2);
      WriteUnaligned<uint16_t>(s.Pointer, static_cast<uint16_t>(raw.size()));
      std::memcpy(static_cast<uint8_t*>(s.Pointer) + 2, raw.data(), raw.size());
      break;
    case dtBlob:
      s.Blob = NewSharedObject<TBlob>(false);
      s.Blob->SetAsBytes(std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
      break;
    case dtMemo:
      s.Blob = NewSharedObject<TBlob>(false);
      s.Blob->SetAsString(text);
      break;
    case dtWideMemo:
      s.Blob = NewSharedObject<TBlob>(true);
      s.Blob->SetAsWideString(wide);
      break;
    case dtVariant:
      s.Object = NewSharedObject<TVariantObject>();
      s.Object->Value = Variant(std::string_view(text));
      break;
    default: break;
  }
}

// An empty destination of type `type`.
void Prepare(uint16_t type, Slot& s) {
  if (type == dtBlob || type == dtMemo) s.Blob = NewSharedObject<TBlob>(false);
  if (type == dtWideMemo) s.Blob = NewSharedObject<TBlob>(true);
  if (type == dtVariant) s.Object = NewSharedObject<TVariantObject>();
}

TEST(CRDataTypeMapValue, EveryOtherRegistrationRoundTrips) {
  TConverterManager manager;
  TStringHeap heap;
  int checked = 0;
  for (uint16_t a = 0; a < 40; ++a)
    for (uint16_t b = 0; b < 40; ++b) {
      const TOnDemandConverter* c = manager.GetOnDemandConverter(a, b);
      // Pairs with a value type on either side belong to the walk above. Of those, 158 lead into a
      // value type and have a registered reverse, so their functions are run from that side.
      if (!c || IsValueType(a) || IsValueType(b)) continue;
      ++checked;
      Slot source, middle, result;
      Fill(a, b, source, heap);
      Prepare(b, middle);
      Prepare(a, result);

      TConvertInfo info;
      info.StringHeap = &heap;
      info.Source = source.Address(a);
      info.SourceLen = source.Length;
      info.Dest = middle.Address(b);
      // Enough for each sample, yet still within Slot::Raw when the destination is wide text,
      // where each of the 76 units takes two bytes.
      info.DestLen = 76;
      info.FormatSettings = &DefaultFormatSettings();
      EXPECT_EQ(c->Converter(info), csSuccess) << a << " -> " << b;
      // DestLen now holds the size the converter wrote, and it becomes the SourceLen of the way
      // back; the two statements must stay in this order around the call.
      middle.Length = info.DestLen;

      TConvertInfo back;
      back.StringHeap = &heap;
      back.Source = middle.Address(b);
      back.SourceLen = middle.Length;
      back.Dest = result.Address(a);
      back.DestLen = 76;
      back.FormatSettings = &DefaultFormatSettings();
      EXPECT_EQ(c->BackConverter(back), csSuccess) << b << " -> " << a << " (back)";
      result.Length = back.DestLen;
      std::string expected = Content(a, source);
      // A Variant is the one source that may return in another form, since the intermediate type
      // decides what kind of value is built from it. For all other sources the content must come
      // back exactly as it was.
      if (a == dtVariant && IsWideKind(b)) {
        expected.replace(0, expected.find(':'), std::to_string(varOleStr));  // comes back as a wide string
      } else if (a == dtVariant && b >= dtBytes && b <= dtExtVarBytes) {
        // An 8-bit string gives its characters and its terminating zero, and
        // comes back as a byte array.
        expected = "bytes:" + expected.substr(expected.find(':') + 1) + std::string(1, '\0');
      }
      EXPECT_EQ(Content(a, result), expected) << a << " -> " << b << " and back";

      // Each slot is freed with the type it was filled for, because the type decides whether
      // Pointer goes back to the heap.
      source.Free(a, heap);
      middle.Free(b, heap);
      result.Free(a, heap);
    }
  EXPECT_EQ(checked, 130);  // with the 468 of the walk above, every function of all 756
}

}  // namespace
}  // namespace ostrix
