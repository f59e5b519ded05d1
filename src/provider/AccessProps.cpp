// The character sets of the Access provider: their names and code pages.
#include "provider/AccessProps.h"

#include <iterator>

#include "platform/Format.h"

// Turns the ordinal of a TAccessCharSet into its name or its Windows code page through two
// parallel tables. The type info exposes the names by index, and AccessCharSetCodePage checks the
// range before it reads the code pages.
#define OSTRIX_UNIT "AccessProps"

namespace ostrix {

namespace {

// Entries must follow the order of the enum, since the index is the ordinal: acCP437 is 3, so its
// name and its code page 437 both sit at index 3.
constexpr std::string_view kCharSetNames[] = {
    "acDefault",    "acUNICODE",    "acASCII",         "acCP437",       "acCP737",        "acCP775",
    "acCP850",      "acCP852",      "acCP853",         "acCP855",       "acCP857",        "acCP858",
    "acCP860",      "acCP861",      "acCP862",         "acCP863",       "acCP864",        "acCP865",
    "acCP866",      "acCP869",      "acCP874",         "acCP932",       "acCP936",        "acCP1250",
    "acCP1251",     "acCP1252",     "acCP1253",        "acCP1254",      "acCP1255",       "acCP1256",
    "acCP1257",     "acCP1258",     "acLATIN1",        "acLATIN2",      "acLATIN3",       "acLATIN4",
    "acLATIN5",     "acLATIN6",     "acLATINCYRILLIC", "acLATINARABIC", "acLATINHEBREW",  "acISO8859_11",
    "kcISO8859_13", "acISO8859_14", "acISO8859_15",    "acISO8859_16",  "acKOREAN",       "acJOHAB",
    "acBIG5",       "acKOI8R",      "acGREEK",         "acCHINESE",     "acJAPANESE",     "acISO2022JP",
    "acISO2022KR",  "acISO2022CN",  "acEUCCN",         "acEUCKR",       "acEUCTW",        "acGB18030"};

// By ordinal of TAccessCharSet.
constexpr int32_t kCharSetCodePages[] = {
    0,     1200,  20127, 437,   737,   775,   850,   852,   853,   855,   857,   858,
    860,   861,   862,   863,   864,   865,   866,   869,   874,   932,   936,   1250,
    1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,  28591, 28592, 28593, 28594,
    28599, 28600, 28595, 28596, 28598, 28601, 28603, 28604, 28605, 28606, 949,   1361,
    950,   20866, 28597, 20936, 51932, 50220, 50225, 50227, 51936, 51949, 51950, 54936};

// These stop a missing or extra entry at compile time, but not two entries in the wrong order.
static_assert(std::size(kCharSetNames) == AccessCharSetCount);
static_assert(std::size(kCharSetCodePages) == AccessCharSetCount);

}  // namespace

const TEnumTypeInfo AccessCharSetTypeInfo{"TAccessCharSet", kCharSetNames};

int32_t AccessCharSetCodePage(int charset) {
  // The parameter is a plain int, so a value outside the enum can arrive: 59 (acGB18030) gives
  // 54936, while 60 or -1 raises instead of reading outside the table.
  if (charset < 0 || charset >= AccessCharSetCount) throw Exception(Format("Unknown character set %d", {charset}));
  return kCharSetCodePages[charset];
}

}  // namespace ostrix
