// Log lines of one process are written one at a time. The detach waits a
// bounded time for another thread's line: at process exit the system ends
// the other threads first, maybe one in the middle of its line's write.
// Its lines are the last: a line that another thread comes to write while
// it runs (under Wine the exit ends the threads late) is dropped.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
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
        auto detach = std::async(std::launch::async, [&] {
            tvk::platform::win32::SetDetaching(true);
            const bool wrote = tvk::platform::AppendLogFile(g, "\ndetach", 7);
            tvk::platform::win32::SetDetaching(false);
            return wrote;
        });
        detachWrote = detach.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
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

TEST(LogFileWin32, DetachLinesAreWholeAndLast) {
    tvktest::TempDir dir;
    const std::string path = dir.path() + "\\exit.log";
    std::atomic<int> tries{0};
    std::atomic<bool> stop{false};
    auto writer = std::async(std::launch::async, [&] {
        while (!stop.load()) {
            const tvk::platform::LogFile f = tvk::platform::OpenLogFile(path.c_str());
            if (f == tvk::platform::kNoLogFile) return false;
            tvk::platform::AppendLogFile(f, "\nanother thread's line", 22);
            tvk::platform::CloseLogFile(f);
            ++tries;
        }
        return true;
    });
    ASSERT_TRUE(tvktest::WaitFor([&] { return tries.load() >= 5; }));
    tvk::platform::win32::SetDetaching(true);
    const tvk::platform::LogFile f = tvk::platform::OpenLogFile(path.c_str());
    ASSERT_NE(f, tvk::platform::kNoLogFile);
    EXPECT_TRUE(tvk::platform::AppendLogFile(f, "\nthe detach's line", 18));
    EXPECT_TRUE(tvk::platform::CloseLogFile(f));
    // The other thread tries on; none of its tries may be written.
    const int after = tries.load();
    EXPECT_TRUE(tvktest::WaitFor([&] { return tries.load() >= after + 5; }));
    stop.store(true);
    EXPECT_TRUE(writer.get());
    tvk::platform::win32::SetDetaching(false);

    std::istringstream text(tvktest::ReadFile(path));
    std::string line, last;
    std::getline(text, line);  // the empty start of the first line
    while (std::getline(text, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_TRUE(line == "another thread's line" || line == "the detach's line") << line;
        last = line;
    }
    EXPECT_EQ(last, "the detach's line");
}

}  // namespace
