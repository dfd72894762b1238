// Configuration refreshes at once, in threads of one process and in two
// processes, each on a project of its own: the scratch file is one
// refresh's at a time, so each takes its own device's bytes, and a refresh
// whose scratch data vanished never answers 0.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "devlib_env.h"
#include "common/log.h"
#include "platform/files.h"
#include "project/config_refresh.h"
#include "project/device_library.h"

namespace {

using tvk::ProjectConfig;
using tvk::project::FromBufferToConfig;

constexpr size_t kCfgBytesAt = 280 + ProjectConfig::kCfgBytes;
constexpr int kDevices = 8;
constexpr int kRounds = 25;
// Set in the child process of TwoProcesses to the native folder of drive C:.
constexpr char kChildVariable[] = "TVKTEST_REFRESH_CHILD";

std::string BufferData() {
    std::string data(64, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 3 + 1);
    return data;
}

// Device k takes bytes k, k + 8, k + 16 and k + 24 of buffer 0.
std::string ConfigOf(int k) {
    std::string profile = "[Number]\nnNumOfInDataBuf=4\n";
    for (int i = 0; i < 4; ++i) {
        char line[32];
        std::snprintf(line, sizeof(line), "nAddress%d=%x\n", i, k + 8 * i);
        profile += line;
    }
    return profile;
}

std::string ExpectedBytes(int k) {
    const std::string data = BufferData();
    return {data[k], data[k + 8], data[k + 16], data[k + 24]};
}

// One refresh of device k's project "C:\p<k>.prj" (native folder driveC),
// written fresh first; "" when it answered 0 with the device's bytes, else
// what went wrong.
std::string RefreshOnce(const std::string& driveC, int k) {
    const std::string name = "p" + std::to_string(k) + ".prj";
    const std::string device = "DEV" + std::to_string(k);
    devlibtest::WriteProject(driveC + "/" + name, devlibtest::ProjectFor("EPROM", device), BufferData());
    const int32_t result = FromBufferToConfig(("C:\\" + name).c_str());
    if (result != 0) return "device " + std::to_string(k) + " answered " + std::to_string(result);
    if (tvktest::ReadFile(driveC + "/" + name).substr(kCfgBytesAt, 4) != ExpectedBytes(k)) {
        return "device " + std::to_string(k) + " answered 0 without its bytes";
    }
    return "";
}

// Devices [first, first + count) refreshed kRounds times each, one thread
// per device; the first failure of each thread.
std::vector<std::string> RefreshInThreads(const std::string& driveC, int first, int count) {
    std::vector<std::string> failures(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds && failures[static_cast<size_t>(t)].empty(); ++round) {
                failures[static_cast<size_t>(t)] = RefreshOnce(driveC, first + t);
            }
        });
    }
    for (auto& t : threads) t.join();
    return failures;
}

class RefreshTogether : public ::testing::Test {
protected:
    void SetUp() override {
        tvk::log::ResetForLoad();
        // A long device list keeps the scratch file in use a while.
        std::vector<tvkdevlib::Device> devices;
        std::map<std::string, std::string> configs;
        for (int i = 0; i < 2000; ++i) devices.push_back(devlibtest::MakeDevice("FILL", "F" + std::to_string(i)));
        for (int k = 0; k < kDevices; ++k) {
            const std::string cfgName = "CFG" + std::to_string(k);
            devices.push_back(devlibtest::MakeDevice("EPROM", "DEV" + std::to_string(k), 0x21, 0, cfgName));
            configs[cfgName] = ConfigOf(k);
        }
        inst_.Make(devices, configs);
    }

    tvktest::Env env_;
    devlibtest::Installation inst_{env_};
};

TEST_F(RefreshTogether, ThreadsOfOneProcess) {
    for (const std::string& failure : RefreshInThreads(env_.drive('c'), 0, kDevices)) EXPECT_EQ(failure, "");
    EXPECT_FALSE(tvktest::FileExists(devlibtest::ScratchPath(env_)));
}

