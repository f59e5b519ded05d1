/*
 * Carries values between Python objects and the native forms the header lists, in both directions,
 * and converts Python objects from one kind to another. PythonToNative and NativeToPython switch
 * on the Python kind first and hand over to a helper for that kind, which then switches on the
 * data type code. A pair the maps do not take throws an Exception with a message. A failure inside
 * the interpreter travels as EPythonError: NativeToPython and CastPythonValue turn it into nullptr
 * with the Python exception still pending, while PythonToNative lets it through to its caller.
 */
#include "python/module/PythonValues.h"

#include <datetime.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "base/CRTimeStamp.h"
#include "base/MemData.h"
#include "base/MemUtils.h"
#include "convert/CRDataTypeMap.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/LargeBuffers.h"
#include "python/PythonConsts.h"
#include "python/PythonTime.h"
#include "python/module/PythonBinary.h"
#include "python/module/PythonDateTime.h"
#include "python/module/PythonErrors.h"

namespace ostrix {

namespace {

constexpr int64_t kMSecsPerDay = 86400000;

// These helpers are marked noreturn so that the default branch of a value-returning switch can end
// in one of them without a return statement of its own.
[[noreturn]] void CannotCreateValue(TPythonType type) {
  throw Exception(Format("cannot create value from the %s object", {PythonTypeName(type)}));
}
[[noreturn]] void CannotCreatePython(std::string_view kind) {
  throw Exception(Format("cannot create `%s` from the value", {kind}));
}
[[noreturn]] void UnsupportedValueType() { throw Exception("unsupported value type"); }

template <class T>
const void* Store(TPythonValueBuffer& buffer, int32_t& length, const T& value) {
  // The buffer starts at 16 bytes at least, so one used for a small integer first serves an 8-byte
  // double later without growing. A resize can move the memory, so an address returned for an
  // earlier value does not outlive the next call with the same buffer.
  if (buffer.size() < sizeof(T)) buffer.resize(std::max<size_t>(sizeof(T), 16));
  // Copied as raw bytes, since the vector holds uint8_t; T therefore has to be trivially copyable,
  // as the integers, doubles and time stamps passed here are.
  std::memcpy(buffer.data(), &value, sizeof(T));
  length = static_cast<int32_t>(sizeof(T));
  return buffer.data();
}

// --- Python to native

const void* LongToNative(PyObject* obj, uint16_t dataType, TPythonValueBuffer& buffer, int32_t& length) {
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
  // An overflow also returns -1 but sets no Python exception, so this test catches real
  // interpreter failures and leaves a too large int to the branch below.
  if (value == -1 && PyErr_Occurred()) throw EPythonError();
  if (overflow != 0) {
    // Only an unsigned 64-bit field takes values from 2^63 up to 2^64 - 1.
    if (dataType != dtUInt64 || overflow < 0) CannotCreateValue(ptLong);
    const unsigned long long unsignedValue = PyLong_AsUnsignedLongLong(obj);
    // All bits set is both the error mark and the valid value 2^64 - 1, hence the second test. The
    // OverflowError is cleared before throwing, because the refusal is reported by our own
    // Exception and no Python exception may stay pending beside it.
    if (unsignedValue == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      CannotCreateValue(ptLong);
    }
    return Store(buffer, length, static_cast<uint64_t>(unsignedValue));
  }
  // Signed and unsigned types of one width share a branch because two's complement gives them the
  // same bytes: -1 for dtSmallInt and 65535 for dtWord are both stored as FF FF. Which of the two
  // is meant is decided by whoever reads the field.
  switch (dataType) {
    case dtTinyInt:
    case dtByte:
      return Store(buffer, length, static_cast<uint8_t>(value));
    case dtSmallInt:
    case dtWord:
      return Store(buffer, length, static_cast<uint16_t>(value));
    case dtInteger:
    case dtLongWord:
      return Store(buffer, length, static_cast<uint32_t>(value));
    case dtInt64:
    case dtUInt64:
      return Store(buffer, length, static_cast<int64_t>(value));
    default:
      CannotCreateValue(ptLong);
  }
}

const void* FloatToNative(PyObject* obj, uint16_t dataType, TPythonValueBuffer& buffer, int32_t& length) {
  const double value = PyFloat_AsDouble(obj);
  // PyFloat_AsDouble reports failure as -1.0, which is also a valid value, so the pending
  // exception has to be asked for as well.
  if (value == -1.0 && PyErr_Occurred()) throw EPythonError();
  switch (dataType) {
    case dtSingle: {
      // Beyond the single range the value is that sign's infinity.
      const float single = std::isfinite(value) && std::fabs(value) > FLT_MAX
                               ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value))
                               : static_cast<float>(value);
      return Store(buffer, length, single);
    }
    case dtFloat:
    case dtExtended:
      return Store(buffer, length, value);
    case dtCurrency: {
      // Rounded to a whole ten-thousandth (ties to even); a value that is
      // no currency amount (NaN, infinite, beyond 64 bits of
      // ten-thousandths) is refused.
      const double scaled = std::nearbyint(value * 10000.0);
      // The scaled number is tested, not the input: 1e305 is finite, but times 10000 it becomes
      // infinite. The limit is 2^63, so the count of ten-thousandths fits a signed 64-bit integer.
      // An accepted 1.23456 becomes 12345.6, then 12346, and is stored as 1.2346.
      if (!std::isfinite(scaled) || std::fabs(scaled) >= 9223372036854775808.0) CannotCreateValue(ptFloat);
      return Store(buffer, length, scaled / 10000.0);
    }
    default:
      CannotCreateValue(ptFloat);
  }
}

