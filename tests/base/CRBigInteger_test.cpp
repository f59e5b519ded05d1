/*
 * Checks signed big-integer arithmetic and its conversions against known decimal values. Results
 * are compared mostly as text, so many tests rely on ToString as well as on the operation they
 * name; the limb and byte tests look at the representation directly. Limbs are 32 bits wide with
 * the least significant first, while byte arrays run from the most significant byte. Zero is a
 * single limb without a sign, and rejected input is recognised by its exact message.
 */
#include "base/CRBigInteger.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/Exceptions.h"

namespace ostrix {
namespace {

std::string Dec(const TBigInteger& v) { return v.ToString(); }

// Runs the callable and compares the whole message. A call that does not throw is reported as a
// failure without ending the test, so later checks still run; an exception of an unrelated type
// passes through to the test framework.
void ExpectMessage(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, message);
  }
}

// Surrounding blanks, leading zeros and a minus before zero are accepted and disappear. Digits are
// weighted by the radix: "12a" in base 16 is 256 + 32 + 10 = 298, and "zz" in base 36 is 35 * 36 +
// 35 = 1295.
TEST(TBigInteger, FromString) {
  EXPECT_EQ(Dec(TBigInteger::CreateFromString("00123", 10)), "123");
  EXPECT_EQ(Dec(TBigInteger::CreateFromString("-0", 10)), "0");
  EXPECT_EQ(Dec(TBigInteger::CreateFromString("-000", 10)), "0");
  EXPECT_EQ(Dec(TBigInteger::CreateFromString("12a", 16)), "298");
  EXPECT_EQ(Dec(TBigInteger::CreateFromString("  -42\t", 10)), "-42");
  EXPECT_EQ(Dec(TBigInteger::CreateFromString("", 10)), "0");
  EXPECT_EQ(Dec(TBigInteger::CreateFromString("zz", 36)), "1295");
  // Each text breaks one rule in base 10: a digit beyond the radix, an inner blank, a plus sign, a
  // decimal point, a non-ASCII character.
  for (const char* bad : {"12a", "1 2", "+1", "1.5", "1\xC3\xA9"})
    ExpectMessage([&] { TBigInteger::CreateFromString(bad, 10); }, "Invalid input arguments");
}

// 2^64 is the smallest value needing a third limb: the two low limbs are 0 and the top one is 1,
// giving 64 + 1 = 65 bits.
TEST(TBigInteger, TwoToThe64) {
  const std::string text = "18446744073709551616";
  TBigInteger v = TBigInteger::CreateFromString(text, 10);
  ASSERT_EQ(v.LimbCount(), 3);
  EXPECT_EQ(v.Limbs()[0], 0u);
  EXPECT_EQ(v.Limbs()[1], 0u);
  EXPECT_EQ(v.Limbs()[2], 1u);
  EXPECT_EQ(v.ToString(), text);
  EXPECT_EQ(v.BitCount(), 65);
  EXPECT_EQ(TBigInteger(1).BitCount(), 1);
  EXPECT_EQ(TBigInteger(0).BitCount(), 0);
  EXPECT_EQ(TBigInteger(4294967296).BitCount(), 33);
}

TEST(TBigInteger, FromBytes) {
  const std::vector<uint8_t> b256{0, 0, 1, 0};
  EXPECT_EQ(Dec(TBigInteger::CreateFromBytes(b256, 0, 4)), "256");
  std::vector<uint8_t> b17(17, 0);
  b17[16] = 5;
  // The range takes bytes 1 to 16, so the last byte is still inside it. Starting at 2 below would
  // need 18 bytes of 17 and is refused.
  EXPECT_EQ(Dec(TBigInteger::CreateFromBytes(b17, 1, 16)), "5");
  const std::vector<uint8_t> odd{1, 2, 3, 4, 5, 6, 7};  // 3 leading bytes form the top limb
  EXPECT_EQ(TBigInteger::CreateFromBytes(odd, 0, 7).ToString(16), "1020304050607");
  EXPECT_EQ(Dec(TBigInteger::CreateFromBytes(odd, 7, 0)), "0");
  ExpectMessage([&] { TBigInteger::CreateFromBytes(b17, 2, 16); }, "Invalid input arguments");
  ExpectMessage([&] { TBigInteger::CreateFromBytes(b17, -1, 4); }, "Invalid input arguments");
}

