// UpdateFile, UpdateFileB, UpdateFileC, CalChecksumW and CalChecksumA
// through the loaded library: what reaches the project, the result rules
// and the log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devlib_env.h"
#include "common/bytes.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using Lines = std::vector<std::string>;

// Buffer 0 runs from 1616 for 16 bytes and buffer 1 follows at once at 1632 for 8; UseProject puts
// four 0x5A bytes after it, so any write past buffer 1 changes that tail.
constexpr int64_t kBuf0 = 1616, kBuf0Size = 16, kBuf1 = 1632, kBuf1Size = 8;
// File offset of the config bytes the refresh rewrites: after an import the first test expects
// 0xFF in the first two and the third as before.
constexpr size_t kCfgBytesAt = 280 + tvk::ProjectConfig::kCfgBytes;

class FileExports : public ::testing::Test {
public:
    // The library holds one device, EPROM 27C256, whose config CFG1 declares two in-data buffers.
    // bad.hex differs from good.hex only in its record checksum byte, bad.s19 has a wrong
    // checksum, other.pof names a device other than the project's, and folder.pof is a folder, so
    // opening it as a file fails.
    void SetUp() override {
        inst_.Make({devlibtest::MakeDevice("EPROM", "27C256", 0x21, 0, "CFG1")},
                   {{"CFG1", "[Number]\nnNumOfInDataBuf=2\nnAddress0=0\nnAddress1=1\n"}});
        UseProject(devlibtest::ProjectFor("EPROM", "27C256"));
        Data("d.bin", "ABCD");
        Data("good.hex", ":0400000041424344F2\n:00000001FF\n");
        Data("bad.hex", ":0400000041424344F3\n:00000001FF\n");
        Data("bad.s19", "S107000041424344EF\n");
        Data("good.pof", devlibtest::Pof("27C256", 0x5C));
        Data("other.pof", devlibtest::Pof("OTHER", 0x5C));
        tvktest::MakeDir(env_.drive('c') + "/folder.pof");
    }
    // Buffers 0 and 1 are set here whatever ProjectFor gave; buffer 0 gets 0x10 to 0x1F, buffer 1
    // gets 0xB1, and the written file is kept in before_ for the unchanged-file checks.
    void UseProject(tvk::ProjectBlocks blocks, const std::string& name = "p.prj") {
        blocks.bufTable.setBuffer(0, kBuf0, kBuf0Size);
        blocks.bufTable.setBuffer(1, kBuf1, kBuf1Size);
        std::string tail;
        for (int i = 0; i < kBuf0Size; ++i) tail += static_cast<char>(0x10 + i);
        tail += std::string(kBuf1Size, '\xB1') + "\x5A\x5A\x5A\x5A";
        devlibtest::WriteProject(env_.drive('c') + "/" + name, blocks, tail);
        before_ = Project();
    }
    void Data(const std::string& name, const std::string& bytes) {
        tvktest::WriteFile(env_.drive('c') + "/" + name, bytes);
    }
    std::string Project(const std::string& name = "p.prj") const {
        return tvktest::ReadFile(env_.drive('c') + "/" + name);
    }
    std::string Buf0() const { return Project().substr(kBuf0, kBuf0Size); }
    // Deleting the log on drive d makes Log() show only the lines of calls made after it.
    void ClearLog() const { std::remove((env_.drive('d') + "/oem.log").c_str()); }
    Lines Log() const { return devlibtest::LogLines(env_); }
    // A refresh counts as run when its FromBufferToConfig line is logged, whether it then succeeds
    // or not.
    bool Refreshed() const {
        const Lines log = Log();
        return std::find(log.begin(), log.end(), "FromBufferToConfig") != log.end();
    }

