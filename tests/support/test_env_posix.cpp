// Test helpers on POSIX: drives and devices are folders of the test.
#include "support/test_env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <dlfcn.h>
#include <ftw.h>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// This is passed to posix_spawn so that the child inherits this process's environment, including
// the variable ChildRun sets just before spawning.
extern char** environ;

namespace tvktest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated as unset. mkdtemp replaces the XXXXXX in place, so it needs a
    // writable NUL-terminated copy.
    std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tvk-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    ::nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

Mount::Mount(const std::string& type, uint64_t bytes) {
    // Without root, path() stays empty and the destructor has nothing to undo.
    if (::geteuid() != 0) {
        why_ = "mounting " + type + " needs root";
        return;
    }
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tvk-mnt-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        why_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    // In a mount namespace of this thread's own where the system allows
    // one: a test that dies then leaves no mount behind.
    static const bool ownNamespace =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    (void)ownNamespace;
    // A size of 0 passes no option, so tmpfs takes its default size. A size of 4096 gives the
    // option "size=4096".
    const std::string options = bytes != 0 ? "size=" + std::to_string(bytes) : "";
    if (::mount(type.c_str(), tmpl.c_str(), type.c_str(), 0, options.c_str()) != 0) {
        why_ = "cannot mount " + type + ": " + std::strerror(errno);
        ::rmdir(tmpl.c_str());
        return;
    }
    // path_ is set only on success, which is what the destructor tests before unmounting.
    path_ = tmpl;
}

Mount::~Mount() {
    if (path_.empty()) return;
    // Lazily when something still holds a file in it: the folder goes
    // with the last of them.
    if (::umount(path_.c_str()) != 0) ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
}

Env::Env(bool withDriveD) : withD_(withDriveD) {
    // The folders are named by lowercase letters. MakeDir tolerates an existing folder. Both
    // variables stay set for the rest of the process.
    drives_ = dir_.path() + "/drives";
    devices_ = dir_.path() + "/devices";
    MakeDir(drives_);
    MakeDir(drives_ + "/c");
    if (withD_) MakeDir(drives_ + "/d");
    SetEnv("TVKAPI_DRIVES", drives_);
    SetEnv("TVKAPI_DEVICES", devices_);
}

// The letter is used exactly as passed, so only 'c' and 'd' name folders the constructor made.
std::string Env::drive(char letter) const { return drives_ + "/" + letter; }
// Without drive D: the log is looked for on drive C:.
std::string Env::mainLog() const { return ReadFile(drive(withD_ ? 'd' : 'c') + "/oem.log"); }
std::string Env::traceLog(int slot) const {
    return ReadFile(drive(withD_ ? 'd' : 'c') + "/oem_t" + std::to_string(slot) + ".log");
}

