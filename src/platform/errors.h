// The calling thread's last error of a failed platform call.
#pragma once

#include <cstdint>

namespace tvk::platform {

// errno on POSIX, GetLastError on Windows; callers only log it.
uint32_t LastError();

}  // namespace tvk::platform
