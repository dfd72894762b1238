// The configuration refresh: results, log lines and what it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devlib_env.h"
#include "common/bytes.h"
#include "common/log.h"
#include "project/config_refresh.h"
#include "project/project_call.h"

namespace {

using tvk::ProjectBlocks;
using tvk::ProjectConfig;
using tvk::project::FromBufferToConfig;
using tvk::project::FromBufferToConfigW;
using Lines = std::vector<std::string>;

// File offset of the configuration bytes: the configuration block starts at 280 in the project and
// its bytes lie kCfgBytes into it; every check of written bytes is made there.
constexpr size_t kCfgBytesAt = 280 + ProjectConfig::kCfgBytes;

// Byte i is (i*3 + 1) mod 256, so the first 64 bytes run 1, 4, ... 190 and all differ; byte 0x10
// is 49 and byte 0x3F is 190, which lets a test tell exactly which buffer position was copied.
std::string BufferData(size_t n) {
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 3 + 1);
    return data;
}

// Public: the table of cases arranges through lambdas.
class Refresh : public ::testing::Test {
public:
    // Rebuilds everything on each call, since ResultsAndTheirLogLines calls it again per case.
    // CFG1 lists four addresses with nAddress2 left out, CFG2 one address; NOCFG has an empty
    // configuration name, LONGCFG a 50-character one, and MISSING names a file that does not
    // exist.
    void SetUp() override {
        tvk::log::ResetForLoad();
        inst_.Make({devlibtest::MakeDevice("EPROM", "27C256", 0x21, 0, "CFG1"),
                    devlibtest::MakeDevice("EPROM", "27C256@ALT", 0x21, 0, "CFG2"),
                    devlibtest::MakeDevice("EPROM", "NOCFG", 0x21, 0, ""),
                    devlibtest::MakeDevice("EPROM", "LONGCFG", 0x21, 0, std::string(50, 'c')),
                    devlibtest::MakeDevice("EPROM", "MISSING", 0x21, 0, "NOFILE"),
                    devlibtest::MakeDevice("PROM", "BPROMDEV", 0x21, 0, "CFG1", 1)},
                   {{"CFG1", "[Number]\nnNumOfInDataBuf=4\nnAddress0=0\nnAddress1=10\nnAddress3=3f\nnShield=1\n"},
                    {"CFG2", "[Number]\nnNumOfInDataBuf=1\nnAddress0=2\n"}});
        UseProject(devlibtest::ProjectFor("EPROM", "27C256"));
    }
    // Writes the project with dataSize buffer bytes and keeps the written file in before_, the
    // snapshot each check compares against.
    void UseProject(const ProjectBlocks& blocks, size_t dataSize = 64) {
        devlibtest::WriteProject(prjFile_, blocks, BufferData(dataSize));
        before_ = tvktest::ReadFile(prjFile_);
    }
    // Replaces the library's encoded .cfg for name with profile, overriding the one SetUp
    // installed.
    void UseConfig(const std::string& name, const std::string& profile) {
        inst_.WriteLibFile(name + ".cfg", tvkdevlib::EncodeCfg(profile));
    }
    std::string Project() const { return tvktest::ReadFile(prjFile_); }
    std::string CfgBytes() const { return Project().substr(kCfgBytesAt, 64); }
    // Each refresh must remove its scratch file, on success and on every failure.
    bool ScratchLeft() const { return tvktest::FileExists(devlibtest::ScratchPath(env_)); }
    // Reads the log file on drive D, the same file the case loop deletes before each case.
    Lines Log() const { return devlibtest::LogLines(env_); }

    tvktest::Env env_;
    devlibtest::Installation inst_{env_};
    const std::string prjFile_ = env_.drive('c') + "/a.prj";
    std::string before_;
};