// Narrows Python's int parts to the record's field types. Python's own ranges (year 1 to 9999,
// microsecond below 1000000) fit them, and microseconds go into Fractions without scaling.
TSQLTimeStamp StampOf(int year, int month, int day, int hour, int minute, int second, int microsecond) {
  return {static_cast<int16_t>(year),   static_cast<uint16_t>(month),  static_cast<uint16_t>(day),
          static_cast<uint16_t>(hour),  static_cast<uint16_t>(minute), static_cast<uint16_t>(second),
          static_cast<uint32_t>(microsecond)};
}

// A date parameter is stored as an 8-byte date-time even for dtDate, whereas a fetched dtDate is
// an int32 day number. The result therefore cannot be fed back into DateFromNative under the same
// data type code.
const void* DateToNative(PyObject* obj, uint16_t dataType, TPythonValueBuffer& buffer, int32_t& length) {
  const int year = PyDateTime_GET_YEAR(obj), month = PyDateTime_GET_MONTH(obj), day = PyDateTime_GET_DAY(obj);
  switch (dataType) {
    case dtDate:
    case dtDateTime:
      return Store(buffer, length, EncodeDate(year, month, day));
    case dtTimeStamp:
      return Store(buffer, length, StampOf(year, month, day, 0, 0, 0, 0));
    default:
      CannotCreateValue(ptDate);
  }
}

const void* TimeToNative(PyObject* obj, uint16_t dataType, TPythonValueBuffer& buffer, int32_t& length) {
  const int hour = PyDateTime_TIME_GET_HOUR(obj), minute = PyDateTime_TIME_GET_MINUTE(obj),
            second = PyDateTime_TIME_GET_SECOND(obj), microsecond = PyDateTime_TIME_GET_MICROSECOND(obj);
  switch (dataType) {
    case dtTime:
    case dtDateTime:
      // The date-time forms carry milliseconds, so the rest is cut off, not rounded: 999999
      // microseconds become 999 ms and cannot spill into the next second. The time stamp forms
      // below keep all six digits.
      return Store(buffer, length, EncodeTime(hour, minute, second, microsecond / 1000));
    case dtTimeStamp:
    case dtPythonTimeStamp:
      // A time without a date is given the day 0001-01-01, the smallest date Python knows;
      // DateTimeFromNative uses the same day when it reads a time back.
      return Store(buffer, length, StampOf(1, 1, 1, hour, minute, second, microsecond));
    default:
      CannotCreateValue(ptTime);
  }
}

