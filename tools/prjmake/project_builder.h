// Builds project files for tests and examples: the three blocks at their
// offsets, then buffers and download areas wherever they are placed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/project_format.h"

namespace tvkprj {

class ProjectBuilder {
public:
    ProjectBuilder();

    tvk::ProjectBlocks& blocks() { return blocks_; }

    ProjectBuilder& Device(const std::string& group, const std::string& name, const std::string& alias = "");
    ProjectBuilder& OpList(const std::string& list);
    // Writes exactly these bytes into the 360-byte list (no NUL added).
    ProjectBuilder& OpListRaw(const std::vector<uint8_t>& bytes);
    ProjectBuilder& BufCount(int8_t count);
    ProjectBuilder& Buf0Mode(uint8_t mode);
    ProjectBuilder& CfgPos(int32_t a, int32_t b);
    ProjectBuilder& Checksum(int32_t sum);
    ProjectBuilder& ChannelMask(int32_t mask);
    ProjectBuilder& CfgBytes(const std::vector<uint8_t>& bytes);  // up to 64

    // Places buffer i (0..3) at offset with these contents.
    ProjectBuilder& Buffer(int i, int64_t offset, const std::vector<uint8_t>& data);
    // Sets buffer i's table entry only.
    ProjectBuilder& BufferEntry(int i, int64_t offset, int64_t size);
    // Places download area k (0..2) at offset with these contents.
    ProjectBuilder& Area(int k, int32_t offset, const std::vector<uint8_t>& data);
    // Sets area k's table entry only.
    ProjectBuilder& AreaEntry(int k, int32_t offset, int32_t length);
    // Writes raw bytes anywhere in the file.
    ProjectBuilder& Bytes(int64_t offset, const std::vector<uint8_t>& data);

    std::vector<uint8_t> Build() const;
    // Writes the file to a native path; false on failure, with the
    // system's reason in *error when given.
    bool Write(const std::string& path, std::string* error = nullptr) const;

private:
    tvk::ProjectBlocks blocks_;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> chunks_;
};

// Writes `size` bytes to a native path, as ProjectBuilder::Write does.
bool WriteBytes(const std::string& path, const uint8_t* data, size_t size, std::string* error = nullptr);

// n bytes of a repeatable pattern seeded by `seed`.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

}  // namespace tvkprj
