/*
 * Gives typed access to fields inside the three raw project-file blocks and moves those blocks
 * between a file and memory. The getters read fields at fixed offsets through LoadI32 and LoadI64,
 * and the setters write them through StoreI32 and StoreI64. Area and buffer indexes are checked,
 * so a bad index reads as 0 and a write to one is dropped. Text fields are NUL-padded byte ranges.
 * Reading fills the blocks back to back from offset 0, and each writer seeks first and succeeds
 * only when every byte is written.
 */
#include "common/project_format.h"

#include <cstring>

#include "common/bytes.h"
#include "platform/files.h"

namespace tvk {
namespace {

// The string takes FieldTextLength's count of bytes from the field and keeps no trailing padding.
std::string FieldText(const uint8_t* field, size_t width) {
    return std::string(reinterpret_cast<const char*>(field), FieldTextLength(field, width));
}

void SetFieldText(uint8_t* field, size_t width, const char* text) {
    // Clearing first leaves every byte after the text as NUL, and a null text leaves the whole
    // field zero.
    std::memset(field, 0, width);
    if (text == nullptr) return;
    // Keeping at most width - 1 bytes leaves the last byte NUL; a 70-character name in the 60-byte
    // kDevName field keeps 59 characters.
    const size_t n = strnlen(text, width - 1);
    std::memcpy(field, text, n);
}

bool AreaIndexOk(int k) { return k >= 0 && k < kAreaCount; }
bool BufIndexOk(int i) { return i >= 0 && i < kBufferCount; }

size_t ReadFully(std::FILE* f, uint8_t* out, size_t size) {
    const size_t n = std::fread(out, 1, size, f);
    // The rest of a short read is zeroed so that missing bytes read as 0, while the count still
    // gives only the real bytes.
    if (n < size) std::memset(out + n, 0, size - n);
    return n;
}

}  // namespace

int8_t BufferTable::bufCount() const { return static_cast<int8_t>(raw[kBufCount]); }
int32_t BufferTable::prjChecksum() const { return LoadI32(raw + kPrjChecksum); }
int32_t BufferTable::cfgPosA() const { return LoadI32(raw + kCfgPosA); }
int32_t BufferTable::cfgPosB() const { return LoadI32(raw + kCfgPosB); }
// areaLen(3) returns 0 without reading past the three entries that start at kAreaLen.
int32_t BufferTable::areaLen(int k) const { return AreaIndexOk(k) ? LoadI32(raw + kAreaLen + 4 * k) : 0; }
int32_t BufferTable::areaOffset(int k) const { return AreaIndexOk(k) ? LoadI32(raw + kAreaOffset + 4 * k) : 0; }
int64_t BufferTable::bufSize(int i) const { return BufIndexOk(i) ? LoadI64(raw + kBufSize + 8 * i) : 0; }
int64_t BufferTable::bufOffset(int i) const { return BufIndexOk(i) ? LoadI64(raw + kBufOffset + 8 * i) : 0; }

void BufferTable::setBufCount(int8_t v) { raw[kBufCount] = static_cast<uint8_t>(v); }
void BufferTable::setPrjChecksum(int32_t v) { StoreI32(raw + kPrjChecksum, v); }
void BufferTable::setCfgPos(int32_t a, int32_t b) {
    StoreI32(raw + kCfgPosA, a);
    StoreI32(raw + kCfgPosB, b);
}
void BufferTable::setArea(int k, int32_t offset, int32_t length) {
    if (!AreaIndexOk(k)) return;
    StoreI32(raw + kAreaOffset + 4 * k, offset);
    StoreI32(raw + kAreaLen + 4 * k, length);
}
void BufferTable::setBuffer(int i, int64_t offset, int64_t size) {
    if (!BufIndexOk(i)) return;
    StoreI64(raw + kBufOffset + 8 * i, offset);
    StoreI64(raw + kBufSize + 8 * i, size);
}

std::string ProjectConfig::devGroup() const { return FieldText(raw + kDevGroup, kDevGroupWidth); }
std::string ProjectConfig::devName() const { return FieldText(raw + kDevName, kDevNameWidth); }
std::string ProjectConfig::devAlias() const { return FieldText(raw + kDevAlias, kDevAliasWidth); }
int32_t ProjectConfig::channelMask() const { return LoadI32(raw + kChannelMask); }

void ProjectConfig::setDevGroup(const char* text) { SetFieldText(raw + kDevGroup, kDevGroupWidth, text); }
void ProjectConfig::setDevName(const char* text) { SetFieldText(raw + kDevName, kDevNameWidth, text); }
void ProjectConfig::setDevAlias(const char* text) { SetFieldText(raw + kDevAlias, kDevAliasWidth, text); }
void ProjectConfig::setOpList(const char* text) { SetFieldText(raw + kOpList, kOpListWidth, text); }
void ProjectConfig::setChannelMask(int32_t mask) {
    StoreI32(raw + kChannelMask, mask);
    // The low byte is also kept at kChannelMask8; for example, 0x1FF stores 0x000001FF at 1212 and
    // 0xFF at 487.
    raw[kChannelMask8] = static_cast<uint8_t>(mask);
}

size_t ReadProjectBlocks(std::FILE* f, ProjectBlocks* blocks) {
    if (platform::SeekFile(f, 0, SEEK_SET) != 0) {
        // A failed seek gives zeroed blocks and a count of 0 instead of leaving the caller's
        // earlier contents.
        std::memset(blocks, 0, sizeof(*blocks));
        return 0;
    }
    // A 100-byte file returns 100: the header whole, the first 60 table bytes, and zeros from
    // there on.
    size_t n = ReadFully(f, blocks->header.raw, ProjectHeader::kSize);
    n += ReadFully(f, blocks->bufTable.raw, BufferTable::kSize);
    n += ReadFully(f, blocks->config.raw, ProjectConfig::kSize);
    return n;
}

bool WriteProjectBlocks(std::FILE* f, const ProjectBlocks& blocks) {
    // The && chain stops at the first failed seek or short write, and blocks written before that
    // stay in the file.
    return platform::SeekFile(f, 0, SEEK_SET) == 0 &&
           std::fwrite(blocks.header.raw, 1, ProjectHeader::kSize, f) == ProjectHeader::kSize &&
           std::fwrite(blocks.bufTable.raw, 1, BufferTable::kSize, f) == BufferTable::kSize &&
           std::fwrite(blocks.config.raw, 1, ProjectConfig::kSize, f) == ProjectConfig::kSize;
}

// Only this block is rewritten; the bytes around it in the file are left as they are.
bool WriteProjectConfig(std::FILE* f, int64_t offset, const ProjectConfig& config) {
    return platform::SeekFile(f, offset, SEEK_SET) == 0 &&
           std::fwrite(config.raw, 1, ProjectConfig::kSize, f) == ProjectConfig::kSize;
}

}  // namespace tvk
