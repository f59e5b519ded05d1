// Records that cross between the SQL engine's virtual-table callbacks and a
// data source: value kinds and constraint operation codes.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/DateUtils.h"

namespace ostrix {

// Kind of a TVirtualValue (its ValueType byte). Text of kind 3 is transient
// and never left in a finished value.
enum TVirtualValueKind : uint8_t {
  vvkNull = 0,
  vvkInteger = 1,
  vvkFloat = 2,
  vvkText = 3,
  vvkAnsiText = 4,
  vvkWideText = 5,
  vvkBlob = 6,
};

// Operation codes of a constraint item (the storage engine's search operators
// use the same numbers).
enum TVirtualConstraintOperation : uint8_t {
  vcoEqual = 1,
  vcoGreater = 2,
  vcoLess = 3,
  vcoGreaterOrEqual = 4,
  vcoLessOrEqual = 5,
  vcoNotEqual = 6,
  vcoIsNull = 40,
  vcoIsNotNull = 41,
};

// The date-time of a date or time text of a virtual value (DataType: the
// framework's dtDate 21, dtTime 22 or dtDateTime 23). Read first as
// "yyyy-mm-dd[ hh:nn:ss]" ("hh:nn:ss" for a time), then with the process's
// date and time formats; a bare number counts as days since 1899-12-30. A
// text that neither reads raises EConvertError (CRVirtualDataDate.cpp).
TDateTime VirtualStrToDateTime(uint16_t dataType, std::string_view text);

}  // namespace ostrix
