// The export calls in progress, for unload. Every export counts itself in
// as its first statement and out as its last, waits at doors and locks
// included, so that unload knows when no host thread runs the library's
// code any more. Once unload has begun, a call that comes in is not
// admitted: it answers at once without waiting for anything.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace tvk {

namespace detail {
extern std::atomic<int> callsInside;
}  // namespace detail

class LibraryCall {
public:
    // kPinning is for the calls that unload cannot cancel (the file-level
    // and plug-in exports): the first of them pins the library, so that its
    // code is never unmapped under one of them.
    enum Kind { kCancellable, kPinning };

    explicit LibraryCall(Kind kind = kCancellable) noexcept;
    // The count goes down as the very last step of the call.
    ~LibraryCall() { detail::callsInside.fetch_sub(1, std::memory_order_release); }
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

    // False when unload had begun: the call answers its failure at once.
    bool admitted() const { return admitted_; }

private:
    bool admitted_;
};

// Unload has begun: calls are not admitted, and waits at doors and for a
// slot's Oem_Init or Oem_Free end at once.
void BeginUnload();
bool Unloading();
// A new load admits calls again.
void EndUnload();

// Waits until no call is inside (true) or the deadline has passed (false),
// running `tick` about every 20 ms meanwhile (it cancels again what the
// calls inside wait for). Polls: it needs no lock or condition that a
// thread ended at process exit could hold.
bool WaitLibraryCallsLeft(std::chrono::steady_clock::time_point deadline, const std::function<void()>& tick);

}  // namespace tvk
