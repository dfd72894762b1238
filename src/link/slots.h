// The eight device slots and the USB link of each programmer. How a slot's
// threads, door, queue and locks work together: docs/design.md.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "common/locking.h"
#include "common/project_format.h"
#include "common/slot_no.h"
#include "link/message_queue.h"
#include "platform/pipes.h"
#include "platform/threads.h"

namespace tvk::link {

constexpr int kSlotCount = SlotNo::kCount;
constexpr int kOpNameCount = 16;
constexpr int kOpNameSize = 20;
constexpr int kPathSize = 256;
constexpr int kShortTextSize = 20;  // serial number and address texts

// The door of a slot's host calls (docs/design.md, "The door"). Every
// export call that uses a slot is inside for its whole length; Oem_Init,
// Oem_Free and unload close it, which cancels what the calls inside do and
// lasts until the last has left.
class CallGate {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Counts a call in once the door is open; false, without counting it,
    // when unload holds the door (the call answers as for a closed slot).
    bool Enter();
    void Leave();

    // Closes the door and cancels: pauses end at once, `cancel` runs now and
    // every few milliseconds while calls are inside. Waits until every call
    // has left (true), or until limitMs has passed or unload holds the door
    // (false).
    bool Close(const std::function<void()>& cancel, uint32_t limitMs);
    // Close in two steps, for unload's one wait over every door: Shut closes
    // and cancels at once, WaitEmpty waits as Close does until `deadline`.
    void Shut();
    bool WaitEmpty(const std::function<void()>& cancel, Deadline deadline);
    // Transfers are no longer cancelled (the door stays closed).
    void StopCancelling();
    // Lets calls in again.
    void Open();
    // While held (unload), calls are not let in, waiting ones included,
    // and StopCancelling and Open do nothing: an Oem_Init or Oem_Free that
    // unload overtook cannot open the door again. Release ends the hold
    // and opens the door (a new load).
    void Hold();
    void Release();
    // A closing whose calls did not leave in time gives the slot up: the
    // door opens again, so that new calls are not kept waiting, but
    // cancelling goes on (every transfer and pause ends at once) until
    // Reclaim, which Oem_Init calls once every call has left.
    void GiveUp();
    void Reclaim();

    // True from Close to StopCancelling: transfers and pauses end at once.
    bool Cancelling() const { return cancelling_.load(std::memory_order_acquire); }
    // A pause that ends early when the door closes; false when it did.
    bool Pause(uint32_t ms);

private:
    bool WaitEmptyLocked(std::unique_lock<std::mutex>& lock, const std::function<void()>& cancel, Deadline deadline,
                         bool stopWhenHeld);

    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    bool closed_ = false;
    bool held_ = false;
    bool givenUp_ = false;
    std::atomic<bool> cancelling_{false};
};

// The link to the programmer: the four USB pipes, the message queue, the
// reader thread and the work path. Oem_Init sets it up, Oem_Free and
// unload take it down, while the slot's door is closed (no call inside,
// the reader stopped); in between only the atomics change.
class SlotLink {
public:
    SlotNo no() const { return no_; }
    const char* workPath() const { return workPath_; }
    platform::Handle pipe(int kind) const { return usbPipe_[kind]; }
    MessageQueue& queue() { return queue_; }
    platform::Thread* reader() const { return reader_; }

    // A new link of slot `no` whose work path is `path` (length bytes, ending
    // in a backslash or given one); false when it does not fit.
    bool Start(SlotNo no, const char* path, size_t length);
    void SetPipe(int kind, platform::Handle pipe);
    bool AllPipesOpen() const;
    // Creates and closes the message queue's pipe (false as MessageQueue's).
    bool CreateQueue(SlotNo no);
    bool CloseQueueWriteEnd();
    bool CloseQueueReadEnd();
    void SetReader(platform::Thread* reader) { reader_ = reader; }
    // The reader is no longer the link's (joined, or left behind).
    platform::Thread* TakeReader();
    // Cancels every transfer on the four pipes and the queue. Unload may
    // call it while an Oem_Init or Oem_Free changes the handles.
    void CancelTransfers();
    // Closes the open USB pipes, each forgotten before it is closed; a bit
    // per pipe whose close failed.
    unsigned CloseUsbPipes();
    // Forgets the link, once its handles are closed and its reader ended.
    void Reset();

