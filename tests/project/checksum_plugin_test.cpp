// Oem_Chksum and ISP_Oem_RawChksum through the loaded library.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "plugin/test_plugin.h"
#include "support/test_env.h"

namespace {

// Passes the address of a PluginCall as the 64-bit argument, so the plug-in can fill that record
// during the call and the test can read fields such as entry and calls back afterwards.
int64_t Arg(PluginCall* call) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(call)); }

const std::string kPluginFull = tvktest::BuiltFile(TVK_TEST_PLUGIN_FULL);  // both entries
const std::string kPluginOne = tvktest::BuiltFile(TVK_TEST_PLUGIN_ONE);    // "CalChecksum" only

// The plug-ins with both entries: on x86 Windows also one whose entries are
// __stdcall, exported undecorated by a .def file.
const std::vector<std::string> kPluginsWithBoth = {
    kPluginFull,
#ifdef TVK_TEST_PLUGIN_STDCALL
    tvktest::BuiltFile(TVK_TEST_PLUGIN_STDCALL),
#endif
};

// Each test gets a fresh Env and Library; lib_ supplies the two entries Chksum and RawChksum,
// which share one signature: path, argument, text buffer, status out-parameter.
class ChecksumPlugin : public ::testing::Test {
protected:
    struct Outcome {
        int32_t result;
        std::string text;
        int32_t status;
    };
    // Fills the text with '#' and the status with 12345 so an entry that leaves either untouched
    // shows in the outcome; the entry must write a terminating zero inside the 27 bytes, and the
    // text is read up to it.
    Outcome Call(bool raw, const std::string& path, int64_t arg) {
        char text[27];
        std::memset(text, '#', sizeof(text));
        int32_t status = 12345;
        // The conditional picks one of two function pointers of the same type, so both entries run
        // through the same code here.
        const int32_t result = (raw ? lib_.RawChksum : lib_.Chksum)(path.c_str(), arg, text, &status);
        EXPECT_NE(std::memchr(text, 0, sizeof(text)), nullptr);
        return Outcome{result, text, status};
    }
    tvktest::Env env_;
    tvktest::Library lib_;
};

// Every case runs through both entries of every plug-in that has both. Traced from the table: the
// first PluginCall value is the status and appears in the failure text, the second is the returned
// sum, and a third value of 0 makes the result 0 even with 99 as the sum, while the text still
// reads Checksum_OK.
TEST_F(ChecksumPlugin, OutcomesOfTheEntry) {
    const struct {
        const char* what;
        PluginCall call;
        int32_t result;
        const char* text;
        int32_t status;
    } cases[] = {
        {"success", {0, 1234, 1, 0, -1, 0}, 1234, "Checksum_OK", 0},
        {"success without a sum", {0, 99, 0, 0, -1, 0}, 0, "Checksum_OK", 0},
        {"failure with a sum", {5, 77, 1, 0, -1, 0}, 77, "Checksum_Fail:5", 5},
        {"negative status", {INT32_MIN, -2, 1, 0, -1, 0}, -2, "Checksum_Fail:-2147483648", INT32_MIN},
    };
    for (const std::string& plugin : kPluginsWithBoth) {
        for (bool raw : {false, true}) {
            for (const auto& c : cases) {
                PluginCall call = c.call;
                const Outcome o = Call(raw, plugin, Arg(&call));
                EXPECT_EQ(o.result, c.result) << c.what << " " << plugin;
                EXPECT_EQ(o.text, c.text) << c.what << " " << plugin;
                EXPECT_EQ(o.status, c.status) << c.what << " " << plugin;
                // The plug-in writes 1 into entry when reached through Chksum and 2 through
                // RawChksum, showing which export actually ran.
                EXPECT_EQ(call.entry, raw ? 2 : 1) << c.what << " " << plugin;
                EXPECT_EQ(call.sumSeen, 0) << c.what << " " << plugin;
            }
        }
    }
}

// Both calls start from identical records; a calls count one higher on the second shows the
// plug-in kept its state across the two entries, so the library was not unloaded and reloaded in
// between.
TEST_F(ChecksumPlugin, PluginStaysLoadedBetweenCalls) {
    PluginCall first{0, 1, 1, 0, -1, 0}, second = first;
    Call(false, kPluginFull, Arg(&first));
    Call(true, kPluginFull, Arg(&second));
    EXPECT_EQ(second.calls, first.calls + 1);
}

