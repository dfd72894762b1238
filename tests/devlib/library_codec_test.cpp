// The maker's output read back by the library's readers, and the choices
// that both sides must share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "devlib_env.h"
#include "common/bytes.h"
#include "maker.h"
#include "project/device_library.h"
#include "project/library_codec.h"

namespace {

using namespace tvk::project;

// Because 37 is odd, i * 37 + 11 modulo 256 visits all 256 byte values in every 256 positions: 11,
// 48, 85, and so on.
std::string AllBytes(size_t length) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return text;
}

// Writes the file natively, then has the library decode it through host-style paths on drive C:.
std::string UnscrambledList(const tvktest::Env& env, const std::string& stored) {
    tvktest::WriteFile(env.drive('c') + "/list.wrz", stored);
    UnscrambleLibFile("C:\\list.wrz", "C:\\plain.txt");
    return tvktest::ReadFile(env.drive('c') + "/plain.txt");
}

// Each output appears once and inverts back, so the transform is a byte permutation with fewer
// than 16 fixed points. XORing away T(0) from T(1 << bit) leaves exactly one set bit, which shows
// each input bit moves to a single position.
TEST(LibraryCodec, TransformIsAByteRearrangementWithInversions) {
    int fixedPoints = 0;
    bool seen[256] = {};
    for (int b = 0; b < 256; ++b) {
        const uint8_t t = LibTransform(static_cast<uint8_t>(b));
        EXPECT_FALSE(seen[t]) << b;
        seen[t] = true;
        EXPECT_EQ(LibTransformInverse(t), b);
        fixedPoints += t == b;
    }
    EXPECT_LT(fixedPoints, 16);
    // Bits move and some invert: single bits map to single bits after the mask.
    const uint8_t mask = LibTransform(0);
    EXPECT_NE(mask, 0);
    for (int bit = 0; bit < 8; ++bit) {
        const uint8_t moved = static_cast<uint8_t>(LibTransform(static_cast<uint8_t>(1 << bit)) ^ mask);
        EXPECT_EQ(__builtin_popcount(moved), 1) << bit;
    }
}

TEST(LibraryCodec, DeviceListRoundTripsEveryByteOverManyKeyTurns) {
    tvktest::Env env;
    // 9907 bytes is 300 full turns of a 33-character key plus 7 more.
    const std::string plain = AllBytes(33 * 300 + 7);  // several read chunks, key wraps
    const std::string stored = tvkdevlib::ScrambleDeviceList(plain);
    EXPECT_NE(stored, plain);
    EXPECT_EQ(UnscrambledList(env, stored), plain);
}

TEST(LibraryCodec, ListAndConfigurationRunsDifferOnlyInOrder) {
    // The list is transform-then-XOR, a configuration run XOR-then-transform:
    // the wrong one yields other bytes.
    const std::string plain = "EPROM:27C256&maker&2100000000\n";
    std::string stored = tvkdevlib::ScrambleDeviceList(plain);
    std::string wrong = stored;
    UnscrambleBuf(reinterpret_cast<uint8_t*>(wrong.data()), static_cast<uint32_t>(wrong.size()));
    EXPECT_NE(wrong, plain);
    UnscrambleListRun(reinterpret_cast<uint8_t*>(stored.data()), stored.size(), 0, CurrentLibKey());
    EXPECT_EQ(stored, plain);
}

