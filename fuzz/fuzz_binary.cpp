// Raw binary import checked against a byte-by-byte model of the lanes. The
// front of the input picks the lane, the buffer, the two starts and the
// project's length; the rest is the data file.
#include <algorithm>
#include <climits>
#include <cstring>

#include "fuzz_support.h"
#include "project/import_binary.h"
#include "project/project_call.h"
#include "support/lane_model.h"

namespace {

using tvkfuzz::Bytes;
using tvkfuzz::Fail;

// The four values that bit 2 (physStart) or bit 3 (srcStart) of shape puts in place, with bits 5
// and 6 picking one: shape 0x64 has bit 2 set and (0x64 >> 5) & 3 = 3, so physStart becomes -1.
constexpr int64_t kExtremes[4] = {INT64_MIN, INT64_MAX, INT64_MAX - 3, -1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
    const tvkfuzz::Scratch& s = tvkfuzz::TheScratch();
    tvkfuzz::Params in(input, inputSize);
    const int32_t lane = static_cast<int32_t>(in.Byte() % 12) - 1;  // -1 to 10
    const uint8_t bufIndex = in.Byte() % 6;                         // 4 and 5 name no buffer
    const uint8_t shape = in.Byte();
    // Bit 0 of shape shifts bufOffset down by 100, so it ranges over -100..4095; bufSize does the
    // same with bit 1, and a negative one must not let the import answer 0.
    const int64_t bufOffset = in.Word() % 4096 - ((shape & 1) != 0 ? 100 : 0);
    const int64_t bufSize = in.Word() % 4096 - ((shape & 2) != 0 ? 100 : 0);
    const size_t prjLength = in.Word() % 8192;
    // physStart is bufOffset moved by a signed 16-bit step, so it lands inside the buffer as well
    // as before it or past its end.
    int64_t physStart = bufOffset + static_cast<int16_t>(in.Word());
    int64_t srcStart = static_cast<int16_t>(in.Word());
    if ((shape & 4) != 0) physStart = kExtremes[(shape >> 5) & 3];
    if ((shape & 8) != 0) srcStart = kExtremes[(shape >> 5) & 3];
    const uint8_t sumFlag = (shape & 0x10) != 0 ? 1 : 0;
    const uint8_t* data = in.rest();
    const size_t size = in.restSize();

    // The project is filled with i * 7 + 1, so any byte the importer touches shows in the
    // comparison; prjLength may be 0, an empty project.
    Bytes original(prjLength);
    for (size_t i = 0; i < prjLength; ++i) original[i] = static_cast<uint8_t>(i * 7 + 1);
    tvkfuzz::WriteAll(s.prj, original);
    tvkfuzz::WriteAll(s.data, data, size);
    tvk::project::ProjectCall project;
    // All four buffers first cover 0..8192, then only the chosen one is reshaped; bufIndex 4 and 5
    // leave them all as they are.
    for (int k = 0; k < 4; ++k) project.blocks.bufTable.setBuffer(k, 0, 8192);
    if (bufIndex < 4) project.blocks.bufTable.setBuffer(bufIndex, bufOffset, bufSize);

    PrjFileInfo info;
    // The 0xCC fill makes byteSum non-zero, so a byteSum of 0 afterwards means the importer wrote
    // it.
    std::memset(&info, 0xCC, sizeof(info));
    info.bufIndex = bufIndex;
    const int32_t r =
        tvk::project::LoadBinFile(project, s.wdata.c_str(), s.wprj.c_str(), lane, physStart, srcStart, sumFlag, &info);
    const Bytes after = tvkfuzz::ReadAll(s.prj);
    // Result 1 refuses the import: every project byte must stay, and byteSum must still have been
    // set to 0.
    if (r == 1) {
        if (after != original) Fail("result 1, yet the project changed");
        if (info.byteSum != 0) Fail("result 1 with a sum");
        return 0;
    }
    if (r != 0) Fail("result other than 0 and 1");
    // Result 0 is allowed only with a real buffer whose offset and size are not negative, and a
    // data file that is not empty.
    if (bufIndex >= 4 || bufOffset < 0 || bufSize < 0 || size == 0) Fail("result 0 without a buffer to map");

    const int64_t bufEnd = bufOffset + bufSize;
    Bytes expected = original;
    // The model pads the project with zeros up to the buffer's end: prjLength 100, bufOffset 50
    // and bufSize 200 give 250 bytes, 100..249 zero.
    if (static_cast<int64_t>(expected.size()) < bufEnd) expected.resize(static_cast<size_t>(bufEnd), 0);
    uint32_t sum = 0;
    // Bytes are copied only for lanes 0..8, a srcStart that is not negative and a physStart in
    // [bufOffset, bufEnd); otherwise the project may only have grown.
    if (lane >= 0 && lane <= 8 && srcStart >= 0 && physStart >= bufOffset && physStart < bufEnd) {
        Bytes sel = tvktest::LaneBytes(data, size, lane, srcStart);
        // The selection is cut at the buffer's end: physStart 4000 in a buffer ending at 4096
        // keeps at most 96 bytes.
        sel.resize(std::min<size_t>(sel.size(), static_cast<size_t>(bufEnd - physStart)));
        std::copy(sel.begin(), sel.end(), expected.begin() + physStart);
        for (uint8_t b : sel) sum += b;
    }
    if (after != expected) Fail("the project differs from one copy of the selected bytes");
    if (static_cast<uint32_t>(info.byteSum) != (sumFlag != 0 ? sum : 0)) Fail("byteSum");
    return 0;
}
