// A slot whose calls or reader do not end when cancelled (a driver that
// never completes a cancelled transfer): Oem_Free and Oem_Init give it up
// after their bound instead of waiting for ever, and reclaim it later.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "link/device.h"
#include "link/protocol.h"
#include "link/slots.h"
#include "platform/pipes.h"
#include "platform/threads.h"
#include "programmer.h"
#include "support/test_env.h"
#include "tvkapi.h"

namespace {

using namespace std::chrono_literals;

// Fails the program at once when body has not returned within the limit.
template <typename Body>
auto Within(std::chrono::milliseconds limit, Body body) -> decltype(body()) {
    auto result = std::async(std::launch::async, std::move(body));
    if (result.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "a call did not return within %lld ms\n", static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(3);
    }
    return result.get();
}

std::string CallText(int devNo, const char* command) {
    char result[96] = {};
    int32_t code = 0;
    Oem_Call(devNo, command, "", result, &code);
    return result;
}

class GiveUp : public ::testing::Test {
protected:
    tvktest::Env env;
    tvk::link::DeviceSlot& slot = tvk::link::Slot(tvk::SlotNo::Device(1));

    void SetUp() override { tvk::link::LibraryAttach(); }
    void TearDown() override { tvk::link::LibraryDetach(); }

    // Slot 1 open on anonymous pipes, with `reader` as its reader.
    void OpenWithReader(tvk::platform::ThreadBody reader) {
        for (int k = 0; k < 4; ++k) {
            tvk::platform::Handle ours = nullptr;
            ASSERT_TRUE(tvk::platform::CreateAnonPipe(&ours, &others[k]));
            slot.link.SetPipe(k, ours);
        }
        ASSERT_TRUE(slot.link.CreateQueue(tvk::SlotNo::Device(1)));
        slot.link.SetReader(tvk::platform::StartThread(reader, nullptr));
        ASSERT_NE(slot.link.reader(), nullptr);
        slot.SetState(tvk::link::SlotState::kOpen);
    }
    ~GiveUp() override {
        for (auto h : others) {
            if (h != nullptr) tvk::platform::CloseHandle(h);
        }
    }
    tvk::platform::Handle others[4] = {};  // the programmer's ends

    bool Logged(const std::string& line) {
        for (const auto& l : tvktest::Lines(env.mainLog())) {
            if (tvktest::StripTime(l) == line) return true;
        }
        return false;
    }
};

// A host call stays inside however it is cancelled.
TEST_F(GiveUp, CallThatDoesNotLeave) {
    auto prog = std::make_unique<tvksim::Programmer>(env.devices(), "p1");
    ASSERT_EQ(Oem_Init(1, 0, "c:\\w"), 1);
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
    std::thread stuck([&] {
        tvk::link::SlotCall inside(tvk::SlotNo::Device(1));
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    EXPECT_EQ(Within(10s, [] { return Oem_Free(1); }), -1);
    EXPECT_TRUE(Logged("[1] E:slot given up"));
    // New calls are not kept at the door; the slot counts as not open.
    EXPECT_EQ(Within(2s, [] { return CallText(1, "GetStatus"); }), "ERR_DEVICE_NOT_EXIST");
    // Oem_Init cannot reopen it while the call is inside.
    EXPECT_EQ(Within(10s, [] { return Oem_Init(1, 0, "c:\\w"); }), 0);
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
    }
    cv.notify_all();
    stuck.join();
    // Once it has left, the slot is reclaimed and opens again.
    EXPECT_EQ(Within(10s, [] { return Oem_Init(1, 0, "c:\\w"); }), 1);
    EXPECT_TRUE(prog->WaitConnected());
    EXPECT_EQ(Oem_Free(1), 0);
}

std::atomic<bool> readerReleased{false};
int StuckReader(void*) {
    while (!readerReleased) std::this_thread::sleep_for(10ms);
    return 0;
}

// A reader whose cancelled read never completes.
TEST_F(GiveUp, ReaderThatDoesNotEnd) {
    OpenWithReader(StuckReader);
    EXPECT_EQ(Within(10s, [] { return Oem_Free(1); }), -1);
    EXPECT_TRUE(Logged("[1] E:slot given up"));
    EXPECT_NE(slot.link.pipe(0), nullptr);  // left for the reader
    // Oem_Init waits a bounded time for the reader: not done while the
    // reader is stuck, done once it has ended.
    auto init = std::async(std::launch::async, [] { return Oem_Init(1, 0, "c:\\w"); });
    EXPECT_EQ(init.wait_for(1s), std::future_status::timeout);
    readerReleased = true;
    ASSERT_EQ(init.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(init.get(), 0);  // no programmer present
    EXPECT_TRUE(Logged("[1] E:SetupDiEnumDeviceInterfaces"));
    EXPECT_EQ(slot.link.pipe(0), nullptr);
}

std::atomic<bool> filesReleased{false};
// A reader stuck in a file operation: it holds the files lock.
int ReaderStuckOnDisk(void*) {
    tvk::link::DeviceSlot::FilesLock files(tvk::link::Slot(tvk::SlotNo::Device(1)));
    while (!filesReleased) std::this_thread::sleep_for(10ms);
    return 0;
}

// Unload (and process exit) waits for nothing of a given-up slot and
// touches none of its handles: its left reader may still use them.
TEST_F(GiveUp, UnloadLeavesAGivenUpSlotAlone) {
    OpenWithReader(ReaderStuckOnDisk);
    EXPECT_EQ(Within(10s, [] { return Oem_Free(1); }), -1);
    ASSERT_TRUE(Logged("[1] E:slot given up"));

    const auto start = std::chrono::steady_clock::now();
    Within(10s, [] {
        tvk::link::LibraryDetach();
        return 0;
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_NE(slot.link.pipe(0), nullptr);
    EXPECT_TRUE(Logged("DMQ_OEM.dll has been unload!"));

    filesReleased = true;
    tvk::link::LibraryAttach();  // TearDown unloads again
    EXPECT_EQ(Within(10s, [] { return Oem_Init(1, 0, "c:\\w"); }), 0);  // reclaimed; no programmer
    EXPECT_EQ(slot.link.pipe(0), nullptr);
}

}  // namespace
