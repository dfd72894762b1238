// Project and data files for the importer tests: a project whose chosen
// buffer is filled with one byte and fenced by guard bytes, with its
// table loaded as the file-level exports load it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project/project_call.h"
#include "support/test_env.h"
#include "tvkapi.h"

namespace tvkimp {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFill = 0xEE;   // the buffer's bytes before an import
constexpr uint8_t kGuard = 0x5A;  // the file's bytes around the buffer

std::wstring Wide(const std::string& path);
Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ToBytes(const std::string& text);

// Equal files; otherwise tells the sizes and the first offset that differs.
::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected);

// A project file in dir: buffer `index` at `offset` holding `size` bytes
// of kFill, kGuard bytes from the fixed part to the buffer and `tail`
// more behind it. Its table goes into the importers' static copy.
class TestProject {
public:
    TestProject(const std::string& dir, int64_t offset, int64_t size, int64_t tail = 16, int index = 0);

    const std::string& path() const { return path_; }
    std::wstring wpath() const { return Wide(path_); }
    int64_t offset() const { return offset_; }
    int64_t end() const { return offset_ + size_; }
    const Bytes& initial() const { return initial_; }
    Bytes Read() const { return ReadBytes(path_); }
    // The initial file with `data` put at file offset `at`.
    Bytes With(int64_t at, const Bytes& data) const;
    // PrjFileInfo with bufIndex set and the other fields garbage.
    PrjFileInfo Info() const;
    // The project value an export would hand the importers.
    const tvk::project::ProjectCall& call() const { return call_; }

private:
    std::string path_;
    int64_t offset_;
    int64_t size_;
    int index_;
    Bytes initial_;
    tvk::project::ProjectCall call_;
};

}  // namespace tvkimp
