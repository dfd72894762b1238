/*
 * Encodes the call's record and writes it on the command pipe, and writes an answer text, cut to
 * resultSize, together with its out code.
 */
#include "link/command_call.h"

#include <cstdio>

#include "link/pipe_io.h"

namespace tvk::link {

int32_t SendRecord(CommandCall& call) {
    uint8_t bytes[CmdRecord::kSize];
    call.record.Encode(bytes);
    return PipeIo(call.slot, bytes, CmdRecord::kSize, kCmdPipe);
}

void Answer(CommandCall& call, const char* text, int32_t outCode) {
    std::snprintf(call.result, call.resultSize, "%s", text);
    *call.outCode = outCode;
}

}  // namespace tvk::link
