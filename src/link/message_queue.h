// The reports a slot's reader forwards to its host calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/slot_no.h"
#include "link/records.h"
#include "platform/pipes.h"

namespace tvk::link {

// An anonymous pipe of 48-byte records and the count of records in it that
// no call has claimed yet (docs/design.md, "The message queue"). The reader
// alone writes; a host call claims a record before it reads one, so its
// read never waits and two calls never read the same record.
class MessageQueue {
public:
    enum class Taken {
        kNone,     // no record was there
        kRecord,   // *msg holds the record
        kShort,    // the read returned fewer than 48 bytes (*count)
        kFailed,   // the read failed (logged); a claimed record counts again
        kStopped,  // `idle` ended the wait
    };
    // What a waiting take does after a look that found no record.
    enum class Idle {
        kLookAgain,
        kStop,
        kReadAnyway,  // the door closed: the cancelled read fails at once
    };

    MessageQueue() = default;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Forgets the pipe and the count, once both ends are closed.
    void Reset();

    // Creates the pipe of the slot; false with LastError().
    bool Create(SlotNo no);
    // Close an end; false when it was not open or its close failed.
    bool CloseWriteEnd();
    bool CloseReadEnd();
    void CancelTransfers();

    // The reader's: writes the record and counts it once it is there.
    bool Forward(const DevMsg& record);

    // Takes the next record if one is there; never waits. A short read
    // leaves the record counted off.
    Taken TryTake(DevMsg* msg, uint32_t* count);
    // Records forwarded and not yet claimed.
    int32_t Pending() const { return pending_.load(); }
    // A record taken short counts again.
    void CountAgain() { pending_.fetch_add(1); }

    // Takes the next record, calling `idle` (which pauses) after each look
    // that found none. Records already forwarded are taken before `idle`
    // can end the wait.
    template <typename IdleFn>
    Taken Take(DevMsg* msg, uint32_t* count, IdleFn idle) {
        for (;;) {
            const Taken taken = TryTake(msg, count);
            if (taken != Taken::kNone) return taken == Taken::kShort ? Taken::kRecord : taken;
            switch (idle()) {
                case Idle::kLookAgain:
                    continue;
                case Idle::kStop:
                    return Taken::kStopped;
                case Idle::kReadAnyway: {
                    // A record that came meanwhile is claimed as usual.
                    const Taken last = TryTake(msg, count);
                    if (last != Taken::kNone) return last == Taken::kShort ? Taken::kRecord : last;
                    return Read(msg, count) == Taken::kFailed ? Taken::kFailed : Taken::kRecord;
                }
            }
        }
    }

private:
    bool Claim();
    // Reads one record, claimed or not; logs a failed read.
    Taken Read(DevMsg* msg, uint32_t* count);

    platform::Handle read_ = nullptr;
    platform::Handle write_ = nullptr;
    std::atomic<int32_t> pending_{0};
    SlotNo no_ = kNoSlot;
};

}  // namespace tvk::link
