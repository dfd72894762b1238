// A slot's life: opening and closing its link, the library's load and
// unload and the exports Oem_Init, Oem_Free and Oem_GetDevPath. The steps
// and states are those of SlotState (slots.h, docs/design.md).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/c_boundary.h"
#include "common/file_handle.h"
#include "common/library_calls.h"
#include "common/log.h"
#include "link/device.h"
#include "link/reader.h"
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
// How often a wait of Oem_Init or Oem_Free looks whether unload has begun.
constexpr uint32_t kUnloadLookMs = 20;

// Closes the slot's door: ends the host calls inside (see CallGate).
bool EndCalls(DeviceSlot& s) {
    return s.gate.Close([&s] { s.link.CancelTransfers(); }, kCloseWaitMs);
}

// Lets calls in again after Oem_Init or Oem_Free.
void OpenDoor(DeviceSlot& s) {
    s.gate.StopCancelling();
    s.gate.Open();
}

// Waits for a thread of the library to end, limitMs at most. Oem_Init and
// Oem_Free (forUnload false) stop waiting as soon as unload begins.
bool JoinWithin(platform::Thread* t, uint32_t limitMs, bool forUnload) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto slice = static_cast<uint32_t>(std::clamp<int64_t>(left.count(), 0, kUnloadLookMs));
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
    platform::Thread* reader = s.link.TakeReader();
    if (reader == nullptr) return true;
    platform::CancelThreadIo(reader);
    if (JoinWithin(reader, limitMs, forUnload)) return true;
    s.leftReader = reader;
    return false;
}

void CloseSlotFiles(DeviceSlot& s) {
    DeviceSlot::FilesLock files(s);
    CloseFile(s.files().prjFile);
    for (auto& f : s.files().readBackFile) CloseFile(f);
}

// Takes the link down, after its reader has ended: closes the files, the
// queue and the USB pipes, and logs what failed when `logged`. False when
// the reader did not end: then nothing else is closed.
bool ReleaseLink(DeviceSlot& s, SlotNo no, uint32_t limitMs, bool logged, bool forUnload = false) {
    if (!StopReader(s, limitMs, forUnload)) {
        if (logged) log::WriteLogF(no, "E:close thread:%u", platform::LastError());
        return false;
    }
    CloseSlotFiles(s);
    if (!s.link.CloseQueueWriteEnd() && logged) log::WriteLog(no, "E:close wpipehandle");
    if (!s.link.CloseQueueReadEnd() && logged) log::WriteLog(no, "E:close rpipehandle");
    const unsigned failed = s.link.CloseUsbPipes();
    for (int k = 0; k < 4 && logged; ++k) {
        if ((failed & (1u << k)) != 0) log::WriteLogF(no, "E:close pipe%d", k);
    }
    return true;
}

// Oem_Free's closing of an open link, logged for slot `no`; only while the
// door is closed and no call is inside.
bool FreeOpenSlot(DeviceSlot& s, SlotNo no) {
    s.SetState(SlotState::kClosing);
    if (!ReleaseLink(s, no, kCloseWaitMs, true)) return false;
    s.SetState(SlotState::kClosed);
    log::WriteLog(no, "pipe,thread,dev close ok!\n");
    return true;
}

// A slot whose calls or reader did not end in time: its handles, files and
// reader are left as they are (a call or the reader may still use them),
// and the library stays loaded for them. Oem_Init reclaims it once
// everything has ended. When unload has begun meanwhile, the slot is
// unload's instead.
void GiveUpSlot(DeviceSlot& s, SlotNo no) {
    if (Unloading()) return;
    log::WriteLog(no, "E:slot given up");
    s.SetState(SlotState::kGivenUp);
    s.gate.GiveUp();
    platform::PinLibrary();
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

// Opens slot `no`'s programmer: finds it, opens its four pipes and the
// message queue and starts the reader. 1 when all are there; else 0 (-1
// without a device list), and what was opened stays in the link for
// ReleaseLink.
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
        const platform::Handle pipe = platform::OpenPipe(name, limitMs, doorClosing);
        if (pipe == nullptr) lastError = platform::LastError();
        s.link.SetPipe(k, pipe);
    }
    if (!s.link.AllPipesOpen()) {
        log::WriteLogF(no, "E:open dev:%u ", lastError);
        return 0;
    }
    if (!s.link.CreateQueue(no)) {
        log::WriteLog(no, "E:create pipe");
        return 0;
    }
    s.link.SetReader(platform::StartThread(ReaderThread, &s));
    if (s.link.reader() == nullptr) {
        log::WriteLog(no, "E:creat thread");  // sic
        return 0;
    }
    return 1;
}

