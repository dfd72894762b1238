// POF import: a 12-byte header that begins "POF", then packets of a 16-bit
// tag and a 32-bit length, read in file order up to the end packet.
//
// Packet data is streamed through fixed areas, so no packet header can
// make the importer allocate more than those. Bytes whose project position
// falls outside the chosen buffer are dropped; a packet cut short by the end
// of the file uses the bytes that were read, and the file ends there.
#include "project/import_pof.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "common/ascii.h"
#include "common/file_handle.h"
#include "common/bytes.h"
#include "platform/files.h"
#include "project/import_util.h"

namespace tvk::project {
namespace {

constexpr size_t kFileHeaderSize = 12;
constexpr size_t kPacketHeaderSize = 6;
constexpr size_t kSubHeaderSize = 12;
constexpr size_t kDevNameWidth = sizeof(PrjFileInfo{}.devName);
constexpr size_t kChunk = 1 << 16;  // data bytes per read; even, so 16-bit units never straddle two

uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Character i of devName; NUL past the field.
char DevNameAt(const char* devName, size_t i) { return i < kDevNameWidth ? devName[i] : '\0'; }

struct EndConstant {
    const char* name;
    uint32_t value;
};
constexpr EndConstant kEndConstants[] = {
    {"EPM5064", 4224},           {"EPM5128", 71296},   {"EPM5130(84-pin)", 115672},
    {"EPM5130(100-pin)", 38152}, {"EPM5192", 1520512}, {"EPS464", 120},
};

enum class TagKind { kStepOver, kDeviceName, kSequential, kAddressed, kAtStart, kEnd, kRefused };

TagKind KindOf(int16_t tag) {
    switch (tag) {
        case 1:
        case 3:
        case 4:
        case 5:
        case 6:
        case 9:
        case 10:
        case 12:
        case 14:
        case 16:
            return TagKind::kStepOver;
        case 2:
            return TagKind::kDeviceName;
        case 7:
            return TagKind::kSequential;
        case 8:
            return TagKind::kEnd;
        case 17:
            return TagKind::kAddressed;
        case 24:
            return TagKind::kAtStart;
        default:
            return TagKind::kRefused;
    }
}

class PofImport {
public:
    // Adds into startSum, the caller's running sum.
    PofImport(std::FILE* src, std::FILE* prj, const BufferSpan& span, int64_t physStart, const PrjFileInfo& info,
              uint32_t startSum)
        : sum_(startSum), src_(src), writer_(prj, span.begin, span.end, 0), physStart_(physStart), info_(info) {}

    bool Allocate();
    // Reads the packets; returns the result code (write failures aside).
    int32_t Run();

    uint32_t sum() const { return sum_; }
    // Hands the last writes to the stream; false when any write failed.
    bool FlushWrites() { return writer_.Flush(); }

private:
    enum class Step { kNext, kEndOfFile };

    // How a data packet adds its bytes into the sum.
    struct SumRule {
        enum Kind { kSigned8, kUnits16, kBitCount } kind;
        uint16_t mask = 0;          // kSigned8, kUnits16
        uint64_t full = 0;          // kBitCount: whole bytes to add, when it applies
        uint8_t lastMask = 0;       // kBitCount: what the partial last byte adds
        bool countMatches = false;  // kBitCount: else every byte is added
    };

    bool ReadExactly(uint8_t* out, size_t n) { return std::fread(out, 1, n, src_) == n; }
    Step DeviceName(int32_t length, bool* otherDevice);
    // Streams n data bytes to the project from position pos; false when the
    // file ended first.
    bool CopyData(uint64_t n, int64_t pos, const SumRule& rule);
    void AddToSum(const uint8_t* p, size_t count, uint64_t index, const SumRule& rule);
    static SumRule BitCountRule(uint32_t bitCount, uint64_t n, bool addPartial);