const void* DateTimeToNative(PyObject* obj, uint16_t dataType, TPythonValueBuffer& buffer, int32_t& length) {
  const int year = PyDateTime_GET_YEAR(obj), month = PyDateTime_GET_MONTH(obj), day = PyDateTime_GET_DAY(obj),
            hour = PyDateTime_DATE_GET_HOUR(obj), minute = PyDateTime_DATE_GET_MINUTE(obj),
            second = PyDateTime_DATE_GET_SECOND(obj), microsecond = PyDateTime_DATE_GET_MICROSECOND(obj);
  // dtDate and dtTime are refused here, so a datetime does not lose its time or its date without
  // notice; the caller has to pass a date or a time object for them.
  switch (dataType) {
    case dtDateTime:
      return Store(buffer, length, EncodeDateTime(year, month, day, hour, minute, second, microsecond / 1000));
    case dtTimeStamp:
      return Store(buffer, length, StampOf(year, month, day, hour, minute, second, microsecond));
    default:
      CannotCreateValue(ptDateTime);
  }
}

// --- Native to Python

// Date and time of an external date-time (day number * 86400000 +
// milliseconds), rounded to whole milliseconds; a rounding that reaches the
// end of the day moves to the next day.
struct DayAndTime {
  int Year = 0, Month = 0, Day = 0;
  // The zero defaults matter: a plain date read as a datetime fills the date fields alone and so
  // comes out as midnight.
  int Hour = 0, Minute = 0, Second = 0, Microsecond = 0;
};

void DecodeDayNumber(int64_t dayNumber, DayAndTime& out) {
  // Shifts from the external count, where 0001-01-01 is 1, to the date-time count that starts at
  // 1899-12-30, which DecodeDate expects.
  DecodeDate(static_cast<double>(dayNumber - DateDelta), out.Year, out.Month, out.Day);
}

// Expects 0 to 86399999. For 45296789 it gives 12:34:56 and 789000 microseconds. The date fields
// are left alone, so a caller may set them before or after.
void DecodeMilliseconds(int64_t ms, DayAndTime& out) {
  out.Hour = static_cast<int>(ms / 3600000);
  out.Minute = static_cast<int>(ms / 60000 % 60);
  out.Second = static_cast<int>(ms / 1000 % 60);
  out.Microsecond = static_cast<int>(ms % 1000) * 1000;
}

DayAndTime DecodeExternalDateTime(double value) {
  const double whole = std::nearbyint(value);
  // NaN and infinity pass through nearbyint and are caught here. The bound lies just below 2^53,
  // where a double still holds each whole millisecond exactly, and well inside int64_t, so the
  // cast that follows is defined.
  if (!std::isfinite(whole) || std::fabs(whole) > 9.0e15)
    throw EConvertError(Format("'%g' is not a valid date and time", {value}));
  const auto total = static_cast<int64_t>(whole);
  int64_t day = total / kMSecsPerDay, ms = total % kMSecsPerDay;
  // C++ division rounds towards zero, so a negative total leaves a negative remainder. For -1 this
  // gives day 0 and ms -1, corrected to day -1 and ms 86399999, the last millisecond of the day
  // before.
  if (ms < 0) {
    ms += kMSecsPerDay;
    --day;
  }
  DayAndTime out;
  DecodeDayNumber(day, out);
  DecodeMilliseconds(ms, out);
  return out;
}

// Here the sign of the type counts: a byte FF is -1 for dtTinyInt and 255 for dtByte. The value
// may lie at any offset in a record, hence the unaligned reads; its address must not be null.
PyObject* LongFromNative(const void* value, uint16_t dataType) {
  switch (dataType) {
    case dtTinyInt: return PyLong_FromLong(ReadUnaligned<int8_t>(value));
    case dtSmallInt: return PyLong_FromLong(ReadUnaligned<int16_t>(value));
    case dtInteger: return PyLong_FromLong(ReadUnaligned<int32_t>(value));
    case dtInt64: return PyLong_FromLongLong(ReadUnaligned<int64_t>(value));
    case dtByte: return PyLong_FromUnsignedLong(ReadUnaligned<uint8_t>(value));
    case dtWord: return PyLong_FromUnsignedLong(ReadUnaligned<uint16_t>(value));
    case dtLongWord: return PyLong_FromUnsignedLong(ReadUnaligned<uint32_t>(value));
    case dtUInt64: return PyLong_FromUnsignedLongLong(ReadUnaligned<uint64_t>(value));
    default: CannotCreatePython("int");
  }
}

