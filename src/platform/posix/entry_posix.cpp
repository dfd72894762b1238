// The shared object's constructor and destructor play the entry routine's
// process attach and detach.
#include "link/device.h"

namespace {

__attribute__((constructor)) void OnLoad() { tvk::link::LibraryAttach(); }
__attribute__((destructor)) void OnUnload() { tvk::link::LibraryDetach(); }

}  // namespace
