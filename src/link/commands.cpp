// Oem_Call: the frame, the command table and the cases that need no more
// than one command record or a library-wide switch.
#include "link/commands.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/ascii.h"
#include "common/c_boundary.h"
#include "common/library_calls.h"
#include "common/numbers.h"
#include "common/log.h"
#include "link/command_call.h"
#include "link/operations.h"
#include "link/pipe_io.h"
#include "link/protocol.h"
#include "link/project_load.h"
#include "link/setting_commands.h"
#include "link/slots.h"
#include "platform/platform.h"
#include "tvkapi.h"

namespace tvk::link {
namespace {

using namespace protocol;

// Sets how much the frame checks before a case runs. kNone and kOwn run at once, and a kOwn case
// tests the link itself. kSlot also needs an open link, and kSlotAndIdentity also needs a serial,
// which is waited for once.
enum class Checks { kNone, kOwn, kSlot, kSlotAndIdentity };

using CaseFn = int32_t (*)(CommandCall&);

// A row of the table: the word, the number LookupCommand gives for it, the frame's checks and the
// case.
struct Command {
    const char* word;
    int32_t number;
    Checks checks;
    CaseFn run;
};

// The bytes SendRecord wrote are not looked at. The case returns 0 and leaves the result empty and
// the out code 0, whether or not the record went out.
int32_t SendPlain(CommandCall& call, int32_t code, int32_t sub) {
    call.record.cmdCode = code;
    call.record.cmdSub = sub;
    SendRecord(call);
    return 0;
}

int32_t SendWithText(CommandCall& call, int32_t code) {
    call.record.cmdCode = code;
    call.record.SetText19(call.param);
    SendRecord(call);
    return 0;
}

// Runs without the identity check, so a slot with no serial yet can still be pinged. "console", in
// any case, picks the console ping, and any other parameter picks the plain one.
int32_t PingCase(CommandCall& call) {
    DeviceSlot& slot = Slot(call.slot);
    if (!slot.LinkOpen()) {
        log::WriteLog(call.slot, "Device not exist");
        Answer(call, "ERR_DEVICE_NOT_EXIST", -2);
        return -2;
    }
    call.record.cmdCode = kCmdPing;
    call.record.cmdSub = EqualsIgnoreCase(call.param, "console") ? kPingConsole : kPingPlain;
    call.record.cmdValue = call.slot.devNo();
    // Any positive count of bytes written is a good ping. Either way the case returns 0, and only
    // the out code, 0 or -2, tells the outcome.
    if (SendRecord(call) > 0) {
        log::WriteLogF(call.slot, "Ping %d OK", call.slot.index());
        Answer(call, "PING_OK", 0);
        Pause(slot, 300);
    } else {
        log::WriteLog(call.slot, "E:ping");
        Answer(call, "PING_ERR", -2);
    }
    return 0;
}

int32_t GetVersionCase(CommandCall& call) {
    Answer(call, log::kVersionText, 0);
    return 0;
}

// Only "enable", in any case, turns the trace on; every other parameter, the empty one too, turns
// it off.
int32_t DebugCase(CommandCall& call) {
    const bool on = EqualsIgnoreCase(call.param, "enable");
    log::SetEnabled(on);
    Answer(call, on ? "EnDebug_OK" : "DisDebug_OK", 0);
    return 0;
}

// The OK answer is written first and is replaced only for an unknown parameter, which leaves
// readSaveMode unchanged.
int32_t SetReadSaveCase(CommandCall& call) {
    Answer(call, "SetReadSave_OK", 0);
    if (EqualsIgnoreCase(call.param, "project")) {
        readSaveMode = 0;
    } else if (EqualsIgnoreCase(call.param, "temp")) {
        readSaveMode = 1;
    } else {
        Answer(call, "ERR_INVALID_PARAMTER", -6);  // sic
    }
    return 0;
}

int32_t BreakCase(CommandCall& call) {
    log::WriteLog(call.slot, "break operation");
    return SendPlain(call, kCmdBreak, 0);
}
int32_t SelectPrjCase(CommandCall& call) { return SendWithText(call, kCmdSelectPrj); }
int32_t ConsoleRunCase(CommandCall& call) { return SendWithText(call, kCmdConsoleRun); }
int32_t RmPrjCase(CommandCall& call) { return SendWithText(call, kCmdRmPrj); }
int32_t StopCase(CommandCall& call) { return SendPlain(call, kCmdStop, kStopNow); }
int32_t ResetCase(CommandCall& call) {
    log::WriteLog(call.slot, "reset sub system");
    return SendPlain(call, kCmdReset, 0);
}
// The parameter is sent as ParseRawCmd reads it; no field is checked here.
int32_t RawCmdCase(CommandCall& call) {
    ParseRawCmd(call.param, &call.record);
    SendRecord(call);
    return 0;
}

// Searched from the top; the number selects the case and is never sent.
const Command kCommands[] = {
    {"LoadPrj", 1, Checks::kSlotAndIdentity, LoadPrjCase},
    {"Run", 2, Checks::kSlotAndIdentity, RunCase},
    {"Break", 3, Checks::kSlotAndIdentity, BreakCase},
    {"GetStatus", 4, Checks::kSlotAndIdentity, GetStatusCase},
    {"Ping", 5, Checks::kOwn, PingCase},
    {"Setpar", 6, Checks::kSlotAndIdentity, SetparCase},
    {"Getret", 7, Checks::kSlotAndIdentity, GetretCase},
    {"WaitForRet", 8, Checks::kSlotAndIdentity, WaitForRetCase},
    {"DownPrj", 11, Checks::kSlotAndIdentity, DownPrjCase},
    {"SelectPrj", 12, Checks::kSlotAndIdentity, SelectPrjCase},
    {"ConsoleRun", 13, Checks::kSlotAndIdentity, ConsoleRunCase},
    {"RmPrj", 14, Checks::kSlotAndIdentity, RmPrjCase},
    {"SetChannels", 15, Checks::kSlotAndIdentity, SetChannelsCase},
    {"GetValidUnit", 16, Checks::kSlotAndIdentity, GetValidUnitCase},
    {"Debug", 21, Checks::kNone, DebugCase},
    {"SetReadSave", 22, Checks::kNone, SetReadSaveCase},
    {"SetClientIP", 23, Checks::kSlotAndIdentity, SetClientIpCase},
    {"SetServerIP", 24, Checks::kSlotAndIdentity, SetServerIpCase},
    {"GetClientIP", 25, Checks::kSlotAndIdentity, GetClientIpCase},
    {"GetServerIP", 26, Checks::kSlotAndIdentity, GetServerIpCase},
    {"GetVersion", 27, Checks::kNone, GetVersionCase},
    {"GetDevSN", 28, Checks::kSlotAndIdentity, GetDevSnCase},
    {"CheckSum", 29, Checks::kSlotAndIdentity, CheckSumCase},
    {"GetExtIO", 30, Checks::kSlotAndIdentity, GetExtIoCase},
    {"GetOpt", 31, Checks::kSlotAndIdentity, GetOptCase},
    {"GetRetInf", 32, Checks::kSlotAndIdentity, GetRetInfCase},
    {"AdapterInf", 33, Checks::kSlotAndIdentity, AdapterInfCase},
    {"Stop", 40, Checks::kSlotAndIdentity, StopCase},
    {"Reset", 42, Checks::kSlotAndIdentity, ResetCase},
    {"RawCmd", 43, Checks::kSlotAndIdentity, RawCmdCase},
    {"LoadPrj_B", 48, Checks::kSlot, LoadPrjBCase},
};
// Adding or removing a row without changing this count stops the build.
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == 31, "the command table has 31 words");

// No row has number 0, so an unknown word, which LookupCommand turns into 0, finds no entry.
const Command* FindCommand(int32_t number) {
    for (const Command& c : kCommands) {
        if (c.number == number) return &c;
    }
    return nullptr;
}

}  // namespace

