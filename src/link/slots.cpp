/*
 * Holds the device slots in one never-destroyed array that Slot() indexes, and implements each
 * slot's door, link and text access. A CallGate counts host calls in and out under one mutex and
 * condition variable. Closing sets the cancelling flag, which ends pauses, then runs a cancel
 * callback every 20 ms until the count reaches zero, a deadline passes or unload holds the door.
 * SlotLink guards handle changes and cancels with handles_, and DeviceSlot reads and writes its
 * parts under each part's own lock.
 */
#include "link/slots.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/bytes.h"
#include "common/lasting.h"

namespace tvk::link {
namespace {

// Never destroyed: at process exit host threads may still wait at a door.
struct AllSlots {
    // Indexed by SlotNo::index(); Slot() does no range check of its own.
    DeviceSlot slot[kSlotCount];
};
Lasting<AllSlots> slots;

// How often a closing door cancels again: on Windows a transfer that was
// entering its system call when cancelled may still block.
constexpr auto kRecancelInterval = std::chrono::milliseconds(20);

// A text of the device info and its field's size; Info is const or not.
template <typename Info>
auto* FieldOf(Info& info, SlotText which, size_t* size) {
    *size = kShortTextSize;
    // The size starts at kShortTextSize and only the two path fields raise it to kPathSize.
    switch (which) {
        case SlotText::kDevPath:
            *size = kPathSize;
            return info.devPath;
        case SlotText::kInstanceId:
            *size = kPathSize;
            return info.instanceId;
        // kDevSn breaks out to the shared return below, keeping the short size.
        case SlotText::kDevSn:
            break;
        case SlotText::kClientIp:
            return info.clientIp;
        case SlotText::kServerIp:
            return info.serverIp;
    }
    return info.devSn;
}

}  // namespace

std::atomic<int32_t> readSaveMode{1};

DeviceSlot& Slot(SlotNo no) { return slots->slot[no.index()]; }

bool CallGate::Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A held door ends the wait as well as an open one, so a call already waiting when Hold runs
    // is woken and turned away.
    changed_.wait(lock, [this] { return !closed_ || held_; });
    if (held_) return false;
    ++inside_;
    return true;
}

void CallGate::Leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --inside_;
    }
    // The notify after unlocking wakes WaitEmptyLocked, which then checks whether inside_ has
    // reached zero.
    changed_.notify_all();
}

bool CallGate::Close(const std::function<void()>& cancel, uint32_t limitMs) {
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    // Set before the notify so that a waiting Pause sees it in its predicate and returns false at
    // once.
    cancelling_.store(true, std::memory_order_release);
    changed_.notify_all();  // pauses end
    return WaitEmptyLocked(lock, cancel, deadline, true);
}

void CallGate::Shut() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        cancelling_.store(true, std::memory_order_release);
    }
    changed_.notify_all();  // pauses end
}

bool CallGate::WaitEmpty(const std::function<void()>& cancel, Deadline deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return WaitEmptyLocked(lock, cancel, deadline, false);
}

bool CallGate::WaitEmptyLocked(std::unique_lock<std::mutex>& lock, const std::function<void()>& cancel,
                               Deadline deadline, bool stopWhenHeld) {
    for (;;) {
        // The cancel runs without mutex_ so that the calls it interrupts can take the mutex in
        // Leave meanwhile.
        lock.unlock();
        cancel();
        lock.lock();
        // Each round waits at most 20 ms; with limitMs 100 the cancel runs about five times before
        // Close gives false.
        if (changed_.wait_for(lock, kRecancelInterval, [this] { return inside_ == 0; })) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Only Close stops when the door is held; unload's own WaitEmpty waits on until its
        // deadline.
        if (stopWhenHeld && held_) return false;
    }
}

void CallGate::StopCancelling() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cancelling stays on while held or given up, and only Release clears it in those states.
    if (!held_ && !givenUp_) cancelling_.store(false, std::memory_order_release);
}

void CallGate::Open() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A door that unload holds stays closed here.
        if (held_) return;
        closed_ = false;
    }
    changed_.notify_all();
}

void CallGate::Hold() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    changed_.notify_all();  // calls waiting to enter are turned away
}

void CallGate::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        givenUp_ = false;
        closed_ = false;
        cancelling_.store(false, std::memory_order_release);
    }
    changed_.notify_all();
}

void CallGate::GiveUp() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        givenUp_ = true;
        cancelling_.store(true, std::memory_order_release);
        // The door opens unless held, while cancelling stays on, so admitted calls fail their
        // transfers at once.
        if (!held_) closed_ = false;
    }
    changed_.notify_all();
}

void CallGate::Reclaim() {
    std::lock_guard<std::mutex> lock(mutex_);
    givenUp_ = false;
}

bool CallGate::Pause(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before waiting, so a pause begun while cancelling returns false
    // without waiting; true means the full time passed.
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Cancelling(); });
}

// gate_ is initialised first, by declaration order, and Enter may block here until the door opens
// or is held.
SlotCall::SlotCall(SlotNo no) : gate_(Slot(no).gate), admitted_(gate_.Enter()) {}
SlotCall::~SlotCall() {
    if (admitted_) gate_.Leave();
}

