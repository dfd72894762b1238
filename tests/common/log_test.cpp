#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include "common/log.h"
#include "support/test_env.h"

namespace {

using tvktest::Lines;
using tvktest::StripTime;

// A log as text: CR LF lines (Windows) read as "\n" lines.
std::string LogText(const std::string& path) {
    std::string text = tvktest::ReadFile(path);
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    return text;
}

// The lines of a log without their time stamps; the banners and date
// headers, checked, as "<release>", "<new>" and "<date>".
std::vector<std::string> Texts(const std::string& path) {
    static const std::regex release(
        "-------- [A-Z][a-z][a-z] [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d release USB_V2\\.0\\.12\t\\[RX5Q\\]----------");
    static const std::regex date("DATE\\([1-9]\\d?/[1-9]\\d?/\\d{4}\\)----------");
    std::vector<std::string> texts;
    for (const std::string& line : Lines(LogText(path))) {
        if (std::regex_match(line, release)) texts.push_back("<release>");
        else if (line == "-------- new ----------") texts.push_back("<new>");
        else if (std::regex_match(line, date)) texts.push_back("<date>");
        else texts.push_back(StripTime(line));
    }
    return texts;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { tvk::log::ResetForLoad(); }
};

TEST_F(LogTest, MainLogLinesAreBytesAsSpecified) {
    tvktest::Env env;
    tvk::log::WriteLog(tvk::kNoSlot, "x");
    tvk::log::WriteLog(tvk::SlotNo::Device(3), "y");
    tvk::log::WriteLog(tvk::SlotNo::Device(-4), "z");
    const std::string log = env.mainLog();
    const std::regex expected(
        "\n\n-------- [A-Z][a-z][a-z] [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d release "
        "USB_V2\\.0\\.12\t\\[RX5Q\\]----------\n"
        "\n\\d\\d:\\d\\d:\\d\\d: x"
        "\n\\[3\\] \\d\\d:\\d\\d:\\d\\d: y"
        "\n\\[-4\\] \\d\\d:\\d\\d:\\d\\d: z");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(LogTest, TraceLogsHaveTheirOwnBanners) {
    tvktest::Env env;
    tvk::log::WriteDevLog(tvk::SlotNo::Index(2), "a");
    tvk::log::WriteDevLog(tvk::SlotNo::Index(5), "b");
    tvk::log::WriteDevLog(tvk::SlotNo::Index(2), "c");
    tvk::log::WriteDevLog(tvk::SlotNo::Index(8), "ignored");
    tvk::log::WriteDevLog(tvk::SlotNo::Index(-1), "ignored");
    const std::regex line2("\n\n-------- new ----------\n\n \\d\\d:\\d\\d:\\d\\d: a\n \\d\\d:\\d\\d:\\d\\d: c");
    EXPECT_TRUE(std::regex_match(env.traceLog(2), line2)) << env.traceLog(2);
    EXPECT_TRUE(
        std::regex_match(env.traceLog(5), std::regex("\n\n-------- new ----------\n\n \\d\\d:\\d\\d:\\d\\d: b")));
    EXPECT_FALSE(tvktest::FileExists(env.drive('d') + "/oem.log"));  // main banner still pending
    EXPECT_FALSE(tvktest::FileExists(env.drive('d') + "/oem_t8.log"));
}

// The C runtime's text mode ("a+") writes each "\n" as CR LF.
TEST_F(LogTest, LogFilesAreWindowsTextOnDisk) {
    TVKTEST_WINDOWS_ONLY();
    tvktest::Env env;
    tvk::log::WriteLog(tvk::kNoSlot, "x");
    tvk::log::WriteDevLog(tvk::SlotNo::Index(0), "t");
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
    EXPECT_TRUE(std::regex_match(env.mainLog(), std::regex("\n\nDATE\\([1-9]\\d?/[1-9]\\d?/\\d{4}\\)----------\n")))
        << env.mainLog();
}

TEST_F(LogTest, FallsBackToDriveC) {
    tvktest::Env env(/*withDriveD=*/false);
    tvk::log::WriteLog(tvk::SlotNo::Device(1), "to c");
    tvk::log::WriteDevLog(tvk::SlotNo::Index(0), "trace to c");
    EXPECT_EQ(StripTime(Lines(env.mainLog()).back()), "[1] to c");
    EXPECT_EQ(StripTime(Lines(env.traceLog(0)).back()), "trace to c");
}

// Windows always has drive C:.
TEST_F(LogTest, DropsLinesWithoutEitherDrive) {
    TVKTEST_POSIX_ONLY();
    tvktest::TempDir nowhere;
    tvktest::SetEnv("TVKAPI_DRIVES", nowhere.path() + "/missing");
    tvk::log::WriteLog(tvk::kNoSlot, "lost");  // neither drive: nothing, no failure
    tvktest::SetEnv("TVKAPI_DRIVES", nowhere.path());
    tvktest::MakeDir(nowhere.path() + "/c");
    tvk::log::WriteLog(tvk::kNoSlot, "kept");
    // The banner stayed pending for the first line that could be written.
    EXPECT_NE(tvktest::ReadFile(nowhere.path() + "/c/oem.log").find("release"), std::string::npos);
}

TEST_F(LogTest, DisabledLoggingTouchesNoFile) {
    tvktest::Env env;
    tvk::log::SetEnabled(false);
    tvk::log::WriteLog(tvk::SlotNo::Device(1), "x");
    tvk::log::WriteDevLog(tvk::SlotNo::Index(1), "x");
    tvk::log::LogDateHeader();
    EXPECT_FALSE(tvktest::FileExists(env.drive('d') + "/oem.log"));
    EXPECT_FALSE(tvktest::FileExists(env.drive('d') + "/oem_t1.log"));
}

TEST_F(LogTest, LongTextsAreCutToTheLineBuffer) {
    tvktest::Env env;
    tvk::log::WriteLog(tvk::kNoSlot, "first");  // banner out of the way
    const std::string before = env.mainLog();
    tvk::log::WriteLog(tvk::SlotNo::Device(8), std::string(1000, 'L').c_str());
    EXPECT_EQ(env.mainLog().size() - before.size(), 255u);
    tvk::log::WriteDevLog(tvk::SlotNo::Index(0), "first");
    const std::string traceBefore = env.traceLog(0);
    tvk::log::WriteDevLog(tvk::SlotNo::Index(0), std::string(1000, 'T').c_str());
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

// The bytes that a call appends to a log, with the time of day as "T".
std::string Appended(const std::string& path, const std::function<void()>& call) {
    const size_t before = LogText(path).size();
    call();
    return std::regex_replace(LogText(path).substr(before), std::regex("\\d\\d:\\d\\d:\\d\\d"), "T");
}

// Formatted texts go into the line as plain ones do: cut at the same byte,
// and ended by a NUL that the format produced.
TEST_F(LogTest, FormattedTextsAreCutLikePlainOnes) {
    tvktest::Env env;
    const std::string mainLog = env.drive('d') + "/oem.log", traceLog = env.drive('d') + "/oem_t6.log";
    tvk::log::WriteLog(tvk::kNoSlot, "first");  // banners out of the way
    tvk::log::WriteDevLog(tvk::SlotNo::Index(6), "first");
    for (size_t length : {0, 1, 200, 229, 230, 231, 239, 244, 245, 246, 254, 255, 256, 400}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'q');
        const std::string plain =
            Appended(mainLog, [&] { tvk::log::WriteLog(tvk::SlotNo::Device(-123), text.c_str()); });
        EXPECT_EQ(Appended(mainLog, [&] { tvk::log::WriteLogF(tvk::SlotNo::Device(-123), "%s", text.c_str()); }),
                  plain);
        EXPECT_EQ(plain.size(), std::min<size_t>(255, 18 + length) - 7);  // "\n[-123] hh:mm:ss: ", the time as "T"
        const std::string untagged = Appended(mainLog, [&] { tvk::log::WriteLog(tvk::kNoSlot, text.c_str()); });
        EXPECT_EQ(Appended(mainLog,
                           [&] { tvk::log::WriteLogF(tvk::kNoSlot, "%.*s", static_cast<int>(length), text.c_str()); }),
                  untagged);
        const std::string trace =
            Appended(traceLog, [&] { tvk::log::WriteDevLog(tvk::SlotNo::Index(6), text.c_str()); });
        EXPECT_EQ(Appended(traceLog, [&] { tvk::log::WriteDevLogF(tvk::SlotNo::Index(6), "%s", text.c_str()); }),
                  trace);
        EXPECT_EQ(trace.size(), std::min<size_t>(207, 12 + length) - 7);
    }
    EXPECT_EQ(Appended(mainLog, [] { tvk::log::WriteLogF(tvk::SlotNo::Device(2), "a%cb", 0); }), "\n[2] T: a");
    EXPECT_EQ(Appended(traceLog, [] { tvk::log::WriteDevLogF(tvk::SlotNo::Index(6), "%d-%u-%x", -5, 7u, 255u); }),
              "\n T: -5-7-ff");
}

#ifdef _WIN32
constexpr bool kHasFifos = false;
int OpenReadEnd(const std::string&) { return -1; }
bool NeverOpenedByAWriter(int) { return true; }
void MakeLink(const std::string&, const std::string&) {}
void CloseReadEnd(int) {}
#else
constexpr bool kHasFifos = true;
// The read end of a FIFO, opened without waiting for a writer.
int OpenReadEnd(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK); }
// No byte came, and no writer opened the FIFO since the read end did: a
// writer that opened and closed it leaves the read end hung up.
bool NeverOpenedByAWriter(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0) return false;
    char byte;
    return ::read(fd, &byte, 1) <= 0;
}
void MakeLink(const std::string& target, const std::string& link) { std::filesystem::create_symlink(target, link); }
void CloseReadEnd(int fd) {
    if (fd >= 0) ::close(fd);
}
#endif

