// "LoadPrj" and "LoadPrj_B": what goes to the programmer, the read-back
// files and the failure answers.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "link/link_fixture.h"
#include "link/protocol.h"
#include "project_builder.h"

namespace {

using namespace tvk::protocol;

using tvkprj::Pattern;
using tvkprj::ProjectBuilder;
using tvktest::LinkTest;
using tvktest::Record;

class ProjectLoad : public LinkTest {
protected:
    void Write(const ProjectBuilder& b, const std::string& name = "a.prj") { ASSERT_TRUE(b.Write(work + "/" + name)); }
    std::string WorkFile(const std::string& name) { return tvktest::ReadFile(work + "/" + name); }
};

// Copies n bytes starting at from. Callers keep from + n within v.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
    return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
}

TEST_F(ProjectLoad, DownloadsConfigAreasAndBufferZeroInPieces) {
    Open();
    // The area sizes straddle the 65536-byte piece size: exactly one piece, one byte over one
    // piece, and exactly two pieces.
    const auto area0 = Pattern(65536, 1), area1 = Pattern(65537, 2), area2 = Pattern(131072, 3);
    const auto buf0 = Pattern(100000, 4);
    ProjectBuilder b;
    // Buf0Mode 2 makes buffer 0 part of the download. Mode 1 does too, while modes 0, 4 and 255
    // leave it out (see the tests below).
    b.OpList("Read,Program")
        .Buf0Mode(2)
        .Area(0, 2000, area0)
        .Area(1, 70000, area1)
        .Area(2, 140000, area2)
        .Buffer(0, 280000, buf0);
    Write(b);
    const auto file = b.Build();
    const auto a = lib->Call(1, "LoadPrj", "a.prj");
    EXPECT_EQ(a.text, "LOADPRJ_OK");
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.ret, 0);

    // The config is 1336 bytes taken from file offset 280 and sent in one transfer. Area 0 is
    // announced with no text, and the next areas carry the texts 0 and 1. Every body is split into
    // pieces of at most 65536 bytes. For example, buffer 0's 100000 bytes go as 65536 and then
    // 34464.
    const auto t = Traffic();
    const struct {
        int pipe;
        std::vector<uint8_t> data;
    } expected[] = {
        {tvksim::kCmd, Record(kCmdDownload, kDownloadConfig, 1336, "")},
        {tvksim::kBulkOut, Slice(file, 280, 1336)},
        {tvksim::kCmd, Record(kCmdDownload, kDownloadArea0, 65536, "")},
        {tvksim::kBulkOut, area0},
        {tvksim::kCmd, Record(kCmdDownload, kDownloadArea, 65537, "0")},
        {tvksim::kBulkOut, Slice(area1, 0, 65536)},
        {tvksim::kBulkOut, Slice(area1, 65536, 1)},
        {tvksim::kCmd, Record(kCmdDownload, kDownloadArea, 131072, "1")},
        {tvksim::kBulkOut, Slice(area2, 0, 65536)},
        {tvksim::kBulkOut, Slice(area2, 65536, 65536)},
        {tvksim::kCmd, Record(kCmdDownload, kDownloadBuffer0, 100000, "0")},
        {tvksim::kBulkOut, Slice(buf0, 0, 65536)},
        {tvksim::kBulkOut, Slice(buf0, 65536, 100000 - 65536)},
    };
    ASSERT_EQ(t.size(), std::size(expected));
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].pipe, expected[i].pipe) << i;
        EXPECT_EQ(t[i].data.size(), expected[i].data.size()) << i;
        EXPECT_TRUE(t[i].data == expected[i].data) << i;
    }
    // The download also writes area 2's bytes to the fpga file on drive d.
    const std::string fpga = tvktest::ReadFile(env.drive('d') + "/fpga");
    EXPECT_TRUE(fpga == std::string(area2.begin(), area2.end()));
}

