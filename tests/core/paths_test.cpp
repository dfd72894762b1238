/*
 * Tests how host-style paths such as "c:\dir\f.bin" become native paths under a drive root. Drive
 * letters are matched without regard to case, backslashes become slashes, and paths with no drive
 * letter pass through. Other tests cover the fallback root under HOME when TVKAPI_DRIVES is unset,
 * and wide-character paths that reach the same file as their UTF-8 spelling.
 */
#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/test_env.h"

namespace {

TEST(NativePath, MapsDrivesAndSeparators) {
    tvktest::Env env;
    // Drops the trailing "/d" from drive d's folder to get the shared root.
    const std::string root = env.drive('d').substr(0, env.drive('d').size() - 2);
    const struct {
        const char* host;
        std::string native;
    } cases[] = {
        {"d:\\oem.log", root + "/d/oem.log"},
        {"D:\\oem.log", root + "/d/oem.log"},
        {"C:\\oem.log", root + "/c/oem.log"},
        {"c:\\dir\\sub\\f.bin", root + "/c/dir/sub/f.bin"},
        {"c:", root + "/c"},
        {"c:rel", root + "/c/rel"},
        {"work\\prj.bin", "work/prj.bin"},
        {"/abs/path", "/abs/path"},
        {"1:\\x", "1:/x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tvk::platform::NativePath(c.host), c.native) << c.host;
}

TEST(NativePath, UnsetDrivesMeansHomeFolder) {
    tvktest::TempDir home;
    // HOME is saved so the test can restore it at the end.
    const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
    ::unsetenv("TVKAPI_DRIVES");
    ::setenv("HOME", home.path().c_str(), 1);
    EXPECT_EQ(tvk::platform::NativePath("c:\\a"), home.path() + "/.tvkapi/c/a");
    tvk::platform::PrepareDrives();
    // PrepareDrives creates drive c here, but not d.
    EXPECT_TRUE(tvktest::FileExists(home.path() + "/.tvkapi/c"));
    EXPECT_FALSE(tvktest::FileExists(home.path() + "/.tvkapi/d"));
    ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(Files, WidePathsOpenTheSameFile) {
    tvktest::Env env;
    std::FILE* f = tvk::platform::OpenFileW(L"c:\\wide\u00e9.bin", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    // The wide name reaches the same file as its UTF-8 spelling, with é written as the bytes C3
    // A9.
    EXPECT_EQ(tvktest::ReadFile(env.drive('c') + "/wide\xc3\xa9.bin"), "x");
}

}  // namespace
