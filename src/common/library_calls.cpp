#include "common/library_calls.h"

#include <thread>

#include "platform/platform.h"

namespace tvk {

namespace detail {
std::atomic<int> callsInside{0};
}  // namespace detail

namespace {

std::atomic<bool> unloading{false};
std::atomic<bool> pinned{false};

constexpr auto kPollInterval = std::chrono::milliseconds(2);
constexpr auto kTickInterval = std::chrono::milliseconds(20);

}  // namespace

LibraryCall::LibraryCall(Kind kind) noexcept {
    // Counted first, then the flag read; unload sets the flag, then reads
    // the count. One of the two sees the other: either unload waits for
    // this call, or the call sees that unload has begun.
    detail::callsInside.fetch_add(1, std::memory_order_seq_cst);
    admitted_ = !unloading.load(std::memory_order_seq_cst);
    if (admitted_ && kind == kPinning && !pinned.exchange(true)) platform::PinLibrary();
}

void BeginUnload() { unloading.store(true, std::memory_order_seq_cst); }
bool Unloading() { return unloading.load(std::memory_order_acquire); }
void EndUnload() { unloading.store(false, std::memory_order_seq_cst); }

bool WaitLibraryCallsLeft(std::chrono::steady_clock::time_point deadline, const std::function<void()>& tick) {
    auto nextTick = std::chrono::steady_clock::now() + kTickInterval;
    while (detail::callsInside.load(std::memory_order_acquire) != 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        if (now >= nextTick) {
            tick();
            nextTick = now + kTickInterval;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

}  // namespace tvk
