// Threads of the library (the readers), stopped cooperatively.
#pragma once

namespace tvk::platform {

struct Thread;
using ThreadBody = int (*)(void* arg);

// Starts body(arg) at once; nullptr when no thread could be created.
Thread* StartThread(ThreadBody body, void* arg);
// Makes the thread's blocked and future pipe transfers fail at once.
void CancelThreadIo(Thread* t);
// Waits for the thread to end and frees it; false when the wait failed.
bool JoinThread(Thread* t);

}  // namespace tvk::platform
