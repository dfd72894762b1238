// Load, unload, Oem_Init, Oem_Free and Oem_GetDevPath through the exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "programmer.h"
#include "support/test_env.h"

namespace {

using tvktest::Lines;
using tvktest::StripTime;

// Returns the main log's lines in order, each passed through StripTime, so tests can compare whole
// lines without the part that changes from run to run.
std::vector<std::string> Stripped(const std::string& log) {
    std::vector<std::string> out;
    for (const auto& l : Lines(log)) out.push_back(StripTime(l));
    return out;
}

// Matches a whole line exactly. A line that only contains the text does not count.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each test gets a fresh Env and a Library loaded when the fixture is built, so the load lines are
// already in the main log when the test body starts.
class Lifecycle : public ::testing::Test {
protected:
    tvktest::Env env;
    std::unique_ptr<tvktest::Library> lib = std::make_unique<tvktest::Library>();
    std::string work = env.root() + "\\work";

    // The programmer is registered under env.devices(), the folder the library enumerates on the
    // next Oem_Init.
    std::unique_ptr<tvksim::Programmer> AddProgrammer(const std::string& name) {
        return std::make_unique<tvksim::Programmer>(env.devices(), name);
    }
};

// Right after load, the first three lines are the banner, the load line and the word size. Unload
// then appends its own line as the last one.
TEST_F(Lifecycle, LoadWritesBannerLoadLineAndWordSize) {
    const auto lines = Lines(env.mainLog());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find("-------- "), std::string::npos);
    EXPECT_NE(lines[0].find(" release USB_V2.0.12\t[RX5Q]----------"), std::string::npos);
    EXPECT_EQ(StripTime(lines[1]), "DMQ_OEM.dll has been loaded");
    // The system's word size, also in a 32-bit process (the x86 DLL) on a
    // 64-bit system.
    EXPECT_EQ(StripTime(lines[2]), "OSVer 64") << 8 * sizeof(void*) << "-bit process";
    lib->Unload();
    EXPECT_EQ(StripTime(Lines(env.mainLog()).back()), "DMQ_OEM.dll has been unload!");
}

// The main log on drive d is one byte over 512 KiB before load. After load it starts at "OSVer
// 64", so the trim happened after the banner and load line were written.
TEST_F(Lifecycle, OversizedMainLogStartsAfterTheLoadLine) {
    lib->Unload();
    tvktest::WriteFile(env.drive('d') + "/oem.log", std::string(524289, 'x'));
    lib = std::make_unique<tvktest::Library>();
    const auto lines = Stripped(env.mainLog());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "OSVer 64");  // trimmed after banner and load line went in
}

// Device numbers outside 1..8 get -9 from Init, and the whole log is compared to show that nothing
// was written. GetDevPath and Free answer -1 for such numbers instead.
TEST_F(Lifecycle, InitRefusesDeviceNumbersOutsideOneToEight) {
    const std::string before = env.mainLog();
    EXPECT_EQ(lib->Init(0, 0, "c:\\w"), -9);
    EXPECT_EQ(lib->Init(9, 0, "c:\\w"), -9);
    EXPECT_EQ(lib->Init(-1, 0, "c:\\w"), -9);
    EXPECT_EQ(env.mainLog(), before);
    char path[256];
    EXPECT_EQ(lib->GetDevPath(0, path), -1);
    EXPECT_EQ(lib->GetDevPath(9, path), -1);
    EXPECT_EQ(lib->Free(9), -1);
}

// On POSIX the TVKAPI_DEVICES folder of the test does not exist: a missing
// folder is an empty list (0), not a list that cannot be had (-1).
TEST_F(Lifecycle, InitWithoutProgrammersAnswersZero) {
    // Expected tail of the log: a date header, the work path with its backslash added, then the
    // error that ends an enumeration which found nothing.
    EXPECT_EQ(lib->Init(1, 0, "c:\\work"), 0);
    const auto lines = Stripped(env.mainLog());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 3], std::regex(R"(DATE\(\d+/\d+/\d+\)----------)")));
    EXPECT_EQ(lines[lines.size() - 2], "[1] Init Workpath:c:\\work\\");
    EXPECT_EQ(lines.back(), "[1] E:SetupDiEnumDeviceInterfaces");
    char path[256];
    // -2 means a valid device number whose slot is not open.
    EXPECT_EQ(lib->GetDevPath(1, path), -2);
}

