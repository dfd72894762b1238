// Helpers shared by the POSIX backend files.
#pragma once

#include <cstdint>
#include <string>

namespace tvk::platform {

// Records err as the calling thread's LastError(); returns it.
uint32_t Fail(int err);

// UTF-32 wchar_t text to UTF-8; invalid code points become '?'.
std::string WideToUtf8(const wchar_t* text);

}  // namespace tvk::platform
