// The USB link of a slot: opening and closing it, every pipe transfer,
// the library's load and unload and the exports Oem_Init, Oem_Free and
// Oem_GetDevPath.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/file_handle.h"
#include "common/c_boundary.h"
#include "common/library_calls.h"
#include "common/bytes.h"
#include "common/log.h"
#include "link/protocol.h"
#include "link/reader.h"
#include "link/records.h"
#include "link/device.h"
#include "link/slots.h"
#include "platform/platform.h"
#include "tvkapi.h"

namespace tvk::link {
namespace {

const char* const kPipePatterns[4] = {"%s\\PIPE00", "%s\\PIPE01", "%s\\PIPE02", "%s\\PIPE03"};

// How long unload waits, all in all, for the calls inside to leave (at
// process exit a thread may have been ended inside one: what it holds is
// then left as it is).
constexpr uint32_t kUnloadWaitMs = 2000;
// How long Oem_Free and Oem_Init wait for the calls inside a slot to leave,
// and for its reader to end, before they give the slot up.
constexpr uint32_t kCloseWaitMs = 5000;
// How long Oem_Init waits for a programmer to take its four pipes.
constexpr uint32_t kOpenWaitMs = 2000;

// Cancels every transfer on the slot's pipes, blocked or to come.
void CancelSlotTransfers(DeviceSlot& s) {
    for (platform::Handle h : s.link.usbPipe) platform::CancelTransfers(h);
    s.link.queue.CancelTransfers();
}

// Closes the slot's door: ends the host calls inside (see CallGate).
bool EndCalls(DeviceSlot& s, uint32_t limitMs) {
    return s.gate.Close([&s] { CancelSlotTransfers(s); }, limitMs);
}

// Opens the door again when it leaves its scope.
struct ReopenGate {
    DeviceSlot& s;
    ~ReopenGate() {
        s.gate.StopCancelling();
        s.gate.Open();
    }
};

// Ends the reader thread (only while the door is closed): its blocked and
// later transfers fail at once, and it sees that the slot is closing;
// waits for it, limitMs at most. A reader that did not end is kept as
// leftReader, with the handles it may still use; false then.
bool StopReader(DeviceSlot& s, uint32_t limitMs) {
    if (s.link.readerThread == nullptr) return true;
    platform::CancelThreadIo(s.link.readerThread);
    if (!platform::JoinThread(s.link.readerThread, limitMs)) {
        s.leftReader = s.link.readerThread;
        s.link.readerThread = nullptr;
        return false;
    }
    s.link.readerThread = nullptr;
    return true;
}

void CloseSlotFiles(DeviceSlot& s) {
    DeviceSlot::FilesLock files(s);
    CloseFile(s.files().prjFile);
    for (auto& f : s.files().readBackFile) CloseFile(f);
}

// Releases whatever a slot still holds, silently (a slot whose link
// failed, or leftovers of a failed open). Only while the door is closed.
// False when its reader did not end: then nothing else is released.
bool ReleaseSlot(DeviceSlot& s, uint32_t limitMs = kCloseWaitMs) {
    if (!StopReader(s, limitMs)) return false;
    CloseSlotFiles(s);
    s.link.queue.CloseWriteEnd();
    s.link.queue.CloseReadEnd();
    for (auto& pipe : s.link.usbPipe) {
        if (pipe != nullptr) platform::CloseHandle(pipe);
        pipe = nullptr;
    }
    return true;
}

// Oem_Free's closing steps, logged for slot `no`; only while the door is
// closed and no call is inside. False when the reader did not end: then
// nothing else is closed.
bool FreeOpenSlot(DeviceSlot& s, SlotNo no) {
    // The reader uses the files and pipes below: it ends first.
    if (!StopReader(s, kCloseWaitMs)) {
        log::WriteLogF(no, "E:close thread:%u", platform::LastError());
        return false;
    }
    CloseSlotFiles(s);
    if (!s.link.queue.CloseWriteEnd()) log::WriteLog(no, "E:close wpipehandle");
    if (!s.link.queue.CloseReadEnd()) log::WriteLog(no, "E:close rpipehandle");
    for (int k = 0; k < 4; ++k) {
        if (!platform::CloseHandle(s.link.usbPipe[k])) log::WriteLogF(no, "E:close pipe%d", k);
        s.link.usbPipe[k] = nullptr;
    }
    s.link.linkState = protocol::kLinkClosed;
    log::WriteLog(no, "pipe,thread,dev close ok!\n");
    return true;
}

// A slot whose calls or reader did not end in time: its handles, files and
// reader are left as they are (a call or the reader may still use them),
// its link counts as failed, and the library stays loaded for them.
// Oem_Init reclaims it once everything has ended.
void GiveUpSlot(DeviceSlot& s, SlotNo no) {
    log::WriteLog(no, "E:slot given up");
    s.link.linkState = protocol::kLinkFailed;
    s.gate.GiveUp();
    platform::PinLibrary();
}

int32_t OpenDevice(SlotNo no) {
    struct ListCloser {
        void operator()(platform::DeviceList* l) const { platform::CloseDeviceList(l); }
    };
    const std::unique_ptr<platform::DeviceList, ListCloser> owned(platform::OpenDeviceList());
    platform::DeviceList* list = owned.get();
    if (list == nullptr) {
        log::WriteLog(no, "E:setupdigetclassdevs");  // sic
        return -1;
    }
    // Interface n belongs to slot n; a ninth and later have no slot.
    for (uint32_t n = 0;; ++n) {
        char path[kPathSize];
        const platform::EnumResult r = platform::EnumDeviceInterface(list, n, path, sizeof(path));
        if (r == platform::EnumResult::kNoMoreItems) {
            log::WriteLog(no, "E:SetupDiEnumDeviceInterfaces");
            break;
        }
        if (r == platform::EnumResult::kDetailFailed) {
            log::WriteLog(no, "E:SetupDiGetDeviceInterfaceDetail");
            break;
        }
        if (n >= static_cast<uint32_t>(kSlotCount)) continue;
        DeviceSlot& found = Slot(SlotNo::Index(static_cast<int32_t>(n)));
        found.SetText(SlotText::kDevPath, path, std::strlen(path));
        char id[128];
        if (platform::GetDeviceInstanceId(list, n, id, sizeof(id))) {
            found.SetText(SlotText::kInstanceId, id, std::strlen(id));
        } else {
            log::WriteLog(no, "E:SetupDiGetDeviceInstanceId");
        }
    }

    DeviceSlot& s = Slot(no);
    char devPath[kPathSize];
    s.ReadText(SlotText::kDevPath, devPath, sizeof(devPath));
    if (devPath[0] == '\0') return 0;

    // A programmer that listens but does not take the connection is waited
    // for kOpenWaitMs in all, or until unload closes the slot's door.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenWaitMs);
    const auto doorClosing = [&s] { return s.gate.Cancelling(); };
    uint32_t lastError = 0;
    for (int k = 0; k < 4; ++k) {
        char name[kPathSize + 16];
        std::snprintf(name, sizeof(name), kPipePatterns[k], devPath);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto limitMs = static_cast<uint32_t>(std::max<int64_t>(left.count(), 0));
        s.link.usbPipe[k] = platform::OpenPipe(name, limitMs, doorClosing);
        if (s.link.usbPipe[k] == nullptr) lastError = platform::LastError();
    }
    for (auto pipe : s.link.usbPipe) {
        if (pipe == nullptr) {
            log::WriteLogF(no, "E:open dev:%u ", lastError);
            ReleaseSlot(s);
            return 0;
        }
    }
    if (!s.link.queue.Create(no)) {
        log::WriteLog(no, "E:create pipe");
        ReleaseSlot(s);
        return 0;
    }
    s.link.readerThread = platform::StartThread(ReaderThread, &s);
    if (s.link.readerThread == nullptr) {
        log::WriteLog(no, "E:creat thread");  // sic
        ReleaseSlot(s);
        return 0;
    }
    s.link.linkState = protocol::kLinkOpen;
    return 1;
}

// Unload: closes every door at once and waits once, under one limit, for
// the calls inside (the file-level ones too) and for an Oem_Init or
// Oem_Free in progress; then ends the readers (none may outlive the code),
// closes the USB pipes of the open slots as logged, and releases the rest.
// A slot whose calls did not leave in time keeps its handles and files.
void CloseAllDevices() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUnloadWaitMs);
    for (int k = 0; k < kSlotCount; ++k) {
        DeviceSlot& s = Slot(SlotNo::Index(k));
        s.gate.Hold(true);
        s.gate.Shut();
        CancelSlotTransfers(s);
    }
    bool locked[kSlotCount];
    bool ended[kSlotCount];
    for (int k = 0; k < kSlotCount; ++k) {
        DeviceSlot& s = Slot(SlotNo::Index(k));
        locked[k] = s.lifeLock.try_lock_until(deadline);
        ended[k] = locked[k] && s.gate.WaitEmpty([&s] { CancelSlotTransfers(s); }, deadline);
    }
    WaitLibraryCallsLeft(deadline);
    for (int k = 0; k < kSlotCount; ++k) {
        const auto left = deadline - std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        if (ended[k]) ended[k] = StopReader(Slot(SlotNo::Index(k)), ms > 100 ? static_cast<uint32_t>(ms) : 100);
    }
    for (int k = 0; k < kSlotCount; ++k) {
        DeviceSlot& s = Slot(SlotNo::Index(k));
        if (s.link.linkState != protocol::kLinkOpen || !ended[k]) continue;
        bool allClosed = true;
        for (auto& pipe : s.link.usbPipe) {
            if (!platform::CloseHandle(pipe)) allClosed = false;
            pipe = nullptr;
        }
        if (allClosed) {
            s.link.linkState = protocol::kLinkClosed;
            log::WriteLogF(kNoSlot, " close dev:%d ok", k);
        } else {
            log::WriteLogF(kNoSlot, " close dev:%d fail", k);
        }
    }
    for (int k = 0; k < kSlotCount; ++k) {
        DeviceSlot& s = Slot(SlotNo::Index(k));
        if (ended[k]) ReleaseSlot(s, 100);
        s.gate.Hold(false);
        s.gate.StopCancelling();
        s.gate.Open();
        if (locked[k]) s.lifeLock.unlock();
    }
}

}  // namespace