// The other process refreshes devices 4..7 while this one does 0..3.
TEST_F(RefreshTogether, TwoProcesses) {
    tvktest::ChildRun child("RefreshChild.PartOfTwoProcesses", kChildVariable, env_.drive('c'));
    for (const std::string& failure : RefreshInThreads(env_.drive('c'), 0, kDevices / 2)) EXPECT_EQ(failure, "");
    EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 0);
    for (int k = kDevices / 2; k < kDevices; ++k) {  // the child did its part
        const std::string project = env_.drive('c') + "/p" + std::to_string(k) + ".prj";
        ASSERT_TRUE(tvktest::FileExists(project)) << k;
        EXPECT_EQ(tvktest::ReadFile(project).substr(kCfgBytesAt, 4), ExpectedBytes(k)) << k;
    }
    EXPECT_FALSE(tvktest::FileExists(devlibtest::ScratchPath(env_)));
}

// The child's part of TwoProcesses, on the parent's drives and installation.
TEST(RefreshChild, PartOfTwoProcesses) {
    const char* driveC = std::getenv(kChildVariable);
    if (driveC == nullptr) GTEST_SKIP() << "run by RefreshTogether.TwoProcesses";
    tvk::log::ResetForLoad();
    for (const std::string& failure : RefreshInThreads(driveC, kDevices / 2, kDevices / 2)) EXPECT_EQ(failure, "");
}

// Another process holds the scratch file past the refresh's limit: the
// refresh answers 100 and touches neither the holder's scratch data nor
// its project; once the file is free it refreshes.
TEST_F(RefreshTogether, HolderPastTheLimitGives100) {
    const std::string scratch = devlibtest::ScratchPath(env_), project = env_.drive('c') + "/p0.prj";
    tvk::platform::PathLock* held = tvk::platform::LockPath(tvk::project::kScratchPath, 0);
    ASSERT_NE(held, nullptr);
    tvktest::WriteFile(scratch, "the holder's");
    devlibtest::WriteProject(project, devlibtest::ProjectFor("EPROM", "DEV0"), BufferData());
    const std::string before = tvktest::ReadFile(project);
    // A thread of its own: on Windows the thread that holds the lock may take it again.
    auto refresh = std::async(std::launch::async, [] { return FromBufferToConfig("C:\\p0.prj"); });
    EXPECT_EQ(refresh.get(), 100);  // after kScratchWaitMs
    EXPECT_EQ(tvktest::ReadFile(scratch), "the holder's");
    EXPECT_EQ(tvktest::ReadFile(project), before);
    std::remove(scratch.c_str());
    tvk::platform::UnlockPath(held);
    EXPECT_EQ(RefreshOnce(env_.drive('c'), 0), "");
}

// Something outside the library deletes the plain configuration as soon
// as it sees it: a refresh then fails with 100, or answers 0 with its
// bytes when it had read them before; never 0 without.
TEST_F(RefreshTogether, VanishedScratchDataIsNoSuccess) {
    const std::string scratch = devlibtest::ScratchPath(env_);
    std::atomic<bool> done{false};
    std::thread remover([&] {
        while (!done) {
            if (std::FILE* f = std::fopen(scratch.c_str(), "rb")) {
                char head[8] = {};
                const bool config = std::fread(head, 1, sizeof(head), f) == sizeof(head) &&
                                    std::string(head, sizeof(head)) == "[Number]";
                std::fclose(f);
                if (config) std::remove(scratch.c_str());
            }
        }
    });
    int failed = 0;
    for (int round = 0; round < 100; ++round) {
        const std::string failure = RefreshOnce(env_.drive('c'), round % kDevices);
        EXPECT_EQ(failure.find("without"), std::string::npos) << failure;
        if (!failure.empty()) {
            ++failed;
            EXPECT_NE(failure.find("answered 100"), std::string::npos) << failure;
        }
    }
    done = true;
    remover.join();
    EXPECT_GT(failed, 0);  // the remover met the refreshes
}

}  // namespace
