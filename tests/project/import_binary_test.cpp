// Raw binary import: lanes, room, sums, windows and bad arguments, checked
// on the whole project file, so a byte written outside the buffer fails.
#include <gtest/gtest.h>

#include <climits>

#include "project/import_binary.h"
#include "project/import_fixture.h"
#include "project_builder.h"
#include "support/lane_model.h"
#include "tvkapi.h"

namespace {

using tvk::project::BinWindowSize;
using tvk::project::kMaxBinWindow;
using tvk::project::LoadBinFile;
using tvk::project::LoadBinFileWindowed;
using tvkimp::Bytes;
using tvkimp::TestProject;

int32_t SumOf(const Bytes& b) {
    uint32_t s = 0;
    for (uint8_t v : b) s += v;
    return static_cast<int32_t>(s);
}

Bytes Positions(const std::vector<int>& positions) {
    Bytes out;
    for (int p : positions) out.push_back(static_cast<uint8_t>(0x10 + p));
    return out;
}

Bytes Counting(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(0x10 + i);
    return out;
}

class BinImport : public ::testing::Test {
protected:
    tvktest::TempDir dir;
    std::string dataPath = dir.path() + "/data.bin";

    int32_t Run(const TestProject& prj, int32_t lane, int64_t physStart, int64_t srcStart, uint8_t sumFlag,
                PrjFileInfo* info, int64_t maxWindow = kMaxBinWindow,
                const std::function<void(int64_t)>& afterPiece = {}) {
        return LoadBinFileWindowed(prj.call(), tvkimp::Wide(dataPath).c_str(), prj.wpath().c_str(), lane, physStart,
                                   srcStart, sumFlag, info, maxWindow, afterPiece);
    }
};

TEST(BinWindow, NextMultipleOf65536AboveTheSmallerSizeUpTo64MiB) {
    const struct {
        int64_t m;
        int64_t window;
    } cases[] = {
        {0, 65536},      {100, 65536},         {65535, 65536},       {65536, 131072},
        {65537, 131072}, {67108863, 67108864}, {67108864, 67108864}, {200LL << 20, 67108864},
    };
    for (const auto& c : cases) EXPECT_EQ(BinWindowSize(c.m), c.window) << c.m;
    EXPECT_EQ(BinWindowSize(1 << 20, 65536), 65536);
}

TEST_F(BinImport, LanesTakeTheirBytesFromTheFirstOneAtOrAfterSrcStart) {
    const struct {
        int mode;
        int64_t srcStart;
        size_t fileLength;
        std::vector<int> taken;
    } cases[] = {
        {0, 0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0, 7, 10, {7, 8, 9}},
        {1, 3, 10, {4, 6, 8}},
        {2, 3, 10, {3, 5, 7, 9}},
        {4, 5, 10, {5, 9}},
        {5, 0, 10, {2, 6}},
        {7, 0, 10, {0, 1, 4, 5, 8, 9}},
        {7, 1, 10, {4, 5, 8, 9}},  // a pair begun before srcStart is not taken
        {8, 3, 10, {6, 7}},
        {3, 0, 5, {0, 4}},
        {6, 0, 5, {3}},
        {8, 0, 11, {2, 3, 6, 7, 10}},  // the last pair gives its first byte
        {0, 10, 10, {}},               // srcStart at the end of the file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " srcStart " << c.srcStart);
        TestProject prj(dir.path(), 2000, 64);
        tvkimp::WriteBytes(dataPath, Counting(c.fileLength));
        PrjFileInfo info = prj.Info();
        EXPECT_EQ(Run(prj, c.mode, 2000, c.srcStart, 1, &info), 0);
        EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), prj.With(2000, Positions(c.taken))));
        EXPECT_EQ(info.byteSum, SumOf(Positions(c.taken)));
    }
}

