// Allocations that fail on demand, to see what an export does when memory
// runs out. A test program that links alloc_failure.cpp replaces the global
// operator new and operator delete in every form; armed, it lets the first
// n allocations of the arming thread through and fails every later one:
// std::bad_alloc from the throwing forms, nullptr from the nothrow forms.
// Other threads allocate as usual.
//
// The replacement reaches the code linked into the test program (the
// library's internals, tvkapi_core) and, on POSIX, also shared objects;
// a Windows DLL keeps the allocator it was linked with.
#pragma once

#include <cstdint>
#include <functional>

namespace tvktest {

// Arms the failure: the allocation after n more (n = 0: the very next
// one) and every one after it fail.
void FailAllocationsFrom(uint64_t n);

// Disarms; returns how many allocations failed while armed.
uint64_t StopFailing();

// Runs call() with allocations failing from the n-th on, for n = 0, 1,
// 2, ... until a run in which none failed, and after each run (disarmed)
// check(n, result, failed), `failed` telling whether any allocation failed
// in it. Fails the test when no run completes within `maxRuns`.
void ForEachAllocationFailure(const std::function<int32_t()>& call,
                              const std::function<void(uint64_t n, int32_t result, bool failed)>& check,
                              uint64_t maxRuns = 100000);

}  // namespace tvktest
