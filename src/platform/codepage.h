// Conversions between wide-character texts and 8-bit texts in the
// system's ANSI code page (UTF-8 on POSIX, where wchar_t holds UTF-32).
#pragma once

#include <string>

namespace tvk::platform {

// The 8-bit form of a wide text; characters without one become '?'.
std::string WideToAnsi(const wchar_t* text);

// The wide form of an 8-bit text. False when the text is no valid text of
// the code page (malformed UTF-8 on POSIX); *out is then empty.
bool AnsiToWide(const char* text, std::wstring* out);

}  // namespace tvk::platform