    uint32_t sum_;
    std::FILE* src_;
    ClippedWriter writer_;
    int64_t physStart_;
    const PrjFileInfo& info_;
    std::unique_ptr<uint8_t[]> data_;
    std::unique_ptr<uint8_t[]> expanded_;
};

bool PofImport::Allocate() {
    data_.reset(new (std::nothrow) uint8_t[kChunk]);
    if (info_.bitExpand != 0) expanded_.reset(new (std::nothrow) uint8_t[8 * kChunk]);
    return data_ != nullptr && (info_.bitExpand == 0 || expanded_ != nullptr);
}

PofImport::SumRule PofImport::BitCountRule(uint32_t bitCount, uint64_t n, bool addPartial) {
    SumRule rule{SumRule::kBitCount};
    const uint64_t full = bitCount / 8;
    const unsigned rest = bitCount % 8;
    rule.full = full;
    rule.lastMask = addPartial ? static_cast<uint8_t>((1u << rest) - 1) : 0;
    rule.countMatches = full + (rest != 0 ? 1 : 0) == n;
    return rule;
}

void PofImport::AddToSum(const uint8_t* p, size_t count, uint64_t index, const SumRule& rule) {
    uint32_t s = sum_;
    switch (rule.kind) {
        case SumRule::kSigned8:
            for (size_t i = 0; i < count; ++i) {
                s += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[i]))) & rule.mask;
            }
            break;
        case SumRule::kUnits16: {
            // Little-endian units; a lone last byte is a unit of its own.
            size_t i = 0;
            for (; i + 1 < count; i += 2) s += (uint32_t{p[i]} | uint32_t{p[i + 1]} << 8) & rule.mask;
            if (i < count) s += uint32_t{p[i]} & rule.mask;
            break;
        }
        case SumRule::kBitCount:
            for (size_t i = 0; i < count; ++i) {
                const uint64_t at = index + i;
                if (!rule.countMatches || at < rule.full) s += p[i];
                else s += p[i] & rule.lastMask;
            }
            break;
    }
    sum_ = s;
}

bool PofImport::CopyData(uint64_t n, int64_t pos, const SumRule& rule) {
    const bool expand = info_.bitExpand != 0;
    for (uint64_t done = 0; done < n;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, n - done));
        const size_t got = std::fread(data_.get(), 1, want, src_);
        AddToSum(data_.get(), got, done, rule);
        size_t first;
        if (expand) {
            uint8_t* out = expanded_.get();
            for (size_t i = 0; i < got; ++i) {
                for (unsigned k = 0; k < 8; ++k) out[8 * i + k] = static_cast<uint8_t>(data_[i] >> k & 1);
            }
            writer_.Write(AddOffset(pos, 8 * done), out, 8 * got, &first);
        } else {
            writer_.Write(AddOffset(pos, done), data_.get(), got, &first);
        }
        if (got < want) return false;
        done += got;
    }
    return true;
}

// Compares the packet's text with devName over at most `length`
// characters, ignoring case; a NUL in both at one place ends it as equal.
PofImport::Step PofImport::DeviceName(int32_t length, bool* otherDevice) {
    *otherDevice = false;
    // devName holds a NUL at 60 at the latest, so 61 characters decide.
    uint8_t text[kDevNameWidth + 1];
    const size_t want = std::min<size_t>(static_cast<size_t>(length), sizeof(text));
    const size_t got = std::fread(text, 1, want, src_);
    for (size_t i = 0; i < got; ++i) {
        const char a = static_cast<char>(text[i]);
        const char b = DevNameAt(info_.devName, i);
        if (AsciiLower(a) != AsciiLower(b)) {
            *otherDevice = true;
            return Step::kNext;
        }
        if (a == '\0') break;
    }
    if (got < want) return Step::kEndOfFile;
    const int64_t rest = static_cast<int64_t>(length) - static_cast<int64_t>(want);
    if (rest > 0 && platform::SeekFile(src_, rest, SEEK_CUR) != 0) return Step::kEndOfFile;
    return Step::kNext;
}

