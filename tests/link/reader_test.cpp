// The reader thread's dispatch, seen from inside the slot.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "common/log.h"
#include "link/protocol.h"
#include "link/records.h"
#include "link/device.h"
#include "link/slots.h"
#include "platform/pipes.h"
#include "programmer.h"
#include "support/test_env.h"
#include "tvkapi.h"

namespace {

using namespace tvk::protocol;

using tvk::link::DeviceSlot;
using tvksim::Msg;

// Runs slot 1 against a simulated programmer and checks the reader thread's effects directly:
// trace log 0, the slot's record queue and its stored texts.
class Reader : public ::testing::Test {
protected:
    tvktest::Env env;
    std::unique_ptr<tvksim::Programmer> prog;
    DeviceSlot& slot = tvk::link::Slot(tvk::SlotNo::Device(1));

    void SetUp() override {
        tvk::link::LibraryAttach();
        prog = std::make_unique<tvksim::Programmer>(env.devices(), "p1");
        ASSERT_EQ(Oem_Init(1, 0, "c:\\w"), 1);
        ASSERT_TRUE(prog->WaitConnected());
        // Waiting for the start line ensures the reader thread runs before any test sends.
        ASSERT_TRUE(WaitTrace("Read thread 0 start..."));
    }
    void TearDown() override {
        Oem_Free(1);
        tvk::link::LibraryDetach();
    }

    // Timestamps are stripped so lines can be compared exactly.
    std::vector<std::string> TraceLines() {
        std::vector<std::string> out;
        for (const auto& l : tvktest::Lines(env.traceLog(0))) out.push_back(tvktest::StripTime(l));
        return out;
    }
    bool WaitTrace(const std::string& line) {
        return tvktest::WaitFor([&] {
            for (const auto& l : TraceLines()) {
                if (l == line) return true;
            }
            return false;
        });
    }
    // Takes one forwarded record out of the anonymous pipe, as the status
    // commands do.
    tvk::DevMsg TakeForwarded() {
        EXPECT_GT(slot.link.queue().Pending(), 0);
        tvk::DevMsg m;
        uint32_t done = 0;
        EXPECT_EQ(slot.link.queue().TryTake(&m, &done), tvk::link::MessageQueue::Taken::kRecord);
        // Each record taken from the queue is 48 bytes.
        EXPECT_EQ(done, 48u);
        return m;
    }
    std::string SlotText(tvk::link::SlotText which) { return slot.Text(which); }
};

TEST_F(Reader, OneRecordPerReadHasNoBatchLine) {
    ASSERT_TRUE(prog->SendMessage(5, 1, "hello"));
    ASSERT_TRUE(WaitTrace("m:5:1:hello "));
    // A read holding a single record writes no W:rec batch line.
    for (const auto& l : TraceLines()) EXPECT_EQ(l.find("W:rec"), std::string::npos);
}

TEST_F(Reader, TenRecordsInOneReadAreHandledInOrder) {
    std::vector<std::vector<uint8_t>> msgs;
    for (int i = 0; i < 10; ++i) msgs.push_back(Msg(kErrorReport, i, "e" + std::to_string(i)));
    ASSERT_TRUE(prog->SendMessages(msgs));
    // Pending counts forwarded records; all ten arrive in one read.
    ASSERT_TRUE(tvktest::WaitFor([&] { return slot.link.queue().Pending() == 10; }));
    const auto lines = TraceLines();
    // The batch line comes first, followed by the ten per-record lines in send order.
    const auto batch = std::find(lines.begin(), lines.end(), "W:rec 10 msgs at one time");
    ASSERT_NE(batch, lines.end());
    for (int i = 0; i < 10; ++i) {
        // The trace shows the type in hex (81 for 129), then the sub and the text, with a trailing
        // space.
        EXPECT_EQ(*(batch + 1 + i), "m:81:" + std::to_string(i) + ":e" + std::to_string(i) + " ");
        const tvk::DevMsg m = TakeForwarded();
        EXPECT_EQ(m.msgType, 129);
        EXPECT_EQ(m.msgSub, i);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.msgText)), "e" + std::to_string(i));
    }
}

TEST_F(Reader, ForwardsStatusRecordsAndCountsEach) {
    // Error and operation reports are forwarded as types 129 and 130 and are taken first in, first
    // out.
    ASSERT_TRUE(prog->SendMessages({Msg(kErrorReport, kErrorInfo, "E-12"), Msg(kOperationReport, kStartReport, "3")}));
    ASSERT_TRUE(tvktest::WaitFor([&] { return slot.link.queue().Pending() == 2; }));
    EXPECT_EQ(TakeForwarded().msgType, 129);
    EXPECT_EQ(TakeForwarded().msgType, 130);
    EXPECT_EQ(slot.link.queue().Pending(), 0);
}

