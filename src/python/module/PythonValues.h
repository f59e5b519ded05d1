// The value maps between Python objects and the framework's native value
// forms, used by the cursor: parameters go through PythonToNative, fetched
// fields through NativeToPython; CastPythonValue applies a type-cast rule to
// a fetched value.
//
// Native forms (by data type code):
//   7/11 8-bit, 8/12 16-bit, 9/13 32-bit, 10/14 64-bit integers (signed /
//     unsigned)
//   15 a 4-byte float; 16, 17 and 18 (currency) an 8-byte double
//   19 (BCD) int64 holding the value times 10000; 20 (FmtBCD) a TBcd record
//   1, 5, 39 UTF-8 text with its length in bytes; 3, 6 UTF-16 text with its
//     length in code units
//   2, 4, 30 a pointer variable to heap-kept UTF-8 text, UTF-16 text or bytes
//     (length as for the inline forms)
//   27, 28 bytes with their length
//   31, 32, 33 a variable holding a TBlob pointer (nullptr: a null value)
//   fetched dates in their external form: 21 int32 day number
//     (0001-01-01 = 1), 22 int32 milliseconds of the day, 23 a double of day
//     number * 86400000 + milliseconds
//   dates as parameters: 21, 22, 23 an 8-byte date-time (days since
//     1899-12-30)
//   24, 252 a TSQLTimeStamp, 251 a TPythonTimeRecord (fractions in
//     microseconds)
//   26 a 16-bit 0/1
// Fixed-size values live in the buffer; texts and bytes produced by
// PythonToNative point into the Python object (valid while it lives).
#pragma once

#include "platform/Variant.h"
#include "python/module/PyHelpers.h"

#include <cstdint>
#include <vector>

namespace ostrix {

// Scratch buffer of PythonToNative: grown on demand, never shrunk.
using TPythonValueBuffer = std::vector<uint8_t>;

// The native form of a Python value of the kind `type` for a data type; the
// result is the value's address, `length` its size (bytes, or the text's
// length). Raises "cannot create value from the <kind> object" for a pair the
// map does not take or a value out of the data type's range (an int beyond 64
// bits, a float that is no currency amount), "unsupported value type" for
// kinds without a map, and EPythonError when the interpreter fails.
const void* PythonToNative(PyObject* obj, TPythonType type, uint16_t dataType, TPythonValueBuffer& buffer,
                           int32_t& length);

// A new Python object of the kind `type` from a native value of the data
// type; nullptr with the interpreter's exception pending when making the
// object fails (a date field out of range). Raises "cannot create `<kind>`
// from the value" for a pair the map does not take and "unsupported value
// type" for kinds without a map. Decimal fields (19, 20) are read as float,
// or as str with their exact digits.
PyObject* NativeToPython(const void* value, TPythonType type, uint16_t dataType, int32_t length);

// A new Python object of a value held by its own storage class: int of an
// integer, float of a double, bytes of a byte array, str of a text, None of
// Null; nullptr with the interpreter's exception pending when that fails.
PyObject* StorageValueToPython(const Variant& value);
// A value of a column whose values are not all of its type: one of its own
// type (a Boolean, a time stamp, an OLE Object's bytes) as the column's
// Python type gives it, any other as its storage class says.
PyObject* OwnValueToPython(const Variant& value, TPythonType columnType);

// A str from UTF-8 text of that many bytes.
PyObject* NewUnicodeFromAnsi(const char* text, int32_t length);

// The value converted to the kind `target`, as a new reference: the object
// itself for the same kind; int and float parsed from a str; str() and
// bytes() of any object; binary from the bytes of any object; date, time and
// datetime parsed from a str with the Python tier's settings. nullptr
// without an exception for a text that does not parse and for pairs without
// a cast; nullptr with the exception pending when the interpreter fails.
PyObject* CastPythonValue(PyObject* obj, TPythonType type, TPythonType target);

}  // namespace ostrix
