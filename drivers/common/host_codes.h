// Request codes of the host. Both drivers use one numbering, each serving
// its own subset; the codes that the drivers' frames and the host's own
// tools name are given names here.
#pragma once

#include <cstdint>

constexpr int32_t kFirstRequestCode = 1;
constexpr int32_t kLastRequestCode = 346;

constexpr int32_t kRequestCommit = 1;
constexpr int32_t kRequestPrepare = 2;
constexpr int32_t kRequestSetUpConnection = 3;
constexpr int32_t kRequestDisconnect = 4;
constexpr int32_t kRequestExecutePrepared = 5;
constexpr int32_t kRequestRollback = 6;
constexpr int32_t kRequestTableList = 8;
constexpr int32_t kRequestColumnList = 9;
constexpr int32_t kRequestDescribe = 22;
constexpr int32_t kRequestFetch = 23;
constexpr int32_t kRequestBind = 25;
constexpr int32_t kRequestExecute = 26;
constexpr int32_t kRequestConnect = 35;
constexpr int32_t kRequestRowCount = 38;
constexpr int32_t kRequestFetchIntoBuffers = 56;
constexpr int32_t kRequestDriverInfoItem = 57;
constexpr int32_t kRequestBeginTransaction = 58;
constexpr int32_t kRequestConnectWithPrompt = 67;
constexpr int32_t kRequestCancel = 71;
constexpr int32_t kRequestNextResult = 96;
constexpr int32_t kRequestViewText = 97;
constexpr int32_t kRequestSecondConnection = 116;
constexpr int32_t kRequestReadParameters = 170;
constexpr int32_t kRequestTableReferences = 189;
constexpr int32_t kRequestDataSourcesDialog = 227;
constexpr int32_t kRequestDisconnectRelease = 230;
constexpr int32_t kRequestConnectWithText = 229;
constexpr int32_t kRequestProviderList = 233;
constexpr int32_t kRequestProviderDataSources = 234;
constexpr int32_t kRequestKeepAnswerMss = 241;
constexpr int32_t kRequestReleaseSlotList = 246;
constexpr int32_t kRequestKeepAnswer = 247;
constexpr int32_t kRequestIdentityValue = 276;
constexpr int32_t kRequestExtensionObject = 298;