TEST_F(Reader, ForwardedTextsFollowTheirTypeRules) {
    uint8_t raw[40];
    for (int i = 0; i < 40; ++i) raw[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : 0xA0 + i);
    // A text that ends at a NUL and has junk after it.
    uint8_t textThenJunk[40] = {'o', 'k', 0, 'j', 'u', 'n', 'k'};
    ASSERT_TRUE(prog->SendMessages({tvksim::MsgRaw(kAdapterReport, kAdapterReply, textThenJunk),
                                    Msg(kScaleReport, 3, "dropped"), tvksim::MsgRaw(kPayloadReport, 9, raw)}));
    ASSERT_TRUE(tvktest::WaitFor([&] { return slot.link.queue().Pending() == 3; }));
    const tvk::DevMsg adapter = TakeForwarded();
    EXPECT_EQ(std::memcmp(adapter.msgText, "ok\0\0\0\0", 6), 0);  // cut at its NUL
    const tvk::DevMsg bare = TakeForwarded();
    // The scale report is forwarded with its type (145) and its sub, but its text is cleared to
    // zeros.
    EXPECT_EQ(bare.msgType, 145);
    EXPECT_EQ(bare.msgSub, 3);
    for (uint8_t b : bare.msgText) EXPECT_EQ(b, 0);
    const tvk::DevMsg payload = TakeForwarded();
    EXPECT_EQ(payload.msgSub, 9);
    // Payload reports keep all 40 bytes, zeros included.
    EXPECT_EQ(std::memcmp(payload.msgText, raw, 40), 0);
}

TEST_F(Reader, IdentityReportStoresTheSerialNumber) {
    const struct {
        std::string text;
        std::string devSn;
    } cases[] = {
        {"AB12345678xy", "AB12345678"},
        {"xy", "AB12345678"},  // two characters or fewer keep the old serial
        {"", "AB12345678"},
        {"SECONDxy", "SECOND"},  // replaced whole
        {std::string(40, 'S'), std::string(19, 'S')},
    };
    int forwarded = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(prog->SendMessage(kStatusReport, kIdentityReport, c.text));
        ++forwarded;
        // Every identity report is forwarded, including one that leaves the serial unchanged. A
        // 40-character serial is stored as its first 19 characters.
        ASSERT_TRUE(tvktest::WaitFor([&] { return slot.link.queue().Pending() == forwarded; })) << c.text;
        EXPECT_EQ(SlotText(tvk::link::SlotText::kDevSn), c.devSn) << c.text;
    }
}

TEST_F(Reader, AddressAndExternalIoReportsAreStoredNotForwarded) {
    ASSERT_TRUE(
        prog->SendMessages({Msg(kAddressReport, kClientAddress, "10.0.0.2"),
                            Msg(kAddressReport, kServerAddress, "10.0.0.3"), Msg(kAddressReport, 4, "9.9.9.9"),
                            Msg(kAddressReport, kClientAddress, std::string(40, '7')), Msg(kExtIoReport, 7, "")}));
    ASSERT_TRUE(WaitTrace("Get ext io stat"));
    // The last client address has 40 characters and is cut to 19. The address with sub 4 does not
    // replace the server address.
    EXPECT_EQ(SlotText(tvk::link::SlotText::kClientIp), std::string(19, '7'));
    EXPECT_EQ(SlotText(tvk::link::SlotText::kServerIp), "10.0.0.3");
    // The external-IO report's sub, 7, becomes extIoState.
    EXPECT_EQ(slot.link.extIoState.load(), 7);
    // None of these reports reach the queue.
    EXPECT_EQ(slot.link.queue().Pending(), 0);
}

TEST_F(Reader, TraceNotesNameOperations) {
    {
        // InfoLock holds the slot info while the names are written.
        DeviceSlot::InfoLock held(slot);
        std::strcpy(slot.info().opNames[0], "Auto");
        std::strcpy(slot.info().opNames[15], "Last");
    }
    ASSERT_TRUE(prog->SendMessages({Msg(kStatusReport, kEndReport, "0"), Msg(kOperationReport, kStartReport, "0"),
                                    Msg(kScaleReport, 3, ""), Msg(kErrorReport, kWarningInfo, "12-too hot"),
                                    Msg(kStatusReport, kEndReport, "15"), Msg(kOperationReport, kStartReport, "16"),
                                    Msg(kStatusReport, kEndReport, "-1"), Msg(kErrorReport, kWarningInfo, "nodash")}));
    ASSERT_TRUE(tvktest::WaitFor([&] { return slot.link.queue().Pending() == 8; }));
    // Indices 0 and 15 show the stored names, while 16 and -1 have no entry and show as #n. A
    // start note is tabbed and put in brackets. A warning's unit is the number before the dash, or
    // 0 when there is none.
    const std::vector<std::string> expected = {"m:80:2:0 Auto_ok",  "m:82:1:0 \t\t\t[Auto_start]",
                                               "m:91:3: ",          "m:81:19:12-too hot WARN UNIT:12",
                                               "m:80:2:15 Last_ok", "m:82:1:16 \t\t\t[#16_start]",
                                               "m:80:2:-1 #-1_ok",  "m:81:19:nodash WARN UNIT:0"};
    const auto lines = TraceLines();
    for (const auto& e : expected) EXPECT_NE(std::find(lines.begin(), lines.end(), e), lines.end()) << e;
}

