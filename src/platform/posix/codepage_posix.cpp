// The ANSI code page of POSIX hosts is UTF-8.
#include <cstdint>
#include <string>

#include "platform/codepage.h"
#include "platform/posix/posix_util.h"

namespace tvk::platform {

std::string WideToAnsi(const wchar_t* text, bool* exact) {
    if (exact != nullptr) *exact = true;
    return text != nullptr ? WideToUtf8(text, exact) : std::string();
}

bool AnsiToWide(const char* text, std::wstring* out) {
    out->clear();
    if (text == nullptr) return true;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        uint32_t c = *p;
        int more;      // continuation bytes that follow
        uint32_t min;  // smallest value of this length (no overlong forms)
        if (c < 0x80) {
            more = 0;
            min = 0;
        } else if ((c & 0xE0) == 0xC0) {
            c &= 0x1F;
            more = 1;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F;
            more = 2;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07;
            more = 3;
            min = 0x10000;
        } else {
            out->clear();
            return false;
        }
        ++p;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) {
                out->clear();
                return false;
            }
            c = c << 6 | (*p & 0x3Fu);
        }
        // Overlong forms, surrogates and values past Unicode are no text.
        if (c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            out->clear();
            return false;
        }
        out->push_back(static_cast<wchar_t>(c));
    }
    return true;
}

}  // namespace tvk::platform
