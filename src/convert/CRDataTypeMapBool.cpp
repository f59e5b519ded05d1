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

TConvertStatus TDataConverters::BooleanToTinyInt(TConvertInfo& Info) { return BooleanToNumber<int8_t>(Info); }
TConvertStatus TDataConverters::BooleanToByte(TConvertInfo& Info) { return BooleanToNumber<uint8_t>(Info); }
TConvertStatus TDataConverters::BooleanToSmallInt(TConvertInfo& Info) { return BooleanToNumber<int16_t>(Info); }
TConvertStatus TDataConverters::BooleanToWord(TConvertInfo& Info) { return BooleanToNumber<uint16_t>(Info); }
TConvertStatus TDataConverters::BooleanToInteger(TConvertInfo& Info) { return BooleanToNumber<int32_t>(Info); }
TConvertStatus TDataConverters::BooleanToLongWord(TConvertInfo& Info) { return BooleanToNumber<uint32_t>(Info); }
TConvertStatus TDataConverters::BooleanToInt64(TConvertInfo& Info) { return BooleanToNumber<int64_t>(Info); }
TConvertStatus TDataConverters::BooleanToUInt64(TConvertInfo& Info) { return BooleanToNumber<uint64_t>(Info); }
TConvertStatus TDataConverters::BooleanToSingle(TConvertInfo& Info) { return BooleanToNumber<float>(Info); }
TConvertStatus TDataConverters::BooleanToFloat(TConvertInfo& Info) { return BooleanToNumber<double>(Info); }
TConvertStatus TDataConverters::BooleanToExtended(TConvertInfo& Info) { return BooleanToNumber<double>(Info); }
TConvertStatus TDataConverters::BooleanToBCD(TConvertInfo& Info) { return BooleanToBCDImpl(Info); }
TConvertStatus TDataConverters::BooleanToFmtBCD(TConvertInfo& Info) { return BooleanToFmtBCDImpl(Info); }
TConvertStatus TDataConverters::BooleanToString(TConvertInfo& Info) { return BooleanToText<TextKind::String>(Info); }
TConvertStatus TDataConverters::BooleanToExtString(TConvertInfo& Info) { return BooleanToText<TextKind::ExtString>(Info); }
TConvertStatus TDataConverters::BooleanToWideString(TConvertInfo& Info) { return BooleanToText<TextKind::WideString>(Info); }
TConvertStatus TDataConverters::BooleanToExtWideString(TConvertInfo& Info) { return BooleanToText<TextKind::ExtWideString>(Info); }
TConvertStatus TDataConverters::BooleanToMemo(TConvertInfo& Info) { return BooleanMemo<false>(Info); }
TConvertStatus TDataConverters::BooleanToWideMemo(TConvertInfo& Info) { return BooleanMemo<true>(Info); }
TConvertStatus TDataConverters::BooleanToBytes(TConvertInfo& Info) { return BooleanBytes<BytesKind::Bytes>(Info); }
TConvertStatus TDataConverters::BooleanToVarBytes(TConvertInfo& Info) { return BooleanBytes<BytesKind::VarBytes>(Info); }
TConvertStatus TDataConverters::BooleanToBytesByRef(TConvertInfo& Info) { return BooleanBytes<BytesKind::BytesByRef>(Info); }
TConvertStatus TDataConverters::BooleanToExtVarBytes(TConvertInfo& Info) { return BooleanBytes<BytesKind::ExtVarBytes>(Info); }
TConvertStatus TDataConverters::BooleanToBlob(TConvertInfo& Info) { return BooleanBytes<BytesKind::Blob>(Info); }
TConvertStatus TDataConverters::BooleanToVariant(TConvertInfo& Info) { return BooleanToVariantImpl(Info); }

}  // namespace ostrix
