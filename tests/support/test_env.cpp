#include "support/test_env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <dlfcn.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvktest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tvk-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    ::nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

Env::Env(bool withDriveD) : withD_(withDriveD) {
    drives_ = dir_.path() + "/drives";
    devices_ = dir_.path() + "/devices";
    MakeDir(drives_);
    MakeDir(drives_ + "/c");
    if (withD_) MakeDir(drives_ + "/d");
    ::setenv("TVKAPI_DRIVES", drives_.c_str(), 1);
    ::setenv("TVKAPI_DEVICES", devices_.c_str(), 1);
}

std::string Env::drive(char letter) const { return drives_ + "/" + letter; }
std::string Env::mainLog() const { return ReadFile(drive(withD_ ? 'd' : 'c') + "/oem.log"); }
std::string Env::traceLog(int slot) const {
    return ReadFile(drive(withD_ ? 'd' : 'c') + "/oem_t" + std::to_string(slot) + ".log");
}

Library::Library() {
    handle_ = ::dlopen(TVKAPI_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
    Init = reinterpret_cast<decltype(Init)>(Symbol("Oem_Init"));
    Free = reinterpret_cast<decltype(Free)>(Symbol("Oem_Free"));
    GetDevPath = reinterpret_cast<decltype(GetDevPath)>(Symbol("Oem_GetDevPath"));
    CallFn = reinterpret_cast<decltype(CallFn)>(Symbol("Oem_Call"));
}

Library::Answer Library::Call(int32_t devNo, const char* command, const char* param) const {
    std::vector<char> text(16384, '\x7f');  // garbage the call must overwrite
    int32_t code = 12345;
    const int32_t ret = CallFn(devNo, command, param, text.data(), &code);
    return Answer{ret, std::string(text.data()), code};
}

Library::~Library() { Unload(); }

void Library::Unload() {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
}

void* Library::Symbol(const char* name) const {
    void* p = ::dlsym(handle_, name);
    if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return p;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

void MakeDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + path);
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string StripTime(const std::string& line) {
    static const std::regex stamp(R"(^(?:(\[-?\d+\] )| )?\d\d:\d\d:\d\d: )");
    std::smatch m;
    if (!std::regex_search(line, m, stamp)) return line;
    return m[1].str() + line.substr(static_cast<size_t>(m.length(0)));
}

}  // namespace tvktest
