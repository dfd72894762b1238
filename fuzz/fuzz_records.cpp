/*
 * Shared body of the Intel HEX and S-record targets. One input byte picks physStart and srcStart
 * from two tables, the rest becomes the data file, and the import runs into a 512-byte project
 * filled with a known pattern. Afterwards the result must be 0, 2 or 3, the project keeps its
 * length and stays untouched when physStart is at or past its end, and only lowAddr, plus byteSum
 * for Intel HEX, may differ in the 0xCC-filled record.
 */
#include "fuzz_records.h"

#include <climits>
#include <cstring>

#include "fuzz_support.h"
#include "project/importers.h"

namespace tvkfuzz {
namespace {

constexpr size_t kProjectLength = 512;
constexpr int64_t kPhysStarts[8] = {0, 100, 511, 512, -5, INT64_MAX, INT64_MIN, INT64_MIN + 100};
constexpr int64_t kSrcStarts[8] = {0, 0x10, 0x10000, 0xFFFFFFF0, -1, INT64_MIN, INT64_MAX, 0x100000000};

}  // namespace

int RunRecordImport(const uint8_t* input, size_t size, bool hex) {
    const Scratch& s = TheScratch();
    Params in(input, size);
    const uint8_t pick = in.Byte();
    // Bits 0..2 pick physStart, bits 3..5 srcStart: pick 0x1B gives physStart 512, the file's end,
    // and srcStart 0xFFFFFFF0.
    const int64_t physStart = kPhysStarts[pick & 7];
    const int64_t srcStart = kSrcStarts[(pick >> 3) & 7];

    Bytes original(kProjectLength);
    for (size_t i = 0; i < kProjectLength; ++i) original[i] = static_cast<uint8_t>(i * 7 + 1);
    WriteAll(s.prj, original);
    WriteAll(s.data, in.rest(), in.restSize());

    PrjFileInfo info;
    std::memset(&info, 0xCC, sizeof(info));
    const PrjFileInfo before = info;
    // 77 marks the slot: S-record import must leave it, Intel HEX import must set it to 0.
    int32_t sumSlot = 77;
    const auto load = hex ? tvk::project::LoadHexFile : tvk::project::LoadSrecFile;
    const int32_t r = load(s.wdata.c_str(), s.wprj.c_str(), 0, physStart, srcStart, &sumSlot, 1, &info);

    const Bytes after = ReadAll(s.prj);
    if (r < 0 || r > 3 || r == 1) Fail("result outside 0, 2 and 3");
    if (after.size() != kProjectLength) Fail("the project file changed its length");
    if (physStart >= static_cast<int64_t>(kProjectLength) && after != original) Fail("written past the file's end");
    if (sumSlot != (hex ? 0 : 77)) Fail("sumSlot");
    // Only lowAddr and, for Intel HEX, byteSum are written.
    info.lowAddr = before.lowAddr;
    if (hex) info.byteSum = before.byteSum;
    if (std::memcmp(&info, &before, sizeof(info)) != 0) Fail("a field of the record that is not the importer's");
    return 0;
}

}  // namespace tvkfuzz