    std::atomic<int32_t> extIoState{0};
    std::atomic<int32_t> readerExited{0};
    // Set when a data request could not read or store the bytes it moved
    // since the last "Run": the operation's end is then answered a failure.
    std::atomic<int32_t> dataLost{0};

private:
    // Held while a handle is set, closed or cancelled: unload cancels
    // while Oem_Init or Oem_Free may set up or take down the link. The
    // transfers read the handles without it: they run only while the
    // link stands.
    std::mutex handles_;
    SlotNo no_ = kNoSlot;
    platform::Handle usbPipe_[4] = {};
    MessageQueue queue_;
    platform::Thread* reader_ = nullptr;
    char workPath_[kPathSize] = {};
};

// The loaded project's files and paths, used by host calls and by the
// reader's data requests alike.
struct SlotFiles {
    std::FILE* prjFile = nullptr;
    std::FILE* readBackFile[4] = {};
    char prjName[kPathSize] = {};
    char prjPath[kPathSize] = {};
    char readBackPath[4][kPathSize] = {};
    ProjectHeader prjHeader{};
    BufferTable prjBufTable{};
    int32_t seekBufIndex = 0;  // buffer of the last seek, in temp mode
};

// What is known of the slot's device: its names, the texts it reported
// (serial number, addresses) and the loaded project's configuration and
// operation names.
struct SlotDeviceInfo {
    char devPath[kPathSize] = {};
    char instanceId[kPathSize] = {};
    char devSn[kShortTextSize] = {};
    char clientIp[kShortTextSize] = {};
    char serverIp[kShortTextSize] = {};
    char opNames[kOpNameCount][kOpNameSize] = {};
    ProjectConfig prjConfig{};
};

// The running operation and its outcome.
struct SlotOperation {
    int32_t curOp = 0;
    int32_t opState = 0;  // protocol::kOp*
    int32_t retMask = 0;
    char retText[80] = {};
};

// The texts of a slot that host calls read whole.
enum class SlotText { kDevPath, kInstanceId, kDevSn, kClientIp, kServerIp };

// A slot's life (docs/design.md, "A slot's life"):
//   kClosed   no link; Oem_Init opens it              -> kOpen or kClosed
//   kOpen     the link is up                           -> kFailed, kClosing
//   kFailed   a transfer failed                         -> kClosing (Oem_Init)
//   kClosing  Oem_Init or Oem_Free takes the link down  -> kClosed
//   kGivenUp  its calls or reader did not end in time:  -> kClosing, once
//             its handles stay for them; unload leaves     Oem_Init finds
//             it alone                                     them ended
//   kHeld     unload has taken it                       -> kClosed (a load)
// Only kOpen lets commands reach the programmer.
enum class SlotState { kClosed, kOpen, kFailed, kClosing, kGivenUp, kHeld };

// One programmer's slot. Its operation, files and device info each have a
// lock, held only while the part is read or changed, never across a
// transfer or a pause, and taken through the scoped locks below in the
// declared order (docs/design.md, "Locks").
class DeviceSlot {
public:
    class OpLock;
    class FilesLock;
    class InfoLock;

    SlotLink link;
    CallGate gate;
    // Serialises Oem_Init and Oem_Free of the slot.
    TimedLock lifeLock;
    // A reader that did not end in time when the slot was given up: its
    // handles stay in `link` until Oem_Init has joined it. Kept by Reset.
    platform::Thread* leftReader = nullptr;

    SlotState State() const { return state_.load(std::memory_order_acquire); }
    bool LinkOpen() const { return State() == SlotState::kOpen; }
    // A step of the slot's life; only Oem_Init, Oem_Free and unload take
    // them, under lifeLock or with every door held.
    void SetState(SlotState state) { state_.store(state, std::memory_order_release); }
    // A transfer failed: an open link counts as failed.
    void LinkFailed();

