// Settings and information commands.

#include <chrono>
#include <thread>

#include "link/link_fixture.h"
#include "link/protocol.h"
#include "project_builder.h"

namespace {

using namespace tvk::protocol;

using tvkprj::Pattern;
using tvkprj::ProjectBuilder;
using tvksim::Msg;
using tvktest::LinkTest;
using tvktest::Record;

// Offset in the 1336-byte configuration block where Setpar's bytes start: 688 + 32, so they cover
// the second half of the 64 cfgBytes that sit from 688 on.
constexpr size_t kParBytes = 720;  // in the configuration block

class Settings : public LinkTest {
protected:
    std::vector<uint8_t> cfg = Pattern(64, 11);  // cfgBytes as the file holds them
    void SetUpProject() {
        Open();
        ProjectBuilder b;
        // Each setting is read back later: CheckSum answers -123456, GetValidUnit answers mask 3,
        // and GetOpt gives Read for 1, the empty entry for 3 and Verify for 4.
        b.OpList("Read,Program,,Verify").Checksum(-123456).CfgBytes(cfg).ChannelMask(3);
        ASSERT_TRUE(b.Write(work + "/a.prj"));
        Load();
    }
    // The configuration block that went out after its record.
    std::vector<uint8_t> SentBlock() {
        // Expects a download-config record whose value 1336 is the block length, then takes the
        // next packet as the block; a missing record returns an empty vector, so the caller's size
        // check fails.
        auto record = prog->Next();
        EXPECT_TRUE(record.has_value());
        if (!record) return {};
        EXPECT_EQ(record->data, Record(kCmdDownload, kDownloadConfig, 1336, ""));
        auto block = prog->Next();
        EXPECT_TRUE(block.has_value());
        return block ? block->data : std::vector<uint8_t>{};
    }
};

// Setpar reads hex digit pairs. A trailing odd digit is dropped, as '0102A' and '7' show. '-1'
// writes 0xFF, 'G1' writes 0x00 and ' 5' writes 0x05. 200 digits write only 65 bytes.
TEST_F(Settings, SetparWritesPairsFromParBytesOn) {
    SetUpProject();
    const struct {
        std::string param;
        std::vector<uint8_t> expected;  // bytes from parBytes on
    } cases[] = {
        {"0102A0", {0x01, 0x02, 0xA0}},
        {"0102A", {0x01, 0x02}},
        {"7", {}},
        {"-1", {0xFF}},
        {"G1", {0x00}},
        {" 5", {0x05}},
        {std::string(200, 'E'), std::vector<uint8_t>(65, 0xEE)},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> before;
        // Setpar with no parameter resends the block unchanged, so each case compares against the
        // block left by the case before it.
        ASSERT_EQ(lib->Call(1, "Setpar", "").text, "setpar_ok");  // sends the current block
        before = SentBlock();
        ASSERT_EQ(before.size(), 1336u);
        const auto a = lib->Call(1, "Setpar", c.param.c_str());
        EXPECT_EQ(a.text, "setpar_ok");
        auto block = SentBlock();
        std::vector<uint8_t> expected = before;
        // Only c.expected.size() bytes from offset 720 may change; every other byte must match the
        // earlier block.
        std::copy(c.expected.begin(), c.expected.end(), expected.begin() + kParBytes);
        EXPECT_TRUE(block == expected) << c.param;
    }
    EXPECT_TRUE(Logged("[1] setpar ok"));
    // Getret prints only the 32 parameter bytes.
    EXPECT_EQ(lib->Call(1, "Getret").text, std::string(20, 'E') + "\t\t\t\t\t" + std::string(20, 'E') + "\t\t\t\t\t" +
                                               std::string(20, 'E') + "\t\t\t\t\t" + "EEEE");
    // The project file is not changed; the next load sends its bytes again.
    EXPECT_EQ(lib->Call(1, "LoadPrj", "a.prj").text, "LOADPRJ_OK");
    // Reloading puts the file's 64 cfgBytes back at 688, whatever Setpar wrote over them.
    const auto reloaded = SentBlock();
    ASSERT_EQ(reloaded.size(), 1336u);
    EXPECT_TRUE(std::equal(cfg.begin(), cfg.end(), reloaded.begin() + 688));
}

TEST_F(Settings, GetretLayoutAndConfigReadBack) {
    Open();
    const std::string zeros = std::string(20, '0') + "\t\t\t\t\t" + std::string(20, '0') + "\t\t\t\t\t" +
                              std::string(20, '0') + "\t\t\t\t\t0000";
    auto a = lib->Call(1, "Getret");
    EXPECT_EQ(a.text, zeros);
    // Thirty-two bytes make 64 hex digits, printed as groups of 20, 20, 20 and 4 with five tabs
    // after each group of 20: 20+5+20+5+20+5+4 = 79.
    EXPECT_EQ(a.text.size(), 79u);
    std::vector<uint8_t> back(64);
    for (int i = 0; i < 64; ++i) back[i] = static_cast<uint8_t>(0xC0 + i % 16);
    ASSERT_TRUE(prog->DeliverConfig(back));
    Sync();
    a = lib->Call(1, "Getret");
    // back[32] is 0xC0 + 32 % 16 = 0xC0, so Getret starts at byte 32 of the read-back.
    EXPECT_EQ(a.text.substr(0, 10), "C0C1C2C3C4");  // bytes 32.. of the read-back
    ASSERT_EQ(lib->Call(1, "Setpar", "").text, "setpar_ok");
    const auto block = SentBlock();
    ASSERT_EQ(block.size(), 1336u);
    // The read-back replaces the project's cfgBytes at 688 in the next block sent.
    EXPECT_TRUE(std::equal(back.begin(), back.end(), block.begin() + 688));
}

TEST_F(Settings, SetparRecordNotSent) {
    Open();
    prog->DisconnectPipe(tvksim::kCmd);
    ASSERT_TRUE(prog->WaitPipeClosed(tvksim::kCmd));
    const auto a = lib->Call(1, "Setpar", "01");
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(a.code, 0);
    EXPECT_FALSE(Logged("[1] setpar ok"));
}

// Values are read as hex and must be nonzero and fit 16 bits. '10000' is 0x10000, one past 'FFFF',
// which is accepted. Refusals answer -2 and send nothing.
TEST_F(Settings, SetChannelsBoundsAndEcho) {
    SetUpProject();
    for (const char* bad : {"10000", "0", "-1", "", "zz", "FFFFFFFFFF"}) {
        const auto a = lib->Call(1, "SetChannels", bad);
        EXPECT_EQ(a.text, "ERR_INVALID_PARAMETER") << bad;
        EXPECT_EQ(a.code, -2);
    }
    EXPECT_TRUE(Traffic(150).empty());
    EXPECT_EQ(lib->Call(1, "GetValidUnit").code, 3);
    // The command name matches in any case, and the answer repeats it as typed with _OK appended.
    auto a = lib->Call(1, "setchannels", "FFFF");
    EXPECT_EQ(a.text, "setchannels_OK");
    auto block = SentBlock();
    ASSERT_EQ(block.size(), 1336u);
    EXPECT_EQ(block[487], 0xFF);
    EXPECT_EQ(block[1212], 0xFF);
    EXPECT_EQ(block[1213], 0xFF);
    a = lib->Call(1, "SetChannels", "0x1F");
    EXPECT_EQ(a.text, "SetChannels_OK");
    SentBlock();
    EXPECT_EQ(lib->Call(1, "GetValidUnit").code, 31);
}

// Malformed or out-of-range addresses answer Invalid_IP without traffic. Accepted ones go out as
// records carrying the text, and the getters show only what the programmer reports back.
TEST_F(Settings, AddressesAreCheckedSentAndReportedApart) {
    Open();
    for (const char* bad :
         {"10.1.2", "1.2.3.4.5", "255.255.255.255", "a.b.c.d", "100.100.100.100.", "", "1111.1111.1111.111111"}) {
        EXPECT_EQ(lib->Call(1, "SetClientIP", bad).text, "Invalid_IP") << bad;
    }
    EXPECT_TRUE(Traffic(150).empty());
    auto a = lib->Call(1, "SetClientIP", "10.1.2.3");
    EXPECT_EQ(a.text, "SetClientIP_ok");
    a = lib->Call(1, "SetServerIP", "192.168.100.200");
    EXPECT_EQ(a.text, "SetServerIP_ok");
    const auto t = Traffic();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].data, Record(kCmdSetAddress, kSetClientAddress, 0, "10.1.2.3"));
    EXPECT_EQ(t[1].data, Record(kCmdSetAddress, kSetServerAddress, 0, "192.168.100.200"));
    EXPECT_TRUE(Logged("[1] SetServerIP:192.168.100.200"));
    EXPECT_EQ(lib->Call(1, "GetClientIP").text, "");  // only what the programmer reports
    ASSERT_TRUE(prog->SendMessages(
        {Msg(kAddressReport, kClientAddress, "10.9.9.9"), Msg(kAddressReport, kServerAddress, "10.8.8.8")}));
    Sync();
    EXPECT_EQ(lib->Call(1, "GetClientIP").text, "10.9.9.9");
    EXPECT_EQ(lib->Call(1, "GetServerIP").text, "10.8.8.8");
}

