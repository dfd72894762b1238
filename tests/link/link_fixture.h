// An opened programmer behind the loaded library, for command tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "programmer.h"
#include "link/protocol.h"
#include "support/test_env.h"

namespace tvktest {

class LinkTest : public ::testing::Test {
protected:
    Env env;
    std::unique_ptr<Library> lib = std::make_unique<Library>();
    std::unique_ptr<tvksim::Programmer> prog;
    std::string work = env.drive('c') + "/work";

    // Opens device 1 with work path c:\work; identified unless asked not to.
    void Open(bool identify = true, int devNo = 1) {
        MakeDir(work);
        for (int i = 1; i < devNo; ++i)
            extra.push_back(std::make_unique<tvksim::Programmer>(env.devices(), "p" + std::to_string(i)));
        prog = std::make_unique<tvksim::Programmer>(env.devices(), "p" + std::to_string(devNo));
        ASSERT_EQ(lib->Init(devNo, 0, "c:\\work"), 1);
        ASSERT_TRUE(prog->WaitConnected());
        if (identify) Identify(devNo);
    }

    // Sends the identity report and waits until the reader has handled it.
    // The trace log outlives Oem_Free, so the mark it waits for is new.
    void Identify(int devNo = 1) {
        const std::string mark = "sync" + std::to_string(++syncs);
        ASSERT_TRUE(
            prog->SendMessages({tvksim::Msg(tvk::protocol::kStatusReport, tvk::protocol::kIdentityReport, "SN0042xx"),
                                tvksim::Msg(5, 0, mark)}));
        ASSERT_TRUE(WaitFor([&] { return env.traceLog(devNo - 1).find("m:5:0:" + mark + " ") != std::string::npos; }));
        // The report is forwarded like any status report: take it out.
        ASSERT_EQ(lib->Call(devNo, "GetStatus").text, "Dump_Msg");
        prog->ClearTraffic();
    }

    // Every packet the library sent, until the line stays quiet.
    std::vector<tvksim::Transfer> Traffic(int quietMs = 300) {
        std::vector<tvksim::Transfer> out;
        while (auto t = prog->Next(quietMs)) out.push_back(*t);
        return out;
    }

    std::vector<std::string> MainLines() {
        std::vector<std::string> out;
        for (const auto& l : Lines(env.mainLog())) out.push_back(StripTime(l));
        return out;
    }
    bool Logged(const std::string& line) {
        const auto lines = MainLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Loads a project through "LoadPrj" and drops what the download sent.
    void Load(const std::string& name = "a.prj") {
        ASSERT_EQ(lib->Call(1, "LoadPrj", name.c_str()).text, "LOADPRJ_OK");
        Traffic(150);
    }

    // Waits until the reader has handled everything sent before.
    void Sync(int devNo = 1) {
        const std::string mark = "sync" + std::to_string(++syncs);
        ASSERT_TRUE(prog->SendMessage(5, 0, mark));
        ASSERT_TRUE(WaitFor([&] { return env.traceLog(devNo - 1).find("m:5:0:" + mark + " ") != std::string::npos; }));
    }
    int syncs = 0;

    void TearDown() override {
        lib->Free(1);
        lib.reset();
    }

    std::vector<std::unique_ptr<tvksim::Programmer>> extra;
};

// Runs body on a thread of its own and returns its result. A body that has
// not returned within the limit would hang the test for ever: the program
// ends at once with a message.
template <typename Body>
auto ReturnsWithin(std::chrono::milliseconds limit, Body body, const char* what = "a call") -> decltype(body()) {
    std::packaged_task<decltype(body())()> task(std::move(body));
    auto result = task.get_future();
    // Joined, not detached: mingw's thread library can hang a new thread
    // while a detached one ends.
    std::thread worker(std::move(task));
    if (result.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %lld ms\n", what, static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(3);
    }
    worker.join();
    return result.get();
}

// The 32 bytes of a command record.
inline std::vector<uint8_t> Record(int32_t code, int32_t sub, int32_t value, const std::string& text) {
    std::vector<uint8_t> r(32, 0);
    for (int i = 0; i < 4; ++i) {
        r[i] = static_cast<uint8_t>(static_cast<uint32_t>(code) >> (8 * i));
        r[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(sub) >> (8 * i));
        r[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    }
    std::copy(text.begin(), text.begin() + static_cast<long>(std::min<size_t>(text.size(), 20)), r.begin() + 12);
    return r;
}

}  // namespace tvktest
