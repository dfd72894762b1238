// Intel HEX and S-record import: each case is a data text, the two starts
// and what the whole project file, the result and the record must show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "project/import_fixture.h"
#include "project/import_hex_srec.h"

namespace {

using tvk::project::LoadHexFile;
using tvk::project::LoadSrecFile;
using tvkimp::Bytes;
using tvkimp::TestProject;

// The buffer's 64 bytes run from 2000 to 2064 and 16 guard bytes follow, so data placed at 2080 or
// later falls off the file's end.
constexpr int64_t kBuf = 2000;  // the buffer's offset; the file ends at 2080
constexpr int64_t kFileEnd = 2080;

std::string Hex2(unsigned v) {
    char b[3];
    // Only the low byte is printed, so callers may pass wider values: Hex2(0x1234) gives "34" and
    // Hex2(0x100) gives "00".
    std::snprintf(b, sizeof(b), "%02X", v & 0xFF);
    return b;
}

// An Intel HEX line with its checksum.
std::string H(unsigned type, unsigned addr, const Bytes& data) {
    // The checksum covers the count, both address bytes, the type and the data, and only the sum's
    // low byte matters, so adding the whole addr equals adding its low byte. For count 1, address
    // 0, type 0 and data 0x41 the sum is 0x42 and the checksum is 0x100 - 0x42 = 0xBE.
    unsigned sum = static_cast<unsigned>(data.size()) + (addr >> 8) + addr + type;
    std::string line = ":" + Hex2(static_cast<unsigned>(data.size())) + Hex2(addr >> 8) + Hex2(addr) + Hex2(type);
    for (uint8_t b : data) {
        line += Hex2(b);
        sum += b;
    }
    return line + Hex2(0x100 - (sum & 0xFF)) + "\n";
}

// An S-record line with its checksum; type '1', '2' or '3'.
std::string S(char type, uint32_t addr, const Bytes& data) {
    // The count covers the address, the data and the checksum byte, so S1 with one data byte gives
    // 2 + 1 + 1 = 4.
    const int addrLen = type == '1' ? 2 : type == '2' ? 3 : 4;
    const unsigned count = static_cast<unsigned>(addrLen + data.size() + 1);
    unsigned sum = count;
    std::string line = std::string("S") + type + Hex2(count);
    for (int i = addrLen - 1; i >= 0; --i) {
        line += Hex2(addr >> (8 * i));
        sum += (addr >> (8 * i)) & 0xFF;
    }
    for (uint8_t b : data) {
        line += Hex2(b);
        sum += b;
    }
    // This is the one's complement of the sum's low byte: for S104000041 the sum is 4 + 0x41 =
    // 0x45 and the checksum is 0xBA.
    return line + Hex2(~sum) + "\n";
}

Bytes Counting(size_t n, uint8_t first) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

struct Write {
    int64_t at;
    Bytes bytes;
};

// One import case. srcStart is the data address that lands at file offset physStart, and result is
// the expected return code. writes lists the bytes expected over the initial file. lowAddr is the
// lowest start address among the records acted on, or 0xFFFFFFFF when there are none.
struct Case {
    const char* name;
    std::string text;
    int64_t srcStart;
    int32_t result;
    std::vector<Write> writes;
    uint32_t lowAddr;
    int32_t byteSum;  // Intel HEX only
    int64_t physStart = kBuf;
};

// sumSlot is the integer the loader receives by pointer, apart from the record.
struct Outcome {
    int32_t result;
    Bytes file;
    PrjFileInfo info;
    int32_t sumSlot;
};

class RecordImport : public ::testing::Test {
protected:
    tvktest::TempDir dir;
    std::string dataPath = dir.path() + "/data.txt";

