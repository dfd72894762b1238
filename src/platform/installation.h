// Where the programmer software is installed, the library's own settings
// and the profile (INI) files of the device library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvk::platform {

enum class InstallDirResult {
    kOk,       // out holds the directory (empty when the key has no default value)
    kNoKey,    // the installation's key cannot be opened with all access rights
    kTooLong,  // the value does not fit outSize bytes with its terminator
};

// Reads the installation directory of the programmer software into out
// (cleared first; always NUL-terminated). Windows: the default value of
// HKEY_CURRENT_USER\SOFTWARE\travok\tq58\setup\setupdir. POSIX: the
// environment variable TVKAPI_SETUPDIR; unset is kNoKey.
InstallDirResult ReadInstallDir(char* out, size_t outSize);

// A setting of the library by name (an environment variable on every
// platform). False when it is not set.
bool ReadSetting(const char* name, std::string* value);

// Profile reads on an INI file named by host path, as the platform's
// GetPrivateProfileIntA / GetPrivateProfileStringA: section and key names
// match ignoring case, the first section and key of a name count, values
// are trimmed of blanks. A missing file, section or key gives the default.
//
// ReadProfileInt: the value as a number (leading sign and decimal digits,
// the low 32 bits kept; "0x10" is 0); an empty value gives the default.
uint32_t ReadProfileInt(const char* section, const char* key, int32_t defaultValue, const char* hostPath);
// ReadProfileString: copies the value (or the default) into out, cut to
// outSize - 1 characters and NUL-terminated; returns the characters copied.
uint32_t ReadProfileString(const char* section, const char* key, const char* defaultValue, char* out, uint32_t outSize,
                           const char* hostPath);

}  // namespace tvk::platform
