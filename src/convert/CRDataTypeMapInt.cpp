// Converters from the eight integer types to the other numbers, Boolean,
// text, large objects, bytes and Variant.
#include "convert/CRDataTypeMapValue.h"

#include "platform/NumText.h"

namespace ostrix {

using namespace valueconv;

namespace {

// Largest value whose dtBCD form (times 10000) fits 64 bits, and that form.
constexpr int64_t kBcdLimit = 922337203685477;
constexpr int64_t kBcdLimitScaled = kBcdLimit * 10000;  // 9223372036854770000

template <class S>
std::string IntText(S value) {
  if constexpr (std::is_signed_v<S>)
    return IntToStr(static_cast<int64_t>(value));
  else
    return UIntToStr(static_cast<uint64_t>(value));
}

template <class S, class D>
TConvertStatus IntToInt(TConvertInfo& info) {
  const S value = ReadUnaligned<S>(info.Source);
  D result;
  TConvertStatus status = csSuccess;
  if constexpr (std::is_same_v<S, uint64_t>) {
    // An unsigned 64-bit value of 2^63 or more clamps to 0 for every destination.
    if (value >= (uint64_t{1} << 63)) {
      result = 0;
      status = csValueOutOfRange;
    } else if (std::cmp_greater(value, IntLimits<D>::Max)) {
      result = IntLimits<D>::Max;
      status = csValueOutOfRange;
    } else {
      result = static_cast<D>(value);
    }
  } else if (std::cmp_less(value, IntLimits<D>::Min)) {
    result = IntLimits<D>::Min;
    status = csValueOutOfRange;
  } else if (std::cmp_greater(value, IntLimits<D>::Max)) {
    result = IntLimits<D>::Max;
    status = csValueOutOfRange;
  } else {
    result = static_cast<D>(value);
  }
  if (status != csSuccess && !info.IgnoreConvertErrors) return status;
  WriteUnaligned(info.Dest, result);
  return status;
}

template <class S, class D>
TConvertStatus IntToFloating(TConvertInfo& info) {
  WriteUnaligned(info.Dest, static_cast<D>(ReadUnaligned<S>(info.Source)));
  return csSuccess;
}

template <class S>
TConvertStatus IntToBCD(TConvertInfo& info) {
  const S value = ReadUnaligned<S>(info.Source);
  int64_t scaled;
  TConvertStatus status = csSuccess;
  if constexpr (sizeof(S) < 8) {
    scaled = static_cast<int64_t>(value) * 10000;
  } else if (std::cmp_greater(value, kBcdLimit)) {
    status = csValueOutOfRange;
    scaled = kBcdLimitScaled;
  } else if (std::cmp_less(value, -kBcdLimit)) {
    status = csValueOutOfRange;
    scaled = -kBcdLimitScaled;
  } else {
    scaled = static_cast<int64_t>(value) * 10000;
  }
  if (status != csSuccess && !info.IgnoreConvertErrors) return status;
  // A scaled integer is a multiple of 10000 and passes every scale check.
  const TConvertStatus scale = StoreScaledBcd(info, scaled);
  return status != csSuccess ? status : scale;
}

template <class S>
TConvertStatus IntToFmtBCD(TConvertInfo& info) {
  return StoreFmtBcd(info, StrToBcd(IntText(ReadUnaligned<S>(info.Source))));
}

template <class S, TextKind Kind>
TConvertStatus IntToText(TConvertInfo& info) {
  return WriteTextOverflow(info, IntText(ReadUnaligned<S>(info.Source)), Kind);
}

template <class S, bool Wide>
TConvertStatus IntToMemo(TConvertInfo& info) {
  return WriteMemoText(info, IntText(ReadUnaligned<S>(info.Source)), Wide);
}

template <class S>
TConvertStatus IntToVariant(TConvertInfo& info) {
  AssignVariant(info, Variant(ReadUnaligned<S>(info.Source)));
  return csSuccess;
}

}  // namespace

// The converters of this file that return one expression (see CRDataTypeMapList.def).
OSTRIX_CONVERTERS_INTEGERS(OSTRIX_DEFINE_CONVERTER, OSTRIX_NO_DEFINITION, OSTRIX_NO_DEFINITION)

}  // namespace ostrix