TEST_F(ProjectLoad, EmptyAreasAreAnnouncedAndFollowedByEmptyTransfers) {
    Open();
    tvktest::WriteFile(env.drive('d') + "/fpga", "untouched");
    for (uint8_t mode : {0, 4, 255}) {
        ProjectBuilder b;
        b.Buf0Mode(mode).Buffer(0, 2000, Pattern(10, 5));
        Write(b);
        EXPECT_EQ(lib->Call(1, "LoadPrj", "a.prj").text, "LOADPRJ_OK");
        const auto t = Traffic();
        // Six records are sent: the config announcement and its body, area 0 announced as length 0
        // with an empty transfer, and one further area announced the same way. Buffer 0 is not
        // downloaded in these modes.
        ASSERT_EQ(t.size(), 6u) << int(mode);
        EXPECT_EQ(t[2].data, Record(kCmdDownload, kDownloadArea0, 0, ""));
        EXPECT_EQ(t[3].data.size(), 0u);
        EXPECT_EQ(t[4].data, Record(kCmdDownload, kDownloadArea, 0, "0"));
        EXPECT_EQ(t[5].pipe, tvksim::kBulkOut);
        EXPECT_EQ(t[5].data.size(), 0u);
    }
    // With the area empty, the fpga file keeps its old contents.
    EXPECT_EQ(tvktest::ReadFile(env.drive('d') + "/fpga"), "untouched");
}

TEST_F(ProjectLoad, BadLengthsAndOffsetsSendZerosNotStaleBytes) {
    Open();
    ProjectBuilder b;
    b.AreaEntry(0, -5, 3)        // offset that cannot be reached
        .AreaEntry(1, 1610, 10)  // runs past the end of the file
        .AreaEntry(2, 0, -7)     // negative length: announced, nothing sent
        .Buf0Mode(1)
        .BufferEntry(0, 0x100000000LL + 1000, -1);  // low 32 bits of both
    Write(b);
    const auto file = b.Build();
    EXPECT_EQ(lib->Call(1, "LoadPrj", "a.prj").text, "LOADPRJ_OK");
    const auto t = Traffic();
    ASSERT_EQ(t.size(), 10u);
    // The unreachable offset yields three zero bytes rather than whatever was left in a buffer.
    EXPECT_EQ(t[3].data, std::vector<uint8_t>(3, 0));
    // The file ends at 280 + 1336 = 1616 bytes, so only 6 bytes lie after offset 1610. The other 4
    // requested bytes are sent as zeros.
    std::vector<uint8_t> tail = Slice(file, 1610, 6);
    tail.resize(10, 0);
    EXPECT_EQ(t[5].data, tail);
    EXPECT_EQ(t[6].data, Record(kCmdDownload, kDownloadArea, -7, "1"));
    EXPECT_EQ(t[7].data.size(), 0u);
    // A length of -1 is announced as it is, and the bulk transfer that follows is empty.
    EXPECT_EQ(t[8].data, Record(kCmdDownload, kDownloadBuffer0, -1, "0"));
    EXPECT_EQ(t[9].data.size(), 0u);
}

TEST_F(ProjectLoad, ShortProjectFileLoadsAsZeros) {
    Open();
    tvktest::WriteFile(work + "/short.prj", std::string(30, '\x11'));  // the header only
    EXPECT_EQ(lib->Call(1, "LoadPrj", "short.prj").text, "LOADPRJ_OK");
    const auto t = Traffic();
    ASSERT_EQ(t.size(), 6u);
    // A 30-byte file has nothing at offset 280, so all 1336 config bytes go out as zeros and the
    // load still succeeds.
    EXPECT_EQ(t[1].data, std::vector<uint8_t>(1336, 0));
}