TEST_F(Refresh, TakesTheListedBytesOfBufferZeroAndWritesTheBlockBack) {
    ASSERT_EQ(FromBufferToConfig("C:\\a.prj"), 0);
    // The addresses are hexadecimal: nAddress1=10 takes byte 0x10 and nAddress3=3f byte 0x3F of
    // the 64 buffer bytes.
    const std::string after = Project();
    const std::string data = BufferData(64);
    // nAddress2 is missing: its default "0" takes the first byte.
    EXPECT_EQ(after.substr(kCfgBytesAt, 4), std::string({data[0], data[0x10], data[0], data[0x3F]}));
    // Everything else of the file is as it was.
    EXPECT_EQ(after.substr(0, kCfgBytesAt), before_.substr(0, kCfgBytesAt));
    EXPECT_EQ(after.substr(kCfgBytesAt + 4), before_.substr(kCfgBytesAt + 4));
    EXPECT_FALSE(ScratchLeft());
    // The log traces the steps in order: entry name, installation directory, device, search
    // result, configuration name, configuration path, the name again and OK; failing cases below
    // stop at the step that failed.
    EXPECT_EQ(Log(), (Lines{"FromBufferToConfig", "C:\\inst", "27C256", "FindDeviceInLib OK", "CFG1",
                            "C:\\inst\\lib\\CFG1.cfg", "CFG1", "OK"}));
}

// Each case rebuilds the fixture, arranges one fault and checks result, log and file. The results
// seen: 100 for a missing device list, 101 for an unusable descriptor file or a configuration name
// over 49 characters, 102 for a missing key or over-long directory, 104 for a missing or short
// project, 105 for no such device, 0 otherwise.
TEST_F(Refresh, ResultsAndTheirLogLines) {
    struct Case {
        const char* what;
        std::function<void(Refresh&)> arrange;
        int32_t result;
        Lines log;
        bool projectChanged;
    };
    const std::vector<Case> cases = {
        {"no configuration name",
         [](Refresh& t) { t.UseProject(devlibtest::ProjectFor("EPROM", "NOCFG")); },
         0,
         {"FromBufferToConfig", "C:\\inst", "NOCFG", "FindDeviceInLib OK", "", "OK"},
         false},
        {"alias searched with the name",
         [](Refresh& t) { t.UseProject(devlibtest::ProjectFor("EPROM", "27C256", "ALT")); },
         0,
         {"FromBufferToConfig", "C:\\inst", "27C256@ALT", "FindDeviceInLib OK", "CFG2", "C:\\inst\\lib\\CFG2.cfg",
          "CFG2", "OK"},
         true},
        {"no device list",
         [](Refresh& t) { t.inst_.RemoveLibFile("device.wrz"); },
         100,
         {"FromBufferToConfig", "C:\\inst", "27C256"},
         false},
        {"no descriptor file",
         [](Refresh& t) {
             // A PROM device reads bprom.wls; with it gone the log stops after the device name.
             t.inst_.RemoveLibFile("bprom.wls");
             t.UseProject(devlibtest::ProjectFor("PROM", "BPROMDEV"));
         },
         101,
         {"FromBufferToConfig", "C:\\inst", "BPROMDEV"},
         false},
        {"configuration name over 49 characters",
         [](Refresh& t) { t.UseProject(devlibtest::ProjectFor("EPROM", "LONGCFG")); },
         101,
         {"FromBufferToConfig", "C:\\inst", "LONGCFG", "FindDeviceInLib OK"},
         false},
        {"no installation key", [](Refresh&) { tvktest::RemoveInstallKey(); }, 102, {"FromBufferToConfig"}, false},
        {"installation directory over 259 characters",
         [](Refresh&) { tvktest::SetInstallDir(std::string(260, 'd')); },
         102,
         {"FromBufferToConfig"},
         false},
        {"no project",
         [](Refresh& t) {
             std::remove(t.prjFile_.c_str());
             t.before_.clear();
         },
         104,
         {"FromBufferToConfig", "C:\\inst"},
         false},
        {"project shorter than its blocks",
         [](Refresh& t) {
             // 1615 bytes end one short of the buffer offset 1616, so the project's blocks cannot
             // all be read.
             tvktest::WriteFile(t.prjFile_, t.before_.substr(0, 1615));
             t.before_ = tvktest::ReadFile(t.prjFile_);
         },
         104,
         {"FromBufferToConfig", "C:\\inst"},
         false},
        {"no such device",
         [](Refresh& t) { t.UseProject(devlibtest::ProjectFor("EPROM", "27C256", "", 0x22)); },
         105,
         {"FromBufferToConfig", "C:\\inst", "27C256", "cannot find device"},
         false},
        {"type code 0x80",
         [](Refresh& t) { t.UseProject(devlibtest::ProjectFor("EPROM", "27C256", "", 0x80)); },
         105,
         {"FromBufferToConfig", "C:\\inst", "27C256", "cannot find device"},
         false},
        {"missing configuration file",
         [](Refresh& t) { t.UseProject(devlibtest::ProjectFor("EPROM", "MISSING")); },
         0,
         {"FromBufferToConfig", "C:\\inst", "MISSING", "FindDeviceInLib OK", "NOFILE", "C:\\inst\\lib\\NOFILE.cfg",
          "NOFILE", "OK"},
         false},
        // Last: the folder stays where the next case's library would go.
        {"descriptor file is a folder",
         [](Refresh& t) {
             // A folder under the descriptor's name fails like a missing file, with 101.
             t.inst_.RemoveLibFile("bprom.wls");
             tvktest::MakeDir(t.inst_.libDir() + "/bprom.wls");
             t.UseProject(devlibtest::ProjectFor("PROM", "BPROMDEV"));
         },
         101,
         {"FromBufferToConfig", "C:\\inst", "BPROMDEV"},
         false},
    };
    for (const Case& c : cases) {
        // SetUp again, so each case starts from the full installation and the default project.
        SetUp();
        // Removing the log leaves only this case's lines for Log().
        std::remove((env_.drive('d') + "/oem.log").c_str());
        c.arrange(*this);
        EXPECT_EQ(FromBufferToConfig("C:\\a.prj"), c.result) << c.what;
        EXPECT_EQ(Log(), c.log) << c.what;
        // Only changed bytes count here: a write-back of identical bytes compares as unchanged.
        EXPECT_EQ(Project() != before_, c.projectChanged) << c.what;
        EXPECT_FALSE(ScratchLeft()) << c.what;
        // Some cases change the installation directory; it is restored before the next case's
        // SetUp.
        tvktest::SetInstallDir("C:\\inst");
    }
}

