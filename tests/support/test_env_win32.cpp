// Test helpers on Windows, as run under Wine: drive D: is mapped to a
// folder of the test through Wine's mount manager, drive C: is the
// prefix's drive_c, programmers are the simulator's named pipes.
#include "support/test_env.h"

#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tvktest {
namespace {

// GetLastError is read when this is built, so it must be called before anything else can change
// the error.
std::string ErrorText(const std::string& what) { return what + " failed: " + std::to_string(GetLastError()); }

// The process id, a counter within the process and the tick count together make names that differ
// across processes and across calls, such as "tvk-1234-1-567890".
std::string UniqueName(const char* prefix) {
    static std::atomic<unsigned> counter{0};
    return std::string(prefix) + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(GetTickCount64());
}

bool IsWine() {
    // The probed function is exported by Wine's ntdll, so finding it means the program runs under
    // Wine.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The Unix path of a Windows path, from Wine's kernel32.
std::string UnixPath(const std::string& windowsPath) {
    using UnixNameFn = char*(CDECL*)(const wchar_t*);
    // The function is looked up at run time from kernel32. Without it the process is not under
    // Wine and this throws.
    const auto fn = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (fn == nullptr) throw std::runtime_error("not running under Wine");
    // Each byte is widened as it stands, so the conversion is exact for ASCII paths.
    std::wstring wide(windowsPath.begin(), windowsPath.end());
    char* unixName = fn(wide.c_str());
    if (unixName == nullptr) throw std::runtime_error("no Unix path for " + windowsPath);
    std::string out = unixName;
    // The returned buffer is copied first, then released on the process heap.
    HeapFree(GetProcessHeap(), 0, unixName);
    return out;
}

// Wine's mount manager request that creates or removes a drive letter, as
// its own configuration tool sends it: the record, then the Unix path.
struct MountManagerUnixDrive {
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDev;
    WCHAR letter;
    // This is the offset of the Unix path from the start of the request; the path follows the
    // record directly.
    USHORT mountPointOffset;  // 0 removes the drive
    USHORT deviceOffset;
    USHORT labelOffset;
};
// This is the control code sent to the mount manager to define or remove a drive.
const DWORD kDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

// Points drive `letter` at a folder, or removes it when folder is empty.
void MapDrive(char letter, const std::string& folder) {
    // The request is the record followed by the NUL-terminated Unix path. An empty folder sends
    // the record alone with a mount-point offset of 0.
    std::vector<char> request(sizeof(MountManagerUnixDrive));
    if (!folder.empty()) {
        const std::string unixPath = UnixPath(folder);
        request.insert(request.end(), unixPath.begin(), unixPath.end());
        request.push_back('\0');
    }
    MountManagerUnixDrive d{};
    // The record's size must count the path appended after it, so the record is filled in only
    // once the request is complete.
    d.size = static_cast<ULONG>(request.size());
    d.type = DRIVE_FIXED;
    d.letter = static_cast<WCHAR>(letter);
    d.mountPointOffset = folder.empty() ? 0 : static_cast<USHORT>(sizeof(d));
    std::memcpy(request.data(), &d, sizeof(d));
    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) throw std::runtime_error(ErrorText("open the mount manager"));
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(manager, kDefineUnixDrive, request.data(), static_cast<DWORD>(request.size()),
                                    nullptr, 0, &returned, nullptr);
    // The error is captured before CloseHandle can change it, and restored so that ErrorText
    // reports the DeviceIoControl failure.
    const DWORD err = GetLastError();
    CloseHandle(manager);
    // Removing a drive that is not there is no failure.
    if (!ok && !(folder.empty() && err == ERROR_FILE_NOT_FOUND)) {
        SetLastError(err);
        throw std::runtime_error(ErrorText(std::string("map drive ") + letter + ":"));
    }
}

// The read-only attribute is cleared before each delete because DeleteFile refuses read-only
// files. Failures are ignored, so whatever cannot be removed stays.
void RemoveTree(const std::string& path) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            // In a do-while, continue jumps to the condition, so FindNextFileA still advances past
            // "." and "..".
            if (name == "." || name == "..") continue;
            const std::string child = path + "\\" + name;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTree(child);
            } else {
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryA(path.c_str());
}

