// POF import on any file. The first two input bytes pick the expansion
// flag, the buffer, physStart and the device; the rest is the POF file.
// Every byte outside the chosen buffer must stay as it was.
#include <algorithm>
#include <climits>
#include <cstring>

#include "fuzz_support.h"
#include "project/importers.h"
#include "project/project_call.h"

namespace {

using tvkfuzz::Bytes;
using tvkfuzz::Fail;

// The four buffers sit at 200, 800, 1400 and 2000, each 500 bytes long, so the last one ends at
// 2500, inside these 3000 bytes.
constexpr size_t kProjectLength = 3000;

// Maps the low four bits of pick to a start: at the buffer, inside it, just before it, at its end
// (bufOffset + 500 is the first byte past it), far away, or near the limits of int64_t.
int64_t PhysStart(uint8_t pick, int64_t bufOffset) {
    const int64_t starts[16] = {bufOffset,
                                bufOffset + 7,
                                bufOffset - 3,
                                bufOffset + 499,
                                bufOffset + 500,
                                0,
                                -100,
                                INT64_MAX,
                                INT64_MIN,
                                INT64_MAX - 5,
                                bufOffset + INT32_MAX,
                                bufOffset - INT32_MAX,
                                bufOffset + 1,
                                bufOffset + 64,
                                bufOffset + 0x7FFFFFF0,
                                2999};
    return starts[pick & 15];
}

// Clears all 60 bytes of the name, then copies length bytes without a NUL; a length below 60 stays
// terminated by the cleared rest.
void SetName(char* field, const char* text, size_t length) {
    std::memset(field, 0, 60);
    std::memcpy(field, text, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    const tvkfuzz::Scratch& s = tvkfuzz::TheScratch();
    tvkfuzz::Params in(input, size);
    // a: bit 0 is bitExpand, bits 1..3 pick the buffer, bits 4..7 pick physStart; b: its low two
    // bits pick the device name.
    const uint8_t a = in.Byte();
    const uint8_t b = in.Byte();

    tvk::project::ProjectCall project;
    for (int k = 0; k < 4; ++k) project.blocks.bufTable.setBuffer(k, 200 + 600 * k, 500);
    // (a >> 1) % 5: a = 0x0B gives 5 % 5 = 0, buffer 0; buffer 4 gets buffer 3's offset here only
    // for the arithmetic, since inBuffer treats it as no buffer.
    const uint8_t bufIndex = (a >> 1) % 5;  // 4 names no buffer
    const int64_t bufOffset = 200 + 600 * std::min<int>(bufIndex, 3);
    const int64_t bufEnd = bufOffset + 500;

    PrjFileInfo info;
    std::memset(&info, 0xCC, sizeof(info));
    info.bitExpand = a & 1;
    info.bufIndex = bufIndex;
    // Two names in different case, an empty one and 60 letters with no NUL, so the importer's name
    // check meets every form.
    switch (b & 3) {
        case 0:
            SetName(info.devName, "EPM5064", 7);
            break;
        case 1:
            SetName(info.devName, "", 0);
            break;
        case 2:
            std::memset(info.devName, 'A', 60);
            break;  // no NUL
        case 3:
            SetName(info.devName, "epm7128", 7);
            break;
    }
    // A copy of the 0xCC-filled record: the importer must leave every byte of it as it was
    // (checked below).
    const PrjFileInfo before = info;

    Bytes original(kProjectLength);
    for (size_t i = 0; i < kProjectLength; ++i) original[i] = static_cast<uint8_t>(i * 7 + 1);
    tvkfuzz::WriteAll(s.prj, original);
    tvkfuzz::WriteAll(s.data, in.rest(), in.restSize());

    int32_t sum = 0;
    const int32_t r =
        tvk::project::LoadPofFile(project, s.wdata.c_str(), s.wprj.c_str(), PhysStart(a >> 4, bufOffset), &sum, &info);
    const Bytes after = tvkfuzz::ReadAll(s.prj);

    if (r != 0 && r != 1 && r != 3 && r != 4 && r != 6) Fail("result outside 0, 1, 3, 4 and 6");
    // Without a buffer the only answer allowed is 1, with sum left at 0.
    if (bufIndex == 4 && (r != 1 || sum != 0)) Fail("no buffer, yet no 1");
    if (std::memcmp(&info, &before, sizeof(info)) != 0) Fail("the record was written");
    if (after.size() != original.size()) Fail("the project file changed its length");
    // Byte by byte: only bytes in [bufOffset, bufEnd) of a real buffer may change; with bufIndex 4
    // none may.
    for (size_t i = 0; i < after.size(); ++i) {
        const bool inBuffer = bufIndex < 4 && static_cast<int64_t>(i) >= bufOffset && static_cast<int64_t>(i) < bufEnd;
        if (!inBuffer && after[i] != original[i]) Fail("written outside the chosen buffer");
    }
    return 0;
}