    // One call of an export with the paths "C:\<src>" and "C:\p.prj".
    enum Export { kU, kB, kC };
    // The Export value indexes the result and refreshed arrays of ResultRules. kU widens the path
    // one char at a time, which holds only for ASCII names, and is the only export given info_; kC
    // takes the start address as 32 bits.
    int32_t Update(Export e, const std::string& src, int32_t fileType, int64_t startAddr = 0, uint8_t fillFlag = 0,
                   int32_t bufIndex = 0) {
        const std::string s = "C:\\" + src;
        switch (e) {
            case kU: {
                const std::wstring ws(s.begin(), s.end());
                return lib_.UpdateFile(ws.c_str(), L"C:\\p.prj", bufIndex, fileType, 0, startAddr, 0, 1, fillFlag,
                                       &info_);
            }
            case kB:
                return lib_.UpdateFileB(s.c_str(), "C:\\p.prj", bufIndex, fileType, 0, startAddr, 0, fillFlag);
            default:
                return lib_.UpdateFileC(s.c_str(), "C:\\p.prj", bufIndex, fileType, 0, static_cast<int32_t>(startAddr),
                                        0, fillFlag);
        }
    }

    // env_ comes first because members are built in declaration order, so inst_ receives a built
    // Env, and destroyed in reverse, so the installation key is removed before the Env goes.
    tvktest::Env env_;
    devlibtest::Installation inst_{env_};
    tvktest::Library lib_;
    PrjFileInfo info_{};
    std::string before_;
};

TEST_F(FileExports, UpdateFileImportsIntoTheBlankedBufferAndRefreshes) {
    // 0x77 in every byte shows which info fields the export writes; bitExpand keeps it.
    std::memset(&info_, 0x77, sizeof(info_));
    ClearLog();
    // Raw binary, start 2, fill flag 1: the buffer is blanked to 0xFF and ABCD lands at bytes 2 to
    // 5, giving FF FF A B C D and ten FF, 16 bytes; byteSum is 65+66+67+68 = 266.
    ASSERT_EQ(Update(kU, "d.bin", 0, 2, 1), 0);
    EXPECT_EQ(Buf0(),
              "\xFF\xFF"
              "ABCD" +
                  std::string(10, '\xFF'));
    EXPECT_EQ(Project().substr(kBuf1), before_.substr(kBuf1));
    EXPECT_EQ(Project().substr(kCfgBytesAt, 3), std::string("\xFF\xFF") + before_[kCfgBytesAt + 2]);
    EXPECT_STREQ(info_.devName, "27C256");
    EXPECT_STREQ(info_.devGroup, "EPROM");
    EXPECT_EQ(info_.lowAddr, 0xFFFFFFFFu);
    EXPECT_EQ(info_.bufIndex, 0);
    EXPECT_EQ(info_.byteSum, 'A' + 'B' + 'C' + 'D');
    EXPECT_EQ(info_.bitExpand, 0x77);  // the host's own field
    EXPECT_EQ(Log(), (Lines{"FromBufferToConfig", "C:\\inst", "27C256", "FindDeviceInLib OK", "CFG1",
                            "C:\\inst\\lib\\CFG1.cfg", "CFG1", "OK"}));
    // The refresh leaves no scratch file behind.
    EXPECT_FALSE(tvktest::FileExists(devlibtest::ScratchPath(env_)));
}

