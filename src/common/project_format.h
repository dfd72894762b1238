// The project file's fixed part: ProjectHeader (40 bytes at 0),
// BufferTable (240 at 40) and ProjectConfig (1336 at 280). Blocks are kept
// as raw bytes, so uninterpreted bytes travel unchanged; fields are decoded
// little-endian at their fixed offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tvk {

constexpr int kBufferCount = 4;
constexpr int kAreaCount = 3;

struct ProjectHeader {
    static constexpr size_t kSize = 40;
    static constexpr int64_t kFileOffset = 0;
    uint8_t raw[kSize];
};

struct BufferTable {
    static constexpr size_t kSize = 240;
    static constexpr int64_t kFileOffset = 40;
    uint8_t raw[kSize];

    // Field offsets inside the block.
    static constexpr size_t kBufCount = 0;
    static constexpr size_t kPrjChecksum = 4;
    static constexpr size_t kCfgPosA = 16;
    static constexpr size_t kCfgPosB = 20;
    static constexpr size_t kAreaLen = 28;     // 3 x int32
    static constexpr size_t kBufSize = 40;     // 4 x int64
    static constexpr size_t kAreaOffset = 92;  // 3 x int32
    static constexpr size_t kBufOffset = 104;  // 4 x int64

    int8_t bufCount() const;
    int32_t prjChecksum() const;
    int32_t cfgPosA() const;
    int32_t cfgPosB() const;
    // Entries outside 0..2 (areas) or 0..3 (buffers) read as 0.
    int32_t areaLen(int k) const;
    int32_t areaOffset(int k) const;
    int64_t bufSize(int i) const;
    int64_t bufOffset(int i) const;

    void setBufCount(int8_t v);
    void setPrjChecksum(int32_t v);
    void setCfgPos(int32_t a, int32_t b);
    void setArea(int k, int32_t offset, int32_t length);
    void setBuffer(int i, int64_t offset, int64_t size);
};

struct ProjectConfig {
    static constexpr size_t kSize = 1336;
    static constexpr int64_t kFileOffset = 280;
    uint8_t raw[kSize];

    static constexpr size_t kDevGroup = 0, kDevGroupWidth = 32;
    static constexpr size_t kDevName = 32, kDevNameWidth = 60;
    static constexpr size_t kDevAlias = 92, kDevAliasWidth = 32;
    static constexpr size_t kOpList = 124, kOpListWidth = 360;
    static constexpr size_t kBuf0Mode = 484;
    static constexpr size_t kDevTypeCode = 486;
    static constexpr size_t kChannelMask8 = 487;
    static constexpr size_t kCfgBytes = 688, kCfgBytesCount = 64;
    static constexpr size_t kParBytes = 720, kParBytesCount = 32;
    static constexpr size_t kLibFlag = 1053;
    static constexpr size_t kChannelMask = 1212;

    // Text fields, bounded by their width when they hold no NUL.
    std::string devGroup() const;
    std::string devName() const;
    std::string devAlias() const;
    uint8_t buf0Mode() const { return raw[kBuf0Mode]; }
    uint8_t devTypeCode() const { return raw[kDevTypeCode]; }
    uint8_t channelMask8() const { return raw[kChannelMask8]; }
    int8_t libFlag() const { return static_cast<int8_t>(raw[kLibFlag]); }
    int32_t channelMask() const;
    uint8_t* cfgBytes() { return raw + kCfgBytes; }
    const uint8_t* cfgBytes() const { return raw + kCfgBytes; }
    uint8_t* parBytes() { return raw + kParBytes; }
    const uint8_t* parBytes() const { return raw + kParBytes; }
    const uint8_t* opList() const { return raw + kOpList; }

    // Setters cut texts to width - 1 characters and pad with NULs.
    void setDevGroup(const char* text);
    void setDevName(const char* text);
    void setDevAlias(const char* text);
    void setOpList(const char* text);
    void setBuf0Mode(uint8_t v) { raw[kBuf0Mode] = v; }
    void setDevTypeCode(uint8_t v) { raw[kDevTypeCode] = v; }
    void setLibFlag(int8_t v) { raw[kLibFlag] = static_cast<uint8_t>(v); }
    void setChannelMask(int32_t mask);  // also sets channelMask8
};

struct ProjectBlocks {
    ProjectHeader header;
    BufferTable bufTable;
    ProjectConfig config;
};

constexpr int64_t kFixedPartSize = 1616;
static_assert(ProjectHeader::kSize + BufferTable::kSize + ProjectConfig::kSize == kFixedPartSize);

// Reads the three blocks from offset 0 in order. Bytes missing at the end
// of a short file read as zero. Returns the number of bytes read (1616 for
// a whole fixed part).
size_t ReadProjectBlocks(std::FILE* f, ProjectBlocks* blocks);

// Writes the three blocks from offset 0 (fixture makers and tests).
bool WriteProjectBlocks(std::FILE* f, const ProjectBlocks& blocks);

// Writes the whole ProjectConfig block at file offset `offset`.
bool WriteProjectConfig(std::FILE* f, int64_t offset, const ProjectConfig& config);

}  // namespace tvk
