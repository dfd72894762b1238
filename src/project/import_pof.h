// POF importer (LoadPofFile in importers.h): tagged packets of a
// programmable-logic data file, written into the chosen buffer.
#pragma once

#include <cstdint>

#include "project/importers.h"

namespace tvk::project {

// The constant that an end packet adds to the sum for a device, 0 for a
// device outside the table. devName is bounded by its 60 characters.
uint32_t PofEndConstant(const char* devName);

}  // namespace tvk::project