// Whatever stands at a log's name that is no plain file is passed over,
// at once and without being opened (opening a device, or a link to one,
// can act on it): the line goes to drive C:, or nowhere. A FIFO with a
// reader stands in for a device, as its reader sees every open.
TEST_F(LogTest, LogThatIsNoPlainFileIsPassedOver) {
    enum class Kind { kFolder, kFifo, kFifoWithReader, kLinkToFifoWithReader };
    for (Kind kind : {Kind::kFolder, Kind::kFifo, Kind::kFifoWithReader, Kind::kLinkToFifoWithReader}) {
        SCOPED_TRACE(static_cast<int>(kind));
        if (kind != Kind::kFolder && !kHasFifos) continue;
        tvk::log::ResetForLoad();
        tvktest::Env env;
        const std::string d = env.drive('d'), c = env.drive('c');
        for (const std::string name : {"/oem.log", "/oem_t3.log"}) {
            if (kind == Kind::kFolder) {
                tvktest::MakeDir(d + name);
            } else if (kind == Kind::kLinkToFifoWithReader) {
                tvktest::MakeFifo(env.root() + name + ".fifo");
                MakeLink(env.root() + name + ".fifo", d + name);
            } else {
                tvktest::MakeFifo(d + name);
            }
        }
        const bool withReader = kind == Kind::kFifoWithReader || kind == Kind::kLinkToFifoWithReader;
        const int reader = withReader ? OpenReadEnd(d + "/oem.log") : -1;
        ASSERT_TRUE(reader >= 0 || !withReader);
        auto lines = std::async(std::launch::async, [] {
            tvk::log::WriteLog(tvk::SlotNo::Device(1), "to c");
            tvk::log::WriteDevLog(tvk::SlotNo::Index(3), "trace to c");
            tvk::log::LogDateHeader();
        });
        if (lines.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let a writer that waits for a reader go, then fail.
            const int main = OpenReadEnd(d + "/oem.log"), trace = OpenReadEnd(d + "/oem_t3.log");
            lines.wait();
            CloseReadEnd(main);
            CloseReadEnd(trace);
            ADD_FAILURE() << "a log line waited";
        }
        EXPECT_EQ(Texts(c + "/oem.log"), (std::vector<std::string>{"<release>", "[1] to c", "<date>"}));
        EXPECT_EQ(Texts(c + "/oem_t3.log"), (std::vector<std::string>{"<new>", "trace to c"}));
        EXPECT_TRUE(reader < 0 || NeverOpenedByAWriter(reader));
        CloseReadEnd(reader);
        // Drive C:'s log no plain file either: the line is lost, nothing else.
        std::filesystem::remove(c + "/oem_t3.log");
        tvktest::MakeDir(c + "/oem_t3.log");
        tvk::log::WriteDevLog(tvk::SlotNo::Index(3), "lost");
        EXPECT_TRUE(std::filesystem::is_directory(c + "/oem_t3.log"));
        std::filesystem::remove(c + "/oem_t3.log");
    }
}

