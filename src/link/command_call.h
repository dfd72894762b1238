// What a command case of Oem_Call gets and answers with: the call, its
// command record and its answer places.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/slot_no.h"
#include "link/records.h"

namespace tvk::link {

// The caller's result buffer holds at least this many bytes; every answer
// but "ERR_INVALID_CMD:<word>" fits.
constexpr size_t kResultSize = 80;

// What a case gets: the call after the frame's checks.
struct CommandCall {
    SlotNo slot;
    const char* word;   // as the caller spelled it
    const char* param;  // never null
    char* result;       // empty at entry
    size_t resultSize;  // what result holds: kResultSize, or more
    int32_t* outCode;   // 0 at entry
    CmdRecord record;   // zeroed
};

// Sends the call's record on the command pipe; the bytes written.
int32_t SendRecord(CommandCall& call);

// Answers: the result text and the out code.
void Answer(CommandCall& call, const char* text, int32_t outCode);

}  // namespace tvk::link
