// Intel HEX and Motorola S-record import. Both read the data file piece by
// piece, decode the two-digit fields of a record through a table, and put
// each data byte of address A at physStart + (A - srcStart) in the project
// file, dropping bytes below srcStart and at or past the file's end; the
// project file never grows.
//
// A record that cannot be decoded (a field that is not two hexadecimal
// digits, or fields that run past the line) counts as a checksum mismatch
// and is not acted on: its bytes are not there to write.
#include "project/import_hex_srec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/files.h"
#include "project/import_util.h"

namespace tvk::project {
namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kCannotOpen = 1;
constexpr int32_t kChecksumMismatch = 2;
constexpr int32_t kBadLine = 3;

constexpr uint8_t kNotHex = 0xFF;

struct HexTable {
    uint8_t value[256];
    constexpr HexTable() : value{} {
        for (int c = 0; c < 256; ++c) value[c] = kNotHex;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<uint8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<uint8_t>(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<uint8_t>(c - 'a' + 10);
    }
};
constexpr HexTable kHex;

// Decodes n fields of two hexadecimal digits; false when any character is
// not one.
bool DecodeFields(const char* text, size_t n, uint8_t* out) {
    unsigned bad = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned hi = kHex.value[static_cast<uint8_t>(text[2 * i])];
        const unsigned lo = kHex.value[static_cast<uint8_t>(text[2 * i + 1])];
        bad |= hi | lo;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return bad < 16;
}

// Bytes read high byte first into a 32-bit value; earlier bytes of a longer
// run shift out.
uint32_t BigEndianValue(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

uint8_t ByteSum(const uint8_t* p, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    return static_cast<uint8_t>(sum);
}

// Splits a text into pieces as the runtime's line reading of a stream
// opened in text mode does with a buffer of kLinePieceChars + 1: CR LF is
// one line end, a piece ends after a line end or at kLinePieceChars
// characters, and the character 0x1A ends the text.
class LineReader {
public:
    explicit LineReader(std::FILE* f) : f_(f) {}
    bool ok() const { return buf_ != nullptr; }
    bool readFailed() const { return failed_; }

    // The next piece, without its line end; false at the end of the text.
    // The text stays valid until the next call.
    bool Next(const char** text, size_t* length);

private:
    static constexpr size_t kBlock = 1 << 16;
    void Fill();

    std::FILE* f_;
    std::unique_ptr<char[]> buf_{new (std::nothrow) char[kBlock]};
    size_t begin_ = 0;
    size_t end_ = 0;
    bool atEof_ = false;
    bool ended_ = false;  // 0x1A seen
    bool failed_ = false;
};

// Buffers at least one piece and the character behind it, or all that is
// left of the file.
void LineReader::Fill() {
    if (end_ - begin_ > kLinePieceChars || atEof_) return;
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < kBlock && !atEof_) {
        const size_t got = std::fread(buf_.get() + end_, 1, kBlock - end_, f_);
        end_ += got;
        if (got == 0) {
            atEof_ = true;
            failed_ = std::ferror(f_) != 0;
        }
    }
}

bool LineReader::Next(const char** text, size_t* length) {
    if (ended_) return false;
    Fill();
    const size_t avail = end_ - begin_;
    if (avail == 0) return false;
    const char* p = buf_.get() + begin_;

    const void* nl = std::memchr(p, '\n', std::min(avail, kLinePieceChars + 1));
    const size_t at = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - p) : avail;
    size_t content;
    size_t take;
    if (nl != nullptr && at > 0 && p[at - 1] == '\r' && at <= kLinePieceChars) {
        content = at - 1;  // CR LF: one character
        take = at + 1;
    } else if (nl != nullptr && at < kLinePieceChars) {
        content = at;
        take = at + 1;
    } else {
        content = take = std::min(avail, kLinePieceChars);
    }
    if (const void* eof = std::memchr(p, 0x1A, content)) {
        ended_ = true;
        content = static_cast<size_t>(static_cast<const char*>(eof) - p);
        if (content == 0) return false;
    }
    begin_ += take;
    *text = p;
    *length = content;
    return true;
}

// The frame both formats share: the two files, the line pieces, lowAddr
// and the placing of data records.
class RecordImport {
public:
    RecordImport(int64_t physStart, int64_t srcStart, PrjFileInfo* info)
        : physStart_(physStart), srcStart_(srcStart), info_(info) {}
    ~RecordImport() {
        if (src_ != nullptr) std::fclose(src_);
        if (prj_ != nullptr) std::fclose(prj_);
    }
    RecordImport(const RecordImport&) = delete;
    RecordImport& operator=(const RecordImport&) = delete;

