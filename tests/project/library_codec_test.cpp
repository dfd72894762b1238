// The maker's output read back by the library's readers, and the choices
// that both sides must share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devlib_env.h"
#include "common/bytes.h"
#include "maker.h"
#include "project/device_library.h"
#include "project/library_codec.h"

namespace {

using namespace tvk::project;

// Gives a fixed text that holds every byte value. Because 37 is odd, (i * 37 + 11) mod 256 reaches
// each of the 256 values once in any 256 consecutive i. For example, i = 0 gives 11 and i = 1
// gives 48.
std::string AllBytes(size_t length) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return text;
}

// The stored text is written into drive C's native folder and read back through the library's own
// "C:\" paths, so the test goes through UnscrambleLibFile's file reading and not only the buffer
// routines.
std::string UnscrambledList(const tvktest::Env& env, const std::string& stored) {
    tvktest::WriteFile(env.drive('c') + "/list.wrz", stored);
    UnscrambleLibFile("C:\\list.wrz", "C:\\plain.txt");
    return tvktest::ReadFile(env.drive('c') + "/plain.txt");
}

// LibTransform must be a one-to-one map of all 256 bytes that LibTransformInverse undoes, and
// fewer than 16 bytes may map to themselves.
TEST(LibraryCodec, TransformIsAByteRearrangementWithInversions) {
    int fixedPoints = 0;
    bool seen[256] = {};
    for (int b = 0; b < 256; ++b) {
        const uint8_t t = LibTransform(static_cast<uint8_t>(b));
        // A repeated output would mean two inputs share one stored byte, and then no inverse could
        // exist.
        EXPECT_FALSE(seen[t]) << b;
        seen[t] = true;
        EXPECT_EQ(LibTransformInverse(t), b);
        fixedPoints += t == b;
    }
    EXPECT_LT(fixedPoints, 16);
    // Bits move and some invert: single bits map to single bits after the mask.
    const uint8_t mask = LibTransform(0);
    // A zero transform of 0 would mean that no bit is inverted.
    EXPECT_NE(mask, 0);
    for (int bit = 0; bit < 8; ++bit) {
        // XOR with the transform of 0 cancels the inverted bits and leaves only the position the
        // bit moved to. A popcount other than 1 would mean the transform mixes bits instead of
        // moving them.
        const uint8_t moved = static_cast<uint8_t>(LibTransform(static_cast<uint8_t>(1 << bit)) ^ mask);
        EXPECT_EQ(__builtin_popcount(moved), 1) << bit;
    }
}

