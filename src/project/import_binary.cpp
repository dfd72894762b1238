// Raw binary import: the selected bytes of the data file go to consecutive
// project-file offsets from physStart, up to the end of the buffer. Both
// files are mapped; each step maps one source view and one project view,
// gathers its bytes straight into the project view, sums them there and
// flushes the view. A separate staging area would cost a third pass over
// every byte and a fresh window of memory per call, for the same result.
#include "project/import_binary.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/mapping.h"
#include "project/import_util.h"

namespace tvk::project {
namespace {

using platform::MapAccess;

// A byte lane: `width` consecutive bytes out of every `period`, from the
// positions p with p mod period == offset.
struct Lane {
    int64_t period;
    int64_t width;
    int64_t offset;
};

bool LaneOf(int32_t laneMode, Lane* lane) {
    switch (laneMode) {
        case 0: *lane = {1, 1, 0}; return true;
        case 1: *lane = {2, 1, 0}; return true;
        case 2: *lane = {2, 1, 1}; return true;
        case 3: case 4: case 5: case 6: *lane = {4, 1, laneMode - 3}; return true;
        case 7: *lane = {4, 2, 0}; return true;
        case 8: *lane = {4, 2, 2}; return true;
        default: return false;
    }
}

// Data-file position of selected byte j; `first` is that of byte 0.
int64_t SourcePos(const Lane& lane, int64_t first, int64_t j) {
    return first + j / lane.width * lane.period + j % lane.width;
}

// Selected bytes from `first` to the end of a file of `size` bytes.
int64_t SelectedCount(const Lane& lane, int64_t first, int64_t size) {
    if (first >= size) return 0;
    const int64_t rest = size - first;
    return rest / lane.period * lane.width + std::min(rest % lane.period, lane.width);
}

template <size_t kStep>
void GatherEvery(const uint8_t* src, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; ++i) out[i] = src[i * kStep];
}

// Copies n selected bytes to out; src points at the first byte of a group.
void Gather(const Lane& lane, const uint8_t* src, size_t n, uint8_t* out) {
    if (lane.period == 1) {
        std::memcpy(out, src, n);
    } else if (lane.width == 1) {
        if (lane.period == 2) GatherEvery<2>(src, n, out);
        else GatherEvery<4>(src, n, out);
    } else {
        const size_t pairs = n / 2;
        for (size_t i = 0; i < pairs; ++i) {
            out[2 * i] = src[4 * i];
            out[2 * i + 1] = src[4 * i + 1];
        }
        if (n % 2 != 0) out[n - 1] = src[4 * pairs];  // room for the pair's first byte only
    }
}

// Adds n bytes into sum, eight at a time: each 64-bit word adds its byte
// pairs into four 16-bit lanes, which 128 words cannot overflow.
uint32_t AddBytes(uint32_t sum, const uint8_t* p, size_t n) {
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    size_t i = 0;
    while (n - i >= 8) {
        const size_t words = std::min<size_t>((n - i) / 8, 128);
        uint64_t lanes = 0;
        for (size_t w = 0; w < words; ++w, i += 8) {
            uint64_t v;
            std::memcpy(&v, p + i, 8);
            lanes += (v & kLowBytes) + (v >> 8 & kLowBytes);
        }
        lanes = (lanes & 0x0000FFFF0000FFFFull) + (lanes >> 16 & 0x0000FFFF0000FFFFull);
        sum += static_cast<uint32_t>(lanes) + static_cast<uint32_t>(lanes >> 32);
    }
    for (; i < n; ++i) sum += p[i];
    return sum;
}

// Gathers n selected bytes into out and, when asked, adds them into *sum,
// a block at a time so that the sum reads what is still in the cache.
void GatherAndSum(const Lane& lane, const uint8_t* src, size_t n, uint8_t* out, uint32_t* sum) {
    constexpr size_t kBlock = 1 << 16;  // even: blocks start at lane groups
    for (size_t at = 0; at < n; at += kBlock) {
        const size_t count = std::min(kBlock, n - at);
        Gather(lane, src + at / lane.width * lane.period, count, out + at);
        if (sum != nullptr) *sum = AddBytes(*sum, out + at, count);
    }
}

int64_t AlignDown(int64_t offset) { return offset - offset % platform::kViewAlignment; }

struct MapFileCloser {
    void operator()(platform::MapFile* f) const { platform::CloseMapFile(f); }
};
struct MappingCloser {
    void operator()(platform::FileMapping* m) const { platform::CloseMapping(m); }
};
using MapFilePtr = std::unique_ptr<platform::MapFile, MapFileCloser>;
using MappingPtr = std::unique_ptr<platform::FileMapping, MappingCloser>;

// A view that is unmapped when it leaves scope, unless Unmap ran first.
class ScopedView {
public:
    ScopedView(platform::FileMapping* mapping, int64_t offset, int64_t length)
        : view_(platform::MapFileView(mapping, offset, static_cast<size_t>(length))) {}
    ~ScopedView() {
        if (view_.data != nullptr) platform::UnmapView(&view_);
    }
    ScopedView(const ScopedView&) = delete;
    ScopedView& operator=(const ScopedView&) = delete;