int32_t PofImport::Run() {
    uint8_t header[kFileHeaderSize];
    const size_t got = std::fread(header, 1, sizeof(header), src_);
    if (got < 3 || AsciiLower(static_cast<char>(header[0])) != 'p' || AsciiLower(static_cast<char>(header[1])) != 'o' ||
        AsciiLower(static_cast<char>(header[2])) != 'f') {
        return kImportNotPof;
    }
    if (got < sizeof(header)) return kImportOk;  // no packets

    bool firstSequential = true;
    int64_t pos = physStart_;  // where tag-7 data goes next
    for (;;) {
        uint8_t packet[kPacketHeaderSize];
        if (!ReadExactly(packet, sizeof(packet))) return kImportOk;
        const int16_t tag = static_cast<int16_t>(LoadU16(packet));
        const int32_t length = LoadI32(packet + 2);
        uint8_t sub[kSubHeaderSize];

        switch (KindOf(tag)) {
            case TagKind::kStepOver:
                if (length < 0) return kImportBadRecord;  // would step backwards
                if (platform::SeekFile(src_, length, SEEK_CUR) != 0) return kImportOk;
                break;

            case TagKind::kDeviceName: {
                if (length < 0) return kImportBadRecord;
                bool otherDevice;
                const Step step = DeviceName(length, &otherDevice);
                if (otherDevice) return kImportOtherDevice;
                if (step == Step::kEndOfFile) return kImportOk;
                break;
            }

            case TagKind::kSequential: {
                if (firstSequential) {
                    pos = physStart_;
                    firstSequential = false;
                }
                if (!ReadExactly(sub, sizeof(sub))) return kImportOk;
                const uint64_t gap = uint64_t{LoadU16(sub)} * LoadU16(sub + 2);
                const uint64_t n = uint64_t{LoadU16(sub + 4)} * LoadU16(sub + 6);
                SumRule rule{(sub[10] & 1) != 0 ? SumRule::kUnits16 : SumRule::kSigned8};
                rule.mask = LoadU16(sub + 8);
                pos = AddOffset(pos, gap);
                if (!CopyData(n, pos, rule)) return kImportOk;
                pos = AddOffset(pos, info_.bitExpand != 0 ? 8 * n : n);
                break;
            }

            case TagKind::kAddressed:
            case TagKind::kAtStart: {
                // no room for its sub-header
                if (length < static_cast<int32_t>(kSubHeaderSize)) return kImportBadRecord;
                if (!ReadExactly(sub, sizeof(sub))) return kImportOk;
                const uint64_t n = static_cast<uint64_t>(length) - kSubHeaderSize;
                const bool addressed = KindOf(tag) == TagKind::kAddressed;
                const SumRule rule = BitCountRule(LoadU32(sub + 6), n, addressed);
                pos = addressed ? AddOffset(physStart_, LoadU32(sub)) : physStart_;
                if (!CopyData(n, pos, rule)) return kImportOk;
                pos = AddOffset(pos, info_.bitExpand != 0 ? 8 * n : n);
                break;
            }

            case TagKind::kEnd:
                sum_ += PofEndConstant(info_.devName);
                return kImportOk;

            case TagKind::kRefused:
                return kImportBadRecord;
        }
    }
}

}  // namespace

uint32_t PofEndConstant(const char* devName) {
    for (const EndConstant& entry : kEndConstants) {
        size_t i = 0;
        while (entry.name[i] != '\0' && AsciiLower(DevNameAt(devName, i)) == AsciiLower(entry.name[i])) ++i;
        if (entry.name[i] == '\0' && DevNameAt(devName, i) == '\0') return entry.value;
    }
    return 0;
}

int32_t LoadPofFile(const ProjectCall& project, const wchar_t* srcPath, const wchar_t* prjPath, int64_t physStart,
                    int32_t* sumSlot, PrjFileInfo* info) {
    BufferSpan span;
    if (!project.SpanOf(info->bufIndex, &span)) return kImportFailed;
    File src(platform::OpenFileW(srcPath, "rb"));
    if (!src) return kImportFailed;
    File prj(platform::OpenFileW(prjPath, "rb+"));
    if (!prj) return kImportFailed;

    PofImport import(src.get(), prj.get(), span, physStart, *info, static_cast<uint32_t>(*sumSlot));
    int32_t result = import.Allocate() ? import.Run() : kImportFailed;
    *sumSlot = static_cast<int32_t>(import.sum());

    const bool writeFailed = !import.FlushWrites();
    src.reset();
    const bool closeFailed = std::fclose(prj.release()) != 0;  // flushes the runtime's buffer
    if (writeFailed || closeFailed) result = kImportFailed;
    return result;
}

}  // namespace tvk::project