TEST_F(BinImport, NothingIsWrittenAtOrPastTheBuffersEnd) {
    tvkimp::WriteBytes(dataPath, Counting(10));
    for (const auto& [mode, taken] : {std::pair<int, std::vector<int>>{0, {0, 1, 2}}, {7, {0, 1, 4}}}) {
        TestProject prj(dir.path(), 2000, 64);
        PrjFileInfo info = prj.Info();
        EXPECT_EQ(Run(prj, mode, prj.end() - 3, 0, 1, &info), 0);
        EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), prj.With(prj.end() - 3, Positions(taken)))) << "mode " << mode;
    }
}

TEST_F(BinImport, SumIsTheWrittenBytesOnlyWhenAsked) {
    tvkimp::WriteBytes(dataPath, {0xFF, 0x01});
    TestProject prj(dir.path(), 2000, 64);
    PrjFileInfo info = prj.Info();
    EXPECT_EQ(Run(prj, 0, 2000, 0, 1, &info), 0);
    EXPECT_EQ(info.byteSum, 256);
    info = prj.Info();
    EXPECT_EQ(Run(prj, 0, 2000, 0, 0, &info), 0);
    EXPECT_EQ(info.byteSum, 0);
    EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), prj.With(2000, {0xFF, 0x01})));
}

// Windows of 65536 and 131072 bytes on a file of about 300 KB: every lane,
// phases 0 to 3, and room that ends inside a window at an odd count.
TEST_F(BinImport, WindowedCopyEqualsOneCopyOfTheSelectedBytes) {
    const Bytes data = tvkprj::Pattern(300001, 7);
    tvkimp::WriteBytes(dataPath, data);
    for (int64_t maxWindow : {65536, 131072}) {
        for (int mode = 0; mode <= 8; ++mode) {
            for (int64_t srcStart : {0, 1, 3, 65539}) {
                for (int64_t room : {int64_t{400000}, int64_t{150001}}) {
                    SCOPED_TRACE(testing::Message() << "window " << maxWindow << " mode " << mode << " srcStart "
                                                    << srcStart << " room " << room);
                    TestProject prj(dir.path(), 1616 + 65536 - 7, room + 7);
                    const int64_t physStart = prj.offset() + 7;  // the views start below it
                    PrjFileInfo info = prj.Info();
                    ASSERT_EQ(Run(prj, mode, physStart, srcStart, 1, &info, maxWindow), 0);
                    Bytes expected = tvktest::LaneBytes(data.data(), data.size(), mode, srcStart);
                    if (static_cast<int64_t>(expected.size()) > room) expected.resize(static_cast<size_t>(room));
                    ASSERT_TRUE(tvkimp::SameBytes(prj.Read(), prj.With(physStart, expected)));
                    EXPECT_EQ(info.byteSum, SumOf(expected));
                }
            }
        }
    }
}

// One full window of 64 MiB and a last step, at the largest window size.
TEST_F(BinImport, LargestWindowThenLastStep) {
    const Bytes data = tvkprj::Pattern(kMaxBinWindow + 4097, 3);
    tvkimp::WriteBytes(dataPath, data);
    TestProject prj(dir.path(), 1616, kMaxBinWindow + 1000, 8);
    PrjFileInfo info = prj.Info();
    ASSERT_EQ(Run(prj, 0, 1621, 3, 1, &info), 0);
    Bytes expected(data.begin() + 3, data.begin() + 3 + (kMaxBinWindow + 995));
    EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), prj.With(1621, expected)));
    EXPECT_EQ(info.byteSum, SumOf(expected));
}

TEST_F(BinImport, ShortProjectIsExtendedToTheBuffersEndWithZeros) {
    tvkimp::WriteBytes(dataPath, Counting(4));
    for (int32_t mode : {0, 9, -1}) {
        TestProject prj(dir.path(), 2000, 64);
        Bytes shortFile(prj.initial().begin(), prj.initial().begin() + 2010);
        tvkimp::WriteBytes(prj.path(), shortFile);
        PrjFileInfo info = prj.Info();
        EXPECT_EQ(Run(prj, mode, 2000, 0, 1, &info), 0) << mode;
        Bytes expected = shortFile;
        expected.resize(static_cast<size_t>(prj.end()), 0);
        if (mode == 0) std::copy_n(Counting(4).begin(), 4, expected.begin() + 2000);
        EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), expected)) << mode;
        EXPECT_EQ(info.byteSum, mode == 0 ? SumOf(Counting(4)) : 0) << mode;
    }
}

