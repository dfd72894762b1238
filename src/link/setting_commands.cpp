/*
 * Handles the setting commands of an open slot. Setpar and SetChannels change the slot's
 * configuration block under the info lock, then resend it with SendConfig. Getret, GetValidUnit,
 * GetOpt, the Get*IP calls, GetDevSn and CheckSum read back what the slot holds, much of it stored
 * by the reader thread. SetClientIP and SetServerIP check the address text and send it in a
 * record. GetExtIO sends a query, then reads the state after a pause. DownPrj sends a record with
 * the file's size, then streams the project file. Every *Case handler returns 0 and reports
 * through the answer, the result text or outCode.
 */
#include "link/setting_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/numbers.h"
#include "link/bulk.h"
#include "common/log.h"
#include "link/pipe_io.h"
#include "link/protocol.h"
#include "link/project_load.h"
#include "link/slots.h"
#include "platform/platform.h"

namespace tvk::link {
namespace {

// "Setpar" writes at most this many bytes from parBytes on.
constexpr size_t kMaxParBytes = 65;
// The largest int32_t, so the size fits cmdValue.
constexpr int64_t kMaxDownloadSize = 0x7FFFFFFF;

// Sends the configuration record and the slot's configuration block.
// False when the record was not written.
bool SendConfig(CommandCall& call, DeviceSlot& slot) {
    // Starts from an empty record, so nothing left in call.record by an earlier step is sent
    // along.
    call.record = CmdRecord{};
    call.record.cmdCode = protocol::kCmdDownload;
    call.record.cmdSub = protocol::kDownloadConfig;
    call.record.cmdValue = static_cast<int32_t>(ProjectConfig::kSize);
    // Only the record's result decides the return value; the block below goes out whatever Pause
    // and PipeIo give.
    if (SendRecord(call) <= 0) return false;
    Pause(slot, kPauseMs);
    ProjectConfig block;
    {
        // Never a block half old, half new against a configuration read-back.
        DeviceSlot::InfoLock held(slot);
        block = slot.info().prjConfig;
    }
    PipeIo(call.slot, block.raw, static_cast<int32_t>(ProjectConfig::kSize), kBulkOutPipe);
    Pause(slot, kPauseMs);
    return true;
}

// Invalid text is answered "Invalid_IP" and nothing is sent. Otherwise the answer is "<name>_ok"
// whatever SendRecord returns, and the log shows the same 19 characters the record carries.
int32_t SetIp(CommandCall& call, int32_t sub, const char* name) {
    char answer[32];
    if (CheckIpText(call.param) != 0) {
        Answer(call, "Invalid_IP", 0);
        return 0;
    }
    call.record.cmdCode = protocol::kCmdSetAddress;
    call.record.cmdSub = sub;
    call.record.SetText19(call.param);
    SendRecord(call);
    std::snprintf(answer, sizeof(answer), "%s_ok", name);
    Answer(call, answer, 0);
    log::WriteLogF(call.slot, "%s:%.19s", name, call.param);
    return 0;
}

}  // namespace

int32_t CheckIpText(const char* text) {
    const size_t length = strnlen(text, 21);
    if (length < 1 || length > 20) return -1;
    int dots = 0;
    for (size_t i = 0; i < length; ++i) dots += text[i] == '.' ? 1 : 0;
    if (dots != 3) return -1;
    return platform::InetAddr(text) == platform::kInetNone ? -1 : 0;
}

// The parameter is hex pairs written into parBytes from byte 0; for example, "0A1F" sets bytes
// 0x0A and 0x1F. A trailing odd character is ignored, bytes past 65 are dropped, and the remaining
// bytes keep their values.
int32_t SetparCase(CommandCall& call) {
    DeviceSlot& slot = Slot(call.slot);
    const size_t pairs = std::strlen(call.param) / 2;
    {
        DeviceSlot::InfoLock held(slot);
        uint8_t* out = slot.info().prjConfig.parBytes();
        for (size_t i = 0; i < pairs && i < kMaxParBytes; ++i) {
            // The NULs after the pair keep the parse to these two characters.
            char pair[4] = {call.param[2 * i], call.param[2 * i + 1], 0, 0};
            out[i] = static_cast<uint8_t>(numbers::Strtol32(pair, 2, 16));
        }
    }
    // When the record is not sent, no answer is given, yet the slot keeps the new bytes.
    if (!SendConfig(call, slot)) return 0;
    Answer(call, "setpar_ok", 0);
    log::WriteLog(call.slot, "setpar ok");
    return 0;
}

// Answers every parameter byte as two hex digits, with five tabs before bytes 10, 20 and 30. The
// bytes are copied under the lock and formatted outside it.
int32_t GetretCase(CommandCall& call) {
    DeviceSlot& slot = Slot(call.slot);
    uint8_t b[ProjectConfig::kParBytesCount];
    {
        DeviceSlot::InfoLock held(slot);
        std::memcpy(b, slot.info().prjConfig.parBytes(), sizeof(b));
    }
    std::string text;
    char two[3];
    for (size_t i = 0; i < sizeof(b); ++i) {
        if (i == 10 || i == 20 || i == 30) text += "\t\t\t\t\t";
        std::snprintf(two, sizeof(two), "%02X", b[i]);
        text += two;
    }
    Answer(call, text.c_str(), 0);
    return 0;
}

int32_t SetChannelsCase(CommandCall& call) {
    DeviceSlot& slot = Slot(call.slot);
    // A hex mask from 1 to FFFF; for example, "00FF" gives 255. "0" and "10000" are answered
    // ERR_INVALID_PARAMETER.
    const int32_t mask = numbers::Strtol32(call.param, std::strlen(call.param), 16);
    if (mask < 1 || mask > 0xFFFF) {
        Answer(call, "ERR_INVALID_PARAMETER", -2);
        return 0;
    }
    {
        DeviceSlot::InfoLock held(slot);
        slot.info().prjConfig.setChannelMask(mask);
    }
    if (!SendConfig(call, slot)) {
        log::WriteLog(call.slot, "E:send cmd");
        return 0;
    }
    // The word as the caller wrote it: it matched "SetChannels".
    std::snprintf(call.result, call.resultSize, "%s_OK", call.word);
    return 0;
}

int32_t GetValidUnitCase(CommandCall& call) {
    DeviceSlot& slot = Slot(call.slot);
    // The same lock Setpar and SetChannels hold, so the mask is never read mid-change.
    DeviceSlot::InfoLock held(slot);
    *call.outCode = slot.info().prjConfig.channelMask();
    return 0;
}

int32_t SetClientIpCase(CommandCall& call) { return SetIp(call, protocol::kSetClientAddress, "SetClientIP"); }
int32_t SetServerIpCase(CommandCall& call) { return SetIp(call, protocol::kSetServerAddress, "SetServerIP"); }

int32_t GetClientIpCase(CommandCall& call) {
    const DeviceSlot& slot = Slot(call.slot);
    Answer(call, slot.Text(SlotText::kClientIp).c_str(), 0);
    return 0;
}

int32_t GetServerIpCase(CommandCall& call) {
    const DeviceSlot& slot = Slot(call.slot);
    Answer(call, slot.Text(SlotText::kServerIp).c_str(), 0);
    return 0;
}

int32_t GetDevSnCase(CommandCall& call) {
    DeviceSlot& slot = Slot(call.slot);
    const std::string serial = slot.Text(SlotText::kDevSn);
    // A serial of 10 or more characters is answered at once.
    if (serial.size() >= 10) {
        Answer(call, serial.c_str(), 0);
        return 0;
    }
    // Otherwise waits up to ten 20 ms pauses, stopping early when Pause fails, and returns with no
    // answer even if the serial arrives meanwhile.
    for (int i = 0; i < 10 && Pause(slot, 20); ++i) {
    }
    return 0;
}

int32_t CheckSumCase(CommandCall& call) {
    DeviceSlot& slot = Slot(call.slot);
    // The buffer table belongs to the project files, so it is read under the file lock.
    DeviceSlot::FilesLock files(slot);
    *call.outCode = slot.files().prjBufTable.prjChecksum();
    return 0;
}

int32_t GetExtIoCase(CommandCall& call) {
    call.record.cmdCode = protocol::kCmdGetExtIo;
    SendRecord(call);
    // Gives the reader thread 200 ms to store the reply's state; without a reply, the previous
    // state is returned.
    Pause(Slot(call.slot), 200);
    *call.outCode = Slot(call.slot).link.extIoState.load();
    return 0;
}

int32_t GetOptCase(CommandCall& call) {
    const DeviceSlot& slot = Slot(call.slot);
    // Index 0 gives "Auto", as SplitOpList fills it.
    const int32_t index = numbers::Strtol32(call.param, std::strlen(call.param), 10);
    // Saturated values are out of range too.
    if (index < 0 || index >= kOpNameCount) {
        Answer(call, "Invalid parameter", 0);
        return 0;
    }
    Answer(call, slot.OpName(index).c_str(), 0);
    return 0;
}

int32_t DownPrjCase(CommandCall& call) {
    DeviceSlot& slot = Slot(call.slot);
    const std::string path = std::string(slot.link.workPath()) + call.param;
    // Paths over 255 characters are refused, matching the 256-byte path fields.
    if (path.size() > 255) {
        log::WriteLog(call.slot, "E:DownPrj path too long");
        Answer(call, "ERR_PATH_TOO_LONG", -4);
        return 0;
    }
    std::FILE* f = platform::OpenFile(path.c_str(), "rb+");
    if (f == nullptr) {
        Answer(call, "no_such_prj", -4);
        return 0;
    }
    int64_t size = -1;
    // A failed seek leaves -1, which the check below refuses.
    if (platform::SeekFile(f, 0, SEEK_END) == 0) size = platform::TellFile(f);
    // The size travels in 32 bits.
    if (size < 0 || size > kMaxDownloadSize) {
        std::fclose(f);
        log::WriteLogF(call.slot, "E:DownPrj file too large:%lld", static_cast<long long>(size));
        Answer(call, "ERR_FILE_TOO_LARGE", -4);
        return 0;
    }
    call.record.cmdCode = protocol::kCmdDownPrj;
    call.record.cmdSub = protocol::kDownPrjFile;
    call.record.cmdValue = static_cast<int32_t>(size);
    call.record.SetText19(call.param);
    Sent sent = Sent::kStopped;
    // Only a record written whole, all 32 bytes, lets the file follow; otherwise sent stays
    // kStopped.
    if (SendRecord(call) == CmdRecord::kSize) {
        Pause(slot, kPauseMs);
        FileRange file(f, 0, size);
        sent = SendPieces(slot, static_cast<int32_t>(size), file, true);
    }
    // Saved before fclose can change errno, so the logged error is the one left by sending the
    // pieces.
    const int error = errno;
    std::fclose(f);
    if (sent == Sent::kStopped) {
        // A programmer that went away (PipeIo has traced the failed
        // transfer), or a slot being closed, gets nothing more.
        Answer(call, "ERR_DEVICE_NOT_EXIST", -2);
        return 0;
    }
    if (sent == Sent::kReadFailed) {
        // The pieces went out (zeros where the read failed or the file was
        // cut): no success.
        log::WriteLogF(call.slot, "E:DownPrj read:%d", error);
        Answer(call, "ERR_READ_FILE", -4);
        return 0;
    }
    Answer(call, "downprj_ok", 0);
    Pause(slot, kPauseMs);
    log::WriteLog(call.slot, "send prj ok");
    return 0;
}

}  // namespace tvk::link