TEST_F(ProjectLoad, ReadBackFilesFollowBufCount) {
    Open(true, 3);
    const struct {
        int8_t count;
        int files;
    } cases[] = {{0, 1}, {1, 1}, {3, 3}, {4, 4}, {static_cast<int8_t>(0x80), 1}, {127, 4}};
    for (const auto& c : cases) {
        // Files from the previous case are removed so each case counts only what its own load
        // created.
        for (const char* ext : {".tmp", ".tmp1", ".tmp2", ".tmp3"})
            ::remove((work + "/3_readbuf(a.prj)" + ext).c_str());
        ProjectBuilder b;
        b.BufCount(c.count);
        Write(b);
        EXPECT_EQ(lib->Call(3, "LoadPrj", "a.prj").text, "LOADPRJ_OK");
        int present = 0;
        for (const char* ext : {".tmp", ".tmp1", ".tmp2", ".tmp3"}) {
            present += tvktest::FileExists(work + "/3_readbuf(a.prj)" + ext) ? 1 : 0;
        }
        EXPECT_EQ(present, c.files) << int(c.count);
    }
    lib->Free(3);
}

TEST_F(ProjectLoad, LoadEmptiesReadBackFiles) {
    Open();
    ProjectBuilder b;
    b.BufCount(2);
    Write(b);
    tvktest::WriteFile(work + "/1_readbuf(a.prj).tmp", "old data");
    tvktest::WriteFile(work + "/1_readbuf(a.prj).tmp1", "old data");
    EXPECT_EQ(lib->Call(1, "LoadPrj_B", "a.prj").text, "LOADPRJ_B_OK");
    // Loading truncates existing read-back files to empty, for LoadPrj_B as well.
    EXPECT_EQ(WorkFile("1_readbuf(a.prj).tmp"), "");
    EXPECT_EQ(WorkFile("1_readbuf(a.prj).tmp1"), "");
}

TEST_F(ProjectLoad, LoadPrjBSendsNothingAndNeedsNoIdentity) {
    Open(/*identify=*/false);
    ProjectBuilder b;
    b.Buf0Mode(1).Area(0, 2000, Pattern(5, 1));
    Write(b);
    const auto a = lib->Call(1, "LoadPrj_B", "a.prj");
    EXPECT_EQ(a.text, "LOADPRJ_B_OK");
    EXPECT_EQ(a.ret, 0);
    // LoadPrj_B only sets the project up on the library side; nothing reaches the programmer.
    EXPECT_TRUE(Logged("[1] InitPrj_B"));
    EXPECT_TRUE(Traffic(200).empty());
    // LoadPrj needs the programmer's identity and answers ERR_NO_PING without it. After Identify
    // it sends 8 records: the config, area 0, one further area and buffer 0, each as an
    // announcement plus a body.
    EXPECT_EQ(lib->Call(1, "LoadPrj", "a.prj").text, "ERR_NO_PING");
    Identify();
    EXPECT_EQ(lib->Call(1, "LoadPrj", "a.prj").text, "LOADPRJ_OK");
    EXPECT_EQ(Traffic().size(), 8u);
}