// Starts outside the data file or the buffer select nothing; a buffer
// index above 3 names no buffer.
TEST_F(BinImport, ArgumentsOutsideTheContractWriteNothing) {
    tvkimp::WriteBytes(dataPath, Counting(10));
    const struct {
        const char* name;
        int64_t physDelta;  // from the buffer's offset
        int64_t srcStart;
        int bufIndex;
        int32_t result;
    } cases[] = {
        {"srcStart past the file", 0, 11, 0, 0},
        {"srcStart huge", 0, INT64_MAX, 0, 0},
        {"srcStart negative", 0, -1, 0, 0},
        {"physStart before the buffer", -1, 0, 0, 0},
        {"physStart at the buffer's end", 64, 0, 0, 0},
        {"physStart huge", INT64_MAX - 2000, 0, 0, 0},
        {"physStart negative", -3000, 0, 0, 0},
        {"bufIndex 4", 0, 0, 4, 1},
        {"bufIndex 255", 0, 0, 255, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestProject prj(dir.path(), 2000, 64);
        PrjFileInfo info = prj.Info();
        info.bufIndex = static_cast<uint8_t>(c.bufIndex);
        EXPECT_EQ(Run(prj, 0, 2000 + c.physDelta, c.srcStart, 1, &info), c.result);
        EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), prj.initial()));
        EXPECT_EQ(info.byteSum, 0);
    }
}

TEST_F(BinImport, BuffersOtherThanTheFirstAreBoundedByTheirOwnEnd) {
    tvkimp::WriteBytes(dataPath, Counting(10));
    TestProject prj(dir.path(), 3000, 6, 16, 3);
    PrjFileInfo info = prj.Info();
    EXPECT_EQ(Run(prj, 0, 3000, 0, 1, &info), 0);
    EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), prj.With(3000, Counting(6))));
}

TEST_F(BinImport, FilesThatCannotBeOpenedOrMappedGiveOne) {
    TestProject prj(dir.path(), 2000, 64);
    Bytes shortFile(prj.initial().begin(), prj.initial().begin() + 2010);
    tvkimp::WriteBytes(prj.path(), shortFile);
    PrjFileInfo info = prj.Info();

    // No data file; no project file.
    EXPECT_EQ(Run(prj, 0, 2000, 0, 1, &info), 1);
    tvkimp::WriteBytes(dataPath, Counting(4));
    const std::wstring missing = tvkimp::Wide(dir.path() + "/missing.prj");
    EXPECT_EQ(LoadBinFile(prj.call(), tvkimp::Wide(dataPath).c_str(), missing.c_str(), 0, 2000, 0, 1, &info), 1);

    // An empty data file cannot be mapped; the project is left as it was.
    tvkimp::WriteBytes(dataPath, {});
    EXPECT_EQ(Run(prj, 0, 2000, 0, 1, &info), 1);
    EXPECT_EQ(info.byteSum, 0);
    EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), shortFile));

    // Importing a file into itself: its open for writing conflicts with its
    // open for reading.
    EXPECT_EQ(LoadBinFile(prj.call(), prj.wpath().c_str(), prj.wpath().c_str(), 0, 2000, 0, 1, &info), 1);
    EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), shortFile));
}

