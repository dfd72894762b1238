// Oem_Writebuf and Oem_Readbuf.
#include <cstring>

#include "link/link_fixture.h"
#include "project_builder.h"

namespace {

using tvkprj::Pattern;
using tvkprj::ProjectBuilder;
using tvktest::LinkTest;

// The fixture resolves the two exports from the loaded library. The decltype keeps their
// signatures identical to the header's.
class BufferAccess : public LinkTest {
protected:
    decltype(&::Oem_Writebuf) Write = nullptr;
    decltype(&::Oem_Readbuf) Read = nullptr;
    std::string prj = work + "/a.prj";
    std::vector<uint8_t> file;

    void SetUp() override {
        Write = reinterpret_cast<decltype(Write)>(lib->Symbol("Oem_Writebuf"));
        Read = reinterpret_cast<decltype(Read)>(lib->Symbol("Oem_Readbuf"));
    }
    // The project has two buffers, 0 at 2000 and 1 at 4096. file keeps the built bytes so later
    // reads can be checked against them, and the load must answer LOADPRJ_B_OK.
    void SetUpProject() {
        Open();
        ProjectBuilder b;
        b.BufCount(2).Buffer(0, 2000, Pattern(100, 1)).Buffer(1, 4096, Pattern(200, 2));
        ASSERT_TRUE(b.Write(prj));
        file = b.Build();
        ASSERT_EQ(lib->Call(1, "LoadPrj_B", "a.prj").text, "LOADPRJ_B_OK");
    }
};

TEST_F(BufferAccess, MovesBytesAtThePhysicalAddress) {
    SetUpProject();
    const uint8_t in[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    // Slot 0 is the device logged as [1]. Buffer 1 at 4096 plus logical 16 gives physical 4112,
    // which is where the four bytes land.
    EXPECT_EQ(Write(0, 1, 16, 4, in), 0);
    EXPECT_TRUE(Logged("[1] Writebuf,seek log:16 phy:4112"));
    EXPECT_EQ(tvktest::ReadFile(prj).substr(4112, 4), "\xDE\xAD\xBE\xEF");
    uint8_t out[6] = {};
    // Reading from 15 first returns the untouched byte at 4111 and then the four bytes just
    // written.
    EXPECT_EQ(Read(0, 1, 15, 6, out), 0);
    EXPECT_EQ(out[0], file[4111]);
    EXPECT_EQ(std::memcmp(out + 1, in, 4), 0);
    EXPECT_FALSE(tvktest::IsOpen(prj));  // closed again
    // Length 0: nothing moves, the line is still written.
    EXPECT_EQ(Write(0, 0, 7, 0, in), 0);
    // 2000 plus 7 gives 2007. The line is logged even though no byte moves.
    EXPECT_EQ(MainLines().back(), "[1] Writebuf,seek log:7 phy:2007");
}

TEST_F(BufferAccess, ReadsAndWritesAtTheEndOfTheFile) {
    SetUpProject();
    const int32_t size = static_cast<int32_t>(file.size());
    std::vector<uint8_t> out(100, 0x5A);
    // Logical size-2040 in buffer 0 is physical size-40, so only 40 bytes exist. The call still
    // returns 0.
    EXPECT_EQ(Read(0, 0, size - 40 - 2000, 100, out.data()), 0);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 40, file.end() - 40));
    EXPECT_EQ(out[40], 0x5A);  // the rest keeps its former contents
    EXPECT_EQ(out[99], 0x5A);
    const std::vector<uint8_t> tail(10, 0x77);
    // Writing at physical size+5 leaves a five-byte gap and makes the file grow by 15 bytes.
    EXPECT_EQ(Write(0, 0, size - 2000 + 5, 10, tail.data()), 0);
    EXPECT_EQ(tvktest::ReadFile(prj).size(), file.size() + 15);
}

