// The number of a programmer's slot.
#pragma once

#include <cstdint>

namespace tvk {

// Hosts and logs number the slots 1..8 (the device number), the slot
// arrays 0..7 (the index). One type holds both, so neither can be taken
// for the other. A device number a host gave is kept as given, in range
// or not: the logs show it.
class SlotNo {
public:
    static constexpr int32_t kCount = 8;

    static constexpr SlotNo Device(int32_t devNo) { return SlotNo(devNo); }
    // Any index past the last gives one invalid number (no overflow).
    static constexpr SlotNo Index(int32_t index) { return SlotNo(index < kCount ? index + 1 : kCount + 1); }

    constexpr int32_t devNo() const { return devNo_; }
    constexpr int32_t index() const { return devNo_ - 1; }
    constexpr bool valid() const { return devNo_ >= 1 && devNo_ <= kCount; }

private:
    explicit constexpr SlotNo(int32_t devNo) : devNo_(devNo) {}
    int32_t devNo_;
};

// Main-log lines that belong to no slot.
constexpr SlotNo kNoSlot = SlotNo::Device(0);

}  // namespace tvk
