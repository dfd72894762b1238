// The reader thread of an open slot: reads the programmer's messages,
// traces each one and dispatches it by type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/slot_no.h"

namespace tvk::link {

class DeviceSlot;

// Thread body; arg is the slot's DeviceSlot.
int ReaderThread(void* arg);

// Handles the records of one read (byteCount: a positive multiple of 48,
// at most 480).
void DispatchDevMsgs(const uint8_t* records, uint32_t byteCount, SlotNo no);

}  // namespace tvk::link
