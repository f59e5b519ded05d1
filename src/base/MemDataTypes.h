// The codes of the in-memory dataset: data type codes, field kinds, item
// statuses and actions of cached updates, filter states and sort options.
#pragma once

#include <cstdint>

namespace ostrix {

// Data type codes

constexpr uint16_t dtUnknown = 0;
constexpr uint16_t dtString = 1;
constexpr uint16_t dtExtString = 2;
constexpr uint16_t dtWideString = 3;
constexpr uint16_t dtExtWideString = 4;
constexpr uint16_t dtChar = 5;
constexpr uint16_t dtWideChar = 6;
constexpr uint16_t dtTinyInt = 7;
constexpr uint16_t dtSmallInt = 8;
constexpr uint16_t dtInteger = 9;
constexpr uint16_t dtInt64 = 10;
constexpr uint16_t dtByte = 11;
constexpr uint16_t dtWord = 12;
constexpr uint16_t dtLongWord = 13;
constexpr uint16_t dtUInt64 = 14;
constexpr uint16_t dtSingle = 15;
constexpr uint16_t dtFloat = 16;
constexpr uint16_t dtExtended = 17;
constexpr uint16_t dtCurrency = 18;
constexpr uint16_t dtBCD = 19;
constexpr uint16_t dtFmtBCD = 20;
constexpr uint16_t dtDate = 21;
constexpr uint16_t dtTime = 22;
constexpr uint16_t dtDateTime = 23;
constexpr uint16_t dtTimeStamp = 24;
constexpr uint16_t dtTimeStampOffset = 25;
constexpr uint16_t dtBoolean = 26;
constexpr uint16_t dtBytes = 27;
constexpr uint16_t dtVarBytes = 28;
constexpr uint16_t dtBytesByRef = 29;
constexpr uint16_t dtExtVarBytes = 30;
constexpr uint16_t dtBlob = 31;
constexpr uint16_t dtMemo = 32;
constexpr uint16_t dtWideMemo = 33;
constexpr uint16_t dtVariant = 34;
constexpr uint16_t dtObject = 35;
constexpr uint16_t dtReserved36 = 36;
constexpr uint16_t dtArray = 37;
constexpr uint16_t dtTable = 38;
constexpr uint16_t dtGuid = 39;
constexpr uint16_t dtCursor = 40;
constexpr uint16_t dtXML = 41;
constexpr uint16_t dtPythonTime = 251;
constexpr uint16_t dtPythonTimeStamp = 252;

// Kind of a field descriptor: data field or calculated field. The filter
// treats the value 3 like a calculated field.
using TFieldDescKind = uint8_t;
constexpr TFieldDescKind fdkData = 0;
constexpr TFieldDescKind fdkCalculated = 2;
// Whether the filter, the sort and cached updates treat the kind as calculated.
constexpr bool IsCalculatedKind(TFieldDescKind kind) { return kind == fdkCalculated || kind == 3; }

// Item status of cached updates.
enum TItemStatus : uint8_t { isUnmodified = 0, isUpdated = 1, isAppended = 2, isDeleted = 3 };
// Set over TItemStatus: bit n for status n.
using TItemTypes = uint8_t;
constexpr TItemTypes itUnmodified = 1 << isUnmodified;
constexpr TItemTypes itUpdated = 1 << isUpdated;
constexpr TItemTypes itAppended = 1 << isAppended;
constexpr TItemTypes itDeleted = 1 << isDeleted;

// Outcome of applying one cached update.
enum TUpdateRecAction : uint8_t {
  urFail = 0,
  urAbort = 1,
  urSkip = 2,
  urRetry = 3,
  urApplied = 4,
  urNone = 5,
  urSuspended = 6
};

// Kind of update handed to the apply handler.
enum TUpdateRecKind : uint8_t { ukUpdate = 0, ukInsert = 1, ukDelete = 2 };
// Set of kinds for ApplyUpdates: bit n for kind n (updated, appended and
// deleted rows).
using TUpdateRecKinds = uint8_t;
constexpr TUpdateRecKinds ukfUpdate = 1 << ukUpdate;
constexpr TUpdateRecKinds ukfInsert = 1 << ukInsert;
constexpr TUpdateRecKinds ukfDelete = 1 << ukDelete;
constexpr TUpdateRecKinds ukfAll = ukfUpdate | ukfInsert | ukfDelete;

// Filter state kept per item.
enum TItemFilterState : uint8_t { fsNotChecked = 0, fsNotOmitted = 1, fsOmitted = 2 };

// Option bits of every value comparison.
using TSortOption = uint8_t;
constexpr TSortOption soCaseInsensitive = 1;
constexpr TSortOption soPrefix = 2;
constexpr TSortOption soSubString = 4;
constexpr TSortOption soBinary = 8;
constexpr TSortOption soNullsLast = 0x10;

// Sort type of a sort column.
enum TSortType : uint8_t { stCaseSensitive = 0, stCaseInsensitive = 1, stBinary = 2 };

// Base classification of data type codes (the TData predicates' defaults).
constexpr bool IsBlobDataTypeCode(uint16_t t) { return t == dtBlob || t == dtMemo || t == dtWideMemo; }
constexpr bool HasValueLenCode(uint16_t t) {
  return (t >= dtString && t <= dtWideChar) || t == dtBytes || t == dtVarBytes || t == dtExtVarBytes || t == dtGuid;
}

}  // namespace ostrix
