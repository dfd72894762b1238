// Wire records of the programmer protocol, encoded little-endian at fixed
// offsets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvk {

// Command record: one transfer on the command pipe.
struct CmdRecord {
    static constexpr size_t kSize = 32;
    static constexpr size_t kTextSize = 20;
    int32_t cmdCode = 0;
    int32_t cmdSub = 0;
    int32_t cmdValue = 0;
    char cmdText[kTextSize] = {};  // NUL-padded; 20 characters leave no NUL

    void Encode(uint8_t out[kSize]) const;
    static CmdRecord Decode(const uint8_t in[kSize]);
    // Sets cmdText to the first 19 characters of text, the rest zero.
    void SetText19(const char* text);
};

// Message record of the message pipe; the forwarded record is the same.
struct DevMsg {
    static constexpr size_t kSize = 48;
    static constexpr size_t kTextSize = 40;
    int32_t msgType = 0;
    int32_t msgSub = 0;
    uint8_t msgText[kTextSize] = {};  // NUL-terminated when shorter than 40

    void Encode(uint8_t out[kSize]) const;
    static DevMsg Decode(const uint8_t in[kSize]);
};

}  // namespace tvk
