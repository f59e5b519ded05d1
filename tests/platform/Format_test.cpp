#include "platform/Format.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

namespace ostrix {
namespace {

TEST(Format, Placeholders) {

  EXPECT_EQ(Format("Invalid page number %d", {42}), "Invalid page number 42");
  EXPECT_EQ(Format("Text is wrong length. Max %d, min %d, got %d.", {10, 0, -3}),
            "Text is wrong length. Max 10, min 0, got -3.");
  EXPECT_EQ(Format("%s=%x", {"k", 255}), "k=FF");
  EXPECT_EQ(Format("%.4x|%5d|%-5d|", {10, 7, 7}), "000A|    7|7    |");
  EXPECT_EQ(Format("%.2f %f", {1.005, 2.0}), "1.00 2.00");
  EXPECT_EQ(Format("%1:s %0:s", {"a", "b"}), "b a");
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("%u", {uint64_t{18446744073709551615ull}}), "18446744073709551615");
  EXPECT_EQ(Format("%n", {1234567.5}), "1,234,567.50");
}

TEST(Format, BadArgumentsRaise) {
  EXPECT_THROW(Format("%d"), EConvertError);
  EXPECT_THROW(Format("%d", {"text"}), EConvertError);
  EXPECT_THROW(Format("%s", {1}), EConvertError);
  EXPECT_THROW(Format("%q", {1}), EConvertError);
}

TEST(Assertion, CarriesUnitAndLine) {
  try {
    AssertionFailed("MemData", 123);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Unit, "MemData");
    EXPECT_EQ(e.Line, 123);
    EXPECT_EQ(std::string(e.what()), "Assertion failure (MemData, line 123)");
  }
}

}  // namespace
}  // namespace ostrix
