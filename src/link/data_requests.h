// The programmer's data requests (message types 131 to 134), served on the
// slot's reader thread.
#pragma once

#include "link/records.h"

namespace tvk::link {

class DeviceSlot;

// Serves one request; called after the message's trace line.
void ServeDataRequest(DeviceSlot& slot, const DevMsg& msg);

}  // namespace tvk::link
