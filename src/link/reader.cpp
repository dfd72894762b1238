/*
 * Reads up to ten 48-byte message records at a time from the message pipe on the reader thread.
 * DispatchDevMsgs decodes each record and hands it to HandleMessage, which first traces it. By
 * type, HandleMessage then forwards a copy to the host calls through the slot's queue, stores an
 * address, serial number or external I/O state in the slot, or passes a data request to
 * ServeDataRequest. The loop ends when the slot's gate is cancelling, when a read length is not a
 * whole number of records, or when anything is thrown.
 */
#include "link/reader.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "common/numbers.h"
#include "common/bytes.h"
#include "link/data_requests.h"
#include "common/log.h"
#include "link/pipe_io.h"
#include "link/protocol.h"
#include "link/records.h"
#include "link/slots.h"
#include "platform/platform.h"

namespace tvk::link {
namespace {

using namespace protocol;

// Ten records, 480 bytes: the most one read can return, matching DispatchDevMsgs' stated limit.
constexpr uint32_t kReadSize = 10 * DevMsg::kSize;

// The decimal number at the start of a report text.
int32_t LeadingNumber(const uint8_t* text, size_t width) {
    return numbers::Strtol32(reinterpret_cast<const char*>(text), width, 10);
}

// Writes one device-log line per record: the type in hex, the sub-type, the text and a note. For
// start and end reports the note is the operation name looked up by the text's leading number; for
// warnings it is the unit number. Nothing is done when logging is off.
void TraceDevMsg(DeviceSlot& slot, const DevMsg& msg) {
    if (!log::Enabled()) return;
    char note[64] = "";
    const int32_t number = LeadingNumber(msg.msgText, DevMsg::kTextSize);
    const bool endReport = msg.msgType == kStatusReport && msg.msgSub == kEndReport;
    const bool startReport = msg.msgType == kOperationReport && msg.msgSub == kStartReport;
    if (endReport || startReport) {
        char name[kOpNameSize];
        slot.ReadOpName(number, name);
        std::snprintf(note, sizeof(note), endReport ? "%s_ok" : "\t\t\t[%s_start]", name);
    } else if (msg.msgType == kErrorReport && msg.msgSub == kWarningInfo) {
        // The unit number stands before the first '-' (39 characters at most).
        uint8_t unit[DevMsg::kTextSize] = {};
        // The unit buffer is 40 zeroed bytes and at most 39 are copied, so it stays
        // NUL-terminated. For example, "3-over temp" has its dash at offset 1, giving unit "3" and
        // the note "WARN UNIT:3".
        const size_t textLength = FieldTextLength(msg.msgText, 39);
        const void* dash = std::memchr(msg.msgText, '-', textLength);
        const size_t unitLength =
            dash != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(dash) - msg.msgText) : textLength;
        std::memcpy(unit, msg.msgText, unitLength);
        std::snprintf(note, sizeof(note), "WARN UNIT:%d", LeadingNumber(unit, sizeof(unit)));
    }
    // The precision bounds the print, so a 40-byte text with no NUL is not read past its field.
    const int textLength = static_cast<int>(FieldTextLength(msg.msgText, DevMsg::kTextSize));
    log::WriteDevLogF(slot.link.no(), "m:%x:%d:%.*s %s", static_cast<unsigned>(msg.msgType), msg.msgSub, textLength,
                      reinterpret_cast<const char*>(msg.msgText), note);
}

// Hands one record to the host calls; a record that could not be written
// is logged and lost.
void Forward(DeviceSlot& slot, const DevMsg& record) {
    // True means the record was queued for the host; otherwise only the wording of the log line
    // depends on the type.
    if (slot.link.queue().Forward(record)) return;
    switch (record.msgType) {
        case kErrorReport:
        case kOperationReport:
            log::WriteDevLog(slot.link.no(), "E: write pipe");
            break;
        case kScaleReport:
            log::WriteDevLog(slot.link.no(), "E:write pipe");
            break;
        default:
            log::WriteDevLogF(slot.link.no(), "E: Write pipe:%u", platform::LastError());
            break;
    }
}

// The text up to and including its first NUL; the rest stays zero.
void CopyMsgText(uint8_t* out, const uint8_t* in) { std::memcpy(out, in, FieldTextLength(in, DevMsg::kTextSize)); }

// forwarded starts with an all-zero text, so a kScaleReport goes out with only its type and
// sub-type.
void HandleMessage(DeviceSlot& slot, const DevMsg& msg) {
    TraceDevMsg(slot, msg);
    DevMsg forwarded;
    forwarded.msgType = msg.msgType;
    forwarded.msgSub = msg.msgSub;
    switch (msg.msgType) {
        case kStatusReport:
            CopyMsgText(forwarded.msgText, msg.msgText);
            if (msg.msgSub == kIdentityReport) {
                // The serial number is the text less its last two characters.
                const size_t length = FieldTextLength(msg.msgText, DevMsg::kTextSize);
                // For example, a 12-character text "AB12345678XY" stores "AB12345678". Texts of
                // two characters or fewer leave the stored serial as it was.
                if (length > 2) slot.SetText(SlotText::kDevSn, reinterpret_cast<const char*>(msg.msgText), length - 2);
            }
            Forward(slot, forwarded);
            break;
        case kErrorReport:
        case kOperationReport:
        case kAdapterReport:
            CopyMsgText(forwarded.msgText, msg.msgText);
            Forward(slot, forwarded);
            break;
        case kScaleReport:
            Forward(slot, forwarded);
            break;
        case kPayloadReport:
            std::memcpy(forwarded.msgText, msg.msgText, DevMsg::kTextSize);
            Forward(slot, forwarded);
            break;
        // Address reports are kept in the slot for the Get*IP calls and not forwarded; other
        // sub-types are dropped.
        case kAddressReport: {
            const size_t length = FieldTextLength(msg.msgText, DevMsg::kTextSize);
            if (msg.msgSub == kClientAddress)
                slot.SetText(SlotText::kClientIp, reinterpret_cast<const char*>(msg.msgText), length);
            if (msg.msgSub == kServerAddress)
                slot.SetText(SlotText::kServerIp, reinterpret_cast<const char*>(msg.msgText), length);
            break;
        }
        // GetExtIoCase reads this value after its pause.
        case kExtIoReport:
            log::WriteDevLog(slot.link.no(), "Get ext io stat");
            slot.link.extIoState = msg.msgSub;
            break;
        case kSeekRequest:
        case kSendRequest:
        case kReceiveRequest:
        case kConfigRequest:
            ServeDataRequest(slot, msg);
            break;
        // Unknown types are traced above but go nowhere else.
        default:
            break;
    }
}

}  // namespace

