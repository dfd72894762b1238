// The device list search over any plain list and descriptor file.
//
// Input: byte 0 the project's type code, byte 1 picks the flag (0, 1 or
// 2) and the searched name ("N" or "N@A"); the rest is the plain device
// list, followed, after a line "#wls", by the stored bytes of eprom.wls.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "maker.h"
#include "project/device_library.h"

namespace {

std::string driveC;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    driveC = tvkfuzz::PrepareDrives();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tvk::project;
    if (size < 2) return 0;
    const auto typeCode = static_cast<int8_t>(data[0]);
    const int32_t flag = data[1] % 3;
    const char* name = (data[1] & 0x80) != 0 ? "N@A" : "N";
    std::string list(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string descriptors = "\x77\x78\x79\n";
    const size_t split = list.find("\n#wls\n");
    if (split != std::string::npos) {
        descriptors = list.substr(split + 6);
        list.resize(split + 1);
    }
    tvkfuzz::WriteAll(driveC + "/inst/lib/device.wrz", tvkdevlib::ScrambleDeviceList(list));
    tvkfuzz::WriteAll(driveC + "/inst/lib/eprom.wls", descriptors);

    tvk::project::ProjectCall project;
    std::strcpy(project.setupDir, "C:\\inst");
    char line[kRecordSize + 1] = {};
    line[kRecordSize] = '\x5A';  // a guard behind the caller's buffer
    try {
        if (FindDeviceInLib(project, "G", name, typeCode, flag, line)) {
            if (std::strlen(line) > kRecordSize - 1) tvkfuzz::Fail("the device line fits its buffer");
            if (std::strncmp(line, (std::string("G,") + (name[1] == '@' ? "N,A," : "N,,")).c_str(),
                             name[1] == '@' ? 6 : 5) != 0) {
                tvkfuzz::Fail("the device line starts with group and names");
            }
            char field[50] = {};
            GetLibField(line, 3, 3, field, sizeof(field));
            GetLibField(line, 7, 1, field, sizeof(field));
            if (field[sizeof(field) - 1] != '\0') tvkfuzz::Fail("a field stays terminated");
        } else if (line[0] != '\0') {
            tvkfuzz::Fail("no device line without a device");
        }
    } catch (const LibError& e) {
        if (e.code != kErrDescriptor) tvkfuzz::Fail("only the descriptor can fail here");
    }
    if (line[kRecordSize] != '\x5A') tvkfuzz::Fail("nothing is written behind the device line");
    if (tvkfuzz::FileExists(driveC + "/tmpFile")) tvkfuzz::Fail("no scratch file is left behind");
    return 0;
}
