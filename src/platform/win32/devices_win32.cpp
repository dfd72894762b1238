// Programmer discovery through SetupAPI: the present interfaces of the
// programmers' device-interface class. TVKAPI_DEVICE_PATHS, when set, is a
// ';'-separated list of device paths that replaces the enumeration (for
// simulators and test rigs).
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <windows.h>
#include <setupapi.h>

#include "platform/devices.h"
#include "platform/errors.h"

namespace tvk::platform {
namespace {

// {7B68107E-5CED-4A55-BFC3-7ECDBCA3ADF9}
const GUID kProgrammerClass = {0x7B68107E, 0x5CED, 0x4A55, {0xBF, 0xC3, 0x7E, 0xCD, 0xBC, 0xA3, 0xAD, 0xF9}};

constexpr DWORD kDetailBufferSize = 520;

bool CopyBounded(const char* text, char* out, size_t outSize) {
    const size_t length = std::strlen(text);
    if (outSize == 0 || length >= outSize) return false;
    std::memcpy(out, text, length + 1);
    return true;
}

// The value of TVKAPI_DEVICE_PATHS; false when it is not set.
bool DevicePathsVariable(std::string* value) {
    std::vector<char> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableA("TVKAPI_DEVICE_PATHS", buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            value->clear();  // set but empty: no programmer
            return true;
        }
        if (length < buffer.size()) {
            value->assign(buffer.data(), length);
            return true;
        }
        buffer.resize(length);  // the size it needs, terminator included
    }
}

}  // namespace

struct DeviceList {
    HDEVINFO info = INVALID_HANDLE_VALUE;
    std::vector<SP_DEVINFO_DATA> devices;  // of interface n, once its detail was read
    bool fromVariable = false;
    std::vector<std::string> paths;  // TVKAPI_DEVICE_PATHS, empty entries dropped
};

DeviceList* OpenDeviceList() {
    std::string variable;
    if (DevicePathsVariable(&variable)) {
        auto list = std::make_unique<DeviceList>();
        list->fromVariable = true;
        size_t start = 0;
        while (start <= variable.size()) {
            size_t end = variable.find(';', start);
            if (end == std::string::npos) end = variable.size();
            if (end > start) list->paths.push_back(variable.substr(start, end - start));
            start = end + 1;
        }
        return list.release();
    }
    HDEVINFO info = SetupDiGetClassDevsA(&kProgrammerClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (info == INVALID_HANDLE_VALUE) return nullptr;
    auto* list = new (std::nothrow) DeviceList;
    if (list == nullptr) {
        SetupDiDestroyDeviceInfoList(info);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    list->info = info;
    return list;
}

EnumResult EnumDeviceInterface(DeviceList* list, uint32_t n, char* path, size_t pathSize) {
    if (list == nullptr) return EnumResult::kNoMoreItems;
    // A path that does not fit is not cut: a shorter path would name
    // another device.
    if (list->fromVariable) {
        if (n >= list->paths.size()) return EnumResult::kNoMoreItems;
        if (!CopyBounded(list->paths[n].c_str(), path, pathSize)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return EnumResult::kDetailFailed;
        }
        return EnumResult::kOk;
    }
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof(iface);
    if (!SetupDiEnumDeviceInterfaces(list->info, nullptr, &kProgrammerClass, n, &iface)) {
        return EnumResult::kNoMoreItems;
    }
    // DWORD-aligned, as the detail record asks.
    DWORD storage[kDetailBufferSize / sizeof(DWORD)] = {};
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiGetDeviceInterfaceDetailA(list->info, &iface, detail, kDetailBufferSize, nullptr, &device)) {
        return EnumResult::kDetailFailed;
    }
    // Terminated within the buffer, whatever the driver wrote.
    reinterpret_cast<char*>(storage)[kDetailBufferSize - 1] = '\0';
    if (!CopyBounded(detail->DevicePath, path, pathSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return EnumResult::kDetailFailed;
    }
    if (list->devices.size() <= n) list->devices.resize(n + 1);
    list->devices[n] = device;
    return EnumResult::kOk;
}

bool GetDeviceInstanceId(DeviceList* list, uint32_t n, char* id, size_t idSize) {
    if (list == nullptr || idSize == 0) return false;
    if (list->fromVariable) {
        // A listed path has no device instance: its last element stands in.
        if (n >= list->paths.size()) return false;
        const std::string& path = list->paths[n];
        const size_t cut = path.find_last_of('\\');
        return CopyBounded(path.c_str() + (cut == std::string::npos ? 0 : cut + 1), id, idSize);
    }
    if (n >= list->devices.size() || list->devices[n].cbSize == 0) return false;
    const DWORD size = idSize > MAXDWORD ? MAXDWORD : static_cast<DWORD>(idSize);
    return SetupDiGetDeviceInstanceIdA(list->info, &list->devices[n], id, size, nullptr) != 0;
}

void CloseDeviceList(DeviceList* list) {
    if (list == nullptr) return;
    if (list->info != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(list->info);
    delete list;
}

}  // namespace tvk::platform
