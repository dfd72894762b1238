/*
 * Implements the host commands that start an operation, poll or wait for its reports, query the
 * adapter, and return the last result text and mask. Run records the operation index in the slot's
 * operation state, opens the project files and sends the command; the device's reports then arrive
 * through the slot's message queue. GetStatus takes at most one report without waiting. WaitForRet
 * and AdapterInf loop on TakeNextRecord until a matching report, an error report, a timeout or a
 * lost link. Warning and error infos update retMask and retText under the operation lock, and
 * GetRetInf reads those back.
 */
#include "link/operations.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/ascii.h"
#include "common/numbers.h"
#include "common/bytes.h"
#include "common/log.h"
#include "link/project_load.h"
#include "link/protocol.h"
#include "link/reader.h"
#include "link/slots.h"
#include "platform/platform.h"

namespace tvk::link {
namespace {

using namespace protocol;

// Each look that finds the queue empty pauses this long before the next look.
constexpr uint32_t kIdlePauseMs = 80;
// The adapter query's time limit. With a whole-second clock and the strict '>' test in
// TakeNextRecord, the wait ends once the clock reads start + 3 or later.
constexpr int64_t kAdapterWaitSeconds = 2;
// The out code of a warning report's answer.
constexpr int32_t kWarningOutCode = 149;
// The answer to the end of an operation whose data requests lost bytes.
constexpr const char* kDataLostText = "ERR_DATA_LOST";
// WaitForRet returns this as the out code when the slot lost data; it takes precedence over any
// mask.
constexpr int32_t kDataLostCode = -17;

// The text of a report: up to its first NUL, never past its 40th byte.
std::string MsgText(const DevMsg& m) {
    return std::string(reinterpret_cast<const char*>(m.msgText), FieldTextLength(m.msgText, DevMsg::kTextSize));
}

int32_t DecimalOf(const std::string& text) { return numbers::Strtol32(text.data(), text.size(), 10); }

int32_t HexOf(const std::string& text) { return static_cast<int32_t>(numbers::ScanHex32(text.data(), text.size())); }

// snprintf cuts the answer to resultSize and NUL-terminates it, with `arg` put in for the format's
// %s.
void AnswerF(CommandCall& call, int32_t outCode, const char* format, const std::string& arg) {
    std::snprintf(call.result, call.resultSize, format, arg.c_str());
    *call.outCode = outCode;
}

// AnswerReport calls this while it holds the operation lock, so there the files lock is taken
// inside that lock.
void CloseFiles(DeviceSlot& slot) {
    DeviceSlot::FilesLock held(slot);
    ClosePrjFiles(slot);
}

// The copy is bounded by sizeof(retText), and the caller must already hold the operation lock.
void StoreRetText(DeviceSlot& slot, const std::string& text) REQUIRES(slot.opMutex()) {
    CopyText(slot.op().retText, sizeof(slot.op().retText), text.c_str(), text.size());
}

// Turns one report taken by GetStatus into the call's answer and out code. An end report for the
// current operation also ends the operation. An end report for any other index only answers
// "<name>_ok". Most error subtypes close the project files; current-over, warnings and unknown
// subtypes leave them open.
void AnswerReport(CommandCall& call, DeviceSlot& slot, const DevMsg& m) {
    const std::string text = MsgText(m);
    DeviceSlot::OpLock held(slot);
    SlotOperation& state = slot.op();
    if (m.msgType == kStatusReport && m.msgSub == kEndReport) {
        // For example, an end report whose text is "3" while curOp is 3 closes the files and ends
        // the operation.
        const int32_t index = DecimalOf(text);
        if (index == state.curOp) {
            CloseFiles(slot);
            // RunCase clears dataLost. When it is set, the end is answered as an ERR_DATA_LOST
            // error instead, and that text is kept in retText for GetRetInf.
            if (slot.link.dataLost != 0) {
                // Not an end that later polls may call "algo_ok".
                state.opState = kOpIdle;
                StoreRetText(slot, kDataLostText);
                Answer(call, kDataLostText, kErrorReport);
                return;
            }
            state.opState = kOpEnded;
        }
        AnswerF(call, kStatusReport, "%s_ok", slot.OpName(index));
        return;
    }
    if (m.msgType == kOperationReport && m.msgSub == kStartReport) {
        AnswerF(call, kOperationReport, "%s_start", slot.OpName(DecimalOf(text)));
        return;
    }
    if (m.msgType == kScaleReport) {
        Answer(call, "scale", m.msgSub);
        return;
    }
    if (m.msgType == kPayloadReport) {
        // Copies all kTextSize bytes raw, whether or not they hold a NUL. call.result must hold at
        // least that many bytes, and the text there may be unterminated.
        std::memcpy(call.result, m.msgText, DevMsg::kTextSize);
        *call.outCode = m.msgSub;
        return;
    }
    if (m.msgType != kErrorReport) {
        Answer(call, "Dump_Msg", 0);
        return;
    }
    switch (m.msgSub) {
        case kErrorInfo: {
            CloseFiles(slot);
            int32_t op = 0;
            // A parsed info overwrites retMask and retText, and op names the failed operation. An
            // unparsable info is echoed raw and leaves both untouched.
            if (ParseErrInf(text, &op, &state.retMask, state.retText, sizeof(state.retText)) == 0) {
                AnswerF(call, kErrorReport, "%s_fail", slot.OpName(op));
            } else {
                AnswerF(call, kErrorReport, "ERR_INVALID_ERRINF:%s\n", text);
            }
            return;
        }
        case kSubsystemError:
        case kSubsystemFault:
            CloseFiles(slot);
            Answer(call, "ERR_SUBSYS_ERR", kErrorReport);
            return;
        case kCurrentOver:
            Answer(call, "ERR_CURRENT_OVER", kErrorReport);
            return;
        case kWarningInfo: {
            int32_t unit = 0;
            // Warning units are ORed into retMask, so several warnings add up their bits, while
            // retText keeps only the last warning's text.
            if (ParseWarnInf(text, &unit, state.retText, sizeof(state.retText)) == 0) state.retMask |= unit;
            AnswerF(call, kWarningOutCode, "WARN:%s", text);
            return;
        }
        case kPinPoorConnect:
            CloseFiles(slot);
            Answer(call, "ERR_PIN_POOR_CONNECT", kErrorReport);
            return;
        case kPinBackInsert:
            CloseFiles(slot);
            Answer(call, "ERR_PIN_BACK_INSERT", kErrorReport);
            return;
        case kAdapterOverused:
        case kAdapterInvalid:
        case kAdapterMismatch: {
            // Indexed by msgSub - kAdapterOverused, which relies on the three subtypes being
            // consecutive and in this order.
            static const char* const kFormats[] = {"ERR_ADAPTER_OVERUSED(%s)", "ERR_ADAPTER_INVALID(%s)",
                                                   "ERR_ADAPTER_MISMATCH(%s)"};
            CloseFiles(slot);
            AnswerF(call, kErrorReport, kFormats[m.msgSub - kAdapterOverused], text);
            // The formatted answer, cut to resultSize if needed, is also kept as retText.
            StoreRetText(slot, call.result);
            return;
        }
        case kOtherError:
            CloseFiles(slot);
            AnswerF(call, kErrorReport, "ERR_OTHER(%s)", text);
            return;
        default:
            Answer(call, "Dump_Msg", 0);
            return;
    }
}

// True when no report can come any more: the reader has ended, or a
// transfer failed (the programmer is gone).
bool LinkLost(const DeviceSlot& slot) {
    const SlotState state = slot.State();
    return slot.link.readerExited != 0 || state == SlotState::kFailed || state == SlotState::kGivenUp;
}

// Takes the next report, pausing between looks while there is none.
// Returns 0, or -14 once the whole-second clock
// has advanced by more than `seconds` (0: no limit), or -15 when the read
// failed or no report can come any more (the records already forwarded are
// taken first); the failures are answered. A slot being closed ends the
// wait, and its cancelled read fails.
int32_t TakeNextRecord(CommandCall& call, DeviceSlot& slot, int64_t seconds, int64_t start, DevMsg* m) {
    using Queue = MessageQueue;
    // Only the idle callback sets this, so a kStopped result carries which limit ended the wait:
    // -15 or -14.
    int32_t stopped = 0;
    uint32_t count;
    const Queue::Taken taken = slot.link.queue().Take(m, &count, [&] {
        if (LinkLost(slot)) {
            log::WriteLog(call.slot, "E:link lost");
            Answer(call, "ERR_GETMSG", 0);
            stopped = -15;
            return Queue::Idle::kStop;
        }
        // A false Pause means the slot is being closed and its read cancelled. kReadAnyway lets
        // Take claim a record that arrived meanwhile, and otherwise issue a read that fails at
        // once.
        if (!Pause(slot, kIdlePauseMs)) return Queue::Idle::kReadAnyway;
        // For example, with seconds 5 and start 100, the wait stops at the first look where the
        // clock reads 106.
        if (seconds > 0 && platform::NowSeconds() - start > seconds) {
            Answer(call, "ERR_TIMEOUT", 0);
            stopped = -14;
            return Queue::Idle::kStop;
        }
        return Queue::Idle::kLookAgain;
    });
    if (taken == Queue::Taken::kStopped) return stopped;
    if (taken == Queue::Taken::kFailed) {
        Answer(call, "ERR_GETMSG", 0);
        return -15;
    }
    return 0;
}

// Skips reports until the end report for operation k. Warnings add to retMask and retText and the
// wait goes on. A parsed error info returns its mask with "<name>_fail", and an unparsable one
// returns -16. Subsystem, current and other errors return -13, -12 and -30. After the end, data
// loss wins over the mask, and a nonzero mask answers with the stored text.
int32_t WaitForRet(CommandCall& call, DeviceSlot& slot, int32_t k, int64_t seconds) {
    // start is read only when seconds > 0, so an unlimited wait never reads the clock.
    const int64_t start = seconds > 0 ? platform::NowSeconds() : 0;
    for (;;) {
        DevMsg m;
        if (const int32_t failed = TakeNextRecord(call, slot, seconds, start, &m)) return failed;
        const std::string text = MsgText(m);
        // The lock covers only this record's handling. Each continue releases it before the next
        // take, so the wait itself never holds it.
        DeviceSlot::OpLock held(slot);
        SlotOperation& state = slot.op();
        if (m.msgType == kStatusReport) {
            // An end report for another operation is skipped, for example an end "2" while k is 3.
            if (m.msgSub == kEndReport && DecimalOf(text) == k) break;
            continue;
        }
        if (m.msgType != kErrorReport) continue;
        switch (m.msgSub) {
            case kWarningInfo: {
                int32_t unit = 0;
                if (ParseWarnInf(text, &unit, state.retText, sizeof(state.retText)) == 0) state.retMask |= unit;
                continue;
            }
            case kQuietReport:
                continue;
            case kErrorInfo: {
                int32_t op = 0;
                if (ParseErrInf(text, &op, &state.retMask, state.retText, sizeof(state.retText)) != 0) {
                    AnswerF(call, 0, "ERR_INVALID_MSG:%s\n", text);
                    return -16;
                }
                AnswerF(call, 0, "%s_fail", slot.OpName(op));
                return state.retMask;
            }
            case kSubsystemError:
            case kSubsystemFault:
                Answer(call, "ERR_SUBSYS_ERR", 0);
                return -13;
            case kCurrentOver:
                Answer(call, "ERR_CURRENT_OVER", 0);
                return -12;
            default:
                // The unknown subtype's number is shown, for example "ERR_OTHER_7".
                AnswerF(call, 0, "ERR_OTHER_%s", std::to_string(m.msgSub));
                return -30;
        }
    }
    DeviceSlot::OpLock held(slot);
    SlotOperation& state = slot.op();
    if (slot.link.dataLost != 0) {
        StoreRetText(slot, kDataLostText);
        Answer(call, kDataLostText, 0);
        return kDataLostCode;
    }
    if (state.retMask != 0) {
        Answer(call, state.retText, 0);
        return state.retMask;
    }
    AnswerF(call, 0, "%s_ok", slot.OpName(k));
    return 0;
}

// Waits up to kAdapterWaitSeconds and skips every other report. An adapter reply is answered with
// its text; an invalid-adapter error is answered with ERR_ADAPTER_CONNECTION. Both return 0.
int32_t WaitAdapterInf(CommandCall& call, DeviceSlot& slot) {
    const int64_t start = platform::NowSeconds();
    for (;;) {
        DevMsg m;
        if (const int32_t failed = TakeNextRecord(call, slot, kAdapterWaitSeconds, start, &m)) return failed;
        if (m.msgType == kAdapterReport && m.msgSub == kAdapterReply) {
            Answer(call, MsgText(m).c_str(), 0);
            return 0;
        }
        if (m.msgType == kErrorReport && m.msgSub == kAdapterInvalid) {
            Answer(call, "ERR_ADAPTER_CONNECTION", 0);
            return 0;
        }
    }
}

}  // namespace

// For example, "3:1A:-cut" gives op 3, mask 0x1A and text "-cut". "123:1A:x-" fails because its
// first ':' is at index 3. The required '-' may stand anywhere, even before the first ':'.
int32_t ParseErrInf(const std::string& info, int32_t* opIndex, int32_t* mask, char* text, size_t textSize) {
    const size_t first = info.find(':');
    if (first == std::string::npos || info.find('-') == std::string::npos) return -1;
    const size_t second = info.find(':', first + 1);
    // An info needs its operation index (one or two characters before the
    // first ':') and both ':' around the mask.
    if ((first != 1 && first != 2) || second == std::string::npos) return -1;
    *opIndex = DecimalOf(info.substr(0, first));
    *mask = HexOf(info.substr(first + 1, second - first - 1));
    const std::string rest = info.substr(second + 1);
    CopyText(text, textSize, rest.c_str(), rest.size());
    return 0;
}

// For example, "4-low volt-age" gives unit 4 and text "low volt-age": only the first '-' splits
// the info.
int32_t ParseWarnInf(const std::string& info, int32_t* unit, char* text, size_t textSize) {
    const size_t dash = info.find('-');
    if (dash == std::string::npos) return -1;
    *unit = DecimalOf(info.substr(0, dash));
    const std::string rest = info.substr(dash + 1);
    CopyText(text, textSize, rest.c_str(), rest.size());
    return 0;
}

// Matches param against the operation names, ignoring case; the first match wins. The names are
// copied under the info lock, so the comparison runs without it. Files are opened and the mask,
// current index and data-loss flag are reset before the command is sent. The state becomes
// kOpRunning only after the send and the answer.
int32_t RunCase(CommandCall& call) {
    DeviceSlot& slot = Slot(call.slot);
    int32_t index = -1;
    char names[kOpNameCount][kOpNameSize];
    {
        DeviceSlot::InfoLock held(slot);
        std::memcpy(names, slot.info().opNames, sizeof(names));
    }
    for (int32_t i = 0; i < kOpNameCount && index < 0; ++i) {
        if (EqualsIgnoreCase(call.param, names[i])) index = i;
    }
    if (index < 0) {
        for (int32_t i = 0; i < kOpNameCount; ++i) log::WriteLogF(call.slot, "#D:opt%d:%s:", i, names[i]);
        log::WriteLogF(call.slot, "E:no such opt:%s:", call.param);
        // An unknown name is answered with out code -4, but the case still returns 0.
        Answer(call, "ERR_INVALID_OPT", -4);
        return 0;
    }
    {
        DeviceSlot::FilesLock held(slot);
        OpenPrjFiles(slot);  // the operation starts whatever it reports
    }
    {
        DeviceSlot::OpLock held(slot);
        slot.op().retMask = 0;
        slot.op().curOp = index;
        slot.link.dataLost = 0;
    }
    call.record.cmdCode = kCmdRun;
    call.record.cmdSub = index;
    SendRecord(call);
    AnswerF(call, 0, "%s_start", names[index]);
    DeviceSlot::OpLock held(slot);
    slot.op().opState = kOpRunning;
    return 0;
}

int32_t GetStatusCase(CommandCall& call) {
    DeviceSlot& slot = Slot(call.slot);
    {
        DeviceSlot::OpLock held(slot);
        // Once an operation has ended, every poll answers "algo_ok" without taking reports, until
        // the next Run sets kOpRunning.
        if (slot.op().opState == kOpEnded) {
            Answer(call, "algo_ok", kStatusReport);
            return 0;
        }
    }
    DevMsg m;
    uint32_t count;
    switch (slot.link.queue().TryTake(&m, &count)) {
        case MessageQueue::Taken::kNone:
        case MessageQueue::Taken::kStopped:
            Answer(call, "no message", 0);
            return 0;
        case MessageQueue::Taken::kFailed:
            Answer(call, "GetStatus_error", -20);
            return 0;
        case MessageQueue::Taken::kShort:
            // The claim is given back and no answer is written, so the call's result stays as it
            // was.
            slot.link.queue().CountAgain();
            log::WriteLogF(call.slot, "!!! exception msg dwRead:%u\n", count);
            return 0;
        case MessageQueue::Taken::kRecord:
            break;
    }
    AnswerReport(call, slot, m);
    return 0;
}

int32_t WaitForRetCase(CommandCall& call) {
    DeviceSlot& slot = Slot(call.slot);
    // A given time of zero or less means the wait has no limit.
    const int32_t given = DecimalOf(call.param);
    int32_t curOp;
    {
        DeviceSlot::OpLock held(slot);
        // curOp is copied under the lock and then waited on without the lock, so the wait follows
        // the operation that was current at the call.
        curOp = slot.op().curOp;
    }
    *call.outCode = WaitForRet(call, slot, curOp, given > 0 ? given : 0);
    return 0;
}

int32_t AdapterInfCase(CommandCall& call) {
    DeviceSlot& slot = Slot(call.slot);
    call.record.cmdCode = kCmdAdapterInf;
    call.record.cmdSub = kAdapterQuery;
    SendRecord(call);
    // The out code is 0 whatever the wait returned; its outcome shows only in the answer text.
    WaitAdapterInf(call, slot);
    *call.outCode = 0;
    return 0;
}

int32_t GetRetInfCase(CommandCall& call) {
    DeviceSlot& slot = Slot(call.slot);
    DeviceSlot::OpLock held(slot);
    Answer(call, slot.op().retText, slot.op().retMask);
    return 0;
}

}  // namespace tvk::link
