// The configuration refresh over any configuration file.
//
// Input: byte 0 even: the rest is the stored configuration file as it is;
// odd: the rest is a plain profile, stored by the maker first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "common/log.h"
#include "common/project_format.h"
#include "maker.h"
#include "project/config_refresh.h"

namespace {

// The native folder of drive C: that PrepareDrives returns, set once in LLVMFuzzerInitialize.
std::string driveC;
std::string mainLog;
std::string project;  // the project file as every run starts from it

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    driveC = tvkfuzz::PrepareDrives();
    // Drops the last character of driveC and appends "d/oem.log": ".../drives/c" becomes
    // ".../drives/d/oem.log", the main log on drive D:.
    mainLog = driveC.substr(0, driveC.size() - 1) + "d/oem.log";
    tvk::log::ResetForLoad();  // the refresh's log lines tell how a failed run went
    // The installation's library holds a single device, group "G", name "N", type code 0x21, which
    // the project below names too.
    tvkdevlib::Device device;
    device.group = "G";
    device.name = "N";
    device.typeCode = 0x21;
    device.record = "a;b;c;d,e,f,F;h";
    tvkdevlib::LibraryFiles files;
    std::string error;
    if (!tvkdevlib::MakeLibrary({device}, {}, &files, &error) ||
        !tvkdevlib::WriteLibrary(driveC + "/inst", files, &error)) {
        tvkfuzz::Fail("the installation can be made");
    }
    tvk::ProjectBlocks blocks{};
    // The project is the three blocks followed by the bytes 0..255 as buffer 0, which starts at
    // kFixedPartSize and is 256 bytes long.
    blocks.bufTable.setCfgPos(280, 0);
    blocks.bufTable.setBuffer(0, tvk::kFixedPartSize, 256);
    blocks.config.setDevGroup("G");
    blocks.config.setDevName("N");
    blocks.config.setDevTypeCode(0x21);
    // The blocks are stored as raw bytes in this order; this text is the file that every run
    // writes back before refreshing.
    project.assign(reinterpret_cast<const char*>(blocks.header.raw), sizeof(blocks.header.raw));
    project.append(reinterpret_cast<const char*>(blocks.bufTable.raw), sizeof(blocks.bufTable.raw));
    project.append(reinterpret_cast<const char*>(blocks.config.raw), sizeof(blocks.config.raw));
    for (int i = 0; i < 256; ++i) project += static_cast<char>(i);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    // Bit 0 of byte 0 picks whether the rest goes through EncodeCfg or is stored as F.cfg
    // unchanged.
    tvkfuzz::WriteAll(driveC + "/inst/lib/F.cfg", (data[0] & 1) != 0 ? tvkdevlib::EncodeCfg(body) : body);
    // The project and the main log are reset on each run, so every run starts from the same file
    // and the log holds only this run's lines.
    tvkfuzz::WriteAll(driveC + "/p.prj", project);
    std::remove(mainLog.c_str());

    // The device is in the library, so any result other than 0 breaks the invariant; the main log
    // is printed first to show how the refresh went.
    const int32_t result = tvk::project::FromBufferToConfig("C:\\p.prj");
    if (result != 0) {
        const tvkfuzz::Bytes log = tvkfuzz::FileExists(mainLog) ? tvkfuzz::ReadAll(mainLog) : tvkfuzz::Bytes();
        std::fprintf(stderr, "result %d, main log:%.*s\n", result, static_cast<int>(log.size()),
                     reinterpret_cast<const char*>(log.data()));
        tvkfuzz::Fail("a found device refreshes");
    }
    const tvkfuzz::Bytes bytes = tvkfuzz::ReadAll(driveC + "/p.prj");
    const std::string after(bytes.begin(), bytes.end());
    // Only the 64 bytes from 280 + kCfgBytes on may differ; the length and every other byte must
    // match the stored project.
    const size_t cfgBytes = 280 + tvk::ProjectConfig::kCfgBytes;
    if (after.size() != project.size() || after.compare(0, cfgBytes, project, 0, cfgBytes) != 0 ||
        after.compare(cfgBytes + 64, std::string::npos, project, cfgBytes + 64, std::string::npos) != 0) {
        tvkfuzz::Fail("only cfgBytes change");
    }
    // The refresh's scratch file on drive C: must be gone once it returns.
    if (tvkfuzz::FileExists(driveC + "/tmpFile")) tvkfuzz::Fail("no scratch file is left behind");
    return 0;
}
