// Project load and download ("LoadPrj", "LoadPrj_B"), the read-back files
// and the routines that reopen and close a slot's project files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "link/command_call.h"
#include "link/slots.h"

namespace tvk::link {

int32_t LoadPrjCase(CommandCall& call);
int32_t LoadPrjBCase(CommandCall& call);

// OpenPrjFiles' and ClosePrjFiles' results. A read-back file k that does
// not open gives ReadBackFileFailed(k).
constexpr int32_t kPrjFilesOk = 0;
constexpr int32_t kPrjFileFailed = -1;
constexpr int32_t ReadBackFileFailed(int k) { return -2 - k; }

// Reopens the project file and the read-back files from the slot's paths:
// kPrjFilesOk, or the result of the first failure.
int32_t OpenPrjFiles(DeviceSlot& slot) REQUIRES(slot.fileMutex());
// Closes them: kPrjFilesOk, or kPrjFileFailed when closing the project file
// failed.
int32_t ClosePrjFiles(DeviceSlot& slot) REQUIRES(slot.fileMutex());

// Splits a 360-byte operation list into opNames (entry 0 "Auto").
void SplitOpList(const uint8_t* opList, char (*opNames)[20]);

}  // namespace tvk::link
