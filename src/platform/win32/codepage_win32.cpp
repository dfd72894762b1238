// Wide texts and the system's ANSI code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "platform/codepage.h"

namespace tvk::platform {

namespace {

// One conversion: false when a character had no exact form (or the text
// does not convert at all).
bool Convert(const wchar_t* text, std::string* out) {
    out->clear();
    // Without WC_NO_BEST_FIT_CHARS characters turn into look-alikes. A UTF-8
    // ANSI code page takes neither that flag nor the default-character test;
    // there only an unpaired surrogate has no form, and fails the call.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* used = utf8 ? nullptr : &usedDefault;
    const int needed = WideCharToMultiByte(CP_ACP, flags, text, -1, nullptr, 0, nullptr, used);
    if (needed <= 0) return false;
    std::vector<char> bytes(static_cast<size_t>(needed));
    if (WideCharToMultiByte(CP_ACP, flags, text, -1, bytes.data(), needed, nullptr, used) <= 0) return false;
    out->assign(bytes.data());
    return usedDefault == FALSE;
}

}  // namespace

std::string WideToAnsi(const wchar_t* text, bool* exact) {
    std::string out;
    const bool ok = text == nullptr || Convert(text, &out);  // a failed call leaves it empty
    if (exact != nullptr) *exact = ok;
    return out;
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
