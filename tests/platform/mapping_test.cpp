// The platform's file mappings: sharing, extension, views and their bounds.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/mapping.h"
#include "project/import_fixture.h"

namespace {

using namespace tvk::platform;

// Each test gets a fresh temporary folder, and dir is declared first because members are
// initialized in declaration order and path reads dir.path(); f.bin exists only once a test writes
// it.
class Mapping : public ::testing::Test {
protected:
    tvktest::TempDir dir;
    std::string path = dir.path() + "/f.bin";
    std::wstring wpath = tvkimp::Wide(path);
};

// Any number of read handles may share the file, but a read-write handle excludes every other
// handle, and a mapping keeps that claim until CloseMapping.
TEST_F(Mapping, ReadersShareAFileAndAWriterHasItAlone) {
    tvkimp::WriteBytes(path, {1, 2, 3});
    MapFile* r1 = OpenMapFile(wpath.c_str(), MapAccess::kRead);
    MapFile* r2 = OpenMapFile(wpath.c_str(), MapAccess::kRead);
    ASSERT_NE(r1, nullptr);
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(OpenMapFile(wpath.c_str(), MapAccess::kReadWrite), nullptr);
    CloseMapFile(r1);
    CloseMapFile(r2);

    MapFile* w = OpenMapFile(wpath.c_str(), MapAccess::kReadWrite);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(OpenMapFile(wpath.c_str(), MapAccess::kRead), nullptr);
    EXPECT_EQ(OpenMapFile(wpath.c_str(), MapAccess::kReadWrite), nullptr);

    // The mapping keeps the file claimed after its handle is closed.
    FileMapping* m = CreateMapping(w, MapAccess::kReadWrite, 0);
    ASSERT_NE(m, nullptr);
    CloseMapFile(w);
    EXPECT_EQ(OpenMapFile(wpath.c_str(), MapAccess::kRead), nullptr);
    CloseMapping(m);
    // A reader gets in again only after CloseMapping releases the last hold on the file.
    MapFile* again = OpenMapFile(wpath.c_str(), MapAccess::kRead);
    EXPECT_NE(again, nullptr);
    CloseMapFile(again);
}

// Nothing has written f.bin yet, so neither access may create it; a folder and a null path are
// refused as well.
TEST_F(Mapping, OpensExistingPlainFilesOnly) {
    EXPECT_EQ(OpenMapFile(wpath.c_str(), MapAccess::kRead), nullptr);
    EXPECT_EQ(OpenMapFile(wpath.c_str(), MapAccess::kReadWrite), nullptr);
    EXPECT_EQ(OpenMapFile(tvkimp::Wide(dir.path()).c_str(), MapAccess::kRead), nullptr);
    EXPECT_EQ(OpenMapFile(nullptr, MapAccess::kRead), nullptr);
}

TEST_F(Mapping, ReadWriteMappingExtendsTheFileWithZerosAndWritesThroughViews) {
    tvkimp::WriteBytes(path, {1, 2, 3});
    MapFile* f = OpenMapFile(wpath.c_str(), MapAccess::kReadWrite);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MapFileSize(f), 3);
    // The requested size of 65546 bytes is more than the 3-byte file, which a read-write mapping
    // allows by growing the file with zero bytes.
    FileMapping* m = CreateMapping(f, MapAccess::kReadWrite, 65536 + 10);
    ASSERT_NE(m, nullptr);
    CloseMapFile(f);

    MapView* v = MapFileView(m, 65536, 10);
    ASSERT_NE(v, nullptr);
    const uint8_t* added = ViewBytes(v, 0, 10);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(tvkimp::Bytes(added, added + 10), tvkimp::Bytes(10, 0));
    // Offsets are relative to the view, so room[0] and room[1] are file bytes 65544 and 65545.
    uint8_t* room = ViewRoom(v, 8, 2);
    ASSERT_NE(room, nullptr);
    room[0] = 0x66;
    room[1] = 0x77;
    EXPECT_TRUE(FlushView(v));
    uint8_t back[3] = {};
    // Reading 3 bytes from view offset 7 gives one untouched zero and then the two bytes just
    // written.
    EXPECT_TRUE(ReadView(v, 7, 3, back));
    EXPECT_EQ(tvkimp::Bytes(back, back + 3), (tvkimp::Bytes{0, 0x66, 0x77}));
    EXPECT_TRUE(UnmapView(v));
    CloseMapping(m);

    // The file on disk after unmapping keeps its first 3 bytes, zeros up to the end, and the two
    // written bytes, so the writes reach the file.
    tvkimp::Bytes expected(65536 + 10, 0);
    expected[0] = 1;
    expected[1] = 2;
    expected[2] = 3;
    expected[65536 + 8] = 0x66;
    expected[65536 + 9] = 0x77;
    EXPECT_EQ(tvkimp::ReadBytes(path), expected);
}

TEST_F(Mapping, RefusesWhatWindowsRefuses) {
    tvkimp::WriteBytes(path, {});
    MapFile* empty = OpenMapFile(wpath.c_str(), MapAccess::kRead);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(CreateMapping(empty, MapAccess::kRead, 0), nullptr);  // nothing to map
    CloseMapFile(empty);

    tvkimp::WriteBytes(path, tvkimp::Bytes(100, 9));
    MapFile* r = OpenMapFile(wpath.c_str(), MapAccess::kRead);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(CreateMapping(r, MapAccess::kRead, 101), nullptr);       // larger than the file
    EXPECT_EQ(CreateMapping(r, MapAccess::kReadWrite, 100), nullptr);  // opened for reading
    FileMapping* m = CreateMapping(r, MapAccess::kRead, 0);
    ASSERT_NE(m, nullptr);
    CloseMapFile(r);
    EXPECT_EQ(MapFileView(m, 0, 101), nullptr);   // past the mapping
    EXPECT_EQ(MapFileView(m, 4096, 1), nullptr);  // not aligned to 65536
    EXPECT_EQ(MapFileView(m, 0, 0), nullptr);
    MapView* v = MapFileView(m, 0, 100);
    ASSERT_NE(v, nullptr);
    const uint8_t* last = ViewBytes(v, 99, 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(*last, 9);
    EXPECT_EQ(ViewBytes(v, 99, 2), nullptr);  // past the view
    EXPECT_EQ(ViewBytes(v, 0, 0), nullptr);
    EXPECT_EQ(ViewRoom(v, 0, 1), nullptr);  // a view for reading
    EXPECT_TRUE(UnmapView(v));
    EXPECT_FALSE(UnmapView(nullptr));
    CloseMapping(m);
    // A read-only mapping leaves the file at its 100 bytes.
    EXPECT_EQ(tvkimp::ReadBytes(path).size(), 100u);
}

}  // namespace
