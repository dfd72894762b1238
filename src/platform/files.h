// Files and paths.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/errors.h"

namespace tvk::platform {

// The system path for a host path. POSIX: backslashes become '/', and a
// leading drive "X:" becomes $TVKAPI_DRIVES/x. Windows: unchanged.
std::string NativePath(const char* hostPath);

// Creates the drive root and drive C: where missing (POSIX); called at load.
void PrepareDrives();

// C runtime buffered streams opened by host path (8-bit or wide).
// Return nullptr on failure, with LastError() telling why.
std::FILE* OpenFile(const char* hostPath, const char* mode);
std::FILE* OpenFileW(const wchar_t* hostPath, const char* mode);

// 64-bit positioning on a stream; Seek returns 0 on success.
int SeekFile(std::FILE* f, int64_t offset, int whence);
int64_t TellFile(std::FILE* f);

// Log files, opened, appended to and closed again for every line. A log
// file is a descriptor (POSIX) or a handle (Windows); kNoLogFile is none.
using LogFile = intptr_t;
constexpr LogFile kNoLogFile = -1;

// Opens a file by host path for reading and appending, as fopen's "a+"
// does, creating it when missing. Only a plain disk file is taken: a
// folder, FIFO or device is refused, by the type of the opened file, and
// the open never waits for a FIFO's other end. Child processes do not
// inherit it. Allocates nothing. kNoLogFile on failure, with LastError().
LogFile OpenLogFile(const char* hostPath);

// False when the folder a log file of that host path would stand in is
// surely missing, so that OpenLogFile would fail; true otherwise. For the
// log drive tried first and usually missing: on POSIX systems a failed
// open still takes and gives back a descriptor under the process's
// descriptor-table lock, for which two threads that log contend, while a
// look at the folder takes none. Windows always answers true (its failed
// CreateFile is the cheap look).
bool LogFolderMayExist(const char* hostPath);

// Appends the bytes at the file's end in one write, as a text stream
// writes them (Windows: each "\n" as CR LF). True when all were written.
bool AppendLogFile(LogFile file, const char* text, size_t length);

// True when the close succeeded.
bool CloseLogFile(LogFile file);

// True when a file or folder of that host path exists; otherwise
// *errorNumber gets the C runtime's error number of the test.
bool PathExists(const char* hostPath, int* errorNumber);

// Deletes a file by host path; true when it is gone. Allocates nothing,
// so that cleanups can run it whatever the state of memory.
bool RemoveFile(const char* hostPath);

// An exclusive lock that every process of the machine takes by the same
// host path. The file at the path is not opened: it may be created and
// deleted while the lock is held. POSIX: an flock on the path's folder (the
// files of one folder share one lock); Windows: a named mutex of the
// global namespace (one thread holds it, and may take it again).
struct PathLock;
// Waits at most limitMs for the lock. nullptr when it was not had in time
// (LastError: ETIMEDOUT, WAIT_TIMEOUT on Windows) or cannot be made.
// Throws nothing.
PathLock* LockPath(const char* hostPath, uint32_t limitMs);
// Releases the lock on the thread that took it; nullptr is ignored.
void UnlockPath(PathLock* lock);

}  // namespace tvk::platform
