// Device slots, the USB link, and the library's load and unload.
#include <cstdio>
#include <cstring>

#include "link/bytes.h"
#include "link/log.h"
#include "link/reader.h"
#include "link/records.h"
#include "link/slots.h"
#include "platform/platform.h"
#include "tvkapi.h"

namespace tvk::link {
namespace {

DeviceSlot slots[kSlotCount];

const char* const kPipePatterns[4] = {"%s\\PIPE00", "%s\\PIPE01", "%s\\PIPE02", "%s\\PIPE03"};

void ClearSlot(DeviceSlot& s) {
    s.slotIndex = 0;
    s.linkState = 0;
    s.pendingMsgs = 0;
    s.extIoState = 0;
    s.curOp = 0;
    s.opState = 0;
    s.prjFile = nullptr;
    std::memset(s.readBackFile, 0, sizeof(s.readBackFile));
    s.anonPipeWrite = nullptr;
    s.anonPipeRead = nullptr;
    s.readerThread = nullptr;
    std::memset(s.usbPipe, 0, sizeof(s.usbPipe));
    s.readerExited = 0;
    s.stopping = false;
    std::memset(&s.prjHeader, 0, sizeof(s.prjHeader));
    std::memset(&s.prjBufTable, 0, sizeof(s.prjBufTable));
    std::memset(&s.prjConfig, 0, sizeof(s.prjConfig));
    std::memset(s.readBackPath, 0, sizeof(s.readBackPath));
    s.seekBufIndex = 0;
    s.retMask = 0;
    std::memset(s.retText, 0, sizeof(s.retText));
    std::memset(s.prjName, 0, sizeof(s.prjName));
    std::memset(s.prjPath, 0, sizeof(s.prjPath));
    std::memset(s.workPath, 0, sizeof(s.workPath));
    std::lock_guard<std::mutex> guard(s.textLock);
    std::memset(s.clientIp, 0, sizeof(s.clientIp));
    std::memset(s.serverIp, 0, sizeof(s.serverIp));
    std::memset(s.devSn, 0, sizeof(s.devSn));
    std::memset(s.devPath, 0, sizeof(s.devPath));
    std::memset(s.instanceId, 0, sizeof(s.instanceId));
    std::memset(s.opNames, 0, sizeof(s.opNames));
}

// Ends the reader thread: a stop flag, then its blocked and later
// transfers fail at once; waits for it. Returns false when the wait failed.
bool StopReader(DeviceSlot& s) {
    if (s.readerThread == nullptr) return true;
    s.stopping = true;
    platform::CancelThreadIo(s.readerThread);
    const bool joined = platform::JoinThread(s.readerThread);
    s.readerThread = nullptr;
    return joined;
}

void CloseFile(std::FILE*& f) {
    if (f != nullptr) std::fclose(f);
    f = nullptr;
}

// Releases whatever a slot still holds, silently (a slot whose link
// failed, or leftovers of a failed open).
void ReleaseSlot(DeviceSlot& s) {
    StopReader(s);
    CloseFile(s.prjFile);
    for (auto& f : s.readBackFile) CloseFile(f);
    for (platform::Handle* h : {&s.anonPipeWrite, &s.anonPipeRead}) {
        if (*h != nullptr) platform::CloseHandle(*h);
        *h = nullptr;
    }
    for (auto& pipe : s.usbPipe) {
        if (pipe != nullptr) platform::CloseHandle(pipe);
        pipe = nullptr;
    }
}

// Oem_Free's closing steps, logged with devNo.
void FreeOpenSlot(DeviceSlot& s, int32_t devNo) {
    // The reader uses the files and pipes below: it ends first.
    if (!StopReader(s)) log::WriteLogF(devNo, "E:close thread:%u", platform::LastError());
    CloseFile(s.prjFile);
    for (auto& f : s.readBackFile) CloseFile(f);
    if (!platform::CloseHandle(s.anonPipeWrite)) log::WriteLog("E:close wpipehandle", devNo);
    s.anonPipeWrite = nullptr;
    if (!platform::CloseHandle(s.anonPipeRead)) log::WriteLog("E:close rpipehandle", devNo);
    s.anonPipeRead = nullptr;
    for (int k = 0; k < 4; ++k) {
        if (!platform::CloseHandle(s.usbPipe[k])) log::WriteLogF(devNo, "E:close pipe%d", k);
        s.usbPipe[k] = nullptr;
    }
    s.linkState = 0;
    log::WriteLog("pipe,thread,dev close ok!\n", devNo);
}

void SetSlotText(DeviceSlot& s, char* field, size_t size, const char* text) {
    std::lock_guard<std::mutex> guard(s.textLock);
    CopyText(field, size, text, std::strlen(text));
}

int32_t OpenDevice(int32_t slotIndex) {
    const int32_t devNo = slotIndex + 1;
    platform::DeviceList* list = platform::OpenDeviceList();
    if (list == nullptr) {
        log::WriteLog("E:setupdigetclassdevs", devNo);
        return -1;
    }
    // Interface n belongs to slot n; a ninth and later have no slot.
    for (uint32_t n = 0;; ++n) {
        char path[kPathSize];
        const platform::EnumResult r = platform::EnumDeviceInterface(list, n, path, sizeof(path));
        if (r == platform::EnumResult::kNoMoreItems) {
            log::WriteLog("E:SetupDiEnumDeviceInterfaces", devNo);
            break;
        }
        if (r == platform::EnumResult::kDetailFailed) {
            log::WriteLog("E:SetupDiGetDeviceInterfaceDetail", devNo);
            break;
        }
        if (n >= static_cast<uint32_t>(kSlotCount)) continue;
        DeviceSlot& found = slots[n];
        SetSlotText(found, found.devPath, sizeof(found.devPath), path);
        char id[128];
        if (platform::GetDeviceInstanceId(list, n, id, sizeof(id))) {
            SetSlotText(found, found.instanceId, sizeof(found.instanceId), id);
        } else {
            log::WriteLog("E:SetupDiGetDeviceInstanceId", devNo);
        }
    }
    platform::CloseDeviceList(list);

    DeviceSlot& s = slots[slotIndex];
    char devPath[kPathSize];
    ReadSlotText(s, s.devPath, devPath, sizeof(devPath));
    if (devPath[0] == '\0') return 0;

    uint32_t lastError = 0;
    for (int k = 0; k < 4; ++k) {
        char name[kPathSize + 16];
        std::snprintf(name, sizeof(name), kPipePatterns[k], devPath);
        s.usbPipe[k] = platform::OpenPipe(name);
        if (s.usbPipe[k] == nullptr) lastError = platform::LastError();
    }
    for (auto pipe : s.usbPipe) {
        if (pipe == nullptr) {
            log::WriteLogF(devNo, "E:open dev:%u ", lastError);
            ReleaseSlot(s);
            return 0;
        }
    }
    if (!platform::CreateAnonPipe(&s.anonPipeRead, &s.anonPipeWrite)) {
        log::WriteLog("E:create pipe", devNo);
        ReleaseSlot(s);
        return 0;
    }
    s.readerThread = platform::StartThread(ReaderThread, &s);
    if (s.readerThread == nullptr) {
        log::WriteLog("E:creat thread", devNo);
        ReleaseSlot(s);
        return 0;
    }
    s.linkState = 1;
    return 1;
}

// Unload: ends every reader (none may outlive the code), then closes the
// USB pipes of the open slots as logged, then releases the rest.
void CloseAllDevices() {
    for (auto& s : slots) StopReader(s);
    for (int k = 0; k < kSlotCount; ++k) {
        DeviceSlot& s = slots[k];
        if (s.linkState != 1) continue;
        bool allClosed = true;
        for (auto& pipe : s.usbPipe) {
            if (!platform::CloseHandle(pipe)) allClosed = false;
            pipe = nullptr;
        }
        if (allClosed) {
            s.linkState = 0;
            log::WriteLogF(0, " close dev:%d ok", k);
        } else {
            log::WriteLogF(0, " close dev:%d fail", k);
        }
    }
    for (auto& s : slots) ReleaseSlot(s);
}

}  // namespace

std::atomic<int32_t> readSaveMode{1};

DeviceSlot& Slot(int slotIndex) { return slots[slotIndex]; }

void ReadSlotText(const DeviceSlot& slot, const char* field, char* out, size_t outSize) {
    std::lock_guard<std::mutex> guard(slot.textLock);
    CopyText(out, outSize, field, strnlen(field, outSize - 1));
}

int32_t PipeIo(int32_t slotIndex, void* buffer, int32_t length, int kind) {
    DeviceSlot& s = slots[slotIndex];
    const int32_t devNo = slotIndex + 1;
    const uint32_t len = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (kind == kCmdPipe) {
        const CmdRecord r = CmdRecord::Decode(static_cast<const uint8_t*>(buffer));
        const int textLength = static_cast<int>(
            FieldTextLength(reinterpret_cast<const uint8_t*>(r.cmdText), CmdRecord::kTextSize));
        log::WriteLogF(devNo, " -c %x:%d:%d:%.*s", static_cast<unsigned>(r.cmdCode), r.cmdSub,
                       r.cmdValue, textLength, r.cmdText);
    } else if (kind == kBulkOutPipe) {
        log::WriteDevLog("sending bulk..", slotIndex);
    }
    uint32_t done = 0;
    const bool ok = (kind == kMsgPipe || kind == kBulkInPipe)
                        ? platform::ReadHandle(s.usbPipe[kind], buffer, len, &done)
                        : platform::WriteHandle(s.usbPipe[kind], buffer, len, &done);
    if (!ok) {
        const uint32_t err = platform::LastError();
        // A transfer cut off by Oem_Free or unload is no link failure.
        if (s.stopping && err == platform::IoCancelledError()) return kind == kMsgPipe ? -1 : 0;
        static const char* const kFailures[4] = {"rev msg error:%u", "send cmd err:%u",
                                                 "rev bulk err:%u", "send bulk err:%u"};
        log::WriteLogF(devNo, kFailures[kind], err);
        s.linkState = -1;
        return kind == kMsgPipe ? -1 : 0;
    }
    if (kind == kBulkOutPipe) log::WriteDevLog("send bulk ok!", slotIndex);
    return static_cast<int32_t>(done);
}

void LibraryAttach() {
    readSaveMode = 1;
    platform::PrepareDrives();
    log::ResetForLoad();
    log::WriteLog("DMQ_OEM.dll has been loaded", 0);
    log::ResetLogs();
    log::WriteLog(platform::OsIs64Bit() ? "OSVer 64" : "OSVer 32", 0);
}

void LibraryDetach() {
    CloseAllDevices();
    log::WriteLog("DMQ_OEM.dll has been unload!", 0);
}

}  // namespace tvk::link

