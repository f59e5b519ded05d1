/*
 * Implements signed big-integer arithmetic on a vector of 32-bit limbs, lowest limb first, with
 * conversion from and to text and big-endian bytes. limbs_ and limbCount_ together hold the value,
 * and the limb at index limbCount_ carries the sign. Add works directly on two's complement, while
 * Multiply and ToString first turn negative operands into magnitudes through Negate. Arithmetic
 * and parsing finish with Normalize, which trims unused top limbs. The destructor and both
 * assignments zero the old limbs before letting them go.
 */
#include "base/CRBigInteger.h"

#include <algorithm>
#include <utility>

#include "base/CRFunctions.h"
#include "platform/Exceptions.h"

#define OSTRIX_UNIT "CRBigInteger"

namespace ostrix {

namespace {

constexpr uint32_t AllOnes = 0xFFFFFFFFu;

[[noreturn]] void InvalidArguments() { throw Exception("Invalid input arguments"); }

}  // namespace

// The magnitude is stored first, and a negative value is then inverted and incremented. For -1 the
// limbs {1, 0, 0} become {FFFFFFFE, FFFFFFFF, FFFFFFFF} and then three times FFFFFFFF, with one
// used limb and the sign in the second.
TBigInteger::TBigInteger(int64_t value, bool isUnsigned) {
  uint64_t magnitude = static_cast<uint64_t>(value);
  const bool negative = !isUnsigned && value < 0;
  if (negative) magnitude = 0 - magnitude;  // also right for the most negative value
  limbs_ = {static_cast<uint32_t>(magnitude), static_cast<uint32_t>(magnitude >> 32), 0};
  limbCount_ = limbs_[1] != 0 ? 2 : 1;
  if (negative) {
    for (uint32_t& limb : limbs_) limb = ~limb;
    for (int32_t i = 0; i < limbCount_; ++i)
      if (++limbs_[i] != 0) break;
  }
}

TBigInteger::TBigInteger(const TBigInteger& source) : limbs_(source.limbs_), limbCount_(source.limbCount_) {}

TBigInteger::TBigInteger(TBigInteger&& source) noexcept
    : limbs_(std::move(source.limbs_)), limbCount_(source.limbCount_) {
  // The emptied source can still answer IsNegative and BitCount, as both check the count before
  // they read a limb.
  source.limbs_.clear();
  source.limbCount_ = 0;
}

TBigInteger& TBigInteger::operator=(const TBigInteger& source) {
  if (this != &source) {
    // Copying before the wipe means that a failed allocation leaves the old value intact.
    std::vector<uint32_t> copy(source.limbs_);
    Wipe();
    limbs_ = std::move(copy);
    limbCount_ = source.limbCount_;
  }
  return *this;
}

TBigInteger& TBigInteger::operator=(TBigInteger&& source) noexcept {
  if (this != &source) {
    // Without the self-assignment test, this wipe would destroy the value about to be moved.
    Wipe();
    limbs_ = std::move(source.limbs_);
    limbCount_ = source.limbCount_;
    source.limbs_.clear();
    source.limbCount_ = 0;
  }
  return *this;
}

TBigInteger::~TBigInteger() { Wipe(); }

void TBigInteger::Wipe() noexcept {
  // Stores through a volatile pointer are not dropped by the optimizer, although the memory may be
  // freed right after. The loop covers the whole vector, not just the used limbs.
  volatile uint32_t* p = limbs_.data();
  for (size_t i = 0; i < limbs_.size(); ++i) p[i] = 0;
}

bool TBigInteger::IsNegative() const {
  return limbCount_ >= 0 && static_cast<size_t>(limbCount_) < limbs_.size() && limbs_[limbCount_] == AllOnes;
}

void TBigInteger::Normalize() {
  // Negative values stay as they are: dropping a zero top limb would make that zero the sign limb
  // and the value non-negative.
  if (IsNegative()) return;
  while (limbCount_ > 1 && limbs_[limbCount_ - 1] == 0) --limbCount_;
}

TBigInteger TBigInteger::CreateFromString(std::string_view text, int32_t radix) {
  std::string_view t = Trim(text);

  size_t pos = 0;
  // A lone minus sign or an empty text leaves no digits and yields zero.
  const bool negative = !t.empty() && t[0] == '-';
  if (negative) pos = 1;
  while (pos < t.size() && t[pos] == '0') ++pos;

  // Digit values, checked against the radix before anything is built.
  std::vector<uint32_t> digits;
  digits.reserve(t.size() - pos);
  for (size_t i = pos; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    // Characters that are no digit keep this large value, so the radix test rejects them along
    // with digits that are too big, such as 8 in radix 8.
    int64_t v = 9999999;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
    if (v >= radix) InvalidArguments();
    digits.push_back(static_cast<uint32_t>(v));
  }

  // Horner's scheme over the limbs: value := value * radix + digit.
  TBigInteger result;
  result.limbs_.assign(1, 0);
  for (uint32_t d : digits) {
    uint64_t carry = d;
    for (uint32_t& limb : result.limbs_) {
      // The largest sum, (2^32 - 1)^2 + (2^32 - 1), still fits 64 bits, so no carry is lost.
      uint64_t t2 = static_cast<uint64_t>(limb) * static_cast<uint32_t>(radix) + carry;
      limb = static_cast<uint32_t>(t2);
      carry = t2 >> 32;
    }
    // The vector grows only after the loop, since growth inside it would invalidate the iteration.
    if (carry != 0) result.limbs_.push_back(static_cast<uint32_t>(carry));
  }
  result.limbCount_ = static_cast<int32_t>(result.limbs_.size());
  result.limbs_.push_back(0);
  result.Normalize();
  if (negative) return result.Negate();
  return result;
}

TBigInteger TBigInteger::CreateFromBytes(std::span<const uint8_t> bytes, int32_t offset, int32_t count) {
  // The sum is formed in 64 bits so that a large offset plus count cannot wrap past the check.
  if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > static_cast<int64_t>(bytes.size()))
    InvalidArguments();
  TBigInteger result;
  result.limbCount_ = std::max(1, count / 4 + (count % 4 != 0 ? 1 : 0));
  result.limbs_.assign(result.limbCount_ + 1, 0);
  const uint8_t* p = bytes.data() + offset;
  int32_t end = count;
  int32_t limb = 0;
  // Limbs are filled from the end of the bytes: 01 02 03 04 05 gives limb 0 = 02030405, and the
  // leftover 01 goes into limb 1.
  while (end >= 4) {
    result.limbs_[limb++] = (static_cast<uint32_t>(p[end - 4]) << 24) | (static_cast<uint32_t>(p[end - 3]) << 16) |
                            (static_cast<uint32_t>(p[end - 2]) << 8) | p[end - 1];
    end -= 4;
  }
  uint32_t top = 0;
  for (int32_t i = 0; i < end; ++i) top = (top << 8) | p[i];
  if (end > 0) result.limbs_[limb] = top;
  result.Normalize();
  return result;
}

