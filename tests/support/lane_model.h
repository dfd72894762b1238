// The bytes a raw binary import's lane takes from srcStart on, decided byte
// by byte: the plain rule the importer's windowed copy must reproduce. The
// tests and the fuzz target check against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvktest {

inline std::vector<uint8_t> LaneBytes(const uint8_t* data, size_t size, int mode, int64_t srcStart) {
    std::vector<uint8_t> out;
    for (int64_t p = srcStart; p < static_cast<int64_t>(size); ++p) {
        const int64_t group = p - p % 4;
        bool take = false;
        switch (mode) {
            case 0:
                take = true;
                break;
            case 1:
                take = p % 2 == 0;
                break;
            case 2:
                take = p % 2 == 1;
                break;
            case 3:
            case 4:
            case 5:
            case 6:
                take = p % 4 == mode - 3;
                break;
            case 7:
                take = p % 4 < 2 && group >= srcStart;
                break;
            case 8:
                take = p % 4 >= 2 && group + 2 >= srcStart;
                break;
        }
        if (take) out.push_back(data[static_cast<size_t>(p)]);
    }
    return out;
}

}  // namespace tvktest
