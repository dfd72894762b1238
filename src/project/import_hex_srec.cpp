// Intel HEX and Motorola S-record import. Both read the data file a block
// at a time, decode the two-digit fields of a record where they stand in
// the block, and put each data byte of address A at physStart + (A -
// srcStart) in the project file, dropping bytes below srcStart and at or
// past the file's end; the project file never grows. The data bytes of a
// record that lands wholly inside the file are decoded straight into the
// writer's gathered run.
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/files.h"
#include "project/import_util.h"

namespace tvk::project {
namespace {

// Value of each character as a hexadecimal digit, either case; kNotDigit
// for every other character.
constexpr uint16_t kNotDigit = 0x100;

struct DigitTable {
    constexpr DigitTable() : value() {
        for (int c = 0; c < 256; ++c) {
            value[c] = c >= '0' && c <= '9'   ? c - '0'
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                              : kNotDigit;
        }
    }
    uint16_t value[256];
};
constexpr DigitTable kDigits;

// The value of a field of two hexadecimal digits; above 0xFF when either
// character is not a digit.
inline unsigned Field(const char* p) {
    return unsigned{kDigits.value[static_cast<uint8_t>(p[0])]} << 4 | kDigits.value[static_cast<uint8_t>(p[1])];
}

// What the decoders return for fields that are not all two hexadecimal
// digits; no sum of 255 fields comes near it.
constexpr unsigned kNotFields = ~0u;

#if defined(__SSE2__)
// The values of 16 characters taken as hexadecimal digits. A lane that is
// not a digit leaves a bit set in *bad (and any value).
__m128i DigitValues(__m128i c, __m128i* bad) {
    const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));                                     // 0-9 for a digit
    const __m128i l = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));  // 0-5 for a letter
    *bad = _mm_or_si128(*bad, _mm_min_epu8(_mm_subs_epu8(d, _mm_set1_epi8(9)), _mm_subs_epu8(l, _mm_set1_epi8(5))));
    return _mm_min_epu8(d, _mm_add_epi8(l, _mm_set1_epi8(10)));  // the other one is above 15
}

// Decodes `blocks` runs of 16 fields into out. Returns the sum of their
// values, or kNotFields.
unsigned DecodeBlocks(const char* text, size_t blocks, uint8_t* out) {
    __m128i bad = _mm_setzero_si128();
    __m128i sums = _mm_setzero_si128();  // two 64-bit lanes
    for (size_t k = 0; k < blocks; ++k, text += 32, out += 16) {
        const __m128i first = DigitValues(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), &bad);
        const __m128i second = DigitValues(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)), &bad);
        // Each 16-bit lane holds a field's high digit in its low byte.
        const __m128i lowByte = _mm_set1_epi16(0xFF);
        const __m128i a = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(first, 4), _mm_srli_epi16(first, 8)), lowByte);
        const __m128i b = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(second, 4), _mm_srli_epi16(second, 8)), lowByte);
        const __m128i bytes = _mm_packus_epi16(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, _mm_setzero_si128()));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) return kNotFields;
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
#endif

// Decodes n fields of two hexadecimal digits into out. Returns the sum of
// their values, or kNotFields when any character is not a hexadecimal
// digit. Sixteen fields at a time where the processor has SSE2, the rest
// one by one.
inline unsigned DecodeFields(const char* text, size_t n, uint8_t* out) {
    size_t i = 0;
    unsigned total = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        i = n / 16 * 16;
        total = DecodeBlocks(text, n / 16, out);
        if (total == kNotFields) return kNotFields;
    }
#endif
    unsigned bad = 0;
    for (; i < n; ++i) {
        const unsigned v = Field(text + 2 * i);
        bad |= v;
        out[i] = static_cast<uint8_t>(v);
        total += v;
    }
    return bad <= 0xFF ? total : kNotFields;
}

// Decodes n fields (at most 4) into one value, high byte first, and adds
// them into *sum; false when any character is not a hexadecimal digit.
inline bool DecodeValue(const char* text, size_t n, uint32_t* value, unsigned* sum) {
    uint32_t v = 0;
    unsigned bad = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned field = Field(text + 2 * i);
        bad |= field;
        *sum += field;
        v = v << 8 | (field & 0xFF);
    }
    *value = v;
    return bad <= 0xFF;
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
//
// The text is read in large blocks and looked at where it stands: Peek
// shows what is unread, and Skip moves past a record line whose end the
// caller knows, or else past one piece.
class LineReader {
public:
    explicit LineReader(std::FILE* f) : f_(f) {}
    bool ok() const { return buf_ != nullptr; }
    bool readFailed() const { return failed_; }