TBigInteger TBigInteger::Add(const TBigInteger& b) const {
  const TBigInteger& l = limbCount_ >= b.limbCount_ ? *this : b;
  const TBigInteger& s = limbCount_ >= b.limbCount_ ? b : *this;
  const int32_t nl = l.limbCount_, ns = s.limbCount_;
  const uint32_t sl = l.IsNegative() ? AllOnes : 0;
  const uint32_t ss = s.IsNegative() ? AllOnes : 0;

  TBigInteger r;
  r.limbCount_ = nl;
  r.limbs_.assign(nl + 2, 0);
  for (int32_t i = 0; i < ns; ++i) r.limbs_[i] = s.limbs_[i];
  // The shorter operand is extended with its sign limb, so both operands have nl limbs in the loop
  // below.
  for (int32_t i = ns; i < nl; ++i) r.limbs_[i] = ss;

  uint64_t c = 0;
  for (int32_t i = 0; i < nl; ++i) {
    uint64_t t = static_cast<uint64_t>(l.limbs_[i]) + r.limbs_[i] + c;
    r.limbs_[i] = static_cast<uint32_t>(t);
    c = t >> 32;
  }
  // Adds the carry to both sign limbs. For 5 + (-3) the loop leaves 2 with carry 1, and 1 +
  // FFFFFFFF has a low half of 0: non-negative, no new limb. A low half other than 0 or all ones
  // is a real digit, so the count grows and the sign moves one limb up.
  uint64_t t = c + sl + ss;
  if (t != 0) {
    const uint32_t low = static_cast<uint32_t>(t);
    r.limbs_[nl] = low;
    if (low != 0 && low != AllOnes) ++r.limbCount_;
    r.limbs_[nl + 1] = static_cast<uint32_t>((t >> 32) + sl + ss);
  }
  r.Normalize();
  return r;
}

