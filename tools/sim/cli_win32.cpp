// tvksim on Windows: the programmer name is claimed with a named mutex of
// the session; the host finds the programmer by its pipe path.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "cli_platform.h"

namespace tvksim {
namespace {

// Holds the mutex handle; the destructor closes it, and the name is freed once no other handle to
// it remains.
class NamedMutex final : public Claim {
public:
    explicit NamedMutex(HANDLE handle) : handle_(handle) {}
    ~NamedMutex() override { CloseHandle(handle_); }

private:
    HANDLE handle_;
};

}  // namespace

// The mutex name is the hash of classDir and name, joined by a line feed, printed as 16 hex
// digits; the Local prefix keeps it to this session.
std::unique_ptr<Claim> ClaimProgrammer(const std::string& classDir, const std::string& name, std::string* error) {
    char id[32];
    std::snprintf(id, sizeof(id), "%016llx",
                  static_cast<unsigned long long>(std::hash<std::string>{}(classDir + '\n' + name)));
    const std::string mutexName = std::string("Local\\tvksim-") + id;
    HANDLE handle = CreateMutexA(nullptr, FALSE, mutexName.c_str());
    if (handle == nullptr) {
        *error = "cannot create the mutex " + mutexName + ": error " + std::to_string(GetLastError());
        return nullptr;
    }
    // Creating a mutex whose name already exists still returns a handle, with this error; the
    // handle is closed so that the refusal does not keep the mutex alive.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        *error = "programmer " + name + " of group " + classDir +
                 " is served by a running tvksim; end it first or choose another --name";
        return nullptr;
    }
    return std::make_unique<NamedMutex>(handle);
}

std::string HostSetting(const std::string& /*classDir*/, const std::string& devicePath) {
    return "TVKAPI_DEVICE_PATHS=" + devicePath;
}

// SIGBREAK catches Ctrl-Break, the Windows stop key the help text names.
void OnStopSignals(void (*handler)(int)) {
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
    std::signal(SIGBREAK, handler);
}

}  // namespace tvksim