    // The unread text, *avail characters: at least one piece and the
    // character behind it, or all that is left. nullptr at the end of the
    // text. It stays valid until the next Skip.
    const char* Peek(size_t* avail) {
        Fill();
        *avail = end_ - begin_;
        return *avail != 0 ? buf_.get() + begin_ : nullptr;
    }

    // Moves past the piece at the reading position. The caller knows that
    // its first `length` characters hold no line end: when one follows
    // them within the piece's limit, the piece ends there and no search is
    // needed.
    void Skip(size_t length);

private:
    static constexpr size_t kBlock = 1 << 17;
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

inline void LineReader::Skip(size_t length) {
    const size_t avail = end_ - begin_;
    const char* p = buf_.get() + begin_;
    // A line of up to kLinePieceChars - 1 characters is one piece with its LF or CR LF.
    if (length < kLinePieceChars) {
        if (length < avail && p[length] == '\n') {
            begin_ += length + 1;
            return;
        }
        if (length + 1 < avail && p[length] == '\r' && p[length + 1] == '\n') {
            begin_ += length + 2;
            return;
        }
    }
    const void* nl = std::memchr(p, '\n', std::min(avail, kLinePieceChars + 1));
    const size_t at = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - p) : avail;
    if (nl != nullptr && at > 0 && p[at - 1] == '\r' && at <= kLinePieceChars) {
        begin_ += at + 1;  // CR LF: one character
    } else if (nl != nullptr && at < kLinePieceChars) {
        begin_ += at + 1;
    } else {
        begin_ += std::min(avail, kLinePieceChars);
    }
}

// The frame both formats share: the two files, the text, lowAddr and the
// placing of data records.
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

    LineReader& text() { return *lines_; }

    // Where to decode the n data bytes of a record at addr: into the
    // writer's run when they all land inside the project file, else into
    // `spare`.
    uint8_t* Target(uint32_t addr, size_t n, uint8_t* spare);

    // A decoded data record of n bytes at address addr, its bytes at the
    // place Target gave: lowers lowAddr and writes the bytes that land
    // inside the project file. Returns how many were written, from
    // data[*first] on.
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
    uint8_t* room_ = nullptr;  // the last place Target gave in the writer's run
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
    // The reader asks for whole blocks: straight into its buffer.
    std::setvbuf(src_, nullptr, _IONBF, 0);
    lines_.reset(new (std::nothrow) LineReader(src_));
    writer_.reset(new (std::nothrow) ClippedWriter(prj_, 0, prjSize, 0));
    return lines_ != nullptr && lines_->ok() && writer_ != nullptr;
}

inline uint8_t* RecordImport::Target(uint32_t addr, size_t n, uint8_t* spare) {
    room_ = nullptr;
    if (addr >= srcStart_) {
        const uint64_t rel = static_cast<uint64_t>(addr) - static_cast<uint64_t>(srcStart_);
        room_ = writer_->Room(AddOffset(physStart_, rel), n);
    }
    return room_ != nullptr ? room_ : spare;
}

inline size_t RecordImport::PlaceData(uint32_t addr, const uint8_t* data, size_t n, size_t* first) {
    *first = 0;
    if (addr < info_->lowAddr) info_->lowAddr = addr;
    if (data == room_) {  // all of it, in place
        room_ = nullptr;
        writer_->Commit(n);
        return n;
    }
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
    return readFailed || writeFailed || closeFailed ? kImportFailed : result;
}

// The state an Intel HEX file carries from line to line.
struct HexState {
    int32_t result = kImportOk;
    uint32_t segmentBase = 0;
    uint32_t linearBase = 0;
    uint32_t byteSum = 0;
    bool end = false;  // the end-of-file record was read
};

