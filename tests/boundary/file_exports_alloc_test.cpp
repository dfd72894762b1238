// The file-level exports when memory runs out: every allocation from the
// n-th on fails, for each n until a call meets none. Each call returns its
// normal result or a failure result, holds no file open, leaves no scratch
// file, and the next call with memory to spare does all its work.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "project/devlib_env.h"
#include "project/plugin/test_plugin.h"
#include "common/log.h"
#include "project/file_exports.h"
#include "support/alloc_failure.h"
#include "tvkapi.h"

namespace {

struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t normal;               // the result of a call that meets no failure
    std::function<void()> reset;  // before each call
    // What a call leaves behind, to compare with a call that met no failure.
    std::function<std::string()> outcome;
    // Checks the result of a call that met a failure, and what it left.
    std::function<void(int32_t result)> checkFailed;
};

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        tvk::log::ResetForLoad();  // the log lines allocate as well
        inst_.Make({devlibtest::MakeDevice("EPROM", "27C256", 0x21, 0, "CFG1")},
                   {{"CFG1", "[Number]\nnNumOfInDataBuf=2\nnAddress0=0\nnAddress1=1\n"}});
        tvk::ProjectBlocks blocks = devlibtest::ProjectFor("EPROM", "27C256");
        blocks.bufTable.setBuffer(0, 1616, 16);
        blocks.bufTable.setBuffer(1, 1632, 8);
        devlibtest::WriteProject(Native("p.prj"), blocks, std::string(24, '\x33') + "\x5A\x5A");
        tvktest::WriteFile(Native("d.bin"), "ABCDEFGH");
        tvktest::WriteFile(Native("d.hex"), ":0400000041424344F2\n:00000001FF\n");
        tvktest::WriteFile(Native("d.s19"), "S107000041424344EE\n");
        tvktest::WriteFile(Native("d.pof"), devlibtest::Pof("27C256", 0x5C));
    }
    std::string Native(const std::string& name) const { return env_.drive('c') + "/" + name; }
    std::string Project() const { return tvktest::ReadFile(Native("p.prj")); }

    // One call that meets no failure sets the outcome; then every n.
    void Run(const Case& c) {
        SCOPED_TRACE(c.what);
        c.reset();
        ASSERT_EQ(c.call(), c.normal);
        const std::string expected = c.outcome();
        tvktest::ForEachAllocationFailure(
            [&] {
                c.reset();
                return c.call();
            },
            [&](uint64_t n, int32_t result, bool failed) {
                SCOPED_TRACE(testing::Message() << "allocations fail from " << n);
                if (failed) {
                    c.checkFailed(result);
                } else {
                    EXPECT_EQ(result, c.normal);
                }
                for (const char* name : {"p.prj", "d.bin", "d.hex", "d.s19", "d.pof", "tmpFile"}) {
                    EXPECT_FALSE(tvktest::IsOpen(Native(name))) << name;
                }
                EXPECT_FALSE(tvktest::FileExists(devlibtest::ScratchPath(env_)));
                c.reset();
                EXPECT_EQ(c.call(), c.normal);
                EXPECT_EQ(c.outcome(), expected);
            });
    }

    tvktest::Env env_;
    devlibtest::Installation inst_{env_};
    PrjFileInfo info_{};
};

// The replacement reaches the library's own code.
TEST(AllocationFailure, ReachesTheLibrary) {
    tvktest::FailAllocationsFrom(0);
    EXPECT_THROW(tvk::project::WidenPath("C:\\a path longer than any string kept in place"), std::bad_alloc);
    EXPECT_EQ(tvktest::StopFailing(), 1u);
}

