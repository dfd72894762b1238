// The library's load and unload, which open and close the links.
#pragma once

namespace tvk::link {

// Library load and unload (the platform's entry routine calls these).
void LibraryAttach();
void LibraryDetach();
// Unload at process termination, after the system has ended every other
// thread, maybe inside a lock or a wait: takes no lock, waits for nothing.
void LibraryDetachAtExit();

}  // namespace tvk::link