TBigInteger TBigInteger::Negate() const {
  if (limbCount_ == 1 && limbs_[0] == 0 && !IsNegative()) return TBigInteger(0);
  TBigInteger r;
  r.limbCount_ = limbCount_;
  r.limbs_.assign(limbCount_ + 1, AllOnes);
  const size_t shared = std::min(limbs_.size(), r.limbs_.size());
  // Inverts the sign limb too; the increment below then runs over the used limbs only.
  for (size_t i = 0; i < shared; ++i) r.limbs_[i] = ~limbs_[i];
  int32_t i = 0;
  for (; i < r.limbCount_; ++i)
    if (++r.limbs_[i] != 0) break;
  if (i == r.limbCount_) {
    // The used limbs were all zero: -A needs one more limb, and a sign limb above it.
    r.limbs_[r.limbCount_] = 1;
    ++r.limbCount_;
    r.limbs_.push_back(0);
  }
  r.Normalize();
  return r;
}

TBigInteger TBigInteger::Multiply(const TBigInteger& b) const {
  const bool negA = IsNegative(), negB = b.IsNegative();
  const TBigInteger a1 = negA ? Negate() : *this;
  const TBigInteger b1 = negB ? b.Negate() : b;
  const int32_t na = a1.limbCount_, nb = b1.limbCount_;
  TBigInteger r;
  r.limbCount_ = na + nb;
  r.limbs_.assign(na + nb + 1, 0);
  for (int32_t i = 0; i < na; ++i) {
    const uint64_t ai = a1.limbs_[i];
    if (ai == 0) continue;
    uint64_t c = 0;
    for (int32_t j = 0; j < nb; ++j) {
      // The maximum, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1, so the sum cannot
      // overflow.
      uint64_t t = ai * b1.limbs_[j] + r.limbs_[i + j] + c;
      r.limbs_[i + j] = static_cast<uint32_t>(t);
      c = t >> 32;
    }
    // Earlier rows reached at most index i + nb - 1, so this limb is still zero and can be
    // assigned.
    if (c != 0) r.limbs_[i + nb] = static_cast<uint32_t>(c);
  }
  r.Normalize();
  if (negA != negB) return r.Negate();
  return r;
}

TBigInteger TBigInteger::MultiplyByInt(int64_t n) const { return Multiply(TBigInteger(n)); }

