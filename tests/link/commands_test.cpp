// The command interpreter through Oem_Call.
#include <chrono>
#include <regex>
#include <thread>

#include "link/link_fixture.h"
#include "link/protocol.h"

namespace {

using namespace tvk::protocol;

using tvktest::LinkTest;
using tvktest::Record;

using Commands = LinkTest;

TEST_F(Commands, FrameFailures) {
    const std::string before = env.mainLog();
    // These device numbers are outside the accepted range and are refused before anything is
    // logged.
    for (int devNo : {0, 9, -3}) {
        const auto a = lib->Call(devNo, "Ping");
        EXPECT_EQ(a.ret, -2);
        EXPECT_EQ(a.text, "ERR_INVALID_DEVNO");
        EXPECT_EQ(a.code, 0);
    }
    EXPECT_EQ(env.mainLog(), before);  // nothing logged

    // Lookup comes before the slot check: a slot never opened.
    for (const char* word : {"Pin", "Ping ", " Ping", "LoadPrjX", "", "Runs", "GetDevSn_"}) {
        const auto a = lib->Call(4, word, "x");
        EXPECT_EQ(a.ret, 1) << word;
        EXPECT_EQ(a.text, std::string("ERR_INVALID_CMD:") + word);
        EXPECT_EQ(a.code, -14);
    }
    EXPECT_TRUE(Logged("[4] f:Pin,p:x"));
    EXPECT_TRUE(Logged("[4] E:Invalid command"));

    // Lookup ignores case, so "pInG" passes. The unopened slot then gives ret -2 and code -2.
    const auto ping = lib->Call(4, "pInG");
    EXPECT_EQ(ping.ret, -2);
    EXPECT_EQ(ping.text, "ERR_DEVICE_NOT_EXIST");
    EXPECT_EQ(ping.code, -2);
    EXPECT_EQ(MainLines().back(), "[4] Device not exist");

    // BREAK on a missing device returns 0, not -2. Its last log line is the call line, with no
    // "Device not exist" line after it.
    const auto brk = lib->Call(4, "BREAK");
    EXPECT_EQ(brk.ret, 0);
    EXPECT_EQ(brk.text, "ERR_DEVICE_NOT_EXIST");
    EXPECT_EQ(brk.code, -2);
    EXPECT_EQ(MainLines().back(), "[4] f:BREAK,p:");
}

TEST_F(Commands, LibraryWideCommandsNeedNoSlot) {
    auto a = lib->Call(5, "getversion");
    EXPECT_EQ(a.text, "USB_V2.0.12\t[RX5Q]");
    EXPECT_EQ(a.ret, 0);

    // The mode name ignores case. "tmp" is refused with code -6, yet ret stays 0.
    a = lib->Call(5, "SetReadSave", "Temp");
    EXPECT_EQ(a.text, "SetReadSave_OK");
    a = lib->Call(5, "SetReadSave", "PROJECT");
    EXPECT_EQ(a.text, "SetReadSave_OK");
    a = lib->Call(5, "SetReadSave", "tmp");
    EXPECT_EQ(a.text, "ERR_INVALID_PARAMTER");
    EXPECT_EQ(a.code, -6);
    EXPECT_EQ(a.ret, 0);

    // An empty parameter turns debug logging off. The call line was still written because logging
    // was on when the call began.
    a = lib->Call(5, "Debug", "");
    EXPECT_EQ(a.text, "DisDebug_OK");
    EXPECT_TRUE(Logged("[5] f:Debug,p:"));  // written under the setting before the call
    const std::string quiet = env.mainLog();
    // The setting in force when a call begins decides whether that call is logged, so enabling is
    // silent and the next call is logged.
    a = lib->Call(5, "debug", "ENABLE");
    EXPECT_EQ(a.text, "EnDebug_OK");
    EXPECT_EQ(env.mainLog(), quiet);  // the switching call itself was not logged
    lib->Call(5, "GetVersion");
    EXPECT_EQ(MainLines().back(), "[5] f:GetVersion,p:");
}

TEST_F(Commands, PingSendsItsRecordAndPauses) {
    // The slot is opened as device 3 without an identity report. Ping still passes, because it
    // needs no identity.
    Open(/*identify=*/false, /*devNo=*/3);
    const auto start = std::chrono::steady_clock::now();
    // Each Ping pauses at least 300 ms after sending its record.
    auto a = lib->Call(3, "Ping");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(a.text, "PING_OK");
    EXPECT_EQ(a.ret, 0);
    EXPECT_EQ(a.code, 0);
    EXPECT_TRUE(Logged("[3] Ping 2 OK"));
    EXPECT_TRUE(Logged("[3]  -c 1:1:3:"));
    // A parameter of "console", in any case, sends the console variant of the record instead of
    // the plain one.
    a = lib->Call(3, "Ping", "CoNsOlE");
    EXPECT_EQ(a.text, "PING_OK");
    const auto t = Traffic();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].data, Record(kCmdPing, kPingPlain, 3, ""));
    EXPECT_EQ(t[1].data, Record(kCmdPing, kPingConsole, 3, ""));
    lib->Free(3);
}

