#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include "platform/files.h"
#include "platform/errors.h"
#include "platform/mapping.h"
#include "support/test_env.h"

namespace {

#ifdef _WIN32
bool Inheritable(tvk::platform::LogFile f) {
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(f), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}
const char kNewLine[] = "\r\n";
const char kDevice[] = "NUL";
#else
bool Inheritable(tvk::platform::LogFile f) { return (::fcntl(static_cast<int>(f), F_GETFD) & FD_CLOEXEC) == 0; }
const char kNewLine[] = "\n";
const char kDevice[] = "/dev/null";
#endif

TEST(NativePath, MapsDrivesAndSeparators) {
    TVKTEST_POSIX_ONLY();
    tvktest::Env env;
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

TEST(NativePath, PathsGoToTheSystemUnchanged) {
    TVKTEST_WINDOWS_ONLY();
    for (const char* host : {"d:\\oem.log", "C:/mixed\\seps", "\\\\.\\pipe\\x\\PIPE00", "work\\prj.bin", ""}) {
        EXPECT_EQ(tvk::platform::NativePath(host), host);
    }
}

TEST(NativePath, UnsetDrivesMeansHomeFolder) {
    TVKTEST_POSIX_ONLY();
    tvktest::TempDir home;
    const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
    tvktest::UnsetEnv("TVKAPI_DRIVES");
    tvktest::SetEnv("HOME", home.path());
    EXPECT_EQ(tvk::platform::NativePath("c:\\a"), home.path() + "/.tvkapi/c/a");
    tvk::platform::PrepareDrives();
    EXPECT_TRUE(tvktest::FileExists(home.path() + "/.tvkapi/c"));
    EXPECT_FALSE(tvktest::FileExists(home.path() + "/.tvkapi/d"));
    tvktest::SetEnv("HOME", savedHome);
}

TEST(Files, WidePathsOpenTheSameFile) {
    TVKTEST_POSIX_ONLY();  // wide names become UTF-8 names
    tvktest::Env env;
    std::FILE* f = tvk::platform::OpenFileW(L"c:\\wide\u00e9.bin", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_EQ(tvktest::ReadFile(env.drive('c') + "/wide\xc3\xa9.bin"), "x");
}

TEST(Files, WidePathsKeepTheirCharacters) {
    TVKTEST_WINDOWS_ONLY();
    tvktest::Env env;
    std::FILE* f = tvk::platform::OpenFileW(L"c:\\wide\u0436\u00e9.bin", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    // A name outside the ANSI code page is reached only by its wide form.
    f = tvk::platform::OpenFileW(L"C:\\WIDE\u0436\u00c9.BIN", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 'x');
    std::fclose(f);
    EXPECT_EQ(tvk::platform::OpenFileW(L"c:\\wide\u0437\u00e9.bin", "rb"), nullptr);
}

// Only plain files open: fopen would open a folder for reading and wait
// for a FIFO's writer, and opening a device can act on it.
TEST(Files, OnlyPlainFilesOpen) {
    TVKTEST_POSIX_ONLY();  // the Windows runtime refuses them itself
    tvktest::TempDir dir;
    const std::string folder = dir.path() + "/folder", fifo = dir.path() + "/fifo";
    tvktest::MakeDir(folder);
    tvktest::MakeFifo(fifo);
    const struct {
        std::string path;
        uint32_t error;
    } cases[] = {{folder, EISDIR}, {fifo, EINVAL}, {"/dev/null", EINVAL}};
    for (const auto& c : cases) {
        for (const char* mode : {"rb", "rb+", "a+", "wb"}) {
            EXPECT_EQ(tvk::platform::OpenFile(c.path.c_str(), mode), nullptr) << c.path << " " << mode;
            EXPECT_EQ(tvk::platform::LastError(), c.error) << c.path << " " << mode;
        }
        const std::wstring wide(c.path.begin(), c.path.end());
        for (auto access : {tvk::platform::MapAccess::kRead, tvk::platform::MapAccess::kReadWrite}) {
            EXPECT_EQ(tvk::platform::OpenMapFile(wide.c_str(), access), nullptr) << c.path;
            EXPECT_EQ(tvk::platform::LastError(), c.error) << c.path;
        }
    }
}

// A log file is appended to (never emptied) or created, written as text,
// kept from child processes, and never a device.
TEST(Files, LogFilesAreAppendedToByThisProcessAlone) {
    tvktest::TempDir dir;
    const std::string path = dir.path() + "/x.log", fresh = dir.path() + "/fresh.log";
    tvktest::WriteFile(path, "old");
    for (const std::string& name : {path, path, fresh}) {
        const tvk::platform::LogFile f = tvk::platform::OpenLogFile(name.c_str());
        ASSERT_NE(f, tvk::platform::kNoLogFile) << name;
        EXPECT_FALSE(Inheritable(f));
        EXPECT_TRUE(tvk::platform::AppendLogFile(f, "\nab", 3));
        EXPECT_TRUE(tvk::platform::CloseLogFile(f));
    }
    const std::string line = std::string(kNewLine) + "ab";
    EXPECT_EQ(tvktest::ReadFile(path), "old" + line + line);
    EXPECT_EQ(tvktest::ReadFile(fresh), line);
    EXPECT_EQ(tvk::platform::OpenLogFile(kDevice), tvk::platform::kNoLogFile);
    EXPECT_EQ(tvk::platform::OpenLogFile(dir.path().c_str()), tvk::platform::kNoLogFile);
}

// A read at an offset sees what the stream wrote and leaves its position.
TEST(Files, ReadAtAnOffsetKeepsTheStreamWhereItWas) {
    tvktest::TempDir dir;
    const std::string path = dir.path() + "/f.bin";
    tvktest::WriteFile(path, "0123456789abcdef");
    std::FILE* f = std::fopen(path.c_str(), "rb+");
    ASSERT_NE(f, nullptr);
    char got[8] = {};
    ASSERT_EQ(std::fread(got, 1, 3, f), 3u);  // the stream stands at 3, its buffer filled
    ASSERT_EQ(std::fseek(f, 0, SEEK_CUR), 0);
    ASSERT_EQ(std::fwrite("XY", 1, 2, f), 2u);  // buffered, not yet written
    char at[8] = {};
    EXPECT_EQ(tvk::platform::ReadFileAt(f, 2, at, 6), 6u);
    EXPECT_EQ(std::string(at, 6), "2XY567");
    EXPECT_EQ(tvk::platform::ReadFileAt(f, 14, at, 6), 2u);  // the end of the file
    EXPECT_EQ(tvk::platform::TellFile(f), 5);
    ASSERT_EQ(std::fseek(f, 0, SEEK_CUR), 0);
    ASSERT_EQ(std::fread(got, 1, 2, f), 2u);
    EXPECT_EQ(std::string(got, 2), "56");
    std::fclose(f);
}

}  // namespace
