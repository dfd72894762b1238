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

// Value of every pair of characters read as two hexadecimal digits, by
// (first << 8 | second); kNotHexPair where either is not a digit. One
// lookup per byte, from a table of 128 KiB of which a few lines are used.
constexpr uint16_t kNotHexPair = 0x100;

class HexPairs {
public:
    HexPairs() {
        int digit[256];
        for (int c = 0; c < 256; ++c) {
            digit[c] = c >= '0' && c <= '9' ? c - '0'
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                              : -1;
        }
        for (int hi = 0; hi < 256; ++hi) {
            for (int lo = 0; lo < 256; ++lo) {
                value_[hi << 8 | lo] = digit[hi] < 0 || digit[lo] < 0
                                           ? kNotHexPair
                                           : static_cast<uint16_t>(digit[hi] << 4 | digit[lo]);
            }
        }
    }
    unsigned operator()(const char* p) const {
        return value_[static_cast<uint8_t>(p[0]) << 8 | static_cast<uint8_t>(p[1])];
    }

private:
    uint16_t value_[1 << 16];
};

const HexPairs& Pairs() {
    static const HexPairs pairs;
    return pairs;
}

// Decodes n fields of two hexadecimal digits and adds their values into
// *sum; false when any character is not a hexadecimal digit.
bool DecodeFields(const char* text, size_t n, uint8_t* out, unsigned* sum) {
    const HexPairs& pairs = Pairs();
    unsigned bad = 0;
    unsigned total = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned v = pairs(text + 2 * i);
        bad |= v;
        out[i] = static_cast<uint8_t>(v);
        total += v;
    }
    *sum += total;
    return (bad & kNotHexPair) == 0;
}

// Bytes read high byte first into a 32-bit value; earlier bytes of a longer
// run shift out.
uint32_t BigEndianValue(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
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
    bool atEof_ = false;  // nothing more to read: the file's end or 0x1A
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
        if (const void* eof = std::memchr(buf_.get() + end_, 0x1A, got)) {
            end_ = static_cast<size_t>(static_cast<const char*>(eof) - buf_.get());  // the text ends there
            atEof_ = true;
            return;
        }
        end_ += got;
        if (got == 0) {
            atEof_ = true;
            failed_ = std::ferror(f_) != 0;
        }
    }
}

bool LineReader::Next(const char** text, size_t* length) {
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
    const bool writeFailed = !writer_->Flush();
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
        unsigned headSum = 0;
        if (length < 9 || !DecodeFields(line + 1, 4, head, &headSum)) {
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
        unsigned bodySum = 0;
        if (length < 11 + 2 * n || !DecodeFields(line + 9, n + 1, body, &bodySum)) {
            result = kChecksumMismatch;
            continue;
        }
        // The checksum makes the record's bytes add up to 0.
        if (((headSum + bodySum) & 0xFF) != 0) result = kChecksumMismatch;

        if (type == 2) {
            segmentBase = BigEndianValue(body, n);
        } else if (type == 4) {
            linearBase = BigEndianValue(body, n);
        } else {
            const uint32_t addr = linearBase * 65536u + segmentBase * 16u + (uint32_t{head[1]} << 8 | head[2]);
            size_t first;
            const size_t written = import.PlaceData(addr, body, n, &first);
            if (written == n) {
                byteSum += bodySum - body[n];
            } else {
                for (size_t i = 0; i < written; ++i) byteSum += body[first + i];
            }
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
        unsigned countSum = 0;
        if (length < 4 || !DecodeFields(line + 2, 1, &count, &countSum)) {
            result = kChecksumMismatch;
            continue;
        }
        if (count == 0) continue;
        uint8_t body[256];  // address, data, checksum
        unsigned bodySum = 0;
        if (count < addrLen + 1 || length < 4 + 2 * size_t{count} || !DecodeFields(line + 4, count, body, &bodySum)) {
            result = kChecksumMismatch;  // no room for its checksum, or cut short
            continue;
        }
        // The checksum makes the record's bytes add up to 0xFF.
        if (((count + bodySum) & 0xFF) != 0xFF) result = kChecksumMismatch;

        size_t first;
        import.PlaceData(BigEndianValue(body, addrLen), body + addrLen, count - addrLen - 1u, &first);
    }
    return import.Finish(result);
}

}  // namespace tvk::project
