// What the tvksim command needs of the system besides the pipes: a claim on
// its programmer name, the setting that points a host at it, and the
// signals that end it.
#pragma once

#include <memory>
#include <string>

namespace tvksim {

// Held while this process serves programmer `name` of `classDir`.
class Claim {
public:
    virtual ~Claim() = default;
};

// Claims programmer `name` of `classDir` for this process. Null, with
// *error, when another live tvksim serves it or the claim cannot be made.
// POSIX: a lock on the file ".<name>.tvksim-lock" in classDir (created
// with classDir when missing). Windows: a named mutex of this session.
std::unique_ptr<Claim> ClaimProgrammer(const std::string& classDir, const std::string& name, std::string* error);

// The environment setting a host needs to find the programmer:
// "TVKAPI_DEVICES=<classDir as an absolute path>" (POSIX) or
// "TVKAPI_DEVICE_PATHS=<devicePath>" (Windows).
std::string HostSetting(const std::string& classDir, const std::string& devicePath);

// Calls `handler` on the signals that ask the program to end.
void OnStopSignals(void (*handler)(int));

}  // namespace tvksim