bool Pause(DeviceSlot& slot, uint32_t ms) { return slot.gate.Pause(ms); }

bool SlotLink::Start(SlotNo no, const char* path, size_t length) {
    const bool hasSlash = length > 0 && path[length - 1] == '\\';
    // Room for the path, an added backslash and the terminator: 254 bytes without a slash need 255
    // and fit; 255 bytes without a slash do not.
    if (length + (hasSlash ? 0 : 1) > kPathSize - 1) return false;
    no_ = no;
    std::memcpy(workPath_, path, length);
    if (!hasSlash) workPath_[length++] = '\\';
    workPath_[length] = '\0';
    return true;
}

void SlotLink::SetPipe(int kind, platform::Handle pipe) {
    std::lock_guard<std::mutex> held(handles_);
    usbPipe_[kind] = pipe;
}

bool SlotLink::CreateQueue(SlotNo no) {
    std::lock_guard<std::mutex> held(handles_);
    return queue_.Create(no);
}

bool SlotLink::CloseQueueWriteEnd() {
    std::lock_guard<std::mutex> held(handles_);
    return queue_.CloseWriteEnd();
}

bool SlotLink::CloseQueueReadEnd() {
    std::lock_guard<std::mutex> held(handles_);
    return queue_.CloseReadEnd();
}

bool SlotLink::AllPipesOpen() const {
    return std::all_of(std::begin(usbPipe_), std::end(usbPipe_), [](platform::Handle h) { return h != nullptr; });
}

platform::Thread* SlotLink::TakeReader() {
    platform::Thread* reader = reader_;
    reader_ = nullptr;
    return reader;
}

void SlotLink::CancelTransfers() {
    std::lock_guard<std::mutex> held(handles_);
    for (platform::Handle h : usbPipe_) platform::CancelTransfers(h);
    queue_.CancelTransfers();
}

unsigned SlotLink::CloseUsbPipes() {
    std::lock_guard<std::mutex> held(handles_);
    unsigned failed = 0;
    // Bit k stands for pipe k; each entry is cleared before its close, so the handle is never left
    // stored after it is closed.
    for (int k = 0; k < 4; ++k) {
        const platform::Handle open = usbPipe_[k];
        usbPipe_[k] = nullptr;
        if (open != nullptr && !platform::CloseHandle(open)) failed |= 1u << k;
    }
    return failed;
}

void SlotLink::Reset() {
    std::lock_guard<std::mutex> held(handles_);
    no_ = kNoSlot;
    std::fill(std::begin(usbPipe_), std::end(usbPipe_), nullptr);
    queue_.Reset();
    reader_ = nullptr;
    std::memset(workPath_, 0, sizeof(workPath_));
    extIoState = 0;
    readerExited = 0;
    dataLost = 0;
}

void DeviceSlot::LinkFailed() {
    SlotState open = SlotState::kOpen;
    // Only kOpen becomes kFailed; any other state is left as it is.
    state_.compare_exchange_strong(open, SlotState::kFailed, std::memory_order_acq_rel);
}

void DeviceSlot::Reset() {
    link.Reset();
    {
        // Each part is reset under its own lock, one at a time, so no two locks are held together.
        FilesLock held(*this);
        files_ = SlotFiles{};
    }
    {
        InfoLock held(*this);
        info_ = SlotDeviceInfo{};
    }
    OpLock held(*this);
    op_ = SlotOperation{};
}

void DeviceSlot::ReadText(SlotText which, char* out, size_t outSize) const {
    MutexLock held(infoMutex_);
    size_t size;
    const char* field = FieldOf(info_, which, &size);
    // The scan stops at the smaller of the field and the output, less one: devSn copied into 256
    // bytes gives at most 19 characters.
    CopyText(out, outSize, field, strnlen(field, std::min(size, outSize) - 1));
}

std::string DeviceSlot::Text(SlotText which) const {
    char text[kPathSize];
    // kPathSize bytes hold the longest field whole.
    ReadText(which, text, sizeof(text));
    return text;
}

void DeviceSlot::SetText(SlotText which, const char* text, size_t length) {
    MutexLock held(infoMutex_);
    size_t size;
    char* field = FieldOf(info_, which, &size);
    CopyText(field, size, text, length);
}

bool DeviceSlot::HasSerial() const {
    MutexLock held(infoMutex_);
    return info_.devSn[0] != '\0';
}

void DeviceSlot::ReadOpName(int32_t index, char (&out)[kOpNameSize]) const {
    if (index < 0 || index >= kOpNameCount) {
        // An index out of range, such as 16, gives "#16" without taking the lock.
        std::snprintf(out, sizeof(out), "#%d", index);
        return;
    }
    MutexLock held(infoMutex_);
    CopyText(out, sizeof(out), info_.opNames[index], strnlen(info_.opNames[index], kOpNameSize - 1));
}

std::string DeviceSlot::OpName(int32_t index) const {
    char name[kOpNameSize];
    ReadOpName(index, name);
    return name;
}

}  // namespace tvk::link
