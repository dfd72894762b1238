// Every transfer on a programmer's USB pipes goes through PipeIo.
#pragma once

#include <cstdint>

#include "common/slot_no.h"

namespace tvk::link {

enum PipeKind { kMsgPipe = 0, kCmdPipe = 1, kBulkInPipe = 2, kBulkOutPipe = 3 };

// PipeIo's failure results: kMsgPipe's, and the other kinds'.
constexpr int32_t kMsgPipeFailed = -1;
constexpr int32_t kPipeFailed = 0;

// One synchronous transfer on a programmer pipe. kMsgPipe returns the
// bytes read or kMsgPipeFailed; the other kinds the bytes moved,
// kPipeFailed on failure. A failure marks an open link failed, unless a
// closing door cancelled the transfer.
int32_t PipeIo(SlotNo no, void* buffer, int32_t length, PipeKind kind);

}  // namespace tvk::link