    // Opens the data file, then the project file (which must exist), and
    // measures the project file. False when that fails.
    bool Open(const wchar_t* srcPath, const wchar_t* prjPath);

    bool NextPiece(const char** text, size_t* length) { return lines_->Next(text, length); }

    // A data record of n bytes at address addr: lowers lowAddr and writes
    // the bytes that land inside the project file. Returns how many were
    // written, from data[*first] on.
    size_t PlaceData(uint32_t addr, const uint8_t* data, size_t n, size_t* first);

    // Closes both files. Returns result, or 1 when the data file could not
    // be read to its end or the project file not written.
    int32_t Finish(int32_t result);

private:
    int64_t physStart_;
    int64_t srcStart_;
    PrjFileInfo* info_;
    std::FILE* src_ = nullptr;
    std::FILE* prj_ = nullptr;
    std::unique_ptr<LineReader> lines_;
    std::unique_ptr<ClippedWriter> writer_;
};

bool RecordImport::Open(const wchar_t* srcPath, const wchar_t* prjPath) {
    // Binary mode on every system: the reader itself takes CR LF as a line end.
    src_ = platform::OpenFileW(srcPath, "rb");
    if (src_ == nullptr) return false;
    prj_ = platform::OpenFileW(prjPath, "rb+");
    if (prj_ == nullptr) return false;
    if (platform::SeekFile(prj_, 0, SEEK_END) != 0) return false;
    const int64_t prjSize = platform::TellFile(prj_);
    if (prjSize < 0 || platform::SeekFile(prj_, 0, SEEK_SET) != 0) return false;
    lines_.reset(new (std::nothrow) LineReader(src_));
    writer_.reset(new (std::nothrow) ClippedWriter(prj_, 0, prjSize, 0));
    return lines_ != nullptr && lines_->ok() && writer_ != nullptr;
}

size_t RecordImport::PlaceData(uint32_t addr, const uint8_t* data, size_t n, size_t* first) {
    *first = 0;
    if (addr < info_->lowAddr) info_->lowAddr = addr;
    const int64_t a = addr;
    if (a + static_cast<int64_t>(n) - 1 < srcStart_) return 0;  // wholly below the start
    const int64_t kept = std::max(a, srcStart_);
    const size_t skip = static_cast<size_t>(kept - a);
    const uint64_t rel = static_cast<uint64_t>(kept) - static_cast<uint64_t>(srcStart_);
    const size_t written = writer_->Write(AddOffset(physStart_, rel), data + skip, n - skip, first);
    *first += skip;
    return written;
}

int32_t RecordImport::Finish(int32_t result) {
    const bool readFailed = lines_->readFailed();
    const bool writeFailed = writer_->failed();
    std::fclose(src_);
    src_ = nullptr;
    const bool closeFailed = std::fclose(prj_) != 0;  // flushes what is buffered
    prj_ = nullptr;
    return readFailed || writeFailed || closeFailed ? kCannotOpen : result;
}

}  // namespace

