// The programmer's seek, send, receive and configuration requests.

#include <cerrno>

#include "link/link_fixture.h"
#include "link/protocol.h"
#include "project_builder.h"

namespace {

using namespace tvk::protocol;

using tvkprj::Pattern;
using tvkprj::ProjectBuilder;
using tvktest::LinkTest;

// buf0 fills buffer 0. prj is the project every case loads, with slot 1 running "Read" so the
// simulated programmer's requests are served.
class DataRequests : public LinkTest {
protected:
    std::vector<uint8_t> buf0 = Pattern(300000, 7);
    std::string prj = work + "/a.prj";

    // A project with four buffers: 0 at 2000, 1 at 256 (inside the fixed
    // part on purpose: offsets are not checked), 2 and 3 further on.
    void SetUpProject() {
        Open();
        ProjectBuilder b;
        b.OpList("Read")
            .BufCount(4)
            .Buffer(0, 2000, buf0)
            .BufferEntry(1, 256, 1000)
            .BufferEntry(2, 400000, 10)
            .BufferEntry(3, 500000, 10);
        ASSERT_TRUE(b.Write(prj));
        Load();
        // The run must start, because the requests below are handled only for a running operation.
        ASSERT_EQ(lib->Call(1, "Run", "read").text, "Read_start");
        Traffic(150);
    }
    // Buffer 0's read-back file has no number suffix, while buffer k's ends in k. So ReadBack(3)
    // is "...tmp3".
    std::string ReadBack(int k) {
        return tvktest::ReadFile(work + "/1_readbuf(a.prj).tmp" + (k ? std::to_string(k) : ""));
    }
    // Timestamps are stripped so lines can be compared as exact text.
    std::vector<std::string> TraceLines() {
        std::vector<std::string> out;
        for (const auto& l : tvktest::Lines(env.traceLog(0))) out.push_back(tvktest::StripTime(l));
        return out;
    }
    bool Traced(const std::string& line) {
        const auto lines = TraceLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The mode is set back to temp before the base teardown, because several cases switch to
    // project mode.
    void TearDown() override {
        lib->Call(1, "SetReadSave", "temp");
        LinkTest::TearDown();
    }
};

TEST_F(DataRequests, SeekPlacesBothFilesInTempMode) {
    SetUpProject();
    const std::string before = tvktest::ReadFile(prj);
    // "1F0" is read as hex: logical 496 in buffer 1. Adding buffer 1's offset of 256 gives
    // physical 752.
    ASSERT_TRUE(prog->SendMessage(kSeekRequest, 1, "1F0"));
    ASSERT_TRUE(prog->Deliver(4, {1, 2, 3, 4}));
    Sync();
    EXPECT_TRUE(Traced("m:83:1:1F0 "));
    EXPECT_TRUE(Traced("Seek logical:496 physical:752"));
    const std::string rb1 = ReadBack(1);
    // In temp mode the bytes go to read-back file 1 at the logical address, so its size is 496 + 4
    // = 500.
    ASSERT_EQ(rb1.size(), 500u);
    EXPECT_EQ(rb1.substr(496), std::string("\x01\x02\x03\x04", 4));
    EXPECT_TRUE(tvktest::ReadFile(prj) == before);  // temp mode leaves the project alone
}

TEST_F(DataRequests, ProjectModeWritesThePhysicalAddressAndContinues) {
    SetUpProject();
    const std::string before = tvktest::ReadFile(prj);
    ASSERT_EQ(lib->Call(1, "SetReadSave", "project").text, "SetReadSave_OK");
    ASSERT_TRUE(prog->Seek(1, 0x1F0));
    ASSERT_TRUE(prog->Deliver(3, {9, 9, 9}));
    ASSERT_TRUE(prog->Deliver(2, {8, 8}));  // no new seek: continues behind
    Sync();
    std::string expected = before;
    // In project mode bytes land at the physical address. The first delivery fills 752..754, and
    // the second continues at 755 with no new seek.
    expected.replace(752, 5, "\x09\x09\x09\x08\x08");
    EXPECT_TRUE(tvktest::ReadFile(prj) == expected);
    EXPECT_EQ(ReadBack(1), "");  // read-back files untouched in project mode
}

// Sends read the project file and receives write it: every switch between
// the two is positioned, so nothing is dropped or misplaced.
TEST_F(DataRequests, ProjectModeAlternatesSendAndReceive) {
    SetUpProject();
    ASSERT_EQ(lib->Call(1, "SetReadSave", "project").text, "SetReadSave_OK");
    std::string expected = tvktest::ReadFile(prj);
    // Seek 0x10 in buffer 0 gives physical 2016. The send reads 2016..2025, and the receive then
    // writes 2026..2028.
    ASSERT_TRUE(prog->Seek(0, 0x10));
    ASSERT_TRUE(prog->RequestSend(10));
    ASSERT_TRUE(prog->Deliver(3, {0xA1, 0xA2, 0xA3}));  // lands behind the bytes sent
    // Seek 0x40 gives 2064. The first five-byte send reads 2064..2068, the empty delivery moves
    // nothing, and the second send continues at 2069.
    ASSERT_TRUE(prog->Seek(0, 0x40));
    ASSERT_TRUE(prog->RequestSend(5));
    ASSERT_TRUE(prog->Deliver(0, {}));  // writes nothing
    ASSERT_TRUE(prog->RequestSend(5));  // reads on behind the first send
    Sync();
    const auto pieces = prog->CollectBulkOut(20);
    ASSERT_TRUE(pieces.has_value());
    ASSERT_EQ(pieces->size(), 3u);
    const auto text = [](const tvksim::Transfer& t) { return std::string(t.data.begin(), t.data.end()); };
    EXPECT_TRUE(text((*pieces)[0]) == expected.substr(2016, 10));
    EXPECT_TRUE(text((*pieces)[1]) == expected.substr(2064, 5));
    EXPECT_TRUE(text((*pieces)[2]) == expected.substr(2069, 5));
    expected.replace(2026, 3, "\xA1\xA2\xA3");
    EXPECT_TRUE(tvktest::ReadFile(prj) == expected);
}

TEST_F(DataRequests, ModeSwitchWithoutSeekKeepsTheTempSeek) {
    SetUpProject();
    ASSERT_TRUE(prog->Seek(2, 5));
    Sync();
    lib->Call(1, "SetReadSave", "project");
    // The seek is logged in project mode, but the temp-mode buffer choice from Seek(2, 5) survives
    // it.
    ASSERT_TRUE(prog->Seek(0, 0));  // project mode: seekBufIndex stays 2
    Sync();
    lib->Call(1, "SetReadSave", "temp");
    ASSERT_TRUE(prog->Deliver(2, {7, 7}));
    Sync();
    // Back in temp mode, the delivery continues in read-back file 2 at address 5, so the file
    // starts with five zero bytes.
    EXPECT_EQ(ReadBack(2), std::string("\0\0\0\0\0\x07\x07", 7));
}

TEST_F(DataRequests, UnknownBufferIndexReceivesIntoReadBackFileThree) {
    SetUpProject();
    // Buffer 5 is not among the project's four, so the receive goes to read-back file 3 and
    // physical equals logical, with no offset added.
    ASSERT_TRUE(prog->Seek(5, 0x10));
    ASSERT_TRUE(prog->Deliver(1, {0x55}));
    Sync();
    EXPECT_EQ(ReadBack(3), "\x55");
    EXPECT_TRUE(Traced("Seek logical:16 physical:16"));
    EXPECT_EQ(tvktest::ReadFile(prj).substr(16, 1), std::string(1, '\0'));  // project file not positioned
}

TEST_F(DataRequests, SeekAcrossTheThirtyTwoBitBoundary) {
    SetUpProject();
    lib->Call(1, "SetReadSave", "project");
    // With physical = logical + 2000, the three addresses put the byte just below 2^31 - 1,
    // exactly at it, and past 2^32. The file size must be one past each write.
    for (uint64_t logical : {0x7ffffffeULL - 2000, 0x7fffffffULL - 2000, 0x100000010ULL - 2000}) {
        ASSERT_TRUE(prog->Seek(0, logical));
        ASSERT_TRUE(prog->Deliver(1, {0xAB}));
        Sync();
        EXPECT_EQ(tvktest::FileSize(prj), logical + 2000 + 1) << std::hex << logical;
    }
}

TEST_F(DataRequests, SendPiecesFollowTheCount) {
    SetUpProject();
    const struct {
        int32_t count;
        std::vector<size_t> pieces;
    } cases[] = {
        {0, {}}, {-4, {}}, {65536, {65536}}, {65537, {65536, 1}}, {3 * 65536 + 5, {65536, 65536, 65536, 5}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(prog->Seek(0, 100));
        ASSERT_TRUE(prog->RequestSend(c.count));
        Sync();
        size_t total = 0;
        for (size_t n : c.pieces) total += n;
        const auto pieces = prog->CollectBulkOut(total);
        ASSERT_TRUE(pieces.has_value()) << c.count;
        std::vector<size_t> sizes;
        std::vector<uint8_t> all;
        for (const auto& p : *pieces) {
            sizes.push_back(p.data.size());
            all.insert(all.end(), p.data.begin(), p.data.end());
        }
        EXPECT_EQ(sizes, c.pieces) << c.count;
        // Buffer 0 from address 100 on, then whatever the file holds, then zeros.
        const std::string file = tvktest::ReadFile(prj);
        // Logical 100 in buffer 0 is physical 2100. Bytes past the end of the file are padded with
        // zeros.
        std::string expected = file.substr(2100, std::min<size_t>(total, file.size() - 2100));
        expected.resize(total, '\0');
        EXPECT_TRUE(std::string(all.begin(), all.end()) == expected) << c.count;
        // No further transfer may follow the expected pieces.
        EXPECT_FALSE(prog->Next(100).has_value());
    }
}

TEST_F(DataRequests, ReceiveCountsFullPiecesWhateverTheyHold) {
    SetUpProject();
    const auto data = Pattern(131072, 9);
    ASSERT_TRUE(prog->Seek(0, 0));
    // Two full pieces of 65536 deliver all 131072 bytes into read-back file 0.
    ASSERT_TRUE(prog->Deliver(131072, data, {65536, 65536}));
    Sync();
    EXPECT_TRUE(ReadBack(0) == std::string(data.begin(), data.end()));

    // A full piece that brings 1000 bytes counts as 65536: 1000 + 5 written.
    ASSERT_TRUE(prog->Seek(0, 0));
    const auto small = Pattern(1005, 3);
    // 65541 is 65536 + 5. The 1000-byte piece counts as a full 65536, so only 5 more are awaited
    // and 1005 bytes are written.
    ASSERT_TRUE(prog->Deliver(65541, small, {1000, 5}));
    Sync();
    EXPECT_TRUE(ReadBack(0).substr(0, 1005) == std::string(small.begin(), small.end()));
    EXPECT_TRUE(Traced("  Recve ok"));
}

TEST_F(DataRequests, DeadBulkInPipeDoesNotHoldTheReader) {
    SetUpProject();
    prog->DisconnectPipe(tvksim::kBulkIn);
    // With the bulk-in pipe dead, the receive of five pieces still finishes instead of blocking.
    // The error is logged, and the link is marked failed.
    ASSERT_TRUE(prog->SendMessage(kReceiveRequest, 5 * 65536, ""));
    ASSERT_TRUE(tvktest::WaitFor([&] { return Traced("  Recve ok"); }));
    EXPECT_NE(env.mainLog().find("rev bulk err:"), std::string::npos);
    EXPECT_EQ(lib->Call(1, "Break").text, "ERR_DEVICE_NOT_EXIST");  // the link has failed
}

TEST_F(DataRequests, ConfigRequestTracesItsBytes) {
    SetUpProject();
    std::vector<uint8_t> cfg(64);
    // i*4+3 makes the 64 bytes differ from one another, so the traced hex line checks their order.
    for (int i = 0; i < 64; ++i) cfg[i] = static_cast<uint8_t>(i * 4 + 3);
    const std::string before = tvktest::ReadFile(prj);
    ASSERT_TRUE(prog->DeliverConfig(cfg));
    Sync();
    std::string hex;
    char two[3];
    for (uint8_t b : cfg) {
        std::snprintf(two, sizeof(two), "%02X", b);
        hex += two;
    }
    EXPECT_TRUE(Traced(" req rec conf from sub"));
    EXPECT_TRUE(Traced(hex));
    // The configuration bytes are only traced and never written to the project.
    EXPECT_TRUE(tvktest::ReadFile(prj) == before);
}

TEST_F(DataRequests, RequestsWithoutOpenFilesMoveNoFileBytes) {
    Open();
    ProjectBuilder b;
    b.Buffer(0, 2000, Pattern(10, 1));
    ASSERT_TRUE(b.Write(prj));
    // The load closes its files again. Requests then run without open files: the send yields
    // zeros, the delivery is read and dropped, and a seek with no address is ignored.
    Load();  // files closed again after the load
    ASSERT_TRUE(prog->Seek(0, 0));
    ASSERT_TRUE(prog->RequestSend(4));
    Sync();
    const auto pieces = prog->CollectBulkOut(4);
    ASSERT_TRUE(pieces.has_value());
    EXPECT_EQ((*pieces)[0].data, std::vector<uint8_t>(4, 0));
    ASSERT_TRUE(prog->Deliver(3, {1, 2, 3}));                // read from the pipe and dropped
    ASSERT_TRUE(prog->SendMessage(kSeekRequest, 0, "xyz"));  // no address: ignored
    Sync();
    EXPECT_EQ(ReadBack(0), "");
    const auto lines = TraceLines();
    // Only the first seek was traced, so the text "xyz" produced no second seek line.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Seek logical:", 0) == 0; }),
              1);
}

}  // namespace

namespace {

// Bytes a request could not read or store make the operation's end a
// failure, for GetStatus and WaitForRet alike; the next "Run" starts clean.
TEST_F(DataRequests, LostBytesMakeTheEndAFailure) {
    // Two ways of losing bytes, a receive on a full disk and a send from a closed file, are each
    // checked through GetStatus and through WaitForRet.
    const struct {
        const char* name;
        bool fullDisk;  // else the buffer exports closed the project file
        bool wait;      // WaitForRet, else GetStatus
    } cases[] = {{"receive on a full disk, GetStatus", true, false},
                 {"receive on a full disk, WaitForRet", true, true},
                 {"send from a closed file, GetStatus", false, false},
                 {"send from a closed file, WaitForRet", false, true}};
    SetUpProject();
    auto readbuf = reinterpret_cast<decltype(&::Oem_Readbuf)>(lib->Symbol("Oem_Readbuf"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fullDisk) {
            // Room for the logs, not for the data.
            tvktest::FullDisk full(64 << 10);
            if (!full.Available()) continue;
            ASSERT_TRUE(prog->Seek(0, 0));
            ASSERT_TRUE(prog->Deliver(200000, Pattern(200000, 3)));
            Sync();
            EXPECT_TRUE(Traced("E:store bulk:" + std::to_string(EFBIG)));
        } else {
            uint8_t byte;
            // Reading a buffer closes the running operation's files, so the send that follows
            // cannot read the project.
            ASSERT_EQ(readbuf(0, 0, 0, 1, &byte), 0);  // closes the operation's files
            ASSERT_TRUE(prog->RequestSend(100));
            Sync();
            EXPECT_TRUE(Traced("E:read prj:0"));
        }
        // An end report with "1" would otherwise be a success. The lost bytes turn it into
        // ERR_DATA_LOST.
        ASSERT_TRUE(prog->SendMessage(kStatusReport, kEndReport, "1"));
        Sync();
        const auto answer = lib->Call(1, c.wait ? "WaitForRet" : "GetStatus", c.wait ? "5" : "");
        EXPECT_EQ(answer.text, "ERR_DATA_LOST");
        // The same failure carries code -17 through WaitForRet and 129 through GetStatus.
        EXPECT_EQ(answer.code, c.wait ? -17 : 129);
        // GetRetInf repeats the failure afterwards.
        EXPECT_EQ(lib->Call(1, "GetRetInf").text, "ERR_DATA_LOST");
        if (!c.wait) {
            EXPECT_EQ(lib->Call(1, "GetStatus").text, "no message");  // never "algo_ok"
        }
        // A new operation that loses nothing ends well.
        ASSERT_EQ(lib->Call(1, "Run", "read").text, "Read_start");
        Traffic(100);
        ASSERT_TRUE(prog->SendMessage(kStatusReport, kEndReport, "1"));
        EXPECT_EQ(lib->Call(1, "WaitForRet", "5").text, "Read_ok");
        // Another run is started so the next case again finds an operation in progress.
        ASSERT_EQ(lib->Call(1, "Run", "read").text, "Read_start");
        Traffic(100);
    }
}

}  // namespace
