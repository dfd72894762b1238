/*
 * Checks the fixed byte layouts of CmdRecord and DevMsg. A CmdRecord keeps its three integers
 * little-endian at offsets 0, 4 and 8, with its text from 12. A DevMsg decoded from 48 bytes
 * encodes back to the same 48.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "link/reader.h"
#include "link/records.h"

namespace {

TEST(CmdRecord, EncodesLittleEndianAtFixedOffsets) {
    tvk::CmdRecord r;
    r.cmdCode = 0x21;
    r.cmdSub = -2;
    r.cmdValue = 0x01020304;
    r.SetText19("abcdefghijklmnopqrstuvwxyz");
    uint8_t out[32];
    r.Encode(out);
    const uint8_t head[12] = {0x21, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(out, head, 12), 0);
    EXPECT_EQ(std::memcmp(out + 12, "abcdefghijklmnopqrs", 19), 0);
    EXPECT_EQ(out[31], 0);  // 19 characters always leave a terminator
    const tvk::CmdRecord back = tvk::CmdRecord::Decode(out);
    EXPECT_EQ(back.cmdCode, 0x21);
    EXPECT_EQ(back.cmdSub, -2);
    EXPECT_EQ(back.cmdValue, 0x01020304);
}

TEST(DevMsg, RoundTripsAllFortyTextBytes) {
    uint8_t in[48];
    // The bytes run 1, 8, 15, 22 and so on, so msgType reads 0x160F0801 little-endian.
    for (int i = 0; i < 48; ++i) in[i] = static_cast<uint8_t>(i * 7 + 1);
    const tvk::DevMsg m = tvk::DevMsg::Decode(in);
    EXPECT_EQ(m.msgType, static_cast<int32_t>(0x160F0801u));
    uint8_t out[48];
    m.Encode(out);
    EXPECT_EQ(std::memcmp(in, out, 48), 0);
}

}  // namespace