Library::Library() {
    // RTLD_NOW resolves every reference of the library at load time, so an unresolved one fails
    // here rather than at a later call.
    handle_ = ::dlopen(TVKAPI_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
    ResolveExports();
}

Library::~Library() { Unload(); }

void Library::Unload() {
    // Clearing the handle makes a second Unload, and the destructor after an Unload, do nothing.
    // The function pointers keep their old values and must not be called after this.
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
}

void* Library::Symbol(const char* name) const {
    // An export whose address is null counts as missing.
    void* p = ::dlsym(handle_, name);
    if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return p;
}

void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

// The empty value stands for the key without a value, and the removed variable stands for no key
// at all.
void SetInstallDir(const std::string& dir) { SetEnv("TVKAPI_SETUPDIR", dir); }
void SetInstallKeyWithoutValue() { SetEnv("TVKAPI_SETUPDIR", ""); }
void RemoveInstallKey() { UnsetEnv("TVKAPI_SETUPDIR"); }

std::string BuiltFile(const char* configured) { return configured; }

// Each wchar_t is written as UTF-8 in 1 to 4 bytes, chosen by its value. For U+00E9 (0xE9, below
// 0x800), the bytes are 0xC0|0x03 = 0xC3 and 0x80|0x29 = 0xA9.
std::string AnsiText(const std::wstring& text) {
    std::string out;
    for (const wchar_t wc : text) {
        const auto c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool MakeReadOnly(const std::string& path) {
    if (::chmod(path.c_str(), 0400) != 0) throw std::runtime_error("chmod " + path);
    // access() tests with the real user. Root still has write permission on a 0400 file, so the
    // answer is false for root.
    return ::access(path.c_str(), W_OK) != 0;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

uint64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
    return static_cast<uint64_t>(st.st_size);
}

void ResizeFile(const std::string& path, uint64_t size) {
    // truncate cuts the file or extends it; the extended part reads as zeros.
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate " + path);
}

// There are no sharing modes to get past, so a plain truncate already acts behind the backs of the
// open descriptors.
void CutFileBehindTheSystem(const std::string& path, uint64_t size) { ResizeFile(path, size); }

bool IsOpen(const std::string& path) {
    char resolved[4096];
    // The path is made canonical because the /proc links hold canonical targets. A path that does
    // not resolve, such as a missing file, counts as not open.
    if (::realpath(path.c_str(), resolved) == nullptr) return false;
    DIR* dir = ::opendir("/proc/self/fd");
    bool found = false;
    while (dirent* e = dir != nullptr ? ::readdir(dir) : nullptr) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not NUL-terminate, so only its n bytes are compared. The "." and ".."
        // entries are not links; they give n < 0 and are passed over.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == resolved) found = true;
    }
    if (dir != nullptr) ::closedir(dir);
    return found;
}

void MakeDir(const std::string& path) {
    // EEXIST is accepted, so an existing folder is fine, and so is an existing file of that name.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + path);
}

void MakeFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
}

FullDisk::FullDisk(uint64_t bytes) {
    rlimit old{};
    // If the current limit cannot be read, Available() stays false and the destructor restores
    // nothing.
    if (::getrlimit(RLIMIT_FSIZE, &old) != 0) return;
    saved_[0] = old.rlim_cur;
    saved_[1] = old.rlim_max;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the test
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = bytes;
    // saved_ keeps the old soft and hard limits for the destructor. A byte count above the hard
    // limit makes setrlimit fail, leaving Available() false.
    available_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

FullDisk::~FullDisk() {
    if (!available_) return;
    rlimit old{};
    old.rlim_cur = saved_[0];
    old.rlim_max = saved_[1];
    ::setrlimit(RLIMIT_FSIZE, &old);
}

// classDir may already exist, so its mkdir result is not checked. Each socket is named PIPE00 to
// PIPE03 inside the programmer's folder.
DeafProgrammer::DeafProgrammer(const std::string& classDir, const std::string& name) : path_(classDir + "/" + name) {
    ::mkdir(classDir.c_str(), 0700);
    MakeDir(path_);
    for (int k = 0; k < 4; ++k) {
        const std::string sock = path_ + "/PIPE0" + std::to_string(k);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path must also hold the terminating NUL, hence `>=`.
        if (sock.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long: " + sock);
        std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
        // SOCK_CLOEXEC keeps the listening sockets out of children that ChildRun spawns.
        listenFd_[k] = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (listenFd_[k] < 0 || ::bind(listenFd_[k], reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(listenFd_[k], 0) != 0) {
            throw std::runtime_error("listen " + sock + ": " + std::strerror(errno));
        }
    }
}

ChildRun::ChildRun(const std::string& filter, const std::string& envName, const std::string& envValue) {
    char self[4096];
    // readlink does not NUL-terminate, so the terminator is added at n. If the link cannot be
    // read, the run never starts and Wait returns -1.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return;
    self[n] = '\0';
    std::string filterArg = "--gtest_filter=" + filter;
    char* argv[] = {self, &filterArg[0], nullptr};
    // The variable is in this process's environment only while posix_spawn copies it. It is
    // removed right after, whether or not the spawn succeeded.
    SetEnv(envName, envValue);
    pid_t pid = -1;
    if (::posix_spawn(&pid, self, nullptr, nullptr, argv, environ) == 0) process_ = pid;
    UnsetEnv(envName);
}

ChildRun::~ChildRun() {
    // A zero limit means a child that is still running is killed and reaped here.
    if (process_ > 0) Wait(std::chrono::milliseconds(0));
}

int ChildRun::Wait(std::chrono::milliseconds limit) {
    if (process_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t r;
    const auto pid = static_cast<pid_t>(process_);
    // The child is polled without blocking every 10 ms until it ends or the deadline passes.
    while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        ::poll(nullptr, 0, 10);
    }
    // r == 0 means the child was still running at the deadline. It is killed and reaped, and the
    // call returns -1.
    if (r == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    process_ = -1;
    // The result is the exit code only for a child that exited normally. A child ended by a
    // signal, or a waitpid error, gives -1.
    return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

DeafProgrammer::~DeafProgrammer() {
    for (int k = 0; k < 4; ++k) {
        // Closing a socket does not remove its file, so each file is unlinked as well. classDir
        // itself is left in place.
        if (listenFd_[k] >= 0) ::close(listenFd_[k]);
        ::unlink((path_ + "/PIPE0" + std::to_string(k)).c_str());
    }
    ::rmdir(path_.c_str());
}

}  // namespace tvktest