void TBigInteger::DivideBySingleLimb(const TBigInteger& dividend, const TBigInteger& divisor, TBigInteger& quotient,
                                     TBigInteger& remainder) {
  OSTRIX_ASSERT(!divisor.limbs_.empty() && divisor.limbs_[0] != 0 && !dividend.IsNegative());
  const uint64_t v = divisor.limbs_[0];
  // The division works on a copy and the results are moved out last, so quotient or remainder may
  // be the dividend or divisor object itself.
  std::vector<uint32_t> r(dividend.limbs_.begin(), dividend.limbs_.begin() + dividend.limbCount_);
  int32_t n = static_cast<int32_t>(r.size());
  while (n > 1 && r[n - 1] == 0) --n;
  std::vector<uint32_t> q(std::max(n, 1) + 1, 0);
  uint64_t rem = 0;
  for (int32_t j = n - 1; j >= 0; --j) {
    // rem is below v, so each quotient digit fits 32 bits. For 2^32 + 5 divided by 10, the top
    // limb gives 0 remainder 1 and the low limb 429496730 remainder 1.
    uint64_t cur = (rem << 32) | r[j];
    q[j] = static_cast<uint32_t>(cur / v);
    rem = cur % v;
  }
  // This working copy is a plain vector, so no TBigInteger destructor would zero it.
  volatile uint32_t* wipe = r.data();
  for (size_t i = 0; i < r.size(); ++i) wipe[i] = 0;

  TBigInteger qv;
  qv.limbCount_ = std::max(n, 1);
  qv.limbs_ = std::move(q);
  qv.Normalize();
  TBigInteger rv;
  rv.limbCount_ = 1;
  rv.limbs_ = {static_cast<uint32_t>(rem), 0};
  quotient = std::move(qv);
  remainder = std::move(rv);
}

std::string TBigInteger::ToString(int32_t radix) const {
  if (radix < 2 || radix > 36) throw Exception("Radix must be in following range: [2..36]");
  static constexpr char Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const bool negative = IsNegative();
  const TBigInteger value = negative ? Negate() : *this;
  std::vector<uint32_t> limbs(value.limbs_.begin(), value.limbs_.begin() + value.limbCount_);
  int32_t n = static_cast<int32_t>(limbs.size());
  while (n > 0 && limbs[n - 1] == 0) --n;
  if (n == 0) return "0";
  std::string text;
  const uint64_t b = static_cast<uint64_t>(radix);
  // Each pass divides the limbs in place by the radix and yields the lowest digit still left.
  // Digits arrive in reverse order, which is why the sign is appended last and the text reversed.
  while (n > 0) {
    uint64_t rem = 0;
    for (int32_t j = n - 1; j >= 0; --j) {
      uint64_t cur = (rem << 32) | limbs[j];
      limbs[j] = static_cast<uint32_t>(cur / b);
      rem = cur % b;
    }
    text.push_back(Digits[rem]);
    while (n > 0 && limbs[n - 1] == 0) --n;
  }
  if (negative) text.push_back('-');
  std::reverse(text.begin(), text.end());
  return text;
}

int32_t TBigInteger::BitCount() {
  if (limbCount_ == 0) return 0;
  if (IsNegative()) throw Exception("Value negative underflow");
  Normalize();
  const uint32_t top = limbs_[limbCount_ - 1];
  if (limbCount_ == 1 && top <= 1) return static_cast<int32_t>(top);
  int32_t bits = 0;
  for (uint32_t t = top; t != 0; t >>= 1) ++bits;
  // For 2^32 the limbs are {0, 1}, which gives 32 * 1 + 1 = 33 bits.
  return 32 * (limbCount_ - 1) + bits;
}

std::vector<uint8_t> TBigInteger::GetBytes(int32_t length) {
  if (length <= 0 && length != -1) InvalidArguments();
  // Besides rejecting negative values, this call trims limbCount_, and the byte layout below
  // relies on that.
  const int32_t k = BitCount();
  if (k == 0) return std::vector<uint8_t>(length == -1 ? 1 : length, 0);
  const int32_t m = k / 8 + (k % 8 != 0 ? 1 : 0);
  if (length == -1) length = m;
  if (m > length) InvalidArguments();
  std::vector<uint8_t> out(length, 0);
  size_t pos = static_cast<size_t>(length - m);
  // The top limb supplies only its significant bytes. With 33 bits, m is 5, so the top limb gives
  // 1 byte and the next one 4; for length 16 writing starts at index 11.
  int32_t topBytes = m % 4 == 0 ? 4 : m % 4;
  for (int32_t limb = limbCount_ - 1; limb >= 0; --limb) {
    const uint32_t v = limbs_[limb];
    for (int32_t byte = topBytes - 1; byte >= 0; --byte) out[pos++] = static_cast<uint8_t>(v >> (8 * byte));
    topBytes = 4;
  }
  return out;
}

}  // namespace ostrix