    explicit operator bool() const { return view_.data != nullptr; }
    uint8_t* data() const { return view_.data; }
    bool Flush() const { return platform::FlushView(view_); }
    bool Unmap() { return platform::UnmapView(&view_); }

private:
    platform::MapView view_;
};

}  // namespace

int64_t BinWindowSize(int64_t m, int64_t maxWindow) {
    if (m >= maxWindow) return maxWindow;
    return (m / platform::kViewAlignment + 1) * platform::kViewAlignment;
}

int32_t LoadBinFileWindowed(const wchar_t* srcPath, const wchar_t* prjPath, int32_t laneMode, int64_t physStart,
                            int64_t srcStart, uint8_t sumFlag, PrjFileInfo* info, int64_t maxWindow) {
    info->byteSum = 0;
    BufferSpan span;
    if (!CurrentBufferSpan(info->bufIndex, &span)) return 1;

    MapFilePtr src(platform::OpenMapFile(srcPath, MapAccess::kRead));
    if (!src) return 1;
    MapFilePtr prj(platform::OpenMapFile(prjPath, MapAccess::kReadWrite));
    if (!prj) return 1;
    const int64_t srcSize = platform::MapFileSize(src.get());

    // The data file is mapped first, so that a data file that cannot be
    // mapped (an empty one cannot) leaves the project file as it was.
    MappingPtr srcMap(srcSize > 0 ? platform::CreateMapping(src.get(), MapAccess::kRead, 0) : nullptr);
    src.reset();
    if (!srcMap) return 1;
    // Extends a shorter project file to the buffer's end.
    MappingPtr prjMap(platform::CreateMapping(prj.get(), MapAccess::kReadWrite, span.end));
    prj.reset();
    if (!prjMap) return 1;

    const int64_t window = BinWindowSize(std::min(srcSize, span.end), maxWindow);
    Lane lane;
    if (!LaneOf(laneMode, &lane)) return 0;

    // A start outside the data file or outside the buffer selects nothing.
    int64_t first = 0;
    int64_t count = 0;
    if (srcStart >= 0 && srcStart < srcSize && physStart >= span.begin && physStart < span.end) {
        first = srcStart + (lane.offset - srcStart % lane.period + lane.period) % lane.period;
        count = std::min(SelectedCount(lane, first, srcSize), span.end - physStart);
    }

    // Every step but the last takes a whole window; a window is even, so
    // each step starts at the first byte of a lane group.
    uint32_t sum = 0;
    for (int64_t done = 0; done < count;) {
        const int64_t n = std::min(window, count - done);
        const int64_t from = SourcePos(lane, first, done);
        const int64_t to = SourcePos(lane, first, done + n - 1) + 1;
        const int64_t dst = physStart + done;
        ScopedView in(srcMap.get(), AlignDown(from), to - AlignDown(from));
        ScopedView out(prjMap.get(), AlignDown(dst), dst + n - AlignDown(dst));
        if (!in || !out) return 1;

        uint32_t stepSum = sum;
        GatherAndSum(lane, in.data() + (from - AlignDown(from)), static_cast<size_t>(n),
                     out.data() + (dst - AlignDown(dst)), sumFlag != 0 ? &stepSum : nullptr);
        if (!out.Flush() || !out.Unmap() || !in.Unmap()) return 1;
        sum = stepSum;
        info->byteSum = static_cast<int32_t>(sum);
        done += n;
    }
    return 0;
}

int32_t LoadBinFile(const wchar_t* srcPath, const wchar_t* prjPath, int32_t laneMode, int64_t physStart,
                    int64_t srcStart, uint8_t sumFlag, PrjFileInfo* info) {
    return LoadBinFileWindowed(srcPath, prjPath, laneMode, physStart, srcStart, sumFlag, info, kMaxBinWindow);
}

}  // namespace tvk::project
