// Searching the device list, reading descriptor records, picking fields and
// decoding configuration files.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "devlib_env.h"
#include "common/bytes.h"
#include "maker.h"
#include "project/device_library.h"
#include "project/library_codec.h"

namespace {

using namespace tvk::project;

// Packs an entry value as uppercase hexadecimal: offset in bits 0-23, file index from bit 24, type
// code from bit 36, flag from bit 44. Value(5, 2, 0x21, 0) is 0x21002000005, text "21002000005".
// Offsets must stay under 2^24 or they spill into the file index.
std::string Value(uint32_t offset, int fileIndex, int typeCode, int flag) {
    char text[32];
    std::snprintf(text, sizeof(text), "%llX",
                  static_cast<unsigned long long>(offset | static_cast<uint64_t>(fileIndex) << 24 |
                                                  static_cast<uint64_t>(typeCode) << 36 |
                                                  static_cast<uint64_t>(flag) << 44));
    return text;
}

// A record as the reader returns it: its line end lowered by the shift.
std::string Read(const std::string& plain, uint32_t offset) {
    // The line end sits at offset + plain.size(), so the shift is taken at that position.
    return plain + static_cast<char>('\n' - DescriptorShift(offset + static_cast<uint32_t>(plain.size())));
}

// eprom.wls, file index 0, holds kRecords; each test writes its own device.wrz on top of the
// previous list.
class DeviceSearch : public ::testing::Test {
protected:
    // eprom.wls holds kRecords one per line.
    void SetUp() override {
        // offsets_[k] is the byte position of record k in the plain text; record 1 starts at 20,
        // after the 19 characters of record 0 and its newline.
        std::string plain, stored, error;
        for (const std::string& r : kRecords) {
            offsets_.push_back(static_cast<uint32_t>(plain.size()));
            plain += r + "\n";
        }
        ASSERT_TRUE(tvkdevlib::ShiftDescriptorText(plain, &stored, &error)) << error;
        inst_.WriteLibFile("eprom.wls", stored);
    }
    void WriteList(const std::string& plain) { inst_.WriteLibFile("device.wrz", tvkdevlib::ScrambleDeviceList(plain)); }
    // The entry value of record k of eprom.wls.
    std::string V(int k, int typeCode = 0x21, int flag = 0) { return Value(offsets_[k], 0, typeCode, flag); }
    // prefix is "group,name,alias," as the search puts it in front of the record.
    std::string Line(int k, const std::string& prefix) { return prefix + Read(kRecords[k], offsets_[k]); }

    // Runs the search; "" when nothing was found, "E<code>" when it threw.
    std::string Find(const std::string& group, const std::string& name, int8_t typeCode = 0x21, int32_t flag = 0) {
        char line[kRecordSize] = {};
        std::string result;
        try {
            result = FindDeviceInLib(inst_.call(), group.c_str(), name.c_str(), typeCode, flag, line)
                         ? std::string(line)
                         : "";
        } catch (const LibError& e) {
            result = "E" + std::to_string(e.code);
        }
        EXPECT_FALSE(tvktest::FileExists(devlibtest::ScratchPath(env_))) << "scratch file left by " << name;
        return result;
    }

