#include "project/device_library.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <zlib.h>

#include "common/file_handle.h"
#include "common/lasting.h"
#include "common/locking.h"
#include "common/numbers.h"
#include "common/bytes.h"
#include "platform/platform.h"
#include "project/library_codec.h"
#include "project/project_call.h"

namespace tvk::project {
namespace {

constexpr const char* kDescriptorFiles[] = {"eprom.wls", "bprom.wls", "dsram.wls", "pad.wls", "mic.wls"};
constexpr size_t kDescriptorFileCount = sizeof(kDescriptorFiles) / sizeof(kDescriptorFiles[0]);

enum class LineRead { kLine, kEnd, kTooLong };

// Reads one line as a text-mode stream delivers it: up to and including
// its line feed, a carriage return just before the line feed dropped. buf
// holds size - 1 characters and a NUL; a longer line is read past to its
// end and reported as kTooLong.
LineRead ReadTextLine(std::FILE* f, char* buf, size_t size) {
    size_t n = 0;
    bool any = false;
    for (;;) {
        const int c = std::getc(f);
        if (c == EOF) break;
        any = true;
        if (c == '\n' && n > 0 && buf[n - 1] == '\r') --n;
        if (n + 1 >= size) {
            int rest = c;
            while (rest != '\n' && rest != EOF) rest = std::getc(f);
            buf[n] = '\0';
            return LineRead::kTooLong;
        }
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return any ? LineRead::kLine : LineRead::kEnd;
}

// The value of the first entry of a device list line that matches; every
// entry is "name&middle&value", entries are separated by ','. A line
// without ':' and the rest of a line from an entry without its two '&' on
// hold no entry; a value over kMaxEntryValue characters matches nothing.
std::optional<uint64_t> MatchEntry(std::string_view line, std::string_view group, std::string_view name,
                                   int8_t devTypeCode, int32_t libFlag) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.substr(0, colon) != group) return std::nullopt;
    size_t pos = colon + 1;
    for (;;) {
        const size_t nameEnd = line.find('&', pos);
        if (nameEnd == std::string_view::npos) return std::nullopt;
        const size_t middleEnd = line.find('&', nameEnd + 1);
        if (middleEnd == std::string_view::npos) return std::nullopt;
        const size_t valueEnd = line.find(',', middleEnd + 1);
        const std::string_view valueText =
            line.substr(middleEnd + 1,
                        valueEnd == std::string_view::npos ? std::string_view::npos : valueEnd - middleEnd - 1);
        if (valueText.size() <= kMaxEntryValue && line.substr(pos, nameEnd - pos) == name) {
            const uint64_t value = numbers::ScanHex64(valueText.data(), valueText.size());
            const ListEntry entry = DecodeListEntry(value);
            // A type code above 127 matches no (signed) devTypeCode.
            if (static_cast<int>(entry.typeCode) == devTypeCode && entry.libFlag == libFlag) return value;
        }
        if (valueEnd == std::string_view::npos) return std::nullopt;
        pos = valueEnd + 1;
    }
}

// "group,name,,record", or "group,device,alias,record" for "device@alias".
void ComposeDeviceLine(const char* group, const char* name, const char* record, char* deviceLine) {
    std::string line = group;
    line += ',';
    if (const char* at = std::strchr(name, '@')) {
        line.append(name, static_cast<size_t>(at - name));
        line += ',';
        line += at + 1;
    } else {
        line += name;
        line += ',';
    }
    line += ',';
    line += record;
    if (line.size() > kRecordSize - 1) throw LibError{kErrDescriptor};
    std::memcpy(deviceLine, line.c_str(), line.size() + 1);
}

// Closes and deletes the scratch file when a search ends, however it ends.
class ScratchList {
public:
    ~ScratchList() {
        if (file_ != nullptr) std::fclose(file_);
        platform::RemoveFile(kScratchPath);
    }
    std::FILE* Open() { return file_ = platform::OpenFile(kScratchPath, "r"); }

private:
    std::FILE* file_ = nullptr;
};

// The refreshes of this process take turns before they take the lock
// that other processes see.
tvk::Lasting<tvk::TimedLock> scratchTurn;

// True when the file at path holds exactly the n bytes of expected.
bool ReadsBackAs(const char* path, const uint8_t* expected, size_t n) {
    File in(platform::OpenFile(path, "rb"));
    if (!in) return false;
    uint8_t chunk[4096];
    size_t done = 0;
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof(chunk), in.get());
        if (got == 0) break;
        if (got > n - done || std::memcmp(chunk, expected + done, got) != 0) return false;
        done += got;
    }
    return done == n && !std::ferror(in.get());
}

}  // namespace

ScratchLock::ScratchLock() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kScratchWaitMs);
    if (!scratchTurn->try_lock_until(deadline)) throw LibError{kErrDeviceList};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    lock_ = platform::LockPath(kScratchPath, static_cast<uint32_t>(left.count() > 0 ? left.count() : 0));
    if (lock_ == nullptr) {
        scratchTurn->unlock();
        throw LibError{kErrDeviceList};
    }
}

ScratchLock::~ScratchLock() {
    platform::UnlockPath(lock_);
    scratchTurn->unlock();
}