// GetDevSN answers empty while the serial has 6 characters, and such a call takes at least 190 ms;
// once a 12-character serial arrives it answers within 150 ms.
TEST_F(Settings, InformationAnswers) {
    SetUpProject();
    EXPECT_EQ(lib->Call(1, "GetDevSN").text, "");  // the fixture's serial has 6 characters
    auto start = std::chrono::steady_clock::now();
    lib->Call(1, "GetDevSN");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    ASSERT_TRUE(prog->SendIdentity("SN1234567890"));
    Sync();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(lib->Call(1, "GetDevSN").text, "SN1234567890");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

    EXPECT_EQ(lib->Call(1, "CheckSum").code, -123456);

    // The parameter is a decimal index. Unparseable text counts as 0 and gives Auto, an empty list
    // entry and 15 give empty text, and anything outside 0..15 is an invalid parameter.
    const struct {
        const char* param;
        const char* text;
    } opts[] = {{"0", "Auto"},
                {"1", "Read"},
                {"3", ""},
                {"4", "Verify"},
                {"15", ""},
                {"16", "Invalid parameter"},
                {"-1", "Invalid parameter"},
                {"abc", "Auto"},
                {"99999999999", "Invalid parameter"}};
    for (const auto& o : opts) EXPECT_EQ(lib->Call(1, "GetOpt", o.param).text, o.text) << o.param;

    // GetExtIO's code is the reported sub, 0 before any report. Traffic(100) drains earlier
    // packets, so Next sees the GetExtIo record that the call itself sends.
    EXPECT_EQ(lib->Call(1, "GetExtIO").code, 0);
    ASSERT_TRUE(prog->SendMessage(kExtIoReport, 7, ""));
    Sync();
    Traffic(100);
    EXPECT_EQ(lib->Call(1, "GetExtIO").code, 7);
    auto t = prog->Next();
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->data, Record(kCmdGetExtIo, 0, 0, ""));
}