TEST(TBigInteger, GetBytes) {
  TBigInteger v(256);
  // A size of -1 asks for as few bytes as the value needs. A positive size pads with zeros on the
  // left and fails when the value does not fit, as 256 does in one byte.
  EXPECT_EQ(v.GetBytes(-1), (std::vector<uint8_t>{1, 0}));
  std::vector<uint8_t> sixteen(16, 0);
  sixteen[14] = 1;
  EXPECT_EQ(v.GetBytes(16), sixteen);
  ExpectMessage([&] { v.GetBytes(1); }, "Invalid input arguments");
  ExpectMessage([&] { v.GetBytes(0); }, "Invalid input arguments");
  ExpectMessage([&] { v.GetBytes(-2); }, "Invalid input arguments");
  TBigInteger zero(0);
  // Zero still occupies one byte at the minimal size, not none.
  EXPECT_EQ(zero.GetBytes(-1), std::vector<uint8_t>{0});
  EXPECT_EQ(zero.GetBytes(3), (std::vector<uint8_t>{0, 0, 0}));
  TBigInteger negative(-1);
  ExpectMessage([&] { negative.GetBytes(-1); }, "Value negative underflow");
  ExpectMessage([&] { negative.BitCount(); }, "Value negative underflow");
  // A 16-byte round trip as the DECIMAL codec does it.
  std::vector<uint8_t> mag{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0xED, 0xCB, 0xA9, 0x87, 0x65, 0x43, 0x21};
  TBigInteger big = TBigInteger::CreateFromBytes(mag, 0, 16);
  TBigInteger back = TBigInteger::CreateFromString(big.ToString(), 10);
  EXPECT_EQ(back.GetBytes(16), mag);
}

TEST(TBigInteger, ToStringRadix) {
  EXPECT_EQ(TBigInteger(-255).ToString(16), "-FF");
  EXPECT_EQ(TBigInteger(0).ToString(2), "0");
  EXPECT_EQ(TBigInteger(35).ToString(36), "Z");
  // The magnitude of this value is 2^63, which int64_t cannot hold, so the conversion must not
  // depend on negating it in that type.
  EXPECT_EQ(TBigInteger(std::numeric_limits<int64_t>::min()).ToString(), "-9223372036854775808");
  // The second argument makes the constructor read the same 64 bits as unsigned, so -1 becomes
  // 2^64 - 1.
  EXPECT_EQ(TBigInteger(-1, true).ToString(), "18446744073709551615");
  for (int radix : {1, 37})
    ExpectMessage([&] { TBigInteger(5).ToString(radix); }, "Radix must be in following range: [2..36]");
}

TEST(TBigInteger, AddNegateMultiply) {
  // A zero reached from a negative operand must lose its sign and shrink to one limb.
  TBigInteger z = TBigInteger(-1).Add(TBigInteger(1));
  EXPECT_EQ(Dec(z), "0");
  EXPECT_EQ(z.LimbCount(), 1);
  // The low limb is full, so adding 1 clears it and carries into a second limb.
  TBigInteger c = TBigInteger(4294967295).Add(TBigInteger(1));
  EXPECT_EQ(Dec(c), "4294967296");
  EXPECT_EQ(c.LimbCount(), 2);
  // Both magnitudes are 2^31, and their sum leaves the low 32 bits at zero. The carry into the
  // next limb and the sign must both survive.
  TBigInteger m = TBigInteger(-2147483648).Add(TBigInteger(-2147483648));
  EXPECT_EQ(Dec(m), "-4294967296");
  EXPECT_TRUE(m.IsNegative());
  EXPECT_EQ(Dec(m.Negate()), "4294967296");
  EXPECT_EQ(Dec(TBigInteger(std::numeric_limits<int64_t>::min()).Negate()), "9223372036854775808");
  EXPECT_EQ(Dec(TBigInteger(-3).Multiply(TBigInteger(7))), "-21");
  EXPECT_EQ(Dec(TBigInteger(-3).Multiply(TBigInteger(-7))), "21");
  EXPECT_EQ(Dec(TBigInteger(-3).MultiplyByInt(0)), "0");
  TBigInteger p = TBigInteger::CreateFromString("123456789012345678901234567890", 10);
  EXPECT_EQ(Dec(p.Multiply(p)), "15241578753238836750495351562536198787501905199875019052100");
  EXPECT_EQ(Dec(p.Add(p.Negate())), "0");
  EXPECT_EQ(Dec(p.Negate().Add(TBigInteger(1))), "-123456789012345678901234567889");
}

TEST(TBigInteger, DivideAndAssign) {
  TBigInteger q(0), r(0);
  // The dividend is 2^64 + 1, so the division runs across three limbs. Quotient and remainder come
  // back through the last two arguments, replacing their zeros.
  TBigInteger::DivideBySingleLimb(TBigInteger::CreateFromString("18446744073709551617", 10), TBigInteger(10), q, r);
  EXPECT_EQ(Dec(q), "1844674407370955161");
  EXPECT_EQ(Dec(r), "7");
  TBigInteger a(7);
  a.Assign(TBigInteger(-9));
  EXPECT_EQ(Dec(a), "-9");
}

}  // namespace
}  // namespace ostrix
