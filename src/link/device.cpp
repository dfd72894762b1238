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
#include "link/pipe_io.h"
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

// How often a wait of Oem_Init or Oem_Free looks whether unload has begun.
constexpr uint32_t kUnloadLookMs = 20;

// Waits for a thread of the library to end, limitMs at most; an Oem_Init
// or Oem_Free (unload false) stops waiting as soon as unload begins.
bool JoinWithin(platform::Thread* t, uint32_t limitMs, bool forUnload) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto slice = static_cast<uint32_t>(std::clamp<int64_t>(left.count(), 1, kUnloadLookMs));
        if (platform::JoinThread(t, slice)) return true;
        if (left.count() <= static_cast<int64_t>(slice)) return false;
        if (!forUnload && Unloading()) return false;
    }
}

// Ends the reader thread (only while the door is closed): its blocked and
// later transfers fail at once, and it sees that the slot is closing;
// waits for it, limitMs at most. A reader that did not end is kept as
// leftReader, with the handles it may still use; false then.
bool StopReader(DeviceSlot& s, uint32_t limitMs, bool forUnload = false) {
    if (s.link.readerThread == nullptr) return true;
    platform::CancelThreadIo(s.link.readerThread);
    if (!JoinWithin(s.link.readerThread, limitMs, forUnload)) {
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
        const platform::Handle open = pipe;
        pipe = nullptr;
        if (open != nullptr) platform::CloseHandle(open);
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
        const platform::Handle pipe = s.link.usbPipe[k];
        s.link.usbPipe[k] = nullptr;  // no longer the slot's before it is gone
        if (!platform::CloseHandle(pipe)) log::WriteLogF(no, "E:close pipe%d", k);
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
    s.givenUp = true;
    s.gate.GiveUp();
    platform::PinLibrary();
}

// A closing that did not end in time: when unload has begun meanwhile,
// the slot is unload's to close; else it is given up.
void CloseFailed(DeviceSlot& s, SlotNo no) {
    if (!Unloading()) GiveUpSlot(s, no);
}

// Takes the slot's lifeLock for Oem_Init or Oem_Free, waiting while
// another of them runs, but not once unload has begun (false then).
bool TakeLifeLock(DeviceSlot& s) {
    while (!s.lifeLock.try_lock_for(std::chrono::milliseconds(kUnloadLookMs))) {
        if (Unloading()) return false;
    }
    if (!Unloading()) return true;
    s.lifeLock.unlock();
    return false;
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

// Unload: turns new calls away, closes every door at once and cancels,
// and waits once, under one limit, for every export call inside (waits at
// doors and locks, an Oem_Init or Oem_Free in progress, the file-level
// calls). Then it ends the readers (none may outlive the code), closes the
// USB pipes of the open slots as logged, and releases the rest. A slot
// whose calls did not leave in time keeps its handles and files; a slot
// given up before is left as it is, with its threads.
void CloseAllDevices() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUnloadWaitMs);
    BeginUnload();
    const auto cancelAll = [] {
        for (int k = 0; k < kSlotCount; ++k) {
            DeviceSlot& s = Slot(SlotNo::Index(k));
            if (!s.givenUp) CancelSlotTransfers(s);
        }
    };
    for (int k = 0; k < kSlotCount; ++k) {
        DeviceSlot& s = Slot(SlotNo::Index(k));
        s.gate.Hold();
        s.gate.Shut();
    }
    cancelAll();
    const bool allLeft = WaitLibraryCallsLeft(deadline, cancelAll);
    for (int k = 0; k < kSlotCount; ++k) {
        DeviceSlot& s = Slot(SlotNo::Index(k));
        // Nothing of a given-up slot is touched: its reader may still use it.
        bool ended = !s.givenUp;
        if (ended && !allLeft) ended = s.gate.WaitEmpty([] {}, std::chrono::steady_clock::now());
        if (ended) {
            const auto left = deadline - std::chrono::steady_clock::now();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            ended = StopReader(s, ms > 100 ? static_cast<uint32_t>(ms) : 100, true);
        }
        if (!ended) continue;
        if (s.link.linkState == protocol::kLinkOpen) {
            bool allClosed = true;
            for (auto& pipe : s.link.usbPipe) {
                const platform::Handle open = pipe;
                pipe = nullptr;
                if (!platform::CloseHandle(open)) allClosed = false;
            }
            if (allClosed) {
                s.link.linkState = protocol::kLinkClosed;
                log::WriteLogF(kNoSlot, " close dev:%d ok", k);
            } else {
                log::WriteLogF(kNoSlot, " close dev:%d fail", k);
            }
        }
        ReleaseSlot(s, 100);
    }
}

}  // namespace

