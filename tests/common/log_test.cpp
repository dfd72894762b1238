#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/log.h"
#include "support/test_env.h"

namespace {

using tvktest::Lines;
using tvktest::StripTime;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { tvk::log::ResetForLoad(); }
};

TEST_F(LogTest, MainLogLinesAreBytesAsSpecified) {
    tvktest::Env env;
    tvk::log::WriteLog("x", 0);
    tvk::log::WriteLog("y", 3);
    tvk::log::WriteLog("z", -4);
    const std::string log = env.mainLog();
    const std::regex expected(
        "\n\n-------- [A-Z][a-z][a-z] [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d release USB_V2\\.0\\.12\t\\[RX5Q\\]----------\n"
        "\n\\d\\d:\\d\\d:\\d\\d: x"
        "\n\\[3\\] \\d\\d:\\d\\d:\\d\\d: y"
        "\n\\[-4\\] \\d\\d:\\d\\d:\\d\\d: z");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(LogTest, TraceLogsHaveTheirOwnBanners) {
    tvktest::Env env;
    tvk::log::WriteDevLog("a", 2);
    tvk::log::WriteDevLog("b", 5);
    tvk::log::WriteDevLog("c", 2);
    tvk::log::WriteDevLog("ignored", 8);
    tvk::log::WriteDevLog("ignored", -1);
    const std::regex line2("\n\n-------- new ----------\n\n \\d\\d:\\d\\d:\\d\\d: a\n \\d\\d:\\d\\d:\\d\\d: c");
    EXPECT_TRUE(std::regex_match(env.traceLog(2), line2)) << env.traceLog(2);
    EXPECT_TRUE(std::regex_match(env.traceLog(5), std::regex("\n\n-------- new ----------\n\n \\d\\d:\\d\\d:\\d\\d: b")));
    EXPECT_FALSE(tvktest::FileExists(env.drive('d') + "/oem.log"));  // main banner still pending
    EXPECT_FALSE(tvktest::FileExists(env.drive('d') + "/oem_t8.log"));
}

// The C runtime's text mode ("a+") writes each "\n" as CR LF.
TEST_F(LogTest, LogFilesAreWindowsTextOnDisk) {
    TVKTEST_WINDOWS_ONLY();
    tvktest::Env env;
    tvk::log::WriteLog("x", 0);
    tvk::log::WriteDevLog("t", 0);
    for (const std::string name : {"/oem.log", "/oem_t0.log"}) {
        const std::string raw = tvktest::ReadFile(env.drive('d') + name);
        ASSERT_FALSE(raw.empty()) << name;
        size_t lineFeeds = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\n') continue;
            ++lineFeeds;
            EXPECT_TRUE(i > 0 && raw[i - 1] == '\r') << name << " at " << i;
        }
        EXPECT_GE(lineFeeds, 3u) << name;
    }
}

TEST_F(LogTest, DateHeaderUsesUtcDateWithoutLeadingZeros) {
    tvktest::Env env;
    tvk::log::LogDateHeader();
    EXPECT_TRUE(std::regex_match(env.mainLog(),
                                 std::regex("\n\nDATE\\([1-9]\\d?/[1-9]\\d?/\\d{4}\\)----------\n")))
        << env.mainLog();
}

TEST_F(LogTest, FallsBackToDriveC) {
    tvktest::Env env(/*withDriveD=*/false);
    tvk::log::WriteLog("to c", 1);
    tvk::log::WriteDevLog("trace to c", 0);
    EXPECT_EQ(StripTime(Lines(env.mainLog()).back()), "[1] to c");
    EXPECT_EQ(StripTime(Lines(env.traceLog(0)).back()), "trace to c");
}

// Windows always has drive C:.
TEST_F(LogTest, DropsLinesWithoutEitherDrive) {
    TVKTEST_POSIX_ONLY();
    tvktest::TempDir nowhere;
    tvktest::SetEnv("TVKAPI_DRIVES", nowhere.path() + "/missing");
    tvk::log::WriteLog("lost", 0);  // neither drive: nothing, no failure
    tvktest::SetEnv("TVKAPI_DRIVES", nowhere.path());
    tvktest::MakeDir(nowhere.path() + "/c");
    tvk::log::WriteLog("kept", 0);
    // The banner stayed pending for the first line that could be written.
    EXPECT_NE(tvktest::ReadFile(nowhere.path() + "/c/oem.log").find("release"), std::string::npos);
}

TEST_F(LogTest, DisabledLoggingTouchesNoFile) {
    tvktest::Env env;
    tvk::log::SetEnabled(false);
    tvk::log::WriteLog("x", 1);
    tvk::log::WriteDevLog("x", 1);
    tvk::log::LogDateHeader();
    EXPECT_FALSE(tvktest::FileExists(env.drive('d') + "/oem.log"));
    EXPECT_FALSE(tvktest::FileExists(env.drive('d') + "/oem_t1.log"));
}

TEST_F(LogTest, LongTextsAreCutToTheLineBuffer) {
    tvktest::Env env;
    tvk::log::WriteLog("first", 0);  // banner out of the way
    const std::string before = env.mainLog();
    tvk::log::WriteLog(std::string(1000, 'L').c_str(), 8);
    EXPECT_EQ(env.mainLog().size() - before.size(), 255u);
    tvk::log::WriteDevLog("first", 0);
    const std::string traceBefore = env.traceLog(0);
    tvk::log::WriteDevLog(std::string(1000, 'T').c_str(), 0);
    EXPECT_EQ(env.traceLog(0).size() - traceBefore.size(), 207u);
}

TEST_F(LogTest, ResetLogsEmptiesOnlyLogsOverTheLimit) {
    tvktest::Env env;
    const std::string c = env.drive('c'), d = env.drive('d');
    tvktest::WriteFile(c + "/oem.log", std::string(524288, 'a'));
    tvktest::WriteFile(d + "/oem.log", std::string(524289, 'b'));
    tvktest::WriteFile(c + "/oem_t3.log", std::string(524289, 'c'));
    tvktest::WriteFile(d + "/oem_t0.log", std::string(10, 'd'));
    tvktest::WriteFile(d + "/oem_t4.log", std::string(600000, 'e'));
    tvk::log::ResetLogs();
    EXPECT_EQ(tvktest::ReadFile(c + "/oem.log").size(), 524288u);
    EXPECT_EQ(tvktest::ReadFile(d + "/oem.log").size(), 0u);
    EXPECT_EQ(tvktest::ReadFile(c + "/oem_t3.log").size(), 0u);
    EXPECT_EQ(tvktest::ReadFile(d + "/oem_t0.log").size(), 10u);
    EXPECT_EQ(tvktest::ReadFile(d + "/oem_t4.log").size(), 600000u);  // slots 4..7 never trimmed
    EXPECT_FALSE(tvktest::FileExists(c + "/oem_t0.log"));             // nothing created
}

}  // namespace
