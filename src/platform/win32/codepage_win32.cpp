// Wide texts and the system's ANSI code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "platform/codepage.h"

namespace tvk::platform {

std::string WideToAnsi(const wchar_t* text) {
    if (text == nullptr) return std::string();
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::vector<char> out(static_cast<size_t>(needed));
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), needed, nullptr, nullptr) <= 0) {
        return std::string();
    }
    return std::string(out.data());
}

bool AnsiToWide(const char* text, std::wstring* out) {
    out->clear();
    if (text == nullptr || text[0] == '\0') return true;
    const int needed = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (needed <= 0) return false;
    std::vector<wchar_t> wide(static_cast<size_t>(needed));
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, wide.data(), needed) <= 0) return false;
    out->assign(wide.data());
    return true;
}

}  // namespace tvk::platform