    // Everything but the locks, the door and the state as Oem_Init starts it.
    void Reset();

    // The parts, only while their lock is held.
    SlotOperation& op() REQUIRES(opMutex_) { return op_; }
    SlotFiles& files() REQUIRES(fileMutex_) { return files_; }
    const SlotFiles& files() const REQUIRES(fileMutex_) { return files_; }
    SlotDeviceInfo& info() REQUIRES(infoMutex_) { return info_; }
    // The locks by name, for REQUIRES of functions that get a part held.
    const Mutex& opMutex() const RETURN_CAPABILITY(opMutex_) { return opMutex_; }
    const Mutex& fileMutex() const RETURN_CAPABILITY(fileMutex_) { return fileMutex_; }
    const Mutex& infoMutex() const RETURN_CAPABILITY(infoMutex_) { return infoMutex_; }

    // Copies of the device info, each made under its lock (so never called
    // with InfoLock held). Out holds outSize bytes; a longer text is cut.
    void ReadText(SlotText which, char* out, size_t outSize) const EXCLUDES(infoMutex_);
    std::string Text(SlotText which) const EXCLUDES(infoMutex_);
    void SetText(SlotText which, const char* text, size_t length) EXCLUDES(infoMutex_);
    bool HasSerial() const EXCLUDES(infoMutex_);
    // The operation name at an index; an index without an entry gives
    // "#<index>".
    void ReadOpName(int32_t index, char (&out)[kOpNameSize]) const EXCLUDES(infoMutex_);
    std::string OpName(int32_t index) const EXCLUDES(infoMutex_);

private:
    mutable Mutex opMutex_ ACQUIRED_BEFORE(fileMutex_);
    mutable Mutex fileMutex_ ACQUIRED_BEFORE(infoMutex_);  // also held while the files are used
    mutable Mutex infoMutex_;
    std::atomic<SlotState> state_{SlotState::kClosed};
    SlotOperation op_ GUARDED_BY(opMutex_);
    SlotFiles files_ GUARDED_BY(fileMutex_);
    SlotDeviceInfo info_ GUARDED_BY(infoMutex_);
};

// The scoped locks of a slot's parts: each holds its lock from construction
// to the end of its scope (Unlock and Lock let go of it for a while).
class SCOPED_CAPABILITY DeviceSlot::OpLock : public MutexLock {
public:
    explicit OpLock(DeviceSlot& slot) ACQUIRE(slot.opMutex_) : MutexLock(slot.opMutex_) {}
    ~OpLock() RELEASE() = default;
};
class SCOPED_CAPABILITY DeviceSlot::FilesLock : public MutexLock {
public:
    explicit FilesLock(DeviceSlot& slot) ACQUIRE(slot.fileMutex_) : MutexLock(slot.fileMutex_) {}
    ~FilesLock() RELEASE() = default;
};
class SCOPED_CAPABILITY DeviceSlot::InfoLock : public MutexLock {
public:
    explicit InfoLock(DeviceSlot& slot) ACQUIRE(slot.infoMutex_) : MutexLock(slot.infoMutex_) {}
    ~InfoLock() RELEASE() = default;
};

// A host call's stay in a slot, from construction to end.
class SlotCall {
public:
    explicit SlotCall(SlotNo no);
    ~SlotCall();
    SlotCall(const SlotCall&) = delete;
    SlotCall& operator=(const SlotCall&) = delete;

    // False when unload held the door: the call is not inside and answers
    // as for a closed slot.
    bool admitted() const { return admitted_; }

private:
    CallGate& gate_;
    bool admitted_;
};

// A pause of a host call or the reader; false when the slot's door closed
// meanwhile (the caller gives up what it was doing).
bool Pause(DeviceSlot& slot, uint32_t ms);
// The pause after each record and block sent in a download.
constexpr uint32_t kPauseMs = 15;

// Read-save mode of all slots: 1 "temp" (read-back files), 0 "project".
extern std::atomic<int32_t> readSaveMode;

// The slot of a valid number.
DeviceSlot& Slot(SlotNo no);

}  // namespace tvk::link
