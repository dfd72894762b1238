// Static state of the file-level exports: the blocks of the project that
// the current call works on, and the installation directory. The exports
// run one call at a time; nothing here is locked.
#pragma once

#include "common/project_format.h"

namespace tvk::project {

extern ProjectHeader fileHeader;
extern BufferTable fileBufTable;
extern ProjectConfig fileConfig;

constexpr int kSetupDirSize = 260;
extern char setupDir[kSetupDirSize];

}  // namespace tvk::project