// The one-entry plug-in lacks the raw entry: the library loads but the routine lookup fails, with
// status -2 instead of the -1 of a failed load, and the plug-in is never entered. The plain entry
// on the same library still runs afterwards.
TEST_F(ChecksumPlugin, MissingEntry) {
    PluginCall call{0, 8, 1, 0, -1, 0};
    const Outcome o = Call(true, kPluginOne, Arg(&call));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.text, "load routin error:0");
    EXPECT_EQ(o.status, -2);
    EXPECT_EQ(call.entry, 0);
    EXPECT_EQ(Call(false, kPluginOne, Arg(&call)).text, "Checksum_OK");
    EXPECT_EQ(call.entry, 1);
}

// The result is the errno value of the failed load and the text appends the same number: a path
// that does not exist, a bare name not found and the empty path give ENOENT, while a text file and
// a drive root (a folder) give ENOEXEC.
TEST_F(ChecksumPlugin, LibraryThatDoesNotLoad) {
    TVKTEST_POSIX_ONLY();  // the numbers are worked out from the file
    tvktest::WriteFile(env_.drive('c') + "/notalib.so", "no library");
    const struct {
        const char* path;
        int32_t error;
    } cases[] = {
        {"C:\\missing\\plugin.so", ENOENT},
        {"libtvk_no_such_plugin.so", ENOENT},
        {"", ENOENT},
        {"C:\\notalib.so", ENOEXEC},
        {"C:\\", ENOEXEC},
    };
    for (const auto& c : cases) {
        const Outcome o = Call(false, c.path, 0);
        EXPECT_EQ(o.result, c.error) << c.path;
        EXPECT_EQ(o.text, "load dll error:" + std::to_string(c.error)) << c.path;
        EXPECT_EQ(o.status, -1) << c.path;
    }
}

// A path to anything but a plain file does not load, at once: the loader
// would wait for a FIFO's writer. A link to the plug-in still loads.
TEST_F(ChecksumPlugin, OnlyPlainFilesLoad) {
    TVKTEST_POSIX_ONLY();  // Windows has no FIFO
    const std::string c = env_.drive('c');
    tvktest::MakeFifo(c + "/fifo.so");
    std::filesystem::create_symlink(c + "/fifo.so", c + "/tofifo.so");
    std::filesystem::create_symlink(kPluginFull, c + "/toplugin.so");
    for (bool raw : {false, true}) {
        for (const char* path : {"C:\\fifo.so", "C:\\tofifo.so"}) {
            // Runs on its own thread so an open that blocks on the FIFO cannot hang the test; the
            // loop below waits 5 seconds first, then 1 second per retry.
            auto call = std::async(std::launch::async, [&] { return Call(raw, path, 0); });
            // A call that waits gets a writer that writes nothing, so the
            // test ends: once for the loader, once for a second open.
            for (int writers = 0;
                 call.wait_for(std::chrono::seconds(writers == 0 ? 5 : 1)) != std::future_status::ready; ++writers) {
                // Only the first timeout is reported; later rounds just supply another writer.
                if (writers == 0) ADD_FAILURE() << path << " waits for a writer";
                std::fclose(std::fopen((c + "/fifo.so").c_str(), "w"));
            }
            const Outcome o = call.get();
            // A FIFO, named directly or through a symbolic link, is refused like a file that is no
            // library.
            EXPECT_EQ(o.result, ENOEXEC) << path;
            EXPECT_EQ(o.text, "load dll error:" + std::to_string(ENOEXEC)) << path;
            EXPECT_EQ(o.status, -1) << path;
        }
        // A symbolic link to the real plug-in still loads and returns the sum 7.
        PluginCall plugin{0, 7, 1, 0, -1, 0};
        const Outcome o = Call(raw, "C:\\toplugin.so", Arg(&plugin));
        EXPECT_EQ(o.result, 7);
        EXPECT_EQ(o.text, "Checksum_OK");
    }
}

