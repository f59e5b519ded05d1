// Converters from Boolean. Any non-zero 16-bit source is True; every
// destination receives 1 or 0 in its own form, "True" or "False" as text, the
// 16-bit word 1 or 0 as bytes.
#include "convert/CRDataTypeMapValue.h"

namespace ostrix {

using namespace valueconv;

namespace {

inline bool SourceBoolean(const TConvertInfo& info) { return ReadUnaligned<uint16_t>(info.Source) != 0; }

inline std::string_view BooleanText(const TConvertInfo& info) { return SourceBoolean(info) ? "True" : "False"; }

template <class D>
TConvertStatus BooleanToNumber(TConvertInfo& info) {
  WriteUnaligned(info.Dest, static_cast<D>(SourceBoolean(info) ? 1 : 0));
  return csSuccess;
}

TConvertStatus BooleanToBCDImpl(TConvertInfo& info) {
  return StoreScaledBcd(info, SourceBoolean(info) ? 10000 : 0);
}

TConvertStatus BooleanToFmtBCDImpl(TConvertInfo& info) {
  return StoreFmtBcd(info, StrToBcd(SourceBoolean(info) ? "1" : "0"));
}

template <TextKind Kind>
TConvertStatus BooleanToText(TConvertInfo& info) {
  return WriteTextOverflow(info, BooleanText(info), Kind);
}

template <bool Wide>
TConvertStatus BooleanMemo(TConvertInfo& info) {
  return WriteMemoText(info, BooleanText(info), Wide);
}

template <BytesKind Kind>
TConvertStatus BooleanBytes(TConvertInfo& info) {
  const uint8_t image[2] = {static_cast<uint8_t>(SourceBoolean(info) ? 1 : 0), 0};
  return WriteRawBytes(info, image, 2, Kind);
}

TConvertStatus BooleanToVariantImpl(TConvertInfo& info) {
  AssignVariant(info, Variant(SourceBoolean(info)));
  return csSuccess;
}

}  // namespace

// The converters of this file that return one expression (see CRDataTypeMapList.def).
OSTRIX_CONVERTERS_BOOLEAN(OSTRIX_DEFINE_CONVERTER, OSTRIX_NO_DEFINITION, OSTRIX_NO_DEFINITION)

}  // namespace ostrix
