/*
 * Encodes and decodes the two wire records field by field. Each record has 32-bit integers at
 * offsets 0, 4 and (for CmdRecord) 8, then its raw text. That makes a CmdRecord 12 + 20 = 32 bytes
 * and a DevMsg 8 + 40 = 48.
 */
#include "link/records.h"

#include <cstring>

#include "common/bytes.h"

namespace tvk {

void CmdRecord::Encode(uint8_t out[kSize]) const {
    StoreI32(out, cmdCode);
    StoreI32(out + 4, cmdSub);
    StoreI32(out + 8, cmdValue);
    std::memcpy(out + 12, cmdText, kTextSize);
}

CmdRecord CmdRecord::Decode(const uint8_t in[kSize]) {
    CmdRecord r;
    r.cmdCode = LoadI32(in);
    r.cmdSub = LoadI32(in + 4);
    r.cmdValue = LoadI32(in + 8);
    std::memcpy(r.cmdText, in + 12, kTextSize);
    return r;
}

void CmdRecord::SetText19(const char* text) {
    std::memset(cmdText, 0, kTextSize);
    // strnlen stops at 19, so the text always ends in a NUL; a null text leaves all 20 bytes zero.
    if (text != nullptr) std::memcpy(cmdText, text, strnlen(text, kTextSize - 1));
}

void DevMsg::Encode(uint8_t out[kSize]) const {
    StoreI32(out, msgType);
    StoreI32(out + 4, msgSub);
    std::memcpy(out + 8, msgText, kTextSize);
}

DevMsg DevMsg::Decode(const uint8_t in[kSize]) {
    DevMsg m;
    m.msgType = LoadI32(in);
    m.msgSub = LoadI32(in + 4);
    std::memcpy(m.msgText, in + 8, kTextSize);
    return m;
}

}  // namespace tvk