TEST_F(OutOfMemory, UpdateFileFamily) {
    // After a failure the project may hold part of the import, which the
    // next call completes. 1 is a file that cannot be had, 100 the refresh's
    // device list that gets no line buffer; 0 when only a part that may
    // fail quietly did (a line or configuration buffer).
    auto noReset = [] {};
    auto project = [&] { return Project(); };
    auto withRefresh = [](int32_t result) { EXPECT_TRUE(result == 0 || result == 1 || result == 100) << result; };
    auto withoutRefresh = [](int32_t result) { EXPECT_TRUE(result == 0 || result == 1) << result; };
    const std::vector<Case> cases = {
        {"UpdateFile, raw binary with blank fill and sum",
         [&] { return UpdateFile(L"C:\\d.bin", L"C:\\p.prj", 0, 0, 0, 2, 0, 1, 1, &info_); }, 0, noReset, project,
         withRefresh},
        {"UpdateFile, Intel HEX", [&] { return UpdateFile(L"C:\\d.hex", L"C:\\p.prj", 1, 1, 0, 0, 0, 0, 0, &info_); },
         0, noReset, project, withRefresh},
        {"UpdateFile, POF", [&] { return UpdateFile(L"C:\\d.pof", L"C:\\p.prj", 0, 4, 0, 0, 0, 0, 0, &info_); }, 0,
         noReset, project, withRefresh},
        {"UpdateFileB, raw binary", [&] { return UpdateFileB("C:\\d.bin", "C:\\p.prj", 1, 0, 0, 0, 0, 1); }, 0, noReset,
         project, withRefresh},
        {"UpdateFileC, S-records", [&] { return UpdateFileC("C:\\d.s19", "C:\\p.prj", 0, 2, 0, 0, 0, 0); }, 0, noReset,
         project, withoutRefresh},
    };
    for (const Case& c : cases) Run(c);
}

TEST_F(OutOfMemory, Checksums) {
    // A failure leaves byteSum as it was, as a project that does not open.
    constexpr int32_t kOld = 777;
    auto reset = [&] { info_.byteSum = kOld; };
    auto sum = [&] { return std::to_string(info_.byteSum); };
    auto untouched = [&](int32_t result) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(info_.byteSum, kOld);
    };
    const std::vector<Case> cases = {
        {"CalChecksumW", [&] { return CalChecksumW(L"C:\\p.prj", 1, &info_); }, 0, reset, sum, untouched},
        {"CalChecksumA", [&] { return CalChecksumA("C:\\p.prj", 0, &info_); }, 0, reset, sum, untouched},
    };
    for (const Case& c : cases) Run(c);
}

TEST_F(OutOfMemory, ChecksumPlugins) {
    // A failure is a plug-in that does not load, with the system's code
    // for memory that ran out.
    const std::string plugin = tvktest::BuiltFile(TVK_TEST_PLUGIN_FULL);
    PluginCall pluginCall{};
    char text[27];
    int32_t status = 0;
    auto reset = [&] {
        pluginCall = PluginCall{0, 4321, 1, 0, -1, 0};
        std::memset(text, '#', sizeof(text));
        status = 12345;
    };
    auto outcome = [&] {
        return std::string(text) + " " + std::to_string(status) + " " + std::to_string(pluginCall.entry);
    };
    auto notLoaded = [&](int32_t result) {
        EXPECT_NE(result, 4321);
        EXPECT_EQ(std::string(text), "load dll error:" + std::to_string(result));
        EXPECT_EQ(status, -1);
        EXPECT_EQ(pluginCall.entry, 0);
    };
    const int64_t arg = static_cast<int64_t>(reinterpret_cast<intptr_t>(&pluginCall));
    const std::vector<Case> cases = {
        {"Oem_Chksum", [&] { return Oem_Chksum(plugin.c_str(), arg, text, &status); }, 4321, reset, outcome, notLoaded},
        {"ISP_Oem_RawChksum", [&] { return ISP_Oem_RawChksum(plugin.c_str(), arg, text, &status); }, 4321, reset,
         outcome, notLoaded},
    };
    for (const Case& c : cases) Run(c);
}

}  // namespace
