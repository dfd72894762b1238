/*
 * Defines the shared project blocks and installation directory, all zero-initialized.
 */
#include "project/project_state.h"

namespace tvk::project {

ProjectHeader fileHeader{};
BufferTable fileBufTable{};
ProjectConfig fileConfig{};
char setupDir[kSetupDirSize] = {};

}  // namespace tvk::project