void LibraryAttach() {
    // A load after an unload in the same process (the library linked into
    // a test): the doors are let go and calls admitted again.
    for (int k = 0; k < kSlotCount; ++k) Slot(SlotNo::Index(k)).gate.Release();
    EndUnload();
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
    // The open slots' USB pipes are closed as at unload; the threads that
    // used them are gone. Streams, locks and doors are left alone: a thread
    // may have been ended while it held one.
    try {
        for (int k = 0; k < kSlotCount; ++k) {
            DeviceSlot& s = Slot(SlotNo::Index(k));
            if (s.link.linkState != protocol::kLinkOpen) continue;
            bool allClosed = true;
            for (auto& pipe : s.link.usbPipe) {
                if (!platform::CloseHandle(pipe)) allClosed = false;
                pipe = nullptr;
            }
            s.link.linkState = protocol::kLinkClosed;
            log::WriteLogF(kNoSlot, allClosed ? " close dev:%d ok" : " close dev:%d fail", k);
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
    if (!TakeLifeLock(s)) return 0;
    std::lock_guard<TimedLock> life(s.lifeLock, std::adopt_lock);
    if (!EndCalls(s, kCloseWaitMs)) {
        CloseFailed(s, no);
        return 0;
    }
    s.gate.Reclaim();  // every call has left
    ReopenGate reopen{s};
    if (s.leftReader != nullptr) {
        if (!JoinWithin(s.leftReader, kCloseWaitMs, false)) {
            CloseFailed(s, no);
            return 0;
        }
        s.leftReader = nullptr;
    }
    s.givenUp = false;
    // A slot still open is closed first; its unshared pipes would keep the
    // new opens from succeeding.
    if (s.link.linkState == protocol::kLinkOpen && !FreeOpenSlot(s, no)) {
        CloseFailed(s, no);
        return 0;
    }
    if (!ReleaseSlot(s)) {
        CloseFailed(s, no);
        return 0;
    }
    if (Unloading()) return 0;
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
    if (!TakeLifeLock(s)) return -1;
    std::lock_guard<TimedLock> life(s.lifeLock, std::adopt_lock);
    if (s.link.linkState != protocol::kLinkOpen) {
        // A failed link's calls are ended all the same; its handles wait
        // for the next Oem_Init or unload. A given-up slot's are ended.
        if (s.link.linkState == protocol::kLinkFailed && !s.givenUp) {
            if (EndCalls(s, kCloseWaitMs)) {
                ReopenGate reopen{s};
            } else {
                CloseFailed(s, no);
            }
        }
        log::WriteLog(no, "W:par are invalid!");  // sic
        return -1;
    }
    if (!EndCalls(s, kCloseWaitMs)) {
        CloseFailed(s, no);
        return -1;
    }
    ReopenGate reopen{s};
    if (!FreeOpenSlot(s, no)) {
        CloseFailed(s, no);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" TVKAPI_EXPORT int32_t Oem_Init(int32_t devNo, int32_t /*reserved*/, const char* workPath) {
    const LibraryCall inside;
    const SlotNo no = SlotNo::Device(devNo);
    if (!no.valid()) return -9;
    if (!inside.admitted()) return 0;
    return Guarded(0, [&] { return InitSlot(no, workPath); });
}

extern "C" TVKAPI_EXPORT int32_t Oem_GetDevPath(int32_t devNo, char* buf) {
    const LibraryCall inside;
    const SlotNo no = SlotNo::Device(devNo);
    if (!no.valid()) return -1;
    const SlotCall call(no);
    DeviceSlot& s = Slot(no);
    // A closed slot writes nothing, so a missing buffer matters only after.
    if (!call.admitted() || s.link.linkState == protocol::kLinkClosed) return -2;
    if (buf == nullptr) return -1;
    s.ReadText(SlotText::kDevPath, buf, kPathSize);
    return 0;
}

extern "C" TVKAPI_EXPORT int32_t Oem_Free(int32_t devNo) {
    const LibraryCall inside;
    if (!inside.admitted()) return -1;
    return Guarded(-1, [&] { return FreeSlot(SlotNo::Device(devNo)); });
}