TEST_F(Refresh, EmptyInstallationDirectoryGoesOnFromTheRoot) {
    // The key exists without a value, so the directory is empty and logged as an empty line; the
    // refresh goes on and fails at the device list with 100.
    tvktest::SetInstallKeyWithoutValue();
    // "\lib\device.wrz" is a path of the current drive's root; there is no such list there.
    EXPECT_EQ(FromBufferToConfig("C:\\a.prj"), 100);
    EXPECT_EQ(Log(), (Lines{"FromBufferToConfig", "", "27C256"}));
}

// setCfgPos(4000, 1000) puts the write-back at 4000 + 1000 = 5000, past the 1680-byte file, so the
// file grows to 5000 + kSize with the old bytes in front untouched and the refreshed copy of the
// block at the end.
TEST_F(Refresh, BlockGoesWhereCfgPosAPlusCfgPosBSays) {
    ProjectBlocks blocks = devlibtest::ProjectFor("EPROM", "27C256");
    blocks.bufTable.setCfgPos(4000, 1000);
    UseProject(blocks);
    ASSERT_EQ(FromBufferToConfig("C:\\a.prj"), 0);
    const std::string after = Project();
    ASSERT_EQ(after.size(), 5000u + ProjectConfig::kSize);
    EXPECT_EQ(after.substr(0, 1616 + 64), before_);  // the block at 280 keeps its old bytes
    std::string expected = before_.substr(280, ProjectConfig::kSize);
    const std::string data = BufferData(64);
    expected.replace(ProjectConfig::kCfgBytes, 4, std::string({data[0], data[0x10], data[0], data[0x3F]}));
    EXPECT_EQ(after.substr(5000), expected);
}

