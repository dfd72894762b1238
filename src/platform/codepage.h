// Conversions between wide-character texts and 8-bit texts in the
// system's ANSI code page (UTF-8 on POSIX, where wchar_t holds UTF-32).
#pragma once

#include <string>

namespace tvk::platform {

// The 8-bit form of a wide text. A character without an exact form in the
// code page becomes '?', never a look-alike ("\u0100" is not "A", U+2215
// is not '/'), and *exact (when given) is set to false; otherwise true.
// A path is used only when exact: its '?' would name another file.
std::string WideToAnsi(const wchar_t* text, bool* exact = nullptr);

// The wide form of an 8-bit text. False when the text is no valid text of
// the code page (malformed UTF-8 on POSIX); *out is then empty.
bool AnsiToWide(const char* text, std::wstring* out);

}  // namespace tvk::platform
