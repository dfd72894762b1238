// The Intel HEX and S-record targets: the first input byte picks the two
// starts, the rest is the data file; the project file is 512 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvkfuzz {

int RunRecordImport(const uint8_t* input, size_t size, bool hex);

}  // namespace tvkfuzz
