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
    // Wait until that write holds the lock: another line then waits.
    const tvk::platform::LogFile f = tvk::platform::OpenLogFile(path.c_str());
    ASSERT_NE(f, tvk::platform::kNoLogFile);
    auto waiting = std::async(std::launch::async, [&] { return tvk::platform::AppendLogFile(f, "\nwaits", 6); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    tvk::platform::win32::SetDetaching(true);
    const tvk::platform::LogFile g = tvk::platform::OpenLogFile(path.c_str());
    ASSERT_NE(g, tvk::platform::kNoLogFile);
    auto detach = std::async(std::launch::async, [&] { return tvk::platform::AppendLogFile(g, "\ndetach", 7); });
    const bool detachWrote = detach.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    tvk::platform::win32::SetDetaching(false);

    // Let the stuck line go.
    std::string drained(big.size(), '\0');
    for (DWORD got = 0, total = 0; total < big.size(); total += got) {
        ASSERT_TRUE(ReadFile(readEnd, &drained[total], static_cast<DWORD>(big.size() - total), &got, nullptr));
    }
    EXPECT_TRUE(stuck.get());
    EXPECT_TRUE(waiting.get());
    ASSERT_TRUE(detachWrote) << "the detach waited for another thread's line";
    EXPECT_TRUE(detach.get());
    EXPECT_TRUE(tvk::platform::CloseLogFile(f));
    EXPECT_TRUE(tvk::platform::CloseLogFile(g));
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    EXPECT_EQ(tvktest::ReadFile(path), "\r\ndetach\r\nwaits");
}

}  // namespace
