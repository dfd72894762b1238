// Programmer discovery: the present interfaces of the programmers'
// device-interface class.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvk::platform {

struct DeviceList;

// The list of present programmers; nullptr when it cannot be had.
DeviceList* OpenDeviceList();
enum class EnumResult { kOk, kNoMoreItems, kDetailFailed };
// Interface n (0-based) of the list: its device path, NUL-terminated and
// cut to pathSize - 1 characters.
EnumResult EnumDeviceInterface(DeviceList* list, uint32_t n, char* path, size_t pathSize);
// The device instance id of interface n; false when it cannot be had.
bool GetDeviceInstanceId(DeviceList* list, uint32_t n, char* id, size_t idSize);
void CloseDeviceList(DeviceList* list);

}  // namespace tvk::platform