TEST_F(BufferAccess, RefusalsTouchNothing) {
    SetUpProject();
    uint8_t data[8] = {};
    ::remove((work + "/1_readbuf(a.prj).tmp").c_str());
    // A negative start answers -2 with a log line and creates no read-back file.
    EXPECT_EQ(Write(0, 0, -1, 4, data), -2);
    EXPECT_EQ(MainLines().back(), "E:invalid startaddr:-1");
    EXPECT_FALSE(tvktest::FileExists(work + "/1_readbuf(a.prj).tmp"));
    const std::string before = env.mainLog();
    const struct {
        int32_t slot, buf, start, length;
        bool nullData;
    } bad[] = {{-1, 0, 0, 1, false},
               {8, 0, 0, 1, false},
               {0, -1, 0, 1, false},
               {0, 4, 0, 1, false},
               {0, 0, 0, -1, false},
               {0, 0, 0, 1, true},
               {0, 1, 0x7FFFFFFF - 100, 1, false}};
    for (const auto& b : bad) {
        EXPECT_EQ(Write(b.slot, b.buf, b.start, b.length, b.nullData ? nullptr : data), -3);
        EXPECT_EQ(Read(b.slot, b.buf, b.start, b.length, b.nullData ? nullptr : data), -3);
    }
    EXPECT_EQ(env.mainLog(), before);
    // The project file keeps its size, so no refused write reached it.
    EXPECT_EQ(tvktest::ReadFile(prj).size(), file.size());
    // A slot that never loaded a project.
    EXPECT_EQ(Read(5, 0, 0, 4, data), -1);
    EXPECT_EQ(env.mainLog(), before);
}

TEST_F(BufferAccess, RecreatesReadBackFilesAndWorksAfterFree) {
    SetUpProject();
    ::remove((work + "/1_readbuf(a.prj).tmp1").c_str());
    uint8_t data[2] = {1, 2};
    // A write to buffer 0 recreates the removed read-back file of buffer 1, empty and closed.
    EXPECT_EQ(Write(0, 0, 0, 2, data), 0);
    EXPECT_EQ(tvktest::ReadFile(work + "/1_readbuf(a.prj).tmp1"), "");
    EXPECT_FALSE(tvktest::IsOpen(work + "/1_readbuf(a.prj).tmp1"));
    EXPECT_EQ(lib->Free(1), 0);
    uint8_t out[2] = {};
    // After Free the slot's project is still known, so the read works and returns the bytes
    // written above.
    EXPECT_EQ(Read(0, 0, 0, 2, out), 0);
    EXPECT_EQ(out[1], 2);
    tvktest::MakeDir(work + "/1_readbuf(a.prj).tmp");  // unlinked and replaced by a folder
    ::remove((work + "/1_readbuf(a.prj).tmp").c_str());
    ::rmdir((work + "/1_readbuf(a.prj).tmp").c_str());
    tvktest::MakeDir(work + "/1_readbuf(a.prj).tmp");
    // With a folder in place of the read-back file the read answers -1 and still leaves the
    // project closed.
    EXPECT_EQ(Read(0, 0, 0, 2, out), -1);  // a read-back file that cannot be opened
    EXPECT_FALSE(tvktest::IsOpen(prj));
}

}  // namespace

namespace {

// A write that does not reach the disk whole is no success.
TEST_F(BufferAccess, WriteThatDoesNotFitTheDiskFails) {
    SetUpProject();
    const std::vector<uint8_t> data(3 << 20, 0x42);
    // FullDisk caps file size at the project size plus 1 MiB, so the 3 MiB write cannot land whole
    // and answers -4. The test is skipped where no such cap can be set.
    tvktest::FullDisk full(file.size() + (1 << 20));
    if (!full.Available()) GTEST_SKIP() << "no file size limit here";
    EXPECT_EQ(Write(0, 0, 0, static_cast<int32_t>(data.size()), data.data()), -4);
    EXPECT_FALSE(tvktest::IsOpen(prj));
    uint8_t byte = 0;
    // The failed write leaves the project usable for reads.
    EXPECT_EQ(Read(0, 0, 0, 1, &byte), 0);  // reads still work
}

}  // namespace