PyObject* FloatFromNative(const void* value, uint16_t dataType) {
  switch (dataType) {
    case dtSingle: return PyFloat_FromDouble(ReadUnaligned<float>(value));
    case dtFloat:
    case dtExtended:
    case dtCurrency: return PyFloat_FromDouble(ReadUnaligned<double>(value));
    case dtBCD: {
      // A count of ten-thousandths: its nearest double, rounded once (the
      // count itself may pass 2^53).
      const int64_t count = ReadUnaligned<int64_t>(value);
      // The magnitude is formed in unsigned arithmetic because negating the smallest int64_t would
      // overflow; this way it becomes 2^63. A count of -12345 gives magnitude 12345 with four
      // decimals and the sign passed apart, so -1.2345.
      const uint64_t magnitude = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
      return PyFloat_FromDouble(ScaledIntegerToDouble(0, magnitude, 4, count < 0));
    }
    case dtFmtBCD: return PyFloat_FromDouble(BcdToDouble(ReadUnaligned<TBcd>(value)));
    default: CannotCreatePython("float");
  }
}

// UTF-16 text as a str up to its first zero character.
PyObject* UnicodeFromWide(const char16_t* text, int32_t length) {
  std::u16string_view wide(text, text ? static_cast<size_t>(std::max(length, 0)) : 0);
  // The length may count units behind a terminator: the five units a, b, 0, x, y give "ab". Wide
  // memos come through here too and are cut the same way, while the UTF-8 paths make no such cut
  // here.
  const size_t zero = wide.find(u'\0');
  if (zero != std::u16string_view::npos) wide = wide.substr(0, zero);
  return NewUnicodeFromUtf8(Utf16ToUtf8(wide));
}

// The value is the address of a pointer variable, so there are two ways to be null, no address and
// an empty variable. Both give nullptr, which the callers turn into None. No reference is taken on
// the blob.
TBlob* BlobOf(const void* value) { return value ? ReadUnaligned<TBlob*>(value) : nullptr; }

// A UTF-8 text as a str. A large ASCII text (the usual long note) is copied
// into a str made for it, whose memory is advised as a large buffer before
// it is written; any other text is decoded by Python.
PyObject* UnicodeFromUtf8Text(std::string_view text) {
  // The size is tested first so that short texts skip the ASCII scan.
  if (text.size() < LargeBufferFrom || !IsAsciiText(text)) return NewUnicodeFromUtf8(text);
  // A maximum character of 127 makes a str of one byte per character, so the UTF-8 bytes can be
  // copied in as they are; this holds only because the text was found to be ASCII. Writing into a
  // str is allowed here since nobody else has seen it yet.
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
  if (!str) return nullptr;
  Py_UCS1* data = PyUnicode_1BYTE_DATA(str);
  AdviseLargeBuffer(data, text.size());
  std::memcpy(data, text.data(), text.size());
  return str;
}

// A memo's text; None for a null value (no blob). The blob's bytes are
// viewed where they lie (a fetched value is in one piece) and decoded
// straight into the str: UTF-16 contents as UTF-16, any other as UTF-8.
PyObject* UnicodeFromMemo(TBlob* blob) {
  if (!blob) Py_RETURN_NONE;
  // The view may point into scratch, so scratch has to live until the str has been made.
  std::string scratch;
  const std::string_view bytes = blob->ViewContents(scratch);
  if (!blob->IsUnicode) return UnicodeFromUtf8Text(bytes);
  // The value -1 fixes the byte order as little-endian. With 0 the decoder would look for a byte
  // order mark and swallow it; now such a mark stays in the text as a character.
  int littleEndian = -1;
  // An odd last byte is dropped, 7 bytes being read as 6, since half a code unit would make the
  // decoder raise. With surrogatepass a lone surrogate is kept instead of failing the whole memo.
  return PyUnicode_DecodeUTF16(bytes.empty() ? "" : bytes.data(), static_cast<Py_ssize_t>(bytes.size() & ~size_t{1}),
                               "surrogatepass", &littleEndian);
}

PyObject* UnicodeFromWideMemo(TBlob* blob) {
  if (!blob) Py_RETURN_NONE;
  const std::u16string text = blob->GetAsWideString();
  return UnicodeFromWide(text.data(), static_cast<int32_t>(text.size()));
}

