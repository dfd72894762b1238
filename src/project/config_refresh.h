// The configuration refresh: copies into cfgBytes of a project's
// ProjectConfig the bytes of buffer 0 that the device's configuration file
// lists, and writes the block back at cfgPosA + cfgPosB. Logs its steps
// into the main log.
#pragma once

#include <cstdint>

namespace tvk::project {

// Results of the refresh.
constexpr int32_t kRefreshOk = 0;
constexpr int32_t kRefreshNoDeviceList = 100;  // also: the list cannot be made plain, the scratch
                                               // file is not had in time, cannot be written or read
                                               // back whole, or its configuration vanished
constexpr int32_t kRefreshNoDescriptor = 101;  // also: the descriptor is over its widths
constexpr int32_t kRefreshNoInstallDir = 102;  // also: the directory is over 259 characters
constexpr int32_t kRefreshNoProject = 104;     // also: no whole fixed part, or it cannot be written
constexpr int32_t kRefreshNoDevice = 105;

// At most this many configuration bytes are taken, the size of cfgBytes.
constexpr int32_t kMaxConfigBytes = 64;

int32_t FromBufferToConfig(const char* prjPath);
// The same for a wide path, converted to the ANSI code page first; a path
// whose 8-bit form is over 259 characters cannot be opened (104).
int32_t FromBufferToConfigW(const wchar_t* prjPath);

}  // namespace tvk::project
