// Arbitrary-precision signed integer in two's complement over 32-bit limbs.
// The storage engine uses it for DECIMAL values (16-byte big-endian magnitudes).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrix {

// Value: with n = LimbCount, the sum of Limbs[i] * 2^(32 i) for i < n, minus
// 2^(32 n) when the limb Limbs[n] is all ones (the sign limb). Every operation
// keeps at least one limb above the used ones, so the sign limb exists.
// Failures raise Exception with "Invalid input arguments", "Value negative
// underflow" or "Radix must be in following range: [2..36]".
class TBigInteger {
public:
  explicit TBigInteger(int64_t value) : TBigInteger(value, false) {}
  TBigInteger(int64_t value, bool isUnsigned);
  TBigInteger(const TBigInteger& source);
  TBigInteger(TBigInteger&& source) noexcept;
  TBigInteger& operator=(const TBigInteger& source);
  TBigInteger& operator=(TBigInteger&& source) noexcept;
  // Overwrites the limbs with zeros before releasing them.
  ~TBigInteger();

  // Digits in the radix, optionally after "-"; case-insensitive letters.
  static TBigInteger CreateFromString(std::string_view text, int32_t radix);
  // count bytes at offset read as an unsigned big-endian magnitude.
  static TBigInteger CreateFromBytes(std::span<const uint8_t> bytes, int32_t offset, int32_t count);

  TBigInteger Add(const TBigInteger& b) const;
  TBigInteger Negate() const;
  TBigInteger Multiply(const TBigInteger& b) const;
  TBigInteger MultiplyByInt(int64_t n) const;
  // Quotient and remainder of a non-negative dividend by the divisor's lowest limb.
  static void DivideBySingleLimb(const TBigInteger& dividend, const TBigInteger& divisor,
                                 TBigInteger& quotient, TBigInteger& remainder);

  std::string ToString(int32_t radix) const;
  std::string ToString() const { return ToString(10); }

  // Significant bits of a non-negative value (trims unused top limbs).
  int32_t BitCount();
  // Unsigned big-endian magnitude, left-padded with zeros to length bytes;
  // length -1 gives the shortest form.
  std::vector<uint8_t> GetBytes(int32_t length);

  void Assign(const TBigInteger& source) { *this = source; }

  bool IsNegative() const;
  const std::vector<uint32_t>& Limbs() const { return limbs_; }
  int32_t LimbCount() const { return limbCount_; }

private:
  TBigInteger() = default;
  void Normalize();
  void Wipe() noexcept;

  std::vector<uint32_t> limbs_;
  int32_t limbCount_ = 0;
};

}  // namespace ostrix
