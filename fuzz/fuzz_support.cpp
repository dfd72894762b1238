/*
 * Gives every fuzz target one private folder per process, made on first use under TMPDIR (or /tmp)
 * and removed at exit. TheScratch names the data and project files of a run in it; PrepareDrives
 * builds the library's drive folders there and sets the environment that points the library at
 * them. The file helpers and Params turn any failure into Fail, which aborts so that the input is
 * kept.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "project/project_call.h"

namespace tvkfuzz {
namespace {

// Empty until the first PrivateFolder call; RemoveFolder reads it at exit.
std::string folder;

// Walks depth first, so each file goes before its folder, and FTW_PHYS removes a link itself
// instead of what it points to.
void RemoveFolder() {
    ::nftw(
        folder.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

const std::string& PrivateFolder() {
    if (folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR is used unless it is unset or empty; mkdtemp replaces the six X characters in
        // place.
        std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/tvkfuzz-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) Fail("a private folder can be made");
        folder = tmpl;
        std::atexit(RemoveFolder);
    }
    return folder;
}

// Widens each byte to one wchar_t, which gives the same path only for ASCII text.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void MakeDir(const std::string& path) {
    // mkdir fails on a folder that is already there, so PrepareDrives can run only once per
    // process.
    if (::mkdir(path.c_str(), 0700) != 0) Fail("the drive folders can be made");
}

}  // namespace

const Scratch& TheScratch() {
    // A static local: built on the first call, then the same paths for every run of the process.
    static const Scratch scratch = [] {
        Scratch s;
        s.data = PrivateFolder() + "/data";
        s.prj = PrivateFolder() + "/p.prj";
        s.wdata = Wide(s.data);
        s.wprj = Wide(s.prj);
        return s;
    }();
    return scratch;
}

std::string PrepareDrives() {
    const std::string root = PrivateFolder() + "/drives";
    const std::string c = root + "/c";
    // Creates drives/c with inst/lib, and drives/d; the environment set next makes the library see
    // them as C: and D:.
    MakeDir(root);
    MakeDir(c);
    MakeDir(root + "/d");
    MakeDir(c + "/inst");
    MakeDir(c + "/inst/lib");
    ::setenv("TVKAPI_DRIVES", root.c_str(), 1);
    ::setenv("TVKAPI_SETUPDIR", "C:\\inst", 1);
    ::unsetenv("TVKAPI_LIBKEY");
    return c;
}

void WriteAll(const std::string& path, const uint8_t* bytes, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A zero size skips fwrite; fclose is checked too, since a buffered write can fail only there.
    if (f == nullptr || (size != 0 && std::fwrite(bytes, 1, size, f) != size) || std::fclose(f) != 0) {
        Fail("the files of a run can be written");
    }
}

void WriteAll(const std::string& path, const Bytes& bytes) { WriteAll(path, bytes.data(), bytes.size()); }

void WriteAll(const std::string& path, const std::string& bytes) {
    WriteAll(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

Bytes ReadAll(const std::string& path) {
    Bytes out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) Fail("the files of a run can be read");
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

uint8_t Params::Byte() {
    // Once the input is used up every call gives 0 and nothing moves.
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
}

uint16_t Params::Word() {
    const uint16_t lo = Byte();
    // Low byte first, taken in its own statement so the order of the two reads is fixed: bytes
    // 0x34 0x12 give 0x1234; with one byte left the high byte is 0.
    return static_cast<uint16_t>(lo | Byte() << 8);
}

void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    // abort, not exit, so libFuzzer treats the run as a crash and keeps the input.
    std::abort();
}

}  // namespace tvkfuzz