TEST_F(Commands, IdentityCheckWaitsThenRefuses) {
    Open(/*identify=*/false);
    const auto start = std::chrono::steady_clock::now();
    auto a = lib->Call(1, "Break");
    // Without an identity the call waits at least 100 ms before refusing with code -19 and ret -1.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(a.text, "ERR_NO_PING");
    EXPECT_EQ(a.code, -19);
    EXPECT_EQ(a.ret, -1);
    EXPECT_EQ(lib->Call(1, "Ping").text, "PING_OK");  // Ping passes without identity

    // An identity report that arrives during the pause lets the call through.
    std::thread late([&] {
        // The helper thread waits until the call line is logged, so the identity arrives during
        // the call's pause and not before it.
        EXPECT_TRUE(tvktest::WaitFor([&] { return Logged("[1] f:Stop,p:"); }));  // the call has begun
        prog->SendIdentity("LATE");
    });
    a = lib->Call(1, "Stop");
    // The thread is joined first, so its own expectation has finished before the answer is
    // checked.
    late.join();
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(a.ret, 0);
}

TEST_F(Commands, RecordsGoOutByteForByte) {
    Open();
    // SelectPrj cuts its text to 19 characters. RawCmd splits "a:b:c:text" at the first three
    // colons. The first field is read as hex ("2A" is 42), and numbers outside int32 clamp to its
    // limits. Fields that do not parse or are missing read as 0 ("0xg", "5:3"), and text is cut to
    // 20 characters.
    const struct {
        const char* word;
        const char* param;
        std::vector<uint8_t> record;
    } cases[] = {
        {"Break", "ignored", Record(kCmdBreak, 0, 0, "")},
        {"SelectPrj", "abcdefghijklmnopqrstuvwxy", Record(kCmdSelectPrj, 0, 0, "abcdefghijklmnopqrs")},
        {"ConsoleRun", "run it", Record(kCmdConsoleRun, 0, 0, "run it")},
        {"RmPrj", "old.prj", Record(kCmdRmPrj, 0, 0, "old.prj")},
        {"Stop", "", Record(kCmdStop, kStopNow, 0, "")},
        {"Reset", "", Record(kCmdReset, 0, 0, "")},
        {"RawCmd", "2A:1:7:abc", Record(42, 1, 7, "abc")},
        {"RawCmd", "1:0:0:a:b", Record(1, 0, 0, "a:b")},
        {"RawCmd", ":::", Record(0, 0, 0, "")},
        {"RawCmd", "0x10:-2:+9:x", Record(16, -2, 9, "x")},
        {"RawCmd", "ffffffffff:99999999999:-99999999999:", Record(0x7fffffff, 0x7fffffff, -2147483647 - 1, "")},
        {"RawCmd", "12345678901234567890AB:1:1:t", Record(0x7fffffff, 1, 1, "t")},
        {"RawCmd", "1:2:3:abcdefghijklmnopqrstuvwxyz", Record(1, 2, 3, "abcdefghijklmnopqrst")},
        {"RawCmd", "5:3", Record(5, 3, 0, "")},  // missing fields read as 0
        {"RawCmd", "", Record(0, 0, 0, "")},
        {"RawCmd", " 0xg:7x:12abc:", Record(0, 7, 12, "")},
    };
    for (const auto& c : cases) {
        const auto a = lib->Call(1, c.word, c.param);
        EXPECT_EQ(a.text, "") << c.word << " " << c.param;
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.ret, 0);
        auto t = prog->Next();
        ASSERT_TRUE(t.has_value()) << c.word << " " << c.param;
        // Every record goes out on the command pipe.
        EXPECT_EQ(t->pipe, tvksim::kCmd);
        EXPECT_EQ(t->data, c.record) << c.word << " " << c.param;
    }
    EXPECT_TRUE(Logged("[1] break operation"));
    EXPECT_TRUE(Logged("[1] reset sub system"));
    EXPECT_TRUE(Logged("[1]  -c 2a:1:7:abc"));
    EXPECT_TRUE(Logged("[1]  -c 1:2:3:abcdefghijklmnopqrst"));  // 20 characters, no NUL
}

