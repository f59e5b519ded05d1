/*
 * Pins down how a growable byte buffer reads, writes and shares its storage. Position, limit and
 * mark steer the sequential calls, while indexed calls name their own offset; byte order is set
 * per buffer and can be overridden per call. Writes past the end enlarge the storage, but reads
 * past it raise EJetError. A view borrows shared bytes until the first mutable access replaces
 * them with a private copy.
 */
#include "jet/JetByteBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jet/JetDatabase.h"
#include "jet/JetErrors.h"

namespace ostrix {
namespace {

TJetByteBuffer BufferOf(std::initializer_list<uint8_t> bytes, bool littleEndian = true) {
  TJetByteBuffer b(static_cast<int32_t>(bytes.size()), littleEndian);
  int i = 0;
  for (uint8_t v : bytes) b.Data()[i++] = v;
  return b;
}

TEST(JetByteBuffer, PositionLimitAndMark) {
  TJetByteBuffer b(16);
  for (int i = 0; i < 10; ++i) b.PutByte(static_cast<uint8_t>(i));
  b.Flip();
  EXPECT_EQ(b.Limit, 10);
  EXPECT_EQ(b.Position(), 0);
  EXPECT_EQ(b.Remaining(), 10);
  // A position beyond the limit is accepted, and Remaining stops at 0 instead of giving 10 - 12 =
  // -2.
  b.SetPosition(12);
  EXPECT_EQ(b.Remaining(), 0);

  b.SetPosition(3);
  b.Mark();
  b.GetInt();
  b.Reset();
  EXPECT_EQ(b.Position(), 3);
  // Each of these moves discards the mark, so it is set anew on every pass, and Reset must then
  // raise instead of returning to a stale position.
  for (auto drop : {&TJetByteBuffer::Clear, &TJetByteBuffer::Rewind, &TJetByteBuffer::Flip}) {
    b.Mark();
    (b.*drop)();
    try {
      b.Reset();
      FAIL() << "Reset without mark";
    } catch (const EJetError& e) {
      EXPECT_STREQ(e.what(), "Invalid mark position");
      EXPECT_EQ(e.ErrorCode, 0);
    }
  }
  TJetByteBuffer fresh(4);
  EXPECT_THROW(fresh.Reset(), EJetError);
}

TEST(JetByteBuffer, SignedAndUnsignedReads) {
  auto b = BufferOf({0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03});
  EXPECT_EQ(b.GetShortAt(0), -1);
  EXPECT_EQ(b.GetWordAt(0), 65535);
  EXPECT_EQ(b.GetWordAt(4, false), 0x0102);
  b.SetPosition(3);
  // Bytes 3 and 4 are FF 01, which read low byte first give 0x01FF.
  EXPECT_EQ(b.GetWord(), 0x01FF);
  EXPECT_EQ(b.Position(), 5);
  EXPECT_EQ(b.GetInt3At(0), 16777215);
  EXPECT_EQ(b.GetIntAt(0), -1);
  // Widths 1 and 3 are zero-extended, while 2 and 4 are signed, so the same FF bytes give 255 or
  // -1 depending on the width.
  EXPECT_EQ(b.GetIntNAt(0, 1), 255);
  EXPECT_EQ(b.GetIntNAt(0, 2), -1);
  EXPECT_EQ(b.GetIntNAt(0, 3), 16777215);
  EXPECT_EQ(b.GetIntNAt(0, 4), -1);
  try {
    b.GetIntNAt(0, 8);
    FAIL();
  } catch (const EJetError& e) {
    EXPECT_STREQ(e.what(), "Invalid number of bytes 8");
  }
  EXPECT_EQ(b.GetInt3At(4, false), 66051);
  EXPECT_EQ(b.Position(), 5);  // a big-endian indexed read ends after the first byte
  EXPECT_EQ(b.GetInt3At(4, true), 0x030201);
  EXPECT_EQ(b.Position(), 7);
}

TEST(JetByteBuffer, WritesInBothOrders) {
  TJetByteBuffer b(0, false);
  // 66051 is 0x010203, stored high byte first because the buffer is big-endian; the explicit true
  // below reverses the order for that one call.
  b.PutInt3(66051);
  b.PutShort(-2);
  b.PutInt(0x01020304, true);
  EXPECT_EQ(b.Bytes(), (TBytes{0x01, 0x02, 0x03, 0xFF, 0xFE, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(b.Limit, 0);  // writes never move the limit
  b.PutIntAt(20, 7);      // past the end: the buffer grows, the gap is zero
  EXPECT_EQ(b.Size(), 24);
  EXPECT_EQ(b.GetIntAt(20), 7);
  EXPECT_EQ(b.GetByteAt(15), 0);
}

TEST(JetByteBuffer, CopiesBetweenBuffers) {
  auto src = BufferOf({1, 2, 3, 4, 5});
  TJetByteBuffer dst(8);
  src.SetPosition(5);
  dst.PutBuffer(src);  // nothing remains: nothing written
  EXPECT_EQ(dst.Position(), 0);
  src.SetPosition(1);
  // Position 1 and limit 4 leave the bytes 2, 3, 4 to copy, and both buffers advance by three.
  src.Limit = 4;
  dst.PutBuffer(src);
  EXPECT_EQ(dst.Position(), 3);
  EXPECT_EQ(src.Position(), 4);
  // The range is given by offset and count, so the source's position, now 4, plays no part.
  dst.PutBufferRange(src, 0, 2);
  EXPECT_EQ((TBytes(dst.Bytes().begin(), dst.Bytes().begin() + 5)), (TBytes{2, 3, 4, 1, 2}));
  dst.Invert(0, 2);
  // The second argument is an exclusive end: bytes 5 and 6 become FF and byte 7 stays 0.
  dst.FillOnes(5, 7);
  EXPECT_EQ(dst.Bytes(), (TBytes{0xFD, 0xFC, 4, 1, 2, 0xFF, 0xFF, 0}));

  TBytes dest(4, 9);
  src.SetPosition(0);
  src.ReadBytes(dest, 3, 2);  // not enough room after offset 3: nothing read
  EXPECT_EQ(dest, (TBytes{9, 9, 9, 9}));
  src.ReadBytes(dest, 1, 3);
  EXPECT_EQ(dest, (TBytes{9, 1, 2, 3}));
  src.SetPosition(3);
  // GetBytes goes past the limit of 4 up to the end of the storage, then pads with zeros to the
  // requested length.
  EXPECT_EQ(src.GetBytes(4), (TBytes{4, 5, 0, 0}));
}

// A view reads the bytes it is given in place and keeps them alive; any
// write (or mutable access) first copies them, so the viewed bytes never
// change; copies and moves keep what they view or own.
TEST(JetByteBuffer, ViewsReadInPlaceAndCopyBeforeAWrite) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{9, 1, 2, 3, 4, 5, 6, 7});
  // The aliasing constructor shares ownership of the whole vector while pointing at its bytes.
  std::shared_ptr<const uint8_t> keeper(bytes, bytes->data());
  const uint8_t* at = bytes->data() + 1;
  using Write = std::function<void(TJetByteBuffer&)>;
  // Every entry changes byte 0 and leaves byte 5 alone, which the checks after the write rely on.
  const std::vector<std::pair<const char*, Write>> writes = {
      {"PutByteAt", [](TJetByteBuffer& b) { b.PutByteAt(0, 0xEE); }},
      {"PutShortAt", [](TJetByteBuffer& b) { b.PutShortAt(0, 0xEEEE); }},
      {"PutBytes", [](TJetByteBuffer& b) { b.PutBytes(TBytes{0xEE}); }},
      {"Fill", [](TJetByteBuffer& b) { b.Fill(0, 1, 0xEE); }},
      {"Invert", [](TJetByteBuffer& b) { b.Invert(0, 1); }},
      {"Data", [](TJetByteBuffer& b) { b.Data()[0] = 0xEE; }},
      {"SetSize", [](TJetByteBuffer& b) { b.SetSize(8), b.Data()[0] = 0xEE; }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    TJetByteBuffer b(32);
    b.View(keeper, at, 6);
    EXPECT_TRUE(b.IsView());
    EXPECT_EQ(b.Size(), 6);
    EXPECT_EQ(b.Limit, 6);
    EXPECT_EQ(b.ReadData(), at);  // in place
    EXPECT_EQ(b.GetByteAt(0), 1);
    EXPECT_EQ(b.GetIntAt(2), 0x06050403);
    // Bytes 3 to 6 would still lie inside the vector, but the view ends after byte 5.
    EXPECT_THROW(b.GetIntAt(3), EJetError);  // checked against the viewed size
    TJetByteBuffer copy(b);
    EXPECT_EQ(copy.ReadData(), at);
    // PutBytes writes at the current position, so it must be back at 0 to hit the first byte.
    b.SetPosition(0);
    write(b);
    EXPECT_FALSE(b.IsView());
    EXPECT_NE(b.ReadData(), at);
    EXPECT_NE(b.GetByteAt(0), 1);
    EXPECT_EQ(b.GetByteAt(5), 6);  // the rest was copied
    EXPECT_EQ((*bytes)[1], 1);     // the viewed bytes are unchanged
    EXPECT_EQ(copy.GetByteAt(0), 1);
  }
  // The view keeps its bytes alive after their owner let them go.
  TJetByteBuffer b(0);
  b.View(keeper, at, 6);
  const std::weak_ptr<std::vector<uint8_t>> alive = bytes;
  // With both outside references gone, only the view holds the vector; the move must hand that
  // reference over, or DropView would not free it.
  keeper.reset();
  bytes.reset();
  EXPECT_FALSE(alive.expired());
  TJetByteBuffer moved(std::move(b));
  EXPECT_EQ(moved.GetByteAt(5), 6);
  moved.DropView();
  EXPECT_TRUE(alive.expired());
  EXPECT_FALSE(moved.IsView());
}

TEST(JetByteBuffer, ReadsOutsideTheBufferRaise) {
  auto b = BufferOf({1, 2, 3});
  EXPECT_THROW(b.GetIntAt(0), EJetError);
  EXPECT_THROW(b.GetShortAt(2), EJetError);
  EXPECT_THROW(b.GetByteAt(-1), EJetError);
  b.SetPosition(3);
  EXPECT_THROW(b.GetByte(), EJetError);
  EXPECT_THROW(b.SetPosition(-4), EJetError);
  EXPECT_THROW(b.PutIntAt(-1, 0), EJetError);
  TBytes two{1, 2};
  // Two bytes from offset 1 would need a source of three. The position is at the end, so a partial
  // write would show up as growth.
  EXPECT_THROW(b.PutBytes(two, 1, 2), EJetError);
  EXPECT_EQ(b.Size(), 3);  // the failures changed nothing
}

}  // namespace
}  // namespace ostrix
