// POF import: each case is a POF file built here, the device and the
// expansion flag, and what the whole project file, the result and the sum
// must show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "project/import_fixture.h"
#include "project/import_pof.h"

namespace {

using tvk::project::LoadPofFile;
using tvk::project::PofEndConstant;
using tvkimp::Bytes;
using tvkimp::TestProject;

// TestProject's default tail adds 16 guard bytes after the buffer, so the file ends at 2080.
constexpr int64_t kBuf = 2000;  // buffer of 64 bytes; 16 guard bytes follow

// Builds a POF file: the 12-byte header, then packets.
class Pof {
public:
    // The magic is padded with zeros to 12 bytes, and a longer magic is cut to 12.
    explicit Pof(const std::string& magic = "POF") : bytes_(magic.begin(), magic.end()) { bytes_.resize(12, 0); }
    Pof& Packet(int16_t tag, int32_t length, const Bytes& body) {
        // The six-byte packet header holds the tag's low byte and then its high byte, followed by
        // the 32-bit length through tvk::StoreI32.
        uint8_t h[6] = {static_cast<uint8_t>(tag), static_cast<uint8_t>(static_cast<uint16_t>(tag) >> 8)};
        tvk::StoreI32(h + 2, length);
        bytes_.insert(bytes_.end(), h, h + 6);
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        return *this;
    }
    // Here the length matches the body; the three-argument form lets a test give a length that the
    // body does not have.
    Pof& Packet(int16_t tag, const Bytes& body) { return Packet(tag, static_cast<int32_t>(body.size()), body); }
    Pof& Name(const std::string& text) { return Packet(2, Bytes(text.begin(), text.end())); }
    // Tag 7; its length field is not used, so it holds garbage here.
    Pof& Seq(uint16_t gapA, uint16_t gapB, uint16_t countA, uint16_t countB, uint16_t mask, uint8_t flags,
             const Bytes& data) {
        // The twelve-byte sub-header holds little-endian 16-bit fields, then the flags and a zero
        // byte. Going by the cases, the gap is gapA * gapB bytes, the count is countA * countB
        // units, and flags 1 selects 16-bit units.
        Bytes body = {Lo(gapA),   Hi(gapA),   Lo(gapB), Hi(gapB), Lo(countA), Hi(countA),
                      Lo(countB), Hi(countB), Lo(mask), Hi(mask), flags,      0};
        body.insert(body.end(), data.begin(), data.end());
        return Packet(7, -1, body);
    }
    Pof& Seq(uint16_t gap, const Bytes& data) {
        // Gap gap * 1, count 1 * size bytes, mask 0xFF, 8-bit units.
        return Seq(gap, 1, 1, static_cast<uint16_t>(data.size()), 0xFF, 0, data);
    }
    Pof& Addressed(uint32_t addr, uint32_t bitCount, const Bytes& data) { return Data(17, addr, bitCount, data); }
    // The address field holds a marker value, because tag 24 writes at physStart whatever it says.
    Pof& AtStart(uint32_t bitCount, const Bytes& data) { return Data(24, 0xDEADBEEF, bitCount, data); }
    Pof& End() { return Packet(8, {}); }
    Pof& Raw(const Bytes& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    static uint8_t Lo(uint16_t v) { return static_cast<uint8_t>(v); }
    static uint8_t Hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
    Pof& Data(int16_t tag, uint32_t addr, uint32_t bitCount, const Bytes& data) {
        // The address is at bytes 0..3 and the bit count at 6..9; the other four bytes stay 0xAB.
        Bytes body(12, 0xAB);  // reserved bytes hold garbage
        tvk::StoreU32(body.data(), addr);
        tvk::StoreU32(body.data() + 6, bitCount);
        body.insert(body.end(), data.begin(), data.end());
        return Packet(tag, body);
    }
    Bytes bytes_;
};

struct Write {
    int64_t at;
    Bytes bytes;
};

struct Case {
    const char* name;
    Bytes pof;
    int32_t result;
    std::vector<Write> writes;
    uint32_t sum;
    const char* devName = "EPM7128";
    uint8_t bitExpand = 0;
    int64_t physStart = kBuf;
};

// Fills a name field; a text of the field's width leaves no NUL in it.
void SetName(char (&field)[60], const char* text) {
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, text, std::min(std::strlen(text), sizeof(field)));
}

// Each byte becomes eight bytes of 0 or 1, least significant bit first: 0xA5 gives 1, 0, 1, 0, 0,
// 1, 0, 1.
Bytes Expanded(const Bytes& data) {
    Bytes out;
    for (uint8_t b : data) {
        for (int k = 0; k < 8; ++k) out.push_back(static_cast<uint8_t>(b >> k & 1));
    }
    return out;
}

class PofImport : public ::testing::Test {
protected:
    tvktest::TempDir dir;
    std::string pofPath = dir.path() + "/data.pof";

