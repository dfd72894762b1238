// Fixtures of the device library tests: an installation folder made with
// the maker, and project files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/project_format.h"
#include "maker.h"
#include "project/project_call.h"
#include "support/test_env.h"

namespace devlibtest {

// An installation at host path "C:\inst" inside a test Env: sets the
// installation key (removed again when it ends); call() is a call's
// project value naming it, for white-box callers of the device library.
class Installation {
public:
    explicit Installation(const tvktest::Env& env, const std::string& hostDir = "C:\\inst");
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // Makes lib/ with the maker; fails the test on a maker error.
    void Make(const std::vector<tvkdevlib::Device>& devices, const std::map<std::string, std::string>& configs = {});
    // Writes one file of lib/ as it is.
    void WriteLibFile(const std::string& name, const std::string& bytes) const;
    void RemoveLibFile(const std::string& name) const;
    std::string libDir() const { return libDir_; }
    const tvk::project::ProjectCall& call() const { return call_; }

private:
    std::string libDir_;
    tvk::project::ProjectCall call_;
};

// A device with its descriptor record "s0;s1;s2;i0,i1,i2,<cfgName>;s4".
tvkdevlib::Device MakeDevice(const std::string& group, const std::string& name, uint8_t typeCode = 0x21,
                             int libFlag = 0, const std::string& cfgName = "", int fileIndex = 0);

// A project: the fixed part, then buffer 0 (bufData) at 1616; cfgPos 280.
tvk::ProjectBlocks ProjectFor(const std::string& group, const std::string& name, const std::string& alias = "",
                              uint8_t typeCode = 0x21, int8_t libFlag = 0);
void WriteProject(const std::string& nativePath, const tvk::ProjectBlocks& blocks, const std::string& bufData);

// A POF file for `device` whose one data packet gives the byte `value`.
std::string Pof(const std::string& device, uint8_t value);

// The main log's lines without their time stamps.
std::vector<std::string> LogLines(const tvktest::Env& env);

// The scratch file's native path.
std::string ScratchPath(const tvktest::Env& env);

}  // namespace devlibtest
