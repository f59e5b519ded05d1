// Property ids: the numeric option identifiers through which connections,
// commands, record sets, transactions, loaders, pool parameters and
// connection strings exchange their options as Variants. Ids 1 to 98 are the
// framework's; providers add their own above (the SQLite provider from 1000).
// Ids 6, 8, 13, 18, 36, 43 to 46, 48, 49, 70, 80, 85, 96 and 97 are unassigned.
#pragma once

#include <cstdint>

namespace ostrix {

using TPropId = int32_t;

constexpr TPropId prUsername = 1;
constexpr TPropId prPassword = 2;
constexpr TPropId prServer = 3;
constexpr TPropId prDisconnectMode = 4;
constexpr TPropId prAutoCommit = 5;
constexpr TPropId prParamCheck = 7;
constexpr TPropId prRowsAffected = 9;
constexpr TPropId prUniDirectional = 10;
constexpr TPropId prFetchRows = 11;
constexpr TPropId prFetchAll = 12;
constexpr TPropId prRecordSetFlag14 = 14;  // a text column of 255 to 8000 characters stays a string, not a memo
constexpr TPropId prRecordSetFlag15 = 15;  // strings and byte strings of 32 or more stay in the record, not in the heap
constexpr TPropId prConvertEOL = 16;
constexpr TPropId prIndexFieldNames = 17;
constexpr TPropId prConnectionFlag19 = 19;  // stored only; nothing reads it
constexpr TPropId prSQLAsIs = 20;
constexpr TPropId prQuoteNames = 21;
constexpr TPropId prIsolationLevel = 22;
constexpr TPropId prTransactionFlag23 = 23;  // stored and answered only; nothing reads it
constexpr TPropId prDatabase = 24;
constexpr TPropId prConnectionOption25 = 25;  // accepted, no effect
constexpr TPropId prConnectionOption26 = 26;  // asked by the parameters; 0 here, 255 from the Access provider
constexpr TPropId prEnableBCD = 27;
constexpr TPropId prEnableFMTBCD = 28;
constexpr TPropId prCommandOption29 = 29;  // accepted, no effect; answered True
constexpr TPropId prReadOnly = 30;
constexpr TPropId prCommandOption31 = 31;  // accepted, no effect
constexpr TPropId prCommandOption32 = 32;  // no effect; answered False
constexpr TPropId prLockFetchAll = 33;
constexpr TPropId prDefaultSortType = 34;
constexpr TPropId prLastInsertId = 35;
constexpr TPropId prRecordSetFlag37 = 37;  // keeps an ambiguous column list ambiguous in the columns-info pass
constexpr TPropId prRecordSetFlag38 = 38;  // runs the columns-info callback also for an unambiguous list
constexpr TPropId prRecordSetOption39 = 39;  // non-zero: as prRecordSetFlag37 (an 8-bit number)
constexpr TPropId prCommandOption40 = 40;  // no effect; answered False
constexpr TPropId prRecordSetOption41 = 41;  // accepted, no effect
constexpr TPropId prEncryptedFields = 42;
constexpr TPropId prConnectionFlag47 = 47;  // stored and copied by Assign only; nothing reads it
// HTTP tunnel, proxy, SSL and SSH option sets of a connection (CRVio).
constexpr TPropId prHttpEnabled = 50;
constexpr TPropId prHttpUrl = 51;
constexpr TPropId prHttpUsername = 52;
constexpr TPropId prHttpPassword = 53;
constexpr TPropId prHttpTrustServerCertificate = 54;
constexpr TPropId prProxyHostname = 55;
constexpr TPropId prProxyPort = 56;
constexpr TPropId prProxyUsername = 57;
constexpr TPropId prProxyPassword = 58;
constexpr TPropId prProxySocksVersion = 59;
constexpr TPropId prProxyResolveDNS = 60;
constexpr TPropId prSSLEnabled = 61;
constexpr TPropId prSSLCA = 62;
constexpr TPropId prSSLCert = 63;
constexpr TPropId prSSLKey = 64;
constexpr TPropId prSSLCipher = 65;
constexpr TPropId prSSLIgnoreServerCertificateValidity = 66;
constexpr TPropId prSSLIgnoreServerCertificateConstraints = 67;
constexpr TPropId prSSLTrustServerCertificate = 68;
constexpr TPropId prSSLIgnoreServerCertificateInsecurity = 69;
constexpr TPropId prSSHEnabled = 71;
constexpr TPropId prSSHHostname = 72;
constexpr TPropId prSSHPort = 73;
constexpr TPropId prSSHUsername = 74;
constexpr TPropId prSSHPassword = 75;
constexpr TPropId prSSHClientKey = 76;
constexpr TPropId prSSHServerKey = 77;
constexpr TPropId prSSHPath = 78;
constexpr TPropId prSSHClientKeyPassword = 79;
constexpr TPropId prRecordSetFlag81 = 81;  // the SQL generator refreshes from SQL (as with prReadOnly)
constexpr TPropId prRecordSetFlag82 = 82;  // stored and answered only; nothing reads it
constexpr TPropId prKeyFields = 83;
constexpr TPropId prUpdatingTable = 84;
constexpr TPropId prRecordSetOption86 = 86;  // ";"-separated fields the staged fetch takes with the keys
constexpr TPropId prRecordSetFlag87 = 87;  // the staged fetch returns earlier batches' rows to their keys
constexpr TPropId prBatchProcessed = 88;
constexpr TPropId prCommandOption89 = 89;  // accepted, no effect; answered 0
constexpr TPropId prUseUnicode = 90;
constexpr TPropId prRecordSetFlag91 = 91;  // records carry one changed bit per field (TrackChangedFields)
constexpr TPropId prCommandOption92 = 92;  // accepted, no effect; answered False
constexpr TPropId prBatchIters = 93;
constexpr TPropId prBatchOffset = 94;
constexpr TPropId prNullParamsAfterFlush = 95;
constexpr TPropId prTimeKind = 98;

// Whether date-time values are local or UTC (prTimeKind).
enum TTimeKind : uint8_t { tkLocal = 0, tkUTC = 1 };

}  // namespace ostrix