    void Check(const Case& c) {
        SCOPED_TRACE(c.name);
        TestProject prj(dir.path(), kBuf, 64);
        tvkimp::WriteBytes(pofPath, c.pof);
        PrjFileInfo info = prj.Info();
        SetName(info.devName, c.devName);
        info.bitExpand = c.bitExpand;
        // This copy of the record is compared byte for byte after the import.
        const PrjFileInfo before = info;
        int32_t sum = 1000;  // added into, never cleared
        EXPECT_EQ(LoadPofFile(prj.call(), tvkimp::Wide(pofPath).c_str(), prj.wpath().c_str(), c.physStart, &sum, &info),
                  c.result);
        EXPECT_EQ(static_cast<uint32_t>(sum), 1000 + c.sum);
        Bytes expected = prj.initial();
        for (const Write& w : c.writes) std::copy(w.bytes.begin(), w.bytes.end(), expected.begin() + w.at);
        EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), expected));
        EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0);  // the record is only read
    }
};

TEST_F(PofImport, HeaderAndDeviceCheck) {
    const Bytes named = {'E', 'P', 'M', '7', '1', '2', '8', 0, 'j', 'u', 'n', 'k'};
    // These cases give result 4 for a magic other than POF, 6 for a name packet naming another
    // device, and 3 for a negative length. Names compare without regard to case, up to the
    // packet's NUL or end. So "EPM7" matches EPM7128, but "EPM7" followed by a NUL does not.
    const Case cases[] = {
        {"lower-case magic", Pof("pof").Seq(0, {5}).bytes(), 0, {{kBuf, {5}}}, 5},
        {"mixed-case magic", Pof("Pof").Seq(0, {5}).bytes(), 0, {{kBuf, {5}}}, 5},
        {"not a POF file", Pof("PFO").Seq(0, {5}).bytes(), 4, {}, 0},
        {"shorter than its magic", {'P', 'O'}, 4, {}, 0},
        {"a short header has no packets", {'P', 'O', 'F', 0}, 0, {}, 0},
        {"header only", Pof().bytes(), 0, {}, 0},
        {"end packet first adds its device's constant", Pof().End().Seq(0, {5}).bytes(), 0, {}, 4224, "epm5064"},
        {"empty device name matches any", Pof().Name("").Seq(0, {5}).bytes(), 0, {{kBuf, {5}}}, 5},
        {"leading characters without a NUL match", Pof().Name("EPM7").Seq(0, {5}).bytes(), 0, {{kBuf, {5}}}, 5},
        {"the same characters with a NUL do not", Pof().Packet(2, {'E', 'P', 'M', '7', 0}).bytes(), 6, {}, 0},
        {"name, NUL and more bytes match", Pof().Packet(2, named).Seq(0, {5}).bytes(), 0, {{kBuf, {5}}}, 5},
        {"case is ignored", Pof().Name("epm7128").Seq(0, {5}).bytes(), 0, {{kBuf, {5}}}, 5},
        {"longer name differs", Pof().Name("EPM7128S").bytes(), 6, {}, 0},
        {"another device after data keeps the data",
         Pof().Seq(0, {5}).Name("EPM9320").Seq(0, {6}).bytes(),
         6,
         {{kBuf, {5}}},
         5},
        {"a 60-character device name without NUL",
         Pof().Name(std::string(60, 'A')).Seq(0, {5}).bytes(),
         0,
         {{kBuf, {5}}},
         5,
         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
        {"a name packet cut short compares what it holds", Pof().Packet(2, 10, {'E', 'P'}).bytes(), 0, {}, 0},
        {"negative length of a name packet", Pof().Packet(2, -1, {}).Seq(0, {5}).bytes(), 3, {}, 0},
    };
    for (const Case& c : cases) Check(c);
}

TEST_F(PofImport, PacketsAndPositions) {
    // The first sequential packet starts at physStart plus its gap, even after a tag 17. Later
    // ones continue from the end of the last data packet: 1 at +1, tag 17 at 10..11, then gap 2
    // gives +14. Expanded data takes eight bytes per byte, but the gap does not scale: 3 + 16 + 4
    // = 23. Writes are kept inside the buffer at both ends, though dropped bytes are still summed.
    const Case cases[] = {
        {"packets after the end packet are not read",
         Pof().Seq(0, {5}).End().Packet(0, {}).bytes(),
         0,
         {{kBuf, {5}}},
         5},
        {"tag 0", Pof().Packet(0, {}).bytes(), 3, {}, 0},
        {"tag 25", Pof().Packet(25, {}).bytes(), 3, {}, 0},
        {"tag -1", Pof().Packet(-1, {}).bytes(), 3, {}, 0},
        {"tag 11 after data keeps the data", Pof().Seq(0, {5}).Packet(11, {}).Seq(0, {6}).bytes(), 3, {{kBuf, {5}}}, 5},
        {"stepped-over tags skip their bytes",
         Pof().Packet(1, {7, 0, 1, 2, 3}).Packet(16, {8, 0}).Packet(3, {}).Seq(0, {5}).bytes(),
         0,
         {{kBuf, {5}}},
         5},
        {"negative length of a stepped-over tag", Pof().Packet(4, -6, {}).bytes(), 3, {}, 0},
        {"two sequential packets with gaps",
         Pof().Seq(1, 3, 1, 2, 0xFF, 0, {1, 2}).Seq(2, 2, 1, 3, 0xFF, 0, {3, 4, 5}).bytes(),
         0,
         {{kBuf + 3, {1, 2}}, {kBuf + 9, {3, 4, 5}}},
         15},
        {"the same expanded",
         Pof().Seq(1, 3, 1, 2, 0xFF, 0, {1, 2}).Seq(2, 2, 1, 3, 0xFF, 0, {3, 4, 5}).bytes(),
         0,
         {{kBuf + 3, Expanded({1, 2})}, {kBuf + 23, Expanded({3, 4, 5})}},
         15,
         "EPM7128",
         1},
        {"tag 17 moves the sequential position",
         Pof().Seq(1, {1}).Addressed(10, 16, {2, 3}).Seq(2, {4}).bytes(),
         0,
         {{kBuf + 1, {1}}, {kBuf + 10, {2, 3}}, {kBuf + 14, {4}}},
         10},
        {"the first sequential packet starts at physStart",
         Pof().Addressed(10, 8, {2}).Seq(1, {1}).bytes(),
         0,
         {{kBuf + 10, {2}}, {kBuf + 1, {1}}},
         3},
        {"tag 24 writes at physStart",
         Pof().Seq(5, {9}).AtStart(16, {1, 2}).bytes(),
         0,
         {{kBuf + 5, {9}}, {kBuf, {1, 2}}},
         12},
        {"expansion of 0xA5", Pof().Seq(0, {0xA5}).bytes(), 0, {{kBuf, {1, 0, 1, 0, 0, 1, 0, 1}}}, 0xA5, "EPM7128", 1},
        {"tag 17 past the buffer's end is cut",
         Pof().Addressed(62, 32, {1, 2, 3, 4}).bytes(),
         0,
         {{kBuf + 62, {1, 2}}},
         10},
        {"tag 17 address near 2^32 stays past the buffer", Pof().Addressed(0xFFFFFFFF, 8, {1}).bytes(), 0, {}, 1},
        {"physStart before the buffer",
         Pof().AtStart(32, {1, 2, 3, 4}).bytes(),
         0,
         {{kBuf, {3, 4}}},
         10,
         "EPM7128",
         0,
         kBuf - 2},
        {"huge gap and count at the end of the file",
         Pof().Seq(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF, 0, {1}).bytes(),
         0,
         {},
         1},
        {"a data packet cut short uses the bytes read",
         Pof().Seq(0, 0, 1, 100, 0xFF, 0, {1, 2, 3}).bytes(),
         0,
         {{kBuf, {1, 2, 3}}},
         6},
        {"a sub-header cut short", Pof().Packet(7, 12, {0, 0, 1, 0, 1}).bytes(), 0, {}, 0},
        {"a packet header cut short", Pof().Seq(0, {5}).Raw({17, 0, 20}).bytes(), 0, {{kBuf, {5}}}, 5},
        {"tag 17 shorter than its sub-header", Pof().Packet(17, 11, Bytes(11, 0)).bytes(), 3, {}, 0},
        {"tag 24 shorter than its sub-header", Pof().Packet(24, -1, {}).bytes(), 3, {}, 0},
    };
    for (const Case& c : cases) Check(c);
}

TEST_F(PofImport, Sums) {
    // Under mask 0xFFFF, an 8-bit 0x80 adds 65408 = 0xFF80, the byte sign-extended and then
    // masked. With 16-bit units under mask 0x00FF, the pair 1, 2 adds 0x0201 & 0xFF = 1, and the
    // lone 3 adds 3. For tag 17, 12 bits in two 0xFF bytes add 255 + 15 = 270, with the last byte
    // cut to four bits. With three bytes for those 12 bits, all 765 are added.
    const Case cases[] = {
        {"8-bit unit 0x80 under mask 0x00FF",
         Pof().Seq(0, 0, 1, 1, 0x00FF, 0, {0x80}).bytes(),
         0,
         {{kBuf, {0x80}}},
         128},
        {"8-bit unit 0x80 under mask 0xFFFF",
         Pof().Seq(0, 0, 1, 1, 0xFFFF, 0, {0x80}).bytes(),
         0,
         {{kBuf, {0x80}}},
         65408},
        {"16-bit units are little-endian pairs",
         Pof().Seq(0, 0, 1, 4, 0xFFFF, 1, {1, 2, 3, 4}).bytes(),
         0,
         {{kBuf, {1, 2, 3, 4}}},
         0x0201 + 0x0403},
        {"16-bit units under a mask, a lone last byte",
         Pof().Seq(0, 0, 1, 3, 0x00FF, 1, {1, 2, 3}).Seq(0, {9}).bytes(),
         0,
         {{kBuf, {1, 2, 3, 9}}},
         1 + 3 + 9},
        {"tag 17, 12 bits in 2 bytes", Pof().Addressed(0, 12, {0xFF, 0xFF}).bytes(), 0, {{kBuf, {0xFF, 0xFF}}}, 270},
        {"tag 17, 12 bits in 3 bytes adds all",
         Pof().Addressed(0, 12, {0xFF, 0xFF, 0xFF}).bytes(),
         0,
         {{kBuf, {0xFF, 0xFF, 0xFF}}},
         765},
        {"tag 17, whole bytes", Pof().Addressed(0, 16, {0xFF, 0x7F}).bytes(), 0, {{kBuf, {0xFF, 0x7F}}}, 382},
        {"tag 24, 12 bits in 2 bytes", Pof().AtStart(12, {0xFF, 0xFF}).bytes(), 0, {{kBuf, {0xFF, 0xFF}}}, 255},
        {"tag 24, 12 bits in 1 byte adds all", Pof().AtStart(12, {0xFF}).bytes(), 0, {{kBuf, {0xFF}}}, 255},
        {"bytes dropped past the buffer are summed", Pof().Addressed(64, 8, {7}).bytes(), 0, {}, 7},
        {"end constant after data", Pof().Seq(0, {5}).End().bytes(), 0, {{kBuf, {5}}}, 5 + 1520512, "EPM5192"},
    };
    for (const Case& c : cases) Check(c);
}

// A packet larger than the areas that data is streamed through, written
// as it is and expanded.
TEST_F(PofImport, LargePacketsAreWrittenWhole) {
    // 150000 bytes are 375 * 400 one-byte units. The gap 5 * 2 = 10 puts them at kBuf + 10, and
    // the buffer is sized to end just after them.
    constexpr size_t kData = 150000;  // 375 x 400 units
    Bytes data(kData);
    uint32_t sum = 0;
    for (size_t i = 0; i < kData; ++i) {
        data[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
        sum += data[i];
    }
    for (uint8_t expand : {0, 1}) {
        SCOPED_TRACE(expand != 0 ? "expanded" : "as it is");
        const Bytes written = expand != 0 ? Expanded(data) : data;
        TestProject prj(dir.path(), kBuf, static_cast<int64_t>(written.size()) + 10);
        tvkimp::WriteBytes(pofPath, Pof().Seq(5, 2, 375, 400, 0x00FF, 0, data).bytes());
        PrjFileInfo info = prj.Info();
        info.bitExpand = expand;
        int32_t slot = 0;
        EXPECT_EQ(LoadPofFile(prj.call(), tvkimp::Wide(pofPath).c_str(), prj.wpath().c_str(), kBuf, &slot, &info), 0);
        EXPECT_EQ(static_cast<uint32_t>(slot), sum);
        // Expanded, the packet writes 1200000 bytes, while the sum still adds the packet's own
        // bytes.
        EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), prj.With(kBuf + 10, written)));
    }
}

