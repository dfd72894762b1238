// Programmer discovery, the programmers' pipes, anonymous pipes, threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvk::platform {

// An open pipe or anonymous-pipe end. nullptr is "no handle".
struct OsHandle;
using Handle = OsHandle*;

// Last error number of the calling thread's failed platform call.
uint32_t LastError();

// --- Device discovery (the programmers' device-interface class) ---

struct DeviceList;

// The list of present programmers; nullptr when it cannot be had.
DeviceList* OpenDeviceList();
enum class EnumResult { kOk, kNoMoreItems, kDetailFailed };
// Interface n (0-based) of the list: its device path, NUL-terminated and
// cut to pathSize - 1 characters.
EnumResult EnumDeviceInterface(DeviceList* list, uint32_t n, char* path, size_t pathSize);
// The device instance id of interface n; false when it cannot be had.
bool GetDeviceInstanceId(DeviceList* list, uint32_t n, char* id, size_t idSize);
void CloseDeviceList(DeviceList* list);

// --- Programmer pipes ---

// Opens "<device path>\PIPEnn" for reading and writing, unshared, existing
// only. nullptr on failure (LastError tells why).
Handle OpenPipe(const char* hostPath);

// One synchronous transfer each: one packet per read or write, so record
// boundaries hold. Return false on failure; *done gets the byte count.
// A transfer fails with IoCancelledError() once CancelTransfers has run for
// its handle, or CancelThreadIo for the thread it runs on (a thread started
// with StartThread).
bool ReadHandle(Handle h, void* buf, uint32_t len, uint32_t* done);
bool WriteHandle(Handle h, const void* buf, uint32_t len, uint32_t* done);
bool CloseHandle(Handle h);

// Makes every transfer on h fail at once with IoCancelledError(): those
// blocked now and all later ones. Any thread may call it while others
// transfer on h; h stays valid until CloseHandle. Windows: a transfer that
// was just entering its system call may miss it, so a caller that waits for
// the transfers to end calls it again while it waits.
void CancelTransfers(Handle h);

uint32_t IoCancelledError();

// --- Anonymous pipe ---

// A pipe whose ends take ReadHandle / WriteHandle / CloseHandle.
bool CreateAnonPipe(Handle* readEnd, Handle* writeEnd);

// --- Threads ---

struct Thread;
using ThreadBody = int (*)(void* arg);

// Starts body(arg) at once; nullptr when no thread could be created.
Thread* StartThread(ThreadBody body, void* arg);
// Makes the thread's blocked and future pipe transfers fail at once.
void CancelThreadIo(Thread* t);
// Waits for the thread to end and frees it; false when the wait failed.
bool JoinThread(Thread* t);

}  // namespace tvk::platform