// Unload: turns new calls away, closes every door at once and cancels,
// and waits once, under one limit, until no export call is inside (waits
// at doors and locks, an Oem_Init or Oem_Free in progress and the
// file-level calls included). Then it ends the readers (none may outlive
// the code), closes the USB pipes of the open slots as logged, and
// releases the rest. A slot whose calls did not leave in time keeps its
// handles and files; a slot given up before is left as it is, threads and
// all.
void CloseAllDevices() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUnloadWaitMs);
    BeginUnload();
    const auto cancelAll = [] {
        for (int k = 0; k < kSlotCount; ++k) {
            DeviceSlot& s = Slot(SlotNo::Index(k));
            if (s.State() != SlotState::kGivenUp) s.link.CancelTransfers();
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
        const SlotState was = s.State();
        if (was == SlotState::kGivenUp) continue;
        if (!allLeft && !s.gate.WaitEmpty([] {}, std::chrono::steady_clock::now())) continue;
        s.SetState(SlotState::kHeld);
        const auto left = deadline - std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        if (!StopReader(s, ms > 100 ? static_cast<uint32_t>(ms) : 100, true)) continue;
        if (was == SlotState::kOpen) {
            log::WriteLogF(kNoSlot, s.link.CloseUsbPipes() == 0 ? " close dev:%d ok" : " close dev:%d fail", k);
        }
        ReleaseLink(s, s.link.no(), 0, false, true);
    }
}

}  // namespace

void LibraryAttach() {
    // A load after an unload in the same process (the library linked into
    // a test): the slots unload held are closed, their doors let go and
    // calls admitted again.
    for (int k = 0; k < kSlotCount; ++k) {
        DeviceSlot& s = Slot(SlotNo::Index(k));
        if (s.State() == SlotState::kHeld) s.SetState(SlotState::kClosed);
        s.gate.Release();
    }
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
    // The system closes every handle of the process after the detach, the
    // open slots' USB pipes among them: the detach closes nothing and frees
    // nothing. On Windows the other threads are gone by now; under Wine
    // they end a little later, and one still freeing a slot would close
    // and free its pipes a second time. Streams, locks and doors are left
    // alone: a thread may have been ended while it held one.
    try {
        for (int k = 0; k < kSlotCount; ++k) {
            if (!Slot(SlotNo::Index(k)).LinkOpen()) continue;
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

// Oem_Init behind its closed door, no call inside: reclaims a given-up
// slot whose reader has ended, takes an open link down, and opens anew.
int32_t ReopenSlot(DeviceSlot& s, SlotNo no, const char* workPath) {
    if (s.leftReader != nullptr) {
        if (!JoinWithin(s.leftReader, kCloseWaitMs, false)) {
            GiveUpSlot(s, no);
            return 0;
        }
        s.leftReader = nullptr;
    }
    // A slot still open is closed first; its unshared pipes would keep the
    // new opens from succeeding.
    if (s.LinkOpen() && !FreeOpenSlot(s, no)) {
        GiveUpSlot(s, no);
        return 0;
    }
    s.SetState(SlotState::kClosing);
    if (!ReleaseLink(s, no, kCloseWaitMs, false)) {
        GiveUpSlot(s, no);
        return 0;
    }
    s.Reset();
    s.SetState(SlotState::kClosed);
    if (Unloading()) return 0;
    s.gate.StopCancelling();

    // The stored path ends in a backslash and fits 255 characters; a longer
    // one is refused rather than cut, since a cut path names other files.
    const char* given = workPath != nullptr ? workPath : "";
    if (!s.link.Start(no, given, strnlen(given, kPathSize))) {
        log::WriteLog(no, "E:work path too long");
        return 0;
    }
    log::LogDateHeader();
    log::WriteLogF(no, "Init Workpath:%s", s.link.workPath());
    int32_t opened = 0;
    try {
        opened = OpenDevice(no);
    } catch (...) {
        opened = 0;
    }
    if (opened == 1) {
        s.SetState(SlotState::kOpen);
        return 1;
    }
    ReleaseLink(s, no, kCloseWaitMs, false);  // what the failed open took (no reader yet)
    return opened;
}

int32_t InitSlot(SlotNo no, const char* workPath) {
    DeviceSlot& s = Slot(no);
    if (!TakeLifeLock(s)) return 0;
    std::lock_guard<TimedLock> life(s.lifeLock, std::adopt_lock);
    if (!EndCalls(s)) {
        GiveUpSlot(s, no);
        return 0;
    }
    s.gate.Reclaim();  // every call has left
    const int32_t opened = Guarded(0, [&] { return ReopenSlot(s, no, workPath); });
    OpenDoor(s);
    return opened;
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
    const SlotState state = s.State();
    if (state != SlotState::kOpen) {
        // A failed link's calls are ended all the same; its handles wait
        // for the next Oem_Init or unload.
        if (state == SlotState::kFailed) {
            if (EndCalls(s)) {
                OpenDoor(s);
            } else {
                GiveUpSlot(s, no);
            }
        }
        log::WriteLog(no, "W:par are invalid!");  // sic
        return -1;
    }
    if (!EndCalls(s)) {
        GiveUpSlot(s, no);
        return -1;
    }
    const bool freed = FreeOpenSlot(s, no);
    if (!freed) GiveUpSlot(s, no);
    OpenDoor(s);
    return freed ? 0 : -1;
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
    const SlotState state = s.State();
    if (!call.admitted() || state == SlotState::kClosed || state == SlotState::kHeld) return -2;
    if (buf == nullptr) return -1;
    s.ReadText(SlotText::kDevPath, buf, kPathSize);
    return 0;
}

extern "C" TVKAPI_EXPORT int32_t Oem_Free(int32_t devNo) {
    const LibraryCall inside;
    if (!inside.admitted()) return -1;
    return Guarded(-1, [&] { return FreeSlot(SlotNo::Device(devNo)); });
}