// Stored bytes and the plain bytes they stand for, written down: a change
// of the key, the transform or the shift fails here, whatever the maker
// does. The stored run is the bytes 29 * i + 3 (mod 256), i = 0..39.
TEST(LibraryCodec, StoredBytesReadAsTheseFixedPlainBytes) {
    tvktest::Env env;
    // Without the variable, CurrentLibKey gives the built-in key. A well-formed TVKAPI_LIBKEY
    // would replace it and change every expected run below.
    tvktest::UnsetEnv("TVKAPI_LIBKEY");
    EXPECT_EQ(std::string(CurrentLibKey().text, kLibKeyLength), "tQ58-DevLib#7kW2pZ9mR4xN6vB3hJ8cY");
    // The single-bit inputs and 0x00 fix where each bit lands and which bits invert. 0xFF, 0x5A
    // and 0xA5 check the combined result on many bits at once.
    const struct {
        uint8_t in, out;
    } transform[] = {{0x00, 0xA5}, {0x01, 0xAD}, {0x02, 0xE5}, {0x04, 0xA7}, {0x08, 0x85}, {0x10, 0x25},
                     {0x20, 0xA4}, {0x40, 0xB5}, {0x80, 0xA1}, {0xFF, 0x5A}, {0x5A, 0x55}, {0xA5, 0xAA}};
    for (const auto& t : transform) EXPECT_EQ(LibTransform(t.in), t.out) << int(t.in);

    // This is a lambda and not one vector because each unscramble call works in place, and every
    // later check needs the untouched stored run again.
    const auto stored = [] {
        std::vector<uint8_t> run(40);
        for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i * 29 + 3);
        return run;
    };
    const std::vector<uint8_t> cfgPlain = {0x7E, 0x3C, 0x85, 0xF4, 0x55, 0x31, 0x33, 0x00, 0xEA, 0xBC,
                                           0xFF, 0xBC, 0x94, 0x6F, 0xD3, 0xA3, 0xE8, 0xC0, 0x26, 0xFF,
                                           0x2F, 0x35, 0x18, 0x31, 0x8B, 0xC2, 0x6A, 0xAC, 0xFF, 0xE7,
                                           0x3D, 0xBA, 0x50, 0x22, 0x83, 0xDB, 0xCE, 0x0D, 0x2F, 0xCD};
    const std::vector<uint8_t> listPlainAt0 = {0x99, 0xF5, 0x3B, 0x6D, 0x53, 0x67, 0x4D, 0xA5, 0x94, 0xEC,
                                               0xCC, 0xD6, 0x68, 0x7D, 0x5E, 0x50, 0x09, 0x6A, 0xB6, 0xA9,
                                               0xAD, 0x82, 0xD1, 0x0D, 0x7E, 0x67, 0x78, 0x56, 0xA6, 0xDD,
                                               0xA4, 0x80, 0xB1, 0xC5, 0x4A, 0x65, 0x57, 0x0B, 0x79, 0xB3};
    const std::vector<uint8_t> listPlainAt31 = {0x8E, 0xFD, 0x7A, 0x04, 0x4B, 0x1B, 0x05, 0x97, 0xBD, 0xF3,
                                                0xE2, 0x9C, 0x3D, 0x35, 0x3E, 0x09, 0x2E, 0x02, 0xFF, 0x9E,
                                                0xC6, 0xDB, 0xFB, 0x77, 0x30, 0x5F, 0x0C, 0x13, 0x8C, 0xA4,
                                                0xF4, 0xA9, 0xD0, 0xD2, 0x42, 0x24, 0x3E, 0x13, 0x05, 0xFB};
    // The same stored run is read three ways: as configuration bytes, and as list bytes from
    // positions 0 and 31. Each 40-byte run is longer than the 33-character keys accepted below, so
    // each also crosses a key wrap.
    auto run = stored();
    UnscrambleBuf(run.data(), static_cast<uint32_t>(run.size()));
    EXPECT_EQ(run, cfgPlain);
    run = stored();
    UnscrambleListRun(run.data(), run.size(), 0, CurrentLibKey());
    EXPECT_EQ(run, listPlainAt0);
    run = stored();
    UnscrambleListRun(run.data(), run.size(), 31, CurrentLibKey());
    EXPECT_EQ(run, listPlainAt31);

    // Descriptor characters are raised by 3 + (position mod 7).
    for (uint32_t p : {0u, 1u, 6u, 7u, 13u, 700001u}) EXPECT_EQ(DescriptorShift(p), 3 + p % 7) << p;

    // Entry values: offset, file, type code and flag at their bits.
    EXPECT_EQ(EncodeListEntry({0x123456, 4, 0xC5, 1}), 0x1C5004123456ull);
    // Decoding all ones shows each field's width: 24 bits of offset, file index 7 (3 bits), an
    // 8-bit type code and a 1-bit flag.
    const ListEntry all = DecodeListEntry(~uint64_t{0});
    EXPECT_EQ(all.offset, 0xFFFFFFu);
    EXPECT_EQ(all.fileIndex, 7);
    EXPECT_EQ(all.typeCode, 0xFF);
    EXPECT_EQ(all.libFlag, 1);
}

TEST(LibraryCodec, DeviceListRoundTripsEveryByteOverManyKeyTurns) {
    tvktest::Env env;
    const std::string plain = AllBytes(33 * 300 + 7);  // several read chunks, key wraps
    const std::string stored = tvkdevlib::ScrambleDeviceList(plain);
    // Unequal output shows the maker really scrambled the text. The reader must then restore all
    // 9907 bytes.
    EXPECT_NE(stored, plain);
    EXPECT_EQ(UnscrambledList(env, stored), plain);
}