TEST_F(ProjectLoad, FailureAnswers) {
    Open();
    // Missing project.
    auto a = lib->Call(1, "LoadPrj", "none.prj");
    EXPECT_EQ(a.text, "ERR_INVALID_PRJ");
    EXPECT_EQ(a.code, -3);
    EXPECT_EQ(a.ret, -1);
    // LoadPrj logs the path in backslash form with an error number appended. LoadPrj_B logs a
    // differently shaped line for the same failure.
    EXPECT_EQ(MainLines().back(), "[1] No such prj(c:\\work\\none.prj)2");
    a = lib->Call(1, "LoadPrj_B", "none.prj");
    EXPECT_EQ(a.text, "ERR_INVALID_PRJ");
    EXPECT_EQ(MainLines().back(), "[1] No such prj:c:\\work\\none.prj");

    // A path that exists but does not open as a file.
    tvktest::MakeDir(work + "/dir.prj");
    a = lib->Call(1, "LoadPrj", "dir.prj");
    EXPECT_EQ(a.text, "ERR_OPEN_PRJ");
    EXPECT_EQ(a.code, -3);
    EXPECT_EQ(a.ret, -1);
    EXPECT_TRUE(
        std::regex_match(MainLines().back(), std::regex(R"(\[1\] Err Open prj\(c:\\work\\dir\.prj\)\(ERR:\d+\))")));
    // LoadPrj_B reports the directory as ERR_INVALID_PRJ rather than ERR_OPEN_PRJ, yet it has
    // already created an empty read-back file.
    a = lib->Call(1, "LoadPrj_B", "dir.prj");
    EXPECT_EQ(a.text, "ERR_INVALID_PRJ");
    EXPECT_EQ(a.code, -3);
    EXPECT_EQ(a.ret, -1);
    EXPECT_EQ(MainLines().back(), "[1] ERR_INVALID_PRJ:c:\\work\\dir.prj");
    EXPECT_EQ(WorkFile("1_readbuf(dir.prj).tmp"), "");  // left behind, empty
    EXPECT_TRUE(Traffic(200).empty());

    // Names that do not fit the slot's paths.
    a = lib->Call(1, "LoadPrj", std::string(240, 'n').c_str());
    EXPECT_EQ(a.text, "ERR_INVALID_PRJ");
    EXPECT_EQ(a.ret, -1);
    EXPECT_EQ(MainLines().back(), "[1] E:project path too long");
}

TEST_F(ProjectLoad, ReadBackFileZeroFailureDoesNotStopTheLoad) {
    Open();
    ProjectBuilder b;
    b.BufCount(2);
    Write(b);
    tvktest::MakeDir(work + "/1_readbuf(a.prj).tmp");  // cannot be created as a file
    const auto a = lib->Call(1, "LoadPrj", "a.prj");
    EXPECT_EQ(a.text, "LOADPRJ_OK");
    // A failure on read-back file 0 shows only in code -10 and ret -1. The text stays LOADPRJ_OK,
    // the six download records are still sent, and file 1 is still created.
    EXPECT_EQ(a.code, -10);
    EXPECT_EQ(a.ret, -1);
    EXPECT_TRUE(Logged("[1] ERR_OPEN_TMPBUF:c:\\work\\1_readbuf(a.prj).tmp"));
    EXPECT_EQ(Traffic().size(), 6u);
    EXPECT_TRUE(tvktest::FileExists(work + "/1_readbuf(a.prj).tmp1"));
}

TEST_F(ProjectLoad, LaterReadBackFileFailure) {
    Open();
    ProjectBuilder b;
    b.BufCount(4);
    Write(b);
    tvktest::MakeDir(work + "/1_readbuf(a.prj).tmp2");
    const auto a = lib->Call(1, "LoadPrj", "a.prj");
    // A failure at read-back file 2 aborts the load with create_tmpfile2_err, code -4 and ret 0.
    EXPECT_EQ(a.text, "create_tmpfile2_err");
    EXPECT_EQ(a.code, -4);
    EXPECT_EQ(a.ret, 0);
    EXPECT_EQ(MainLines().back(), "[1] E:open c:\\work\\1_readbuf(a.prj).tmp2");
    // The files left open are closed by the next load.
    ::rmdir((work + "/1_readbuf(a.prj).tmp2").c_str());
    EXPECT_EQ(lib->Call(1, "LoadPrj", "a.prj").text, "LOADPRJ_OK");
}

TEST_F(ProjectLoad, FirstRecordNotWritten) {
    Open();
    Write(ProjectBuilder());
    // With the command pipe closed before the load, the first announcement cannot be written, and
    // the load answers ERR_LOADPRJ_FAIL with -11.
    prog->DisconnectPipe(tvksim::kCmd);
    ASSERT_TRUE(prog->WaitPipeClosed(tvksim::kCmd));
    const auto a = lib->Call(1, "LoadPrj", "a.prj");
    EXPECT_EQ(a.text, "ERR_LOADPRJ_FAIL");
    EXPECT_EQ(a.code, -11);
    EXPECT_EQ(a.ret, 0);
    EXPECT_EQ(MainLines().back(), "[1] E:send cmd");
}

