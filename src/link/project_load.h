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

// Splits a 360-byte operation list into opNames (entry 0 "Auto").
void SplitOpList(const uint8_t* opList, char (*opNames)[20]);

}  // namespace tvk::link
