// tvksim on POSIX: the programmer name is claimed with a lock file beside
// the programmer's folder.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_platform.h"

namespace tvksim {
namespace {

class LockFile final : public Claim {
public:
    LockFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    // Removed while still locked: whoever opened it meanwhile sees that the
    // name no longer leads to the file it locked and tries again.
    ~LockFile() override {
        ::unlink(path_.c_str());
        ::close(fd_);
    }

private:
    std::string path_;
    int fd_;
};

std::string ReadOwner(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof(text) - 1, 0);
    if (n <= 0) return "";
    std::string owner(text, static_cast<size_t>(n));
    while (!owner.empty() && (owner.back() == '\n' || owner.back() == ' ')) owner.pop_back();
    return owner;
}

}  // namespace

std::unique_ptr<Claim> ClaimProgrammer(const std::string& classDir, const std::string& name, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(classDir, ec);
    if (ec) {
        *error = "cannot create " + classDir + ": " + ec.message();
        return nullptr;
    }
    const std::string path = classDir + "/." + name + ".tvksim-lock";
    // A lock file removed by its owner between our open and our lock is
    // opened anew; a lock that holds on the file the name leads to is ours.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = "cannot open " + path + ": " + std::strerror(errno);
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            const std::string owner = ReadOwner(fd);
            ::close(fd);
            if (err == EWOULDBLOCK) {
                *error = "programmer " + name + " in " + classDir + " is served by a running tvksim" +
                         (owner.empty() ? "" : " (process " + owner + ")") + "; end it first or choose another --name";
            } else {
                *error = "cannot lock " + path + ": " + std::strerror(err);
            }
            return nullptr;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0) {
                const ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
                (void)n;  // the owner's number only makes a refusal more helpful
            }
            return std::make_unique<LockFile>(path, fd);
        }
        ::close(fd);
    }
    *error = "cannot lock " + path + ": it keeps being replaced";
    return nullptr;
}

std::string HostSetting(const std::string& classDir, const std::string& /*devicePath*/) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::canonical(classDir, ec);
    if (ec) dir = std::filesystem::absolute(classDir).lexically_normal();
    return "TVKAPI_DEVICES=" + dir.string();
}

void OnStopSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    // Output to a reader that went away must not end the programmer
    // before it has removed its pipes.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tvksim