int32_t LoadHexFile(const wchar_t* srcPath, const wchar_t* prjPath, int32_t /*laneMode*/, int64_t physStart,
                    int64_t srcStart, int32_t* sumSlot, uint8_t /*sumFlag*/, PrjFileInfo* info) {
    info->lowAddr = 0xFFFFFFFFu;
    *sumSlot = 0;
    RecordImport import(physStart, srcStart, info);
    if (!import.Open(srcPath, prjPath)) return kCannotOpen;
    uint32_t byteSum = 0;
    info->byteSum = 0;

    int32_t result = kOk;
    uint32_t segmentBase = 0;
    uint32_t linearBase = 0;
    const char* line;
    size_t length;
    while (import.NextPiece(&line, &length)) {
        if (length == 0 || line[0] != ':') {
            result = kBadLine;
            continue;
        }
        uint8_t head[4];  // count, address high and low, type
        if (length < 9 || !DecodeFields(line + 1, 4, head)) {
            result = kChecksumMismatch;
            continue;
        }
        const uint8_t type = head[3];
        if (type == 1) break;     // end of file
        if (type == 5) continue;  // start linear address
        if (type != 0 && type != 2 && type != 4) {
            result = kBadLine;
            continue;
        }
        const size_t n = head[0];
        uint8_t body[256];  // data bytes, then the checksum
        if (length < 11 + 2 * n || !DecodeFields(line + 9, n + 1, body)) {
            result = kChecksumMismatch;
            continue;
        }
        if (static_cast<uint8_t>(ByteSum(head, 4) + ByteSum(body, n) + body[n]) != 0) result = kChecksumMismatch;

        if (type == 2) {
            segmentBase = BigEndianValue(body, n);
        } else if (type == 4) {
            linearBase = BigEndianValue(body, n);
        } else {
            const uint32_t addr = linearBase * 65536u + segmentBase * 16u + (uint32_t{head[1]} << 8 | head[2]);
            size_t first;
            const size_t written = import.PlaceData(addr, body, n, &first);
            for (size_t i = 0; i < written; ++i) byteSum += body[first + i];
            info->byteSum = static_cast<int32_t>(byteSum);
        }
    }
    return import.Finish(result);
}

int32_t LoadSrecFile(const wchar_t* srcPath, const wchar_t* prjPath, int32_t /*laneMode*/, int64_t physStart,
                     int64_t srcStart, int32_t* /*sumSlot*/, uint8_t /*sumFlag*/, PrjFileInfo* info) {
    info->lowAddr = 0xFFFFFFFFu;
    RecordImport import(physStart, srcStart, info);
    if (!import.Open(srcPath, prjPath)) return kCannotOpen;

    int32_t result = kOk;
    const char* line;
    size_t length;
    while (import.NextPiece(&line, &length)) {
        if (length == 0 || line[0] != 'S') {
            result = kBadLine;
            continue;
        }
        // S1, S2 and S3 carry data; every other type is passed over unread.
        const size_t addrLen = length < 2 ? 0 : line[1] == '1' ? 2 : line[1] == '2' ? 3 : line[1] == '3' ? 4 : 0;
        if (addrLen == 0) continue;
        uint8_t count;
        if (length < 4 || !DecodeFields(line + 2, 1, &count)) {
            result = kChecksumMismatch;
            continue;
        }
        if (count == 0) continue;
        uint8_t body[256];  // address, data, checksum
        if (count < addrLen + 1 || length < 4 + 2 * size_t{count} || !DecodeFields(line + 4, count, body)) {
            result = kChecksumMismatch;  // no room for its checksum, or cut short
            continue;
        }
        const uint8_t checksum = body[count - 1];
        if (static_cast<uint8_t>(~(count + ByteSum(body, count - 1u))) != checksum) result = kChecksumMismatch;

        size_t first;
        import.PlaceData(BigEndianValue(body, addrLen), body + addrLen, count - addrLen - 1u, &first);
    }
    return import.Finish(result);
}

}  // namespace tvk::project
