// The value maps between Python objects and native values, the casts of
// fetched values and the module's type maps, with the interpreter embedded.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/CRTimeStamp.h"
#include "base/MemData.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "python/PythonTime.h"
#include "python/module/PythonErrors.h"
#include "python/module/PythonModule.h"
#include "python/module/PythonValues.h"

#include "PyTestSupport.h"

namespace ostrix {
namespace {

using pytest::Stamp;

using pytest::Eval;
using pytest::TakeError;

using Bytes = std::vector<uint8_t>;

// Copies the object representation, so T must be trivially copyable and the bytes come out in the
// host's order. Given a pointer it stores the pointer itself, not what it points to, which is what
// the blob and "ext" rows need.
template <class T>
Bytes Of(const T& value) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &value, sizeof(T));
  return b;
}

// Keeps as many bytes as the view has. A plain literal ends at its first zero, so text with a zero
// inside has to come with its length, as in std::string_view("a\0b", 3), which gives three bytes.
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The message of an ostrix::Exception the call raises, or "".
template <class Call>
std::string MessageOf(Call call) {
  try {
    call();
  } catch (const EPythonError&) {
    // The prefix keeps an interpreter error apart from a message of the module's own. No table row
    // expects text that begins this way, so such an error cannot pass for an expected failure.
    return "python: " + TakeError();
  } catch (const Exception& e) {
    return e.what();
  }
  // Empty means that nothing was thrown, not that the call worked: NativeToPython can also fail by
  // returning nullptr with a Python exception pending, so callers have to look at the result too.
  return {};
}

// --- Python to native

struct ToNativeCase {
  const char* Expression;
  // Serves twice: as the type GetObjectPythonType has to report for the object, and as the source
  // type handed to the conversion.
  TPythonType Type;
  uint16_t DataType;
  // Left empty for failures, and also for values that succeed with no bytes, such as ''. Message
  // tells the two apart.
  Bytes Expected;       // the native value, when it succeeds
  // Compared as a prefix, so a row may leave out whatever the real message adds after it.
  const char* Message;  // the failure, else nullptr
};