// UpdateFile and UpdateFileB answer 0 after a HEX import even when the file is missing or bad, yet
// a failed refresh turns their result into 105; UpdateFileC never refreshes and returns the
// import's own code. Only UpdateFile reads POF (type 4); the others answer 7 as for type 3.
TEST_F(FileExports, ResultRules) {
    const struct {
        const char* what;
        const char* src;
        int32_t fileType;
        int32_t result[3];  // UpdateFile, UpdateFileB, UpdateFileC
        bool refreshed[3];
        bool otherDevice;
    } cases[] = {
        {"HEX record checksum", "bad.hex", 1, {0, 0, 2}, {true, true, false}, false},
        {"HEX file missing", "none.hex", 1, {0, 0, 1}, {true, true, false}, false},
        {"HEX file imported", "good.hex", 1, {0, 0, 0}, {true, true, false}, false},
        {"raw binary file missing", "none.bin", 0, {1, 1, 1}, {false, false, false}, false},
        {"S-record checksum", "bad.s19", 2, {2, 2, 2}, {false, false, false}, false},
        {"file type 3", "d.bin", 3, {7, 7, 7}, {false, false, false}, false},
        {"POF for the device", "good.pof", 4, {0, 7, 7}, {true, false, false}, false},
        {"POF for another device", "other.pof", 4, {6, 7, 7}, {false, false, false}, false},
        {"POF data file is a folder", "folder.pof", 4, {1, 7, 7}, {false, false, false}, false},
        {"refresh fails", "d.bin", 0, {105, 105, 0}, {true, true, false}, true},
        {"HEX failure and refresh failure", "bad.hex", 1, {105, 105, 2}, {true, true, false}, true},
    };
    for (const auto& c : cases) {
        for (Export e : {kU, kB, kC}) {
            // otherDevice names 27C512, which the library lacks, so the refresh fails with 105.
            // Each case and export starts from a fresh project and an empty log.
            UseProject(devlibtest::ProjectFor("EPROM", c.otherDevice ? "27C512" : "27C256"));
            ClearLog();
            EXPECT_EQ(Update(e, c.src, c.fileType), c.result[e]) << c.what << " export " << e;
            EXPECT_EQ(Refreshed(), c.refreshed[e]) << c.what << " export " << e;
            const Lines log = Log();
            // The error line is expected only where a refresh ran and failed, so never for
            // UpdateFileC.
            const bool errLine = std::find(log.begin(), log.end(), "FromBufferToConfig Err:105") != log.end();
            EXPECT_EQ(errLine, c.otherDevice && e != kC) << c.what << " export " << e;
        }
    }
    UseProject(devlibtest::ProjectFor("EPROM", "27C256"));
    // good.pof's single data byte 0x5C lands at the start of buffer 0.
    ASSERT_EQ(Update(kU, "good.pof", 4), 0);
    EXPECT_EQ(Buf0()[0], '\x5C');
}

TEST_F(FileExports, OnlyFillFlagOneBlanksAndTheTypeComesAfterIt) {
    // Type 3 fails with 7 under every fill flag but 1, and the file stays byte for byte as before.
    for (uint8_t flag : {0, 2, 255}) {
        for (Export e : {kU, kB, kC}) {
            EXPECT_EQ(Update(e, "d.bin", 3, 0, flag), 7);
            EXPECT_EQ(Project(), before_) << int(flag) << " export " << e;
        }
    }
    std::memset(&info_, 0, sizeof(info_));
    // With fill flag 1, buffer 1 is blanked even though the type then fails with 7; buffer 0 and
    // the 0x5A tail keep their bytes, and info_, zeroed first, shows it was written.
    EXPECT_EQ(Update(kU, "d.bin", 3, 0, 1, 1), 7);
    EXPECT_EQ(Project().substr(kBuf1), std::string(kBuf1Size, '\xFF') + "\x5A\x5A\x5A\x5A");
    EXPECT_EQ(Buf0(), before_.substr(kBuf0, kBuf0Size));
    EXPECT_STREQ(info_.devName, "27C256");  // the record is filled before the type is looked at
    EXPECT_EQ(info_.bufIndex, 1);
}

TEST_F(FileExports, StartAddressesArePlacedByTheBuffersOffset) {
    for (Export e : {kU, kB, kC}) {
        UseProject(devlibtest::ProjectFor("EPROM", "27C256"));
        // Start 4 in buffer 1 means file offset 1632 + 4 = 1636; with fill flag 0 the four bytes
        // before it keep 0xB1. Each export gets a fresh project because each import changes it.
        ASSERT_EQ(Update(e, "d.bin", 0, 4, 0, 1), 0) << e;
        EXPECT_EQ(Project().substr(kBuf1, kBuf1Size),
                  "\xB1\xB1\xB1\xB1"
                  "ABCD")
            << e;
    }
}