void UnscrambleLibFile(const char* inPath, const char* outPath) {
    File in(platform::OpenFile(inPath, "rb"));
    if (!in) throw LibError{kErrDeviceList};
    File out(platform::OpenFile(outPath, "wb"));
    if (!out) throw LibError{kErrDeviceList};
    const LibKey key = CurrentLibKey();
    uint8_t chunk[4096];
    uint64_t position = 0;
    bool ok = true;
    size_t n;
    while (ok && (n = std::fread(chunk, 1, sizeof(chunk), in.get())) > 0) {
        UnscrambleListRun(chunk, n, position, key);
        ok = std::fwrite(chunk, 1, n, out.get()) == n;
        position += n;
    }
    ok = ok && !std::ferror(in.get());
    // An incomplete plain list would hide devices: no list at all then.
    if (std::fclose(out.release()) != 0 || !ok) {
        platform::RemoveFile(outPath);
        throw LibError{kErrDeviceList};
    }
}

void ReadLibRecord(const ProjectCall& project, uint8_t fileIndex, uint32_t offset, char* record) {
    if (fileIndex >= kDescriptorFileCount) throw LibError{kErrDescriptor};
    const std::string path = project.LibFilePath(kDescriptorFiles[fileIndex]);
    if (path.size() > kMaxLibPath) throw LibError{kErrDescriptor};
    File f(platform::OpenFile(path.c_str(), "r"));
    if (!f) throw LibError{kErrDescriptor};
    if (platform::SeekFile(f.get(), offset, SEEK_SET) != 0) return;
    if (ReadTextLine(f.get(), record, kRecordSize) == LineRead::kTooLong) throw LibError{kErrDescriptor};
    for (uint32_t i = 0; record[i] != '\0'; ++i) {
        record[i] = static_cast<char>(static_cast<uint8_t>(record[i]) - DescriptorShift(offset + i));
    }
}

bool DecodeCfgFile(const char* cfgPath, const char* outPath) {
    File in(platform::OpenFile(cfgPath, "rb+"));
    if (!in) return false;
    uint8_t header[8];
    if (std::fread(header, 1, sizeof(header), in.get()) != sizeof(header)) return false;
    UnscrambleBuf(header, sizeof(header));
    const uint32_t plainLength = LoadU32(header);
    const uint32_t packedLength = LoadU32(header + 4);

    // Both lengths are checked before anything is allocated: the body must
    // be in the file, and a plain configuration is a short profile text.
    if (platform::SeekFile(in.get(), 0, SEEK_END) != 0) return false;
    const int64_t fileSize = platform::TellFile(in.get());
    if (fileSize < 8 || static_cast<uint64_t>(fileSize - 8) < packedLength || plainLength > kMaxPlainConfig) {
        return false;
    }
    if (platform::SeekFile(in.get(), 8, SEEK_SET) != 0) return false;
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[packedLength + 1]);
    std::unique_ptr<uint8_t[]> plain(new (std::nothrow) uint8_t[plainLength + 1]);
    if (!packed || !plain) return false;
    if (std::fread(packed.get(), 1, packedLength, in.get()) != packedLength) return false;
    in.reset();

    UnscrambleBuf(packed.get(), packedLength);
    uLongf produced = plainLength;
    // An incomplete expansion still tells how many bytes it produced.
    (void)uncompress(plain.get(), &produced, packed.get(), packedLength);

    // From here on a failure is the scratch file's, not the configuration's:
    // taken for a missing configuration it would answer 0 with stale bytes.
    File out(platform::OpenFile(outPath, "wb"));
    if (!out) throw LibError{kErrDeviceList};
    const bool written = std::fwrite(plain.get(), 1, produced, out.get()) == produced;
    if (std::fclose(out.release()) != 0 || !written || !ReadsBackAs(outPath, plain.get(), produced)) {
        platform::RemoveFile(outPath);
        throw LibError{kErrDeviceList};
    }
    return true;
}

bool FindDeviceInLib(const ProjectCall& project, const char* group, const char* name, int8_t devTypeCode,
                     int32_t libFlag, char* deviceLine) {
    const std::string listPath = project.LibFilePath("device.wrz");
    if (listPath.size() > kMaxLibPath) throw LibError{kErrDeviceList};
    ScratchList scratch;  // also when the unscrambling ends in an exception
    UnscrambleLibFile(listPath.c_str(), kScratchPath);
    std::FILE* plain = scratch.Open();
    std::unique_ptr<char[]> line(new (std::nothrow) char[kListLineSize]);
    if (plain == nullptr || !line) throw LibError{kErrDeviceList};
    for (;;) {
        const LineRead r = ReadTextLine(plain, line.get(), kListLineSize);
        if (r == LineRead::kEnd) return false;
        if (r == LineRead::kTooLong) continue;  // no line of the list
        const std::string_view text(line.get(), std::strlen(line.get()));
        const std::optional<uint64_t> value = MatchEntry(text, group, name, devTypeCode, libFlag);
        if (!value) continue;
        char record[kRecordSize] = {};
        const ListEntry entry = DecodeListEntry(*value);
        ReadLibRecord(project, entry.fileIndex, entry.offset, record);
        ComposeDeviceLine(group, name, record, deviceLine);
        return true;
    }
}

size_t GetLibField(const char* line, int section, int item, char* out, size_t outSize) {
    if (section < 0 || item < 0) return 0;
    const char separator = section == 7 ? '$' : ',';
    const char* p = line;
    for (int s = 0; s < section; ++s) {
        p = std::strchr(p, ';');
        if (p == nullptr) return 0;
        ++p;
    }
    for (int passed = 0; passed < item; ++p) {
        if (*p == '\0' || *p == ';') return 0;
        if (*p == separator) ++passed;
    }
    size_t length = 0;
    while (p[length] != '\0' && p[length] != ';' && p[length] != separator) ++length;
    if (length > 0 && outSize > 0) std::memcpy(out, p, length < outSize - 1 ? length : outSize - 1);
    return length;
}

}  // namespace tvk::project
