// The names of the programmer protocol: message types and their sub-types
// (DevMsg), command codes and their sub-codes (CmdRecord), and the states a
// slot's link and operation go through. The library, the simulator and the
// tests all use these.
#pragma once

#include <cstdint>

namespace tvk::protocol {

// --- Message types (DevMsg::msgType) ---

constexpr int32_t kStatusReport = 128;     // forwarded with its text
constexpr int32_t kErrorReport = 129;      // errors and warnings; forwarded
constexpr int32_t kOperationReport = 130;  // forwarded
constexpr int32_t kSeekRequest = 131;      // data requests: served by the reader
constexpr int32_t kSendRequest = 132;
constexpr int32_t kReceiveRequest = 133;
constexpr int32_t kConfigRequest = 134;
constexpr int32_t kAddressReport = 138;  // stored in the slot
constexpr int32_t kScaleReport = 145;    // forwarded without text; sub-type is the value
constexpr int32_t kExtIoReport = 152;    // stored; sub-type is the state
constexpr int32_t kAdapterReport = 160;  // forwarded
constexpr int32_t kPayloadReport = 224;  // forwarded with 40 raw bytes

// Sub-types of kStatusReport.
constexpr int32_t kEndReport = 2;       // text: the index of the operation that ended
constexpr int32_t kIdentityReport = 5;  // text: the serial number and two more characters

// Sub-types of kErrorReport.
constexpr int32_t kErrorInfo = 1;  // "op:mask:text"
constexpr int32_t kSubsystemError = 2;
constexpr int32_t kSubsystemFault = 11;
constexpr int32_t kQuietReport = 12;  // needs no answer of its own
constexpr int32_t kCurrentOver = 17;
constexpr int32_t kWarningInfo = 19;  // "unit-text"
constexpr int32_t kPinPoorConnect = 20;
constexpr int32_t kPinBackInsert = 21;
constexpr int32_t kAdapterOverused = 23;
constexpr int32_t kAdapterInvalid = 24;  // also the answer to "AdapterInf" when none is connected
constexpr int32_t kAdapterMismatch = 25;
constexpr int32_t kOtherError = 50;

// Sub-type of kOperationReport.
constexpr int32_t kStartReport = 1;  // text: the index of the operation that started

// Sub-types of kAddressReport.
constexpr int32_t kClientAddress = 2;
constexpr int32_t kServerAddress = 3;

// Sub-type of kAdapterReport.
constexpr int32_t kAdapterReply = 2;

// --- Command codes (CmdRecord::cmdCode) ---

constexpr int32_t kCmdPing = 1;
constexpr int32_t kCmdDownload = 2;  // the configuration block, the download areas, buffer 0
constexpr int32_t kCmdConsoleRun = 3;
constexpr int32_t kCmdRun = 4;
constexpr int32_t kCmdBreak = 5;
constexpr int32_t kCmdDownPrj = 6;
constexpr int32_t kCmdSelectPrj = 7;
constexpr int32_t kCmdRmPrj = 10;
constexpr int32_t kCmdAdapterInf = 33;
constexpr int32_t kCmdStop = 40;
constexpr int32_t kCmdReset = 42;
constexpr int32_t kCmdGetExtIo = 45;
constexpr int32_t kCmdSetAddress = 51;

// Sub-codes of kCmdPing.
constexpr int32_t kPingPlain = 1;
constexpr int32_t kPingConsole = 10;

// Sub-codes of kCmdDownload: what follows on the bulk-out pipe.
constexpr int32_t kDownloadConfig = 1;  // the 1336-byte configuration block
constexpr int32_t kDownloadArea0 = 2;
constexpr int32_t kDownloadArea = 3;  // areas 1 and 2; text "0" or "1"
constexpr int32_t kDownloadBuffer0 = 4;

// Sub-codes of the other commands.
constexpr int32_t kDownPrjFile = 1;
constexpr int32_t kStopNow = 1;
constexpr int32_t kAdapterQuery = 2;
constexpr int32_t kSetClientAddress = 1;
constexpr int32_t kSetServerAddress = 2;

// --- Slot states ---

// DeviceSlot::opState.
constexpr int32_t kOpIdle = 0;
constexpr int32_t kOpRunning = 1;
constexpr int32_t kOpEnded = 2;  // the running operation's end report was answered

}  // namespace tvk::protocol