// The length counts bytes for UTF-8 types and code units for UTF-16 types. The Ext types hold a
// pointer to the text in the field, so they need one more read than the inline ones. Integer,
// float and date types are refused, not formatted.
PyObject* UnicodeFromNative(const void* value, uint16_t dataType, int32_t length) {
  switch (dataType) {
    case dtString:
    case dtChar:
    case dtGuid: return NewUnicodeFromAnsi(static_cast<const char*>(value), length);
    case dtExtString: return NewUnicodeFromAnsi(ReadUnaligned<const char*>(value), length);
    case dtWideString:
    case dtWideChar: return UnicodeFromWide(static_cast<const char16_t*>(value), length);
    case dtExtWideString: return UnicodeFromWide(ReadUnaligned<const char16_t*>(value), length);
    case dtMemo: return UnicodeFromMemo(BlobOf(value));
    case dtWideMemo: return UnicodeFromWideMemo(BlobOf(value));
    case dtBCD: {
      // The exact digits of a decimal field.
      std::string text;
      TDataConverters::ScaledInt64ToText(text, ReadUnaligned<int64_t>(value));
      return NewUnicodeFromUtf8(text);
    }
    case dtFmtBCD: return NewUnicodeFromUtf8(BcdToStr(ReadUnaligned<TBcd>(value), PythonFormatSettings()));
    default: CannotCreatePython("Unicode");
  }
}

// The bytes of a bytes-kind value held in the record (not a long value).
std::string_view BytesOfNative(const void* value, uint16_t dataType, int32_t length) {
  // For dtExtVarBytes the field holds the address of the bytes; for the other types it holds the
  // bytes themselves. The view points at that memory and copies nothing.
  const char* data = dataType == dtExtVarBytes ? ReadUnaligned<const char*>(value) : static_cast<const char*>(value);
  return std::string_view(data, data ? static_cast<size_t>(std::max(length, 0)) : 0);
}

PyObject* BytesFromNative(const void* value, uint16_t dataType, int32_t length, bool binary) {
  // The type is checked before the value is touched, so a wrong pair is reported under the kind
  // the caller asked for, and nothing is read through a pointer of the wrong form.
  switch (dataType) {
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob:
      break;
    default:
      CannotCreatePython(binary ? "Binary" : "bytes");
  }
  if (dataType == dtBlob) {
    // A long value is read once, straight into the bytes object.
    TBlob* blob = BlobOf(value);
    if (!blob) Py_RETURN_NONE;
    const uint32_t size = blob->GetSize();
    // The bytes object is made without contents, so it must be filled completely before anyone
    // sees it. If Read delivers another count than GetSize announced, the throw lets result drop
    // the object.
    TPyRef result = TPyRef::Steal(CheckPy(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size))));
    AdviseLargeBuffer(PyBytes_AS_STRING(result.get()), size);
    if (blob->Read(0, size, PyBytes_AS_STRING(result.get())) != size) throw Exception("the long value changed while read");
    // In the Binary case result still gives up its own reference on return, so the wrapper has to
    // hold one itself; for plain bytes the reference passes to the caller.
    return binary ? NewPyBinaryOver(result.get()) : result.release();
  }
  const std::string_view view = BytesOfNative(value, dataType, length);
  if (binary) return NewPyBinary(view);
  return PyBytes_FromStringAndSize(view.data(), static_cast<Py_ssize_t>(view.size()));
}

// The time part of a dtDateTime or dtTimeStamp is dropped. The milliseconds are still rounded
// first, so a value less than half a millisecond before midnight gives the next day.
PyObject* DateFromNative(const void* value, uint16_t dataType) {
  DayAndTime d;
  switch (dataType) {
    case dtDate: DecodeDayNumber(ReadUnaligned<int32_t>(value), d); break;
    case dtDateTime: d = DecodeExternalDateTime(ReadUnaligned<double>(value)); break;
    case dtTimeStamp: {
      const auto ts = ReadUnaligned<TSQLTimeStamp>(value);
      return NewPyDate(ts.Year, ts.Month, ts.Day);
    }
    default: UnsupportedValueType();
  }
  return NewPyDate(d.Year, d.Month, d.Day);
}