int32_t PipeIo(SlotNo no, void* buffer, int32_t length, int kind) {
    DeviceSlot& s = Slot(no);
    const uint32_t len = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (kind == kCmdPipe) {
        const CmdRecord r = CmdRecord::Decode(static_cast<const uint8_t*>(buffer));
        const int textLength =
            static_cast<int>(FieldTextLength(reinterpret_cast<const uint8_t*>(r.cmdText), CmdRecord::kTextSize));
        log::WriteLogF(no, " -c %x:%d:%d:%.*s", static_cast<unsigned>(r.cmdCode), r.cmdSub, r.cmdValue, textLength,
                       r.cmdText);
    } else if (kind == kBulkOutPipe) {
        log::WriteDevLog(no, "sending bulk..");
    }
    uint32_t done = 0;
    const bool ok = (kind == kMsgPipe || kind == kBulkInPipe)
                        ? platform::ReadHandle(s.link.usbPipe[kind], buffer, len, &done)
                        : platform::WriteHandle(s.link.usbPipe[kind], buffer, len, &done);
    if (!ok) {
        const int32_t failed = kind == kMsgPipe ? kMsgPipeFailed : kPipeFailed;
        const uint32_t err = platform::LastError();
        // A transfer cut off by Oem_Free, Oem_Init or unload is no link failure.
        if (s.gate.Cancelling() && err == platform::IoCancelledError()) return failed;
        // clang-format off
        static const char* const kFailures[4] = {"rev msg error:%u", "send cmd err:%u",
                                                 "rev bulk err:%u", "send bulk err:%u"};  // sic
        // clang-format on
        log::WriteLogF(no, kFailures[kind], err);
        s.link.linkState = protocol::kLinkFailed;
        return failed;
    }
    if (kind == kBulkOutPipe) log::WriteDevLog(no, "send bulk ok!");
    return static_cast<int32_t>(done);
}

