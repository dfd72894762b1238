#include "project/config_refresh.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/bytes.h"
#include "common/file_handle.h"
#include "common/numbers.h"
#include "common/log.h"
#include "platform/platform.h"
#include "project/device_library.h"
#include "project/project_call.h"

namespace tvk::project {
namespace {

constexpr char kSection[] = "Number";
constexpr size_t kConfigNameSize = 50;
constexpr size_t kMaxAnsiPath = 259;  // a 260-byte path with its NUL
constexpr uint32_t kAddressTextSize = 10;

// Deletes the plain configuration when the refresh ends, however it ends.
struct ScratchConfig {
    ~ScratchConfig() { platform::RemoveFile(kScratchPath); }
};

void Log(const char* text) { log::WriteLog(kNoSlot, text); }

bool ScratchStillThere() noexcept {
    try {
        int error = 0;
        return platform::PathExists(kScratchPath, &error);
    } catch (...) {
        return false;  // not known to be there
    }
}

// Signed 32-bit file positions wrap as the 32-bit sum does.
int32_t AddPositions(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The project's byte at position; 0xFF where the file has none.
uint8_t ByteAt(std::FILE* f, int32_t position) {
    if (position < 0 || platform::SeekFile(f, position, SEEK_SET) != 0) return 0xFF;
    const int c = std::getc(f);
    return c == EOF ? 0xFF : static_cast<uint8_t>(c);
}

int32_t Refresh(const char* prjPath) {
    Log("FromBufferToConfig");
    ProjectCall project;
    if (platform::ReadInstallDir(project.setupDir, sizeof(project.setupDir)) != platform::InstallDirResult::kOk) {
        return kRefreshNoInstallDir;
    }
    Log(project.setupDir);

    File prj(prjPath != nullptr ? platform::OpenFile(prjPath, "rb+") : nullptr);
    if (!prj) return kRefreshNoProject;
    // Without its whole fixed part a file is no project to update.
    if (ReadProjectBlocks(prj.get(), &project.blocks) != static_cast<size_t>(kFixedPartSize)) {
        return kRefreshNoProject;
    }
    ProjectConfig& config = project.blocks.config;
    const BufferTable& table = project.blocks.bufTable;

    const std::string group = config.devGroup();
    const std::string alias = config.devAlias();
    const std::string name = alias.empty() ? config.devName() : config.devName() + "@" + alias;
    Log(name.c_str());

    // Held until the plain configuration is deleted (it is declared after).
    ScratchLock scratchLock;
    char deviceLine[kRecordSize] = {};
    if (!FindDeviceInLib(project, group.c_str(), name.c_str(), static_cast<int8_t>(config.devTypeCode()),
                         config.libFlag(), deviceLine)) {
        Log("cannot find device");
        return kRefreshNoDevice;
    }
    Log("FindDeviceInLib OK");

    char cfgName[kConfigNameSize] = {};
    if (GetLibField(deviceLine, 3, 3, cfgName, sizeof(cfgName)) > kConfigNameSize - 1) {
        return kRefreshNoDescriptor;  // a cut name would name another file
    }
    Log(cfgName);
    if (cfgName[0] == '\0') {
        Log("OK");
        return kRefreshOk;
    }

    const std::string cfgPath = project.LibFilePath((std::string(cfgName) + ".cfg").c_str());
    Log(cfgPath.c_str());
    ScratchConfig scratch;
    // A configuration file that is missing or damaged is no failure: no byte
    // is taken, and whatever else lies at the scratch path is not read. A
    // scratch file that cannot take the plain configuration throws 100.
    const bool decoded = cfgPath.size() <= kMaxLibPath && DecodeCfgFile(cfgPath.c_str(), kScratchPath);
    Log(cfgName);

    int32_t count = 0;
    if (decoded) count = static_cast<int32_t>(platform::ReadProfileInt(kSection, "nNumOfInDataBuf", 0, kScratchPath));
    if (count > kMaxConfigBytes) count = kMaxConfigBytes;
    // The refresh addresses the file with signed 32-bit positions.
    const int32_t buf0Offset = Low32(table.bufOffset(0));
    uint8_t* cfgBytes = config.cfgBytes();
    for (int32_t i = 0; i < count; ++i) {
        char key[32];
        std::snprintf(key, sizeof(key), "nAddress%d", i);
        char text[kAddressTextSize] = {};
        platform::ReadProfileString(kSection, key, "0", text, sizeof(text), kScratchPath);
        cfgBytes[i] = ByteAt(prj.get(), AddPositions(numbers::Strtol32(text, std::strlen(text), 16), buf0Offset));
    }
    // The reads take their defaults from a file that has gone: what they
    // gave is no configuration, and nothing is written.
    if (decoded && !ScratchStillThere()) return kRefreshNoDeviceList;

    const int32_t cfgPos = AddPositions(table.cfgPosA(), table.cfgPosB());
    if (cfgPos < 0 || !WriteProjectConfig(prj.get(), cfgPos, config) || std::fflush(prj.get()) != 0) {
        return kRefreshNoProject;
    }
    prj.reset();
    Log("OK");
    return kRefreshOk;
}

}  // namespace

int32_t FromBufferToConfig(const char* prjPath) {
    try {
        return Refresh(prjPath);
    } catch (const LibError& e) {
        return e.code;
    }
}

int32_t FromBufferToConfigW(const wchar_t* prjPath) {
    // A path without an exact 8-bit form (or too long for one) opens no
    // project: another file may bear its look-alike name.
    bool exact = false;
    const std::string path = platform::WideToAnsi(prjPath, &exact);
    return FromBufferToConfig(exact && path.size() <= kMaxAnsiPath ? path.c_str() : nullptr);
}

}  // namespace tvk::project