// The mirror of DateFromNative: the date part is dropped. A dtTime value has to lie within one
// day, as DecodeMilliseconds does not reduce it.
PyObject* TimeFromNative(const void* value, uint16_t dataType) {
  DayAndTime d;
  switch (dataType) {
    case dtTime: DecodeMilliseconds(ReadUnaligned<int32_t>(value), d); break;
    case dtDateTime: d = DecodeExternalDateTime(ReadUnaligned<double>(value)); break;
    case dtTimeStamp:
    case dtPythonTimeStamp: {
      const auto ts = ReadUnaligned<TSQLTimeStamp>(value);
      return NewPyTime(ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions));
    }
    case dtPythonTime: {
      const auto t = ReadUnaligned<TPythonTimeRecord>(value);
      return NewPyTime(t.Hour, t.Minute, t.Second, static_cast<int>(t.Fraction));
    }
    default: UnsupportedValueType();
  }
  return NewPyTime(d.Hour, d.Minute, d.Second, d.Microsecond);
}

PyObject* DateTimeFromNative(const void* value, uint16_t dataType) {
  DayAndTime d;
  switch (dataType) {
    case dtDate: DecodeDayNumber(ReadUnaligned<int32_t>(value), d); break;
    case dtTime:
      // Python has no year, month or day 0, so the zero defaults would be refused; a bare time is
      // placed on 0001-01-01.
      d.Year = d.Month = d.Day = 1;
      DecodeMilliseconds(ReadUnaligned<int32_t>(value), d);
      break;
    case dtDateTime: d = DecodeExternalDateTime(ReadUnaligned<double>(value)); break;
    case dtTimeStamp: {
      const auto ts = ReadUnaligned<TSQLTimeStamp>(value);
      return NewPyDateTime(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions));
    }
    case dtPythonTimeStamp: {
      const auto ts = ReadUnaligned<TSQLTimeStamp>(value);
      // The date fields of this record are not read; it stands for a time, as TimeToNative writes
      // it.
      return NewPyDateTime(1, 1, 1, ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions));
    }
    case dtPythonTime: {
      const auto t = ReadUnaligned<TPythonTimeRecord>(value);
      return NewPyDateTime(1, 1, 1, t.Hour, t.Minute, t.Second, static_cast<int>(t.Fraction));
    }
    default: UnsupportedValueType();
  }
  return NewPyDateTime(d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, d.Microsecond);
}

// --- Casts

// Splits "<rest>.<digits>" after the time: the digits, padded to six, as
// microseconds.
bool CutFraction(std::string& text, int& microsecond) {
  // Returns true with microsecond 0 when there is no fraction, false when what follows the last
  // decimal separator is no run of one to nine digits. From "12:30:15.25" the digits "25" are
  // padded to "250000", and the text is cut to "12:30:15" for the time parser.
  microsecond = 0;
  const TFormatSettings& fs = PythonFormatSettings();
  const size_t timeSep = text.rfind(fs.TimeSeparator);
  const size_t dot = text.rfind(fs.DecimalSeparator);
  // A separator before the last time separator belongs to the date, as in "01.02.2020 12:30", and
  // is no fraction.
  if (dot == std::string::npos || timeSep == std::string::npos || dot < timeSep) return true;
  std::string digits = text.substr(dot + 1);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  // Brings the digits to exactly six: shorter ones gain zeros on the right, and the seventh to
  // ninth are cut off without rounding.
  digits.resize(6, '0');
  microsecond = std::stoi(digits.substr(0, 6));
  text.resize(dot);
  return true;
}

