// The DLL's unload on Windows: reader threads keep the DLL loaded, so the
// loader detaches it only when no reader runs its code any more.
#include <gtest/gtest.h>

#include <windows.h>
#undef SendMessage  // the simulator's, not the window message call

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "programmer.h"
#include "support/test_env.h"

namespace {

using tvktest::Lines;
using tvktest::StripTime;

bool DllLoaded() { return GetModuleHandleA(TVKAPI_LIBRARY_PATH) != nullptr; }

std::string ProgramFolder() {
    char self[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof(self));
    const std::string path(self, length);
    return path.substr(0, path.find_last_of('\\') + 1);
}

class Unload : public ::testing::Test {
protected:
    tvktest::Env env;
    std::unique_ptr<tvktest::Library> lib = std::make_unique<tvktest::Library>();

    std::vector<std::string> MainLines() {
        std::vector<std::string> out;
        for (const auto& l : Lines(env.mainLog())) out.push_back(StripTime(l));
        return out;
    }
    size_t Count(const std::string& line) {
        const auto lines = MainLines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

TEST_F(Unload, FreeLibraryWithOpenSlotsKeepsTheDllUntilTheyAreFreed) {
    auto a = std::make_unique<tvksim::Programmer>(env.devices(), "a");
    auto b = std::make_unique<tvksim::Programmer>(env.devices(), "b");
    ASSERT_EQ(lib->Init(1, 0, "c:\\w"), 1);
    ASSERT_EQ(lib->Init(2, 0, "c:\\w"), 1);
    ASSERT_TRUE(a->WaitConnected());
    ASSERT_TRUE(b->WaitConnected());

    lib->Unload();
    EXPECT_TRUE(DllLoaded());
    EXPECT_EQ(Count("DMQ_OEM.dll has been unload!"), 0u);
    // The readers still serve their programmers.
    ASSERT_TRUE(a->SendMessage(5, 0, "still here"));
    ASSERT_TRUE(tvktest::WaitFor([&] { return env.traceLog(0).find("m:5:0:still here ") != std::string::npos; }));

    // Loaded again it is the same library, with its slots open.
    lib = std::make_unique<tvktest::Library>();
    EXPECT_EQ(Count("DMQ_OEM.dll has been loaded"), 1u);
    EXPECT_EQ(lib->Free(1), 0);
    EXPECT_EQ(lib->Free(2), 0);
    EXPECT_TRUE(a->WaitDisconnected());
    lib->Unload();
    EXPECT_FALSE(DllLoaded());
    EXPECT_EQ(MainLines().back(), "DMQ_OEM.dll has been unload!");
}

TEST_F(Unload, ReaderEndingByItselfReleasesTheLastReference) {
    auto a = std::make_unique<tvksim::Programmer>(env.devices(), "a");
    ASSERT_EQ(lib->Init(1, 0, "c:\\w"), 1);
    ASSERT_TRUE(a->WaitConnected());
    lib->Unload();
    ASSERT_TRUE(DllLoaded());
    // The failed read ends the reader, which unloads the DLL on its way out.
    a->Disconnect();
    EXPECT_TRUE(tvktest::WaitFor([] { return !DllLoaded(); }));
    const auto lines = MainLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("[1] rev msg error:", 0), 0u) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "DMQ_OEM.dll has been unload!");  // a failed slot is not closed
}

// Runs tvk_exit_host with its arguments; its exit code, or -1 when it had
// not ended within 20 s (it is then ended here).
int RunExitHost(const std::string& args, const std::function<void()>& meanwhile = {}) {
    std::string command =
        "\"" + ProgramFolder() + "tvk_exit_host.exe\" \"" + ProgramFolder() + TVKAPI_LIBRARY_PATH + "\" " + args;
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // The child inherits TVKAPI_DEVICE_PATHS; the drives are the prefix's.
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -2;
    if (meanwhile) meanwhile();
    int result = -1;
    if (WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0) {
        DWORD code = 99;
        GetExitCodeProcess(pi.hProcess, &code);
        result = static_cast<int>(code);
    } else {
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return result;
}

// The process ends while a host thread is inside a call: the exit takes no
// lock and waits for nothing, and still closes the open slot.
TEST_F(Unload, ProcessExitWithAThreadInsideACall) {
    const char* const cases[] = {"-- call WaitForRet 0", "-- call WaitForRet 30", "-- call AdapterInf \"\"",
                                 "-- cycle"};
    lib->Unload();
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        auto a = std::make_unique<tvksim::Programmer>(env.devices(), "a");
        const int code = RunExitHost(std::string("1 ") + c, [&] {
            if (std::string(c) != "-- cycle" && a->WaitConnected()) a->SendIdentity("SN0042xx");
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(MainLines().back(), "DMQ_OEM.dll has been unload!");
    }
}

TEST_F(Unload, ProcessExitClosesTheOpenSlots) {
    auto a = std::make_unique<tvksim::Programmer>(env.devices(), "a");
    auto b = std::make_unique<tvksim::Programmer>(env.devices(), "b");
    auto c = std::make_unique<tvksim::Programmer>(env.devices(), "c");
    lib->Unload();
    std::string command =
        "\"" + ProgramFolder() + "tvk_exit_host.exe\" \"" + ProgramFolder() + TVKAPI_LIBRARY_PATH + "\" 3 1";
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // The child inherits TVKAPI_DEVICE_PATHS; the drives are the prefix's.
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(code, 0u);
    const auto lines = MainLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], " close dev:0 ok");
    EXPECT_EQ(lines[lines.size() - 2], " close dev:2 ok");
    EXPECT_EQ(lines.back(), "DMQ_OEM.dll has been unload!");
    EXPECT_TRUE(a->WaitDisconnected());
    EXPECT_TRUE(c->WaitDisconnected());
}

}  // namespace
