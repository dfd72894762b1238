// The one seam between the library's logic and the operating system.
//
// Logic includes this header and nothing OS-specific. Each backend
// (posix/, win32/) implements every function declared in the headers
// below; the build picks the backend folder. Errors are reported as the
// backend's own last-error number (errno here, GetLastError on Windows),
// which callers only log.
#pragma once

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/devices.h"
#include "platform/errors.h"
#include "platform/mapping.h"
#include "platform/modules.h"
#include "platform/pipes.h"
#include "platform/installation.h"
#include "platform/system.h"
#include "platform/threads.h"