// Each line tries drive D: afresh: a drive folder that appears or goes
// away between two lines takes or gives up the next line.
TEST_F(LogTest, EachLineLooksForDriveDAgain) {
    tvktest::Env env;
    const std::string d = env.drive('d'), c = env.drive('c');
    std::filesystem::remove_all(d);
    tvk::log::WriteLog(tvk::SlotNo::Device(1), "one");
    tvk::log::WriteDevLog(tvk::SlotNo::Index(0), "one");
    tvktest::MakeDir(d);
    tvk::log::WriteLog(tvk::SlotNo::Device(1), "two");
    tvk::log::WriteDevLog(tvk::SlotNo::Index(0), "two");
    EXPECT_FALSE(tvktest::IsOpen(d + "/oem.log"));  // no log stays open between lines
    EXPECT_FALSE(tvktest::IsOpen(d + "/oem_t0.log"));
    EXPECT_EQ(Texts(d + "/oem.log"), (std::vector<std::string>{"[1] two"}));  // the banners went before "one"
    EXPECT_EQ(Texts(d + "/oem_t0.log"), (std::vector<std::string>{"two"}));
    std::filesystem::remove_all(d);
    tvk::log::WriteLog(tvk::SlotNo::Device(1), "three");
    tvk::log::WriteDevLog(tvk::SlotNo::Index(0), "three");
    EXPECT_EQ(Texts(c + "/oem.log"), (std::vector<std::string>{"<release>", "[1] one", "[1] three"}));
    EXPECT_EQ(Texts(c + "/oem_t0.log"), (std::vector<std::string>{"<new>", "one", "three"}));
    tvktest::MakeDir(d);  // the environment removes it
}