    // Records 0 to 2 carry cfg0 to cfg2 as item 3 of section 3, the place GetLibField is tested on
    // below; record 3 has no separators at all.
    const std::vector<std::string> kRecords = {"r0;a;b;c,d,e,cfg0;x", "r1;a;b;c,d,e,cfg1;x", "r2;;;,,,cfg2", "r3"};
    tvktest::Env env_;
    devlibtest::Installation inst_{env_};
    std::vector<uint32_t> offsets_;
};

// Entries are tried in list order: for 0x21 and flag 0 the entries with code 0x22, with flag 1 and
// the name 27C25 fail, and "27C256&a,b&" is the first full match, so record 1 wins over record 2
// later on the line, even though its middle part holds a comma.
TEST_F(DeviceSearch, FirstEntryMatchingNameTypeCodeAndFlagWins) {
    WriteList("PROM:27C256&m&" + V(3) + "\n" +                                       // other group
              "EPROM:27C256&m&" + V(3, 0x22) + ",27C256&m&" + V(3, 0x21, 1) + "," +  // code, flag differ
              "27C25&m&" + V(3) + ",27C256&a,b&" + V(1) + ",27C256&m&" + V(2) + "\n");
    EXPECT_EQ(Find("EPROM", "27C256"), Line(1, "EPROM,27C256,,"));
    // Code 0x22 is met by the first EPROM entry, which holds record 3.
    EXPECT_EQ(Find("EPROM", "27C256", 0x22), Line(3, "EPROM,27C256,,"));
    EXPECT_EQ(Find("EPROM", "27C256", 0x21, 1), Line(3, "EPROM,27C256,,"));
    EXPECT_EQ(Find("EPROM", "27C256", 0x21, 2), "");  // a flag other than 0 and 1 matches nothing
    EXPECT_EQ(Find("eprom", "27C256"), "");           // groups and names match case-sensitively
    EXPECT_EQ(Find("EPROM", "27c256"), "");
}

TEST_F(DeviceSearch, EveryLineOfTheGroupIsSearched) {
    // The PROM line between the two EPROM lines is passed over and the search goes on to the
    // second EPROM line.
    WriteList("EPROM:A&m&" + V(0) + "\nPROM:B&m&" + V(1) + "\nEPROM:B&m&" + V(2) + "\n");
    EXPECT_EQ(Find("EPROM", "B"), Line(2, "EPROM,B,,"));
}

// 0x80 and 0xFF are negative as int8_t; even an entry stored with the same code fails, while 0x7F,
// the highest positive value, matches.
TEST_F(DeviceSearch, TypeCodesFrom0x80MatchNoEntry) {
    WriteList("EPROM:X&m&" + V(0, 0x80) + ",Y&m&" + V(1, 0xFF) + ",Z&m&" + V(2, 0x7F) + "\n");
    EXPECT_EQ(Find("EPROM", "X", static_cast<int8_t>(0x80)), "");
    EXPECT_EQ(Find("EPROM", "Y", static_cast<int8_t>(0xFF)), "");
    EXPECT_EQ(Find("EPROM", "Z", 0x7F), Line(2, "EPROM,Z,,"));
}

// The part after '@' becomes the third comma item; the name with the alias must match the full
// entry name, and the plain name matches only the entry without one.
TEST_F(DeviceSearch, AnAliasBecomesTheThirdItem) {
    WriteList("PLD:EPM7128@PLCC84&m&" + V(0) + ",EPM7128&m&" + V(1) + "\n");
    EXPECT_EQ(Find("PLD", "EPM7128@PLCC84"), Line(0, "PLD,EPM7128,PLCC84,"));
    EXPECT_EQ(Find("PLD", "EPM7128"), Line(1, "PLD,EPM7128,,"));
}

TEST_F(DeviceSearch, EntryValuesParseAsHexadecimalText) {
    const std::string v1 = V(1);
    std::string lower = v1;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The value text is read as hexadecimal up to the first non-digit: "zz" has no digits and
    // gives 0, leading spaces and tabs are skipped, lowercase digits count and "xyz" ends the
    // number, "0x" is accepted as a prefix, and the "\r" before the newline does not disturb the
    // last entry.
    WriteList("G:none&m&zz,spaced&m& \t" + lower + "xyz,prefixed&m&0x" + v1 + "\r\n");
    EXPECT_EQ(Find("G", "none", 0), Line(0, "G,none,,"));  // no digits: file 0, offset 0, code 0, flag 0
    EXPECT_EQ(Find("G", "spaced"), Line(1, "G,spaced,,"));
    EXPECT_EQ(Find("G", "prefixed"), Line(1, "G,prefixed,,"));
}

TEST_F(DeviceSearch, MalformedLinesAndEntriesMatchNothing) {
    // Leading zeros keep the number of V(1) but make the text 30 characters long, so only the
    // length is at fault.
    const std::string thirty = std::string(30 - V(1).size(), '0') + V(1);  // 30 characters
    WriteList("G A&m&" + V(0) + "\n" +                                     // no ':'
              "G:A&m" + V(0) + ",B&m&" + V(0) + "\n" +  // an entry without its second '&' ends the line
              "G:C&m&" + thirty + ",C&m&" + V(2) + "\n" + "G:D&m&" + V(3) + "\n");
    EXPECT_EQ(Find("G A", "A"), "");
    EXPECT_EQ(Find("G", "B"), "");
    EXPECT_EQ(Find("G", "C"), Line(2, "G,C,,"));  // the over-long value is passed over
    EXPECT_EQ(Find("G", "D"), Line(3, "G,D,,"));
}

TEST_F(DeviceSearch, ALineOver99999CharactersIsSkippedWhole) {
    // Were the line cut into pieces, its tail would read as a line of its own and match.
    std::string longLine = "G:";
    // The filler brings the line to kListLineSize - 1 characters before the second entry, so with
    // that entry and its newline the whole line is over the limit.
    longLine += std::string(kListLineSize - 1 - longLine.size(), 'x');
    longLine += "G:T&m&" + V(0) + "\n";
    WriteList(longLine + "G:T&m&" + V(1) + "\n");
    EXPECT_EQ(Find("G", "T"), Line(1, "G,T,,"));

    std::string exact = "G:U&m&" + V(2) + ",";  // 99,999 characters with its line end: still a line
    exact += std::string(kListLineSize - 2 - exact.size(), 'y') + "\n";
    ASSERT_EQ(exact.size(), kListLineSize - 1);
    WriteList(exact);
    EXPECT_EQ(Find("G", "U"), Line(2, "G,U,,"));
}

// An empty list just finds nothing; a matching entry whose file index has no descriptor file (5,
// 7, or 1 for the absent bprom.wls) throws 101, and a missing device.wrz throws 100.
TEST_F(DeviceSearch, EmptyOrMissingListAndUnusableDescriptors) {
    WriteList("");
    EXPECT_EQ(Find("G", "A"), "");
    WriteList("G:five&m&" + Value(0, 5, 0x21, 0) + ",seven&m&" + Value(0, 7, 0x21, 0) + ",bprom&m&" +
              Value(0, 1, 0x21, 0) + "\n");
    EXPECT_EQ(Find("G", "five"), "E101");
    EXPECT_EQ(Find("G", "seven"), "E101");
    EXPECT_EQ(Find("G", "bprom"), "E101");  // bprom.wls does not exist
    inst_.RemoveLibFile("device.wrz");
    EXPECT_EQ(Find("G", "A"), "E100");
}

TEST_F(DeviceSearch, RecordsAndDeviceLinesOverTheirWidthsAreRefused) {
    // Record 0 makes "G,fits,," plus 1,491 characters: a device line of 1,499.
    // Record 1 has 1,500 characters with its line end.
    std::string plain = std::string(1490, 'r') + "\n" + std::string(1499, 's') + "\n", stored, error;
    ASSERT_TRUE(tvkdevlib::ShiftDescriptorText(plain, &stored, &error)) << error;
    inst_.WriteLibFile("dsram.wls", stored);
    // Both entries point into dsram.wls, file index 2; record 1 starts at 1491, after record 0's
    // 1,490 characters and its newline.
    WriteList("G:fits&m&" + Value(0, 2, 0x21, 0) + ",long&m&" + Value(1491, 2, 0x21, 0) + "\n" + "GROUP:fits&m&" +
              Value(0, 2, 0x21, 0) + "\n");
    const std::string fits = Find("G", "fits");
    EXPECT_EQ(fits.substr(0, 12), "G,fits,,rrrr");
    EXPECT_EQ(fits.size(), kRecordSize - 1);
    EXPECT_EQ(Find("G", "long"), "E101");
    // "GROUP,fits,," is 12 characters, four more than "G,fits,,", so the same record makes a
    // device line of 1,503 and is refused.
    EXPECT_EQ(Find("GROUP", "fits"), "E101");
}

TEST_F(DeviceSearch, ScratchFileThatCannotBeCreatedRefusesTheList) {
    WriteList("G:A&m&" + V(0) + "\n");
    // With a folder at the scratch path the list cannot be unpacked, which gives 100 as for a
    // missing list; FindDeviceInLib is called directly here, not through Find.
    tvktest::MakeDir(devlibtest::ScratchPath(env_));  // a folder where the file would go
    char line[kRecordSize] = {};
    try {
        FindDeviceInLib(inst_.call(), "G", "A", 0x21, 0, line);
        ADD_FAILURE() << "no error";
    } catch (const LibError& e) {
        EXPECT_EQ(e.code, 100);
    }
}

// Sections split at ';' and items at ','; a missing or empty item or section gives "". Section 7
// splits its items at '$' instead, keeping "y,z" whole, while in section 0 '$' is an ordinary
// character.
TEST(LibField, PicksItemsOfSections) {
    const struct {
        const char* line;
        int section, item;
        const char* expected;
    } cases[] = {
        {"a;b;c;d,e,f,g,h;i", 3, 3, "g"},
        {"a;b;c;d,e,f;i", 3, 3, ""},
        {"a;b;c;d,e,f,,h", 3, 3, ""},
        {"a;b;c;d,e,f,g", 3, 3, "g"},
        {"a;b;c", 3, 3, ""},
        {"a;b;c;", 3, 0, ""},
        {"G,N,,r0,x;y", 0, 3, "r0"},
        {"0;1;2;3;4;5;6;x$y,z;8", 7, 1, "y,z"},
        {"0;1;2;3;4;5;6;x$y,z", 7, 0, "x"},
        {"a,b$c;d", 0, 1, "b$c"},
    };
    for (const auto& c : cases) {
        char out[50] = {};
        GetLibField(c.line, c.section, c.item, out, sizeof(out));
        EXPECT_STREQ(out, c.expected) << c.line << " " << c.section << "/" << c.item;
    }
    char out[4] = {};
    // The return is the field's full length, 8 for "longname", while only 3 characters and a
    // terminator fit in the 4-byte buffer.
    EXPECT_EQ(GetLibField("a;b;c;d,e,f,longname", 3, 3, out, sizeof(out)), 8u);
    EXPECT_STREQ(out, "lon");
}

class CfgDecode : public ::testing::Test {
protected:
    // Builds an 8-byte header, plain length then packed length, scrambled as one piece; tests
    // splice it before a real body to fake the lengths.
    std::string Header(uint32_t plainLength, uint32_t packedLength) {
        uint8_t h[8];
        tvk::StoreU32(h, plainLength);
        tvk::StoreU32(h + 4, packedLength);
        ScrambleBuf(h, 8);
        return std::string(reinterpret_cast<char*>(h), 8);
    }
    bool Decode(const std::string& stored) {
        tvktest::WriteFile(env_.drive('c') + "/d.cfg", stored);
        return DecodeCfgFile("C:\\d.cfg", "C:\\out.ini");
    }
    bool OutExists() { return tvktest::FileExists(env_.drive('c') + "/out.ini"); }
    tvktest::Env env_;
};

// Each broken file makes DecodeCfgFile return false without creating the output: no file, a 7-byte
// header, a body one byte short, a packed length of 0xFFFFFFFF, a plain length one over
// kMaxPlainConfig.
TEST_F(CfgDecode, BrokenFilesWriteNothing) {
    const std::string good = tvkdevlib::EncodeCfg("[Number]\nnNumOfInDataBuf=1\n");
    const std::string body = good.substr(8);
    const struct {
        const char* what;
        std::string stored;
    } cases[] = {
        {"no file", ""},
        {"short header", good.substr(0, 7)},
        {"body shorter than its length", good.substr(0, good.size() - 1)},
        {"length past any file", Header(30, 0xFFFFFFFF) + body},
        {"plain length over the limit", Header(kMaxPlainConfig + 1, static_cast<uint32_t>(body.size())) + body},
    };
    for (const auto& c : cases) {
        std::remove((env_.drive('c') + "/out.ini").c_str());
        // An empty stored string marks the case without a file, so d.cfg is deleted rather than
        // written empty.
        if (c.stored.empty()) {
            std::remove((env_.drive('c') + "/d.cfg").c_str());
            EXPECT_FALSE(DecodeCfgFile("C:\\d.cfg", "C:\\out.ini")) << c.what;
        } else {
            EXPECT_FALSE(Decode(c.stored)) << c.what;
        }
        EXPECT_FALSE(OutExists()) << c.what;
    }
}

TEST_F(CfgDecode, IncompleteExpansionWritesWhatExpanded) {
    const std::string text = "[Number]\nnNumOfInDataBuf=1\nnAddress0=10\n";
    const std::string good = tvkdevlib::EncodeCfg(text);
    const std::string body = good.substr(8);
    // A plain length of 12 leaves room for 12 bytes only; decoding still succeeds and writes the
    // first 12 characters.
    ASSERT_TRUE(Decode(Header(12, static_cast<uint32_t>(body.size())) + body));  // room for 12 bytes
    EXPECT_EQ(tvktest::ReadFile(env_.drive('c') + "/out.ini"), text.substr(0, 12));

    std::string damaged = good;
    damaged[good.size() - 3] = static_cast<char>(damaged[good.size() - 3] ^ 0x55);  // the stream's check value
    ASSERT_TRUE(Decode(damaged));
    // The damaged check value does not stop the output: the whole text is written.
    EXPECT_EQ(tvktest::ReadFile(env_.drive('c') + "/out.ini"), text);

    ASSERT_TRUE(Decode(Header(40, 5) + std::string(5, 'z')));  // no zlib stream at all
    // A body with no zlib stream still succeeds, writing an empty file.
    EXPECT_EQ(tvktest::ReadFile(env_.drive('c') + "/out.ini"), "");
}

// A scratch file that cannot take the plain text is no missing
// configuration: 100, and no part of the text is left behind.
TEST_F(CfgDecode, UnwritableScratchFileThrows100) {
    tvktest::WriteFile(env_.drive('c') + "/d.cfg",
                       tvkdevlib::EncodeCfg("[Number]\nnNumOfInDataBuf=1\n" + std::string(20000, ';')));
    // Returns the LibError code, or 0 when the call returns without throwing.
    auto code = [](const char* outPath) {
        try {
            DecodeCfgFile("C:\\d.cfg", outPath);
        } catch (const LibError& e) {
            return e.code;
        }
        return 0;
    };
    tvktest::MakeDir(env_.drive('c') + "/folder.ini");
    // A folder where the output goes cannot be created as a file: 100.
    EXPECT_EQ(code("C:\\folder.ini"), 100) << "cannot be created";

    tvktest::FullDisk full(8192);
    if (!full.Available()) GTEST_SKIP() << "no file size limit here";
    EXPECT_EQ(code("C:\\out.ini"), 100) << "cannot be written whole";
    // The partly written output is removed as well.
    EXPECT_FALSE(OutExists());
}

TEST_F(CfgDecode, ReadOnlyConfigurationIsNotOpened) {
    tvktest::WriteFile(env_.drive('c') + "/d.cfg", tvkdevlib::EncodeCfg("x"));
    // Skipped when MakeReadOnly fails, which it does when the run has all file rights.
    if (!tvktest::MakeReadOnly(env_.drive('c') + "/d.cfg")) GTEST_SKIP() << "running with all file rights";
    // An input that cannot be opened returns false like a missing file and creates no output.
    EXPECT_FALSE(DecodeCfgFile("C:\\d.cfg", "C:\\out.ini"));
    EXPECT_FALSE(OutExists());
}

}  // namespace
