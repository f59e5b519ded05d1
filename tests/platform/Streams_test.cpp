/*
 * Checks that the memory stream behaves like one growable byte buffer with a position shared by
 * reads and writes. Transfers move that position and may return short counts, while the buffer
 * variants raise instead of returning short. Growth, zero filling, shrinking and clearing are then
 * read back through the raw memory.
 */
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Exceptions.h"

namespace ostrix {
namespace {

std::string Contents(TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

TEST(MemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream s;
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Write("hello", 5), 5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Seek(-3, TSeekOrigin::soEnd), 2);
  EXPECT_EQ(s.Write("LLOW", 4), 4);  // overwrites, then grows
  EXPECT_EQ(Contents(s), "heLLOW");

  char buf[16] = {};
  s.SetPosition(1);
  EXPECT_EQ(s.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "eLL");
  // The read ended at 4, so this lands on 5 and leaves one byte of the six.
  EXPECT_EQ(s.Seek(1, TSeekOrigin::soCurrent), 5);
  EXPECT_EQ(s.Read(buf, 10), 1);  // short at the end
  EXPECT_EQ(s.Read(buf, 10), 0);
  s.SetPosition(-1);
  EXPECT_EQ(s.Read(buf, 1), 0);
  EXPECT_EQ(s.Write("x", 1), 0);
  // The size of 6 plus INT64_MAX would overflow the 64-bit position, so the seek raises.
  EXPECT_THROW(s.Seek(INT64_MAX, TSeekOrigin::soEnd), EInOutError);
}

TEST(MemoryStream, WritingBeyondTheEndFillsWithZeros) {
  TMemoryStream s;
  s.Write("ab", 2);
  s.SetPosition(5);
  EXPECT_EQ(s.Size(), 2);
  s.Write("z", 1);
  EXPECT_EQ(Contents(s), std::string("ab\0\0\0z", 6));
  s.SetSize(2);  // shrinking keeps the position
  EXPECT_EQ(s.Position(), 6);
  s.SetSize(4);
  EXPECT_EQ(Contents(s), std::string("ab\0\0", 4));
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);

  for (int i = 0; i < 10000; ++i) s.WriteBuffer(&i, sizeof i);
  s.SetPosition(4 * 9999);
  int last = 0;
  s.ReadBuffer(&last, sizeof last);
  EXPECT_EQ(last, 9999);
}

TEST(MemoryStream, ReadBufferRaisesWhenShort) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  // Two bytes remain and four are requested.
  s.SetPosition(1);
  char buf[4];
  try {
    s.ReadBuffer(buf, 4);
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message, "Stream read error");
  }
}

}  // namespace
}  // namespace ostrix