// The downloads that send a file, with the answer each gives when it
// cannot finish.
struct Download {
    // The command name passed to Call.
    const char* word;
    const char* gone;  // the programmer went away
    int32_t goneCode;
    const char* cut;  // the file was cut short meanwhile
    int32_t cutCode;
};
// LoadPrj gives the same answer for both failures, while DownPrj tells them apart.
constexpr Download kDownloads[] = {
    {"LoadPrj", "ERR_LOADPRJ_FAIL", -11, "ERR_LOADPRJ_FAIL", -11},
    {"DownPrj", "ERR_DEVICE_NOT_EXIST", -2, "ERR_READ_FILE", -4},
};

// A programmer unplugged mid-download: the download stops at its first
// failed transfer and answers its failure, with one error line, instead
// of sending every remaining piece into the dead link and answering OK.
TEST_F(ProjectLoad, ProgrammerGoneMidDownloadStopsAtTheFirstFailedTransfer) {
    for (const Download& d : kDownloads) {
        // Each round starts from a fresh programmer, because the previous one went away.
        lib->Free(1);
        prog.reset();
        Open();
        ProjectBuilder b;
        // The 16 MiB area is 256 pieces of 65536 bytes. The programmer leaves after 1 MiB, which
        // is 16 pieces.
        b.Area(0, 2000, Pattern(16 << 20, 7));
        Write(b);
        prog->GoAwayAfterBulkOut(1 << 20);
        // Only the lines logged by this download are counted.
        const size_t before = MainLines().size();
        const auto a = lib->Call(1, d.word, "a.prj");
        EXPECT_EQ(a.text, d.gone) << d.word;
        EXPECT_EQ(a.code, d.goneCode) << d.word;
        EXPECT_EQ(a.ret, 0) << d.word;
        // The reader may see the link go first; then no send fails at all.
        const auto lines = MainLines();
        const auto failedSends =
            std::count_if(lines.begin() + static_cast<long>(before), lines.end(), [](const std::string& l) {
                return l.find("send bulk err") != std::string::npos || l.find("send cmd err") != std::string::npos;
            });
        // The first failed send ends the download, so at most one send error appears. There are
        // none when the reader notices the lost link first.
        EXPECT_LE(failedSends, 1) << d.word;
    }
}

// The project is cut from 16 MiB to 1 MiB while it is sent: bytes that
// the file held when the download began and can no longer be read are a
// failure, not zeros (a file short from the start still sends zeros, see
// above).
TEST_F(ProjectLoad, FileCutDuringTheDownloadIsAFailure) {
    Open();
    for (const Download& d : kDownloads) {
        ProjectBuilder b;
        b.Area(0, 2000, Pattern(16 << 20, 8));
        Write(b);
        const std::string path = work + "/a.prj";
        std::atomic<bool> cut{false};
        prog->OnReceived([&](int pipe, size_t size) {
            // The first whole piece: the download has begun and read at
            // most the pieces in flight.
            if (pipe == tvksim::kBulkOut && size == 65536 && !cut.exchange(true)) {
                // The file shrinks to 1 MiB while most of the 16 MiB area has yet to be read.
                tvktest::CutFileBehindTheSystem(path, 1 << 20);
            }
        });
        const auto a = lib->Call(1, d.word, "a.prj");
        // The hook is cleared before the next round writes a new 16 MiB file.
        prog->OnReceived(nullptr);
        // cut shows that the hook fired during the download, so the failure comes from the cut.
        EXPECT_TRUE(cut) << d.word;
        EXPECT_EQ(a.text, d.cut) << d.word;
        EXPECT_EQ(a.code, d.cutCode) << d.word;
        Traffic(100);
    }
}

}  // namespace
