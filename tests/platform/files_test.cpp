#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include "platform/files.h"
#include "platform/errors.h"
#include "platform/mapping.h"
#include "platform/pipes.h"
#include "support/test_env.h"

#ifdef _WIN32
#include <windows.h>

#include <set>
#endif

namespace {

#ifdef _WIN32
bool Inheritable(tvk::platform::LogFile f) {
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(f), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}
const char kNewLine[] = "\r\n";
const char kDevice[] = "NUL";
constexpr bool kWindows = true;
#else
bool Inheritable(tvk::platform::LogFile f) { return (::fcntl(static_cast<int>(f), F_GETFD) & FD_CLOEXEC) == 0; }
const char kNewLine[] = "\n";
const char kDevice[] = "/dev/null";
constexpr bool kWindows = false;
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

// A wide path with a code point that has no UTF-8 form opens nothing: its
// '?' would name another file.
TEST(Files, WidePathsWithoutAUtf8FormDoNotOpen) {
    TVKTEST_POSIX_ONLY();
    tvktest::Env env;
    tvktest::WriteFile(env.drive('c') + "/a?.bin", "x");
    const wchar_t lone[] = {L'c', L':', L'\\', L'a', static_cast<wchar_t>(0xD800), L'.', L'b', L'i', L'n', 0};
    for (const char* mode : {"rb", "rb+", "wb"}) {
        EXPECT_EQ(tvk::platform::OpenFileW(lone, mode), nullptr) << mode;
        EXPECT_EQ(tvk::platform::LastError(), static_cast<uint32_t>(EILSEQ)) << mode;
    }
    EXPECT_EQ(tvk::platform::OpenMapFile(lone, tvk::platform::MapAccess::kReadWrite), nullptr);
    EXPECT_EQ(tvk::platform::LastError(), static_cast<uint32_t>(EILSEQ));
    EXPECT_EQ(tvktest::ReadFile(env.drive('c') + "/a?.bin"), "x");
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
    TVKTEST_POSIX_ONLY();  // Windows: OnlyDiskFilesOpen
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

// A path lock keeps out every other taker (another thread here; on POSIX
// any other open of the folder, as in another process) until it is
// released; a taker waits no longer than its limit. Every spelling of a
// path is one lock.
TEST(PathLock, ExcludesUntilReleasedAndWaitsABoundedTime) {
    tvktest::Env env;
    using tvk::platform::LockPath;
    using tvk::platform::UnlockPath;
    tvk::platform::PathLock* held = LockPath("C:\\tmpFile", 0);
    ASSERT_NE(held, nullptr);
    std::thread([] {
        for (const char* spelling : {"C:\\tmpFile", "c:/tmpFile"}) {
            tvk::platform::PathLock* other = LockPath(spelling, 50);
            EXPECT_EQ(other, nullptr) << spelling;
            UnlockPath(other);
        }
    }).join();
    UnlockPath(held);
    std::thread([] {
        tvk::platform::PathLock* other = LockPath("C:\\tmpFile", 0);
        EXPECT_NE(other, nullptr);
        UnlockPath(other);
    }).join();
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

// The look before a log file is opened says no only for a folder that is
// surely missing; Windows always lets the open itself look.
TEST(Files, LogFolderLookSaysNoOnlyForAMissingFolder) {
    tvktest::TempDir dir;
    tvktest::WriteFile(dir.path() + "/plain", "x");
    const struct {
        std::string path;
        bool mayExist;
    } cases[] = {
        {dir.path() + "/x.log", true},
        {dir.path() + "/missing/x.log", kWindows},
        {dir.path() + "/plain/x.log", kWindows},
    };
    for (const auto& c : cases) EXPECT_EQ(tvk::platform::LogFolderMayExist(c.path.c_str()), c.mayExist) << c.path;
}

#ifdef _WIN32
// Only disk files open: a device ("NUL", "AUX" with an extension inside a
// folder: Wine maps it to a serial port, whose read never returns) or a
// pipe fails the open, with ERROR_INVALID_PARAMETER, before anything is read.
TEST(Files, OnlyDiskFilesOpen) {
    tvktest::Env env;
    tvktest::MakeDir(env.drive('c') + "\\dev");
    const std::string pipe = "\\\\.\\pipe\\tvk-files-" + std::to_string(GetCurrentProcessId());
    // A free instance of the pipe for every open: each open that succeeds
    // takes one.
    std::vector<HANDLE> instances;
    for (int i = 0; i < 16; ++i) {
        instances.push_back(CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                                             512, 512, 0, nullptr));
        ASSERT_NE(instances.back(), INVALID_HANDLE_VALUE);
    }
    for (const std::string& path : {std::string("NUL"), std::string("C:\\dev\\aux.hex"), pipe}) {
        for (const char* mode : {"rb", "rb+", "a+", "wb"}) {
            EXPECT_EQ(tvk::platform::OpenFile(path.c_str(), mode), nullptr) << path << " " << mode;
            EXPECT_EQ(tvk::platform::LastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER))
                << path << " " << mode;
        }
        const std::wstring wide(path.begin(), path.end());
        EXPECT_EQ(tvk::platform::OpenFileW(wide.c_str(), "rb"), nullptr) << path;
        for (auto access : {tvk::platform::MapAccess::kRead, tvk::platform::MapAccess::kReadWrite}) {
            EXPECT_EQ(tvk::platform::OpenMapFile(wide.c_str(), access), nullptr) << path;
            EXPECT_EQ(tvk::platform::LastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER)) << path;
        }
    }
    for (HANDLE h : instances) CloseHandle(h);
}

// The handles of this process that a child started with bInheritHandles
// would get.
std::set<uintptr_t> InheritableHandles() {
    std::set<uintptr_t> out;
    for (uintptr_t h = 4; h < 0x4000; h += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0) {
            out.insert(h);
        }
    }
    return out;
}

// No handle the library opens goes to a child: files of every mode,
// wide and 8-bit, the mapping's file and the anonymous pipe.
TEST(Files, NoHandleIsInheritable) {
    tvktest::TempDir dir;
    const std::string path = dir.path() + "\\f.bin", mapped = dir.path() + "\\m.bin";
    tvktest::WriteFile(path, "0123");
    tvktest::WriteFile(mapped, "0123");
    const std::wstring wide(path.begin(), path.end()), wideMapped(mapped.begin(), mapped.end());
    const std::set<uintptr_t> before = InheritableHandles();
    std::vector<std::FILE*> files;
    for (const char* mode : {"rb", "rb+", "a+", "ab", "wb+"})
        files.push_back(tvk::platform::OpenFile(path.c_str(), mode));
    files.push_back(tvk::platform::OpenFileW(wide.c_str(), "rb"));
    tvk::platform::MapFile* map = tvk::platform::OpenMapFile(wideMapped.c_str(), tvk::platform::MapAccess::kReadWrite);
    tvk::platform::FileMapping* mapping = tvk::platform::CreateMapping(map, tvk::platform::MapAccess::kReadWrite, 8);
    tvk::platform::Handle readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(tvk::platform::CreateAnonPipe(&readEnd, &writeEnd));
    EXPECT_EQ(InheritableHandles(), before);
    for (std::FILE* f : files) {
        EXPECT_NE(f, nullptr);
        if (f != nullptr) std::fclose(f);
    }
    EXPECT_NE(mapping, nullptr);
    tvk::platform::CloseMapping(mapping);
    tvk::platform::CloseMapFile(map);
    tvk::platform::CloseHandle(readEnd);
    tvk::platform::CloseHandle(writeEnd);
}
#endif

}  // namespace