TEST(PofEndConstants, WholeNamesIgnoringCase) {
    // Only whole names match, and case is ignored: a prefix such as EPM506, a longer EPM5064A or
    // an empty name gives 0.
    char name[60] = {};
    const struct {
        const char* name;
        uint32_t value;
    } cases[] = {
        {"EPM5064", 4224},
        {"epm5128", 71296},
        {"EPM5130(84-PIN)", 115672},
        {"EPM5130(100-pin)", 38152},
        {"EPM5192", 1520512},
        {"eps464", 120},
        {"EPM506", 0},
        {"EPM5064A", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SetName(name, c.name);
        EXPECT_EQ(PofEndConstant(name), c.value) << c.name;
    }
    std::memset(name, 'E', sizeof(name));  // no NUL inside the field
    EXPECT_EQ(PofEndConstant(name), 0u);
}

TEST_F(PofImport, FilesThatDoNotOpenAndBuffersThatDoNotExistGiveOne) {
    TestProject prj(dir.path(), kBuf, 64);
    tvkimp::WriteBytes(pofPath, Pof().Seq(0, {5}).bytes());
    const std::wstring missing = tvkimp::Wide(dir.path() + "/missing");
    PrjFileInfo info = prj.Info();
    int32_t sum = 77;
    EXPECT_EQ(LoadPofFile(prj.call(), missing.c_str(), prj.wpath().c_str(), kBuf, &sum, &info), 1);
    EXPECT_EQ(LoadPofFile(prj.call(), tvkimp::Wide(pofPath).c_str(), missing.c_str(), kBuf, &sum, &info), 1);
    // The project was built with only buffer 0, so index 4 also makes the import return 1.
    info.bufIndex = 4;
    EXPECT_EQ(LoadPofFile(prj.call(), tvkimp::Wide(pofPath).c_str(), prj.wpath().c_str(), kBuf, &sum, &info), 1);
    // None of the three failures adds to the sum or changes the project file.
    EXPECT_EQ(sum, 77);
    EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), prj.initial()));
    EXPECT_FALSE(tvktest::FileExists(dir.path() + "/missing"));
}

}  // namespace