// Another program cuts a file short while the import runs (flock binds
// only those who take it), or on Windows its storage goes away (a mapped
// page would raise EXCEPTION_IN_PAGE_ERROR and end the host). The cut
// comes after six pieces, inside the second window's views: the import
// fails with 1, having written the bytes before the cut and nothing after.
TEST_F(BinImport, FileCutShortDuringTheImportGivesOne) {
    constexpr int64_t kSize = 4 << 20, kWindow = 1 << 20, kCutAfter = 6 * tvk::project::kBinPiece;
    const Bytes data = tvkprj::Pattern(kSize, 11);
    for (bool cutData : {true, false}) {
        SCOPED_TRACE(cutData ? "data file cut" : "project file cut");
        tvkimp::WriteBytes(dataPath, data);
        TestProject prj(dir.path(), 1616, kSize);
        const std::string victim = cutData ? dataPath : prj.path();
        const uint64_t cutTo = 1616 + 100000;
        bool cut = false;
        PrjFileInfo info = prj.Info();
        const int32_t result = Run(prj, 0, 1616, 0, 1, &info, kWindow, [&](int64_t moved) {
            if (moved == kCutAfter) {
                tvktest::CutFileBehindTheSystem(victim, cutTo);
                cut = true;
            }
        });
        ASSERT_TRUE(cut);
        EXPECT_EQ(result, 1);
        Bytes expected = prj.With(1616, Bytes(data.begin(), data.begin() + kCutAfter));
        if (!cutData) expected.resize(cutTo);
        EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), expected));
    }
}

// A full disk (a small tmpfs): lengthening the project finds no room, or
// the buffer lies in a hole of the file that no block backs. The import
// fails with 1 and the project keeps its length.
TEST(BinImportDisk, FullDiskGivesOne) {
    constexpr int64_t kBuffer = 8 << 20;
    tvktest::TempDir dir;
    const std::string dataPath = dir.path() + "/data.bin";
    tvkimp::WriteBytes(dataPath, tvkprj::Pattern(kBuffer, 5));
    const TestProject prj(dir.path(), 1616, kBuffer);
    const Bytes fixedPart(prj.initial().begin(), prj.initial().begin() + 1616);
    for (bool sparse : {false, true}) {
        SCOPED_TRACE(sparse ? "buffer in a hole" : "project lengthened");
        tvktest::Mount disk("tmpfs", 4 << 20);
        if (disk.path().empty()) GTEST_SKIP() << disk.why();
        const std::string path = disk.path() + "/p.prj";
        tvkimp::WriteBytes(path, fixedPart);
        if (sparse) tvktest::ResizeFile(path, prj.initial().size());
        EXPECT_EQ(UpdateFileC(dataPath.c_str(), path.c_str(), 0, 0, 0, 0, 0, 0), 1);
        EXPECT_FALSE(tvktest::IsOpen(path));
        if (sparse) {
            EXPECT_EQ(tvktest::FileSize(path), prj.initial().size());
        } else {
            EXPECT_TRUE(tvkimp::SameBytes(tvkimp::ReadBytes(path), fixedPart));
        }
    }
}

// A file system without fallocate (ramfs): the bytes added are written as
// zeros instead.
TEST(BinImportDisk, FileSystemWithoutFallocateStillLengthensTheProject) {
    tvktest::Mount disk("ramfs");
    if (disk.path().empty()) GTEST_SKIP() << disk.why();
    const std::string dataPath = disk.path() + "/data.bin";
    tvkimp::WriteBytes(dataPath, Counting(100));
    const TestProject prj(disk.path(), 2000, 300000);
    Bytes shortFile(prj.initial().begin(), prj.initial().begin() + 2010);
    tvkimp::WriteBytes(prj.path(), shortFile);
    PrjFileInfo info = prj.Info();
    EXPECT_EQ(LoadBinFile(prj.call(), tvkimp::Wide(dataPath).c_str(), prj.wpath().c_str(), 0, 2000, 0, 1, &info), 0);
    Bytes expected = shortFile;
    expected.resize(static_cast<size_t>(prj.end()), 0);
    std::copy_n(Counting(100).begin(), 100, expected.begin() + 2000);
    EXPECT_TRUE(tvkimp::SameBytes(prj.Read(), expected));
}

}  // namespace