    Outcome Import(bool hex, const std::string& text, int64_t physStart, int64_t srcStart) {
        // A fresh project for each import makes every case start from the same file. A tail of
        // kFileEnd - kBuf - 64 = 16 bytes makes it end at kFileEnd.
        TestProject prj(dir.path(), kBuf, 64, kFileEnd - kBuf - 64);
        tvktest::WriteFile(dataPath, text);
        Outcome out{};
        out.info = prj.Info();
        // The nonzero preset shows whether the loader writes the slot: Check expects 0 after Intel
        // HEX and 12345 kept after S-records.
        out.sumSlot = 12345;
        const auto load = hex ? LoadHexFile : LoadSrecFile;
        out.result = load(tvkimp::Wide(dataPath).c_str(), prj.wpath().c_str(), 3, physStart, srcStart, &out.sumSlot, 1,
                          &out.info);
        out.file = prj.Read();
        return out;
    }

    void Check(bool hex, const Case& c) {
        SCOPED_TRACE(c.name);
        const Outcome out = Import(hex, c.text, c.physStart, c.srcStart);
        // This rewrites the project file after out.file was read, and it is used only for its
        // initial bytes to patch into the expectation.
        TestProject prj(dir.path(), kBuf, 64, kFileEnd - kBuf - 64);
        Bytes expected = prj.initial();
        for (const Write& w : c.writes) std::copy(w.bytes.begin(), w.bytes.end(), expected.begin() + w.at);
        EXPECT_EQ(out.result, c.result);
        EXPECT_TRUE(tvkimp::SameBytes(out.file, expected));
        EXPECT_EQ(out.info.lowAddr, c.lowAddr);
        if (hex) {
            EXPECT_EQ(out.info.byteSum, c.byteSum);
            EXPECT_EQ(out.sumSlot, 0);
        } else {
            EXPECT_EQ(out.info.byteSum, static_cast<int32_t>(0xCCCCCCCC));  // untouched
            EXPECT_EQ(out.sumSlot, 12345);
        }
    }
};

TEST_F(RecordImport, IntelHex) {
    // The length is 1 colon, 8 header digits, 2 digits per data byte and 2 checksum digits: 1 + 8
    // + 242 + 2 = 253, and 255 for 122 bytes.
    const std::string line121 = H(0, 0, Counting(121, 0));  // 253 characters
    const std::string line122 = H(0, 0, Counting(122, 0));  // 255 characters
    // The newline is dropped so that padding can bring the line to 254 or 255 characters before
    // its end.
    const std::string body121 = line121.substr(0, line121.size() - 1);
    // Going by these cases, byteSum counts only the bytes that reach the file, and the result is
    // the code of the last failing line: a mismatch then a bad line gives 3, and a bad line then a
    // mismatch gives 2. The offset is physStart + address - srcStart: in "huge starts cancel",
    // address 5 lands at 2005. In "121 data bytes fit a line", only bytes 0..79 fit before 2080,
    // and they sum to 3160.
    const Case cases[] = {
        {"linear base", ":020000040001F9\n:0100000041BE\n", 0x10000, 0, {{kBuf, {0x41}}}, 0x10000, 0x41},
        {"segment base", ":020000021000EC\n:0100000041BE\n", 0x10000, 0, {{kBuf, {0x41}}}, 0x10000, 0x41},
        {"both bases add",
         ":020000040001F9\n:020000021000EC\n:0100000041BE\n",
         0x20000,
         0,
         {{kBuf, {0x41}}},
         0x20000,
         0x41},
        {"a later base replaces the earlier",
         H(4, 0, {0, 2}) + H(4, 0, {0, 1}) + H(0, 0, {7}),
         0x10000,
         0,
         {{kBuf, {7}}},
         0x10000,
         7},
        {"straddles srcStart", H(0, 0xFE, {1, 2, 3, 4}), 0x100, 0, {{kBuf, {3, 4}}}, 0xFE, 7},
        {"wholly below srcStart lowers lowAddr only",
         H(0, 0x10, {9, 9}) + H(0, 0x120, {5}),
         0x100,
         0,
         {{kBuf + 0x20, {5}}},
         0x10,
         5},
        {"empty record at srcStart", H(0, 0x100, {}), 0x100, 0, {}, 0x100, 0},
        {"any address order, later wins", H(0, 2, {7, 8}) + H(0, 0, {1, 2, 3}), 0, 0, {{kBuf, {1, 2, 3, 8}}}, 0, 21},
        {"cut at the file's end",
         H(0, 76, Counting(8, 1)) + H(0, 80, {9}),
         0,
         0,
         {{kFileEnd - 4, Counting(4, 1)}},
         76,
         10},
        {"into the file beyond the buffer", H(0, 64, {1, 2}), 0, 0, {{kBuf + 64, {1, 2}}}, 64, 3},
        {"address near 2^32 does not wrap",
         H(4, 0, {0xFF, 0xFF}) + H(0, 0xFFFE, {1, 2, 3, 4}),
         0xFFFFFFFE,
         0,
         {{kBuf, {1, 2, 3, 4}}},
         0xFFFFFFFE,
         10},
        {"sum of bytes written", H(0, 0, {0xFF, 0x01}), 0, 0, {{kBuf, {0xFF, 0x01}}}, 0, 256},
        {"bytes not written are not summed",
         H(0, 0, {0x80, 0x40}) + H(0, 80, {1, 2, 3}),
         1,
         0,
         {{kBuf, {0x40}}, {kFileEnd - 1, {1}}},
         0,
         0x41},
        {"checksum mismatch is still written", ":0100000041BF\n", 0, 2, {{kBuf, {0x41}}}, 0, 0x41},
        {"mismatched base is still taken",
         ":020000040001F8\n:0100000041BE\n",
         0x10000,
         2,
         {{kBuf, {0x41}}},
         0x10000,
         0x41},
        {"mismatch, then a bad line", ":0100000041BF\nx\n", 0, 3, {{kBuf, {0x41}}}, 0, 0x41},
        {"bad line, then a mismatch", "x\n:0100000041BF\n", 0, 2, {{kBuf, {0x41}}}, 0, 0x41},
        {"empty line", H(0, 0, {1}) + "\n" + H(0, 1, {2}), 0, 3, {{kBuf, {1, 2}}}, 0, 3},
        {"lines after the end record are not read",
         H(0, 0, {1}) + ":00000001FF\nx\n" + H(0, 1, {2}),
         0,
         0,
         {{kBuf, {1}}},
         0,
         1},
        {"end record needs no checksum", ":00000001\n" + H(0, 0, {1}), 0, 0, {}, 0xFFFFFFFF, 0},
        {"type 3", H(3, 0, {0, 0, 0x10, 0}), 0, 3, {}, 0xFFFFFFFF, 0},
        {"type 5 is passed over unchecked", ":04000005000000000F\n", 0, 0, {}, 0xFFFFFFFF, 0},
        {"type 6", H(6, 0, {1}), 0, 3, {}, 0xFFFFFFFF, 0},
        {"lower-case digits, CR LF", ":0100000041be\r\n:0100010042bc\r\n", 0, 0, {{kBuf, {0x41, 0x42}}}, 0, 0x83},
        {"a field that is not hex is not acted on", ":010000004GBE\n", 0, 2, {}, 0xFFFFFFFF, 0},
        {"a record cut short is not acted on", ":0400000041BE\n", 0, 2, {}, 0xFFFFFFFF, 0},
        {"a header cut short", ":0100\n", 0, 2, {}, 0xFFFFFFFF, 0},
        {"a record cut short, then a whole one", ":0400000041\n:0100010042BC\n", 0, 2, {{kBuf + 1, {0x42}}}, 1, 0x42},
        {"a lone CR: the next record is part of the line",
         ":0100000041BE\r:0100010042BC\n",
         0,
         0,
         {{kBuf, {0x41}}},
         0,
         0x41},
        {"last line without a line end", H(0, 0, {1}) + ":0100010042BC", 0, 0, {{kBuf, {1, 0x42}}}, 0, 0x43},
        {"121 data bytes fit a line", line121, 0, 0, {{kBuf, Counting(64 + 16, 0)}}, 0, 3160},
        {"254 characters then CR LF", body121 + " \r\n", 0, 0, {{kBuf, Counting(80, 0)}}, 0, 3160},
        {"255 characters: the line end is a piece of its own",
         body121 + "  \n",
         0,
         3,
         {{kBuf, Counting(80, 0)}},
         0,
         3160},
        {"122 data bytes: the record is read, its line end is not", line122, 0, 3, {{kBuf, Counting(80, 0)}}, 0, 3160},
        {"0x1A ends the text", H(0, 0, {1}) + "\x1A" + "x\n", 0, 0, {{kBuf, {1}}}, 0, 1},
        {"physStart below the file's start", H(0, 0, {1, 2, 3}), 0, 0, {{0, {2, 3}}}, 0, 5, -1},
        {"huge starts", H(0, 0, {1}), INT64_MIN, 0, {}, 0, 0, 0},
        {"huge starts cancel", H(0, 5, {1}), INT64_MIN, 0, {{kBuf + 5, {1}}}, 5, 1, INT64_MIN + kBuf},
        {"srcStart past every address", H(0, 0xFFFF, {1}), INT64_MAX, 0, {}, 0xFFFF, 0},
        {"physStart past the file", H(0, 0, {1}), 0, 0, {}, 0, 0, INT64_MAX},
        {"empty file", "", 0, 0, {}, 0xFFFFFFFF, 0},
    };
    // Each case imports into a fresh project and compares the whole file, guard bytes included.
    for (const Case& c : cases) Check(true, c);
}

TEST_F(RecordImport, MotorolaSRecords) {
    // The byteSum column is not checked here; instead, Check expects the record's byteSum left at
    // its 0xCC fill and sumSlot kept at 12345. In the straddling case, address 0x100 + 78 lands at
    // 2078, so only 4 and 5 fit before 2080.
    const Case cases[] = {
        {"S1", "S104000041BA\n", 0, 0, {{kBuf, {0x41}}}, 0, 0},
        {"S2 and S3", S('2', 0x010010, {1, 2}) + S('3', 0x01000000, {3}), 0x01000000, 0, {{kBuf, {3}}}, 0x010010, 0},
        {"header, count and termination records are passed over",
         "S00600004844521B\n" + S('1', 0, {1}) + "S5030001FB\nS9030000FC\n" + S('1', 1, {2}),
         0,
         0,
         {{kBuf, {1, 2}}},
         0,
         0},
        {"other types are not checked", "S5030001FF\nS7050000000000\nS8\nS\n", 0, 0, {}, 0xFFFFFFFF, 0},
        {"count 0 is passed over", "S100\n", 0, 0, {}, 0xFFFFFFFF, 0},
        {"count without room for the checksum", "S1020000\n", 0, 2, {}, 0xFFFFFFFF, 0},
        {"no data bytes", "S1030010EC\n", 0, 0, {}, 0x10, 0},
        {"checksum mismatch is still written", "S104000041BB\n", 0, 2, {{kBuf, {0x41}}}, 0, 0},
        {"mismatch, then a bad line", "S104000041BB\nx\n", 0, 3, {{kBuf, {0x41}}}, 0, 0},
        {"lower-case start", "s104000041BA\n", 0, 3, {}, 0xFFFFFFFF, 0},
        {"empty line", "\n", 0, 3, {}, 0xFFFFFFFF, 0},
        {"a record cut short", "S1050000\n", 0, 2, {}, 0xFFFFFFFF, 0},
        {"a record cut short, then a whole one", "S1050000\nS104000142B8\n", 0, 2, {{kBuf + 1, {0x42}}}, 1, 0},
        {"a lone CR: the next record is part of the line",
         "S104000041BA\rS104000142B8\n",
         0,
         0,
         {{kBuf, {0x41}}},
         0,
         0},
        {"last line without a line end", "S104000041BA\nS104000142B8", 0, 0, {{kBuf, {0x41, 0x42}}}, 0, 0},
        {"a field that is not hex", "S10400004XBA\n", 0, 2, {}, 0xFFFFFFFF, 0},
        {"below srcStart, straddling, past the end",
         S('1', 0x10, {9}) + S('1', 0xFF, {1, 2, 3}) + S('1', 0x100 + 78, {4, 5, 6}),
         0x100,
         0,
         {{kBuf, {2, 3}}, {kFileEnd - 2, {4, 5}}},
         0x10,
         0},
        {"S3 address near 2^32 does not wrap",
         S('3', 0xFFFFFFFF, {1, 2}),
         0xFFFFFFFF,
         0,
         {{kBuf, {1, 2}}},
         0xFFFFFFFF,
         0},
        {"reads every line: no end record",
         S('1', 0, {1}) + S('9', 0, {}) + S('1', 1, {2}),
         0,
         0,
         {{kBuf, {1, 2}}},
         0,
         0},
        {"CR LF", "S104000041BA\r\nS104000142B8\r\n", 0, 0, {{kBuf, {0x41, 0x42}}}, 0, 0},
        {"empty file", "", 0, 0, {}, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) Check(false, c);
}

// Files of several read blocks: lines cross the blocks' edges, runs of
// records that continue one another are written together, and records out
// of order between them reposition the file.
TEST_F(RecordImport, LongFilesMatchRecordByRecordPlacement) {
    // A buffer of 120000 bytes holds 7500 records at a 16-byte stride; records of 14 or 15 bytes
    // leave kFill bytes between them.
    constexpr int64_t kOffset = 2000;
    constexpr size_t kSize = 120000;
    for (bool hex : {true, false}) {
        SCOPED_TRACE(hex ? "Intel HEX" : "S-records");
        TestProject prj(dir.path(), kOffset, kSize, 16);
        Bytes expected = prj.initial();
        std::string text;
        uint32_t linear = 0xFFFFFFFF;
        for (size_t rec = 0; rec < kSize / 16; ++rec) {
            // Every 97th record goes to an earlier place, over older data.
            const uint32_t addr = static_cast<uint32_t>(rec % 97 == 96 ? (rec * 7919 % (rec + 1)) * 16 : rec * 16);
            const size_t n = 16 - rec % 3;
            Bytes data(n);
            for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(rec * 31 + i);
            std::string line;
            if (hex) {
                // A type-4 record is emitted whenever the upper 16 address bits change. linear
                // starts at 0xFFFFFFFF, so the first record gets one, and addresses up to 7499 *
                // 16 = 119984 need a second.
                if (addr >> 16 != linear) {
                    linear = addr >> 16;
                    text += H(4, 0, {static_cast<uint8_t>(linear >> 8), static_cast<uint8_t>(linear)});
                }
                line = H(0, addr & 0xFFFF, data);
            } else {
                line = S('2', addr, data);
            }
            // A CR goes before the closing newline of every fifth line.
            if (rec % 5 == 0) line.insert(line.size() - 1, "\r");  // some CR LF line ends
            text += line;
            // The expectation is patched in file order, so a repositioned record overwrites older
            // data, as the loader is expected to do.
            std::copy(data.begin(), data.end(), expected.begin() + kOffset + addr);
        }
        // This checks that the generated text is longer than 3 * 65536 characters.
        ASSERT_GT(text.size(), 3u * 65536);
        tvktest::WriteFile(dataPath, text);
        PrjFileInfo info = prj.Info();
        int32_t sumSlot = 0;
        const auto load = hex ? LoadHexFile : LoadSrecFile;
        // With physStart kOffset and srcStart 0, address 0 lands at the buffer's start.
        EXPECT_EQ(load(tvkimp::Wide(dataPath).c_str(), prj.wpath().c_str(), 0, kOffset, 0, &sumSlot, 0, &info), 0);
        EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), expected));
        EXPECT_EQ(info.lowAddr, 0u);
    }
}