// A null buffer is refused only where the path would be written.
TEST_F(Lifecycle, NullBufferMattersOnlyOnAnOpenSlot) {
    // Checks are applied in order: an out-of-range number gives -1, a closed slot gives -2, and
    // only an open slot gets as far as the null buffer, which gives -1. After Free the answer is
    // -2 again.
    EXPECT_EQ(lib->GetDevPath(1, nullptr), -2);
    EXPECT_EQ(lib->GetDevPath(9, nullptr), -1);
    auto p = AddProgrammer("a");
    ASSERT_EQ(lib->Init(1, 0, "c:\\w"), 1);
    EXPECT_EQ(lib->GetDevPath(1, nullptr), -1);
    EXPECT_EQ(lib->Free(1), 0);
    EXPECT_EQ(lib->GetDevPath(1, nullptr), -2);
}

// A backslash is added only when the path lacks one. An empty path is stored as a single
// backslash.
TEST_F(Lifecycle, WorkPathGetsOneBackslash) {
    const struct {
        std::string given, stored;
    } cases[] = {{"c:\\work", "c:\\work\\"}, {"c:\\work\\", "c:\\work\\"}, {"", "\\"}};
    for (const auto& c : cases) {
        lib->Init(2, 0, c.given.c_str());
        EXPECT_TRUE(Contains(Stripped(env.mainLog()), "[2] Init Workpath:" + c.stored)) << c.given;
    }
    // 254 characters take their backslash; the log line is cut to its buffer.
    for (const std::string& given : {std::string(254, 'w'), std::string(254, 'w') + "\\"}) {
        lib->Init(2, 0, given.c_str());
        const std::string last = Stripped(env.mainLog()).back();
        EXPECT_EQ(last, "[2] E:SetupDiEnumDeviceInterfaces");
    }
    EXPECT_EQ(env.mainLog().find("too long"), std::string::npos);
}

// A programmer is present, so the 0 here comes from the path check rather than from enumeration.
// 255 characters plus the added backslash make 256, which is refused. After both refusals, a short
// path opens the slot normally.
TEST_F(Lifecycle, OverlongWorkPathIsRefused) {
    auto p = AddProgrammer("a");
    EXPECT_EQ(lib->Init(1, 0, std::string(255, 'w').c_str()), 0);
    EXPECT_EQ(Stripped(env.mainLog()).back(), "[1] E:work path too long");
    EXPECT_EQ(lib->Init(1, 0, std::string(5000, 'w').c_str()), 0);
    EXPECT_EQ(lib->Init(1, 0, "c:\\w"), 1);
    lib->Free(1);
}

TEST_F(Lifecycle, NthInterfaceBelongsToDeviceN) {
    auto first = AddProgrammer("a-first");
    auto second = AddProgrammer("b-second");
    ASSERT_EQ(lib->Init(2, 0, "c:\\w"), 1);
    char path[256] = {};
    ASSERT_EQ(lib->GetDevPath(2, path), 0);
    EXPECT_EQ(std::string(path), second->path());
    EXPECT_TRUE(second->WaitConnected());

    // Lines logged before this Init are dropped, so only device 3's three lines remain. With two
    // programmers there is no third interface.
    const size_t before = Lines(env.mainLog()).size();
    EXPECT_EQ(lib->Init(3, 0, "c:\\w"), 0);
    auto lines = Stripped(env.mainLog());
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    ASSERT_EQ(lines.size(), 3u);  // date header, work path, then only the end of enumeration
    EXPECT_EQ(lines[2], "[3] E:SetupDiEnumDeviceInterfaces");

    ASSERT_EQ(lib->Init(1, 0, "c:\\w"), 1);
    ASSERT_EQ(lib->GetDevPath(1, path), 0);
    EXPECT_EQ(std::string(path), first->path());
    EXPECT_EQ(lib->Free(1), 0);
    EXPECT_EQ(lib->Free(2), 0);
}