PyObject* CastTextToDate(PyObject* obj, TPythonType target) {
  std::string text = PyObjectToString(obj);
  const TFormatSettings& fs = PythonFormatSettings();
  TDateTime value = 0;
  int microsecond = 0;
  bool parsed;
  // The shape of the text picks the parser: no time separator means a date, a time separator
  // without a blank means a time, both mean date and time. The target plays no part until the
  // result is built, so a date text cast to a time gives midnight.
  if (text.find(fs.TimeSeparator) == std::string::npos) {
    parsed = TryStrToDate(text, value, fs);
  } else {
    parsed = CutFraction(text, microsecond) &&
             (text.find(' ') == std::string::npos ? TryStrToTime(text, value, fs) : TryStrToDateTime(text, value, fs));
  }
  // No Python exception is set here; the caller has to tell a text that does not parse from an
  // interpreter failure by asking whether one is pending.
  if (!parsed) return nullptr;
  int year, month, day, hour, minute, second, ms;
  DecodeDateTime(value, year, month, day, hour, minute, second, ms);
  microsecond += ms * 1000;
  switch (target) {
    case ptDate: return NewPyDate(year, month, day);
    case ptTime: return NewPyTime(hour, minute, second, microsecond);
    default: return NewPyDateTime(year, month, day, hour, minute, second, microsecond);
  }
}

// Declared ahead because the public wrappers below call these two, which are defined at the end.
PyObject* NativeToPythonObject(const void* value, TPythonType type, uint16_t dataType, int32_t length);
PyObject* CastPythonObject(PyObject* obj, TPythonType type, TPythonType target);

}  // namespace

// The text is read as UTF-8 whatever the name says. A null pointer or a negative length gives an
// empty str, not None.
PyObject* NewUnicodeFromAnsi(const char* text, int32_t length) {
  return NewUnicodeFromUtf8(std::string_view(text, text ? static_cast<size_t>(std::max(length, 0)) : 0));
}

// The branches trust `type` and use unchecked access macros, so obj must really be of that kind.
const void* PythonToNative(PyObject* obj, TPythonType type, uint16_t dataType, TPythonValueBuffer& buffer,
                           int32_t& length) {
  length = 0;
  switch (type) {
    case ptLong:
      return LongToNative(obj, dataType, buffer, length);
    case ptFloat:
      return FloatToNative(obj, dataType, buffer, length);
    case ptUnicode: {
      if (dataType != dtString) CannotCreateValue(ptUnicode);
      Py_ssize_t size = 0;
      std::string scratch;
      const char* text = StrUtf8(obj, size, scratch);
      if (!text) throw EPythonError();
      length = static_cast<int32_t>(size);
      // StrUtf8 answers either with memory of the str itself, which lives as long as obj, or with
      // scratch, which dies on return. The second case is copied into the caller's buffer with a
      // closing zero that length does not count.
      if (text != scratch.data()) return text;
      buffer.assign(scratch.begin(), scratch.end());
      buffer.push_back(0);
      return buffer.data();
    }
    case ptBytes:
      // Bytes and Binary are handed over without a copy and without a look at the data type; the
      // caller has to keep obj alive while it uses the address.
      length = static_cast<int32_t>(PyBytes_GET_SIZE(obj));
      return PyBytes_AS_STRING(obj);
    case ptBinary: {
      const std::string_view bytes = BinaryBytes(obj);
      length = static_cast<int32_t>(bytes.size());
      return bytes.data();
    }
    case ptDate:
      return DateToNative(obj, dataType, buffer, length);
    case ptTime:
      return TimeToNative(obj, dataType, buffer, length);
    case ptDateTime:
      return DateTimeToNative(obj, dataType, buffer, length);
    case ptBool:
      if (dataType != dtBoolean) CannotCreateValue(ptBool);
      // True and False are single objects in Python, so comparing the address is enough. The
      // native Boolean takes 16 bits.
      return Store(buffer, length, static_cast<uint16_t>(obj == Py_True ? 1 : 0));
    default:
      UnsupportedValueType();
  }
}

// Catches EPythonError alone. The exceptions for pairs the map does not take pass through as C++
// exceptions, so a caller has to handle both ways of failing.
PyObject* NativeToPython(const void* value, TPythonType type, uint16_t dataType, int32_t length) {
  try {
    return NativeToPythonObject(value, type, dataType, length);
  } catch (const EPythonError&) {
    return nullptr;
  }
}

