// The per-connection conversion object: framework values as SQLite texts,
// bytes and storage classes.
#include "base/MemData.h"
#include "platform/CodePages.h"
#include "sqlengine/SQLiteConnection.h"
#include "sqlengine/SQLiteHost.h"
#include "sqlengine/SQLiteText.h"
#include "sqlengine/SQLiteTypes.h"

// Turns framework values into what SQLite stores. GetStorageClass and GetVariantDataType classify
// types, while VariantToText, DateTimeToText and VariantToBytes produce the content. Only
// VariantToText and PassesTextUnchanged depend on the connection, which decides between 8-bit and
// UTF-16 text and does the encoding; the other conversions are static. Binary and long values held
// as objects go through HeldBlob, and date texts are assembled from small helpers that write
// digits into a local buffer.
#define OSTRIX_UNIT "LiteClassesVirtual"

namespace ostrix {

namespace {

// The TBlob a Variant holds; nullptr for any other Variant; "Cannot convert
// type" for an object that is not a TBlob.
TBlob* HeldBlob(const Variant& value) {
  if (value.VType() != varObjectRef) return nullptr;
  TSharedObject* object = TSharedObject::FromVariant(value);
  // The cast also gives null for a null object, so an object Variant that holds nothing raises the
  // same error as one of a foreign class.
  auto* blob = dynamic_cast<TBlob*>(object);
  if (!blob) throw Exception("Cannot convert type");
  return blob;
}

// "%04d-%02d-%02d" and "%02d:%02d:%02d", written by hand: every date of a
// scan comes here.
char* PutDate(char* out, int year, int month, int day) {
  // The helpers return the position after the last character and write no terminating zero.
  // Callers must supply enough room and get the length by subtracting the start of the buffer.
  out = PutDigits(out, year, 4);
  *out++ = '-';
  out = PutDigits(out, month, 2);
  *out++ = '-';
  return PutDigits(out, day, 2);
}

char* PutTime(char* out, int hour, int minute, int second) {
  out = PutDigits(out, hour, 2);
  *out++ = ':';
  out = PutDigits(out, minute, 2);
  *out++ = ':';
  return PutDigits(out, second, 2);
}

std::string DatePart(int year, int month, int day) {
  char buffer[32];
  // The digits are written while the length argument is evaluated, which is complete before the
  // string constructor reads the buffer.
  return std::string(buffer, static_cast<size_t>(PutDate(buffer, year, month, day) - buffer));
}

std::string TimePart(int hour, int minute, int second) {
  char buffer[32];
  return std::string(buffer, static_cast<size_t>(PutTime(buffer, hour, minute, second) - buffer));
}

// Milliseconds as a fraction of digits places (500 is ".5" at any count).
std::string MillisecondsText(int msec, int16_t digits) {
  if (digits <= 0) return std::string();
  uint32_t fraction = static_cast<uint32_t>(msec);
  // Nine places is the limit of the 32-bit number: 999 ms scaled to nine digits is 999000000, and
  // a tenth digit would overflow.
  if (digits > 9) digits = 9;
  // Of these two loops at most one runs. 5 ms with 6 digits becomes 5000, which FractionToText
  // pads to 005000 and trims to .005. 123 ms with 2 digits becomes 12, so extra digits are cut,
  // not rounded.
  for (int i = 3; i < digits; ++i) fraction *= 10;
  for (int i = digits; i < 3; ++i) fraction /= 10;
  std::string text;
  FractionToText(text, fraction, digits);
  return text;
}

}  // namespace

std::string TSQLiteTypes::VariantToText(const Variant& value) {
  // Without a connection this is false, and the texts below are returned as UTF-8 or as they are,
  // with no encoding step.
  const bool unicode = Connection && Connection->UseUnicode;
  if (value.VType() == varObjectRef) {
    TBlob* blob = HeldBlob(value);
    // A blob that holds UTF-16 is read as wide text even when the connection does not use Unicode.
    if (unicode || blob->IsUnicode) return Connection ? Connection->EncodeWideText(blob->GetAsWideString())
                                                      : Utf16ToUtf8(blob->GetAsWideString());
    const std::string text = blob->GetAsString();
    return Connection ? Connection->EncodeText(text) : text;
  }
  if (unicode) {
    const std::u16string text = VarToWideStr(value);
    return Connection ? Connection->EncodeWideText(text) : Utf16ToUtf8(text);
  }
  // A text is encoded from the value's own bytes: a long one is copied once.
  if (value.VType() == varString)
    return Connection ? Connection->EncodeText(value.StringValue()) : value.StringValue();
  const std::string text = VarToStr(value);
  return Connection ? Connection->EncodeText(text) : text;
}

bool TSQLiteTypes::PassesTextUnchanged(const Variant& value) const {
  // This must stay in step with the varString branch of VariantToText: a Unicode connection sends
  // even an 8-bit text through UTF-16, so it never qualifies.
  return value.VType() == varString && (!Connection || (!Connection->UseUnicode && Connection->EncodesTextUnchanged()));
}

uint16_t TSQLiteTypes::GetStorageClass(uint16_t dataType, bool& isDateTime) {
  // The flag is written on each call, so callers need not initialize it. It tells a date stored as
  // text from an ordinary text, as both give SQLITE_TEXT.
  isDateTime = false;
  switch (dataType) {
    case dtTinyInt: case dtSmallInt: case dtInteger: case dtInt64: case dtWord: case dtLongWord: case dtBoolean:
      return SQLITE_INTEGER;
    case dtFloat: case dtCurrency: case dtBCD: case dtFmtBCD:
      return SQLITE_FLOAT;
    case dtDate: case dtTime: case dtDateTime: case dtTimeStamp:
      isDateTime = true;
      return SQLITE_TEXT;
    case dtBytes: case dtVarBytes: case dtBlob:
      return SQLITE_BLOB;
    // A data type without a case above is stored as plain text, with isDateTime left false.
    default:
      return SQLITE_TEXT;
  }
}

uint16_t TSQLiteTypes::GetVariantDataType(TVarType varType) {
  switch (varType) {
    case varSmallint: return dtSmallInt;
    case varInteger: return dtInteger;
    case varSingle: case varDouble: return dtFloat;
    case varCurrency: return dtCurrency;
    case varDate: return dtDateTime;
    case varBoolean: return dtBoolean;
    // Signed and unsigned bytes share one data type here, while the 16-bit and 32-bit types keep
    // separate codes for the unsigned form.
    case varShortInt: case varByte: return dtTinyInt;
    case varWord: return dtWord;
    case varLongWord: return dtLongWord;
    case varInt64: return dtInt64;
    case 257: return dtBytes;
    case varByteArray: case varByRef: return dtVarBytes;
    default: return dtUnknown;
  }
}

std::string TSQLiteTypes::DateTimeToText(uint16_t dataType, int16_t fractionDigits, const Variant& value) {
  switch (dataType) {
    case dtDate: case dtTime: case dtDateTime: {
      int year, month, day, hour, minute, second, msec;
      DecodeDateTime(value.AsDateTime(), year, month, day, hour, minute, second, msec);
      // The date, the time or both, written in one piece.
      char buffer[64];
      char* end = buffer;
      // The three conditions select the parts: dtDate writes only the date, dtTime only the time,
      // and dtDateTime both with a blank between them. The longest result, 2024-01-02 03:04:05,
      // has 19 characters, well within the buffer.
      if (dataType != dtTime) end = PutDate(end, year, month, day);
      if (dataType == dtDateTime) *end++ = ' ';
      if (dataType != dtDate) end = PutTime(end, hour, minute, second);
      std::string text(buffer, static_cast<size_t>(end - buffer));
      // The fraction belongs to the time, so a dtDate value ignores fractionDigits. 250 ms with 3
      // digits adds .25.
      if (dataType != dtDate && fractionDigits > 0) text += MillisecondsText(msec, fractionDigits);
      return text;
    }
    case dtTimeStamp: {
      const TSQLTimeStamp ts = VarToSQLTimeStamp(value);
      std::string fraction;
      // Fractions counts thousandths here: 5 is padded to 005 and written as .005. The caller's
      // fractionDigits plays no part for time stamps.
      FractionToText(fraction, ts.Fractions, 3);
      return DatePart(ts.Year, ts.Month, ts.Day) + " " + TimePart(ts.Hour, ts.Minute, ts.Second) + fraction;
    }
    case dtTimeStampOffset: {
      const TSQLTimeStampOffset ts = VarToSQLTimeStampOffset(value);
      std::string fraction, offset;
      FractionToText(fraction, ts.Fractions, 3);
      TimeZoneOffsetToText(offset, ts.TimeZoneHour, ts.TimeZoneMinute, ':');
      return DatePart(ts.Year, ts.Month, ts.Day) + " " + TimePart(ts.Hour, ts.Minute, ts.Second) + fraction + " " +
             offset;
    }
    default:
      return VarToStr(value);
  }
}

std::vector<uint8_t> TSQLiteTypes::VariantToBytes(const Variant& value) {
  if (value.VType() == varByteArray) {
    const TVarArray* array = value.Array();
    const auto* data = static_cast<const uint8_t*>(array->Data());
    return std::vector<uint8_t>(data, data + array->ElementCount());
  }
  // An object that is not a TBlob raises the error of HeldBlob instead of being turned into text.
  if (value.VType() == varObjectRef) return HeldBlob(value)->GetAsBytes();
  // Any other value is stored as the characters of its text, so the integer 12 gives the two bytes
  // 49 and 50.
  const std::string text = VarToStr(value);
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace ostrix
