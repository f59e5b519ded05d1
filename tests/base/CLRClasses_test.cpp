/*
 * Exercises the encoding objects and the byte-level helpers through their results alone. Narrow
 * text goes in and comes out as UTF-8, wide text as UTF-16, and the encoding object decides the
 * bytes in between. The expectations separate three kinds of failure: a buffer or range that is
 * rejected, an error reported by the system, and malformed input that is replaced or passed
 * through. The ANSI expectations assume that the default code page is 1252. The builder tests pin
 * the exact capacities, and the last test copies between raw blocks and byte vectors.
 */
#include "base/CLRClasses.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ostrix {
namespace {

using Bytes = std::vector<uint8_t>;

// Addresses are compared, not contents: repeated lookups of a code page must give the same object,
// so a caller can hold a reference. Code page 437 has no named accessor here, yet its second
// lookup has to find the instance made by the first.
TEST(Encoding, SharedInstances) {
  EXPECT_EQ(&Encoding::GetEncoding(1200), &Encoding::Unicode());
  EXPECT_EQ(&Encoding::GetEncoding(1201), &Encoding::BigEndianUnicode());
  EXPECT_EQ(&Encoding::GetEncoding(20127), &Encoding::ASCII());
  EXPECT_EQ(&Encoding::GetEncoding(65001), &Encoding::UTF8());
  EXPECT_EQ(&Encoding::GetEncoding(1252), &Encoding::Default());
  EXPECT_EQ(&Encoding::GetEncoding(1252), &Encoding::GetEncoding(1252));
  EXPECT_NE(dynamic_cast<const ANSIEncoding*>(&Encoding::Default()), nullptr);
  const Encoding& cp437 = Encoding::GetEncoding(437);
  EXPECT_EQ(&cp437, &Encoding::GetEncoding(437));
  EXPECT_EQ(dynamic_cast<const CodePageEncoding&>(cp437).CodePage, 437u);
  EXPECT_TRUE(cp437.IsSingleByte);
  EXPECT_TRUE(Encoding::ASCII().IsSingleByte);
  EXPECT_TRUE(Encoding::Default().IsSingleByte);
  EXPECT_FALSE(Encoding::UTF8().IsSingleByte);
  EXPECT_FALSE(Encoding::Unicode().IsSingleByte);
  EXPECT_FALSE(Encoding::GetEncoding(932).IsSingleByte);
}

// These are worst cases, computed without seeing the text. UTF-8 needs at most 3 bytes per UTF-16
// unit, since a 4-byte sequence comes from two units, so 10 units give 30. Going back, 7 bytes of
// UTF-16 hold 3 whole units and UTF-8 may hold 7.
TEST(Encoding, MaxCounts) {
  EXPECT_EQ(Encoding::Default().GetMaxByteCount(10), 10);
  EXPECT_EQ(Encoding::Unicode().GetMaxByteCount(10), 20);
  EXPECT_EQ(Encoding::UTF8().GetMaxByteCount(10), 30);
  EXPECT_EQ(Encoding::GetEncoding(437).GetMaxByteCount(10), 10);
  EXPECT_EQ(Encoding::Unicode().GetMaxCharCount(7), 3);
  EXPECT_EQ(Encoding::BigEndianUnicode().GetMaxCharCount(7), 3);
  EXPECT_EQ(Encoding::UTF8().GetMaxCharCount(7), 7);
}

TEST(Encoding, Utf16) {
  const Encoding& be = Encoding::GetEncoding(1201);
  EXPECT_EQ(be.GetWideBytes(u"AB"), (Bytes{0x00, 0x41, 0x00, 0x42}));
  EXPECT_EQ(be.GetBytes("AB"), (Bytes{0x00, 0x41, 0x00, 0x42}));
  // Offset and count are in bytes, the offset from 0: skipping 41 00 leaves 00 41 00 42.
  EXPECT_EQ(be.GetWideStringRange(Bytes{0x41, 0x00, 0x00, 0x41, 0x00, 0x42}, 2, 4), u"AB");
  Bytes into{0xEE, 0xEE, 0, 0, 0, 0};
  // The character index starts at 1 and the byte index at 0. Index 2 of "xAB" is A, and the 4
  // bytes land at offset 2, so the two EE markers before them must survive.
  EXPECT_EQ(be.GetWideBytesInto(u"xAB", 2, 2, into, 2), 4);
  EXPECT_EQ(into, (Bytes{0xEE, 0xEE, 0x00, 0x41, 0x00, 0x42}));

  const Encoding& le = Encoding::Unicode();
  EXPECT_EQ(le.GetWideBytes(u"A\u20AC"), (Bytes{0x41, 0x00, 0xAC, 0x20}));
  // The narrow input is UTF-8, so the three bytes E2 82 AC are one character and become one UTF-16
  // unit.
  EXPECT_EQ(le.GetBytes("\xE2\x82\xAC"), (Bytes{0xAC, 0x20}));
  EXPECT_TRUE(le.GetWideBytes(u"").empty());
  const Bytes five{0x41, 0x00, 0x42, 0x00, 0x43};
  EXPECT_EQ(le.GetWideStringRange(five, 0, 5), u"AB");  // an odd last byte is ignored
  EXPECT_EQ(le.GetString(Bytes{0xAC, 0x20}), "\xE2\x82\xAC");
  EXPECT_EQ(le.GetWideStringRange(five, 3, 0), u"");
  EXPECT_EQ(le.GetWideBytesInto(u"A", 1, 0, into, 0), 0);
}

TEST(Encoding, Utf8) {
  const Encoding& u8 = Encoding::UTF8();
  EXPECT_EQ(u8.GetBytes("h\xC3\xA9"), (Bytes{'h', 0xC3, 0xA9}));
  EXPECT_EQ(u8.GetWideBytes(u"\u20AC"), (Bytes{0xE2, 0x82, 0xAC}));
  Bytes three(3, 0);
  try {
    // The euro sign needs 3 bytes but only 2 remain after offset 1. The call must fail before it
    // writes, which the check for three zero bytes below confirms.
    u8.GetWideBytesInto(u"\u20AC", 1, 1, three, 1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid buffer length");
  }
  EXPECT_EQ(three, Bytes(3, 0));
  EXPECT_EQ(u8.GetWideBytesInto(u"\u20AC", 1, 1, three, 0), 3);
  EXPECT_EQ(three, (Bytes{0xE2, 0x82, 0xAC}));
  Bytes two(2, 0);
  EXPECT_EQ(u8.GetBytesInto("abc", 2, 2, two, 0), 2);
  EXPECT_EQ(two, (Bytes{'b', 'c'}));
  EXPECT_EQ(u8.GetStringRange(Bytes{'a', 0xFF, 'b'}, 1, 2), "\xFF" "b");  // unchanged and unchecked
  // Only decoding to wide text replaces the invalid byte with U+FFFD; the narrow result above
  // keeps it as it is.
  EXPECT_EQ(u8.GetWideStringRange(Bytes{'a', 0xFF}, 0, 2), u"a\uFFFD");
  EXPECT_EQ(u8.GetStringRange(Bytes{'a'}, 1, 0), "");
}

TEST(Encoding, AnsiAndCodePages) {
  const Encoding& ansi = Encoding::Default();
  EXPECT_EQ(ansi.GetBytes("\xE2\x82\xAC\xC3\xA9"), (Bytes{0x80, 0xE9}));
  EXPECT_EQ(ansi.GetString(Bytes{0x80, 0xE9}), "\xE2\x82\xAC\xC3\xA9");
  EXPECT_EQ(ansi.GetWideStringRange(Bytes{'x', 0xE9}, 1, 1), u"\u00E9");
  // The ASCII instance converts through the ANSI code page.
  EXPECT_EQ(Encoding::ASCII().GetBytes("\xC3\xA9"), Bytes{0xE9});
  Bytes one(1, 0);
  // Index 2 counts characters, not UTF-8 bytes: it selects the whole two-byte sequence after "a",
  // which shrinks to the single byte E9.
  EXPECT_EQ(ansi.GetBytesInto("a\xC3\xA9", 2, 1, one, 0), 1);
  EXPECT_EQ(one, Bytes{0xE9});
  EXPECT_THROW(ansi.GetBytesInto("ab", 2, 1, one, 1), EEncodingError);  // no room
  EXPECT_THROW(ansi.GetBytesInto("ab", 3, 1, one, 0), EEncodingError);  // beyond the text
  // With a count of 0 the offset is not checked, so 5 passes for a one-byte buffer.
  EXPECT_EQ(ansi.GetBytesInto("ab", 1, 0, one, 5), 0);
  EXPECT_THROW(ansi.GetStringRange(Bytes{'a'}, 1, 1), EEncodingError);

  const Encoding& cp437 = Encoding::GetEncoding(437);
  EXPECT_EQ(cp437.GetBytes("\xC3\xA9"), Bytes{0x82});
  EXPECT_EQ(cp437.GetString(Bytes{0x82, 'a'}), "\xC3\xA9" "a");
  EXPECT_TRUE(cp437.GetWideBytes(u"").empty());
  EXPECT_EQ(cp437.GetWideStringRange(Bytes{'a'}, 0, 0), u"");
  Bytes small(1, 0);
  try {
    // Two bytes do not fit in one. On a code-page instance this surfaces as system error 122,
    // whereas the ANSI instance raises EEncodingError.
    cp437.GetWideBytesInto(u"ab", 1, 2, small, 0);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "System error, (OS Code 122):\nThe data area passed to a system call is too small.");
  }
  // Asking for an unusable code page succeeds, and so does an empty conversion. The error appears
  // only when there are bytes to convert.
  const Encoding& unknown = Encoding::GetEncoding(12345);
  EXPECT_EQ(unknown.GetWideStringRange(Bytes{'a'}, 0, 0), u"");
  try {
    unknown.GetString(Bytes{'a'});
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "System error, (OS Code 87):\nThe parameter is incorrect.");
  }
  // Code page 0 is the ANSI code page, through a cached code-page instance.
  EXPECT_EQ(Encoding::GetEncoding(0).GetBytes("\xC3\xA9"), Bytes{0xE9});
  const Encoding& shiftJis = Encoding::GetEncoding(932);
  EXPECT_EQ(shiftJis.GetString(Bytes{0x82, 0xA0}), "\xE3\x81\x82");  // HIRAGANA A
}

