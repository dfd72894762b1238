// The programmers' pipes and the anonymous pipe: opening, one-packet
// transfers, cancelling and closing.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/errors.h"

namespace tvk::platform {

// An open pipe or anonymous-pipe end. nullptr is "no handle".
struct OsHandle;
using Handle = OsHandle*;

// Opens "<device path>\PIPEnn" for reading and writing, unshared, existing
// only. nullptr on failure (LastError tells why). A programmer side that
// is there but takes no connection now is tried again until limitMs has
// passed (then the open fails with ETIMEDOUT; 0 tries once) or until
// `cancelled` returns true (IoCancelledError()); `cancelled` is asked every
// few milliseconds while the open waits. Windows: opening a device or a
// named pipe does not wait for the other side (a pipe without a free
// instance fails at once), so neither is used there.
Handle OpenPipe(const char* hostPath, uint32_t limitMs, const std::function<bool()>& cancelled = {});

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

// A pipe whose ends take ReadHandle / WriteHandle / CloseHandle.
bool CreateAnonPipe(Handle* readEnd, Handle* writeEnd);

}  // namespace tvk::platform
