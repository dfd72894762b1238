// Test helpers: private drive and device folders, the library loaded with
// dlopen (LoadLibrary on Windows), file reading and waiting.
//
// On Windows (under Wine) drive D: is mapped to a folder of the test through
// Wine's mount manager and drive C: is the prefix's drive_c, both shared by
// the whole prefix: tests that use them run one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tvkapi.h"

namespace tvktest {

// A fresh folder under $TMPDIR (or /tmp; on Windows the user's temp
// folder, with a name unique across processes), removed with everything
// in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A file system of its own for one test, mounted on a fresh folder and
// unmounted when it ends (POSIX, as root): "tmpfs" of `bytes` bytes, or
// "ramfs" (no size limit, and no fallocate). When it cannot be had,
// path() is empty and why() tells the reason.
class Mount {
public:
    explicit Mount(const std::string& type, uint64_t bytes = 0);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    const std::string& path() const { return path_; }
    const std::string& why() const { return why_; }

private:
    std::string path_;
    std::string why_;
};

// Drive and device folders for one test; sets TVKAPI_DRIVES and
// TVKAPI_DEVICES. Drive C: always exists, drive D: when asked.
//
// Windows: drive D: is the folder root()\d (or no drive), drive C: is C:
// with whatever earlier tests left at its root removed; devices() names the
// simulator group, and TVKAPI_DEVICE_PATHS starts empty. The logs are read
// in text mode, as they are written (CR LF lines on disk).
class Env {
public:
    explicit Env(bool withDriveD = true);
    std::string drive(char letter) const;  // folder of a drive
    const std::string& devices() const { return devices_; }
    const std::string& root() const { return dir_.path(); }
    std::string mainLog() const;  // text of d:\oem.log (or c: without D:)
    std::string traceLog(int slot) const;

private:
    TempDir dir_;
    std::string drives_;
    std::string devices_;
    bool withD_;
};

// libtvkapi loaded with dlopen and unloaded with dlclose, so each test sees
// one load and one unload.
class Library {
public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    void Unload();
    void* Symbol(const char* name) const;

    decltype(&::Oem_Init) Init = nullptr;
    decltype(&::Oem_Free) Free = nullptr;
    decltype(&::Oem_GetDevPath) GetDevPath = nullptr;
    decltype(&::Oem_Call) CallFn = nullptr;

    // Oem_Call with its answers collected.
    struct Answer {
        int32_t ret;
        std::string text;
        int32_t code;
    };
    Answer Call(int32_t devNo, const char* command, const char* param = "") const;

    // Project files without a programmer.
    decltype(&::UpdateFile) UpdateFile = nullptr;
    decltype(&::UpdateFileB) UpdateFileB = nullptr;
    decltype(&::UpdateFileC) UpdateFileC = nullptr;
    decltype(&::CalChecksumW) CalChecksumW = nullptr;
    decltype(&::CalChecksumA) CalChecksumA = nullptr;
    decltype(&::Oem_Chksum) Chksum = nullptr;
    decltype(&::ISP_Oem_RawChksum) RawChksum = nullptr;

private:
    // Looks every export up; throws when one is missing.
    void ResolveExports();
    void* handle_ = nullptr;
};

// Sets or removes a variable of this process's environment.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// The installation key of the programmer software, which names its folder.
// Windows: HKEY_CURRENT_USER\SOFTWARE\travok\tq58\setup\setupdir in the
// test prefix's registry, the folder its default value. POSIX: the variable
// TVKAPI_SETUPDIR.
void SetInstallDir(const std::string& dir);
// The key is there but has no default value (POSIX: the variable is empty).
void SetInstallKeyWithoutValue();
// No key: Windows removes SOFTWARE\travok and everything under it.
void RemoveInstallKey();

// The path of a file the build made beside the tests: as configured on
// POSIX (an absolute path); on Windows a file name in the test program's
// folder.
std::string BuiltFile(const char* configured);

// The 8-bit form of a wide text in the system's ANSI code page: UTF-8 on
// POSIX, the code page of the test prefix (1252) on Windows, where a
// character outside it becomes '?'.
std::string AnsiText(const std::wstring& text);

// Makes a file read-only. False when this process may write it all the
// same (POSIX as root), which leaves nothing to test.
bool MakeReadOnly(const std::string& path);

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The size of a file (64-bit on both systems); throws when it has none.
uint64_t FileSize(const std::string& path);
// Sets a file's size: cut, or extended with zeros.
void ResizeFile(const std::string& path, uint64_t size);
// Cuts a file short behind the back of the programs that hold it open, as
// storage that goes away does (a network share or a removable disk): on
// Windows (under Wine) its Unix file is cut, past the sharing modes.
void CutFileBehindTheSystem(const std::string& path, uint64_t size);
// True when this process holds the file open (Linux: /proc; Windows: an
// unshared open of it fails with a sharing violation).
bool IsOpen(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
void MakeDir(const std::string& path);
// A FIFO at path (POSIX; Windows has none and throws).
void MakeFifo(const std::string& path);

// Writes of this process past `bytes` of any file fail, as on a full disk,
// until the scope ends (POSIX: RLIMIT_FSIZE, SIGXFSZ ignored). Available()
// is false where the system has no such limit.
class FullDisk {
public:
    explicit FullDisk(uint64_t bytes);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    bool Available() const { return available_; }

private:
    bool available_ = false;
    uint64_t saved_[2] = {};
};

// A programmer in folder `classDir` whose four pipes listen but never
// accept, with no room in their queues beyond one connection each: the
// first open of each pipe succeeds, a later one finds no room until this
// ends. POSIX only (a socket's listen queue); Windows throws.
class DeafProgrammer {
public:
    DeafProgrammer(const std::string& classDir, const std::string& name);
    ~DeafProgrammer();
    DeafProgrammer(const DeafProgrammer&) = delete;
    DeafProgrammer& operator=(const DeafProgrammer&) = delete;

private:
    std::string path_;
    int listenFd_[4] = {-1, -1, -1, -1};
};

// This test program run again in a process of its own, with only the
// tests of `filter` and the variable envName=envValue added to its
// environment; it starts at construction.
class ChildRun {
public:
    ChildRun(const std::string& filter, const std::string& envName, const std::string& envValue);
    ~ChildRun();  // ends it when it still runs
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;
    // Its exit code; -1 when it did not start or did not end within the
    // limit (it is ended then).
    int Wait(std::chrono::milliseconds limit);

private:
    intptr_t process_ = -1;  // POSIX: its pid; Windows: its handle; -1: none
};

// Polls pred until it holds or the time is up.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The lines of a log: the text split at "\n", empty pieces dropped.
std::vector<std::string> Lines(const std::string& text);
// Removes the "hh:mm:ss: " time stamp of log lines (and a "[n] " tag is kept).
std::string StripTime(const std::string& line);

}  // namespace tvktest

// Skips a test of a convention that only the POSIX backend has; its
// Windows twin stands beside it.
#ifdef _WIN32
#define TVKTEST_POSIX_ONLY() GTEST_SKIP() << "POSIX convention"
#define TVKTEST_WINDOWS_ONLY() (void)0
#else
#define TVKTEST_POSIX_ONLY() (void)0
#define TVKTEST_WINDOWS_ONLY() GTEST_SKIP() << "Windows convention"
#endif
