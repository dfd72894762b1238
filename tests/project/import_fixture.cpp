/*
 * Shared tools for the importer tests: conversions between paths, text and byte vectors, a file
 * comparison that reports where two files first differ, and TestProject. TestProject builds a
 * project through ProjectBuilder, writes it to disk and keeps its initial bytes and block table. A
 * test patches a copy of initial() to get its expected file and hands call() to importers that
 * take the table.
 */
#include "project/import_fixture.h"

#include <cstring>

#include "project/project_call.h"
#include "project_builder.h"

namespace tvkimp {

// Each char becomes one wchar_t, so only plain ASCII paths come through unchanged.
std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

Bytes ReadBytes(const std::string& path) { return ToBytes(tvktest::ReadFile(path)); }

void WriteBytes(const std::string& path, const Bytes& bytes) {
    tvktest::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // i stops at the first unequal byte or at the shorter length; when one file is a prefix of the
    // other, only the sizes are reported.
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    auto result = ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
    if (i < actual.size() && i < expected.size()) {
        result << "; first difference at offset " << i << ": " << int{actual[i]} << " instead of " << int{expected[i]};
    }
    return result;
}

TestProject::TestProject(const std::string& dir, int64_t offset, int64_t size, int64_t tail, int index)
    : path_(dir + "/p.prj"), offset_(offset), size_(size), index_(index) {
    tvkprj::ProjectBuilder b;
    b.Device("EPROM", "AT29C010A");
    // offset must be at least tvk::kFixedPartSize, because the length of the guard run is cast to
    // size_t.
    b.Bytes(tvk::kFixedPartSize, Bytes(static_cast<size_t>(offset - tvk::kFixedPartSize), kGuard));
    b.Buffer(index, offset, Bytes(static_cast<size_t>(size), kFill));
    b.Bytes(offset + size, Bytes(static_cast<size_t>(tail), kGuard));
    initial_ = b.Build();
    WriteBytes(path_, initial_);
    // The importers get the same block table that laid out the file just written.
    call_.blocks = b.blocks();
}

Bytes TestProject::With(int64_t at, const Bytes& data) const {
    Bytes out = initial_;
    const size_t end = static_cast<size_t>(at) + data.size();
    if (out.size() < end) out.resize(end, 0);
    std::copy(data.begin(), data.end(), out.begin() + at);
    return out;
}

PrjFileInfo TestProject::Info() const {
    PrjFileInfo info;
    // The 0xCC fill makes untouched fields recognisable afterwards, as a byteSum still equal to
    // 0xCCCCCCCC.
    std::memset(&info, 0xCC, sizeof(info));
    info.bufIndex = static_cast<uint8_t>(index_);
    return info;
}

}  // namespace tvkimp
