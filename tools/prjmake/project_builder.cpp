/*
 * Assembles a project file in memory: the chained setters fill three fixed blocks (header, buffer
 * table, configuration) and queue byte chunks at file offsets. Build starts from a zero-filled
 * fixed part and copies the chunks in the order they were added. It then stamps the blocks at
 * offsets 0, 40 and 280, so the blocks win wherever a chunk overlaps them. Nothing is checked
 * before Build; Write hands Build's result to WriteBytes, and Pattern supplies repeatable buffer
 * contents.
 */
#include "project_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tvkprj {

// Zeroing first leaves every field not set later at 0. The defaults are one buffer and a first
// configuration position of 280, the offset where Build copies the configuration block.
ProjectBuilder::ProjectBuilder() {
    std::memset(&blocks_, 0, sizeof(blocks_));
    blocks_.bufTable.setBufCount(1);
    blocks_.bufTable.setCfgPos(280, 0);
}

ProjectBuilder& ProjectBuilder::Device(const std::string& group, const std::string& name, const std::string& alias) {
    blocks_.config.setDevGroup(group.c_str());
    blocks_.config.setDevName(name.c_str());
    blocks_.config.setDevAlias(alias.c_str());
    return *this;
}

ProjectBuilder& ProjectBuilder::OpList(const std::string& list) {
    blocks_.config.setOpList(list.c_str());
    return *this;
}

// Clears the whole field before copying and copies at most its width: longer input is cut, and
// input of exactly that width leaves no NUL.
ProjectBuilder& ProjectBuilder::OpListRaw(const std::vector<uint8_t>& bytes) {
    uint8_t* field = blocks_.config.raw + tvk::ProjectConfig::kOpList;
    std::memset(field, 0, tvk::ProjectConfig::kOpListWidth);
    std::memcpy(field, bytes.data(), std::min(bytes.size(), tvk::ProjectConfig::kOpListWidth));
    return *this;
}

ProjectBuilder& ProjectBuilder::BufCount(int8_t count) {
    blocks_.bufTable.setBufCount(count);
    return *this;
}
ProjectBuilder& ProjectBuilder::Buf0Mode(uint8_t mode) {
    blocks_.config.setBuf0Mode(mode);
    return *this;
}
ProjectBuilder& ProjectBuilder::CfgPos(int32_t a, int32_t b) {
    blocks_.bufTable.setCfgPos(a, b);
    return *this;
}
ProjectBuilder& ProjectBuilder::Checksum(int32_t sum) {
    blocks_.bufTable.setPrjChecksum(sum);
    return *this;
}
ProjectBuilder& ProjectBuilder::ChannelMask(int32_t mask) {
    blocks_.config.setChannelMask(mask);
    return *this;
}
// Copies at most 64 bytes and does not clear first, so bytes past a shorter input keep their
// earlier values.
ProjectBuilder& ProjectBuilder::CfgBytes(const std::vector<uint8_t>& bytes) {
    std::memcpy(blocks_.config.cfgBytes(), bytes.data(), std::min<size_t>(bytes.size(), 64));
    return *this;
}

ProjectBuilder& ProjectBuilder::Buffer(int i, int64_t offset, const std::vector<uint8_t>& data) {
    blocks_.bufTable.setBuffer(i, offset, static_cast<int64_t>(data.size()));
    return Bytes(offset, data);
}
ProjectBuilder& ProjectBuilder::BufferEntry(int i, int64_t offset, int64_t size) {
    blocks_.bufTable.setBuffer(i, offset, size);
    return *this;
}
ProjectBuilder& ProjectBuilder::Area(int k, int32_t offset, const std::vector<uint8_t>& data) {
    blocks_.bufTable.setArea(k, offset, static_cast<int32_t>(data.size()));
    return Bytes(offset, data);
}
ProjectBuilder& ProjectBuilder::AreaEntry(int k, int32_t offset, int32_t length) {
    blocks_.bufTable.setArea(k, offset, length);
    return *this;
}
// Chunks are applied in order, so a later chunk overwrites an earlier one where they overlap.
ProjectBuilder& ProjectBuilder::Bytes(int64_t offset, const std::vector<uint8_t>& data) {
    chunks_.emplace_back(offset, data);
    return *this;
}

std::vector<uint8_t> ProjectBuilder::Build() const {
    std::vector<uint8_t> file(static_cast<size_t>(tvk::kFixedPartSize), 0);
    for (const auto& [offset, data] : chunks_) {
        const size_t end = static_cast<size_t>(offset) + data.size();
        // A chunk ending past the current size grows the file, and any gap is zero-filled.
        if (file.size() < end) file.resize(end, 0);
        std::copy(data.begin(), data.end(), file.begin() + offset);
    }
    std::memcpy(file.data(), blocks_.header.raw, tvk::ProjectHeader::kSize);
    std::memcpy(file.data() + 40, blocks_.bufTable.raw, tvk::BufferTable::kSize);
    std::memcpy(file.data() + 280, blocks_.config.raw, tvk::ProjectConfig::kSize);
    return file;
}

bool ProjectBuilder::Write(const std::string& path, std::string* error) const {
    const std::vector<uint8_t> file = Build();
    return WriteBytes(path, file.data(), file.size(), error);
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
    auto fail = [&](int err) {
        if (error != nullptr) *error = err != 0 ? std::strerror(err) : "unknown error";
        return false;
    };
    // errno is cleared before each step so the value kept belongs to that step; a zero errno
    // becomes "unknown error".
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return fail(errno);
    errno = 0;
    // The flush makes a buffered write error show up here rather than only at close.
    const bool written = std::fwrite(data, 1, size, f) == size && std::fflush(f) == 0;
    const int writeErr = errno;
    errno = 0;
    // The stream is closed even after a failed write; the write's error is reported ahead of the
    // close's.
    const bool closed = std::fclose(f) == 0;
    if (!written) return fail(writeErr);
    if (!closed) return fail(errno);
    return true;
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    // The seed is spread into the starting state, and seed 0 starts from 1. Each byte is the low 8
    // bits of the state after three shift-and-xor steps.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

}  // namespace tvkprj
