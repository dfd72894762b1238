// The replaced global operator new and operator delete of alloc_failure.h.
// Plain allocations go to malloc and free; over-aligned ones carry the
// address that malloc gave in front of the aligned block.
#include "support/alloc_failure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace tvktest {
namespace {

// Only the thread that called FailAllocationsFrom is counted, so allocations by gtest or by other
// threads are untouched.
std::atomic<bool> armed{false};
std::thread::id armedThread;       // written before armed is set
std::atomic<uint64_t> allowed{0};  // allocations that still succeed
std::atomic<uint64_t> failures{0};

// The first `allowed` allocations pass, and each later one fails and is counted. For example, with
// n = 2 the third allocation and every one after it return null.
bool ShouldFail() {
    if (!armed.load(std::memory_order_acquire) || std::this_thread::get_id() != armedThread) return false;
    // Only the armed thread gets here.
    const uint64_t left = allowed.load(std::memory_order_relaxed);
    if (left > 0) {
        allowed.store(left - 1, std::memory_order_relaxed);
        return false;
    }
    failures.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void* Allocate(std::size_t size) {
    if (ShouldFail()) return nullptr;
    // malloc(0) may return null, which would read as a failure. Asking for 1 byte keeps a
    // zero-size new non-null.
    return std::malloc(size != 0 ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    if (ShouldFail()) return nullptr;
    const std::size_t align = static_cast<std::size_t>(alignment);
    // The extra align bytes leave room to round up, and sizeof(void*) leaves room for the slot
    // that keeps malloc's address.
    void* raw = std::malloc(size + align + sizeof(void*));
    if (raw == nullptr) return nullptr;
    // For example, with raw = 0x1004, align 16 and 8-byte pointers: 0x1004 + 8 + 15 = 0x1023, and
    // masking gives 0x1020. The saved address then sits at 0x1018, inside the allocation.
    const auto at = (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + align - 1) & ~(align - 1);
    void** block = reinterpret_cast<void**>(at);
    block[-1] = raw;
    return block;
}

void FreeAligned(void* p) {
    // This takes back malloc's address from the slot just before the block. It holds only for
    // blocks from AllocateAligned.
    if (p != nullptr) std::free(static_cast<void**>(p)[-1]);
}

}  // namespace

void FailAllocationsFrom(uint64_t n) {
    allowed.store(n, std::memory_order_relaxed);
    failures.store(0, std::memory_order_relaxed);
    armedThread = std::this_thread::get_id();
    // The release store comes last, so the armed thread's acquire in ShouldFail sees the new
    // count, the zeroed failures and armedThread.
    armed.store(true, std::memory_order_release);
}

// This returns the failures counted since arming. A nonzero result means the call met at least one
// failed allocation.
uint64_t StopFailing() {
    armed.store(false, std::memory_order_release);
    return failures.load(std::memory_order_relaxed);
}

void ForEachAllocationFailure(const std::function<int32_t()>& call,
                              const std::function<void(uint64_t, int32_t, bool)>& check, uint64_t maxRuns) {
    // Run n lets n allocations succeed and fails the next. The loop stops at the first run that
    // meets no failure, since every allocation of the call has then been failed once, or at a
    // fatal failure.
    for (uint64_t n = 0; n < maxRuns; ++n) {
        FailAllocationsFrom(n);
        const int32_t result = call();
        const bool failed = StopFailing() != 0;
        check(n, result, failed);
        if (!failed || ::testing::Test::HasFatalFailure()) return;
    }
    ADD_FAILURE() << "the call still met a failed allocation after " << maxRuns << " runs";
}

}  // namespace tvktest

using tvktest::Allocate;
using tvktest::AllocateAligned;
using tvktest::FreeAligned;

void* operator new(std::size_t size) {
    void* p = Allocate(size);
    // Throwing forms turn null into std::bad_alloc, while the nothrow forms return null.
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    void* p = AllocateAligned(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    void* p = AllocateAligned(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}

// Plain blocks are malloc's own pointers and go straight to free. The aligned forms below must go
// through FreeAligned.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(p); }