void LibraryAttach() {
    readSaveMode = 1;
    try {
        platform::PrepareDrives();
    } catch (...) {
        // No memory for the drive paths: the logs and files fail later.
    }
    log::ResetForLoad();
    log::WriteLog(kNoSlot, "DMQ_OEM.dll has been loaded");
    log::ResetLogs();
    log::WriteLog(kNoSlot, platform::OsIs64Bit() ? "OSVer 64" : "OSVer 32");
}

void LibraryDetach() {
    try {
        CloseAllDevices();
    } catch (...) {
        // Nothing may leave the unload; what was not closed stays open.
    }
    log::WriteLog(kNoSlot, "DMQ_OEM.dll has been unload!");  // sic
}

void LibraryDetachAtExit() {
    // The system closes every handle of the process after the detach, the
    // open slots' USB pipes among them: the detach closes nothing and frees
    // nothing. On Windows the other threads are gone by now; under Wine
    // they end a little later, and one still freeing a slot would close
    // and free its pipes a second time. Streams, locks and doors are left
    // alone: a thread may have been ended while it held one.
    try {
        for (int k = 0; k < kSlotCount; ++k) {
            if (Slot(SlotNo::Index(k)).link.linkState != protocol::kLinkOpen) continue;
            log::WriteLogF(kNoSlot, " close dev:%d ok", k);
        }
    } catch (...) {
        // Nothing may leave the unload.
    }
    log::WriteLog(kNoSlot, "DMQ_OEM.dll has been unload!");  // sic
}

}  // namespace tvk::link