// A DownPrj record carries the file size and name, and the bytes follow in pieces of at most
// 65536: 0 bytes still send one empty piece, and 65537 bytes send 65536 and 1.
TEST_F(Settings, DownPrjSendsAFileInPieces) {
    Open();
    for (size_t size : {size_t{0}, size_t{65536}, size_t{65537}}) {
        const auto data = Pattern(size, static_cast<uint32_t>(size));
        tvktest::WriteFile(work + "/file.bin", std::string(data.begin(), data.end()));
        const auto a = lib->Call(1, "DownPrj", "file.bin");
        EXPECT_EQ(a.text, "downprj_ok");
        const auto t = Traffic();
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t[0].data, Record(kCmdDownPrj, kDownPrjFile, static_cast<int32_t>(size), "file.bin"));
        std::vector<size_t> pieces;
        std::vector<uint8_t> all;
        for (size_t i = 1; i < t.size(); ++i) {
            pieces.push_back(t[i].data.size());
            all.insert(all.end(), t[i].data.begin(), t[i].data.end());
        }
        const std::vector<size_t> expected = size == 0       ? std::vector<size_t>{0}
                                             : size == 65536 ? std::vector<size_t>{65536}
                                                             : std::vector<size_t>{65536, 1};
        EXPECT_EQ(pieces, expected);
        EXPECT_TRUE(all == data);
    }
    EXPECT_TRUE(Logged("[1] send prj ok"));
}

// A missing file, a directory and an empty name all answer no_such_prj; every refusal answers -4
// and sends nothing.
TEST_F(Settings, DownPrjRefusals) {
    Open();
    tvktest::MakeDir(work + "/folder");
    for (const char* name : {"missing.bin", "folder", ""}) {
        const auto a = lib->Call(1, "DownPrj", name);
        EXPECT_EQ(a.text, "no_such_prj") << name;
        EXPECT_EQ(a.code, -4);
    }
    auto a = lib->Call(1, "DownPrj", std::string(300, 'n').c_str());
    EXPECT_EQ(a.text, "ERR_PATH_TOO_LONG");
    EXPECT_EQ(a.code, -4);
    // 2 GiB cannot travel in the record's 32-bit value.
    const std::string big = work + "/big.bin";
    tvktest::WriteFile(big, "");
    // 0x80000000 is one past INT32_MAX, the largest size the record's int32 value can hold.
    tvktest::ResizeFile(big, 0x80000000ULL);
    a = lib->Call(1, "DownPrj", "big.bin");
    EXPECT_EQ(a.text, "ERR_FILE_TOO_LARGE");
    EXPECT_EQ(a.code, -4);
    EXPECT_TRUE(Traffic(150).empty());
}

}  // namespace