TEST_F(FileExports, ProjectsThatCannotBeUsed) {
    // The 0x33 copy shows UpdateFile leaves info untouched when the project cannot be opened; the
    // log gives the wide path in its ANSI form.
    std::memset(&info_, 0x33, sizeof(info_));
    const PrjFileInfo untouched = info_;
    ClearLog();
    EXPECT_EQ(lib_.UpdateFile(L"C:\\d.bin", L"C:\\n\u00f6ne.prj", 0, 0, 0, 0, 0, 0, 1, &info_), 1);
    EXPECT_EQ(Log(), (Lines{"open prj err:" + tvktest::AnsiText(L"C:\\n\u00f6ne.prj")}));
    EXPECT_EQ(std::memcmp(&info_, &untouched, sizeof(info_)), 0);
    ClearLog();
    EXPECT_EQ(lib_.UpdateFileB("C:\\d.bin", "C:\\none.prj", 0, 0, 0, 0, 0, 1), 1);
    EXPECT_EQ(lib_.UpdateFileC("C:\\d.bin", "C:\\none.prj", 0, 0, 0, 0, 0, 1), 1);
    // Each 8-bit export logs both paths before its open error.
    EXPECT_EQ(Log(), (Lines{"csrc:C:\\d.bin cdest:C:\\none.prj", "open prj err!", "csrc:C:\\d.bin cdest:C:\\none.prj",
                            "open prj err!"}));

    // A file that ends inside its three blocks is no project.
    tvktest::WriteFile(env_.drive('c') + "/short.prj", before_.substr(0, 1615));
    // 1615 is one byte short of kBuf0; both exports answer 1 and the file is neither lengthened
    // nor changed.
    EXPECT_EQ(lib_.UpdateFile(L"C:\\d.bin", L"C:\\short.prj", 0, 0, 0, 0, 0, 0, 1, &info_), 1);
    EXPECT_EQ(lib_.UpdateFileB("C:\\d.bin", "C:\\short.prj", 0, 0, 0, 0, 0, 1), 1);
    EXPECT_EQ(tvktest::ReadFile(env_.drive('c') + "/short.prj"), before_.substr(0, 1615));
}

#ifdef _WIN32
// A project path without an exact ANSI form: the import reaches the project
// by its wide name, the refresh (which opens it by its 8-bit name) answers
// 104 and touches no look-alike: U+0100 is not 'A', U+2215 is not '/'.
TEST_F(FileExports, RefreshOfAPathWithoutAnAnsiFormTouchesNoOtherProject) {
    const struct {
        const wchar_t* name;
        const char* lookAlike;
    } cases[] = {{L"\u0100bc.prj", "Abc.prj"},
                 {L"\u0131.prj", "i.prj"},
                 {L"\uff41.prj", "a.prj"},
                 {L"q\u2215p.prj", "q\\p.prj"}};
    // Folder q lets the look-alike "q\p.prj" exist as a file inside it.
    tvktest::MakeDir(env_.drive('c') + "/q");
    // The file is read by its wide name because it has no exact narrow path; a file that will not
    // open gives an empty string.
    const auto readWide = [](const std::wstring& path) {
        std::string bytes;
        if (std::FILE* f = _wfopen(path.c_str(), L"rb")) {
            for (int c; (c = std::fgetc(f)) != EOF;) bytes += static_cast<char>(c);
            std::fclose(f);
        }
        return bytes;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lookAlike);
        UseProject(devlibtest::ProjectFor("EPROM", "27C256"), c.lookAlike);
        const std::string lookAlike = Project(c.lookAlike);
        const std::string narrow = std::string("C:\\") + c.lookAlike;
        const std::wstring wide = L"C:\\" + std::wstring(c.name);
        // The wide-named project is a copy of the look-alike, so both start with the same bytes.
        ASSERT_TRUE(CopyFileW(std::wstring(narrow.begin(), narrow.end()).c_str(), wide.c_str(), FALSE));
        ClearLog();
        // The import reached the wide file, whose buffer 0 then begins ABCD, while the refresh
        // answers 104 and the look-alike keeps every byte.
        EXPECT_EQ(lib_.UpdateFile(L"C:\\d.bin", wide.c_str(), 0, 0, 0, 0, 0, 0, 1, &info_), 104);
        EXPECT_TRUE(Refreshed());
        EXPECT_EQ(readWide(wide).substr(kBuf0, 4), "ABCD");
        EXPECT_EQ(Project(c.lookAlike), lookAlike);
    }
}
#endif

