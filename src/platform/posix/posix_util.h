// Helpers shared by the POSIX backend files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvk::platform {

// Records err as the calling thread's LastError(); returns it.
uint32_t Fail(int err);

// UTF-32 wchar_t text to UTF-8; invalid code points (surrogates, values
// past Unicode) become '?' and set *exact (when given) to false.
std::string WideToUtf8(const wchar_t* text, bool* exact = nullptr);

// open(2) for plain files only: a folder fails with EISDIR, any other kind
// of file (a FIFO, a device, a socket) with EINVAL. The open never waits
// for a FIFO's other end. Returns the descriptor, or -1 with errno set.
int OpenPlainFile(const char* path, int flags, int createMode = 0666);

// A cancel signal that poll sees: a pipe whose read end becomes readable,
// for good, once Raise has run. Both ends are non-blocking and close on
// exec.
struct CancelSignal {
    int readFd = -1;
    int writeFd = -1;

    // False with errno set when the pipe cannot be had.
    bool Open();
    void Raise() const;
    void Close();
};

// The read end of the signal that CancelThreadIo raises for the calling
// thread, or -1 for a thread not started by StartThread.
int CurrentThreadCancelFd();

// pread(2) until `length` bytes are read or the file ends; *done gets the
// bytes read. False, with LastError() set, when a read fails.
bool PreadAll(int fd, void* out, size_t length, int64_t pos, size_t* done);

}  // namespace tvk::platform
