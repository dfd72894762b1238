#include <cstdint>

#include "platform/errors.h"
#include <string>

#include "platform/posix/posix_util.h"

namespace tvk::platform {
namespace {
thread_local uint32_t tlsLastError = 0;
}  // namespace

uint32_t Fail(int err) {
    tlsLastError = static_cast<uint32_t>(err);
    return tlsLastError;
}

uint32_t LastError() { return tlsLastError; }

std::string WideToUtf8(const wchar_t* text) {
    std::string out;
    for (; *text != L'\0'; ++text) {
        const uint32_t c = static_cast<uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                out += '?';
                continue;
            }
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += '?';
        }
    }
    return out;
}

}  // namespace tvk::platform