TEST(LibraryCodec, ListAndConfigurationRunsDifferOnlyInOrder) {
    // The list is transform-then-XOR, a configuration run XOR-then-transform:
    // the wrong one yields other bytes.
    const std::string plain = "EPROM:27C256&maker&2100000000\n";
    std::string stored = tvkdevlib::ScrambleDeviceList(plain);
    std::string wrong = stored;
    // UnscrambleBuf is the configuration reader. Applied to list bytes it does not give the plain
    // text back, so a reader that uses the wrong routine cannot pass unnoticed.
    UnscrambleBuf(reinterpret_cast<uint8_t*>(wrong.data()), static_cast<uint32_t>(wrong.size()));
    EXPECT_NE(wrong, plain);
    UnscrambleListRun(reinterpret_cast<uint8_t*>(stored.data()), stored.size(), 0, CurrentLibKey());
    EXPECT_EQ(stored, plain);
}

TEST(LibraryCodec, KeySettingReplacesTheBuiltInKeyOnlyWhenWellFormed) {
    tvktest::Env env;
    const std::string plain = "GROUP:dev&m&1\n";
    const std::string builtIn = tvkdevlib::ScrambleDeviceList(plain);
    const LibKey builtInKey = CurrentLibKey();
    // The text is built from exactly kLibKeyLength characters, so nothing past the key is read.
    EXPECT_TRUE(IsValidLibKey(std::string(builtInKey.text, kLibKeyLength).c_str()));

    // A valid key set after an earlier call changes the maker's output, and the reader still
    // round-trips. Both sides therefore read the variable at each call and do not keep the first
    // key.
    tvktest::SetEnv("TVKAPI_LIBKEY", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456");
    const std::string other = tvkdevlib::ScrambleDeviceList(plain);
    EXPECT_NE(other, builtIn);
    EXPECT_EQ(UnscrambledList(env, other), plain);

    // The malformed keys are an empty key, keys one character short and one character long, and
    // keys with a space or a tab. Each must leave output identical to the built-in key's output.
    const char* const malformed[] = {"", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234567",
                                     "ABCDEFGHIJKLMNOP RSTUVWXYZ0123456", "ABCDEFGHIJKLMNOP\tRSTUVWXYZ0123456"};
    for (const char* key : malformed) {
        tvktest::SetEnv("TVKAPI_LIBKEY", key);
        EXPECT_EQ(tvkdevlib::ScrambleDeviceList(plain), builtIn) << '"' << key << '"';
    }
    // Unsetting the key keeps later tests in this process on the built-in key.
    tvktest::UnsetEnv("TVKAPI_LIBKEY");
}

TEST(LibraryCodec, ConfigurationHeaderAndBodyEachStartAtKeyCharacterZero) {
    const std::string profile = "[Number]\nnNumOfInDataBuf=2\nnAddress0=10\nnAddress1=1F\n";
    const std::string stored = tvkdevlib::EncodeCfg(profile);
    const LibKey key = CurrentLibKey();
    // Byte 8 is the first byte of the zlib stream (0x78), scrambled with key character 0.
    EXPECT_EQ(static_cast<uint8_t>(stored[8]), LibTransformInverse(0x78) ^ key.at(0));

    // The 8-byte header is its own run from key character 0. For this 53-byte profile, its first
    // word reads 53 and its second reads the stored length minus the header.
    uint8_t header[8];
    std::memcpy(header, stored.data(), 8);
    UnscrambleBuf(header, 8);
    EXPECT_EQ(tvk::LoadU32(header), profile.size());
    EXPECT_EQ(tvk::LoadU32(header + 4), stored.size() - 8);
}

TEST(LibraryCodec, ConfigurationRoundTrips) {
    tvktest::Env env;
    // The empty profile, CRLF line ends and 70000 bytes of every value must all come back byte for
    // byte, so decoding neither trims the text nor changes its line ends.
    for (const std::string& profile : {std::string(), std::string("[Number]\r\nnShield=1\r\n"), AllBytes(70000)}) {
        tvktest::WriteFile(env.drive('c') + "/dev.cfg", tvkdevlib::EncodeCfg(profile));
        ASSERT_TRUE(DecodeCfgFile("C:\\dev.cfg", "C:\\plain.ini"));
        EXPECT_EQ(tvktest::ReadFile(env.drive('c') + "/plain.ini"), profile);
    }
}

TEST(LibraryCodec, DescriptorRecordsUnshiftAtTheirOffsets) {
    tvktest::Env env;
    devlibtest::Installation inst(env);
    // These records use every separator, include an empty record, and include 1498 characters, the
    // longest length the maker accepts (1499 is refused below).
    const std::string records[] = {"a;b;c;d,e,f,g;h", "", "x$y;1;2;3,4,5,cfg;z;;;$p,q$r", std::string(1498, '~')};
    std::string plain, stored, error;
    uint32_t offsets[4];
    for (int i = 0; i < 4; ++i) {
        // Offsets are taken in the plain text and used on the stored text, because shifting keeps
        // every character at its position.
        offsets[i] = static_cast<uint32_t>(plain.size());
        plain += records[i] + "\n";
    }
    ASSERT_TRUE(tvkdevlib::ShiftDescriptorText(plain, &stored, &error)) << error;
    inst.WriteLibFile("pad.wls", stored);
    for (int i = 0; i < 4; ++i) {
        // The buffer is zero-filled so that a short record stays terminated.
        char record[kRecordSize] = {};
        // File index 3 reads the pad.wls written above.
        ReadLibRecord(inst.call(), 3, offsets[i], record);
        // The line end is lowered like every other character and stays last.
        const uint32_t end = offsets[i] + static_cast<uint32_t>(records[i].size());
        // For record 0, the end is 15, the shift is 3 + 15 % 7 = 4, and the last character is '\n'
        // - 4.
        const std::string expected = records[i] + static_cast<char>('\n' - DescriptorShift(end));
        EXPECT_EQ(std::string(record), expected) << i;
    }
    char past[kRecordSize] = {};
    // Reading at the end of the stored text yields an empty record.
    ReadLibRecord(inst.call(), 3, static_cast<uint32_t>(stored.size()), past);
    EXPECT_STREQ(past, "");
}

TEST(LibraryCodec, DescriptorLinesEndingInCarriageReturnLineFeed) {
    tvktest::Env env;
    devlibtest::Installation inst(env);
    std::string stored, error;
    ASSERT_TRUE(tvkdevlib::ShiftDescriptorText("abc", &stored, &error));
    inst.WriteLibFile("mic.wls", stored + "\r\n");
    char record[kRecordSize] = {};
    ReadLibRecord(inst.call(), 4, 0, record);
    // The carriage return is dropped before the line is unshifted.
    EXPECT_EQ(std::string(record), std::string("abc") + static_cast<char>('\n' - DescriptorShift(3)));
}

TEST(LibraryCodec, MakerRefusesWhatTheListCannotCarry) {
    using tvkdevlib::Device;
    const Device good = devlibtest::MakeDevice("EPROM", "27C256");
    // Each case copies a valid device and changes one field, so the single change is what the
    // maker must refuse, always with a message.
    struct Case {
        const char* what;
        Device device;
    } cases[] = {
        {"colon in group", good},       {"ampersand in name", good}, {"long name", good},
        {"long record", good},          {"file index 5", good},      {"flag 2", good},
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
    // At position 0 the shift is 3, so 0x07 would be stored as 0x0A, a line feed that would end
    // the record.
    EXPECT_FALSE(tvkdevlib::ShiftDescriptorText(std::string(1, '\x07'), &stored, &error));  // would store LF
}

TEST(LibraryCodec, MakerSplitsAGroupOverLinesOfAtMost99999Characters) {
    std::vector<tvkdevlib::Device> devices;
    // There are 1200 names of over 86 characters each in one group, far more than one list line
    // holds.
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
        // The +1 counts the line's own line end.
        EXPECT_LE(line.size() + 1, kListLineSize - 1);
        // Every piece of a split group starts again with "BIG:", so each line names its group.
        EXPECT_EQ(line.rfind("BIG:", 0), 0u);
    }
}

}  // namespace