// Any bytes beyond whole records are ignored; for example, 144 bytes give three records and a
// warning line.
void DispatchDevMsgs(const uint8_t* records, uint32_t byteCount, SlotNo no) {
    DeviceSlot& slot = Slot(no);
    const uint32_t count = byteCount / DevMsg::kSize;
    if (count >= 2) log::WriteDevLogF(no, "W:rec %u msgs at one time", count);
    for (uint32_t i = 0; i < count; ++i) {
        HandleMessage(slot, DevMsg::Decode(records + i * DevMsg::kSize));
    }
}

int ReaderThread(void* arg) {
    DeviceSlot& slot = *static_cast<DeviceSlot*>(arg);
    log::WriteDevLogF(slot.link.no(), "Read thread %d start...", slot.link.no().index());
    // Set back to 1 only on the exits below the loop; the cancelling return leaves it 0.
    slot.link.readerExited = 0;
    uint8_t buffer[kReadSize];
    int32_t result = 0;
    try {
        for (;;) {
            std::memset(buffer, 0, sizeof(buffer));
            result = PipeIo(slot.link.no(), buffer, kReadSize, kMsgPipe);
            // Checked before the result is looked at, so a transfer cut short by closing is never
            // dispatched or logged as a failure.
            if (slot.gate.Cancelling()) return 0;  // ended by Oem_Free, Oem_Init or unload
            // An empty read is simply retried.
            if (result == 0) continue;
            // A failed read (kMsgPipeFailed, -1) becomes 4294967295 here, leaving 15 over 48, so
            // it ends the loop like a partial record.
            if (static_cast<uint32_t>(result) % DevMsg::kSize != 0) break;
            DispatchDevMsgs(buffer, static_cast<uint32_t>(result), slot.link.no());
        }
    } catch (...) {
        // Nothing the reader does may end the host: it stops as after a
        // failed read, with the link still open.
        result = -1;
    }
    slot.link.readerExited = 1;
    // One line for every non-cancelling exit: result is -1 after a throw or a failed read,
    // otherwise the odd length.
    log::WriteDevLogF(slot.link.no(), "????A ecxeption,thread exit(invalid msg size:%d)", result);  // sic
    return 0;
}

}  // namespace tvk::link
