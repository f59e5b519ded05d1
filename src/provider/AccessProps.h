// Property ids of the Access provider (from 2001) and the character sets a
// connection may choose for the text of the older file generations.
#pragma once

#include <cstdint>

#include "framework/CRConnectionString.h"
#include "framework/CRProps.h"

namespace ostrix {

constexpr TPropId prSystemDatabase = 2001;
constexpr TPropId prExtendedAnsiSQL = 2002;
constexpr TPropId prExclusiveLock = 2003;
constexpr TPropId prForceCreateDatabase = 2004;
constexpr TPropId prDriverVersion = 2005;
constexpr TPropId prDirectMode = 2006;
constexpr TPropId prCharset = 2007;

// The character set of a connection (prCharset, the "Charset" key). Each value
// stands for one Windows code page; acDefault keeps the database's own.
enum TAccessCharSet : uint8_t {
  acDefault,
  acUNICODE,
  acASCII,
  acCP437,
  acCP737,
  acCP775,
  acCP850,
  acCP852,
  acCP853,
  acCP855,
  acCP857,
  acCP858,
  acCP860,
  acCP861,
  acCP862,
  acCP863,
  acCP864,
  acCP865,
  acCP866,
  acCP869,
  acCP874,
  acCP932,
  acCP936,
  acCP1250,
  acCP1251,
  acCP1252,
  acCP1253,
  acCP1254,
  acCP1255,
  acCP1256,
  acCP1257,
  acCP1258,
  acLATIN1,
  acLATIN2,
  acLATIN3,
  acLATIN4,
  acLATIN5,
  acLATIN6,
  acLATINCYRILLIC,
  acLATINARABIC,
  acLATINHEBREW,
  acISO8859_11,
  kcISO8859_13,
  acISO8859_14,
  acISO8859_15,
  acISO8859_16,
  acKOREAN,
  acJOHAB,
  acBIG5,
  acKOI8R,
  acGREEK,
  acCHINESE,
  acJAPANESE,
  acISO2022JP,
  acISO2022KR,
  acISO2022CN,
  acEUCCN,
  acEUCKR,
  acEUCTW,
  acGB18030,
};

constexpr int AccessCharSetCount = acGB18030 + 1;

// The value names of TAccessCharSet, the ordinal being the index, for the
// connection-string key "Charset".
extern const TEnumTypeInfo AccessCharSetTypeInfo;

// The Windows code page of a character set, as TJetDatabase::SetCharsetCodePage
// takes it: 0 for acDefault (the database's own code page), 1200 for
// acUNICODE. Raises for an ordinal outside the enumeration.
int32_t AccessCharSetCodePage(int charset);

}  // namespace ostrix
