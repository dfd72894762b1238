// Helpers shared by the Win32 backend files.
#pragma once

namespace tvk::platform::win32 {

// The entry routine marks the library's detach: the loader lock is held
// then, so a thread's exit (which needs that lock) must not be waited for.
// Detaching() is true in the thread that runs the detach;
// DetachingElsewhere() in any other thread meanwhile.
void SetDetaching(bool detaching);
bool Detaching();
bool DetachingElsewhere();

// True once CancelThreadIo ran for the calling thread; LastError() is kept.
bool CurrentThreadCancelled();

}  // namespace tvk::platform::win32
