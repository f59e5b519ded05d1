// The defaults of SQLiteHost: errors, and value texts and bytes for SQLite.
#include "sqlengine/LiteHostVirtual.h"

#include <cstdio>

#include "base/MemData.h"
#include "platform/CodePages.h"
#include "sqlengine/LiteClassesVirtual.h"
#include "sqlengine/LiteErrorVirtual.h"

namespace ostrix {

// Turns SQLite result codes into exceptions and variants into the text or bytes SQLite is given. A
// failed call is reported with the code and message the entry-point table works out, which may be
// more precise than the code passed in. Blob objects are unpacked by their own accessors, and
// other values fall back to their plain string form.
void SQLiteHost::Check(int32_t resultCode) {
  if (resultCode == SQLITE_OK) return;
  std::string message;
  const int32_t code = SQLiteAPI().GetErrorCodeAndMessage(resultCode, message);
  throw ESQLiteError(code, message);
}

// Zero-padded fields, year first, make the texts sort in time order: 5 March 2024, 7:08:09 becomes
// 2024-03-05 07:08:09. Other data types take the plain string form.
std::string SQLiteHost::DateTimeToText(uint16_t dataType, int16_t fractionDigits, const Variant& value) {
  if (dataType != dtDate && dataType != dtTime && dataType != dtDateTime) return VarToStr(value);
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value.AsDateTime(), year, month, day, hour, minute, second, msec);
  char buffer[64];
  std::string text;
  if (dataType != dtTime) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    text = buffer;
  }
  if (dataType != dtDate) {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour, minute, second);
    if (!text.empty()) text += ' ';
    text += buffer;
    if (fractionDigits > 0) {
      std::string fraction;
      FractionToText(fraction, static_cast<uint32_t>(msec), 3);
      text += fraction;
    }
  }
  return text;
}

namespace {

// Null means the value holds no object, and the callers then go on to the string form. An object
// that is not a blob raises instead.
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
    // Elements are one byte wide, so the element count is also the length in bytes.
    const TVarArray* array = value.Array();
    const auto* data = static_cast<const uint8_t*>(array->Data());
    return std::vector<uint8_t>(data, data + array->ElementCount());
  }
  if (TBlob* blob = BlobOf(value)) return blob->GetAsBytes();
  const std::string text = VarToStr(value);
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace ostrix
