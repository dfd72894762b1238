// The eight device slots and the USB link of each programmer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>

#include "common/locking.h"
#include "common/project_format.h"
#include "platform/pipes.h"
#include "platform/threads.h"

namespace tvk::link {

constexpr int kSlotCount = 8;
constexpr int kOpNameCount = 16;
constexpr int kOpNameSize = 20;
constexpr int kPathSize = 256;
constexpr int kShortTextSize = 20;  // serial number and address texts

// The door of a slot's host calls. Every export call that uses a slot is
// inside for its whole length. Oem_Init, Oem_Free and unload close it:
// that cancels the transfers and pauses of the calls inside, keeps new
// calls waiting at the door, and lasts until the last call has left. So
// no call uses a handle or file that is being closed, and none carries on
// into a programmer opened later in the same slot.
class CallGate {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    void Enter();
    void Leave();

    // Closes the door and cancels: pauses end at once, `cancel` runs now and
    // every few milliseconds while calls are inside. Waits until every call
    // has left (true) or limitMs has passed (false; 0 waits for ever).
    bool Close(const std::function<void()>& cancel, uint32_t limitMs);
    // Close in two steps, for unload's one wait over every door: Shut closes
    // and cancels at once, WaitEmpty waits as Close does until `deadline`.
    void Shut();
    bool WaitEmpty(const std::function<void()>& cancel, Deadline deadline);
    // Transfers are no longer cancelled (the door stays closed).
    void StopCancelling();
    // Lets calls in again.
    void Open();
    // While held (unload), StopCancelling and Open do nothing: an Oem_Init
    // or Oem_Free that unload overtook cannot open the door again.
    void Hold(bool held);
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
    bool WaitEmptyLocked(std::unique_lock<std::mutex>& lock, const std::function<void()>& cancel,
                         const Deadline* deadline);

    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    bool closed_ = false;
    bool held_ = false;
    bool givenUp_ = false;
    std::atomic<bool> cancelling_{false};
};

// An atomic that a reset can overwrite whole: a copy takes the value.
template <typename T>
struct ResettableAtomic : std::atomic<T> {
    using std::atomic<T>::atomic;
    using std::atomic<T>::operator=;
    ResettableAtomic(const ResettableAtomic& other) noexcept : std::atomic<T>(other.load()) {}
    ResettableAtomic& operator=(const ResettableAtomic& other) noexcept {
        this->store(other.load());
        return *this;
    }
};

// The link to the programmer. Oem_Init sets it up, Oem_Free and unload
// take it down, while the slot's door is closed (no call inside, the
// reader stopped); in between only the atomics change.
struct SlotLink {
    int32_t slotIndex = 0;
    ResettableAtomic<int32_t> linkState{0};    // protocol::kLink*
    ResettableAtomic<int32_t> pendingMsgs{0};  // records in the anonymous pipe not yet taken
    ResettableAtomic<int32_t> extIoState{0};
    ResettableAtomic<int32_t> readerExited{0};
    // Set when a data request could not read or store the bytes it moved
    // since the last "Run": the operation's end is then answered a failure.
    ResettableAtomic<int32_t> dataLost{0};
    platform::Handle usbPipe[4] = {};
    platform::Handle anonPipeRead = nullptr;
    platform::Handle anonPipeWrite = nullptr;  // the reader's alone
    platform::Thread* readerThread = nullptr;
    char workPath[kPathSize] = {};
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

// One programmer's slot. Each part of its state has its lock, held only
// while the part is read or changed: never across a transfer or a pause.
struct DeviceSlot {
    Mutex fileLock;  // also held while the files are positioned, read, written or flushed
    mutable Mutex textLock;
    Mutex opLock;
    SlotLink link;
    SlotFiles files GUARDED_BY(fileLock);
    SlotDeviceInfo texts GUARDED_BY(textLock);
    SlotOperation op GUARDED_BY(opLock);
    CallGate gate;
    // Serialises Oem_Init, Oem_Free and unload of the slot (unload waits
    // for it only until its deadline).
    TimedLock lifeLock;
    // A reader that did not end in time when the slot was given up: its
    // handles stay in `link` until Oem_Init has joined it. Kept by Reset.
    platform::Thread* leftReader = nullptr;

    // Everything but the locks and the door as Oem_Init starts it.
    void Reset();
};

// A host call's stay in a slot (slotIndex 0..7), from construction to end.
class SlotCall {
public:
    explicit SlotCall(int slotIndex);
    ~SlotCall();
    SlotCall(const SlotCall&) = delete;
    SlotCall& operator=(const SlotCall&) = delete;

private:
    CallGate& gate_;
};

// A pause of a host call or the reader; false when the slot's door closed
// meanwhile (the caller gives up what it was doing).
bool Pause(DeviceSlot& slot, uint32_t ms);
// The pause after each record and block sent in a download.
constexpr uint32_t kPauseMs = 15;

// Read-save mode of all slots: 1 "temp" (read-back files), 0 "project".
extern std::atomic<int32_t> readSaveMode;

DeviceSlot& Slot(int slotIndex);

// Copies a text field of the slot under its lock; out holds outSize bytes.
void ReadSlotText(const DeviceSlot& slot, const char* field, char* out, size_t outSize);

}  // namespace tvk::link