TEST_F(FileExports, BufferIndexOutsideTheTableIsRefused) {
    // -1, 4 and 256 are each refused, 256 included rather than taken as buffer 0; each export logs
    // one out-of-range line, three per index, and with fill flag 1 nothing is blanked.
    for (int32_t index : {4, -1, 256}) {
        ClearLog();
        for (Export e : {kU, kB, kC}) EXPECT_EQ(Update(e, "d.bin", 0, 0, 1, index), 1) << index;
        EXPECT_EQ(Project(), before_);
        const Lines log = Log();
        EXPECT_EQ(std::count(log.begin(), log.end(), "E:buffer " + std::to_string(index) + " out of range"), 3);
    }
    // A null info pointer gives 1 and leaves the project as it was.
    EXPECT_EQ(lib_.UpdateFile(L"C:\\d.bin", L"C:\\p.prj", 0, 0, 0, 0, 0, 0, 1, nullptr), 1);
    EXPECT_EQ(Project(), before_);
}

TEST_F(FileExports, EightBitPathsHoldAtMost103Characters) {
    const std::string name103 = std::string(96, 'p') + ".prj";  // "C:\" and 100: 103 characters
    UseProject(devlibtest::ProjectFor("EPROM", "27C256"), name103);
    ASSERT_EQ(lib_.UpdateFileC("C:\\d.bin", ("C:\\" + name103).c_str(), 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(Project(name103).substr(kBuf0, 4), "ABCD");

    // 97 p's and ".prj" after "C:\" make 104 characters; both 8-bit exports refuse the path with 1
    // and the file keeps its bytes.
    const std::string name104 = std::string(97, 'p') + ".prj";
    UseProject(devlibtest::ProjectFor("EPROM", "27C256"), name104);
    EXPECT_EQ(lib_.UpdateFileC("C:\\d.bin", ("C:\\" + name104).c_str(), 0, 0, 0, 0, 0, 1), 1);
    EXPECT_EQ(lib_.UpdateFileB("C:\\d.bin", ("C:\\" + name104).c_str(), 0, 0, 0, 0, 0, 1), 1);
    EXPECT_EQ(Project(name104), before_);

    // A data path over the limit names no file: the raw import finds none.
    Data(std::string(97, 'd') + ".bin", "ABCD");
    EXPECT_EQ(lib_.UpdateFileB(("C:\\" + std::string(97, 'd') + ".bin").c_str(), "C:\\p.prj", 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(Project(), before_);
    // So does a path that is no text of the code page.
    EXPECT_EQ(lib_.UpdateFileC("C:\\d.bin", "C:\\p\xff.prj", 0, 0, 0, 0, 0, 0), 1);
}

class Checksums : public FileExports {
public:
    // A project whose buffer 2 lies at 1700 with `size` bytes, of which the
    // file holds `present`.
    void UseBuffer(int64_t size, const std::string& present) {
        tvk::ProjectBlocks blocks = devlibtest::ProjectFor("EPROM", "27C256");
        blocks.bufTable.setBuffer(2, 1700, size);
        UseProject(blocks);
        std::string bytes = Project();
        // The file from UseProject is padded with 0x5A up to 1700 bytes and `present` follows, so
        // the file may hold fewer or more bytes than the buffer's size.
        bytes.resize(1700, '\x5A');
        tvktest::WriteFile(env_.drive('c') + "/p.prj", bytes + present);
    }
    int32_t SumW(int32_t bufIndex = 2) {
        // 777 is preset, so an unchanged value shows CalChecksumW wrote no sum; the call answers 0
        // either way.
        info_.byteSum = 777;
        EXPECT_EQ(lib_.CalChecksumW(L"C:\\p.prj", bufIndex, &info_), 0);
        return info_.byteSum;
    }
};

TEST_F(Checksums, AddsEveryByteThatIsThere) {
    const struct {
        const char* what;
        int64_t size;
        std::string present;
        int32_t sum;
    } cases[] = {
        {"empty buffer", 0, "", 0},
        {"three bytes", 3, "\xFF\x01\x80", 384},
        {"one piece", 65536, std::string(65536, '\xFF'), 255 * 65536},
        {"a piece and one byte", 65537, std::string(65537, '\x01'), 65537},
        {"two pieces", 131072, std::string(131072, '\x02'), 262144},
        {"file ends inside the buffer", 100, "\x05\x06\x07", 18},
        {"file ends before the buffer", 100, "", 0},
        {"only the buffer's bytes", 2, "\x09\x09\x09\x09", 18},
        {"negative size", -5, "\x09", 0},
    };
    // Sizes straddle the 65536-byte pieces. FF 01 80 gives 255+1+128 = 384; a file ending after 5,
    // 6, 7 gives 18; size 2 over four 9s counts two of them, 18; a negative size counts none.
    for (const auto& c : cases) {
        UseBuffer(c.size, c.present);
        EXPECT_EQ(SumW(), c.sum) << c.what;
        // A different preset, 1, shows that CalChecksumA writes its sum anew.
        info_.byteSum = 1;
        EXPECT_EQ(lib_.CalChecksumA("C:\\p.prj", 2, &info_), 0);
        EXPECT_EQ(info_.byteSum, c.sum) << c.what;
    }
}

TEST_F(Checksums, ProjectsThatCannotBeSummedKeepTheOldSum) {
    UseBuffer(3, "\x01\x02\x03");
    // Indexes 4 and -1, a missing file and a 1000-byte file too short for its blocks all answer 0
    // and keep the old sum.
    EXPECT_EQ(SumW(4), 777);
    EXPECT_EQ(SumW(-1), 777);
    info_.byteSum = 777;
    EXPECT_EQ(lib_.CalChecksumW(L"C:\\none.prj", 2, &info_), 0);
    EXPECT_EQ(lib_.CalChecksumA("C:\\none.prj", 2, &info_), 0);
    EXPECT_EQ(info_.byteSum, 777);
    tvktest::WriteFile(env_.drive('c') + "/p.prj", before_.substr(0, 1000));
    EXPECT_EQ(SumW(), 777);
}

TEST_F(Checksums, BlankFillWritesTheWholeBufferAndNothingMore) {
    for (int64_t size : {1, 65536, 65537, 131072, 131073}) {
        UseBuffer(size, std::string(static_cast<size_t>(size), '\x01') + "\x5A\x5A");
        // Type 3 fails with 7 after fill flag 1 has blanked buffer 2. The file keeps its length
        // and its two trailing 0x5A bytes, and the sum is 255 per byte, e.g. 255 * 65537 =
        // 16711935.
        ASSERT_EQ(lib_.UpdateFileC("C:\\d.bin", "C:\\p.prj", 2, 3, 0, 0, 0, 1), 7);
        const std::string after = Project();
        EXPECT_EQ(after.size(), 1700 + static_cast<size_t>(size) + 2) << size;
        EXPECT_EQ(after.substr(1700), std::string(static_cast<size_t>(size), '\xFF') + "\x5A\x5A") << size;
        EXPECT_EQ(SumW(), 255 * size) << size;
    }
}

}  // namespace
