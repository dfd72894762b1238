/*
 * Builds the fixtures the device library tests share: an installation whose host path maps onto a
 * folder of the test Env, with lib/ written by the maker or one file at a time, and project files
 * made of their three fixed blocks followed by buffer data. It also builds POF data files, reads
 * the main log without time stamps and names the scratch file.
 */
#include "devlib_env.h"

#include <cctype>
#include <cstdio>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "project/project_call.h"

namespace devlibtest {

// The installation key is set here and removed by the destructor, so it lasts exactly as long as
// the object.
Installation::Installation(const tvktest::Env& env, const std::string& hostDir) {
    tvktest::SetInstallDir(hostDir);
    tvk::CopyText(call_.setupDir, sizeof(call_.setupDir), hostDir.c_str(), hostDir.size());
    std::string native = hostDir;
    for (char& c : native) c = c == '\\' ? '/' : c;
    // A drive letter is swapped for the Env's folder of that drive, e.g. "C:\inst" becomes
    // "C:/inst", then env.drive('c') + "/inst"; a path without a drive letter keeps its slashed
    // form.
    if (native.size() >= 2 && native[1] == ':') {
        native = env.drive(static_cast<char>(std::tolower(static_cast<unsigned char>(native[0])))) + native.substr(2);
    }
    libDir_ = native + "/lib";
}

Installation::~Installation() { tvktest::RemoveInstallKey(); }

void Installation::Make(const std::vector<tvkdevlib::Device>& devices,
                        const std::map<std::string, std::string>& configs) {
    tvkdevlib::LibraryFiles files;
    std::string error;
    // ASSERT_TRUE returns from Make at the first failure, so WriteLibrary never runs after a
    // failed MakeLibrary; the maker's error text is the message.
    ASSERT_TRUE(tvkdevlib::MakeLibrary(devices, configs, &files, &error)) << error;
    // Cutting the last four characters ("/lib") off libDir_ gives the installation folder that
    // WriteLibrary writes into.
    ASSERT_TRUE(tvkdevlib::WriteLibrary(libDir_.substr(0, libDir_.size() - 4), files, &error)) << error;
}

void Installation::WriteLibFile(const std::string& name, const std::string& bytes) const {
    // The installation folder is made first, then lib/ inside it.
    tvktest::MakeDir(libDir_.substr(0, libDir_.size() - 4));
    tvktest::MakeDir(libDir_);
    tvktest::WriteFile(libDir_ + "/" + name, bytes);
}

// The result of std::remove is ignored, so removing a file that is not there does nothing.
void Installation::RemoveLibFile(const std::string& name) const { std::remove((libDir_ + "/" + name).c_str()); }

tvkdevlib::Device MakeDevice(const std::string& group, const std::string& name, uint8_t typeCode, int libFlag,
                             const std::string& cfgName, int fileIndex) {
    tvkdevlib::Device d;
    d.group = group;
    d.name = name;
    d.middle = "maker";
    d.fileIndex = fileIndex;
    d.typeCode = typeCode;
    d.libFlag = libFlag;
    d.record = "s0;s1;s2;i0,i1,i2," + cfgName + ";s4";
    return d;
}

tvk::ProjectBlocks ProjectFor(const std::string& group, const std::string& name, const std::string& alias,
                              uint8_t typeCode, int8_t libFlag) {
    tvk::ProjectBlocks b{};
    // Fixed non-zero patterns fill both blocks; config bytes wrap past 255 through the uint8_t
    // cast, and the device fields set below overwrite their parts of it.
    for (size_t i = 0; i < sizeof(b.header.raw); ++i) b.header.raw[i] = static_cast<uint8_t>(0x40 + i);
    for (size_t i = 0; i < sizeof(b.config.raw); ++i) b.config.raw[i] = static_cast<uint8_t>(i * 7);
    b.bufTable.setBufCount(1);
    b.bufTable.setCfgPos(200, 80);
    // Buffer 0 starts right after the fixed part with size 0, which WriteProject replaces by the
    // data's length.
    b.bufTable.setBuffer(0, tvk::kFixedPartSize, 0);
    b.config.setDevGroup(group.c_str());
    b.config.setDevName(name.c_str());
    b.config.setDevAlias(alias.c_str());
    b.config.setDevTypeCode(typeCode);
    b.config.setLibFlag(libFlag);
    return b;
}

void WriteProject(const std::string& nativePath, const tvk::ProjectBlocks& blocks, const std::string& bufData) {
    tvk::ProjectBlocks b = blocks;
    // Only a zero size is replaced; a size already set is written as it is, even if bufData is
    // longer or shorter.
    if (b.bufTable.bufSize(0) == 0)
        b.bufTable.setBuffer(0, b.bufTable.bufOffset(0), static_cast<int64_t>(bufData.size()));
    // The file is the header, buffer table and config blocks in this order, byte for byte,
    // followed by bufData.
    std::string bytes(reinterpret_cast<const char*>(&b.header.raw[0]), sizeof(b.header.raw));
    bytes.append(reinterpret_cast<const char*>(&b.bufTable.raw[0]), sizeof(b.bufTable.raw));
    bytes.append(reinterpret_cast<const char*>(&b.config.raw[0]), sizeof(b.config.raw));
    tvktest::WriteFile(nativePath, bytes + bufData);
}

std::string Pof(const std::string& device, uint8_t value) {
    // The file begins with a 12-byte header: "POF" and nine zero bytes.
    std::string pof = std::string("POF") + std::string(9, '\0');
    auto packet = [&pof](int16_t tag, const std::string& body) {
        // Each packet is the tag's low byte, a zero byte, the body length stored by tvk::StoreI32,
        // then the body.
        uint8_t h[6] = {static_cast<uint8_t>(tag), 0};
        tvk::StoreI32(h + 2, static_cast<int32_t>(body.size()));
        pof.append(reinterpret_cast<char*>(h), 6);
        pof += body;
    };
    // Packet 2 carries the device name, which decides whether the POF matches the project's
    // device.
    packet(2, device);
    // One sequential packet: no gap, one group of one byte, all bits kept.
    packet(7, std::string("\0\0\1\0\1\0\1\0\xFF\0\0\0", 12) + static_cast<char>(value));
    return pof;
}

std::vector<std::string> LogLines(const tvktest::Env& env) {
    std::vector<std::string> lines;
    for (const std::string& line : tvktest::Lines(env.mainLog())) {
        if (line.rfind("--------", 0) == 0) continue;  // the release banner
        lines.push_back(tvktest::StripTime(line));
    }
    return lines;
}

std::string ScratchPath(const tvktest::Env& env) { return env.drive('c') + "/tmpFile"; }

}  // namespace devlibtest