TEST_F(Reader, OtherTypesAreOnlyTraced) {
    ASSERT_TRUE(
        prog->SendMessages({Msg(5, 0, ""), Msg(135, 1, "a"), Msg(200, 2, "b"), Msg(300, 3, "c"), Msg(-1, 0, "neg")}));
    ASSERT_TRUE(WaitTrace("m:ffffffff:0:neg "));
    for (const char* l : {"m:5:0: ", "m:87:1:a ", "m:c8:2:b ", "m:12c:3:c "}) EXPECT_TRUE(WaitTrace(l)) << l;
    EXPECT_EQ(slot.link.queue().Pending(), 0);
}

TEST_F(Reader, EmptyPacketIsReadAgainAtOnce) {
    // A zero-length packet does not end the reader: readerExited stays 0 and the next message is
    // still read.
    ASSERT_TRUE(prog->SendPacket({}));
    ASSERT_TRUE(prog->SendMessage(5, 0, "after"));
    ASSERT_TRUE(WaitTrace("m:5:0:after "));
    EXPECT_EQ(slot.link.readerExited.load(), 0);
}

TEST_F(Reader, BadPacketSizesEndTheThread) {
    const struct {
        size_t size;
        std::string line;
        tvk::link::SlotState state;
    } cases[] = {
        {50, "????A ecxeption,thread exit(invalid msg size:50)", tvk::link::SlotState::kOpen},
        {47, "????A ecxeption,thread exit(invalid msg size:47)", tvk::link::SlotState::kOpen},
        // longer than one read
        {481, "????A ecxeption,thread exit(invalid msg size:-1)", tvk::link::SlotState::kFailed},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> packet(c.size, 0);
        packet[0] = 129;  // whole records inside are not dispatched either
        ASSERT_TRUE(prog->SendPacket(packet));
        ASSERT_TRUE(WaitTrace(c.line)) << c.size;
        EXPECT_EQ(slot.link.readerExited.load(), 1);
        EXPECT_EQ(slot.State(), c.state);
        EXPECT_EQ(slot.link.queue().Pending(), 0);
        // Open the slot again for the next case.
        EXPECT_EQ(Oem_Free(1), c.state == tvk::link::SlotState::kOpen ? 0 : -1);
        ASSERT_EQ(Oem_Init(1, 0, "c:\\w"), 1);  // releases a failed slot too
        // Empties the oem_t0.log file so that the next WaitTrace cannot match lines left by this
        // case.
        tvktest::WriteFile(env.drive('d') + "/oem_t0.log", "");
        // Sends to the closed connections fail until the new ones are taken.
        ASSERT_TRUE(tvktest::WaitFor([&] { return prog->SendMessage(5, 0, "ready"); }));
        ASSERT_TRUE(WaitTrace("m:5:0:ready "));
    }
}

TEST_F(Reader, FailedForwardIsNotCounted) {
    // With the queue's read end closed, every forward fails.
    slot.link.CloseQueueReadEnd();  // nobody can take records now
    ASSERT_TRUE(prog->SendMessages(
        {Msg(kStatusReport, 1, "a"), Msg(kErrorReport, kErrorInfo, "b"), Msg(kScaleReport, 1, ""), Msg(5, 0, "end")}));
    ASSERT_TRUE(WaitTrace("m:5:0:end "));
    const auto lines = TraceLines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("E: Write pipe:", 0) == 0; }),
              lines.end());
    // The write failure is expected in each of its three logged forms.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "E: write pipe"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "E:write pipe"), lines.end());
    // Forwards that failed are not counted in Pending.
    EXPECT_EQ(slot.link.queue().Pending(), 0);
    // Oem_Free reports the close of the missing read end and still succeeds.
    EXPECT_EQ(Oem_Free(1), 0);
    EXPECT_NE(env.mainLog().find("E:close rpipehandle"), std::string::npos);
}

TEST_F(Reader, ConsumerNeverWaitsOnAnEmptyPipe) {
    // 600 records are sent in batches of 1 to 10 while the consumer thread takes them.
    constexpr int kTotal = 600;
    std::thread consumer([&] {
        int taken = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (taken < kTotal && std::chrono::steady_clock::now() < end) {
            // The consumer takes only when Pending reports a record, and TakeForwarded expects
            // kRecord, so a TryTake on an empty pipe would fail the test.
            if (slot.link.queue().Pending() <= 0) {
                std::this_thread::yield();
                continue;
            }
            const tvk::DevMsg m = TakeForwarded();
            // Subs arrive in the order they were sent.
            EXPECT_EQ(m.msgSub, taken);
            ++taken;
        }
        EXPECT_EQ(taken, kTotal);
    });
    int sent = 0;
    while (sent < kTotal) {
        std::vector<std::vector<uint8_t>> batch;
        // The batch size cycles with sent % 10, so reads of many sizes occur.
        for (int i = 0; i < 1 + sent % 10 && sent < kTotal; ++i) batch.push_back(Msg(kOperationReport, sent++, "x"));
        ASSERT_TRUE(prog->SendMessages(batch));
    }
    consumer.join();
    EXPECT_EQ(slot.link.queue().Pending(), 0);
}

}  // namespace
