// Helpers shared by the POSIX backend files.
#pragma once

#include <string>

namespace tvk::platform {

// UTF-32 wchar_t text to UTF-8; invalid code points become '?'.
std::string WideToUtf8(const wchar_t* text);

}  // namespace tvk::platform