// Addresses count from the buffer's start at 1616 within the whole project file: 0x3F is position
// 1679, the last byte; 0x40 is one past the end; -0x650 is -1616 and so the file's first byte;
// both far values give 0xFF.
TEST_F(Refresh, PositionsOutsideTheFileGive0xFF) {
    UseConfig("CFG1",
              "[Number]\nnNumOfInDataBuf=5\nnAddress0=3F\nnAddress1=40\nnAddress2=7FFFFFFF\n"
              "nAddress3=-7FFFFFFF\nnAddress4=-650\n");
    ASSERT_EQ(FromBufferToConfig("C:\\a.prj"), 0);
    // 0x3F is the last byte of the file; 0x7FFFFFFF wraps negative with the
    // offset 1616; -0x650 is position 0.
    EXPECT_EQ(CfgBytes().substr(0, 5), std::string({BufferData(64)[0x3F], '\xFF', '\xFF', '\xFF', before_[0]}));
}

TEST_F(Refresh, AtMost64BytesAreTaken) {
    // 100 listed addresses, address i being i mod 10; only 64 are taken, byte i getting buffer
    // byte i % 10, and nothing after the 64 bytes changes.
    std::string profile = "[Number]\nnNumOfInDataBuf=100\n";
    for (int i = 0; i < 100; ++i) profile += "nAddress" + std::to_string(i) + "=" + std::to_string(i % 10) + "\n";
    UseConfig("CFG1", profile);
    ASSERT_EQ(FromBufferToConfig("C:\\a.prj"), 0);
    const std::string after = Project();
    const std::string data = BufferData(64);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(after[kCfgBytesAt + i], data[i % 10]) << i;
    EXPECT_EQ(after.substr(kCfgBytesAt + 64), before_.substr(kCfgBytesAt + 64));
}

TEST_F(Refresh, CountsOfZeroOrLessTakeNothingButStillWriteBack) {
    // An absent count, 0, -3 and 4294967295 all take no byte, yet the block is still written back.
    for (const char* count : {"", "nNumOfInDataBuf=0\n", "nNumOfInDataBuf=-3\n", "nNumOfInDataBuf=4294967295\n"}) {
        ProjectBlocks blocks = devlibtest::ProjectFor("EPROM", "27C256");
        blocks.bufTable.setCfgPos(1616 + 64, 0);  // written behind the buffer, so the write shows
        UseProject(blocks);
        UseConfig("CFG1", std::string("[Number]\n") + count + "nAddress0=1\n");
        ASSERT_EQ(FromBufferToConfig("C:\\a.prj"), 0) << count;
        // The file is the old one plus an unchanged copy of the block appended at 1680.
        EXPECT_EQ(Project(), before_ + before_.substr(280, ProjectConfig::kSize)) << count;
    }
}

TEST_F(Refresh, NegativeWriteBackPositionWritesNothing) {
    ProjectBlocks blocks = devlibtest::ProjectFor("EPROM", "27C256");
    // INT32_MAX plus 1 gives a negative write-back position: the refresh answers 104 and leaves
    // the file untouched.
    blocks.bufTable.setCfgPos(INT32_MAX, 1);
    UseProject(blocks);
    EXPECT_EQ(FromBufferToConfig("C:\\a.prj"), 104);
    EXPECT_EQ(Project(), before_);
    EXPECT_FALSE(ScratchLeft());
}

