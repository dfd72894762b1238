/*
 * Sets up a private drive root for fuzz targets. PrepareDrives creates a fresh temporary folder
 * holding drive c and the installation c/inst/lib. It points TVKAPI_DRIVES and TVKAPI_SETUPDIR at
 * them, copies the setup path into setupDir, and registers removal of the whole tree at exit. The
 * file-writing helper and Broken abort, so libFuzzer keeps the offending input.
 */
#include "fuzz_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <ftw.h>
#include <sys/stat.h>

#include "project/project_state.h"

namespace devlibfuzz {
namespace {

// Shared between PrepareDrives, which sets it, and RemoveRoot, which runs at exit.
std::string root;

// FTW_DEPTH visits children before their folder, so each folder is empty when removed. FTW_PHYS
// removes links without following them.
void RemoveRoot() {
    ::nftw(
        root.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

}  // namespace

std::string PrepareDrives() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tvkfuzz-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) Broken("a private folder can be made");
    root = buf.data();
    std::atexit(RemoveRoot);
    const std::string c = root + "/c";
    ::mkdir(c.c_str(), 0700);
    ::mkdir((c + "/inst").c_str(), 0700);
    ::mkdir((c + "/inst/lib").c_str(), 0700);
    ::setenv("TVKAPI_DRIVES", root.c_str(), 1);
    ::setenv("TVKAPI_SETUPDIR", "C:\\inst", 1);
    std::strcpy(tvk::project::setupDir, "C:\\inst");
    return c;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    // Checked after close, so a failed flush also counts as broken.
    if (!out) Broken("fixture files can be written");
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void Broken(const char* property) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

}  // namespace devlibfuzz
