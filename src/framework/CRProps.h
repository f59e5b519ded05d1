// Property ids: the numeric option identifiers through which connections,
// commands, record sets and connection strings exchange their options as
// Variants. Ids 1 to 98 are the framework's; providers add their own above.
#pragma once

#include <cstdint>

namespace ostrix {

using TPropId = int32_t;

constexpr TPropId prAutoCommit = 5;
constexpr TPropId prDatabase = 24;
constexpr TPropId prReadOnly = 30;
constexpr TPropId prTimeKind = 98;

// Whether date-time values are local or UTC (prTimeKind).
enum TTimeKind : uint8_t { tkLocal = 0, tkUTC = 1 };

}  // namespace ostrix
