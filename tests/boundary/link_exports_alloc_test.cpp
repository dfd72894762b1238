// The link exports when memory runs out on the calling thread: every
// allocation from the n-th on fails, for each n until a call meets none.
// Each call returns its normal result or its failure result, the slot is
// left usable, and the next call with memory to spare does all its work.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/log.h"
#include "programmer.h"
#include "project_builder.h"
#include "support/alloc_failure.h"
#include "support/test_env.h"
#include "tvkapi.h"

namespace {

using tvktest::ForEachAllocationFailure;

class LinkOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        tvk::log::ResetForLoad();  // the log lines are part of what a call does
        tvktest::MakeDir(env_.drive('c') + "/work");
        tvkprj::ProjectBuilder b;
        b.OpList("Read").Buffer(0, 2000, tvkprj::Pattern(300, 3));
        ASSERT_TRUE(b.Write(env_.drive('c') + "/work/a.prj"));
        prog_ = std::make_unique<tvksim::Programmer>(env_.devices(), "p1");
    }
    void TearDown() override { Oem_Free(1); }

    // Opens slot 1 with memory to spare and lets the programmer identify.
    void Open() {
        ASSERT_EQ(Oem_Init(1, 0, "c:\\work"), 1);
        ASSERT_TRUE(prog_->WaitConnected());
        ASSERT_TRUE(prog_->SendIdentity("SN00000042"));
        ASSERT_TRUE(tvktest::WaitFor([] { return Answer("GetDevSN") == "SN00000042"; }));
        ASSERT_EQ(Answer("GetStatus"), "Dump_Msg");
    }

    static std::string Answer(const char* word, const char* param = "") {
        char result[80] = "";
        int32_t code = 0;
        Oem_Call(1, word, param, result, &code);
        return result;
    }

    tvktest::Env env_;
    std::unique_ptr<tvksim::Programmer> prog_;
};

// A failed open leaves nothing held: the next open gets the programmer.
TEST_F(LinkOutOfMemory, Init) {
    ForEachAllocationFailure([] { return Oem_Init(1, 0, "c:\\work"); },
                             [&](uint64_t n, int32_t result, bool failed) {
                                 SCOPED_TRACE(testing::Message() << "allocations fail from " << n);
                                 EXPECT_EQ(result, failed ? 0 : 1);
                                 if (result == 1) {
                                     ASSERT_TRUE(prog_->WaitConnected());
                                     EXPECT_EQ(Oem_Free(1), 0);
                                     ASSERT_TRUE(prog_->WaitDisconnected());
                                 }
                                 ASSERT_EQ(Oem_Init(1, 0, "c:\\work"), 1);
                                 ASSERT_TRUE(prog_->WaitConnected());
                                 EXPECT_EQ(Oem_Free(1), 0);
                                 ASSERT_TRUE(prog_->WaitDisconnected());
                             });
}

// A command that runs out of memory returns -1; the slot goes on.
TEST_F(LinkOutOfMemory, Call) {
    Open();
    for (const char* word : {"LoadPrj", "GetOpt", "Run"}) {
        SCOPED_TRACE(word);
        const char* param = word[0] == 'G' ? "1" : word[0] == 'R' ? "read" : "a.prj";
        const std::string normal = word[0] == 'L' ? "LOADPRJ_OK" : word[0] == 'G' ? "Read" : "Read_start";
        ForEachAllocationFailure(
            [&] {
                char result[80] = "";
                int32_t code = 0;
                return Oem_Call(1, word, param, result, &code);
            },
            [&](uint64_t n, int32_t result, bool failed) {
                SCOPED_TRACE(testing::Message() << "allocations fail from " << n);
                // -1: the call ran out of memory; 0: only a log line did.
                EXPECT_TRUE(result == 0 || (failed && result == -1)) << result;
                EXPECT_EQ(Answer(word, param), normal);
                prog_->ClearTraffic();
            });
    }
}

// Closing needs no memory: it always closes.
TEST_F(LinkOutOfMemory, FreeAndDevicePath) {
    Open();
    char path[256];
    ForEachAllocationFailure([&] { return Oem_GetDevPath(1, path); },
                             [&](uint64_t, int32_t result, bool) { EXPECT_EQ(result, 0); });
    ForEachAllocationFailure([] { return Oem_Free(1); },
                             [&](uint64_t, int32_t result, bool) {
                                 EXPECT_EQ(result, 0);
                                 ASSERT_TRUE(prog_->WaitDisconnected());
                                 ASSERT_EQ(Oem_Init(1, 0, "c:\\work"), 1);
                                 ASSERT_TRUE(prog_->WaitConnected());
                             });
}

// Buffer access that runs out of memory is a project that does not open.
TEST_F(LinkOutOfMemory, BufferAccess) {
    Open();
    ASSERT_EQ(Answer("LoadPrj", "a.prj"), "LOADPRJ_OK");
    uint8_t bytes[4] = {1, 2, 3, 4};
    ForEachAllocationFailure([&] { return Oem_Writebuf(0, 0, 8, 4, bytes); },
                             [&](uint64_t, int32_t result, bool failed) {
                                 EXPECT_TRUE(result == 0 || (failed && result == -1)) << result;
                                 EXPECT_FALSE(tvktest::IsOpen(env_.drive('c') + "/work/a.prj"));
                             });
    uint8_t back[4] = {};
    ForEachAllocationFailure([&] { return Oem_Readbuf(0, 0, 8, 4, back); },
                             [&](uint64_t, int32_t result, bool failed) {
                                 EXPECT_TRUE(result == 0 || (failed && result == -1)) << result;
                                 EXPECT_FALSE(tvktest::IsOpen(env_.drive('c') + "/work/a.prj"));
                             });
    EXPECT_EQ(std::string(back, back + 4), std::string("\x01\x02\x03\x04", 4));
}

}  // namespace