// Evaluates each expression, converts the object to the row's data type and compares either the
// raw bytes or the start of the failure message.
TEST(PythonToNative, EveryPair) {
  const double day = EncodeDate(2024, 2, 29);
  // The rows that expect this value start from 250999 microseconds. Native times of this kind hold
  // milliseconds, and the remaining 999 microseconds are cut, not rounded up to 251.
  const double time = EncodeTime(10, 30, 5, 250);
  // Integers are first held to 64 bits, then cut to the target's width: 300 is 0x12C, so one byte
  // keeps 0x2C, and 2**32 + 5 keeps 5 in four bytes. Only dtUInt64 accepts 2**63 up to 2**64 - 1.
  // The bytes are written lowest first, so the rows suppose a little-endian host. Currency rounds
  // to four decimals, 1.23456 becoming 1.2346, and refuses NaN, infinity and 1e15, while 9e14
  // still fits. A time alone becomes a time stamp on 0001-01-01.
  const std::vector<ToNativeCase> cases = {
      // int
      {"300", ptLong, dtTinyInt, {0x2C}, nullptr},  // cut to the width
      {"-1", ptLong, dtByte, {0xFF}, nullptr},
      {"-2", ptLong, dtSmallInt, {0xFE, 0xFF}, nullptr},
      {"65535", ptLong, dtWord, {0xFF, 0xFF}, nullptr},
      {"-1", ptLong, dtInteger, {0xFF, 0xFF, 0xFF, 0xFF}, nullptr},
      {"2**32 + 5", ptLong, dtLongWord, {5, 0, 0, 0}, nullptr},
      {"2**63 - 1", ptLong, dtInt64, Of<int64_t>(INT64_MAX), nullptr},
      {"-2**63", ptLong, dtInt64, Of<int64_t>(INT64_MIN), nullptr},
      {"2**64 - 1", ptLong, dtUInt64, Of<uint64_t>(UINT64_MAX), nullptr},
      {"2**63", ptLong, dtInt64, {}, "cannot create value from the int object"},
      {"-2**63 - 1", ptLong, dtInt64, {}, "cannot create value from the int object"},
      {"2**64", ptLong, dtUInt64, {}, "cannot create value from the int object"},
      {"-2**63 - 1", ptLong, dtUInt64, {}, "cannot create value from the int object"},
      {"2**100", ptLong, dtInteger, {}, "cannot create value from the int object"},
      {"1", ptLong, dtFloat, {}, "cannot create value from the int object"},
      // float
      {"1.5", ptFloat, dtSingle, Of<float>(1.5f), nullptr},
      {"1e300", ptFloat, dtSingle, Of<float>(std::numeric_limits<float>::infinity()), nullptr},
      {"-1e300", ptFloat, dtSingle, Of<float>(-std::numeric_limits<float>::infinity()), nullptr},
      {"1.5", ptFloat, dtFloat, Of<double>(1.5), nullptr},
      {"-2.25", ptFloat, dtExtended, Of<double>(-2.25), nullptr},
      {"1.23456", ptFloat, dtCurrency, Of<double>(1.2346), nullptr},
      {"-1.23454", ptFloat, dtCurrency, Of<double>(-1.2345), nullptr},
      {"9e14", ptFloat, dtCurrency, Of<double>(9e14), nullptr},
      {"float('nan')", ptFloat, dtCurrency, {}, "cannot create value from the float object"},
      {"float('inf')", ptFloat, dtCurrency, {}, "cannot create value from the float object"},
      {"1e15", ptFloat, dtCurrency, {}, "cannot create value from the float object"},
      {"-1e300", ptFloat, dtCurrency, {}, "cannot create value from the float object"},
      {"1.5", ptFloat, dtInt64, {}, "cannot create value from the float object"},
      // text and bytes
      {"'\\u00e4b'", ptUnicode, dtString, Text("\xc3\xa4" "b"), nullptr},
      {"''", ptUnicode, dtString, {}, nullptr},
      {"'x'", ptUnicode, dtWideString, {}, "cannot create value from the Unicode object"},
      // A surrogate that is no half of a pair in UTF-8's three bytes for it;
      // two that pair up as their character.
      {"'\\udc80'", ptUnicode, dtString, Text("\xED\xB2\x80"), nullptr},
      {"'a\\ud83d\\ude00\\ud800'", ptUnicode, dtString, Text("a\xF0\x9F\x98\x80\xED\xA0\x80"), nullptr},
      {"b'a\\x00b'", ptBytes, dtBytes, Text(std::string_view("a\0b", 3)), nullptr},
      {"b'a'", ptBytes, dtInt64, Text("a"), nullptr},
      {"ostrix.binary(b'xyz')", ptBinary, dtBlob, Text("xyz"), nullptr},
      {"ostrix.binary.__new__(ostrix.binary)", ptBinary, dtBlob, {}, nullptr},
      // dates
      {"datetime.date(2024, 2, 29)", ptDate, dtDate, Of(day), nullptr},
      {"datetime.date(2024, 2, 29)", ptDate, dtDateTime, Of(day), nullptr},
      {"datetime.date(2024, 2, 29)", ptDate, dtTimeStamp, Of(Stamp(2024, 2, 29, 0, 0, 0, 0)), nullptr},
      {"datetime.date(1, 1, 1)", ptDate, dtDate, Of(EncodeDate(1, 1, 1)), nullptr},
      {"datetime.date(9999, 12, 31)", ptDate, dtDate, Of(EncodeDate(9999, 12, 31)), nullptr},
      {"datetime.date(2024, 2, 29)", ptDate, dtTime, {}, "cannot create value from the datetime.date object"},
      {"datetime.time(10, 30, 5, 250999)", ptTime, dtTime, Of(time), nullptr},
      {"datetime.time(10, 30, 5, 250999)", ptTime, dtDateTime, Of(time), nullptr},
      {"datetime.time(10, 30, 5, 250999)", ptTime, dtTimeStamp, Of(Stamp(1, 1, 1, 10, 30, 5, 250999)), nullptr},
      {"datetime.time(10, 30, 5, 250000)", ptTime, dtPythonTimeStamp, Of(Stamp(1, 1, 1, 10, 30, 5, 250000)),
       nullptr},
      {"datetime.time(1)", ptTime, dtDate, {}, "cannot create value from the datetime.time object"},
      {"datetime.datetime(2024, 2, 29, 10, 30, 5, 250999)", ptDateTime, dtDateTime,
       Of(EncodeDateTime(2024, 2, 29, 10, 30, 5, 250)), nullptr},
      {"datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)", ptDateTime, dtTimeStamp,
       Of(Stamp(9999, 12, 31, 23, 59, 59, 999999)), nullptr},
      {"datetime.datetime(2024, 1, 1)", ptDateTime, dtDate, {},
       "cannot create value from the datetime.datetime object"},
      // bool and the kinds without a map
      {"True", ptBool, dtBoolean, {1, 0}, nullptr},
      {"False", ptBool, dtBoolean, {0, 0}, nullptr},
      {"True", ptBool, dtInt64, {}, "cannot create value from the bool object"},
      {"None", ptNone, dtString, {}, "unsupported value type"},
      {"ostrix.NaN", ptNaN, dtFloat, {}, "unsupported value type"},
      {"ostrix.Infinity", ptInfinity, dtFloat, {}, "unsupported value type"},
      {"-ostrix.Infinity", ptNegInfinity, dtFloat, {}, "unsupported value type"},
      {"[1]", ptList, dtString, {}, "unsupported value type"},
  };
  // Shared by all rows, so a conversion may find in it what an earlier row left behind, and its
  // result must not depend on an empty buffer.
  TPythonValueBuffer buffer;
  for (const ToNativeCase& c : cases) {
    SCOPED_TRACE(std::string(c.Expression) + " as " + std::to_string(c.DataType));
    // Has to outlive the comparison at the end of the loop body, since text and bytes results can
    // point into the object.
    TPyRef obj = Eval(c.Expression);
    // A wrong type here ends the whole test, because the conversion below would be told something
    // untrue about the object.
    ASSERT_EQ(GetObjectPythonType(obj.get()), c.Type);
    const void* value = nullptr;
    // No valid length, so a conversion that forgets to set it fails the size check even where an
    // empty value is expected.
    int32_t length = -1;
    const std::string message = MessageOf([&] { value = PythonToNative(obj.get(), c.Type, c.DataType, buffer, length); });
    if (c.Message) {
      // Cuts the message to the expected length before comparing. If the call did not throw, the
      // message is "" and the comparison fails, so a conversion that wrongly succeeds is noticed.
      EXPECT_EQ(message.substr(0, std::strlen(c.Message)), c.Message);
      continue;
    }
    ASSERT_EQ(message, "");
    // The length counts bytes. It is asserted, not just expected, because the next line reads that
    // many bytes from the returned pointer.
    ASSERT_EQ(length, static_cast<int32_t>(c.Expected.size()));
    // With length 0 both ends of the range are the same pointer, which gives an empty vector
    // without reading anything.
    EXPECT_EQ(Bytes(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + length), c.Expected);
  }
}

