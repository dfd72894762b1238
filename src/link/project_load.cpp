#include "link/project_load.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/bulk.h"
#include "common/file_handle.h"
#include "common/bytes.h"
#include "common/log.h"
#include "link/pipe_io.h"
#include "link/protocol.h"
#include "link/slots.h"
#include "platform/platform.h"

namespace tvk::link {
namespace {

// Read-back file k: "<work path><devNo>_readbuf(<name>).tmp[k]". False
// when it does not fit `size`.
bool FormatReadBackPath(const char* workPath, int32_t devNo, const char* name, int k, char* out, size_t size) {
    std::string path = std::string(workPath) + std::to_string(devNo) + "_readbuf(" + name + ").tmp";
    if (k > 0) path += std::to_string(k);
    if (path.size() >= size) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

bool FormatReadBackPath(const DeviceSlot& slot, int k, char* out) REQUIRES(slot.fileMutex()) {
    return FormatReadBackPath(slot.link.workPath(), slot.link.no().devNo(), slot.files().prjName, k, out, kPathSize);
}

bool SendDownloadRecord(DeviceSlot& slot, int32_t sub, int32_t value, const char* text) {
    CmdRecord r;
    r.cmdCode = protocol::kCmdDownload;
    r.cmdSub = sub;
    r.cmdValue = value;
    r.SetText19(text);
    uint8_t bytes[CmdRecord::kSize];
    r.Encode(bytes);
    return SendTransfer(slot, bytes, CmdRecord::kSize, kCmdPipe);
}

// Reads the three blocks into the slot and builds its operation names.
// With the file lock held.
void ReadBlocksIntoSlot(DeviceSlot& slot, ProjectBlocks* blocks) REQUIRES(slot.fileMutex()) {
    ReadProjectBlocks(slot.files().prjFile, blocks);
    slot.files().prjHeader = blocks->header;
    slot.files().prjBufTable = blocks->bufTable;
    char names[kOpNameCount][kOpNameSize];
    SplitOpList(blocks->config.opList(), names);
    DeviceSlot::InfoLock held(slot);
    slot.info().prjConfig = blocks->config;
    std::memcpy(slot.info().opNames, names, sizeof(names));
}

void InitPrjB(DeviceSlot& slot) REQUIRES(slot.fileMutex()) {
    log::WriteLog(slot.link.no(), "InitPrj_B");
    ProjectBlocks blocks;
    ReadBlocksIntoSlot(slot, &blocks);
}

// Sends `length` bytes of the project from `offset` on; `size` is the
// project's size when the load began. The copy gets them too when given.
Sent SendFromProject(DeviceSlot& slot, std::FILE* project, int64_t size, int64_t offset, int32_t length,
                     std::FILE* copy = nullptr) {
    FileRange range(project, offset, HeldFrom(size, offset));
    return SendPieces(slot, length, range, true, copy);
}

// The download, from the blocks just read. Runs without the file lock and
// reads the project through a stream of its own, so that what other calls
// do to the slot's streams meanwhile cannot change the bytes it sends;
// `size` is that file's size when the load began. Returns 1, or 0 when the
// first record was not written, a transfer failed (the download stops
// there), a piece could not be read whole from the project or the slot is
// being closed.
int32_t InitPrj(DeviceSlot& slot, const ProjectBlocks& blocks, std::FILE* project, int64_t size) {
    const BufferTable& table = blocks.bufTable;
    const SlotNo no = slot.link.no();

    if (!SendDownloadRecord(slot, protocol::kDownloadConfig, static_cast<int32_t>(ProjectConfig::kSize), "")) {
        log::WriteLog(no, "E:send cmd");
        return 0;
    }
    if (!Pause(slot, kPauseMs)) return 0;
    ProjectConfig config = blocks.config;
    if (!SendTransfer(slot, config.raw, static_cast<int32_t>(ProjectConfig::kSize), kBulkOutPipe)) return 0;
    if (!Pause(slot, kPauseMs)) return 0;

    bool whole = true;
    // False when the download stops; a piece not read whole goes on.
    auto goesOn = [&whole](Sent sent) {
        whole = whole && sent == Sent::kAll;
        return sent != Sent::kStopped;
    };
    const struct {
        int32_t sub;
        const char* text;
    } areas[2] = {{protocol::kDownloadArea0, ""}, {protocol::kDownloadArea, "0"}};
    for (int k = 0; k < 2; ++k) {
        if (!SendDownloadRecord(slot, areas[k].sub, table.areaLen(k), areas[k].text)) return 0;
        if (!Pause(slot, kPauseMs)) return 0;
        if (!goesOn(SendFromProject(slot, project, size, table.areaOffset(k), table.areaLen(k)))) return 0;
        if (!Pause(slot, kPauseMs)) return 0;
    }
    if (table.areaLen(2) != 0) {
        if (!SendDownloadRecord(slot, protocol::kDownloadArea, table.areaLen(2), "1")) return 0;
        if (!Pause(slot, kPauseMs)) return 0;
        // The area goes out from the project file whether or not its copy
        // can be made.
        std::FILE* copy = platform::OpenFile("d:\\fpga", "wb");
        if (copy == nullptr) log::WriteLog(no, "E:open d:\\fpga");
        const Sent sent = SendFromProject(slot, project, size, table.areaOffset(2), table.areaLen(2), copy);
        if (copy != nullptr && (std::ferror(copy) != 0) + (std::fclose(copy) != 0) > 0) {
            log::WriteLog(no, "E:write d:\\fpga");
        }
        if (!goesOn(sent)) return 0;
        if (!Pause(slot, kPauseMs)) return 0;
    }
    const uint8_t mode = blocks.config.buf0Mode();
    if (mode >= 1 && mode <= 3) {
        // Offset and length are taken in their low 32 bits.
        const int32_t length = Low32(table.bufSize(0));
        if (!SendDownloadRecord(slot, protocol::kDownloadBuffer0, length, "0")) return 0;
        if (!Pause(slot, kPauseMs)) return 0;
        const int64_t offset = static_cast<uint32_t>(table.bufOffset(0));
        if (!goesOn(SendFromProject(slot, project, size, offset, length))) return 0;
        if (!Pause(slot, kPauseMs)) return 0;
    }
    if (!whole) {
        log::WriteLogF(no, "E:read prj:%u", platform::LastError());
        return 0;
    }
    return slot.gate.Cancelling() ? 0 : 1;
}

// Opens a read-back file afresh (emptied); k 0..3.
std::FILE* CreateReadBackFile(DeviceSlot& slot, int k) REQUIRES(slot.fileMutex()) {
    CloseFile(slot.files().readBackFile[k]);
    slot.files().readBackFile[k] = platform::OpenFile(slot.files().readBackPath[k], "wb+");
    return slot.files().readBackFile[k];
}

// True when the name, the project path and the longest read-back path fit
// the slot's 256-byte fields.
bool PathsFit(const DeviceSlot& slot, const char* name) {
    char probe[kPathSize];
    if (std::strlen(slot.link.workPath()) + std::strlen(name) >= kPathSize) return false;
    return FormatReadBackPath(slot.link.workPath(), slot.link.no().devNo(), name, 3, probe, sizeof(probe));
}

// The frame shared by "LoadPrj" (withDownload) and "LoadPrj_B".
int32_t Load(CommandCall& call, bool withDownload) {
    DeviceSlot& slot = Slot(call.slot);
    // Names that would not fit the slot's 256-byte paths are refused
    // before anything changes.
    if (!PathsFit(slot, call.param)) {
        log::WriteLog(call.slot, "E:project path too long");
        Answer(call, "ERR_INVALID_PRJ", -3);
        return -1;
    }
    DeviceSlot::FilesLock files(slot);
    const std::string path = std::string(slot.link.workPath()) + call.param;  // fits: checked above
    CopyText(slot.files().prjName, sizeof(slot.files().prjName), call.param, std::strlen(call.param));
    CopyText(slot.files().prjPath, sizeof(slot.files().prjPath), path.c_str(), path.size());

    int error = 0;
    if (!platform::PathExists(slot.files().prjPath, &error)) {
        if (withDownload) log::WriteLogF(call.slot, "No such prj(%s)%d", slot.files().prjPath, error);
        else log::WriteLogF(call.slot, "No such prj:%s", slot.files().prjPath);
        Answer(call, "ERR_INVALID_PRJ", -3);
        return -1;
    }
    // Files a failed load or an unfinished operation left open are closed
    // before they are opened again.
    CloseFile(slot.files().prjFile);
    for (auto& f : slot.files().readBackFile) CloseFile(f);

    slot.files().prjFile = platform::OpenFile(slot.files().prjPath, "rb+");
    if (slot.files().prjFile == nullptr && withDownload) {
        log::WriteLogF(call.slot, "Err Open prj(%s)(ERR:%u)", slot.files().prjPath, platform::LastError());
        Answer(call, "ERR_OPEN_PRJ", -3);
        return -1;
    }
    int32_t ret = 0;
    FormatReadBackPath(slot, 0, slot.files().readBackPath[0]);
    if (CreateReadBackFile(slot, 0) == nullptr) {
        log::WriteLogF(call.slot, "ERR_OPEN_TMPBUF:%s", slot.files().readBackPath[0]);
        Answer(call, "ERR_OPEN_TMPBUF", -10);
        ret = -1;
    }
    if (!withDownload && slot.files().prjFile == nullptr) {
        log::WriteLogF(call.slot, "ERR_INVALID_PRJ:%s", slot.files().prjPath);
        Answer(call, "ERR_INVALID_PRJ", -3);
        ClosePrjFiles(slot);
        return -1;
    }
    if (withDownload) {
        ProjectBlocks blocks;
        ReadBlocksIntoSlot(slot, &blocks);
        File project(platform::OpenFile(slot.files().prjPath, "rb"));
        files.Unlock();  // never held across the download
        // The size that tells a file cut meanwhile from one short from the start.
        int64_t size = -1;
        if (project != nullptr && platform::SeekFile(project.get(), 0, SEEK_END) == 0) {
            size = platform::TellFile(project.get());
        }
        if (size < 0) log::WriteLogF(call.slot, "E:read prj:%u", platform::LastError());
        const int32_t loaded = size >= 0 ? InitPrj(slot, blocks, project.get(), size) : 0;
        project.reset();
        files.Lock();
        if (loaded <= 0) {
            Answer(call, "ERR_LOADPRJ_FAIL", -11);
            return ret;
        }
    } else {
        InitPrjB(slot);
    }
    for (int k = 1; k <= 3 && slot.files().prjBufTable.bufCount() > k; ++k) {
        FormatReadBackPath(slot, k, slot.files().readBackPath[k]);
        if (CreateReadBackFile(slot, k) == nullptr) {
            char text[32];
            std::snprintf(text, sizeof(text), "create_tmpfile%d_err", k);
            Answer(call, text, -4);
            log::WriteLogF(call.slot, "E:open %s", slot.files().readBackPath[k]);
            return ret;
        }
    }
    std::snprintf(call.result, call.resultSize, "%s", withDownload ? "LOADPRJ_OK" : "LOADPRJ_B_OK");
    ClosePrjFiles(slot);
    return ret;
}

}  // namespace

void SplitOpList(const uint8_t* opList, char (*opNames)[kOpNameSize]) {
    std::memset(opNames, 0, kOpNameCount * kOpNameSize);
    int entry = 1;
    size_t begin = 0;
    // Names beyond the 15th are dropped and each is cut to 19 characters.
    auto store = [&](size_t end) {
        if (entry >= kOpNameCount) return;
        const size_t length = end - begin < kOpNameSize - 1 ? end - begin : kOpNameSize - 1;
        std::memcpy(opNames[entry], opList + begin, length);
    };
    for (size_t i = 0; i < ProjectConfig::kOpListWidth; ++i) {
        if (opList[i] == '\0') {
            store(i);
            break;
        }
        if (opList[i] == ',') {
            store(i);
            begin = i + 1;
            ++entry;
        }
    }
    std::memcpy(opNames[0], "Auto", 5);
}

int32_t LoadPrjCase(CommandCall& call) { return Load(call, true); }
int32_t LoadPrjBCase(CommandCall& call) { return Load(call, false); }

int32_t OpenPrjFiles(DeviceSlot& slot) {
    // Files still open from an earlier call are closed, not leaked.
    CloseFile(slot.files().prjFile);
    for (auto& f : slot.files().readBackFile) CloseFile(f);
    slot.files().prjFile = platform::OpenFile(slot.files().prjPath, "rb+");
    if (slot.files().prjFile == nullptr) return kPrjFileFailed;
    for (int k = 0; k <= 3; ++k) {
        if (k > 0 && slot.files().prjBufTable.bufCount() <= k) break;
        const bool exists = platform::PathExists(slot.files().readBackPath[k], nullptr);
        slot.files().readBackFile[k] = platform::OpenFile(slot.files().readBackPath[k], exists ? "rb+" : "wb+");
        if (slot.files().readBackFile[k] == nullptr) return ReadBackFileFailed(k);
    }
    return kPrjFilesOk;
}

int32_t ClosePrjFiles(DeviceSlot& slot) {
    if (slot.files().prjFile != nullptr) {
        const bool closed = std::fclose(slot.files().prjFile) == 0;
        slot.files().prjFile = nullptr;  // released by the runtime either way
        if (!closed) return kPrjFileFailed;
    }
    CloseFile(slot.files().readBackFile[0]);
    for (int k = 1; k <= 3 && slot.files().prjBufTable.bufCount() > k; ++k) CloseFile(slot.files().readBackFile[k]);
    return kPrjFilesOk;
}

}  // namespace tvk::link
