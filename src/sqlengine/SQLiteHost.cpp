// The defaults of SQLiteHost: errors, and value texts and bytes for SQLite.
#include "sqlengine/SQLiteHost.h"

#include "base/MemData.h"
#include "platform/CodePages.h"
#include "sqlengine/SQLiteError.h"
#include "sqlengine/SQLiteText.h"

namespace ostrix {

// Unless resultCode is SQLITE_OK, this ends in an exception. It carries the code that
// GetErrorCodeAndMessage returns together with the message, not resultCode itself.
void SQLiteHost::Check(int32_t resultCode) {
  if (resultCode == SQLITE_OK) return;
  std::string message;
  const int32_t code = SQLiteAPI().GetErrorCodeAndMessage(resultCode, message);
  throw ESQLiteError(code, message);
}

// Writes no terminating zero and checks no bounds, so out must have room for the whole text. The
// sign counts towards width, and a longer number is written in full: 7 with width 4 gives "0007",
// -5 gives "-005", 12345 gives "12345".
char* PutDigits(char* out, int value, int width) {
  // Months, days, hours, minutes and seconds take this short path without the digit loop.
  if (width == 2 && value >= 0 && value < 100) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
  }
  unsigned magnitude = static_cast<unsigned>(value);
  if (value < 0) {
    *out++ = '-';
    // Negating as unsigned is defined for the smallest int too, whose magnitude does not fit an
    // int.
    magnitude = 0u - magnitude;
    --width;
  }
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  for (int i = n; i < width; ++i) *out++ = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

std::string SQLiteHost::DateTimeToText(uint16_t dataType, int16_t fractionDigits, const Variant& value) {
  if (dataType != dtDate && dataType != dtTime && dataType != dtDateTime) return VarToStr(value);
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value.AsDateTime(), year, month, day, hour, minute, second, msec);
  // "yyyy-mm-dd", "hh:nn:ss" or both; formatted by hand, as every date of a
  // scan comes here.
  char buffer[80];
  char* end = buffer;
  if (dataType != dtTime) {
    end = PutDigits(end, year, 4);
    *end++ = '-';
    end = PutDigits(end, month, 2);
    *end++ = '-';
    end = PutDigits(end, day, 2);
  }
  if (dataType != dtDate) {
    // The space separates date and time, so a dtTime text, where nothing has been written yet,
    // gets none.
    if (end != buffer) *end++ = ' ';
    end = PutDigits(end, hour, 2);
    *end++ = ':';
    end = PutDigits(end, minute, 2);
    *end++ = ':';
    end = PutDigits(end, second, 2);
  }
  std::string text(buffer, static_cast<size_t>(end - buffer));
  // fractionDigits only switches the fraction on; the width handed over is a fixed 3, as msec
  // counts thousandths.
  if (dataType != dtDate && fractionDigits > 0) {
    std::string fraction;
    FractionToText(fraction, static_cast<uint32_t>(msec), 3);
    text += fraction;
  }
  return text;
}

namespace {

// Returns null for a value that holds no object, which sends the callers on to VarToStr. An object
// of another class raises an exception instead of being turned into text.
TBlob* BlobOf(const Variant& value) {
  if (value.VType() != varObjectRef) return nullptr;
  TSharedObject* object = TSharedObject::FromVariant(value);
  auto* blob = dynamic_cast<TBlob*>(object);
  if (object && !blob) throw Exception("Cannot convert type");
  return blob;
}

}  // namespace

std::string SQLiteHost::VariantToText(const Variant& value) {
  if (TBlob* blob = BlobOf(value)) return blob->IsUnicode ? Utf16ToUtf8(blob->GetAsWideString()) : blob->GetAsString();
  return VarToStr(value);
}

std::vector<uint8_t> SQLiteHost::VariantToBytes(const Variant& value) {
  if (value.VType() == varByteArray) {
    const TVarArray* array = value.Array();
    const auto* data = static_cast<const uint8_t*>(array->Data());
    return std::vector<uint8_t>(data, data + array->ElementCount());
  }
  if (TBlob* blob = BlobOf(value)) return blob->GetAsBytes();
  const std::string text = VarToStr(value);
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace ostrix