using namespace tvk;
using namespace tvk::link;

namespace {

int32_t InitSlot(SlotNo no, const char* workPath) {
    DeviceSlot& s = Slot(no);
    std::lock_guard<TimedLock> life(s.lifeLock);
    if (!EndCalls(s, kCloseWaitMs)) {
        GiveUpSlot(s, no);
        return 0;
    }
    s.gate.Reclaim();  // every call has left
    ReopenGate reopen{s};
    if (s.leftReader != nullptr) {
        if (!platform::JoinThread(s.leftReader, kCloseWaitMs)) {
            GiveUpSlot(s, no);
            return 0;
        }
        s.leftReader = nullptr;
    }
    // A slot still open is closed first; its unshared pipes would keep the
    // new opens from succeeding.
    if (s.link.linkState == protocol::kLinkOpen && !FreeOpenSlot(s, no)) {
        GiveUpSlot(s, no);
        return 0;
    }
    if (!ReleaseSlot(s)) {
        GiveUpSlot(s, no);
        return 0;
    }
    s.Reset();
    s.link.no = no;
    s.gate.StopCancelling();

    // The stored path ends in a backslash and fits 255 characters; a longer
    // one is refused rather than cut, since a cut path names other files.
    const char* given = workPath != nullptr ? workPath : "";
    const size_t length = strnlen(given, kPathSize);
    const bool hasSlash = length > 0 && given[length - 1] == '\\';
    if (length + (hasSlash ? 0 : 1) > kPathSize - 1) {
        log::WriteLog(no, "E:work path too long");
        return 0;
    }
    std::memcpy(s.link.workPath, given, length);
    if (!hasSlash) s.link.workPath[length] = '\\';

    log::LogDateHeader();
    log::WriteLogF(no, "Init Workpath:%s", s.link.workPath);
    try {
        return OpenDevice(no);
    } catch (...) {
        ReleaseSlot(s);  // what the failed open took is given back (no reader yet)
        s.link.linkState = protocol::kLinkClosed;
        return 0;
    }
}

int32_t FreeSlot(SlotNo no) {
    log::WriteLog(no, "Oem_Free dev");
    if (!no.valid()) {
        log::WriteLog(no, "W:par are invalid!");  // sic
        return -1;
    }
    DeviceSlot& s = Slot(no);
    std::lock_guard<TimedLock> life(s.lifeLock);
    if (s.link.linkState != protocol::kLinkOpen) {
        // A failed link's calls are ended all the same; its handles wait
        // for the next Oem_Init or unload.
        if (s.link.linkState == protocol::kLinkFailed) {
            if (EndCalls(s, kCloseWaitMs)) {
                ReopenGate reopen{s};
            } else {
                GiveUpSlot(s, no);
            }
        }
        log::WriteLog(no, "W:par are invalid!");  // sic
        return -1;
    }
    if (!EndCalls(s, kCloseWaitMs)) {
        GiveUpSlot(s, no);
        return -1;
    }
    ReopenGate reopen{s};
    if (!FreeOpenSlot(s, no)) {
        GiveUpSlot(s, no);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" TVKAPI_EXPORT int32_t Oem_Init(int32_t devNo, int32_t /*reserved*/, const char* workPath) {
    const SlotNo no = SlotNo::Device(devNo);
    if (!no.valid()) return -9;
    return Guarded(0, [&] { return InitSlot(no, workPath); });
}

extern "C" TVKAPI_EXPORT int32_t Oem_GetDevPath(int32_t devNo, char* buf) {
    const SlotNo no = SlotNo::Device(devNo);
    if (!no.valid()) return -1;
    SlotCall call(no);
    DeviceSlot& s = Slot(no);
    // A closed slot writes nothing, so a missing buffer matters only after.
    if (s.link.linkState == protocol::kLinkClosed) return -2;
    if (buf == nullptr) return -1;
    s.ReadText(SlotText::kDevPath, buf, kPathSize);
    return 0;
}

extern "C" TVKAPI_EXPORT int32_t Oem_Free(int32_t devNo) {
    return Guarded(-1, [&] { return FreeSlot(SlotNo::Device(devNo)); });
}