TEST_F(ChecksumPlugin, LibraryThatDoesNotLoadGivesTheLoadersError) {
    // On Windows the result and the text carry the system loader's error number instead of an
    // errno value: a missing module by path or bare name gives 126, a text file named .dll gives
    // 193.
    TVKTEST_WINDOWS_ONLY();
    const int32_t kModNotFound = 126, kBadExeFormat = 193;  // ERROR_MOD_NOT_FOUND, ERROR_BAD_EXE_FORMAT
    tvktest::WriteFile(env_.drive('c') + "/notalib.dll", "no library");
    const struct {
        const char* path;
        int32_t error;
    } cases[] = {
        {"C:\\missing\\plugin.dll", kModNotFound},
        {"tvk_no_such_plugin.dll", kModNotFound},
        {"C:\\notalib.dll", kBadExeFormat},
    };
    for (const auto& c : cases) {
        const Outcome o = Call(false, c.path, 0);
        EXPECT_EQ(o.result, c.error) << c.path;
        EXPECT_EQ(o.text, "load dll error:" + std::to_string(c.error)) << c.path;
        EXPECT_EQ(o.status, -1) << c.path;
    }
}

// The drive path is mapped onto the test's drive folder: "C:\\plug\\sum.so" reaches
// env_.drive('c') + "/plug/sum.so", with backslashes taken as separators, and the copy of the
// plug-in there returns 42.
TEST_F(ChecksumPlugin, HostPathsMapToTheDriveFolders) {
    TVKTEST_POSIX_ONLY();
    tvktest::MakeDir(env_.drive('c') + "/plug");
    tvktest::WriteFile(env_.drive('c') + "/plug/sum.so", tvktest::ReadFile(kPluginFull));
    PluginCall call{0, 42, 1, 0, -1, 0};
    const Outcome o = Call(true, "C:\\plug\\sum.so", Arg(&call));
    EXPECT_EQ(o.result, 42);
    EXPECT_EQ(o.text, "Checksum_OK");
}

TEST_F(ChecksumPlugin, PathsAndBareNamesAsTheSystemLoaderTakesThem) {
    TVKTEST_WINDOWS_ONLY();
    tvktest::MakeDir(env_.drive('c') + "/plug");
    tvktest::WriteFile(env_.drive('c') + "/plug/sum.dll", tvktest::ReadFile(kPluginFull));
    PluginCall call{0, 42, 1, 0, -1, 0};
    Outcome o = Call(true, "C:\\plug\\sum.dll", Arg(&call));
    EXPECT_EQ(o.result, 42);
    EXPECT_EQ(o.text, "Checksum_OK");
    // A bare name is looked for in the program's folder first.
    const std::string bareName = kPluginFull.substr(kPluginFull.find_last_of("\\/") + 1);
    // Status 3 with sum 43 and a non-zero third value: the result keeps the sum while the text
    // reports the failure status.
    call = PluginCall{3, 43, 1, 0, -1, 0};
    o = Call(false, bareName, Arg(&call));
    EXPECT_EQ(o.result, 43);
    EXPECT_EQ(o.text, "Checksum_Fail:3");
    EXPECT_EQ(call.entry, 1);
}

// An unload while a plug-in computes never takes the library's code away
// from under the call: the call still returns its answer.
TEST_F(ChecksumPlugin, UnloadDuringAPluginCallLeavesItsCodeInPlace) {
    PluginCall call{0, 4321, 1, 0, -1, 0, 1500, 0};
    // Taken before the thread starts, so the thread never reads lib_ while lib_.Unload() runs on
    // this thread.
    auto chksum = lib_.Chksum;
    auto done = std::async(std::launch::async, [&] {
        char text[27] = {};
        int32_t status = -1;
        const int32_t sum = chksum(kPluginFull.c_str(), Arg(&call), text, &status);
        return std::string(text) + ":" + std::to_string(sum);
    });
    // Unloading only after the plug-in reports it was entered puts the unload inside the running
    // call.
    ASSERT_TRUE(tvktest::WaitFor([&] { return call.entered != 0; }));
    const auto start = std::chrono::steady_clock::now();
    lib_.Unload();
    // Unload must return in under 3 seconds instead of stalling the caller.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Text and sum from the thread show the call reached its normal end despite the unload.
    EXPECT_EQ(done.get(), "Checksum_OK:4321");
}

}  // namespace
