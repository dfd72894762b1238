#include "common/library_calls.h"

#include <atomic>
#include <thread>

#include "platform/platform.h"

namespace tvk {
namespace {

std::atomic<int> inside{0};
std::atomic<bool> pinned{false};

}  // namespace

LibraryCall::LibraryCall() {
    inside.fetch_add(1);
    if (!pinned.exchange(true)) platform::PinLibrary();
}

LibraryCall::~LibraryCall() { inside.fetch_sub(1); }

bool WaitLibraryCallsLeft(std::chrono::steady_clock::time_point deadline) {
    // Only unload waits here, once: a short poll needs no lock that a
    // thread ended at process exit could hold.
    while (inside.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tvk