// Of ten programmers, device 8 takes the eighth (progs[7]). The ninth and tenth cannot be reached
// because device numbers stop at 8.
TEST_F(Lifecycle, ANinthProgrammerHasNoSlot) {
    std::vector<std::unique_ptr<tvksim::Programmer>> progs;
    for (int i = 0; i < 10; ++i) progs.push_back(AddProgrammer("p" + std::to_string(i)));
    ASSERT_EQ(lib->Init(8, 0, "c:\\w"), 1);
    char path[256];
    ASSERT_EQ(lib->GetDevPath(8, path), 0);
    EXPECT_EQ(std::string(path), progs[7]->path());
    EXPECT_EQ(lib->Free(8), 0);
}

TEST_F(Lifecycle, PipeThatDoesNotOpenLeavesTheSlotClosed) {
    auto p = AddProgrammer("a");
    // One of the programmer's pipes is missing, so opening fails partway through. Init answers 0
    // and logs "open dev:" with a system error number.
    p->RemovePipe(2);
    EXPECT_EQ(lib->Init(1, 0, "c:\\w"), 0);
    const std::string last = Stripped(env.mainLog()).back();
    EXPECT_TRUE(std::regex_match(last, std::regex(R"(\[1\] E:open dev:\d+ )"))) << last;
    char path[256];
    EXPECT_EQ(lib->GetDevPath(1, path), -2);
    // The pipes that did open were released: a new programmer opens.
    p.reset();
    // The new programmer can be opened only if the pipes that did open were closed when Init
    // failed.
    p = AddProgrammer("a");
    EXPECT_EQ(lib->Init(1, 0, "c:\\w"), 1);
    EXPECT_EQ(lib->Free(1), 0);
}

// The folder name alone is 250 characters, so the full device path exceeds what the slot stores.
// Init fails with the detail error rather than keeping a truncated path.
TEST_F(Lifecycle, DevicePathsTooLongForTheSlotAreNotCut) {
    TVKTEST_POSIX_ONLY();
    tvktest::MakeDir(env.devices());
    tvktest::MakeDir(env.devices() + "/" + std::string(250, 'x'));
    EXPECT_EQ(lib->Init(1, 0, "c:\\w"), 0);
    EXPECT_EQ(Stripped(env.mainLog()).back(), "[1] E:SetupDiGetDeviceInterfaceDetail");
}

TEST_F(Lifecycle, ListedDevicePathsTooLongForTheSlotAreNotCut) {
    TVKTEST_WINDOWS_ONLY();
    auto p = AddProgrammer("a");
    tvktest::SetEnv("TVKAPI_DEVICE_PATHS", p->path() + ";" + std::string(256, 'x') + ";" + p->path());
    EXPECT_EQ(lib->Init(1, 0, "c:\\w"), 1);  // the first path is stored before the long one fails
    EXPECT_EQ(Stripped(env.mainLog()).back(), "[1] E:SetupDiGetDeviceInterfaceDetail");
    // Device 2 would take the second listed entry, the 256-character one, so it fails with the
    // same error and opens nothing.
    EXPECT_EQ(lib->Init(2, 0, "c:\\w"), 0);
    EXPECT_EQ(Stripped(env.mainLog()).back(), "[2] E:SetupDiGetDeviceInterfaceDetail");
    EXPECT_EQ(lib->Free(1), 0);
}