// Drive C: as the prefix made it: what earlier tests left at its root goes.
void ResetDriveC() {
    // The prefix's own folders are matched case-insensitively. Everything else at the root is
    // collected first and deleted only after FindClose, so the listing is not changed while it is
    // being read.
    static const char* const kPrefixOwn[] = {"windows", "users", "ProgramData", "Program Files", "Program Files (x86)"};
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA("C:\\*", &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::pair<std::string, bool>> debris;
    do {
        const std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        bool own = false;
        for (const char* keep : kPrefixOwn) own = own || lstrcmpiA(name.c_str(), keep) == 0;
        if (!own) debris.emplace_back("C:\\" + name, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    for (const auto& [path, isDir] : debris) {
        if (isDir) {
            RemoveTree(path);
        } else {
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(path.c_str());
        }
    }
}

std::string ReadTextFile(const std::string& path) {
    // Text mode turns CR LF into LF, so the tests compare the logs as they do on POSIX.
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

TempDir::TempDir() {
    char base[MAX_PATH + 1];
    // A result above MAX_PATH means the buffer was too small. The path returned ends in a
    // backslash, so the name can be appended directly.
    const DWORD length = GetTempPathA(sizeof(base), base);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error(ErrorText("GetTempPath"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = std::string(base) + UniqueName("tvk-");
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        // Only a name clash is retried, for up to 100 attempts. Any other error, or 100 clashes,
        // throws.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error(ErrorText("CreateDirectory in the temp folder"));
}

TempDir::~TempDir() { RemoveTree(path_); }

// The mount is never available here: path() stays empty and why() gives the reason.
Mount::Mount(const std::string& type, uint64_t) : why_("no " + type + " to mount on Windows") {}
Mount::~Mount() = default;

Env::Env(bool withDriveD) : withD_(withDriveD) {
    // The drives are the whole prefix's: only Wine's private prefix may be
    // rearranged like this.
    if (!IsWine()) throw std::runtime_error("the test drives are set up under Wine only");
    // The drive folders live directly in the temp folder, so drive D: is root()\d.
    drives_ = dir_.path();
    // The device group is a unique name rather than a folder, so parallel processes do not share a
    // simulator group.
    devices_ = UniqueName("tvktest-");
    ResetDriveC();
    if (withD_) {
        MakeDir(drive('d'));
        MapDrive('d', drive('d'));
    } else {
        // A D: left behind by an earlier test is removed. If there is no D:, nothing fails.
        MapDrive('d', "");
    }
    // The paths start empty instead of inheriting a value from the parent environment.
    SetEnv("TVKAPI_DEVICE_PATHS", "");
}

std::string Env::drive(char letter) const {
    // Either case of C gives the prefix's real drive. Other letters name folders under the temp
    // folder.
    if (letter == 'c' || letter == 'C') return "C:";
    return drives_ + "\\" + letter;
}
// The logs are text files, written in text mode: read them so too.
std::string Env::mainLog() const { return ReadTextFile(drive(withD_ ? 'd' : 'c') + "\\oem.log"); }
std::string Env::traceLog(int slot) const {
    return ReadTextFile(drive(withD_ ? 'd' : 'c') + "\\oem_t" + std::to_string(slot) + ".log");
}

Library::Library() {
    // The DLL lies beside the test program.
    const std::string path = BuiltFile(TVKAPI_LIBRARY_PATH);
    // The name comes from BuiltFile, so it is the DLL in the test program's folder.
    handle_ = LoadLibraryA(path.c_str());
    if (handle_ == nullptr) throw std::runtime_error(ErrorText("LoadLibrary " + path));
    ResolveExports();
}

Library::~Library() { Unload(); }

void Library::Unload() {
    // Clearing the handle makes repeated calls harmless. The function pointers must not be called
    // after this.
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

void* Library::Symbol(const char* name) const {
    void* p = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
    if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return p;
}

// A null value deletes the variable from the process environment.
void SetEnv(const std::string& name, const std::string& value) { SetEnvironmentVariableA(name.c_str(), value.c_str()); }
void UnsetEnv(const std::string& name) { SetEnvironmentVariableA(name.c_str(), nullptr); }

namespace {

const char kSoftwareKey[] = "SOFTWARE";
const char kVendorKey[] = "travok";
// Only the deepest key holds the folder as its default value. RemoveInstallKey deletes from the
// vendor key down.
const char kInstallKey[] = "SOFTWARE\\travok\\tq58\\setup\\setupdir";

HKEY CreateInstallKey() {
    HKEY key = nullptr;
    // Every missing key along the path is created, and an existing key is opened. The caller must
    // close the handle.
    const LONG rc =
        RegCreateKeyExA(HKEY_CURRENT_USER, kInstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) throw std::runtime_error("RegCreateKeyEx failed: " + std::to_string(rc));
    return key;
}

}  // namespace

void SetInstallDir(const std::string& dir) {
    HKEY key = CreateInstallKey();
    // A null value name sets the key's default value. The size counts the terminating NUL.
    const LONG rc = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                                   static_cast<DWORD>(dir.size() + 1));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) throw std::runtime_error("RegSetValueEx failed: " + std::to_string(rc));
}

void SetInstallKeyWithoutValue() {
    // The key is removed first so that any earlier default value goes, then recreated empty.
    RemoveInstallKey();
    RegCloseKey(CreateInstallKey());
}

void RemoveInstallKey() {
    HKEY software = nullptr;
    // If SOFTWARE cannot be opened, there is nothing to remove.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSoftwareKey, 0, KEY_ALL_ACCESS, &software) != ERROR_SUCCESS) return;
    // RegDeleteTree removes the vendor key and every key under it. A vendor key that is already
    // gone counts as success.
    const LONG rc = RegDeleteTreeA(software, kVendorKey);
    RegCloseKey(software);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        throw std::runtime_error("RegDeleteTree failed: " + std::to_string(rc));
    }
}

std::string BuiltFile(const char* configured) {
    char self[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof(self));
    if (length == 0 || length > MAX_PATH) throw std::runtime_error(ErrorText("GetModuleFileName"));
    const std::string path = self;
    // Everything up to and including the last separator of the program's path is kept. Without a
    // separator, npos + 1 wraps to 0 and the name stands alone.
    return path.substr(0, path.find_last_of("\\/") + 1) + configured;
}

std::string AnsiText(const std::wstring& text) {
    // The expected bytes come from the code page's own table, not from the
    // system's current one, which the library is to use.
    if (GetACP() != 1252) throw std::runtime_error("the test prefix's ANSI code page is not 1252");
    // A length of -1 converts the terminator too, so `needed` counts it. A character outside 1252
    // becomes the default character, '?'.
    const int needed = WideCharToMultiByte(1252, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::vector<char> out(static_cast<size_t>(needed > 0 ? needed : 1));
    WideCharToMultiByte(1252, 0, text.c_str(), -1, out.data(), needed, nullptr, nullptr);
    // The string ends at the terminator the conversion wrote.
    return out.data();
}

bool MakeReadOnly(const std::string& path) {
    if (!SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY))
        throw std::runtime_error(ErrorText("read-only " + path));
    // An actual open for writing decides the answer. If it fails, the attribute holds and the
    // answer is true. If it succeeds, the process can write the file anyway and the answer is
    // false. The share flags keep an existing handle from causing the failure.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    CloseHandle(h);
    return false;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

uint64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        throw std::runtime_error(ErrorText("size of " + path));
    }
    // The two 32-bit halves are joined: high 1 and low 0 give 4294967296.
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void ResizeFile(const std::string& path, uint64_t size) {
    // With share mode 0, this open fails while any other handle to the file is open, and then this
    // throws.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    const bool ok = h != INVALID_HANDLE_VALUE && SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    // The error text is built before CloseHandle so that it reports the failing call.
    const std::string failure = ok ? "" : ErrorText("resize " + path);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) throw std::runtime_error(failure);
}

void CutFileBehindTheSystem(const std::string& path, uint64_t size) {
    // Wine runs the program in a Linux process: the system call truncate
    // reaches the file as another Linux program would.
    const std::string unixPath = UnixPath(path);
    // On an architecture other than these two, rc stays -1 and the call throws.
    long rc = -1;
#if defined(__x86_64__)
    // The Linux truncate call is issued directly with the Unix path and the size. The kernel
    // clobbers rcx and r11 on this instruction.
    asm volatile("syscall" : "=a"(rc) : "0"(76L), "D"(unixPath.c_str()), "S"(size) : "rcx", "r11", "memory");
#elif defined(__i386__)
    asm volatile("int $0x80" : "=a"(rc) : "0"(92L), "b"(unixPath.c_str()), "c"(static_cast<long>(size)) : "memory");
#endif
    if (rc != 0) throw std::runtime_error("truncate of the Unix file " + unixPath);
}

bool IsOpen(const std::string& path) {
    // The C runtime opens files shared for reading and writing only.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

void MakeFifo(const std::string& path) { throw std::runtime_error("no FIFO on Windows: " + path); }

ChildRun::ChildRun(const std::string& filter, const std::string& envName, const std::string& envValue) {
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof(self));
    // n equal to the buffer size means the path was truncated, so no child is started.
    if (n == 0 || n >= sizeof(self)) return;
    // The path is quoted so that a program folder with spaces stays a single argument.
    std::string commandLine = "\"" + std::string(self) + "\" --gtest_filter=" + filter;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    SetEnv(envName, envValue);
    // A null environment makes the child inherit the current one, including the variable just set.
    // The thread handle is closed at once, and only the process handle is kept.
    if (CreateProcessA(self, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        process_ = reinterpret_cast<intptr_t>(process.hProcess);
    }
    UnsetEnv(envName);
}

ChildRun::~ChildRun() {
    if (process_ != -1) Wait(std::chrono::milliseconds(0));
}

int ChildRun::Wait(std::chrono::milliseconds limit) {
    if (process_ == -1) return -1;
    const auto process = reinterpret_cast<HANDLE>(process_);
    int result = -1;
    DWORD code = 0;
    // If the wait times out or fails, or the exit code cannot be read, the child is terminated and
    // waited for, and the result stays -1.
    if (WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process, &code)) {
        result = static_cast<int>(code);
    } else {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
    }
    // The handle is closed and process_ reset, so the destructor does nothing after a Wait.
    CloseHandle(process);
    process_ = -1;
    return result;
}

DeafProgrammer::DeafProgrammer(const std::string& classDir, const std::string& name) {
    throw std::runtime_error("no listen queue on Windows: " + classDir + "\\" + name);
}
DeafProgrammer::~DeafProgrammer() = default;

void MakeDir(const std::string& path) {
    // ERROR_ALREADY_EXISTS is accepted, so an existing folder is fine.
    if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        throw std::runtime_error(ErrorText("mkdir " + path));
    }
}

// Available() stays false, so the destructor restores nothing.
FullDisk::FullDisk(uint64_t) {}  // no per-process file size limit
FullDisk::~FullDisk() = default;

}  // namespace tvktest
