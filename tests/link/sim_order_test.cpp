// The simulator hands on what the library writes in the order it was
// written, across its pipes: the link tests read the traffic so.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/pipes.h"
#include "programmer.h"
#include "support/test_env.h"

namespace {

namespace platform = tvk::platform;

TEST(SimulatorOrder, RecordsAndBulkPiecesKeepTheirOrderAcrossPipes) {
    tvktest::Env env;
    tvksim::Programmer prog(env.devices(), "p1");
    platform::Handle pipes[4] = {};
    for (int k = 0; k < 4; ++k) {
        pipes[k] = platform::OpenPipe((prog.path() + "\\PIPE0" + std::to_string(k)).c_str(), 2000);
        ASSERT_NE(pipes[k], nullptr) << k;
    }
    ASSERT_TRUE(prog.WaitConnected());

    // A record, then up to three bulk pieces of varying sizes, some empty,
    // as a download sends them; each packet carries its round and place.
    struct Sent {
        int pipe;
        size_t size;
        uint8_t tag[3];
    };
    std::vector<Sent> sent;
    std::vector<uint8_t> packet(65536);
    for (int round = 0; round < 400; ++round) {
        for (int i = 0; i <= round % 4; ++i) {
            const bool record = i == 0;
            size_t size = 32;
            if (!record) size = round % 7 == i ? 0 : static_cast<size_t>(round * 7919 + i * 104729) % 65534 + 3;
            Sent s{record ? tvksim::kCmd : tvksim::kBulkOut,
                   size,
                   {static_cast<uint8_t>(round), static_cast<uint8_t>(round >> 8), static_cast<uint8_t>(i)}};
            std::copy(s.tag, s.tag + 3, packet.begin());
            uint32_t done = 0;
            ASSERT_TRUE(platform::WriteHandle(pipes[s.pipe], packet.data(), static_cast<uint32_t>(size), &done));
            ASSERT_EQ(done, size);
            sent.push_back(s);
        }
    }
    for (size_t n = 0; n < sent.size(); ++n) {
        const auto t = prog.Next(10000);
        ASSERT_TRUE(t.has_value()) << n;
        ASSERT_EQ(t->pipe, sent[n].pipe) << n;
        ASSERT_EQ(t->data.size(), sent[n].size) << n;
        if (sent[n].size > 0) {
            ASSERT_TRUE(std::equal(sent[n].tag, sent[n].tag + 3, t->data.begin())) << n;
        }
    }
    for (auto h : pipes) platform::CloseHandle(h);
}

}  // namespace
