/*
 * Checks the fixed binary layout of a project file. A 40-byte header is followed by the buffer
 * table from byte 40 and a configuration block from byte 280, 1616 bytes in all. Each test builds
 * sample blocks, writes them through the drive-mapped path "c:\p.prj", and inspects or rereads the
 * native file. Unset accessor fields are pre-filled with marker bytes, so a test can tell that
 * uninterpreted bytes pass through unchanged. Other tests cover short reads that zero-fill,
 * clipped text and index accessors, and rewriting only the configuration block at a chosen offset.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/bytes.h"
#include "common/project_format.h"
#include "platform/files.h"
#include "support/test_env.h"

namespace {

using tvk::BufferTable;
using tvk::ProjectBlocks;
using tvk::ProjectConfig;

// Header bytes count up from 0xA0 so that any shift of the header is visible. The table and
// configuration are filled with 0xEE and 0xDD before the setters run, so bytes no setter writes
// keep a known value.
ProjectBlocks SampleBlocks() {
    ProjectBlocks b;
    for (size_t i = 0; i < sizeof(b.header.raw); ++i) b.header.raw[i] = static_cast<uint8_t>(0xA0 + i);
    std::memset(b.bufTable.raw, 0xEE, sizeof(b.bufTable.raw));  // uninterpreted bytes must survive
    std::memset(b.config.raw, 0xDD, sizeof(b.config.raw));
    // 0x83 is stored as a signed byte and reads back as -125.
    b.bufTable.setBufCount(static_cast<int8_t>(0x83));
    b.bufTable.setPrjChecksum(-5);
    b.bufTable.setCfgPos(200, 80);
    for (int k = 0; k < 3; ++k) b.bufTable.setArea(k, 0x1000 * (k + 1), 0x10 + k);
    // Buffer offsets and sizes exceed 32 bits (for example 0x300002000 for i = 3), which exercises
    // the 64-bit fields.
    for (int i = 0; i < 4; ++i) b.bufTable.setBuffer(i, 0x100000000LL * i + 0x2000, 0x300000000LL + i);
    b.config.setDevGroup("EPROM");
    b.config.setDevName("AT29C010A");
    b.config.setDevAlias("");
    b.config.setOpList("Program,Verify,Erase");
    b.config.setBuf0Mode(2);
    b.config.setDevTypeCode(0x81);
    b.config.setLibFlag(1);
    b.config.setChannelMask(0x1234);
    return b;
}

// Writes through the host-style path and reads the result back from the native folder of drive c,
// so the mapping and the writer are tested together.
std::string WriteToFile(const tvktest::Env& env, const ProjectBlocks& b) {
    std::FILE* f = tvk::platform::OpenFile("c:\\p.prj", "wb+");
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(tvk::WriteProjectBlocks(f, b));
    std::fclose(f);
    return tvktest::ReadFile(env.drive('c') + "/p.prj");
}

TEST(ProjectFormat, FieldsStandAtTheirFileOffsets) {
    tvktest::Env env;
    const std::string file = WriteToFile(env, SampleBlocks());
    // 1616 is 280 bytes of header and table plus a 1336-byte configuration block.
    ASSERT_EQ(file.size(), 1616u);
    const auto* p = reinterpret_cast<const uint8_t*>(file.data());
    EXPECT_EQ(p[0], 0xA0);
    EXPECT_EQ(p[39], 0xA0 + 39);
    EXPECT_EQ(p[40], 0x83);                                  // bufCount
    EXPECT_EQ(p[41], 0xEE);                                  // not interpreted
    EXPECT_EQ(tvk::LoadI32(p + 44), -5);                     // prjChecksum
    EXPECT_EQ(tvk::LoadI32(p + 56), 200);                    // cfgPosA
    EXPECT_EQ(tvk::LoadI32(p + 60), 80);                     // cfgPosB
    EXPECT_EQ(tvk::LoadI32(p + 68), 0x10);                   // areaLen[0]
    EXPECT_EQ(tvk::LoadI32(p + 76), 0x12);                   // areaLen[2]
    EXPECT_EQ(tvk::LoadI64(p + 80), 0x300000000LL);          // bufSize[0]
    EXPECT_EQ(tvk::LoadI64(p + 104), 0x300000003LL);         // bufSize[3]
    EXPECT_EQ(tvk::LoadI32(p + 132), 0x1000);                // areaOffset[0]
    EXPECT_EQ(tvk::LoadI32(p + 140), 0x3000);                // areaOffset[2]
    EXPECT_EQ(tvk::LoadI64(p + 144), 0x2000);                // bufOffset[0]
    EXPECT_EQ(tvk::LoadI64(p + 168), 0x300002000LL);         // bufOffset[3]
    // The configuration starts at 280, so devGroup sits at block offset 0, devName at 32, devAlias
    // at 92 and the operation list at 124.
    EXPECT_EQ(std::string(file.data() + 280), "EPROM");      // devGroup
    EXPECT_EQ(std::string(file.data() + 312), "AT29C010A");  // devName
    EXPECT_EQ(p[372], 0);                                    // devAlias empty
    EXPECT_EQ(std::string(file.data() + 404), "Program,Verify,Erase");
    EXPECT_EQ(p[764], 2);     // buf0Mode
    EXPECT_EQ(p[765], 0xDD);  // not interpreted
    EXPECT_EQ(p[766], 0x81);  // devTypeCode
    // Only the low byte of 0x1234 appears here, while the full value sits at 1492.
    EXPECT_EQ(p[767], 0x34);  // channelMask8
    EXPECT_EQ(p[1333], 1);    // libFlag
    EXPECT_EQ(tvk::LoadI32(p + 1492), 0x1234);
}

TEST(ProjectFormat, ReadsBackWhatWasWrittenByteForByte) {
    tvktest::Env env;
    const ProjectBlocks written = SampleBlocks();
    WriteToFile(env, written);
    std::FILE* f = tvk::platform::OpenFile("c:\\p.prj", "rb");
    ASSERT_NE(f, nullptr);
    ProjectBlocks read;
    EXPECT_EQ(tvk::ReadProjectBlocks(f, &read), 1616u);
    std::fclose(f);
    // The whole structure compares equal, including the marker bytes that no accessor touches.
    EXPECT_EQ(std::memcmp(&read, &written, sizeof(read)), 0);
    EXPECT_EQ(read.bufTable.bufCount(), -125);
    EXPECT_EQ(read.bufTable.bufOffset(3), 0x300002000LL);
    EXPECT_EQ(read.bufTable.areaLen(1), 0x11);
    EXPECT_EQ(read.config.devName(), "AT29C010A");
    EXPECT_EQ(read.config.devTypeCode(), 0x81);
    EXPECT_EQ(read.config.channelMask(), 0x1234);
}

// 300 bytes cover the header, the table and the first 20 configuration bytes (280 to 299). The
// read returns 300, and config.raw[20] onward must be zero instead of the 0x55 filled in
// beforehand.
TEST(ProjectFormat, ShortFileReadsMissingBytesAsZero) {
    tvktest::Env env;
    const std::string file = WriteToFile(env, SampleBlocks());
    tvktest::WriteFile(env.drive('c') + "/short.prj", file.substr(0, 300));
    std::FILE* f = tvk::platform::OpenFile("c:\\short.prj", "rb");
    ASSERT_NE(f, nullptr);
    ProjectBlocks read;
    std::memset(&read, 0x55, sizeof(read));
    EXPECT_EQ(tvk::ReadProjectBlocks(f, &read), 300u);
    std::fclose(f);
    EXPECT_EQ(read.bufTable.bufCount(), -125);
    EXPECT_EQ(read.config.raw[20], 0);     // byte 300 onwards was never read
    // devName starts at block offset 32, which is past the bytes read, so it is empty.
    EXPECT_EQ(read.config.devName(), "");  // zero, not stale
}

// With no NUL anywhere, the text getters stop at their field widths of 32, 60 and 32. setDevName
// clips 80 characters to 59 and puts the NUL at index 59, leaving devAlias alone. Out-of-range
// indexes return 0 rather than reading past the table: buffers are valid for 0 to 3 and areas for
// 0 to 2.
TEST(ProjectFormat, BoundsTextsAndIndexes) {
    ProjectConfig c;
    std::memset(c.raw, 'A', sizeof(c.raw));  // no NUL anywhere
    EXPECT_EQ(c.devGroup(), std::string(32, 'A'));
    EXPECT_EQ(c.devName(), std::string(60, 'A'));
    EXPECT_EQ(c.devAlias(), std::string(32, 'A'));
    c.setDevName(std::string(80, 'x').c_str());
    EXPECT_EQ(c.devName(), std::string(59, 'x'));
    EXPECT_EQ(c.raw[ProjectConfig::kDevName + 59], 0);
    EXPECT_EQ(c.raw[ProjectConfig::kDevAlias], 'A');  // the neighbour is untouched

    BufferTable t;
    std::memset(t.raw, 0x7F, sizeof(t.raw));
    for (int bad : {-1, 4, 1000}) {
        EXPECT_EQ(t.bufOffset(bad), 0) << bad;
        EXPECT_EQ(t.bufSize(bad), 0) << bad;
    }
    EXPECT_EQ(t.areaLen(3), 0);
    EXPECT_EQ(t.areaOffset(-1), 0);
}

// Writing the 1336-byte block at offset 2000 grows the file to 3336 bytes. The block already at
// 280 is left unchanged, and byte 968 (280 + 688) still holds 0xDD.
TEST(ProjectFormat, WritesConfigAtTheGivenOffsetOnly) {
    tvktest::Env env;
    ProjectBlocks b = SampleBlocks();
    WriteToFile(env, b);
    std::FILE* f = tvk::platform::OpenFile("c:\\p.prj", "rb+");
    ASSERT_NE(f, nullptr);
    ProjectConfig changed = b.config;
    changed.cfgBytes()[0] = 0x42;
    ASSERT_TRUE(tvk::WriteProjectConfig(f, 2000, changed));
    std::fclose(f);
    const std::string file = tvktest::ReadFile(env.drive('c') + "/p.prj");
    ASSERT_EQ(file.size(), 2000u + 1336u);
    EXPECT_EQ(static_cast<uint8_t>(file[968]), 0xDD);  // the block at 280 keeps its bytes
    // cfgBytes()[0] lands 688 bytes into the block that was written.
    EXPECT_EQ(static_cast<uint8_t>(file[2000 + 688]), 0x42);
}

}  // namespace
