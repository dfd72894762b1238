// Threads of the library (the readers), stopped cooperatively.
#pragma once

#include <cstdint>

namespace tvk::platform {

struct Thread;
using ThreadBody = int (*)(void* arg);

// Starts body(arg) at once; nullptr when no thread could be created.
Thread* StartThread(ThreadBody body, void* arg);
// Makes the thread's blocked and future pipe transfers fail at once.
void CancelThreadIo(Thread* t);
// A wait without a limit. A limit of 0 only looks, everywhere.
constexpr uint32_t kNoLimit = UINT32_MAX;

// Waits for the thread to end and frees it; false when the wait failed or
// the thread had not ended within limitMs: it then runs on and stays the
// caller's, to be joined later.
bool JoinThread(Thread* t, uint32_t limitMs = kNoLimit);

}  // namespace tvk::platform