// Reads and acts on the Intel HEX line at the start of `text` (avail
// characters, more than the line's piece, or all that is left). Returns
// the length of the record when it was decoded, else 0: the characters
// that are known to hold no line end.
size_t HexLine(const char* text, size_t avail, RecordImport* import, HexState* s, PrjFileInfo* info) {
    if (text[0] != ':') {
        s->result = kImportBadRecord;
        return 0;
    }
    uint32_t head;  // count, address high and low, type
    unsigned sum = 0;
    if (avail < 9 || !DecodeValue(text + 1, 4, &head, &sum)) {
        s->result = kImportBadChecksum;
        return 0;
    }
    const uint32_t type = head & 0xFF;
    if (type == 1) {  // end of file
        s->end = true;
        return 0;
    }
    if (type == 5) return 0;  // start linear address
    if (type != 0 && type != 2 && type != 4) {
        s->result = kImportBadRecord;
        return 0;
    }
    // A record needs all its characters in one piece. The fields are read
    // from the text as it stands: a line end among them is no digit.
    const size_t n = head >> 24;
    const size_t length = 11 + 2 * n;
    if (length > kLinePieceChars || avail < length) {
        s->result = kImportBadChecksum;
        return 0;
    }
    const uint32_t addr = s->linearBase * 65536u + s->segmentBase * 16u + (head >> 8 & 0xFFFF);
    uint8_t body[256];
    uint8_t* data = type == 0 ? import->Target(addr, n, body) : body;
    const unsigned dataSum = DecodeFields(text + 9, n, data);
    uint32_t check;
    if (dataSum == kNotFields || !DecodeValue(text + 9 + 2 * n, 1, &check, &sum)) {
        s->result = kImportBadChecksum;
        return 0;
    }
    // The checksum makes the record's bytes add up to 0.
    if (((sum + dataSum) & 0xFF) != 0) s->result = kImportBadChecksum;

    if (type == 2) {
        s->segmentBase = BigEndianValue(data, n);
    } else if (type == 4) {
        s->linearBase = BigEndianValue(data, n);
    } else {
        size_t first;
        const size_t written = import->PlaceData(addr, data, n, &first);
        if (written == n) {
            s->byteSum += dataSum;
        } else {
            for (size_t i = 0; i < written; ++i) s->byteSum += data[first + i];
        }
        info->byteSum = static_cast<int32_t>(s->byteSum);
    }
    return length;
}

// Reads and acts on the S-record line at the start of `text`, as HexLine
// does; *result takes the line's error.
size_t SrecLine(const char* text, size_t avail, RecordImport* import, int32_t* result) {
    if (text[0] != 'S') {
        *result = kImportBadRecord;
        return 0;
    }
    // S1, S2 and S3 carry data; every other type is passed over unread.
    const size_t addrLen = avail < 2 ? 0 : text[1] == '1' ? 2 : text[1] == '2' ? 3 : text[1] == '3' ? 4 : 0;
    if (addrLen == 0) return 0;
    uint32_t count;
    unsigned sum = 0;
    if (avail < 4 || !DecodeValue(text + 2, 1, &count, &sum)) {
        *result = kImportBadChecksum;
        return 0;
    }
    if (count == 0) return 0;
    // Address, data and checksum; as in HexLine, all in one piece.
    const size_t length = 4 + 2 * size_t{count};
    uint32_t addr;
    if (count < addrLen + 1 || length > kLinePieceChars || avail < length ||
        !DecodeValue(text + 4, addrLen, &addr, &sum)) {
        *result = kImportBadChecksum;  // no room for its checksum, or cut short
        return 0;
    }
    const size_t n = count - addrLen - 1u;
    const char* fields = text + 4 + 2 * addrLen;
    uint8_t body[256];
    uint8_t* data = import->Target(addr, n, body);
    const unsigned dataSum = DecodeFields(fields, n, data);
    uint32_t check;
    if (dataSum == kNotFields || !DecodeValue(fields + 2 * n, 1, &check, &sum)) {
        *result = kImportBadChecksum;
        return 0;
    }
    // The checksum makes the record's bytes add up to 0xFF.
    if (((sum + dataSum) & 0xFF) != 0xFF) *result = kImportBadChecksum;

    size_t first;
    import->PlaceData(addr, data, n, &first);
    return length;
}

}  // namespace

int32_t LoadHexFile(const wchar_t* srcPath, const wchar_t* prjPath, int32_t /*laneMode*/, int64_t physStart,
                    int64_t srcStart, int32_t* sumSlot, uint8_t /*sumFlag*/, PrjFileInfo* info) {
    info->lowAddr = 0xFFFFFFFFu;
    *sumSlot = 0;
    RecordImport import(physStart, srcStart, info);
    if (!import.Open(srcPath, prjPath)) return kImportFailed;
    info->byteSum = 0;

    HexState state;
    size_t avail;
    while (const char* text = import.text().Peek(&avail)) {
        const size_t length = HexLine(text, avail, &import, &state, info);
        if (state.end) break;
        import.text().Skip(length);
    }
    return import.Finish(state.result);
}

int32_t LoadSrecFile(const wchar_t* srcPath, const wchar_t* prjPath, int32_t /*laneMode*/, int64_t physStart,
                     int64_t srcStart, int32_t* /*sumSlot*/, uint8_t /*sumFlag*/, PrjFileInfo* info) {
    info->lowAddr = 0xFFFFFFFFu;
    RecordImport import(physStart, srcStart, info);
    if (!import.Open(srcPath, prjPath)) return kImportFailed;

    int32_t result = kImportOk;
    size_t avail;
    while (const char* text = import.text().Peek(&avail)) {
        import.text().Skip(SrecLine(text, avail, &import, &result));
    }
    return import.Finish(result);
}

}  // namespace tvk::project