using namespace tvk;
using namespace tvk::link;

extern "C" TVKAPI_EXPORT int32_t Oem_Init(int32_t devNo, int32_t /*reserved*/, const char* workPath) {
    if (devNo < 1 || devNo > kSlotCount) return -9;
    DeviceSlot& s = slots[devNo - 1];
    // A slot still open is closed first; its unshared pipes would keep the
    // new opens from succeeding.
    if (s.linkState == 1) FreeOpenSlot(s, devNo);
    ReleaseSlot(s);
    ClearSlot(s);
    s.slotIndex = devNo - 1;

    // The stored path ends in a backslash and fits 255 characters; a longer
    // one is refused rather than cut, since a cut path names other files.
    const char* given = workPath != nullptr ? workPath : "";
    const size_t length = strnlen(given, kPathSize);
    const bool hasSlash = length > 0 && given[length - 1] == '\\';
    if (length + (hasSlash ? 0 : 1) > kPathSize - 1) {
        log::WriteLog("E:work path too long", devNo);
        return 0;
    }
    std::memcpy(s.workPath, given, length);
    if (!hasSlash) s.workPath[length] = '\\';

    log::LogDateHeader();
    log::WriteLogF(devNo, "Init Workpath:%s", s.workPath);
    return OpenDevice(devNo - 1);
}

extern "C" TVKAPI_EXPORT int32_t Oem_GetDevPath(int32_t devNo, char* buf) {
    if (devNo < 1 || devNo > kSlotCount) return -1;
    DeviceSlot& s = slots[devNo - 1];
    if (s.linkState == 0) return -2;
    ReadSlotText(s, s.devPath, buf, kPathSize);
    return 0;
}

extern "C" TVKAPI_EXPORT int32_t Oem_Free(int32_t devNo) {
    log::WriteLog("Oem_Free dev", devNo);
    if (devNo < 1 || devNo > kSlotCount || slots[devNo - 1].linkState != 1) {
        log::WriteLog("W:par are invalid!", devNo);
        return -1;
    }
    FreeOpenSlot(slots[devNo - 1], devNo);
    return 0;
}