// The built-in key must itself pass IsValidLibKey. A valid 33-character TVKAPI_LIBKEY changes the
// output and still round-trips.
TEST(LibraryCodec, KeySettingReplacesTheBuiltInKeyOnlyWhenWellFormed) {
    tvktest::Env env;
    const std::string plain = "GROUP:dev&m&1\n";
    const std::string builtIn = tvkdevlib::ScrambleDeviceList(plain);
    const LibKey builtInKey = CurrentLibKey();
    EXPECT_TRUE(IsValidLibKey(std::string(builtInKey.text, kLibKeyLength).c_str()));

    tvktest::SetEnv("TVKAPI_LIBKEY", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456");
    const std::string other = tvkdevlib::ScrambleDeviceList(plain);
    EXPECT_NE(other, builtIn);
    EXPECT_EQ(UnscrambledList(env, other), plain);

    // The key is refused if empty, 32 or 34 characters long, or if it contains a space or a tab.
    // Each refusal falls back to the built-in result.
    const char* const malformed[] = {"", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234567",
                                     "ABCDEFGHIJKLMNOP RSTUVWXYZ0123456", "ABCDEFGHIJKLMNOP\tRSTUVWXYZ0123456"};
    for (const char* key : malformed) {
        tvktest::SetEnv("TVKAPI_LIBKEY", key);
        EXPECT_EQ(tvkdevlib::ScrambleDeviceList(plain), builtIn) << '"' << key << '"';
    }
    // Unset so the key does not leak into later tests.
    tvktest::UnsetEnv("TVKAPI_LIBKEY");
}

TEST(LibraryCodec, ConfigurationHeaderAndBodyEachStartAtKeyCharacterZero) {
    const std::string profile = "[Number]\nnNumOfInDataBuf=2\nnAddress0=10\nnAddress1=1F\n";
    const std::string stored = tvkdevlib::EncodeCfg(profile);
    const LibKey key = CurrentLibKey();
    // Byte 8 is the first byte of the zlib stream (0x78), scrambled with key character 0.
    EXPECT_EQ(static_cast<uint8_t>(stored[8]), LibTransformInverse(0x78) ^ key.at(0));

    // The 8-byte header is unscrambled on its own from key character 0. It holds the plain length
    // and then the stored body length, which is the total minus 8.
    uint8_t header[8];
    std::memcpy(header, stored.data(), 8);
    UnscrambleBuf(header, 8);
    EXPECT_EQ(tvk::LoadU32(header), profile.size());
    EXPECT_EQ(tvk::LoadU32(header + 4), stored.size() - 8);
}

TEST(LibraryCodec, ConfigurationRoundTrips) {
    tvktest::Env env;
    // The profiles cover an empty one, one with CRLF line ends, and a large run of every byte
    // value.
    for (const std::string& profile : {std::string(), std::string("[Number]\r\nnShield=1\r\n"), AllBytes(70000)}) {
        tvktest::WriteFile(env.drive('c') + "/dev.cfg", tvkdevlib::EncodeCfg(profile));
        ASSERT_TRUE(DecodeCfgFile("C:\\dev.cfg", "C:\\plain.ini"));
        EXPECT_EQ(tvktest::ReadFile(env.drive('c') + "/plain.ini"), profile);
    }
}

TEST(LibraryCodec, DescriptorRecordsUnshiftAtTheirOffsets) {
    tvktest::Env env;
    devlibtest::Installation inst(env);
    // The records are an empty one, one with $ and extra separators, and one of 1498 characters,
    // one short of the length the maker refuses. Each record's offset is its start in the joined
    // text.
    const std::string records[] = {"a;b;c;d,e,f,g;h", "", "x$y;1;2;3,4,5,cfg;z;;;$p,q$r", std::string(1498, '~')};
    std::string plain, stored, error;
    uint32_t offsets[4];
    for (int i = 0; i < 4; ++i) {
        offsets[i] = static_cast<uint32_t>(plain.size());
        plain += records[i] + "\n";
    }
    ASSERT_TRUE(tvkdevlib::ShiftDescriptorText(plain, &stored, &error)) << error;
    inst.WriteLibFile("pad.wls", stored);
    for (int i = 0; i < 4; ++i) {
        char record[kRecordSize] = {};
        // The test reads file index 3, which it pairs with pad.wls.
        ReadLibRecord(3, offsets[i], record);
        // The line end is lowered like every other character and stays last.
        const uint32_t end = offsets[i] + static_cast<uint32_t>(records[i].size());
        // The newline is lowered by the shift for its own offset, the record's start plus its
        // length.
        const std::string expected = records[i] + static_cast<char>('\n' - DescriptorShift(end));
        EXPECT_EQ(std::string(record), expected) << i;
    }
    char past[kRecordSize] = {};
    // Reading at the end of the stored text yields an empty record.
    ReadLibRecord(3, static_cast<uint32_t>(stored.size()), past);
    EXPECT_STREQ(past, "");
}

TEST(LibraryCodec, DescriptorLinesEndingInCarriageReturnLineFeed) {
    tvktest::Env env;
    devlibtest::Installation inst(env);
    std::string stored, error;
    ASSERT_TRUE(tvkdevlib::ShiftDescriptorText("abc", &stored, &error));
    inst.WriteLibFile("mic.wls", stored + "\r\n");
    char record[kRecordSize] = {};
    // The test reads file index 4, which it pairs with mic.wls.
    ReadLibRecord(4, 0, record);
    // The carriage return is dropped before the line is unshifted.
    EXPECT_EQ(std::string(record), std::string("abc") + static_cast<char>('\n' - DescriptorShift(3)));
}

// Each case changes one field of a valid device. A colon or ampersand would clash with the
// "GROUP:name&...&..." list syntax, and the other cases exceed a length or range. Refusal must
// come with an error text.
TEST(LibraryCodec, MakerRefusesWhatTheListCannotCarry) {
    using tvkdevlib::Device;
    const Device good = devlibtest::MakeDevice("EPROM", "27C256");
    struct Case {
        const char* what;
        Device device;
    } cases[] = {
        {"colon in group", good}, {"ampersand in name", good}, {"long name", good},
        {"long record", good},    {"file index 5", good},      {"flag 2", good},
        {"line break in record", good},
    };
    cases[0].device.group = "EP:ROM";
    cases[1].device.name = "27&C";
    cases[2].device.name = std::string(100, 'n');
    cases[3].device.record = std::string(1499, 'r');
    cases[4].device.fileIndex = 5;
    cases[5].device.libFlag = 2;
    cases[6].device.record = "a\nb";
    for (const Case& c : cases) {
        tvkdevlib::LibraryFiles files;
        std::string error;
        EXPECT_FALSE(tvkdevlib::MakeLibrary({c.device}, {}, &files, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    std::string stored, error;
    EXPECT_FALSE(tvkdevlib::ShiftDescriptorText(std::string(1, '\x07'), &stored, &error));  // would store LF
}

// About 1200 long entries overflow one line. Each resulting line, with its newline, must fit
// kListLineSize - 1, and each must restart with the group "BIG:".
TEST(LibraryCodec, MakerSplitsAGroupOverLinesOfAtMost99999Characters) {
    std::vector<tvkdevlib::Device> devices;
    for (int i = 0; i < 1200; ++i) {
        tvkdevlib::Device d = devlibtest::MakeDevice("BIG", "device" + std::to_string(i) + std::string(80, 'x'));
        d.middle = std::string(40, 'm');
        devices.push_back(d);
    }
    tvkdevlib::LibraryFiles files;
    std::string error;
    ASSERT_TRUE(tvkdevlib::MakeLibrary(devices, {}, &files, &error)) << error;
    const auto lines = tvktest::Lines(files.deviceListPlain);
    EXPECT_GT(lines.size(), 1u);
    for (const std::string& line : lines) {
        EXPECT_LE(line.size() + 1, kListLineSize - 1);
        EXPECT_EQ(line.rfind("BIG:", 0), 0u);
    }
}

}  // namespace