TEST_F(Refresh, DamagedConfigurationIsTreatedAsMissing) {
    // Cut to 12 bytes, the stored file is the 8-byte header plus 4 body bytes, too short for its
    // stated length.
    inst_.WriteLibFile("CFG1.cfg", tvkdevlib::EncodeCfg("[Number]\nnNumOfInDataBuf=1\n").substr(0, 12));
    tvktest::WriteFile(devlibtest::ScratchPath(env_), "[Number]\nnNumOfInDataBuf=1\nnAddress0=5\n");
    ProjectBlocks blocks = devlibtest::ProjectFor("EPROM", "27C256");
    blocks.bufTable.setCfgPos(1616 + 64, 0);
    UseProject(blocks);
    // The damaged file counts as no configuration, so the refresh still answers 0 and writes back
    // an unchanged block.
    ASSERT_EQ(FromBufferToConfig("C:\\a.prj"), 0);
    // Nothing is taken, not even from a plain text that was lying at the scratch path.
    EXPECT_EQ(Project(), before_ + before_.substr(280, ProjectConfig::kSize));
    EXPECT_FALSE(ScratchLeft());
}

// The plain configuration does not fit on drive C: (the device list
// does): taken for a missing configuration, the refresh answered 0 with
// the old bytes.
TEST_F(Refresh, ScratchFileThatCannotTakeTheConfigurationGives100) {
    // 20,000 filler characters make the plain text larger than the 8,192-byte limit FullDisk sets,
    // while the project and list still fit.
    UseConfig("CFG1", "[Number]\nnNumOfInDataBuf=1\nnAddress0=10\n" + std::string(20000, ';'));
    tvktest::FullDisk full(8192);
    if (!full.Available()) GTEST_SKIP() << "no file size limit here";
    // The answer is 100 and the log ends after the configuration path: the failed scratch write is
    // an error, not a missing configuration.
    EXPECT_EQ(FromBufferToConfig("C:\\a.prj"), 100);
    EXPECT_EQ(Project(), before_);
    EXPECT_FALSE(ScratchLeft());
    EXPECT_EQ(Log(), (Lines{"FromBufferToConfig", "C:\\inst", "27C256", "FindDeviceInLib OK", "CFG1",
                            "C:\\inst\\lib\\CFG1.cfg"}));
}

TEST_F(Refresh, WidePathIsConvertedFirst) {
    // A name whose characters exist in the ANSI code page; the converted narrow path must name the
    // file the test wrote.
    const std::wstring wideName = L"C:\\d\u00e9j\u00e0.prj";
    devlibtest::WriteProject(env_.drive('c') + "/" + tvktest::AnsiText(wideName.substr(3)),
                             devlibtest::ProjectFor("EPROM", "27C256"), BufferData(64));
    ASSERT_EQ(FromBufferToConfigW(wideName.c_str()), 0);
    // Both files start from the same project and buffer, so equal contents after the two refreshes
    // show the wide call did the same work.
    ASSERT_EQ(FromBufferToConfig("C:\\a.prj"), 0);
    EXPECT_EQ(tvktest::ReadFile(env_.drive('c') + "/" + tvktest::AnsiText(wideName.substr(3))), Project());

    std::wstring tooLong = L"C:\\" + std::wstring(252, L'x') + L".prj";  // 260 characters
    // A path past the length limit is refused with 104, as a project that cannot be opened.
    EXPECT_EQ(FromBufferToConfigW(tooLong.c_str()), 104);
}

#ifdef _WIN32
// Windows: a name with characters outside the ANSI code page is lost in the
// conversion, although the file is there.
TEST_F(Refresh, WidePathOutsideTheCodePageCannotBeOpened) {
    // A name outside the ANSI code page; _wfopen creates the file under its real name.
    const std::wstring wideName = L"C:\\\u0416.prj";
    std::FILE* f = _wfopen(wideName.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(before_.data(), 1, before_.size(), f);
    std::fclose(f);
    // The converted name no longer matches, so the project cannot be opened: 104, with the log
    // stopping after the installation directory.
    EXPECT_EQ(FromBufferToConfigW(wideName.c_str()), 104);
    EXPECT_EQ(Log(), (Lines{"FromBufferToConfig", "C:\\inst"}));
}
#endif

}  // namespace