TEST_F(Commands, FailedTransferIsToldByTheNextCommand) {
    Open();
    prog->DisconnectPipe(tvksim::kCmd);
    ASSERT_TRUE(prog->WaitPipeClosed(tvksim::kCmd));
    // With the command pipe gone, the first Break still answers normally. The failure only shows
    // as a timed "send cmd err" log line.
    auto a = lib->Call(1, "Break");
    EXPECT_EQ(a.text, "");
    EXPECT_EQ(a.ret, 0);
    EXPECT_TRUE(std::regex_search(env.mainLog(), std::regex(R"(\[1\] \d\d:\d\d:\d\d: send cmd err:\d+)")));
    // The next command finds the link failed and answers as if the device did not exist.
    a = lib->Call(1, "Break");
    EXPECT_EQ(a.text, "ERR_DEVICE_NOT_EXIST");
    EXPECT_EQ(a.code, -2);
    a = lib->Call(1, "Ping");
    EXPECT_EQ(a.ret, -2);
}

TEST_F(Commands, PingRecordNotSentAnswersPingErr) {
    Open();
    prog->DisconnectPipe(tvksim::kCmd);
    ASSERT_TRUE(prog->WaitPipeClosed(tvksim::kCmd));
    // Ping reports the failed send itself: PING_ERR with code -2 and ret 0, plus the "E:ping"
    // line.
    const auto a = lib->Call(1, "Ping");
    EXPECT_EQ(a.text, "PING_ERR");
    EXPECT_EQ(a.code, -2);
    EXPECT_EQ(a.ret, 0);
    EXPECT_EQ(MainLines().back(), "[1] E:ping");
}

TEST_F(Commands, LongAndMissingTextsAreBounded) {
    const std::string longWord(5000, 'W'), longParam(5000, 'P');
    const auto a = lib->Call(2, longWord.c_str(), longParam.c_str());
    // The answer echoes the whole 5000-character word, while the log line is cut.
    EXPECT_EQ(a.text, "ERR_INVALID_CMD:" + longWord);
    const auto lines = tvktest::Lines(env.mainLog());
    EXPECT_EQ(lines[lines.size() - 2].size(), 255u - 1);  // "\n" + 254 characters, cut

    char result[80];
    int32_t code = 7;
    // A null parameter is read as empty text, which SetReadSave refuses.
    EXPECT_EQ(lib->CallFn(2, "SetReadSave", nullptr, result, &code), 0);  // null parameter: empty text
    EXPECT_STREQ(result, "ERR_INVALID_PARAMTER");
    // Null answer places are accepted, and the return values stay the same as with real places.
    EXPECT_EQ(lib->CallFn(2, "GetVersion", "", nullptr, nullptr), 0);      // no answer places: nothing written
    EXPECT_EQ(lib->CallFn(2, longWord.c_str(), "", nullptr, nullptr), 1);  // nor for an unknown word
    // A null word is read as an empty word, so it is refused with nothing after the colon.
    EXPECT_EQ(lib->CallFn(2, nullptr, "", result, &code), 1);
    EXPECT_STREQ(result, "ERR_INVALID_CMD:");
}

}  // namespace
