// Stopping a thread's transfers: the platform's contract that Oem_Free and
// unload rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/pipes.h"
#include "platform/threads.h"
#include "support/test_env.h"

namespace {

namespace platform = tvk::platform;

// The test thread and the reader share this; go and reading are atomics because both threads poll
// them, while ok and error are read only after JoinThread.
struct ReadProbe {
    platform::Handle readEnd = nullptr;
    std::atomic<bool> go{true};        // the body reads once this holds
    std::atomic<bool> reading{false};  // set as the read is made
    bool ok = true;
    uint32_t error = 0;
};

// The thread waits for go, sets reading just before ReadHandle, and takes LastError straight after
// the read, before any other call can change it.
int ReadOnce(void* arg) {
    auto* probe = static_cast<ReadProbe*>(arg);
    while (!probe->go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint8_t buffer[48];
    uint32_t done = 0;
    probe->reading = true;
    probe->ok = platform::ReadHandle(probe->readEnd, buffer, sizeof(buffer), &done);
    probe->error = platform::LastError();
    return 0;
}

// Each test gets a new anonymous pipe; nothing is ever written to writeEnd, so a read on readEnd
// can end only by being cancelled.
class ThreadStop : public ::testing::Test {
protected:
    ReadProbe probe;
    platform::Handle writeEnd = nullptr;
    void SetUp() override { ASSERT_TRUE(platform::CreateAnonPipe(&probe.readEnd, &writeEnd)); }
    void TearDown() override {
        platform::CloseHandle(probe.readEnd);
        platform::CloseHandle(writeEnd);
    }
};

// CancelThreadIo must break a read that is already waiting, within 2 seconds, with the cancelled
// error.
TEST_F(ThreadStop, BlockedReadFailsAsCancelled) {
    platform::Thread* t = platform::StartThread(ReadOnce, &probe);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(tvktest::WaitFor([&] { return probe.reading.load(); }));  // blocked within moments
    const auto start = std::chrono::steady_clock::now();
    platform::CancelThreadIo(t);
    ASSERT_TRUE(platform::JoinThread(t));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(probe.ok);
    EXPECT_EQ(probe.error, platform::IoCancelledError());
}

// With go false the thread is held before its read, so the cancel comes first and must still make
// the later read fail.
TEST_F(ThreadStop, ReadStartedAfterTheCancelFailsAtOnce) {
    probe.go = false;
    platform::Thread* t = platform::StartThread(ReadOnce, &probe);
    ASSERT_NE(t, nullptr);
    platform::CancelThreadIo(t);
    probe.go = true;
    ASSERT_TRUE(platform::JoinThread(t));
    EXPECT_FALSE(probe.ok);
    EXPECT_EQ(probe.error, platform::IoCancelledError());
}

}  // namespace