// When the free room is smaller than the added length, the new capacity is half the old one plus
// the added length plus the current length. From 0 that gives 0 + 2 + 0 = 2, then 1 + 1 + 2 = 4,
// and for the second builder 5 + 3 + 10 = 18. An exact fit, such as ten characters in ten, does
// not grow.
TEST(AnsiStringBuilder, Growth) {
  AnsiStringBuilder sb(0);
  sb.Append("ab");
  EXPECT_EQ(sb.Capacity(), 2);
  sb.Append('c');
  EXPECT_EQ(sb.Capacity(), 4);
  sb.Append("");
  EXPECT_EQ(sb.Capacity(), 4);
  EXPECT_EQ(sb.Length(), 3);
  EXPECT_EQ(sb.ToString(), "abc");

  AnsiStringBuilder ten(10);
  ten.Append("0123456789");
  EXPECT_EQ(ten.Capacity(), 10);
  ten.Append("abc");
  EXPECT_EQ(ten.Capacity(), 18);
  EXPECT_EQ(ten.ToString(), "0123456789abc");
}

TEST(AnsiStringBuilder, SetLength) {
  AnsiStringBuilder sb(8);
  sb.Append("a, b, ");
  sb.SetLength(sb.Length() - 2);  // drop the trailing separator
  EXPECT_EQ(sb.ToString(), "a, b");
  EXPECT_EQ(sb.Capacity(), 14);  // room 2 < 4: 8 div 2 + 4 + 6, even when shortening
  sb.Append('!');
  EXPECT_EQ(sb.ToString(), "a, b!");
  // Setting the length to 0 only moves the end mark. Capacity and characters stay, which is why
  // the next SetLength can bring "a," back.
  sb.SetLength(0);
  EXPECT_EQ(sb.ToString(), "");
  EXPECT_EQ(sb.Capacity(), 14);
  sb.SetLength(2);  // earlier characters show again
  EXPECT_EQ(sb.ToString(), "a,");
  AnsiStringBuilder grow(4);
  grow.SetLength(6);  // 4 - 0 < 6: 4 div 2 + 6 + 0
  EXPECT_EQ(grow.Capacity(), 8);
  EXPECT_EQ(grow.ToString(), std::string(6, '\0'));
  // The explicit length carries the embedded zero character through; a plain C string would stop
  // at "x".
  sb.Append(std::string_view("x\0y", 3));
  EXPECT_EQ(sb.ToString(), std::string("a,x\0y", 5));
}

