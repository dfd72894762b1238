// Intel HEX and Motorola S-record importers (LoadHexFile, LoadSrecFile in
// importers.h): text records placed by their data address.
#pragma once

#include <cstddef>

#include "project/importers.h"

namespace tvk::project {

// Lines are read in pieces of at most this many characters, a line end
// (LF, or CR LF) counting as one; the rest of a longer line is read as the
// next piece. A record line thus holds at most 254 characters.
constexpr size_t kLinePieceChars = 255;

}  // namespace tvk::project