// Data fields are decoded many at a time: every character, as the high
// and as the low digit of a field, at places that go round a 32-byte
// record's data, among digits of either case, is taken as one digit or
// refuses the record.
TEST_F(RecordImport, EveryCharacterInTheData) {
    constexpr int64_t kOffset = 2000;
    constexpr size_t kRecord = 32;
    // Each character value gets two 32-byte records at addresses (2c + low) * 32, so no records
    // overlap: 2 * 256 * 32 = 16384 bytes.
    constexpr size_t kSize = 2 * 256 * kRecord;
    auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    for (bool hex : {true, false}) {
        SCOPED_TRACE(hex ? "Intel HEX" : "S-records");
        TestProject prj(dir.path(), kOffset, kSize, 16);
        Bytes expected = prj.initial();
        std::string text;
        uint32_t lowAddr = 0xFFFFFFFF;
        uint32_t byteSum = 0;
        for (int c = 0; c < 256; ++c) {
            if (c == '\n' || c == 0x1A) continue;  // a line end, the end of the text
            for (size_t low = 0; low < 2; ++low) {
                const uint32_t addr = static_cast<uint32_t>(2 * c + low) * kRecord;
                const Bytes data = Counting(kRecord, static_cast<uint8_t>(c * 5 + low));
                std::string line = hex ? H(0, addr, data) : S('3', addr, data);
                // The case alternates in pairs of character values: 0 and 1 are upper case, 2 and
                // 3 are lower case. The leading S is restored, because a lower-case s refuses the
                // line, as the "lower-case start" case shows.
                if (c / 2 % 2 == 1) {
                    for (char& ch : line) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    if (!hex) line[0] = 'S';
                }
                // Data begins after ':' and eight header digits for Intel HEX. For S3 it begins
                // after 'S', the type, two count digits and eight address digits.
                const size_t dataAt = hex ? 9 : 12;
                // The character replaces digit `low` of data field c % 32; for 'G' (71) with low
                // 0, that is the high digit of field 7. The checksum is not recomputed, and the
                // expected overall result is 2.
                line[dataAt + 2 * (static_cast<size_t>(c) % kRecord) + low] = static_cast<char>(c);
                text += line;
                // A record holding a non-digit is not written, its bytes are not summed and its
                // address does not lower lowAddr.
                if (digit(static_cast<char>(c)) < 0) continue;  // not acted on
                Bytes written(kRecord);
                for (size_t i = 0; i < kRecord; ++i) {
                    const char* field = &line[dataAt + 2 * i];
                    // The expected bytes are decoded from the altered line with the same digit
                    // rules, so a substituted valid digit changes the value written.
                    written[i] = static_cast<uint8_t>(digit(field[0]) << 4 | digit(field[1]));
                    byteSum += written[i];
                }
                std::copy(written.begin(), written.end(), expected.begin() + kOffset + addr);
                lowAddr = std::min(lowAddr, addr);
            }
        }
        tvktest::WriteFile(dataPath, text);
        PrjFileInfo info = prj.Info();
        int32_t sumSlot = 0;
        const auto load = hex ? LoadHexFile : LoadSrecFile;
        EXPECT_EQ(load(tvkimp::Wide(dataPath).c_str(), prj.wpath().c_str(), 0, kOffset, 0, &sumSlot, 0, &info), 2);
        EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), expected));
        EXPECT_EQ(info.lowAddr, lowAddr);
        if (hex) {
            EXPECT_EQ(info.byteSum, static_cast<int32_t>(byteSum));
        }
    }
}

