/*
 * Wraps an anonymous pipe as a queue of fixed-size report records. The reader writes each record
 * whole and only then raises an atomic count. A taker first claims one unit of that count by
 * compare-and-swap and only then reads, so a read starts only once a record is already in the
 * pipe. A failed read gives its claim back; a short read leaves it spent unless the caller counts
 * it again.
 */
#include "link/message_queue.h"

#include "common/log.h"

namespace tvk::link {

void MessageQueue::Reset() {
    read_ = nullptr;
    write_ = nullptr;
    pending_ = 0;
    no_ = kNoSlot;
}

bool MessageQueue::Create(SlotNo no) {
    no_ = no;
    return platform::CreateAnonPipe(&read_, &write_);
}

namespace {

bool CloseEnd(platform::Handle* end) {
    // Clearing the member before the close means a second close of the same end returns false and
    // never closes the handle twice.
    const platform::Handle open = *end;
    if (open == nullptr) return false;
    *end = nullptr;  // no longer the queue's before it is gone
    return platform::CloseHandle(open);
}

}  // namespace

bool MessageQueue::CloseWriteEnd() { return CloseEnd(&write_); }
bool MessageQueue::CloseReadEnd() { return CloseEnd(&read_); }

void MessageQueue::CancelTransfers() {
    platform::CancelTransfers(read_);
    platform::CancelTransfers(write_);
}

bool MessageQueue::Forward(const DevMsg& record) {
    uint8_t bytes[DevMsg::kSize];
    record.Encode(bytes);
    uint32_t done = 0;
    if (!platform::WriteHandle(write_, bytes, sizeof(bytes), &done) || done != sizeof(bytes)) return false;
    pending_.fetch_add(1);  // only once it is there: a claim never waits
    return true;
}

bool MessageQueue::Claim() {
    int32_t pending = pending_.load();
    // compare_exchange_weak reloads `pending` when it fails, so the loop retries with the fresh
    // count and stops at 0. For example, two takers who both see 1 each try 1 to 0, and only one
    // of them succeeds.
    while (pending > 0) {
        if (pending_.compare_exchange_weak(pending, pending - 1)) return true;
    }
    return false;
}

MessageQueue::Taken MessageQueue::TryTake(DevMsg* msg, uint32_t* count) {
    *count = 0;
    if (!Claim()) return Taken::kNone;
    const Taken taken = Read(msg, count);
    if (taken == Taken::kFailed) CountAgain();
    return taken;
}

MessageQueue::Taken MessageQueue::Read(DevMsg* msg, uint32_t* count) {
    uint8_t bytes[DevMsg::kSize] = {};
    *count = 0;
    if (!platform::ReadHandle(read_, bytes, DevMsg::kSize, count)) {
        log::WriteLogF(no_, "E:Read pipe:%u", platform::LastError());
        return Taken::kFailed;
    }
    *msg = DevMsg::Decode(bytes);
    return *count < DevMsg::kSize ? Taken::kShort : Taken::kRecord;
}

}  // namespace tvk::link
