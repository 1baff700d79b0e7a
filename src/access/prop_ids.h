#pragma once
// The numbered properties every internal object (connection, transaction,
// command, record set, loader) accepts through SetProp/GetProp, and the
// enumerations whose ordinals travel in them. One numbering for all classes;
// the pool key and the connection string code use the same numbers.
//
// Thread: constants only.

#include <string_view>

#include "memdata/sort_type.h"  // TSortType
#include "net/vio_options.h"

namespace vorn {

using TPropId = int;

// Connection.
inline constexpr TPropId prUsername = 1;
inline constexpr TPropId prPassword = 2;
inline constexpr TPropId prServer = 3;
inline constexpr TPropId prConnectionTimeout = 4;
inline constexpr TPropId prAutoCommit = 5;
inline constexpr TPropId prConvertLineBreaks = 16;
inline constexpr TPropId prDisconnectedMode = 19;
inline constexpr TPropId prIsolationLevel = 22;
inline constexpr TPropId prDatabase = 24;
inline constexpr TPropId prPort = 25;
inline constexpr TPropId prMaxStringSize = 26;
inline constexpr TPropId prEnableBCD = 27;
inline constexpr TPropId prEnableFMTBCD = 28;
inline constexpr TPropId prDefaultSortType = 34;
inline constexpr TPropId prLastInsertId = 35;
inline constexpr TPropId prMultipleConnections = 46;
inline constexpr TPropId prUuidWithBraces = 47;
inline constexpr TPropId prUseHttp = 50;
inline constexpr TPropId prHttpUrl = 51;
inline constexpr TPropId prHttpUsername = 52;
inline constexpr TPropId prHttpPassword = 53;
inline constexpr TPropId prHttpTrustServerCertificate = 54;
inline constexpr TPropId prProxyHostname = 55;
inline constexpr TPropId prProxyPort = 56;
inline constexpr TPropId prProxyUsername = 57;
inline constexpr TPropId prProxyPassword = 58;
inline constexpr TPropId prProxySocksVersion = 59;
inline constexpr TPropId prProxyResolveDNS = 60;
inline constexpr TPropId prSSLCA = 62;
inline constexpr TPropId prSSLCert = 63;
inline constexpr TPropId prSSLKey = 64;
inline constexpr TPropId prSSLCipher = 65;
inline constexpr TPropId prIPVersion = 80;
inline constexpr TPropId prAuthentication = 1002;
inline constexpr TPropId prQuotedIdentifier = 1016;
inline constexpr TPropId prLanguage = 1017;
inline constexpr TPropId prEncrypt = 1018;
inline constexpr TPropId prNetworkLibrary = 1019;
inline constexpr TPropId prPacketSize = 1020;
inline constexpr TPropId prOleDbOption1021 = 1021;
inline constexpr TPropId prOleDbOption1022 = 1022;
inline constexpr TPropId prApplicationName = 1024;
inline constexpr TPropId prWorkstationID = 1025;
inline constexpr TPropId prAutoTranslate = 1026;
inline constexpr TPropId prProvider = 1028;
inline constexpr TPropId prPersistSecurityInfo = 1030;
inline constexpr TPropId prInitialFileName = 1031;
inline constexpr TPropId prMultipleActiveResultSets = 1032;
inline constexpr TPropId prOleDbOption1040 = 1040;
inline constexpr TPropId prOleDbOption1041 = 1041;
inline constexpr TPropId prFailoverPartner = 1042;
inline constexpr TPropId prTrustServerCertificate = 1045;
inline constexpr TPropId prDefaultLockTimeout = 1053;
inline constexpr TPropId prKeepWideMemos = 1061;
inline constexpr TPropId prCompactVersion = 1062;
inline constexpr TPropId prSetLockTimeout = 1064;
inline constexpr TPropId prNativeClientVersion = 1065;
inline constexpr TPropId prLocaleIdentifier = 1077;
inline constexpr TPropId prForceCreateDatabase = 1079;
inline constexpr TPropId prApplicationIntent = 1080;
inline constexpr TPropId prMultiSubnetFailover = 1081;
inline constexpr TPropId prMSOLEDBVersion = 1082;
inline constexpr TPropId prAccessToken = 1083;
// The client's own limits: the largest value one column may bring (bytes),
// and the TCP keep-alive timing that notices a vanished server.
inline constexpr TPropId prMaxValueSize = 1090;
inline constexpr TPropId prKeepAliveIdle = 1091;
inline constexpr TPropId prKeepAliveInterval = 1092;
inline constexpr TPropId prKeepAliveProbes = 1093;

// Transaction.
inline constexpr TPropId prTransactionReadOnly = 23;

// Command.
inline constexpr TPropId prParamCheck = 7;
inline constexpr TPropId prRowsAffected = 9;
inline constexpr TPropId prCompressBlobMode = 18;
inline constexpr TPropId prSkipParamParsing = 20;
inline constexpr TPropId prQuoteNames = 21;
inline constexpr TPropId prCanReadParams = 29;
inline constexpr TPropId prIsStoredProc = 31;
inline constexpr TPropId prRowsAffectedKnown = 32;  // true when a DONE token carried a count
inline constexpr TPropId prDescribeParams = 40;
inline constexpr TPropId prCheckBCDRange = 44;
inline constexpr TPropId prParamsProcessed = 88;
inline constexpr TPropId prCommandTimeout = 89;
inline constexpr TPropId prNonBlocking = 92;
inline constexpr TPropId prBatchIters = 93;
inline constexpr TPropId prBatchOffset = 94;
inline constexpr TPropId prNotification = 1034;
inline constexpr TPropId prNotificationMessage = 1035;
inline constexpr TPropId prNotificationService = 1036;
inline constexpr TPropId prNotificationTimeout = 1037;
inline constexpr TPropId prNotificationSent = 1038;
inline constexpr TPropId prOutputStream = 1043;
inline constexpr TPropId prStreamOption1044 = 1044;

// Record set.
inline constexpr TPropId prUniDirectional = 10;
inline constexpr TPropId prFetchRows = 11;
inline constexpr TPropId prFetchAll = 12;
inline constexpr TPropId prLongStrings = 14;
inline constexpr TPropId prFlatBuffers = 15;
inline constexpr TPropId prReadOnly = 30;
inline constexpr TPropId prFetchAllLocked = 33;
inline constexpr TPropId prRequestBaseColumnInfo = 37;
inline constexpr TPropId prDefaultValues = 38;
inline constexpr TPropId prFieldOrigins = 39;
inline constexpr TPropId prRefreshAfterUpdate = 41;
inline constexpr TPropId prEncryptedFields = 42;
inline constexpr TPropId prKeepPendingResults = 43;
inline constexpr TPropId prCursorUpdate = 45;
inline constexpr TPropId prFullRefresh = 81;
inline constexpr TPropId prSetFieldsReadOnly = 82;
inline constexpr TPropId prKeyFields = 83;
inline constexpr TPropId prUpdatingTable = 84;
inline constexpr TPropId prPrefetchedFields = 86;
inline constexpr TPropId prLiveBlock = 87;
inline constexpr TPropId prInsertAllSetFields = 91;
inline constexpr TPropId prUniqueRecords = 1008;
inline constexpr TPropId prCursorType = 1009;
inline constexpr TPropId prRecordSetOption1010 = 1010;
inline constexpr TPropId prKeepWideStrings = 1023;
inline constexpr TPropId prDisableMultipleResults = 1073;
inline constexpr TPropId prTableName = 1074;
inline constexpr TPropId prRecordSetOption1075 = 1075;
inline constexpr TPropId prHideSystemUniqueFields = 1078;

// Loader.
inline constexpr TPropId prUseBlankValues = 95;
inline constexpr TPropId prKeepIdentity = 1066;
inline constexpr TPropId prKeepNulls = 1067;
inline constexpr TPropId prRowsPerBatch = 1068;
inline constexpr TPropId prKilobytesPerBatch = 1069;
inline constexpr TPropId prLockTable = 1070;
inline constexpr TPropId prCheckConstraints = 1071;
inline constexpr TPropId prFireTrigger = 1072;

// The identifier's name ("prDatabase"), or "" for a number outside the table.
std::string_view PropName(TPropId id);

// Enumerations carried by the properties above (ordinals travel as integers).
enum class TIsolationLevel { ilReadCommitted, ilReadUnCommitted, ilRepeatableRead, ilIsolated, ilSnapshot };
enum class TMSProvider { prAuto, prSQL, prNativeClient, prCompact, prDirect, prMSOLEDB };
enum class TMSAuthentication {
  auWindows,
  auServer,
  auADPassword,
  auADIntegrated,
  auADInteractive,
  auActiveDirectoryMSI,
  auSqlPassword,
  auADServicePrincipal
};
enum class TApplicationIntent { aiReadWrite, aiReadOnly };
enum class TCompactVersion { cvAuto, cv30, cv35, cv40 };
enum class TNativeClientVersion { ncAuto, nc2005, nc2008, nc2012 };
enum class TMSOLEDBVersion { oleAuto, ole18, ole19 };

// Why an operation met a lost session; the order matters (the largest cause
// on the operation stack wins).
enum class TConnLostCause {
  clUnknown = 0,
  clExecute = 1,
  clOpen = 2,
  clRefresh = 3,
  clApply = 4,
  clServiceQuery = 5,
  clTransStart = 6,
  clConnectionApply = 7,
  clConnect = 8
};
enum class TRetryMode { rmRaise = 0, rmReconnect = 1, rmReconnectExecute = 2 };

// The provider that actually serves a setting: there are no OLE DB providers
// here, so prAuto is served by the direct TDS client.
constexpr TMSProvider EffectiveProvider(TMSProvider provider) {
  return provider == TMSProvider::prAuto ? TMSProvider::prDirect : provider;
}

}  // namespace vorn
