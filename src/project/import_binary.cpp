// Raw binary import: the selected bytes of the data file go to consecutive
// project-file offsets from physStart, up to the end of the buffer. Both
// files are mapped; each step maps one source view and one project view
// and moves its bytes a piece at a time: each piece of the source is
// gathered straight into a piece of the project view and summed there,
// while it is still in the cache, and the view is flushed at the end of
// the step. A separate staging area would cost a third pass over every
// byte and a fresh window of memory per call, for the same result.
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
        case 0:
            *lane = {1, 1, 0};
            return true;
        case 1:
            *lane = {2, 1, 0};
            return true;
        case 2:
            *lane = {2, 1, 1};
            return true;
        case 3:
        case 4:
        case 5:
        case 6:
            *lane = {4, 1, laneMode - 3};
            return true;
        case 7:
            *lane = {4, 2, 0};
            return true;
        case 8:
            *lane = {4, 2, 2};
            return true;
        default:
            return false;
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

// Adds `words` 64-bit words from p into four 16-bit lanes: each word adds
// its byte pairs.
inline uint64_t AddPairs(const uint8_t* p, size_t words) {
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    uint64_t lanes = 0;
    for (size_t w = 0; w < words; ++w) {
        uint64_t v;
        std::memcpy(&v, p + 8 * w, 8);
        lanes += (v & kLowBytes) + (v >> 8 & kLowBytes);
    }
    return lanes;
}

// Adds n bytes into sum, eight at a time, in blocks of at most 128 words,
// which cannot overflow the 16-bit lanes. A whole block has a fixed count,
// which compilers vectorize.
uint32_t AddBytes(uint32_t sum, const uint8_t* p, size_t n) {
    constexpr size_t kWords = 128;
    size_t i = 0;
    while (n - i >= 8) {
        const size_t words = std::min((n - i) / 8, kWords);
        uint64_t lanes = words == kWords ? AddPairs(p + i, kWords) : AddPairs(p + i, words);
        i += 8 * words;
        lanes = (lanes & 0x0000FFFF0000FFFFull) + (lanes >> 16 & 0x0000FFFF0000FFFFull);
        sum += static_cast<uint32_t>(lanes) + static_cast<uint32_t>(lanes >> 32);
    }
    for (; i < n; ++i) sum += p[i];
    return sum;
}

// Bytes of the data file that n selected bytes span, from the first byte
// of a lane group.
size_t SourceSpan(const Lane& lane, size_t n) {
    const auto width = static_cast<size_t>(lane.width);
    return (n - 1) / width * static_cast<size_t>(lane.period) + (n - 1) % width + 1;
}

// The views and lane of one step, and what follows each piece.
struct Step {
    const Lane& lane;
    platform::MapView* in;
    platform::MapView* out;
    const std::function<void(int64_t)>& afterPiece;
    int64_t movedBefore;  // by the steps before this one
};

// Moves n selected bytes from the step's source view (the first at inAt,
// the first byte of a lane group) to its project view (from outAt) and,
// when asked, adds them into *sum. False when a piece cannot be had.
bool MovePieces(const Step& step, size_t inAt, size_t outAt, size_t n, uint32_t* sum) {
    constexpr size_t kPiece = static_cast<size_t>(kBinPiece);  // even: pieces start at lane groups
    const Lane& lane = step.lane;
    for (size_t at = 0; at < n; at += kPiece) {
        const size_t count = std::min(kPiece, n - at);
        const size_t from = inAt + at / static_cast<size_t>(lane.width) * static_cast<size_t>(lane.period);
        uint8_t* room = platform::ViewRoom(step.out, outAt + at, count);
        if (room == nullptr) return false;
        if (lane.period == 1) {
            if (!platform::ReadView(step.in, from, count, room)) return false;
        } else {
            const uint8_t* src = platform::ViewBytes(step.in, from, SourceSpan(lane, count));
            if (src == nullptr) return false;
            Gather(lane, src, count, room);
        }
        if (sum != nullptr) *sum = AddBytes(*sum, room, count);
        if (step.afterPiece) step.afterPiece(step.movedBefore + static_cast<int64_t>(at + count));
    }
    return true;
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
        if (view_ != nullptr) platform::UnmapView(view_);
    }
    ScopedView(const ScopedView&) = delete;
    ScopedView& operator=(const ScopedView&) = delete;

    explicit operator bool() const { return view_ != nullptr; }
    platform::MapView* get() const { return view_; }
    bool Flush() const { return platform::FlushView(view_); }
    bool Unmap() {
        platform::MapView* view = view_;
        view_ = nullptr;
        return platform::UnmapView(view);
    }

private:
    platform::MapView* view_;
};

}  // namespace

int64_t BinWindowSize(int64_t m, int64_t maxWindow) {
    if (m >= maxWindow) return maxWindow;
    return (m / platform::kViewAlignment + 1) * platform::kViewAlignment;
}

int32_t LoadBinFileWindowed(const ProjectCall& project, const wchar_t* srcPath, const wchar_t* prjPath,
                            int32_t laneMode, int64_t physStart, int64_t srcStart, uint8_t sumFlag, PrjFileInfo* info,
                            int64_t maxWindow, const std::function<void(int64_t)>& afterPiece) {
    info->byteSum = 0;
    BufferSpan span;
    if (!project.SpanOf(info->bufIndex, &span)) return kImportFailed;

    MapFilePtr src(platform::OpenMapFile(srcPath, MapAccess::kRead));
    if (!src) return kImportFailed;
    MapFilePtr prj(platform::OpenMapFile(prjPath, MapAccess::kReadWrite));
    if (!prj) return kImportFailed;
    const int64_t srcSize = platform::MapFileSize(src.get());

    // The data file is mapped first, so that a data file that cannot be
    // mapped (an empty one cannot) leaves the project file as it was.
    MappingPtr srcMap(srcSize > 0 ? platform::CreateMapping(src.get(), MapAccess::kRead, 0) : nullptr);
    src.reset();
    if (!srcMap) return kImportFailed;
    // Extends a shorter project file to the buffer's end.
    MappingPtr prjMap(platform::CreateMapping(prj.get(), MapAccess::kReadWrite, span.end));
    prj.reset();
    if (!prjMap) return kImportFailed;

    const int64_t window = BinWindowSize(std::min(srcSize, span.end), maxWindow);
    Lane lane;
    if (!LaneOf(laneMode, &lane)) return kImportOk;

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
        if (!in || !out) return kImportFailed;

        uint32_t stepSum = sum;
        if (!MovePieces(Step{lane, in.get(), out.get(), afterPiece, done}, static_cast<size_t>(from - AlignDown(from)),
                        static_cast<size_t>(dst - AlignDown(dst)), static_cast<size_t>(n),
                        sumFlag != 0 ? &stepSum : nullptr)) {
            return kImportFailed;
        }
        if (!out.Flush() || !out.Unmap() || !in.Unmap()) return kImportFailed;
        sum = stepSum;
        info->byteSum = static_cast<int32_t>(sum);
        done += n;
    }
    return kImportOk;
}

int32_t LoadBinFile(const ProjectCall& project, const wchar_t* srcPath, const wchar_t* prjPath, int32_t laneMode,
                    int64_t physStart, int64_t srcStart, uint8_t sumFlag, PrjFileInfo* info) {
    return LoadBinFileWindowed(project, srcPath, prjPath, laneMode, physStart, srcStart, sumFlag, info, kMaxBinWindow);
}

}  // namespace tvk::project