TEST_F(RecordImport, FilesThatDoNotOpenGiveOne) {
    TestProject prj(dir.path(), kBuf, 64);
    const std::wstring missing = tvkimp::Wide(dir.path() + "/missing");
    tvktest::WriteFile(dataPath, "S104000041BA\n");
    for (bool hex : {true, false}) {
        const auto load = hex ? LoadHexFile : LoadSrecFile;
        // Each loader is tried with a missing data file and with a missing project file.
        for (const auto& [src, dst] : {std::pair{missing, prj.wpath()}, std::pair{tvkimp::Wide(dataPath), missing}}) {
            PrjFileInfo info = prj.Info();
            int32_t sumSlot = 7;
            EXPECT_EQ(load(src.c_str(), dst.c_str(), 0, kBuf, 0, &sumSlot, 0, &info), 1);
            // Even on failure, lowAddr reads 0xFFFFFFFF rather than the fill and byteSum keeps its
            // fill. The HEX loader zeroes sumSlot, while the S-record loader leaves it.
            EXPECT_EQ(info.lowAddr, 0xFFFFFFFFu);
            EXPECT_EQ(info.byteSum, static_cast<int32_t>(0xCCCCCCCC));
            EXPECT_EQ(sumSlot, hex ? 0 : 7);
        }
    }
    EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), prj.initial()));
    // The missing project file is not created by the attempt.
    EXPECT_FALSE(tvktest::FileExists(dir.path() + "/missing"));
}

}  // namespace
