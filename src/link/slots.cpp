#include "link/slots.h"

#include <chrono>
#include <cstring>

#include "common/bytes.h"

namespace tvk::link {
namespace {

DeviceSlot slots[kSlotCount];

// How often a closing door cancels again: on Windows a transfer that was
// entering its system call when cancelled may still block.
constexpr auto kRecancelInterval = std::chrono::milliseconds(20);

}  // namespace

std::atomic<int32_t> readSaveMode{1};

DeviceSlot& Slot(int slotIndex) { return slots[slotIndex]; }

void CallGate::Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !closed_; });
    ++inside_;
}

void CallGate::Leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --inside_;
    }
    changed_.notify_all();
}

bool CallGate::Close(const std::function<void()>& cancel, uint32_t limitMs) {
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    cancelling_.store(true, std::memory_order_release);
    changed_.notify_all();  // pauses end
    return WaitEmptyLocked(lock, cancel, limitMs != 0 ? &deadline : nullptr);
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
    return WaitEmptyLocked(lock, cancel, &deadline);
}

bool CallGate::WaitEmptyLocked(std::unique_lock<std::mutex>& lock, const std::function<void()>& cancel,
                               const Deadline* deadline) {
    for (;;) {
        lock.unlock();
        cancel();
        lock.lock();
        if (changed_.wait_for(lock, kRecancelInterval, [this] { return inside_ == 0; })) return true;
        if (deadline != nullptr && std::chrono::steady_clock::now() >= *deadline) return false;
    }
}

void CallGate::StopCancelling() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_ && !givenUp_) cancelling_.store(false, std::memory_order_release);
}

void CallGate::Open() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_) return;
        closed_ = false;
    }
    changed_.notify_all();
}

void CallGate::Hold(bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
}

void CallGate::GiveUp() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        givenUp_ = true;
        cancelling_.store(true, std::memory_order_release);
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
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Cancelling(); });
}

SlotCall::SlotCall(int slotIndex) : gate_(slots[slotIndex].gate) { gate_.Enter(); }
SlotCall::~SlotCall() { gate_.Leave(); }

bool Pause(DeviceSlot& slot, uint32_t ms) { return slot.gate.Pause(ms); }

void DeviceSlot::Reset() {
    link = SlotLink{};
    {
        MutexLock guard(fileLock);
        files = SlotFiles{};
    }
    {
        MutexLock guard(textLock);
        texts = SlotDeviceInfo{};
    }
    MutexLock guard(opLock);
    op = SlotOperation{};
}

void ReadSlotText(const DeviceSlot& slot, const char* field, char* out, size_t outSize) {
    MutexLock guard(slot.textLock);
    CopyText(out, outSize, field, strnlen(field, outSize - 1));
}

}  // namespace tvk::link
