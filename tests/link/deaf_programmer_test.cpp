// A programmer that listens but never takes a connection (a simulator that
// stopped serving): Oem_Init waits for it a bounded time, and the slot's
// later calls and the unload go on.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "link/link_fixture.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
using tvktest::ReturnsWithin;

TEST(DeafProgrammer, InitGivesUpInTimeAndTheSlotStaysUsable) {
    TVKTEST_POSIX_ONLY();  // a named pipe has no listen queue
    tvktest::Env env;
    auto lib = std::make_unique<tvktest::Library>();
    tvktest::DeafProgrammer deaf(env.devices(), "p1");
    // The first connections wait in the queues; Oem_Free closes them there.
    ASSERT_EQ(lib->Init(1, 0, "c:\\w"), 1);
    ASSERT_EQ(lib->Free(1), 0);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ReturnsWithin(
                      10s, [&] { return lib->Init(1, 0, "c:\\w"); }, "Oem_Init"),
                  0);
        EXPECT_EQ(tvktest::StripTime(tvktest::Lines(env.mainLog()).back()),
                  "[1] E:open dev:" + std::to_string(ETIMEDOUT) + " ");
    }
    char path[256];
    EXPECT_EQ(ReturnsWithin(
                  5s, [&] { return lib->GetDevPath(1, path); }, "Oem_GetDevPath"),
              -2);
    ReturnsWithin(
        5s, [&] { return lib->Call(1, "GetStatus").ret; }, "Oem_Call");
    EXPECT_EQ(ReturnsWithin(
                  5s, [&] { return lib->Free(1); }, "Oem_Free"),
              -1);
    ReturnsWithin(
        5s,
        [&] {
            lib.reset();
            return true;
        },
        "unload");
}

}  // namespace