PyObject* StorageValueToPython(const Variant& value) {
  const Variant& v = FindVarData(value);
  switch (v.VType()) {
    case varNull:
    case varEmpty: Py_RETURN_NONE;
    case varInt64: case varInteger: case varSmallint: case varShortInt: case varByte: case varWord:
    case varLongWord:
      return PyLong_FromLongLong(v.AsInt64());
    case varDouble: case varSingle: return PyFloat_FromDouble(v.AsDouble());
    default: break;
  }
  // An array is taken as raw memory, count times element size, so four elements of one byte give
  // four bytes.
  if (const TVarArray* bytes = v.Array()) {
    const size_t n = bytes->ElementCount() * bytes->ElementSize();
    return PyBytes_FromStringAndSize(static_cast<const char*>(bytes->Data()), static_cast<Py_ssize_t>(n));
  }
  return NewUnicodeFromUtf8(v.AsString());
}

PyObject* OwnValueToPython(const Variant& value, TPythonType columnType) {
  const Variant& v = FindVarData(value);
  // Booleans are taken out first because StorageValueToPython has no case for them and would
  // return their text.
  if (v.VType() == varBoolean) return PyBool_FromLong(v.AsBoolean() ? 1 : 0);
  if (v.VType() == VarSQLTimeStamp()) {
    // The stamp is passed on as dtTimeStamp, so the column's kind decides what comes out: a date,
    // a time or a full datetime. Its address is needed during this call only.
    const TSQLTimeStamp stamp = VarToSQLTimeStamp(v);
    return NativeToPython(&stamp, columnType, dtTimeStamp, static_cast<int32_t>(sizeof stamp));
  }
  // Without this branch a Binary column would get plain bytes from StorageValueToPython.
  if (columnType == ptBinary)
    if (const TVarArray* bytes = v.Array())
      return NewPyBinary(std::string_view(static_cast<const char*>(bytes->Data()),
                                          bytes->ElementCount() * bytes->ElementSize()));
  return StorageValueToPython(value);
}

PyObject* CastPythonValue(PyObject* obj, TPythonType type, TPythonType target) {
  try {
    return CastPythonObject(obj, type, target);
  } catch (const EPythonError&) {
    return nullptr;
  }
}

namespace {

PyObject* NativeToPythonObject(const void* value, TPythonType type, uint16_t dataType, int32_t length) {
  switch (type) {
    case ptUnknown:
    case ptNone: Py_RETURN_NONE;
    case ptLong: return LongFromNative(value, dataType);
    case ptFloat: return FloatFromNative(value, dataType);
    case ptUnicode: return UnicodeFromNative(value, dataType, length);
    case ptBytes: return BytesFromNative(value, dataType, length, false);
    case ptBinary: return BytesFromNative(value, dataType, length, true);
    case ptDate: return DateFromNative(value, dataType);
    case ptTime: return TimeFromNative(value, dataType);
    case ptDateTime: return DateTimeFromNative(value, dataType);
    case ptBool:
      if (dataType != dtBoolean) CannotCreatePython("bool");
      // Any value but 0 counts as true, so 1 and FFFF both give True.
      return PyBool_FromLong(ReadUnaligned<uint16_t>(value) != 0);
    default: UnsupportedValueType();
  }
}

PyObject* CastPythonObject(PyObject* obj, TPythonType type, TPythonType target) {
  // The same object comes back with a new reference, so the caller releases the result in the same
  // way whether or not a conversion took place.
  if (type == target) return Py_NewRef(obj);
  switch (target) {
    case ptLong:
      // Base 0 reads the prefixes of Python source: "0x1F" gives 31, while "010" is refused by
      // Python as an ambiguous octal.
      return type == ptUnicode ? PyLong_FromUnicodeObject(obj, 0) : nullptr;
    case ptFloat:
      return type == ptUnicode ? PyFloat_FromString(obj) : nullptr;
    case ptUnicode:
      return PyObject_Str(obj);
    case ptBytes:
      return PyBytes_FromObject(obj);
    case ptBinary: {
      // PyBytes_FromObject does not take a str, so text is encoded as UTF-8 first. The temporary
      // reference is dropped at the end of the block, after the Binary has been made over the
      // bytes.
      TPyRef bytes = TPyRef::Steal(type == ptUnicode ? PyUnicode_AsUTF8String(obj) : PyBytes_FromObject(obj));
      if (!bytes) return nullptr;
      return NewPyBinaryOver(bytes.get());
    }
    case ptDate:
    case ptTime:
    case ptDateTime:
      return type == ptUnicode ? CastTextToDate(obj, target) : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

}  // namespace ostrix