TEST_F(Lifecycle, DevicePathListSkipsEmptyEntries) {
    TVKTEST_WINDOWS_ONLY();
    auto a = AddProgrammer("a"), b = AddProgrammer("b");
    // After the empty entries are dropped, the list reads b then a, so device 2 gets a and device
    // 3 finds no entry.
    tvktest::SetEnv("TVKAPI_DEVICE_PATHS", ";" + b->path() + ";;" + a->path() + ";");
    ASSERT_EQ(lib->Init(2, 0, "c:\\w"), 1);
    char path[256];
    ASSERT_EQ(lib->GetDevPath(2, path), 0);
    EXPECT_EQ(std::string(path), a->path());
    EXPECT_TRUE(a->WaitConnected());
    EXPECT_EQ(lib->Init(3, 0, "c:\\w"), 0);
    EXPECT_EQ(lib->Free(2), 0);
}

// Without TVKAPI_DEVICE_PATHS the system's device list is asked: Wine has
// no programmer.
TEST_F(Lifecycle, SystemDeviceListWithoutProgrammers) {
    TVKTEST_WINDOWS_ONLY();
    tvktest::UnsetEnv("TVKAPI_DEVICE_PATHS");
    EXPECT_EQ(lib->Init(1, 0, "c:\\w"), 0);
    EXPECT_EQ(Stripped(env.mainLog()).back(), "[1] E:SetupDiEnumDeviceInterfaces");
}

// A plain file where the devices folder should be makes the list itself unobtainable. Init answers
// -1, unlike the 0 for an empty list.
TEST_F(Lifecycle, DeviceListThatCannotBeHadAnswersMinusOne) {
    TVKTEST_POSIX_ONLY();
    tvktest::WriteFile(env.devices(), "not a folder");
    EXPECT_EQ(lib->Init(1, 0, "c:\\w"), -1);
    EXPECT_EQ(Stripped(env.mainLog()).back(), "[1] E:setupdigetclassdevs");
}

// Free's two lines are the last ones written, and the log ends with a newline. A second Free
// answers -1 with a warning, and the slot can be opened again.
TEST_F(Lifecycle, FreeClosesOnceAndLogsLast) {
    auto p = AddProgrammer("a");
    ASSERT_EQ(lib->Init(1, 0, "c:\\w"), 1);
    ASSERT_TRUE(p->WaitConnected());
    EXPECT_EQ(lib->Free(1), 0);
    auto lines = Stripped(env.mainLog());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "[1] Oem_Free dev");
    EXPECT_EQ(lines.back(), "[1] pipe,thread,dev close ok!");
    EXPECT_EQ(env.mainLog().back(), '\n');
    EXPECT_EQ(lib->Free(1), -1);
    EXPECT_EQ(Stripped(env.mainLog()).back(), "[1] W:par are invalid!");
    char path[256];
    EXPECT_EQ(lib->GetDevPath(1, path), -2);
    // The programmer is free again: open it once more.
    EXPECT_EQ(lib->Init(1, 0, "c:\\w"), 1);
    EXPECT_EQ(lib->Free(1), 0);
}

