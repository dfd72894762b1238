// Every transfer on a programmer's USB pipes.
#include "link/pipe_io.h"

#include "common/bytes.h"
#include "common/log.h"
#include "link/protocol.h"
#include "link/records.h"
#include "link/slots.h"
#include "platform/platform.h"

namespace tvk::link {

// Runs one blocking transfer on the slot's pipe of the given kind: message and bulk-in pipes are
// read, and command and bulk-out pipes are written. A command record is decoded only to log its
// code, sub, value and text. Returns the number of bytes moved, or a failure code. A negative
// length transfers 0 bytes.
int32_t PipeIo(SlotNo no, void* buffer, int32_t length, PipeKind kind) {
    DeviceSlot& s = Slot(no);
    const uint32_t len = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (kind == kCmdPipe) {
        const CmdRecord r = CmdRecord::Decode(static_cast<const uint8_t*>(buffer));
        const int textLength =
            static_cast<int>(FieldTextLength(reinterpret_cast<const uint8_t*>(r.cmdText), CmdRecord::kTextSize));
        log::WriteLogF(no, " -c %x:%d:%d:%.*s", static_cast<unsigned>(r.cmdCode), r.cmdSub, r.cmdValue, textLength,
                       r.cmdText);
    } else if (kind == kBulkOutPipe) {
        log::WriteDevLog(no, "sending bulk..");
    }
    uint32_t done = 0;
    const bool ok = (kind == kMsgPipe || kind == kBulkInPipe)
                        ? platform::ReadHandle(s.link.pipe(kind), buffer, len, &done)
                        : platform::WriteHandle(s.link.pipe(kind), buffer, len, &done);
    if (!ok) {
        // Only the message pipe fails with kMsgPipeFailed; every other kind returns kPipeFailed.
        const int32_t failed = kind == kMsgPipe ? kMsgPipeFailed : kPipeFailed;
        const uint32_t err = platform::LastError();
        // A transfer cut off by Oem_Free, Oem_Init or unload is no link failure.
        if (s.gate.Cancelling() && err == platform::IoCancelledError()) return failed;
        // clang-format off
        static const char* const kFailures[4] = {"rev msg error:%u", "send cmd err:%u",
                                                 "rev bulk err:%u", "send bulk err:%u"};  // sic
        // clang-format on
        log::WriteLogF(no, kFailures[kind], err);
        // Every failure except a cancelled transfer during a close or unload marks the slot's link
        // failed.
        s.LinkFailed();
        return failed;
    }
    if (kind == kBulkOutPipe) log::WriteDevLog(no, "send bulk ok!");
    return static_cast<int32_t>(done);
}

}  // namespace tvk::link
