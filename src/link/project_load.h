// Project load and download ("LoadPrj", "LoadPrj_B"), the read-back files
// and the routines that reopen and close a slot's project files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "link/commands.h"
#include "link/slots.h"

namespace tvk::link {

int32_t LoadPrjCase(CommandCall& call);
int32_t LoadPrjBCase(CommandCall& call);

// Reopens the project file and the read-back files from the slot's paths:
// 0, or -1 (project file), -2 - k (read-back file k) at the first failure.
int32_t OpenPrjFiles(DeviceSlot& slot) REQUIRES(slot.fileLock);
// Closes them: 0, or -1 when closing the project file failed.
int32_t ClosePrjFiles(DeviceSlot& slot) REQUIRES(slot.fileLock);

// Sends n bytes from `offset` on the slot's bulk-out pipe in pieces of at
// most 64 KB, the last piece even when it is empty (n <= 0 sends one empty
// piece). The bytes come from `file`, a stream of the caller's own, or with
// file nullptr from the slot's project file (see ReadProjectAt). Bytes that
// cannot be read go out as zeros, so the programmer gets the count it was
// told and never stale memory. Each piece is also written to `copy` when
// one is given. Stops early when the slot is being closed.
void SendFilePieces(DeviceSlot& slot, std::FILE* file, int64_t offset, int32_t n, std::FILE* copy);

// Reads up to `size` bytes at `offset` of the slot's project file under
// its file lock, leaving the stream's position as it was (the programmer's
// data requests keep theirs); 0 when no project file is open.
size_t ReadProjectAt(DeviceSlot& slot, int64_t offset, uint8_t* out, size_t size);

// Splits a 360-byte operation list into opNames (entry 0 "Auto").
void SplitOpList(const uint8_t* opList, char (*opNames)[20]);

}  // namespace tvk::link
