// A programmer that stalls or goes away in the middle of a transfer, and
// Oem_Free or Oem_Init from another thread meanwhile: no call hangs, none
// uses what has been closed.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "link/link_fixture.h"
#include "link/protocol.h"
#include "project_builder.h"

namespace {

using namespace tvk::protocol;

using namespace std::chrono_literals;
using tvkprj::Pattern;
using tvkprj::ProjectBuilder;
using tvktest::LinkTest;
using tvktest::ReturnsWithin;

// A latch the simulator's thread waits on: while it waits, the programmer
// reads none of its pipes.
class Hold {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return entered_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

class Stalls : public LinkTest {
protected:
    std::string prj = work + "/a.prj";
    std::vector<uint8_t> buf0 = Pattern(8 << 20, 5);  // far more than the pipe holds

    void WriteProject() {
        ProjectBuilder b;
        b.OpList("Read").BufCount(1).Buf0Mode(1).Buffer(0, 2000, buf0);
        ASSERT_TRUE(b.Write(prj));
    }
    bool Traced(const std::string& text) { return env.traceLog(0).find(text) != std::string::npos; }

    // The bytes of buffer 0 in a download's traffic.
    std::vector<uint8_t> SentBuffer0() {
        std::vector<uint8_t> sent;
        bool inBuffer = false;
        for (const auto& t : Traffic()) {
            if (t.pipe == tvksim::kCmd) inBuffer = tvksim::DecodeCommand(t.data).sub == kDownloadBuffer0;
            else if (inBuffer) sent.insert(sent.end(), t.data.begin(), t.data.end());
        }
        return sent;
    }

