/*
 * Checks the converters that read a blob, memo or wide memo and write numbers, dates, text, byte
 * arrays, Variants or another blob slot. A test puts bytes into a BlobSlot, wraps the slot's
 * address and a destination in a TConvertInfo, calls one converter, and then looks at the status,
 * the destination and the lengths written back. Many cases run twice: without ignore a failed
 * conversion must leave the destination alone, and with ignore it must write a defined fallback or
 * a cut value under the same status. Destinations are therefore preset with marker values. Heap
 * strings and shared blobs are also checked by their reference counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "convert/CRDataTypeMap.h"

namespace ostrix {
namespace {

// A blob held by the test, and the slot (record variable) converters read.
struct BlobSlot {
  // ref owns the one counted reference, while slot borrows the same pointer without counting it.
  // The tests must not release slot themselves.
  explicit BlobSlot(bool unicode = false) : ref(NewSharedObject<TBlob>(unicode)), slot(ref.get()) {}
  BlobSlot(std::vector<uint8_t> bytes, bool unicode = false) : BlobSlot(unicode) {
    // With no bytes the write is skipped and the blob stays at length zero, the case the
    // converters treat as a zero value.
    if (!bytes.empty()) ref->Write(0, static_cast<uint32_t>(bytes.size()), bytes.data());
  }
  static BlobSlot Text(std::string_view utf8) {
    return BlobSlot(std::vector<uint8_t>(utf8.begin(), utf8.end()));
  }
  static BlobSlot Wide(std::u16string_view text) {
    BlobSlot b(true);
    // Write takes a byte count, hence two bytes for each UTF-16 unit.
    b.ref->Write(0, static_cast<uint32_t>(text.size() * 2), text.data());
    return b;
  }
  // Must stay declared before slot: members are initialised in declaration order, and slot is read
  // from ref.
  TSharedObjectRef<TBlob> ref;
  TBlob* slot;
};

// Converters write SourceLen, SourceOffset and DestLen back into the info, so most tests build a
// new one for each call rather than reuse a changed one.
TConvertInfo Info(void* source, void* dest, int32_t destLen = 0, bool ignore = false) {
  TConvertInfo ci;
  ci.Source = source;
  ci.Dest = dest;
  ci.DestLen = destLen;
  ci.IgnoreConvertErrors = ignore;
  return ci;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> v;
  for (int x : values) v.push_back(static_cast<uint8_t>(x));
  return v;
}

// Copies the object's bytes in memory order. The tests use it both to fill blobs and to compare
// whole records at once, any padding included. T has to be trivially copyable.
template <class T>
std::vector<uint8_t> ImageOf(const T& value) {
  std::vector<uint8_t> v(sizeof value);
  std::memcpy(v.data(), &value, sizeof value);
  return v;
}

// ---------------------------------------------------------------------------
// dtBlob into fixed-width destinations: the bytes are the value's image.

TEST(BlobConverters, ImagesOfEveryWidth) {
  // width is the size of the destination in bytes and also the one non-zero blob length that the
  // converter accepts.
  struct Case {
    TConvertProc proc;
    int width;
  };
  const Case cases[] = {
      {&TDataConverters::BlobToTinyInt, 1},  {&TDataConverters::BlobToByte, 1},
      {&TDataConverters::BlobToSmallInt, 2}, {&TDataConverters::BlobToWord, 2},
      {&TDataConverters::BlobToInteger, 4},  {&TDataConverters::BlobToLongWord, 4},
      {&TDataConverters::BlobToSingle, 4},   {&TDataConverters::BlobToInt64, 8},
      {&TDataConverters::BlobToUInt64, 8},   {&TDataConverters::BlobToFloat, 8},
      {&TDataConverters::BlobToExtended, 8}, {&TDataConverters::BlobToBCD, 8},
      {&TDataConverters::BlobToFmtBCD, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<uint8_t> image(static_cast<size_t>(c.width));
    // Neighbouring bytes differ, so a shifted or swapped copy shows up. Values wrap at a byte: for
    // i = 15 the product 0x110 is stored as 0x10.
    for (int i = 0; i < c.width; ++i) image[static_cast<size_t>(i)] = static_cast<uint8_t>(0x11 * (i + 1));
    BlobSlot exact(image);
    // Larger than the widest case, 34 bytes, so that dest[width] exists as a guard byte.
    uint8_t dest[40];
    std::memset(dest, 0xEE, sizeof dest);
    TConvertInfo ci = Info(&exact.slot, dest);
    EXPECT_EQ(c.proc(ci), csSuccess);
    EXPECT_EQ(std::memcmp(dest, image.data(), image.size()), 0);
    EXPECT_EQ(dest[c.width], 0xEE);  // nothing beyond the width

    BlobSlot empty;
    ci = Info(&empty.slot, dest);
    EXPECT_EQ(c.proc(ci), csSuccess);
    // An empty blob is a success and clears the whole width. dest still held the image from the
    // call before, so the zeros must have been written.
    EXPECT_EQ(std::vector<uint8_t>(dest, dest + c.width), std::vector<uint8_t>(static_cast<size_t>(c.width)));

    // One byte too many: refused; with ignore the first width bytes.
    image.push_back(0x99);
    BlobSlot longer(image);
    std::memset(dest, 0xEE, sizeof dest);
    ci = Info(&longer.slot, dest);
    EXPECT_EQ(c.proc(ci), csInvalidBlobValue);
    EXPECT_EQ(dest[0], 0xEE);
    ci = Info(&longer.slot, dest, 0, true);
    EXPECT_EQ(c.proc(ci), csInvalidBlobValue);
    EXPECT_EQ(std::memcmp(dest, image.data(), static_cast<size_t>(c.width)), 0);
  }
}

TEST(BlobConverters, ShortImageKeepsTheRestOfTheDestination) {
  BlobSlot three(Bytes({1, 2, 3}));
  int32_t value = 0x7F000000;
  TConvertInfo ci = Info(&three.slot, &value);
  EXPECT_EQ(TDataConverters::BlobToInteger(ci), csInvalidBlobValue);
  EXPECT_EQ(value, 0x7F000000);
  ci = Info(&three.slot, &value, 0, true);
  EXPECT_EQ(TDataConverters::BlobToInteger(ci), csInvalidBlobValue);
  // The three bytes replace the low end of the little-endian integer and the top byte 0x7F
  // survives: 01 02 03 7F in memory reads as 0x7F030201.
  EXPECT_EQ(value, 0x7F030201);

  double d = 0;
  BlobSlot image(ImageOf(2.5));
  ci = Info(&image.slot, &d);
  EXPECT_EQ(TDataConverters::BlobToFloat(ci), csSuccess);
  EXPECT_EQ(d, 2.5);
}

TEST(BlobConverters, Boolean) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ignore;
    TConvertStatus status;
    uint16_t value;
  };
  // Two bytes are expected, and a non-zero bit in either makes the value true, normalised to
  // 0xFFFF: 00 80 gives 0xFFFF just as 01 00 does. A wrong length is reported even when ignore
  // lets a value through.
  const Case cases[] = {
      {{}, false, csSuccess, 0},
      {Bytes({1, 0}), false, csSuccess, 0xFFFF},
      {Bytes({0, 0}), false, csSuccess, 0},
      {Bytes({0, 0x80}), false, csSuccess, 0xFFFF},
      {Bytes({1}), false, csInvalidBlobValue, 0x1234},  // not written
      {Bytes({1}), true, csInvalidBlobValue, 0xFFFF},
      {Bytes({0, 0, 1}), true, csInvalidBlobValue, 0},  // the first two bytes
  };
  for (const Case& c : cases) {
    BlobSlot blob(c.bytes);
    uint16_t dest = 0x1234;
    TConvertInfo ci = Info(&blob.slot, &dest, 0, c.ignore);
    EXPECT_EQ(TDataConverters::BlobToBoolean(ci), c.status);
    EXPECT_EQ(dest, c.value);
  }
}

TEST(BlobConverters, DatesAndTimesAreChecked) {
  // Day numbers and times of day: negative is invalid.
  BlobSlot minusOne(ImageOf<int32_t>(-1));
  int32_t day = 5;
  TConvertInfo ci = Info(&minusOne.slot, &day);
  EXPECT_EQ(TDataConverters::BlobToDate(ci), csInvalidDateTimeValue);
  ci = Info(&minusOne.slot, &day, 0, true);
  EXPECT_EQ(TDataConverters::BlobToDate(ci), csInvalidDateTimeValue);
  // The fallback for a date is day 693594, which stands for 1899-12-30, date-time 0. A time falls
  // back to 0 milliseconds.
  EXPECT_EQ(day, 693594);
  int32_t ms = 5;
  ci = Info(&minusOne.slot, &ms, 0, true);
  EXPECT_EQ(TDataConverters::BlobToTime(ci), csInvalidDateTimeValue);
  EXPECT_EQ(ms, 0);
  BlobSlot good(ImageOf<int32_t>(739000));
  ci = Info(&good.slot, &day);
  EXPECT_EQ(TDataConverters::BlobToDate(ci), csSuccess);
  EXPECT_EQ(day, 739000);
  // Two bytes are too few for a day number, so the length status is returned and not the date
  // status.
  BlobSlot shortDate(Bytes({1, 2}));
  ci = Info(&shortDate.slot, &day);
  EXPECT_EQ(TDataConverters::BlobToDate(ci), csInvalidBlobValue);

  // Date-times: negative milliseconds or a NaN fail; with ignore date-time 0.
  const double zero = 693594.0 * 86400000.0;
  for (double bad : {-1.0, std::nan("")}) {
    BlobSlot blob(ImageOf(bad));
    double dt = 1;
    ci = Info(&blob.slot, &dt);
    EXPECT_EQ(TDataConverters::BlobToDateTime(ci), csInvalidDateTimeValue);
    ci = Info(&blob.slot, &dt, 0, true);
    EXPECT_EQ(TDataConverters::BlobToDateTime(ci), csInvalidDateTimeValue);
    EXPECT_EQ(dt, zero);
  }
  // Seven bytes of 0x01 would make a tiny positive double, which passes the range check. The
  // fallback below is thus caused by the length alone.
  BlobSlot sevenBytes(std::vector<uint8_t>(7, 1));
  double dt = 1;
  ci = Info(&sevenBytes.slot, &dt, 0, true);
  EXPECT_EQ(TDataConverters::BlobToDateTime(ci), csInvalidBlobValue);
  EXPECT_EQ(dt, zero);  // any failure with ignore writes date-time 0
}

TEST(BlobConverters, TimeStamps) {
  auto stamp = [](int y, int mo, int d, int h, int mi, int s) {
    TSQLTimeStamp ts;
    ts.Year = static_cast<int16_t>(y);
    ts.Month = static_cast<uint16_t>(mo);
    ts.Day = static_cast<uint16_t>(d);
    ts.Hour = static_cast<uint16_t>(h);
    ts.Minute = static_cast<uint16_t>(mi);
    ts.Second = static_cast<uint16_t>(s);
    return ts;
  };
  struct Case {
    TSQLTimeStamp ts;
    TConvertStatus status;
  };
  // A stamp whose date part is all zero passes, with or without a time. Otherwise the date must
  // exist and the hour must be below 24: 29 February is accepted for 2024 and refused for 2023.
  const Case cases[] = {
      {stamp(0, 0, 0, 0, 0, 0), csSuccess},  {stamp(2024, 13, 1, 0, 0, 0), csInvalidSQLTimeStampValue},
      {stamp(0, 0, 0, 12, 30, 0), csSuccess}, {stamp(2024, 2, 29, 0, 0, 0), csSuccess},
      {stamp(2023, 2, 29, 0, 0, 0), csInvalidSQLTimeStampValue}, {stamp(2024, 1, 1, 24, 0, 0), csInvalidSQLTimeStampValue},
  };
  const TSQLTimeStamp dateTimeZero = stamp(1899, 12, 30, 0, 0, 0);
  for (const Case& c : cases) {
    BlobSlot blob(ImageOf(c.ts));
    // A valid stamp that occurs in none of the cases, so an untouched destination can be told from
    // both a copied stamp and the fallback.
    TSQLTimeStamp dest = stamp(2000, 1, 1, 1, 1, 1);
    TConvertInfo ci = Info(&blob.slot, &dest);
    EXPECT_EQ(TDataConverters::BlobToTimeStamp(ci), c.status);
    const TSQLTimeStamp expected = c.status == csSuccess ? c.ts : stamp(2000, 1, 1, 1, 1, 1);
    EXPECT_EQ(ImageOf(dest), ImageOf(expected));
    ci = Info(&blob.slot, &dest, 0, true);
    EXPECT_EQ(TDataConverters::BlobToTimeStamp(ci), c.status);
    EXPECT_EQ(ImageOf(dest), ImageOf(c.status == csSuccess ? c.ts : dateTimeZero));
  }

  // A size mismatch is reported before the stamp check.
  BlobSlot eight(std::vector<uint8_t>(8, 0xFF));
  TSQLTimeStamp dest{};
  TConvertInfo ci = Info(&eight.slot, &dest);
  EXPECT_EQ(TDataConverters::BlobToTimeStamp(ci), csInvalidBlobValue);
  ci = Info(&eight.slot, &dest, 0, true);
  EXPECT_EQ(TDataConverters::BlobToTimeStamp(ci), csInvalidBlobValue);
  EXPECT_EQ(ImageOf(dest), ImageOf(dateTimeZero));  // the stamp read was invalid

  // With offset: the minute is checked, the hour is not.
  TSQLTimeStampOffset offset{};
  offset.Year = 2024;
  offset.Month = 5;
  offset.Day = 6;
  offset.TimeZoneHour = 40;
  offset.TimeZoneMinute = 30;
  BlobSlot hour40(ImageOf(offset));
  TSQLTimeStampOffset out{};
  ci = Info(&hour40.slot, &out);
  EXPECT_EQ(TDataConverters::BlobToTimeStampOffset(ci), csSuccess);
  EXPECT_EQ(ImageOf(out), ImageOf(offset));
  offset.TimeZoneMinute = 75;
  BlobSlot minute75(ImageOf(offset));
  out = {};
  ci = Info(&minute75.slot, &out);
  EXPECT_EQ(TDataConverters::BlobToTimeStampOffset(ci), csInvalidSQLTimeStampValue);
  EXPECT_EQ(out.Year, 0);  // not written
  ci = Info(&minute75.slot, &out, 0, true);
  EXPECT_EQ(TDataConverters::BlobToTimeStampOffset(ci), csInvalidSQLTimeStampValue);
  // Unlike BlobToTimeStamp, which falls back to 1899-12-30 as a whole, a bad offset minute costs
  // only the minute: it becomes 0, while the date and the hour 40 are kept.
  EXPECT_EQ(out.Year, 2024);
  EXPECT_EQ(out.TimeZoneHour, 40);
  EXPECT_EQ(out.TimeZoneMinute, 0);
}

// ---------------------------------------------------------------------------
// Memos into numbers, Boolean and dates: the text rule of dtString.

TEST(MemoConverters, ParseLikeTheTextConverters) {
  // Three converters for one destination type. text is the reference, and the two memo versions
  // must match its status and its output byte for byte.
  struct Dest {
    TConvertProc memo, wideMemo, text;
  };
// Pasting D into all three names keeps each row on a single destination type.
#define OSTRIX_DEST(D) {&TDataConverters::MemoTo##D, &TDataConverters::WideMemoTo##D, &TDataConverters::StringTo##D}
  const Dest dests[] = {OSTRIX_DEST(TinyInt), OSTRIX_DEST(Byte),      OSTRIX_DEST(SmallInt),
                        OSTRIX_DEST(Word),    OSTRIX_DEST(Integer),   OSTRIX_DEST(LongWord),
                        OSTRIX_DEST(Int64),   OSTRIX_DEST(UInt64),    OSTRIX_DEST(Single),
                        OSTRIX_DEST(Float),   OSTRIX_DEST(Extended),  OSTRIX_DEST(BCD),
                        OSTRIX_DEST(FmtBCD),  OSTRIX_DEST(Boolean),   OSTRIX_DEST(Date),
                        OSTRIX_DEST(Time),    OSTRIX_DEST(DateTime),  OSTRIX_DEST(TimeStamp),
                        OSTRIX_DEST(TimeStampOffset)};
#undef OSTRIX_DEST
  // Each text goes to every destination, so most pairs do not fit and the failure paths are
  // compared too. 1e400 exceeds the range of a double, 99999 that of 16 bits, and 1.23456 has more
  // decimals than DestScale 2.
  const std::u16string texts[] = {u" 42 ", u"12.7", u"-300", u"1e400", u"abc", u"", u"true",
                                  u"2024-02-29", u"2024-02-29 10:20:30", u"10:20:30", u"1.23456", u"99999"};
  for (const std::u16string& text : texts) {
    const std::string utf8 = WideStringToUtf8(text);
    BlobSlot memo = BlobSlot::Text(utf8);
    BlobSlot wide = BlobSlot::Wide(text);
    for (bool ignore : {false, true}) {
      for (const Dest& d : dests) {
        SCOPED_TRACE(utf8 + (ignore ? " ignore" : ""));
        uint8_t expected[40], fromMemo[40], fromWide[40];
        // With equal markers in all three buffers, comparing the full 40 bytes also proves that
        // the same bytes were left unwritten.
        std::memset(expected, 0xAB, sizeof expected);
        std::memset(fromMemo, 0xAB, sizeof fromMemo);
        std::memset(fromWide, 0xAB, sizeof fromWide);
        // The same info serves all three calls. Only the source, the destination and SourceLen are
        // reset, so length limit, scale, format and ignore flag carry over to the memo converters.
        TConvertInfo ci = Info(const_cast<char*>(utf8.c_str()), expected, 6, ignore);
        ci.SourceLen = static_cast<int32_t>(utf8.size());
        ci.DestScale = 2;
        ci.Format = d.text == &TDataConverters::StringToTime ? "hh:nn:ss" : "";
        const TConvertStatus status = d.text(ci);
        ci.Source = &memo.slot;
        ci.Dest = fromMemo;
        // Cleared so that the check below shows the converter taking the length from the blob.
        ci.SourceLen = 0;
        EXPECT_EQ(d.memo(ci), status);
        EXPECT_EQ(std::memcmp(fromMemo, expected, sizeof expected), 0);
        EXPECT_EQ(ci.SourceLen, static_cast<int32_t>(utf8.size()));
        ci.Source = &wide.slot;
        ci.Dest = fromWide;
        EXPECT_EQ(d.wideMemo(ci), status);
        EXPECT_EQ(std::memcmp(fromWide, expected, sizeof expected), 0);
        // A wide memo reports UTF-16 units where a memo reports bytes. The numbers agree here
        // because the texts are all ASCII.
        EXPECT_EQ(ci.SourceLen, static_cast<int32_t>(text.size()));
      }
    }
  }
}

TEST(MemoConverters, ParsedValuesAndOffset) {
  BlobSlot memo = BlobSlot::Text(" 42 ");
  int32_t i = 0;
  TConvertInfo ci = Info(&memo.slot, &i);
  EXPECT_EQ(TDataConverters::MemoToInteger(ci), csSuccess);
  EXPECT_EQ(i, 42);

  BlobSlot fraction = BlobSlot::Text("12.7");
  int16_t s = 5;
  ci = Info(&fraction.slot, &s);
  // Dropping the .7 counts as a failure, so s keeps 5. With ignore the value is cut toward zero to
  // 12 under the same status.
  EXPECT_EQ(TDataConverters::MemoToSmallInt(ci), csFractionTruncated);
  EXPECT_EQ(s, 5);
  ci = Info(&fraction.slot, &s, 0, true);
  EXPECT_EQ(TDataConverters::MemoToSmallInt(ci), csFractionTruncated);
  EXPECT_EQ(s, 12);

  // The text starts at SourceOffset (characters of a wide memo).
  BlobSlot wide = BlobSlot::Wide(u"xé17");
  ci = Info(&wide.slot, &i);
  ci.SourceOffset = 2;
  EXPECT_EQ(TDataConverters::WideMemoToInteger(ci), csSuccess);
  EXPECT_EQ(i, 17);
  // The offset is used up by the call: four units less two leave SourceLen 2, and SourceOffset
  // returns to 0. To skip the same units again, a caller must set it anew.
  EXPECT_EQ(ci.SourceOffset, 0);
  EXPECT_EQ(ci.SourceLen, 2);

  BlobSlot bcd = BlobSlot::Text("1.5");
  int64_t scaled = 0;
  ci = Info(&bcd.slot, &scaled);
  EXPECT_EQ(TDataConverters::MemoToBCD(ci), csSuccess);
  // The BCD destination is an integer with four implied decimals: 1.5 * 10000 = 15000.
  EXPECT_EQ(scaled, 15000);
}

// ---------------------------------------------------------------------------
// Text destinations

TEST(LongTextConverters, BlobBytesBecomeTextUnchanged) {
  BlobSlot blob(Bytes({0x41, 0x42, 0x43, 0x44, 0x45}));
  char16_t wide[8];
  TConvertInfo ci = Info(&blob.slot, wide, 8);
  EXPECT_EQ(TDataConverters::BlobToWideString(ci), csSuccess);
  // The raw bytes are taken as little-endian units: 41 42 becomes 0x4241. The odd fifth byte is
  // dropped, and both lengths count units, 5 / 2 = 2.
  EXPECT_EQ(std::u16string(wide), std::u16string({char16_t(0x4241), char16_t(0x4443)}));
  EXPECT_EQ(ci.DestLen, 2);
  EXPECT_EQ(ci.SourceLen, 2);

  char text[8];
  ci = Info(&blob.slot, text, 8);
  ci.SourceOffset = 1;
  EXPECT_EQ(TDataConverters::MemoToString(ci), csSuccess);
  EXPECT_STREQ(text, "BCDE");
  EXPECT_EQ(ci.SourceLen, 4);
  EXPECT_EQ(ci.SourceOffset, 0);
  EXPECT_EQ(ci.DestLen, 4);

  // An offset at or beyond the end gives empty text.
  for (int32_t offset : {5, 9}) {
    ci = Info(&blob.slot, text, 8);
    ci.SourceOffset = offset;
    EXPECT_EQ(TDataConverters::MemoToString(ci), csSuccess);
    EXPECT_STREQ(text, "");
    // SourceLen is the plain difference, so offset 9 leaves -4. Code that reads it back must be
    // ready for a negative length.
    EXPECT_EQ(ci.SourceLen, 5 - offset);
  }
}

TEST(LongTextConverters, CutsKeepCharactersWhole) {
  // Too long without ignore: nothing written.
  BlobSlot memo = BlobSlot::Text("aé");  // 61 C3 A9
  char text[8] = "zzzzzzz";
  TConvertInfo ci = Info(&memo.slot, text, 2);
  EXPECT_EQ(TDataConverters::MemoToString(ci), csStringTruncated);
  EXPECT_STREQ(text, "zzzzzzz");
  ci = Info(&memo.slot, text, 2, true);
  EXPECT_EQ(TDataConverters::MemoToString(ci), csStringTruncated);
  EXPECT_STREQ(text, "a");  // not the first byte of é
  EXPECT_EQ(ci.DestLen, 1);

  // A memo decoded into UTF-16 fits one unit.
  BlobSlot letter = BlobSlot::Text("é");
  char16_t wide[4] = {u'z', u'z', u'z', 0};
  ci = Info(&letter.slot, wide, 1);
  EXPECT_EQ(TDataConverters::MemoToWideString(ci), csSuccess);
  // DestLen leaves out the terminator: with DestLen 1 the zero goes to wide[1]. A text destination
  // therefore needs room for one unit more than DestLen.
  EXPECT_EQ(std::u16string(wide), u"é");
  EXPECT_EQ(ci.DestLen, 1);

  // A wide memo encoded into UTF-8 needs two bytes.
  BlobSlot wideLetter = BlobSlot::Wide(u"é");
  std::strcpy(text, "zz");
  ci = Info(&wideLetter.slot, text, 1);
  EXPECT_EQ(TDataConverters::WideMemoToString(ci), csStringTruncated);
  EXPECT_STREQ(text, "zz");
  ci = Info(&wideLetter.slot, text, 1, true);
  EXPECT_EQ(TDataConverters::WideMemoToString(ci), csStringTruncated);
  EXPECT_STREQ(text, "");  // the letter is not split
  ci = Info(&wideLetter.slot, text, 2);
  EXPECT_EQ(TDataConverters::WideMemoToString(ci), csSuccess);
  EXPECT_STREQ(text, "é");

  // A surrogate pair is kept whole.
  BlobSlot pair = BlobSlot::Wide(u"a\U0001F600");
  // The text has three units. A cut at two would keep half of the surrogate pair, so the pair is
  // dropped and one unit of room stays unused.
  ci = Info(&pair.slot, wide, 2, true);
  EXPECT_EQ(TDataConverters::WideMemoToWideString(ci), csStringTruncated);
  EXPECT_EQ(std::u16string(wide), u"a");
  ci = Info(&pair.slot, wide, 3);
  EXPECT_EQ(TDataConverters::WideMemoToWideString(ci), csSuccess);
  EXPECT_EQ(std::u16string(wide), u"a\U0001F600");
  // A memo read with room for three bytes per unit is cut before a 4-byte
  // sequence it cannot hold whole.
  BlobSlot emoji = BlobSlot::Text("a\xF0\x9F\x98\x80");
  wide[0] = u'z';
  ci = Info(&emoji.slot, wide, 1);
  EXPECT_EQ(TDataConverters::MemoToWideString(ci), csStringTruncated);
  EXPECT_EQ(wide[0], u'z');
  // Room for one unit means reading three of the five bytes, 61 F0 9F. The unfinished sequence is
  // discarded and the letter a remains.
  ci = Info(&emoji.slot, wide, 1, true);
  EXPECT_EQ(TDataConverters::MemoToWideString(ci), csStringTruncated);
  EXPECT_EQ(std::u16string(wide), u"a");
}

TEST(LongTextConverters, HeapDestinations) {
  TStringHeap heap;
  // An Ext destination is a slot holding a heap pointer or null. The converter stores a new string
  // there and releases the old one, so the slot must not hold anything the heap did not allocate.
  void* slot = heap.AllocStr("previous");
  void* old = slot;
  heap.AddRef(old);  // a second holder, to watch the release
  BlobSlot memo = BlobSlot::Text("memo");
  TConvertInfo ci = Info(&memo.slot, &slot, 100);
  ci.StringHeap = &heap;
  ci.DestOffset = 2;
  EXPECT_EQ(TDataConverters::MemoToExtString(ci), csSuccess);
  // DestOffset 2 keeps the first two characters of the old string, pr, and appends the memo.
  // DestLen returns the total, 2 + 4 = 6.
  EXPECT_STREQ(static_cast<const char*>(slot), "prmemo");
  EXPECT_EQ(ci.DestLen, 6);
  EXPECT_EQ(TStringHeap::BufRefCount(old), TStringHeap::RefOne);  // released once
  // The slots are plain pointers, so the test gives back the watcher's reference and the new
  // string by hand.
  heap.DisposeBuf(old);
  heap.DisposeBuf(slot);

  void* wide = nullptr;
  BlobSlot wideMemo = BlobSlot::Wide(u"wide é");
  ci = Info(&wideMemo.slot, &wide, 100);
  ci.StringHeap = &heap;
  EXPECT_EQ(TDataConverters::WideMemoToExtWideString(ci), csSuccess);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(wide)), u"wide é");
  ci = Info(&wideMemo.slot, &wide, 100);
  ci.StringHeap = &heap;
  void* ansi = nullptr;
  // Redirected before the call, so the string held by wide is left alone.
  ci.Dest = &ansi;
  EXPECT_EQ(TDataConverters::WideMemoToExtString(ci), csSuccess);
  EXPECT_STREQ(static_cast<const char*>(ansi), "wide é");
  // The text has six units, but é takes two bytes in UTF-8. Here SourceLen counts the encoded
  // bytes, not the units of the memo.
  EXPECT_EQ(ci.SourceLen, 7);
  ci = Info(&memo.slot, &wide, 100);
  ci.StringHeap = &heap;
  EXPECT_EQ(TDataConverters::MemoToExtWideString(ci), csSuccess);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(wide)), u"memo");
  BlobSlot raw(Bytes({'h', 0, 'i', 0}));
  ci = Info(&raw.slot, &wide, 100);
  ci.StringHeap = &heap;
  EXPECT_EQ(TDataConverters::BlobToExtWideString(ci), csSuccess);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(wide)), u"hi");
  heap.DisposeBuf(wide);
  heap.DisposeBuf(ansi);
}

TEST(LongTextConverters, KindAndSlotChecks) {
  BlobSlot wide = BlobSlot::Wide(u"ab");
  BlobSlot memo = BlobSlot::Text("ab");
  char text[8];
  char16_t units[8];
  TConvertInfo ci = Info(&wide.slot, text, 8);
  // The MemoTo converters for text and numbers insist on a blob that is not Unicode, and the
  // WideMemoTo ones on a Unicode blob. A mix-up raises an assertion instead of returning a status.
  EXPECT_THROW(TDataConverters::MemoToString(ci), EAssertionFailed);
  int32_t number = 0;
  ci = Info(&wide.slot, &number);
  EXPECT_THROW(TDataConverters::MemoToInteger(ci), EAssertionFailed);
  ci = Info(&memo.slot, units, 8);
  EXPECT_THROW(TDataConverters::WideMemoToWideString(ci), EAssertionFailed);
  ci = Info(&memo.slot, units, 8);
  EXPECT_EQ(TDataConverters::BlobToWideString(ci), csSuccess);  // no kind check

  // The slot itself exists but holds no blob, which is an error and not the same as an empty blob.
  TBlob* none = nullptr;
  int32_t value = 0;
  const TConvertProc procs[] = {&TDataConverters::BlobToInteger, &TDataConverters::MemoToInteger,
                                &TDataConverters::WideMemoToString, &TDataConverters::MemoToBytes,
                                &TDataConverters::BlobToVariant, &TDataConverters::MemoToWideMemo};
  for (TConvertProc proc : procs) {
    // value does not suit most of these converters as a destination. That does no harm because the
    // assertion has to come before any write.
    ci = Info(&none, &value, 4);
    try {
      proc(ci);
      ADD_FAILURE() << "an empty blob variable passed";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Unit, "CRDataTypeMap");
      EXPECT_GT(e.Line, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Byte arrays, Variants

TEST(LongByteConverters, Bytes) {
  BlobSlot memo = BlobSlot::Text("0123456789");
  uint8_t dest[16];
  std::memset(dest, 0xEE, sizeof dest);
  TConvertInfo ci = Info(&memo.slot, dest, 4);
  EXPECT_EQ(TDataConverters::MemoToBytes(ci), csBinaryTruncated);
  EXPECT_EQ(dest[0], 0xEE);
  // The full length is reported even when the copy is refused, so a caller can see how much room
  // was needed.
  EXPECT_EQ(ci.SourceLen, 10);
  ci = Info(&memo.slot, dest, 4, true);
  EXPECT_EQ(TDataConverters::MemoToBytes(ci), csBinaryTruncated);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), 4), "0123");
  EXPECT_EQ(dest[4], 0xEE);
  EXPECT_EQ(ci.DestLen, 4);

  ci = Info(&memo.slot, dest, 16);
  ci.SourceOffset = 7;
  // Offset 7 leaves the bytes 789, which go in after dest[0]. That byte still holds the 0 of the
  // previous call, and DestLen becomes 1 + 3 = 4.
  ci.DestOffset = 1;
  EXPECT_EQ(TDataConverters::MemoToBytes(ci), csSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), 4), "0789");
  EXPECT_EQ(ci.DestLen, 4);
  EXPECT_EQ(ci.SourceLen, 3);

  // No room at all (DestOffset beyond DestLen) writes nothing.
  std::memset(dest, 0xEE, sizeof dest);
  ci = Info(&memo.slot, dest, 2, true);
  ci.DestOffset = 5;
  EXPECT_EQ(TDataConverters::MemoToBytes(ci), csBinaryTruncated);
  EXPECT_EQ(dest[5], 0xEE);

  // A wide memo gives its UTF-16 bytes; VarBytes lead with the length word.
  BlobSlot wide = BlobSlot::Wide(u"hé");
  std::memset(dest, 0xEE, sizeof dest);
  ci = Info(&wide.slot, dest, 8);
  // The byte converters take a wide memo too, without the kind check made by MemoToString.
  EXPECT_EQ(TDataConverters::MemoToVarBytes(ci), csSuccess);
  EXPECT_EQ(std::vector<uint8_t>(dest, dest + 6), Bytes({4, 0, 'h', 0, 0xE9, 0}));
  // DestLen counts the data alone, not the two bytes of the length word in front of it.
  EXPECT_EQ(ci.DestLen, 4);

  // An offset beyond the end gives no bytes.
  ci = Info(&memo.slot, dest, 8);
  ci.SourceOffset = 12;
  EXPECT_EQ(TDataConverters::MemoToVarBytes(ci), csSuccess);
  // The length is held at 0 and not 10 - 12 = -2. dest[0] was 4 before, so the zero was really
  // written.
  EXPECT_EQ(dest[0], 0);
  EXPECT_EQ(ci.DestLen, 0);
}

TEST(LongByteConverters, HeapBytes) {
  TStringHeap heap;
  BlobSlot blob(Bytes({1, 2, 3, 4, 5}));
  void* slot = heap.NewBuf(3);
  std::memcpy(slot, "\x09\x08\x07", 3);
  void* old = slot;
  heap.AddRef(old);
  TConvertInfo ci = Info(&blob.slot, &slot, 100);
  ci.StringHeap = &heap;
  // Keeps 9 and 8 of the old buffer, while its third byte is overwritten. The source gives 2 to 5,
  // so the new buffer has 2 + 4 = 6 bytes.
  ci.DestOffset = 2;
  ci.SourceOffset = 1;
  EXPECT_EQ(TDataConverters::MemoToBytesByRef(ci), csSuccess);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(slot), static_cast<uint8_t*>(slot) + 6),
            Bytes({9, 8, 2, 3, 4, 5}));
  EXPECT_EQ(ci.DestLen, 6);
  EXPECT_EQ(ci.SourceLen, 4);
  EXPECT_EQ(TStringHeap::BufRefCount(old), TStringHeap::RefOne);
  heap.DisposeBuf(old);
  heap.DisposeBuf(slot);

  void* var = nullptr;
  ci = Info(&blob.slot, &var, 3, true);
  ci.StringHeap = &heap;
  EXPECT_EQ(TDataConverters::MemoToExtVarBytes(ci), csBinaryTruncated);
  // The limit of 3 applies to the data, and the length word comes on top, so the buffer takes five
  // bytes.
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(var), static_cast<uint8_t*>(var) + 5), Bytes({3, 0, 1, 2, 3}));
  EXPECT_EQ(ci.DestLen, 3);
  // Remembers the pointer, since a refused conversion must keep the very same buffer in the slot
  // and not an equal copy.
  void* untouched = var;
  ci = Info(&blob.slot, &var, 3);
  ci.StringHeap = &heap;
  EXPECT_EQ(TDataConverters::MemoToExtVarBytes(ci), csBinaryTruncated);
  EXPECT_EQ(var, untouched);
  heap.DisposeBuf(var);
}

TEST(LongByteConverters, BlobToVariant) {
  TSharedObjectRef<TVariantObject> object(NewSharedObject<TVariantObject>());
  // The slot points to a Variant object that stays in place; the converter replaces the Value
  // inside it.
  TVariantObject* slot = object.get();
  BlobSlot empty;
  TConvertInfo ci = Info(&empty.slot, &slot);
  EXPECT_EQ(TDataConverters::BlobToVariant(ci), csSuccess);
  EXPECT_EQ(object->Value.VType(), varByteArray);
  EXPECT_EQ(VarArrayLowBound(object->Value), 0);
  // No bytes give an array with bounds 0 to -1, not an empty or null Variant, so callers can read
  // the bounds without a special case.
  EXPECT_EQ(VarArrayHighBound(object->Value), -1);
  EXPECT_EQ(ci.SourceLen, 0);

  BlobSlot blob(Bytes({7, 8, 9}));
  ci = Info(&blob.slot, &slot);
  ci.SourceOffset = 1;
  EXPECT_EQ(TDataConverters::BlobToVariant(ci), csSuccess);
  EXPECT_EQ(VarArrayHighBound(object->Value), 1);
  const auto* data = static_cast<const uint8_t*>(VarArrayData(object->Value));
  EXPECT_EQ(data[0], 8);
  EXPECT_EQ(data[1], 9);
  EXPECT_EQ(ci.SourceLen, 2);
}

// ---------------------------------------------------------------------------
// Between the long kinds: the reference is handed over, and counted.

TEST(LongKindConverters, MemoToWideMemoCountsReferences) {
  BlobSlot source = BlobSlot::Text("shared");
  TBlob* destSlot = NewSharedObject<TBlob>(true);  // the destination record's own blob
  destSlot->AddRef();                              // the test watches it
  // previous takes over the reference just added without counting another. The count is 2 until
  // the converter releases the slot's share, which leaves 1.
  TSharedObjectRef<TBlob> previous(destSlot);
  TConvertInfo ci = Info(&source.slot, &destSlot);
  EXPECT_EQ(TDataConverters::MemoToWideMemo(ci), csSuccess);
  EXPECT_EQ(destSlot, source.ref.get());
  EXPECT_EQ(source.ref->RefCount, 2);
  EXPECT_EQ(previous->RefCount, 1);  // the slot let go of it
  EXPECT_FALSE(destSlot->IsUnicode);  // contents and kind as they were
  EXPECT_EQ(destSlot->GetAsString(), "shared");

  // Again into the same slot: nothing changes.
  EXPECT_EQ(TDataConverters::MemoToWideMemo(ci), csSuccess);
  EXPECT_EQ(source.ref->RefCount, 2);

  // An empty destination slot simply takes a reference.
  TBlob* emptySlot = nullptr;
  ci = Info(&source.slot, &emptySlot);
  EXPECT_EQ(TDataConverters::MemoToWideMemo(ci), csSuccess);
  EXPECT_EQ(source.ref->RefCount, 3);
  // Both slots are plain pointers that own a counted reference each, so releasing them takes the
  // count from 3 back to 1.
  TSharedObject::ReleaseObject(emptySlot);
  TSharedObject::ReleaseObject(destSlot);
  EXPECT_EQ(source.ref->RefCount, 1);
}

TEST(LongKindConverters, WriteBlob) {
  BlobSlot blob;
  const char* bytes = "abcdef";
  int32_t sourceLen = 6, destLen = 0;
  // A destLen of 0 sets no limit here. Skipping one source byte leaves five, and both lengths are
  // returned as 5.
  EXPECT_EQ(TDataConverters::WriteBlob(bytes, 1, sourceLen, &blob.slot, 0, destLen, false), csSuccess);
  EXPECT_EQ(blob.ref->GetAsString(), "bcdef");
  EXPECT_EQ(sourceLen, 5);
  EXPECT_EQ(destLen, 5);
  sourceLen = 6;
  destLen = 3;
  EXPECT_EQ(TDataConverters::WriteBlob(bytes, 0, sourceLen, &blob.slot, 0, destLen, false), csBinaryTruncated);
  EXPECT_EQ(blob.ref->GetAsString(), "bcdef");
  sourceLen = 6;
  destLen = 4;
  // The limit of 4 includes the offset: 4 - 2 leaves room for ab alone. The f behind it stays,
  // since the write does not shorten the blob, and destLen returns the end position, 4.
  EXPECT_EQ(TDataConverters::WriteBlob(bytes, 0, sourceLen, &blob.slot, 2, destLen, true), csBinaryTruncated);
  EXPECT_EQ(blob.ref->GetAsString(), "bcabf");  // written over at position 2
  EXPECT_EQ(destLen, 4);
  TBlob* none = nullptr;
  sourceLen = 6;
  destLen = 0;
  // WriteBlob does not create a blob for a null slot; it raises the assertion.
  EXPECT_THROW(TDataConverters::WriteBlob(bytes, 0, sourceLen, &none, 0, destLen, false), EAssertionFailed);
}

}  // namespace
}  // namespace ostrix