// Matches whole words only: "LoadPrj" gives 1 and "LoadPrj_B" gives 48. The first matching row
// wins.
int32_t LookupCommand(const char* word) {
    for (const Command& c : kCommands) {
        if (EqualsIgnoreCase(word, c.word)) return c.number;
    }
    return 0;
}

// "A1:2:3:go" gives code 161, sub 2, value 3 and text "go". "5:7" stops the loop at found 1, so
// the value is 0 and the text is all zeros.
void ParseRawCmd(const char* text, CmdRecord* record) {
    constexpr size_t kFieldMax = 19;
    const char* fields[3] = {"", "", ""};
    size_t lengths[3] = {0, 0, 0};
    const char* p = text;
    int found = 0;
    // The loop ends early at the first field with no colon behind it. When found reaches 3, p
    // points past the third colon, and all the rest, colons included, becomes the text.
    for (; found < 3; ++found) {
        const char* colon = std::strchr(p, ':');
        fields[found] = p;
        if (colon == nullptr) {
            // Fewer than three ':': the rest is the last field given, and
            // the fields behind it are 0.
            lengths[found] = std::strlen(p);
            break;
        }
        lengths[found] = static_cast<size_t>(colon - p);
        p = colon + 1;
    }
    for (int k = 0; k < 3; ++k) {
        char field[kFieldMax + 1] = {};
        std::memcpy(field, fields[k], lengths[k] < kFieldMax ? lengths[k] : kFieldMax);
        const int32_t v = numbers::Strtol32(field, kFieldMax, k == 0 ? 16 : 10);
        if (k == 0) record->cmdCode = v;
        if (k == 1) record->cmdSub = v;
        if (k == 2) record->cmdValue = v;
    }
    std::memset(record->cmdText, 0, CmdRecord::kTextSize);
    if (found == 3) std::memcpy(record->cmdText, p, strnlen(p, CmdRecord::kTextSize));
}

}  // namespace tvk::link

