// Property ids of the SQLite provider: its connection, command, record set
// and loader take them.
#pragma once

#include "framework/CRProps.h"

namespace ostrix {

constexpr TPropId prLiteClientLibrary = 1002;
constexpr TPropId prLiteRecordSetNoTypes = 1003;
constexpr TPropId prLiteEncryptionKey = 1004;
constexpr TPropId prLiteAnsiText = 1005;
constexpr TPropId prLiteSharedCache = 1006;
constexpr TPropId prBusyTimeout = 1007;
constexpr TPropId prReadUncommitted = 1008;
constexpr TPropId prUniNoCaseCollation = 1010;
constexpr TPropId prLiteOption1011 = 1011;  // date format of date parameters
constexpr TPropId prLiteOption1012 = 1012;  // time format of time parameters
constexpr TPropId prForeignKeys = 1013;
constexpr TPropId prDirect = 1014;
constexpr TPropId prLiteCreateDatabase = 1015;
constexpr TPropId prEncryptionAlgorithm = 1016;
constexpr TPropId prLoaderOption1017 = 1017;  // the loader's commit interval
constexpr TPropId prLiteOption1018 = 1018;    // bare numbers in date texts are Unix seconds / Julian days
constexpr TPropId prEnableLoadExtension = 1019;
constexpr TPropId prLiteConnectMode = 1020;
constexpr TPropId prLiteRecordSetUnknownStringAsString = 1022;
constexpr TPropId prLiteRecordSetFlag1023 = 1023;  // value-based typing of untyped columns
constexpr TPropId prLockingMode = 1025;
constexpr TPropId prSynchronous = 1026;
constexpr TPropId prJournalMode = 1027;
constexpr TPropId prLiteIntegerAsInt64 = 1028;
constexpr TPropId prLiteRealAsDouble = 1035;

}  // namespace ostrix
