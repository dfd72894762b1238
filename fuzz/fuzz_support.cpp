#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

namespace tvkfuzz {
namespace {

std::string folder;

void RemoveFolder() {
    ::nftw(
        folder.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 8,
        FTW_DEPTH | FTW_PHYS);
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

const Scratch& TheScratch() {
    static const Scratch scratch = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/tvkfuzz-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) Fail("mkdtemp");
        folder = tmpl;
        std::atexit(RemoveFolder);
        Scratch s;
        s.data = folder + "/data";
        s.prj = folder + "/p.prj";
        s.wdata = Wide(s.data);
        s.wprj = Wide(s.prj);
        return s;
    }();
    return scratch;
}

void WriteAll(const std::string& path, const uint8_t* bytes, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || (size != 0 && std::fwrite(bytes, 1, size, f) != size) || std::fclose(f) != 0) {
        Fail("cannot write a scratch file");
    }
}

void WriteAll(const std::string& path, const Bytes& bytes) { WriteAll(path, bytes.data(), bytes.size()); }

Bytes ReadAll(const std::string& path) {
    Bytes out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) Fail("cannot read a scratch file");
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

uint8_t Params::Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
}

uint16_t Params::Word() {
    const uint16_t lo = Byte();
    return static_cast<uint16_t>(lo | Byte() << 8);
}

void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace tvkfuzz