    // Starts "LoadPrj" on a thread of its own; the programmer stops reading
    // when the download's first record arrives, after running `atFirst`.
    std::future<tvktest::Library::Answer> StalledLoad(Hold& hold, std::function<void()> atFirst = {}) {
        prog->OnCommand([&hold, atFirst](tvksim::Programmer&, const tvksim::Command& c) {
            if (c.code != kCmdDownload || c.sub != kDownloadConfig) return;
            if (atFirst) atFirst();
            hold.Wait();
        });
        return std::async(std::launch::async, [this] { return lib->Call(1, "LoadPrj", "a.prj"); });
    }
};

// The report closes the operation's files; the receive request that
// follows never gets its data, so the reader stays in the bulk-in read.
TEST_F(Stalls, ReceiveThatNeverComesHoldsNoHostCall) {
    const struct {
        int32_t type, sub;
        const char* text;
        const char* answer;
    } reports[] = {
        {128, 2, "1", "Read_ok"},
        {129, 20, "", "ERR_PIN_POOR_CONNECT"},
        {129, 1, "1:0004:bad cell-3", "Read_fail"},
    };
    Open();
    WriteProject();
    Load();
    for (const auto& r : reports) {
        SCOPED_TRACE(r.answer);
        ASSERT_EQ(lib->Call(1, "Run", "read").text, "Read_start");
        Traffic(100);
        ASSERT_TRUE(prog->SendMessage(r.type, r.sub, r.text));
        Sync();
        const size_t receives = tvktest::Lines(env.traceLog(0)).size();
        ASSERT_TRUE(prog->SendMessage(kReceiveRequest, 100, ""));
        ASSERT_TRUE(tvktest::WaitFor([&] { return tvktest::Lines(env.traceLog(0)).size() > receives + 1; }));
        ASSERT_TRUE(Traced(" req bulk from sub"));

        EXPECT_EQ(ReturnsWithin(
                      5s, [&] { return lib->Call(1, "GetStatus").text; }, "GetStatus"),
                  r.answer);
        EXPECT_EQ(ReturnsWithin(
                      5s, [&] { return lib->Call(1, "Run", "read").text; }, "Run"),
                  "Read_start");
        uint8_t bytes[4] = {1, 2, 3, 4};
        auto writebuf = reinterpret_cast<decltype(&::Oem_Writebuf)>(lib->Symbol("Oem_Writebuf"));
        auto readbuf = reinterpret_cast<decltype(&::Oem_Readbuf)>(lib->Symbol("Oem_Readbuf"));
        EXPECT_EQ(ReturnsWithin(
                      5s, [&] { return writebuf(0, 0, 16, 4, bytes); }, "Oem_Writebuf"),
                  0);
        EXPECT_EQ(ReturnsWithin(
                      5s, [&] { return readbuf(0, 0, 16, 4, bytes); }, "Oem_Readbuf"),
                  0);
        EXPECT_EQ(ReturnsWithin(
                      10s, [&] { return lib->Call(1, "LoadPrj", "a.prj").text; }, "LoadPrj"),
                  "LOADPRJ_OK");
        Traffic(100);
        ASSERT_TRUE(prog->SendBulkIn(std::vector<uint8_t>(100, 0x11)));  // the reader goes on
        Sync();
    }
}

// The reader serves a request that comes in the middle of a download at
// once, and the download still sends the project's bytes.
TEST_F(Stalls, DownloadLetsTheReaderServeRequests) {
    Open();
    WriteProject();
    std::atomic<bool> served{false};
    Hold hold;
    auto load = StalledLoad(hold, [&] {
        prog->SendMessage(kSeekRequest, 0, "40");
        served = tvktest::WaitFor([&] { return Traced("Seek logical:64 "); }, 3s);
    });
    ASSERT_TRUE(hold.WaitEntered());
    hold.Release();
    EXPECT_TRUE(served);
    ASSERT_EQ(load.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(load.get().text, "LOADPRJ_OK");
    EXPECT_TRUE(SentBuffer0() == buf0);
}

// The buffer exports open and close the slot's project stream; a download
// meanwhile still sends the file's bytes, byte for byte.
TEST_F(Stalls, DownloadSendsTheFileWhileOtherCallsCloseTheSlotsStream) {
    Open();
    WriteProject();
    Load();
    auto readbuf = reinterpret_cast<decltype(&::Oem_Readbuf)>(lib->Symbol("Oem_Readbuf"));
    std::atomic<bool> stop{false};
    std::thread other([&] {
        uint8_t bytes[4];
        while (!stop) {
            readbuf(0, 0, 0, sizeof(bytes), bytes);
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto answer = lib->Call(1, "LoadPrj", "a.prj");
    stop = true;
    other.join();
    EXPECT_EQ(answer.text, "LOADPRJ_OK");
    EXPECT_TRUE(SentBuffer0() == buf0);
}

// Every wait for a report ends with its failure answer soon after the
// programmer goes away, with or without a time limit.
TEST_F(Stalls, WaitsEndWhenTheProgrammerGoesAway) {
    const struct {
        const char* command;
        const char* param;
        const char* logged;
        int code;
    } cases[] = {{"WaitForRet", "0", "[1] f:WaitForRet,p:0", -15},
                 {"WaitForRet", "60", "[1] f:WaitForRet,p:60", -15},
                 {"AdapterInf", "", "[1] f:AdapterInf,p:", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.param);
        Open();
        WriteProject();
        Load();
        ASSERT_EQ(lib->Call(1, "Run", "read").text, "Read_start");
        auto wait = std::async(std::launch::async, [&] { return lib->Call(1, c.command, c.param); });
        ASSERT_TRUE(tvktest::WaitFor([&] { return Logged(c.logged); }));
        prog.reset();  // the programmer goes away: every pipe closes
        ASSERT_EQ(wait.wait_for(1500ms), std::future_status::ready);
        const auto answer = wait.get();
        EXPECT_EQ(answer.text, "ERR_GETMSG");
        EXPECT_EQ(answer.code, c.code);
        EXPECT_TRUE(Logged("[1] E:link lost"));
        lib->Free(1);
    }
}

// Oem_Free of a slot whose link failed still ends the calls inside.
TEST_F(Stalls, FreeOfAFailedSlotEndsTheCallsInside) {
    Open();
    WriteProject();
    Hold hold;
    auto load = StalledLoad(hold);
    ASSERT_TRUE(hold.WaitEntered());
    prog->DisconnectPipe(tvksim::kMsg);  // the reader's read fails: the link has failed
    ASSERT_TRUE(tvktest::WaitFor([&] { return Logged("[1] rev msg error:0") || Traced("thread exit"); }));
    EXPECT_EQ(ReturnsWithin(
                  5s, [&] { return lib->Free(1); }, "Oem_Free"),
              -1);
    ASSERT_EQ(load.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(load.get().text, "ERR_LOADPRJ_FAIL");
    hold.Release();
    prog->OnCommand({});
    prog.reset();  // its thread leaves the hold before the hold goes
}

// Oem_Free or Oem_Init from another thread ends a download that the
// programmer does not take, also while the reader serves a request.
TEST_F(Stalls, FreeOrInitEndsAStalledDownload) {
    const struct {
        const char* name;
        bool seekMeanwhile;
        bool byInit;
    } cases[] = {{"free", false, false}, {"free while the reader seeks", true, false}, {"init", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        WriteProject();
        Hold hold;
        auto load = StalledLoad(hold, [&] {
            if (c.seekMeanwhile) prog->SendMessage(kSeekRequest, 0, "40");
        });
        ASSERT_TRUE(hold.WaitEntered());
        if (c.seekMeanwhile) {
            ASSERT_TRUE(tvktest::WaitFor([&] { return Traced("m:83:0:40 "); }));
        }
        if (c.byInit) {
            EXPECT_EQ(ReturnsWithin(
                          5s, [&] { return lib->Init(1, 0, "c:\\work"); }, "Oem_Init"),
                      1);
        } else {
            EXPECT_EQ(ReturnsWithin(
                          5s, [&] { return lib->Free(1); }, "Oem_Free"),
                      0);
            EXPECT_TRUE(Logged("[1] pipe,thread,dev close ok!"));
        }
        ASSERT_EQ(load.wait_for(5s), std::future_status::ready);
        const auto answer = load.get();
        EXPECT_EQ(answer.text, "ERR_LOADPRJ_FAIL");
        EXPECT_EQ(answer.code, -11);
        hold.Release();
        prog->OnCommand({});
        lib->Free(1);
        ASSERT_TRUE(prog->WaitDisconnected());
        prog.reset();
    }
}

// A wait for the end of an operation without a time limit ends too.
TEST_F(Stalls, FreeEndsAWaitWithoutLimit) {
    Open();
    WriteProject();
    Load();
    ASSERT_EQ(lib->Call(1, "Run", "read").text, "Read_start");
    auto wait = std::async(std::launch::async, [this] { return lib->Call(1, "WaitForRet", "0"); });
    ASSERT_TRUE(tvktest::WaitFor([&] { return Logged("[1] f:WaitForRet,p:0"); }));
    EXPECT_EQ(ReturnsWithin(
                  5s, [&] { return lib->Free(1); }, "Oem_Free"),
              0);
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    const auto answer = wait.get();
    EXPECT_EQ(answer.text, "ERR_GETMSG");
    EXPECT_EQ(answer.code, -15);
}

}  // namespace
