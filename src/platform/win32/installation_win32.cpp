// Installation directory from the registry, settings from the environment,
// profile files through the system's profile calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/installation.h"

namespace tvk::platform {
namespace {

constexpr const char kSetupKey[] = "SOFTWARE\\travok\\tq58\\setup\\setupdir";

}  // namespace

InstallDirResult ReadInstallDir(char* out, size_t outSize) {
    std::memset(out, 0, outSize);
    // The key is opened with all access rights: one that this user may read
    // but not change counts as missing.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSetupKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return InstallDirResult::kNoKey;
    }
    DWORD size = static_cast<DWORD>(outSize);
    const LONG rc = RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(out), &size);
    RegCloseKey(key);
    if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && std::memchr(out, 0, outSize) == nullptr)) {
        std::memset(out, 0, outSize);
        return InstallDirResult::kTooLong;
    }
    // A key without a default value leaves the directory empty.
    if (rc != ERROR_SUCCESS) std::memset(out, 0, outSize);
    return InstallDirResult::kOk;
}

bool ReadSetting(const char* name, std::string* value) {
    const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        value->clear();
        return true;
    }
    std::vector<char> text(needed);
    const DWORD length = GetEnvironmentVariableA(name, text.data(), needed);
    if (length >= needed) return false;  // changed under us
    value->assign(text.data(), length);
    return true;
}

uint32_t ReadProfileInt(const char* section, const char* key, int32_t defaultValue, const char* hostPath) {
    return GetPrivateProfileIntA(section, key, defaultValue, hostPath);
}

uint32_t ReadProfileString(const char* section, const char* key, const char* defaultValue, char* out, uint32_t outSize,
                           const char* hostPath) {
    if (out == nullptr || outSize == 0) return 0;
    return GetPrivateProfileStringA(section, key, defaultValue, out, outSize, hostPath);
}

}  // namespace tvk::platform
