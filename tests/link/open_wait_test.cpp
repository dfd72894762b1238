// Oem_Init waits for a programmer that does not take its pipes only until
// the slot's door closes (Oem_Free, Oem_Init or unload of the slot).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>

#include "link/device.h"
#include "link/link_fixture.h"
#include "link/slots.h"
#include "support/test_env.h"
#include "tvkapi.h"

namespace {

using namespace std::chrono_literals;

TEST(OpenWait, EndsWhenTheSlotsDoorCloses) {
    TVKTEST_POSIX_ONLY();  // a named pipe has no listen queue
    tvktest::Env env;
    tvk::link::LibraryAttach();
    tvktest::DeafProgrammer deaf(env.devices(), "p1");
    ASSERT_EQ(Oem_Init(1, 0, "c:\\w"), 1);  // the first connections wait in the queues
    ASSERT_EQ(Oem_Free(1), 0);

    const auto inits = [&] {
        const std::string log = env.mainLog();
        size_t n = 0;
        for (size_t at = log.find("Init Workpath:"); at != std::string::npos; at = log.find("Init Workpath:", at + 1)) {
            ++n;
        }
        return n;
    };
    const size_t before = inits();
    auto init = std::async(std::launch::async, [] { return Oem_Init(1, 0, "c:\\w"); });
    // The work path is logged just before the device is opened.
    ASSERT_TRUE(tvktest::WaitFor([&] { return inits() > before; })) << env.mainLog();
    tvk::link::Slot(tvk::SlotNo::Device(1)).gate.Close([] {}, 1000);
    EXPECT_EQ(tvktest::ReturnsWithin(
                  5s, [&] { return init.get(); }, "Oem_Init"),
              0);
    // Cancelled, not timed out.
    EXPECT_EQ(tvktest::StripTime(tvktest::Lines(env.mainLog()).back()),
              "[1] E:open dev:" + std::to_string(ECANCELED) + " ");
    tvk::link::LibraryDetach();
}

}  // namespace
