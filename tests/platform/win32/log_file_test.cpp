// Log lines of one process are written one at a time, but the detach
// waits for no other thread's line: at process exit the system ends the
// other threads first, maybe one in the middle of its line's write.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/files.h"
#include "platform/win32/win32_util.h"
#include "support/test_env.h"

namespace {

TEST(LogFileWin32, DetachWritesWhileAnotherLineWaits) {
    tvktest::TempDir dir;
    const std::string path = dir.path() + "\\detach.log";
    // A line that cannot be written yet: into a pipe nobody reads, whose
    // buffer it overfills.
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 64));
    const std::string big(1000, 'x');
    auto stuck = std::async(std::launch::async, [&] {
        return tvk::platform::AppendLogFile(reinterpret_cast<tvk::platform::LogFile>(writeEnd), big.data(), big.size());
    });
    // Wait until that write holds the lock (its bytes reach the pipe only
    // inside the lock): another line then waits.
    DWORD queued = 0;
    for (int tries = 0; tries < 1000 && queued == 0; ++tries) {
        if (tries > 0) Sleep(10);
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &queued, nullptr)) break;
    }
    EXPECT_GT(queued, 0u) << "the stuck line never began its write";
    const tvk::platform::LogFile f = tvk::platform::OpenLogFile(path.c_str());
    const tvk::platform::LogFile g = tvk::platform::OpenLogFile(path.c_str());
    EXPECT_NE(f, tvk::platform::kNoLogFile);
    EXPECT_NE(g, tvk::platform::kNoLogFile);
    std::future<bool> waiting;
    bool detachWrote = false;
    if (queued > 0 && f != tvk::platform::kNoLogFile && g != tvk::platform::kNoLogFile) {
        waiting = std::async(std::launch::async, [&] { return tvk::platform::AppendLogFile(f, "\nwaits", 6); });
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        tvk::platform::win32::SetDetaching(true);
        auto detach = std::async(std::launch::async, [&] { return tvk::platform::AppendLogFile(g, "\ndetach", 7); });
        detachWrote = detach.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        tvk::platform::win32::SetDetaching(false);
        EXPECT_TRUE(detachWrote) << "the detach waited for another thread's line";
        if (detachWrote) {
            EXPECT_TRUE(detach.get());
        }
    }

    // Let the stuck line go, whatever happened above: its future waits for it.
    std::string drained(big.size(), '\0');
    for (DWORD got = 0, total = 0; total < big.size(); total += got) {
        if (!ReadFile(readEnd, &drained[total], static_cast<DWORD>(big.size() - total), &got, nullptr)) break;
    }
    EXPECT_TRUE(stuck.get());
    if (waiting.valid()) {
        EXPECT_TRUE(waiting.get());
    }
    if (f != tvk::platform::kNoLogFile) {
        EXPECT_TRUE(tvk::platform::CloseLogFile(f));
    }
    if (g != tvk::platform::kNoLogFile) {
        EXPECT_TRUE(tvk::platform::CloseLogFile(g));
    }
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    if (detachWrote) {
        EXPECT_EQ(tvktest::ReadFile(path), "\r\ndetach\r\nwaits");
    }
}

}  // namespace