// Lines of threads writing one log at once: each line whole, once, and
// one banner.
TEST_F(LogTest, LinesWrittenAtOnceAreNeverTorn) {
    tvktest::Env env;
    constexpr int kThreads = 4, kLines = 300;
    auto text = [](int thread, int line) {
        const std::string head = "t" + std::to_string(thread) + "-" + std::to_string(line) + "-";
        return head + std::string(180 - head.size(), static_cast<char>('a' + thread));
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &text] {
            for (int i = 0; i < kLines; ++i) {
                tvk::log::WriteLogF(tvk::SlotNo::Device(t + 1), "%s", text(t, i).c_str());
                tvk::log::WriteDevLog(tvk::SlotNo::Index(1), text(t, i).c_str());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& path : {env.drive('d') + "/oem.log", env.drive('d') + "/oem_t1.log"}) {
        SCOPED_TRACE(path);
        const bool main = path.find("oem.log") != std::string::npos;
        std::vector<std::string> texts = Texts(path);
        ASSERT_EQ(texts.size(), static_cast<size_t>(kThreads * kLines + 1));
        const std::string banner = main ? "<release>" : "<new>";
        EXPECT_EQ(std::count(texts.begin(), texts.end(), banner), 1);
        std::set<std::string> seen;
        for (const std::string& line : texts) {
            if (line == banner) continue;
            std::smatch m;
            ASSERT_TRUE(
                std::regex_match(line, m, std::regex(main ? "\\[(\\d)\\] (t(\\d)-(\\d+)-.*)" : "()(t(\\d)-(\\d+)-.*)")))
                << line;
            const int t = std::stoi(m[3]), i = std::stoi(m[4]);
            EXPECT_EQ(m[2].str(), text(t, i));
            if (main) {
                EXPECT_EQ(std::stoi(m[1]), t + 1);
            }
            EXPECT_TRUE(seen.insert(m[2].str()).second) << "twice: " << line;
        }
    }
}

// A banner whose write failed (the disk full) goes before the next line
// that can be written.
TEST_F(LogTest, BannerWhoseWriteFailedStaysPending) {
    TVKTEST_POSIX_ONLY();
    tvktest::Mount disk("tmpfs", 64 << 10);
    if (disk.path().empty()) GTEST_SKIP() << disk.why();
    tvktest::SetEnv("TVKAPI_DRIVES", disk.path());
    tvktest::MakeDir(disk.path() + "/c");
    const std::string filler = disk.path() + "/filler";
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    tvk::log::WriteLog(tvk::kNoSlot, "lost");
    tvk::log::WriteDevLog(tvk::SlotNo::Index(0), "lost");
    std::remove(filler.c_str());
    tvk::log::WriteLog(tvk::kNoSlot, "kept");
    tvk::log::WriteDevLog(tvk::SlotNo::Index(0), "kept");
    EXPECT_EQ(Texts(disk.path() + "/c/oem.log"), (std::vector<std::string>{"<release>", "kept"}));
    EXPECT_EQ(Texts(disk.path() + "/c/oem_t0.log"), (std::vector<std::string>{"<new>", "kept"}));
}

}  // namespace