// Compares addresses, not contents: the native value is the object's own storage, so it is valid
// only as long as the Python object lives.
TEST(PythonToNative, TextAndBytesPointIntoTheObject) {
  TPyRef text = Eval("'abc'");
  TPyRef bytes = Eval("b'xyz'");
  TPythonValueBuffer buffer;
  int32_t length = 0;
  // CPython keeps the UTF-8 form inside the str object, so asking for it again returns the same
  // pointer. Text with a lone surrogate has no such form, and the table above covers it by content
  // instead.
  EXPECT_EQ(PythonToNative(text.get(), ptUnicode, dtString, buffer, length), PyUnicode_AsUTF8(text.get()));
  EXPECT_EQ(PythonToNative(bytes.get(), ptBytes, dtBytes, buffer, length), PyBytes_AS_STRING(bytes.get()));
  // Shows that neither conversion went through the buffer on its way.
  EXPECT_TRUE(buffer.empty());
}

// --- Native to Python

// A blob holding the bytes (or UTF-16 text when wide); one reference, held
// by the test.
struct BlobValue {
  explicit BlobValue(std::string_view content, bool wide = false) : Blob(NewSharedObject<TBlob>(wide)) {
    // Widens the text one char at a time without decoding it, so wide content has to be plain
    // ASCII: "wide" becomes four UTF-16 units.
    if (wide)
      Blob->SetAsWideString(std::u16string(content.begin(), content.end()));
    else
      Blob->SetAsBytes(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
  }
  ~BlobValue() { Blob->Release(); }
  // Rows store the bytes of this pointer, so the BlobValue must stay alive until the last row has
  // been converted.
  TBlob* Blob;
};

struct FromNativeCase {
  std::string Name;
  // What the native value pointer refers to: the value itself for numbers, dates and inline text,
  // but a stored pointer for blobs and the "ext" types.
  Bytes Value;
  TPythonType Type;
  uint16_t DataType;
  // For text and bytes this decides how much is read: 3 of "abcdef" gives 'abc'. UTF-8 text counts
  // bytes, so "täxt" is 5, while wide text counts UTF-16 units. Elsewhere it is the size of the
  // value.
  int32_t Length;
  const char* Expected;  // repr() of the result, or the failure message
};

// Runs the opposite direction to PythonToNative and compares the repr() of the result, which shows
// type and content at once.
TEST(NativeToPython, EveryPair) {
  // Declared ahead of the table, whose rows hold raw pointers to these blobs. The empty blobs and
  // noBlob are kept apart on purpose: an empty blob gives '' or b'', a null pointer gives None.
  BlobValue memo("memo text"), emptyMemo(""), wideMemo("wide", true), blob(std::string_view("b\0l", 3)),
      emptyBlob("");
  TBlob* const noBlob = nullptr;
  const char* heapText = "heap";
  // This is an array, as is heapBytes, so their rows cast to a pointer first. Without the cast Of
  // would store the characters and not the address the "ext" types read.
  const char16_t heapWide[] = u"w\u00e4de";
  const char heapBytes[] = "hb";
  // Native dates count days with 0001-01-01 as day 1. DateDelta moves EncodeDate's count to that
  // origin, so 9999-12-31 becomes day 3652059.
  const int32_t firstDay = 1, lastDay = static_cast<int32_t>(EncodeDate(9999, 12, 31)) + DateDelta;
  // Native date-times are milliseconds: the day number times 86400000 plus the time of day. Here
  // 10:30:05.250 is 36000000 + 1800000 + 5000 + 250 = 37805250.
  const double external = (static_cast<double>(EncodeDate(2024, 2, 29)) + DateDelta) * 86400000.0 + 37805250;
  // Lies 0.4 ms before midnight. Rounding to whole milliseconds gives 86400000, a full day, so the
  // carry has to reach the date and yield 2024-03-01 instead of an hour of 24.
  const double endOfDay = (static_cast<double>(EncodeDate(2024, 2, 29)) + DateDelta) * 86400000.0 + 86399999.6;
  // The last whole millisecond Python's datetime can hold at this precision. One more would be in
  // the year 10000, which it does not have.
  const double lastMoment = static_cast<double>(lastDay) * 86400000.0 + 86399999;
  TPythonTimeRecord pyTime;
  pyTime.Hour = 10;
  pyTime.Minute = 30;
  pyTime.Second = 5;
  // Microseconds, unlike the milliseconds of dtTime: the result shows the same 250000.
  pyTime.Fraction = 250000;
  // Has 23 digits, more than a double can keep. As a float it shortens to 1.2345678901234567e+19,
  // while as text every digit must survive.
  TBcd bcd = StrToBcd("12345678901234567890.123");

  // A dtBCD value is an integer scaled by 10000, so 12345 reads as 1.2345. The wide string with a
  // zero inside stops there and gives 'a', although its length is 3; blobs keep their zeros. A
  // dtTime of 1 is one millisecond, shown as 1000 microseconds. The same stamp of 2024-02-29 keeps
  // its date as dtTimeStamp but falls on 0001-01-01 as dtPythonTimeStamp, which counts only for
  // its time.
  const std::vector<FromNativeCase> cases = {
      {"none", {}, ptNone, dtString, 0, "None"},
      {"unknown", {}, ptUnknown, dtInt64, 0, "None"},
      // int
      {"tinyint", Of<int8_t>(-5), ptLong, dtTinyInt, 1, "-5"},
      {"smallint", Of<int16_t>(-300), ptLong, dtSmallInt, 2, "-300"},
      {"integer", Of<int32_t>(INT32_MIN), ptLong, dtInteger, 4, "-2147483648"},
      {"int64", Of<int64_t>(INT64_MIN), ptLong, dtInt64, 8, "-9223372036854775808"},
      {"byte", Of<uint8_t>(255), ptLong, dtByte, 1, "255"},
      {"word", Of<uint16_t>(65535), ptLong, dtWord, 2, "65535"},
      {"longword", Of<uint32_t>(UINT32_MAX), ptLong, dtLongWord, 4, "4294967295"},
      {"uint64", Of<uint64_t>(UINT64_MAX), ptLong, dtUInt64, 8, "18446744073709551615"},
      {"int from float", Of<double>(1), ptLong, dtFloat, 8, "cannot create `int` from the value"},
      // float and the decimals
      {"single", Of<float>(0.5f), ptFloat, dtSingle, 4, "0.5"},
      {"float", Of<double>(-1.25), ptFloat, dtFloat, 8, "-1.25"},
      {"extended", Of<double>(3.0), ptFloat, dtExtended, 8, "3.0"},
      {"currency", Of<double>(1.2345), ptFloat, dtCurrency, 8, "1.2345"},
      {"bcd", Of<int64_t>(12345), ptFloat, dtBCD, 8, "1.2345"},
      {"fmtbcd", Of(bcd), ptFloat, dtFmtBCD, 34, "1.2345678901234567e+19"},
      {"bcd as text", Of<int64_t>(-12345), ptUnicode, dtBCD, 8, "'-1.2345'"},
      {"fmtbcd as text", Of(bcd), ptUnicode, dtFmtBCD, 34, "'12345678901234567890.123'"},
      {"float from int", Of<int64_t>(1), ptFloat, dtInt64, 8, "cannot create `float` from the value"},
      // text
      {"string", Text("t\xc3\xa4xt"), ptUnicode, dtString, 5, "'täxt'"},
      {"string cut by length", Text("abcdef"), ptUnicode, dtString, 3, "'abc'"},
      {"char", Text("c"), ptUnicode, dtChar, 1, "'c'"},
      {"guid", Text("{00000000-0000-0000-0000-000000000000}"), ptUnicode, dtGuid, 38,
       "'{00000000-0000-0000-0000-000000000000}'"},
      {"ext string", Of(heapText), ptUnicode, dtExtString, 4, "'heap'"},
      {"wide string", Of(std::array<char16_t, 3>{u'a', u'\0', u'b'}), ptUnicode, dtWideString, 3, "'a'"},
      {"wide char", Of(std::array<char16_t, 1>{u'\u00e4'}), ptUnicode, dtWideChar, 1, "'ä'"},
      {"ext wide string", Of(static_cast<const char16_t*>(heapWide)), ptUnicode, dtExtWideString, 4, "'wäde'"},
      {"memo", Of(memo.Blob), ptUnicode, dtMemo, 8, "'memo text'"},
      {"empty memo", Of(emptyMemo.Blob), ptUnicode, dtMemo, 8, "''"},
      {"null memo", Of(noBlob), ptUnicode, dtMemo, 8, "None"},
      {"wide memo", Of(wideMemo.Blob), ptUnicode, dtWideMemo, 8, "'wide'"},
      {"null wide memo", Of(noBlob), ptUnicode, dtWideMemo, 8, "None"},
      {"unicode from int", Of<int64_t>(1), ptUnicode, dtInt64, 8, "cannot create `Unicode` from the value"},
      // bytes and binary
      {"bytes", Text("ab"), ptBytes, dtBytes, 2, "b'ab'"},
      {"varbytes", Text("abc"), ptBytes, dtVarBytes, 3, "b'abc'"},
      {"ext varbytes", Of(static_cast<const char*>(heapBytes)), ptBytes, dtExtVarBytes, 2, "b'hb'"},
      {"blob", Of(blob.Blob), ptBytes, dtBlob, 8, "b'b\\x00l'"},
      {"empty blob", Of(emptyBlob.Blob), ptBytes, dtBlob, 8, "b''"},
      {"null blob", Of(noBlob), ptBytes, dtBlob, 8, "None"},
      {"bytes from text", Text("a"), ptBytes, dtString, 1, "cannot create `bytes` from the value"},
      {"binary", Text("ab"), ptBinary, dtBytes, 2, "b'ab'"},
      {"binary from blob", Of(blob.Blob), ptBinary, dtBlob, 8, "b'b\\x00l'"},
      {"binary from empty blob", Of(emptyBlob.Blob), ptBinary, dtBlob, 8, "b''"},
      {"binary from null blob", Of(noBlob), ptBinary, dtBlob, 8, "None"},
      {"binary from text", Text("a"), ptBinary, dtString, 1, "cannot create `Binary` from the value"},
      // dates
      {"date 0001-01-01", Of(firstDay), ptDate, dtDate, 4, "datetime.date(1, 1, 1)"},
      {"date 9999-12-31", Of(lastDay), ptDate, dtDate, 4, "datetime.date(9999, 12, 31)"},
      {"date from date-time", Of(external), ptDate, dtDateTime, 8, "datetime.date(2024, 2, 29)"},
      {"date from time stamp", Of(Stamp(2024, 2, 29, 1, 2, 3, 4)), ptDate, dtTimeStamp, 16,
       "datetime.date(2024, 2, 29)"},
      {"date from time", Of<int32_t>(0), ptDate, dtTime, 4, "unsupported value type"},
      {"time", Of<int32_t>(37805250), ptTime, dtTime, 4, "datetime.time(10, 30, 5, 250000)"},
      {"time from date-time", Of(external), ptTime, dtDateTime, 8, "datetime.time(10, 30, 5, 250000)"},
      {"time from time stamp", Of(Stamp(1, 1, 1, 10, 30, 5, 250001)), ptTime, dtTimeStamp, 16,
       "datetime.time(10, 30, 5, 250001)"},
      {"time from python time stamp", Of(Stamp(1, 1, 1, 23, 59, 59, 999999)), ptTime, dtPythonTimeStamp, 16,
       "datetime.time(23, 59, 59, 999999)"},
      {"time from python time", Of(pyTime), ptTime, dtPythonTime, 12, "datetime.time(10, 30, 5, 250000)"},
      {"datetime from date", Of(lastDay), ptDateTime, dtDate, 4, "datetime.datetime(9999, 12, 31, 0, 0)"},
      {"datetime from time", Of<int32_t>(1), ptDateTime, dtTime, 4, "datetime.datetime(1, 1, 1, 0, 0, 0, 1000)"},
      {"datetime", Of(external), ptDateTime, dtDateTime, 8, "datetime.datetime(2024, 2, 29, 10, 30, 5, 250000)"},
      {"datetime rounding to the next day", Of(endOfDay), ptDateTime, dtDateTime, 8,
       "datetime.datetime(2024, 3, 1, 0, 0)"},
      {"datetime last moment", Of(lastMoment), ptDateTime, dtDateTime, 8,
       "datetime.datetime(9999, 12, 31, 23, 59, 59, 999000)"},
      {"datetime first moment", Of(86400000.0), ptDateTime, dtDateTime, 8, "datetime.datetime(1, 1, 1, 0, 0)"},
      {"datetime from time stamp", Of(Stamp(2024, 2, 29, 1, 2, 3, 4)), ptDateTime, dtTimeStamp, 16,
       "datetime.datetime(2024, 2, 29, 1, 2, 3, 4)"},
      {"datetime from python time stamp", Of(Stamp(2024, 2, 29, 1, 2, 3, 4)), ptDateTime, dtPythonTimeStamp, 16,
       "datetime.datetime(1, 1, 1, 1, 2, 3, 4)"},
      {"datetime from python time", Of(pyTime), ptDateTime, dtPythonTime, 12,
       "datetime.datetime(1, 1, 1, 10, 30, 5, 250000)"},
      {"datetime from text", Text("x"), ptDateTime, dtString, 1, "unsupported value type"},
      // bool and the rest
      {"false", Of<uint16_t>(0), ptBool, dtBoolean, 2, "False"},
      {"true", Of<uint16_t>(0xFFFF), ptBool, dtBoolean, 2, "True"},
      {"bool from int", Of<int64_t>(1), ptBool, dtInt64, 8, "cannot create `bool` from the value"},
      {"tuple", Of<int64_t>(1), ptTuple, dtInt64, 8, "unsupported value type"},
  };
  for (const FromNativeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPyRef result;
    // Steal takes over the new reference the conversion returns. If it throws, result stays empty
    // and only the message is compared. The "none" and "unknown" rows pass an empty vector, so
    // those types must not read the value.
    const std::string message =
        MessageOf([&] { result = TPyRef::Steal(NativeToPython(c.Value.data(), c.Type, c.DataType, c.Length)); });
    if (!message.empty()) {
      // A row that expected a value fails here too, since its repr never equals an error message.
      EXPECT_EQ(message, c.Expected);
      continue;
    }
    // Reached when nothing was thrown. An empty result then means the interpreter raised an
    // exception, whose text is added to the failure.
    ASSERT_TRUE(result) << TakeError();
    PyObject* shown = result.get();
    // Declared outside the if so that the attribute stays alive until repr() has run; shown only
    // borrows it.
    TPyRef value;
    // A null blob becomes None even when a binary object is asked for, and None has no value
    // attribute to look into.
    if (c.Type == ptBinary && result.get() != Py_None) {
      EXPECT_EQ(GetObjectPythonType(shown), ptBinary);
      value = TPyRef::Steal(PyObject_GetAttrString(shown, "value"));
      shown = value.get();
    }
    TPyRef repr = TPyRef::Steal(PyObject_Repr(shown));
    // The std::string makes this compare characters; two const char pointers would be compared by
    // address.
    EXPECT_EQ(PyUnicode_AsUTF8(repr.get()), std::string(c.Expected));
  }
}

// Covers two ways of failing: a value that has no date at all raises a C++ exception, while fields
// that Python's own constructors reject give nullptr and a pending Python exception.
TEST(NativeToPython, FieldsOutOfRange) {
  // A day number before 0001-01-01 is no date.
  const int32_t dayZero = 0;
  // Day 1 is the first valid day, so 0 is the nearest value below the range. Only the fact of a
  // message is checked, not its wording.
  EXPECT_NE(MessageOf([&] { NativeToPython(&dayZero, ptDate, dtDate, 4); }), "");
  // NaN has no day number to derive a date from, so it must be refused before any such arithmetic
  // is used.
  const double notANumber = std::nan("");
  EXPECT_NE(MessageOf([&] { NativeToPython(&notANumber, ptDateTime, dtDateTime, 8); }), "");
  // Fields the interpreter refuses: nullptr with its exception pending.
  const TSQLTimeStamp badMonth = Stamp(2024, 13, 1, 0, 0, 0, 0);
  // Called without MessageOf because no C++ exception is expected; one thrown here would fail the
  // test.
  EXPECT_EQ(NativeToPython(&badMonth, ptDateTime, dtTimeStamp, 16), nullptr);
  EXPECT_EQ(TakeError(), "ValueError: month must be in 1..12");
  // One more than the largest microsecond, 999999. Asking for ptTime leaves the date fields out of
  // the matter.
  const TSQLTimeStamp badFraction = Stamp(2024, 1, 1, 0, 0, 0, 1000000);
  EXPECT_EQ(NativeToPython(&badFraction, ptTime, dtTimeStamp, 16), nullptr);
  EXPECT_EQ(TakeError(), "ValueError: microsecond must be in 0..999999");
}

// --- Casts

TEST(CastPythonValue, Table) {
  struct Case {
    const char* Expression;
    TPythonType Target;
    // Keeps apart a cast that does not apply, nullptr with nothing pending, and one that Python
    // itself refused, given by the exception's type alone.
    const char* Expected;  // repr, "nullptr", or the exception
  };
  // '0x10' gives 16, so integer text may carry a base prefix. A float is not cut to an int: 1.5
  // gives nullptr, not 1. Date and time text that cannot be parsed also gives nullptr with no
  // exception, while bad integer text leaves a ValueError. A date taken from '2024-01-02 10:30:05'
  // drops the time.
  const std::vector<Case> cases = {
      {"'12'", ptLong, "12"},
      {"'0x10'", ptLong, "16"},
      {"'abc'", ptLong, "ValueError"},
      {"1.5", ptLong, "nullptr"},
      {"'1.5'", ptFloat, "1.5"},
      {"5", ptUnicode, "'5'"},
      {"b'ab'", ptBytes, "b'ab'"},
      {"[1, 2]", ptBytes, "b'\\x01\\x02'"},
      {"'x'", ptBytes, "TypeError"},
      {"'ab'", ptBinary, "<binary b'ab'>"},
      {"bytearray(b'cd')", ptBinary, "<binary b'cd'>"},
      {"'2024-01-02'", ptDate, "datetime.date(2024, 1, 2)"},
      {"'10:30:05.25'", ptTime, "datetime.time(10, 30, 5, 250000)"},
      {"'2024-01-02 10:30:05.5'", ptDateTime, "datetime.datetime(2024, 1, 2, 10, 30, 5, 500000)"},
      {"'2024-01-02 10:30:05'", ptDate, "datetime.date(2024, 1, 2)"},
      {"'nope'", ptDate, "nullptr"},
      {"'10:xx'", ptTime, "nullptr"},
      {"1", ptDate, "nullptr"},
      {"'same'", ptUnicode, "'same'"},
      {"1", ptTuple, "nullptr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expression);
    TPyRef obj = Eval(c.Expression);
    TPyRef result = TPyRef::Steal(CastPythonValue(obj.get(), GetObjectPythonType(obj.get()), c.Target));
    std::string shown;
    if (!result) {
      // A null result has two meanings, and only the pending exception tells them apart.
      shown = PyErr_Occurred() ? TakeError() : "nullptr";
      // Drops the exception's message, whose wording is Python's own: "ValueError: ..." becomes
      // "ValueError". "nullptr" has no colon, so find returns npos and the whole word stays.
      shown = shown.substr(0, shown.find(':'));
    } else if (GetObjectPythonType(result.get()) == ptBinary) {
      TPyRef value = TPyRef::Steal(PyObject_GetAttrString(result.get(), "value"));
      // The temporary that owns the repr lives until the end of the full expression, so the
      // borrowed pointer is good for the whole call to Str.
      shown = "<binary " + pytest::Str(TPyRef::Steal(PyObject_Repr(value.get())).get()) + ">";
    } else {
      shown = pytest::Str(TPyRef::Steal(PyObject_Repr(result.get())).get());
    }
    EXPECT_EQ(shown, c.Expected);
  }
}

// --- The module's type maps (the Access module)

TEST(ModuleTypeMaps, DataTypeForPython) {
  // The size matters in the text rows: 65535 still maps to dtString and 70000 to dtMemo. Types
  // without a counterpart, such as ptNone and ptNaN, give dtUnknown.
  const std::vector<std::tuple<TPythonType, int64_t, uint16_t>> cases = {
      {ptLong, 0, dtInt64},          {ptFloat, 0, dtFloat},         {ptUnicode, 65535, dtString},
      {ptUnicode, 70000, dtMemo},    {ptBytes, 0, dtBytes},         {ptBinary, 0, dtBlob},
      {ptDate, 0, dtDate},           {ptTime, 0, dtPythonTimeStamp}, {ptDateTime, 0, dtTimeStamp},
      {ptBool, 0, dtBoolean},        {ptNone, 0, dtUnknown},        {ptNaN, 0, dtUnknown},
  };
  for (const auto& [type, size, expected] : cases) {
    // Starts at a value that is not expected, so the check below proves that the call writes the
    // subtype and does not just leave it alone.
    uint16_t subType = 99;
    EXPECT_EQ(Module->GetDataTypeForPython(type, size, subType), expected) << PythonTypeName(type);
    EXPECT_EQ(subType, 0);
  }
  uint16_t subType = 99;
  EXPECT_EQ(Module->GetDataTypeForSpecific(Py_None, subType), dtUnknown);
  EXPECT_EQ(subType, 0);
}

// The reverse map, from data type numbers to Python types. Each row lists the numbers that share
// one result under the given subtype.
TEST(ModuleTypeMaps, PythonTypeForDataType) {
  // Data type 24 appears with three subtypes: with 0 or dtDateTime it reads as a datetime, with
  // dtTime as a time. The last row holds numbers that belong to no group, among them 250, right
  // beside 251 and 252, which are times.
  const std::vector<std::tuple<std::vector<uint16_t>, uint16_t, TPythonType>> cases = {
      {{1, 2, 3, 4, 5, 6, 32, 33, 39}, 0, ptUnicode},
      {{7, 8, 9, 10, 11, 12, 13, 14}, 0, ptLong},
      {{15, 16, 17, 18, 19, 20}, 0, ptFloat},
      {{21}, 0, ptDate},
      {{22, 251, 252}, 0, ptTime},
      {{23, 24, 25}, 0, ptDateTime},
      {{24}, dtTime, ptTime},  // the Access module's time stamps of times
      {{24}, dtDateTime, ptDateTime},
      {{26}, 0, ptBool},
      {{27, 28, 29, 30}, 0, ptBytes},
      {{31}, 0, ptBinary},
      {{35, 36, 37, 38, 40, 41}, 0, ptSpecific},
      {{0, 34, 42, 250}, 0, ptUnknown},
  };
  for (const auto& [dataTypes, subType, expected] : cases)
    for (uint16_t dataType : dataTypes)
      EXPECT_EQ(Module->GetPythonTypeForDataType(dataType, subType), expected) << dataType << "/" << subType;
  // Agrees with the ptTime row of the test above: Python times are sent as dtPythonTimeStamp.
  EXPECT_EQ(Module->GetTimeDataType(), dtPythonTimeStamp);
}

}  // namespace
}  // namespace ostrix
