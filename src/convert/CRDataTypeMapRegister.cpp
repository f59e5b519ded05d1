// The built-in on-demand registrations that every converter manager starts
// with: 756 ordered pairs of data types, each with its converter, the back
// converter of the reverse direction and the pair's size rules. They are made
// once, by the first manager, and every manager's dictionary points at them.
#include <array>
#include <deque>
#include <initializer_list>

#include "convert/CRDataTypeMap.h"

#define OSTRIX_UNIT "CRDataTypeMap"

namespace ostrix {

namespace {

constexpr uint16_t kCodes = dtGuid + 1;  // the data type codes a registration can name

struct Conversion {
  uint16_t Source;
  uint16_t Dest;
  TConvertProc Proc;
};

// The converter of every direction of the converter list. A direction serves
// a registration both as its converter and as the back converter of the
// reverse pair.
#define OSTRIX_OWN_DIRECTION(Source, Dest, ...) {dt##Source, dt##Dest, &TDataConverters::Source##To##Dest},
#define OSTRIX_SHARED_DIRECTION(Source, Dest, Converter) {dt##Source, dt##Dest, &TDataConverters::Converter},
constexpr Conversion kConversions[] = {
    OSTRIX_ALL_CONVERTERS(OSTRIX_OWN_DIRECTION, OSTRIX_OWN_DIRECTION, OSTRIX_SHARED_DIRECTION)};
#undef OSTRIX_OWN_DIRECTION
#undef OSTRIX_SHARED_DIRECTION

// No direction is listed twice, and every code fits the table.
constexpr bool EveryDirectionOnce() {
  std::array<bool, kCodes * kCodes> seen{};
  for (const Conversion& c : kConversions) {
    if (c.Source >= kCodes || c.Dest >= kCodes || seen[c.Source * kCodes + c.Dest]) return false;
    seen[c.Source * kCodes + c.Dest] = true;
  }
  return true;
}
static_assert(EveryDirectionOnce(), "a direction of the converter list is listed twice");

using ConversionTable = std::array<TConvertProc, kCodes * kCodes>;

ConversionTable BuildConversionTable() {
  ConversionTable table{};
  for (const Conversion& c : kConversions) table[c.Source * kCodes + c.Dest] = c.Proc;
  return table;
}

// The destinations of each source, in registration order.
constexpr std::initializer_list<uint16_t> kNumbers = {dtBoolean, dtTinyInt,   dtByte,   dtSmallInt, dtWord,
                                                      dtInteger, dtLongWord,  dtInt64,  dtUInt64,   dtSingle,
                                                      dtFloat,   dtCurrency,  dtExtended};

bool IsIn(uint16_t code, std::initializer_list<uint16_t> codes) {
  for (uint16_t c : codes)
    if (c == code) return true;
  return false;
}

// Size rule and scale rule of a pair (none for most).
void SizeRules(uint16_t a, uint16_t b, TSizeConvertProc& size, TSizeConvertProc& scale) {
  const auto in = [](uint16_t code, uint16_t lo, uint16_t hi) { return code >= lo && code <= hi; };
  const bool text = in(a, dtString, dtExtWideString);
  const bool bytes = in(a, dtBytes, dtExtVarBytes);
  const bool decimalDest = b == dtBCD || b == dtFmtBCD;
  size = nullptr;
  scale = nullptr;
  if ((in(a, dtTinyInt, dtCurrency) || a == dtBoolean || text || bytes) && decimalDest) {
    size = scale = &TSizeConverters::ZeroSize;
  } else if ((a == dtBCD || a == dtFmtBCD) && decimalDest) {
    size = scale = &TSizeConverters::SameSize;
  } else if (text && in(b, dtString, dtExtWideString)) {
    size = &TSizeConverters::SameSize;
  } else if (text && (b == dtBytes || b == dtVarBytes || b == dtExtVarBytes)) {
    size = a <= dtExtString ? &TSizeConverters::SameSize : &TSizeConverters::DoubleSize;
  } else if (bytes && (b == dtString || b == dtExtString || in(b, dtBytes, dtExtVarBytes))) {
    size = &TSizeConverters::SameSize;
  } else if (bytes && (b == dtWideString || b == dtExtWideString)) {
    size = &TSizeConverters::HalfSize;
  } else if ((text || bytes) && b == dtGuid) {
    size = &TSizeConverters::GuidTextSize;
  } else if (a == dtGuid && (text || in(b, dtString, dtExtWideString) || b == dtBytes || b == dtVarBytes ||
                             b == dtExtVarBytes)) {
    size = &TSizeConverters::GuidTextSize;
  }
}

// The built-in registrations in their order.
std::deque<TOnDemandConverter> BuildBuiltInConverters() {
  const ConversionTable table = BuildConversionTable();
  std::deque<TOnDemandConverter> made;
  const std::initializer_list<uint16_t> T = {dtString, dtExtString, dtWideString, dtExtWideString};
  const auto addAll = [&](std::initializer_list<uint16_t> sources, std::initializer_list<std::initializer_list<uint16_t>> dests) {
    for (uint16_t a : sources)
      for (const auto& group : dests)
        for (uint16_t b : group) {
          if (a == b && IsIn(a, kNumbers)) continue;  // N lists the other twelve
          const TConvertProc converter = table[a * kCodes + b];
          TConvertProc back = table[b * kCodes + a];
          // Currency to BCD has a converter of its own (CurrencyToBCD), but
          // writing a Currency value back from BCD follows the Float rule.
          if (a == dtBCD && b == dtCurrency) back = &TDataConverters::FloatToBCD;
          if (!converter || !back) continue;  // a pair needs a function both ways
          TSizeConvertProc size, scale;
          SizeRules(a, b, size, scale);
          made.emplace_back(a, b, converter, back, size, scale);
        }
  };
  const std::initializer_list<uint16_t> V = {dtBytes, dtVarBytes, dtExtVarBytes};
  const std::initializer_list<uint16_t> D = {dtDate, dtTime, dtDateTime, dtTimeStamp, dtTimeStampOffset};
  const std::initializer_list<uint16_t> Decimals = {dtBCD, dtFmtBCD};
  const std::initializer_list<uint16_t> AllBytes = {dtBytes, dtVarBytes, dtBytesByRef, dtExtVarBytes};
  addAll(kNumbers, {kNumbers, Decimals, T, V, {dtVariant}});
  addAll(Decimals, {kNumbers, Decimals, T, V, {dtVariant}});
  addAll({dtDate, dtTime}, {{dtDateTime, dtTimeStamp, dtTimeStampOffset}, T, V, {dtVariant}});
  addAll({dtDateTime}, {{dtDate, dtTime, dtTimeStamp, dtTimeStampOffset}, T, V, {dtVariant}});
  addAll({dtTimeStamp}, {{dtDate, dtTime, dtDateTime, dtTimeStampOffset}, T, V});
  addAll({dtTimeStampOffset}, {{dtDate, dtTime, dtDateTime, dtTimeStamp}, T, V});
  addAll({dtString, dtWideString, dtExtString, dtExtWideString},
         {kNumbers, Decimals, D, T, {dtMemo, dtWideMemo}, V, {dtVariant, dtGuid}});
  addAll({dtMemo}, {kNumbers, Decimals, D, T, {dtWideMemo}, AllBytes});
  addAll({dtWideMemo}, {kNumbers, Decimals, D, T, {dtMemo}, AllBytes});
  addAll({dtBlob}, {kNumbers, Decimals, D, T, {dtMemo, dtWideMemo}, V, {dtVariant}});
  addAll(AllBytes, {kNumbers, Decimals, D, T, AllBytes, {dtVariant, dtBlob, dtGuid}});
  addAll({dtVariant}, {kNumbers, Decimals, {dtDate, dtTime, dtDateTime}, T, V});
  addAll({dtGuid}, {T, V});
  return made;
}

}  // namespace

void TDataConverters::RegisterBuiltInConverters(TConverterManager& manager) {
  // Made on the first call and kept for the life of the program: a manager
  // the program never releases may still point at them at exit.
  static const std::deque<TOnDemandConverter>& builtIns = *new std::deque<TOnDemandConverter>(BuildBuiltInConverters());
  for (const TOnDemandConverter& converter : builtIns) manager.AddSharedOnDemandConverter(converter);
}

}  // namespace ostrix