using namespace tvk;
using namespace tvk::link;

namespace {

// result holds resultSize bytes; a caller's buffer (callersBuffer) holds
// more for an unknown word, as the header promises.
int32_t RunCommand(SlotNo no, const char* command, const char* param, char* result, size_t resultSize,
                   bool callersBuffer, int32_t* outCode) {
    // A bad device number is answered before any slot is touched, and the out code stays 0 as
    // Oem_Call set it.
    if (!no.valid()) {
        std::snprintf(result, resultSize, "%s", "ERR_INVALID_DEVNO");
        return -2;
    }
    // The call stays inside the slot until it returns. Closing the slot's door cancels the call's
    // transfers and waits for it to leave.
    const SlotCall inside(no);
    CommandCall call{no, command, param, result, resultSize, outCode, CmdRecord{}};
    if (!inside.admitted()) {  // unload holds the door
        Answer(call, "ERR_DEVICE_NOT_EXIST", -2);
        return 0;
    }
    log::WriteLogF(no, "f:%s,p:%s", command, param);

    const Command* entry = FindCommand(LookupCommand(command));
    if (entry == nullptr) {
        log::WriteLog(no, "E:Invalid command");
        // "ERR_INVALID_CMD:" is 16 characters plus the terminator, hence 17. For a 100-character
        // word, the caller's buffer is written up to 117 bytes, while the scratch buffer keeps its
        // own size and the word is cut.
        const size_t size = callersBuffer ? std::max(resultSize, std::strlen(command) + 17) : resultSize;
        std::snprintf(result, size, "ERR_INVALID_CMD:%s", command);
        *outCode = -14;
        return 1;
    }
    if (entry->checks == Checks::kNone || entry->checks == Checks::kOwn) return entry->run(call);

    DeviceSlot& slot = Slot(call.slot);
    if (!slot.LinkOpen()) {
        Answer(call, "ERR_DEVICE_NOT_EXIST", -2);
        return 0;
    }
    // Only kSlotAndIdentity needs the serial. LoadPrj_B, the one kSlot word, runs on an open link
    // without it.
    if (entry->checks == Checks::kSlotAndIdentity && !slot.HasSerial()) {
        Pause(slot, 100);  // an identity report may be on its way
        if (!slot.HasSerial()) {
            Answer(call, "ERR_NO_PING", -19);
            return -1;
        }
    }
    return entry->run(call);
}

}  // namespace

extern "C" TVKAPI_EXPORT int32_t Oem_Call(int32_t devNo, const char* command, const char* param, char* result,
                                          int32_t* outCode) {
    // The call counts as inside the library while it runs, and unload waits for such calls to
    // leave.
    const LibraryCall inside;
    // The answer places must be given; a missing one gets a scratch place
    // so that nothing is written through a null pointer.
    char scratchResult[96];
    int32_t scratchCode;
    const bool callersBuffer = result != nullptr;
    // A caller's buffer is taken as 80 bytes, while the 96-byte scratch buffer is used whole.
    const size_t resultSize = callersBuffer ? kResultSize : sizeof(scratchResult);
    if (!callersBuffer) result = scratchResult;
    if (outCode == nullptr) outCode = &scratchCode;
    *outCode = 0;
    result[0] = '\0';
    if (command == nullptr) command = "";
    if (param == nullptr) param = "";  // a null parameter reads as the empty text
    // While unload runs, the call is turned away before the command is looked up.
    if (!inside.admitted()) {
        std::snprintf(result, resultSize, "%s", "ERR_DEVICE_NOT_EXIST");
        *outCode = -2;
        return 0;
    }
    return Guarded(-1, [&] {
        return RunCommand(SlotNo::Device(devNo), command, param, result, resultSize, callersBuffer, outCode);
    });
}