TEST(MarshalBuffer, Copies) {
  void* block = Marshal::AllocHGlobal(16);
  // The values are stored in little-endian order, so the low byte 04 sits at offset 4 and the high
  // byte 01 at offset 7.
  Marshal::WriteInt32(block, 4, 0x01020304);
  Marshal::WriteIntPtr(static_cast<uint8_t*>(block) + 8, 0x1122334455667788);
  Bytes out(16, 0);
  Marshal::Copy(block, out, 0, 16);
  EXPECT_EQ(out[4], 0x04);
  EXPECT_EQ(out[7], 0x01);
  EXPECT_EQ(out[8], 0x88);
  // The block may move, so the returned pointer has to replace the old one. The earlier contents
  // move with it.
  block = Marshal::ReAllocHGlobal(block, 64);
  EXPECT_EQ(static_cast<uint8_t*>(block)[4], 0x04);
  const Bytes src{1, 2, 3, 4};
  Marshal::Copy(src, 1, block, 3);
  EXPECT_EQ(std::memcmp(block, "\2\3\4", 3), 0);
  Marshal::Copy(src, 0, nullptr, 0);  // nothing copied, pointer untouched
  // A negative count copies nothing, so the null source is not read.
  Marshal::Copy(nullptr, out, 0, -1);
  EXPECT_EQ(Marshal::ReleaseHandle(block), block);
  Marshal::FreeHGlobal(block);

  Bytes a{1, 2, 3, 4, 5, 6};
  // Source and target share bytes 2 and 3. A plain forward byte loop would reread what it had just
  // written and end in 1, 2, 1, 2, 1, 2.
  Buffer::BlockCopy(a, 0, a, 2, 4);  // overlapping
  EXPECT_EQ(a, (Bytes{1, 2, 1, 2, 3, 4}));
  uint8_t raw[4] = {9, 8, 7, 6};
  Buffer::BlockCopy(raw, 1, a, 0, 3);
  EXPECT_EQ(a, (Bytes{8, 7, 6, 2, 3, 4}));
  Buffer::BlockCopy(a.data(), 0, raw, 2, 2);
  EXPECT_EQ(raw[2], 8);
  EXPECT_EQ(raw[3], 7);
}

}  // namespace
}  // namespace ostrix
