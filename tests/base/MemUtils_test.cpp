/*
 * Exercises the low-level helpers for buffers, text, hexadecimal, dates and Variant arrays. The
 * tests share no state: each fills small local variables, calls a helper, then checks the return
 * value together with what was left in the output. Outputs are often preset or reused between
 * calls, so the order of the steps within a test matters. Where an exception's message counts, a
 * try block with ADD_FAILURE catches the case that nothing is thrown.
 */
#include "base/MemUtils.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Exceptions.h"

namespace ostrix {
namespace {

TEST(MemUtils, StrLenAndCopy) {
  EXPECT_EQ(StrLenW(u"abc"), 3);
  EXPECT_EQ(StrLenW(u""), 0);
  char b[] = "abcdef";
  // The source comes first: abcd moves up by one. A plain forward byte loop would give aaaaaf
  // instead.
  CopyBuffer(b, b + 1, 4);  // overlapping move
  EXPECT_STREQ(b, "aabcdf");
  CopyBuffer(b, b + 1, -1);
  EXPECT_STREQ(b, "aabcdf");
}

TEST(MemUtils, Trimming) {
  char b[5] = {'a', 'b', ' ', ' ', 'x'};
  EXPECT_EQ(TrimBufferA(b, 4), 2);
  EXPECT_EQ(b[2], 0);
  char blanks[4] = {' ', 0, ' ', 'x'};
  // Zero bytes are trimmed like blanks, so nothing remains of the three counted bytes.
  EXPECT_EQ(TrimBufferA(blanks, 3), 0);
  EXPECT_EQ(blanks[0], 0);
  std::string s = "old";
  TrimmedStringA(s, "   ", 3);
  EXPECT_EQ(s, "");
  // Length -1 means zero-terminated, so zz is not reached; an explicit length, as in the next
  // call, reads past embedded zeros.
  TrimmedStringA(s, "ab \0zz", -1);
  EXPECT_EQ(s, "ab");
  TrimmedStringA(s, " a\0 ", 4);
  EXPECT_EQ(s, " a");

  char16_t w[5] = {u'a', u' ', 0, u' ', u'x'};
  EXPECT_EQ(TrimBufferW(w, 4), 1);
  EXPECT_EQ(w[1], 0);
  std::u16string ws;
  TrimmedStringW(ws, u"hi  ", -1);
  EXPECT_EQ(ws, u"hi");
}

TEST(MemUtils, LocaleCompares) {
  EXPECT_EQ(LocaleCompareW(u"a", u"b"), -1);
  EXPECT_EQ(LocaleCompareW(u"b", u"a"), 1);
  EXPECT_EQ(LocaleCompareW(u"abc", u"abc"), 0);
  EXPECT_NE(LocaleCompareW(u"abc", u"ABC"), 0);
  EXPECT_EQ(LocaleCompareTextW(u"abc", u"ABC"), 0);
  // A null pointer compares as empty text.
  EXPECT_EQ(LocaleCompareW(nullptr, u""), 0);
  EXPECT_EQ(LocaleCompareW(nullptr, u"a"), -1);
  EXPECT_EQ(LocaleCompareCountedW(u"abX", u"abY", 2), 0);
  EXPECT_EQ(LocaleCompareTextCountedW(u"ABx", u"aby", 3), -1);
}

TEST(MemUtils, Hexadecimal) {
  const uint8_t bytes[] = {0x00, 0x1F, 0xAB, 0xFF};
  char text[8];
  BinToHexA(bytes, text, 4);
  EXPECT_EQ(std::string(text, 8), "001FABFF");
  char16_t wtext[8];
  BinToHexW(bytes, wtext, 4);
  EXPECT_EQ(std::u16string(wtext, 8), u"001FABFF");

  uint8_t out[4] = {9, 9, 9, 9};
  // G counts as a digit of value 0, whereas z, below, ends the conversion.
  EXPECT_EQ(HexToBinA("0G1f", out, 2), 2);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0x1F);
  EXPECT_EQ(HexToBinA("zz", out, 1), 0);
  EXPECT_EQ(HexToBinA("A", out, 2), 0);       // the terminating zero stops the pair
  EXPECT_EQ(HexToBinA("abcd", out, 4), 2);    // stops at the end of the text
  EXPECT_EQ(HexToBinW(u"ff\u00E91", out, 2), 2);  // a non-ASCII unit reads as "?", value 0
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x01);
  char inPlace[] = "48692100";
  // Decoding in place works because output byte i lands at or before the pair read from 2i.
  EXPECT_EQ(HexToBinA(inPlace, inPlace, 4), 4);
  EXPECT_EQ(std::memcmp(inPlace, "Hi!\0", 4), 0);
}

// The date routines the dataset relies on come from the platform layer.
TEST(MemUtils, DateEncoding) {
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(TTimeStamp{43200000, 693594}), 0.5);
  // Before day 693594 the time still moves away from zero: day -1 at noon is -1.5, not -0.5.
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(TTimeStamp{43200000, 693593}), -1.5);
  try {
    TimeStampToDateTime(TTimeStamp{-1, 5});
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'5.-1' is not a valid timestamp");
  }
  EXPECT_THROW(TimeStampToDateTime(TTimeStamp{0, 0}), EConvertError);
  TDateTime dt = -1;
  EXPECT_TRUE(TryEncodeDate(1899, 12, 30, dt));
  EXPECT_EQ(dt, 0);
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, dt));
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, dt));
  EXPECT_TRUE(TryEncodeTime(23, 59, 59, 999, dt));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, dt));
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  try {
    EncodeDateTime(2024, 13, 1, 0, 0, 0, 0);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Invalid argument to date encode");
  }
}

}  // namespace
}  // namespace ostrix

namespace ostrix {
namespace {

TEST(MemUtils, VariantArrays) {
  Variant bytes;
  // The bounds are inclusive, so 0 to 3 makes four elements.
  CreateVariantArray(bytes, {0, 3}, varByte);
  TVarType vt = 0;
  const TVarArray* descriptor = nullptr;
  EXPECT_TRUE(GetVarArrayInfo(bytes, vt, descriptor));
  EXPECT_EQ(vt, varArray | varByte);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor->ElementCount(), 4u);
  Variant ref = Variant::ByRef(&bytes);
  EXPECT_EQ(GetVarArrayPtr(ref), descriptor);

  Variant number(5);
  EXPECT_FALSE(GetVarArrayInfo(number, vt, descriptor));
  EXPECT_EQ(vt, varInteger);
  // The descriptor still pointed at the byte array, so this shows that a failed call resets it.
  EXPECT_EQ(descriptor, nullptr);
  try {
    GetVarArrayPtr(number);
    ADD_FAILURE();
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message, "Invalid argument");
  }
}

}  // namespace
}  // namespace ostrix