TEST_F(Lifecycle, FreeReturnsPromptlyWhileTheReaderIsBlocked) {
    auto p = AddProgrammer("a");
    ASSERT_EQ(lib->Init(1, 0, "c:\\w"), 1);
    ASSERT_TRUE(p->WaitConnected());
    // Waiting for the reader's start line in trace log 0 makes sure the reader is already waiting
    // in its read when Free runs.
    ASSERT_TRUE(tvktest::WaitFor([&] { return env.traceLog(0).find("Read thread 0 start...") != std::string::npos; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lib->Free(1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Stopping the reader is not a failed read.
    EXPECT_EQ(env.mainLog().find("rev msg error"), std::string::npos);
    EXPECT_EQ(env.traceLog(0).find("thread exit"), std::string::npos);
}

// The stop may come before the reader has blocked in its first read.
TEST_F(Lifecycle, FreeRightAfterInitStopsTheReader) {
    auto p = AddProgrammer("a");
    // Repeating Init then Free 30 times makes it likely that some stop lands before the reader's
    // first read. Every Free must still return within 2 s.
    for (int round = 0; round < 30; ++round) {
        ASSERT_EQ(lib->Init(1, 0, "c:\\w"), 1) << round;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(lib->Free(1), 0) << round;
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << round;
    }
    EXPECT_EQ(env.mainLog().find("rev msg error"), std::string::npos);
}

TEST_F(Lifecycle, InitOfAnOpenSlotFreesItFirst) {
    auto p = AddProgrammer("a");
    ASSERT_EQ(lib->Init(1, 0, "c:\\w"), 1);
    // Reopening an open slot logs the close line of an implicit Free and still answers 1.
    EXPECT_EQ(lib->Init(1, 0, "c:\\w2"), 1);
    EXPECT_TRUE(Contains(Stripped(env.mainLog()), "[1] pipe,thread,dev close ok!"));
    EXPECT_EQ(lib->Free(1), 0);
}

TEST_F(Lifecycle, LostProgrammerFailsTheLinkButKeepsThePath) {
    auto p = AddProgrammer("a");
    ASSERT_EQ(lib->Init(1, 0, "c:\\w"), 1);
    ASSERT_TRUE(p->WaitConnected());
    // After the disconnect the reader sees a size of -1 in trace log 0. The main log gets a timed
    // "rev msg error" line, and the slot counts as failed.
    p->Disconnect();
    ASSERT_TRUE(tvktest::WaitFor([&] { return env.traceLog(0).find("invalid msg size:-1)") != std::string::npos; }));
    EXPECT_TRUE(std::regex_search(env.mainLog(), std::regex(R"(\n\[1\] \d\d:\d\d:\d\d: rev msg error:\d+)")));
    char path[256];
    EXPECT_EQ(lib->GetDevPath(1, path), 0);  // a failed slot still answers its path
    EXPECT_EQ(std::string(path), p->path());
    EXPECT_EQ(lib->GetDevPath(1, nullptr), -1);  // nowhere to put it
    // A failed slot is not open for Free, which answers -1 with the same warning as a slot that
    // was already freed.
    EXPECT_EQ(lib->Free(1), -1);
    EXPECT_EQ(Stripped(env.mainLog()).back(), "[1] W:par are invalid!");
    // Unload releases the failed slot without logging it.
}

// Slots are opened in the order 3 then 1. Unload closes them by slot number, and the log counts
// from zero, so "dev:0" is slot 1 and "dev:2" is slot 3.
TEST_F(Lifecycle, UnloadClosesOpenSlotsInOrder) {
    TVKTEST_POSIX_ONLY();  // Windows: the readers keep the DLL loaded (win32_unload_test)
    auto a = AddProgrammer("a"), b = AddProgrammer("b"), c = AddProgrammer("c");
    ASSERT_EQ(lib->Init(3, 0, "c:\\w"), 1);
    ASSERT_EQ(lib->Init(1, 0, "c:\\w"), 1);
    lib->Unload();
    const auto lines = Stripped(env.mainLog());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], " close dev:0 ok");
    EXPECT_EQ(lines[lines.size() - 2], " close dev:2 ok");
    EXPECT_EQ(lines.back(), "DMQ_OEM.dll has been unload!");
}

TEST_F(Lifecycle, DriveCIsCreatedAtLoadButNotDriveD) {
    TVKTEST_POSIX_ONLY();
    lib->Unload();
    tvktest::TempDir fresh;
    // TVKAPI_DRIVES points the drive letters at a fresh, empty folder. Load must create c together
    // with its oem.log, but leave d uncreated.
    tvktest::SetEnv("TVKAPI_DRIVES", fresh.path() + "/root");
    lib = std::make_unique<tvktest::Library>();
    EXPECT_TRUE(tvktest::FileExists(fresh.path() + "/root/c/oem.log"));
    EXPECT_FALSE(tvktest::FileExists(fresh.path() + "/root/d"));
    lib->Unload();
}

}  // namespace
