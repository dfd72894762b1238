// Test helpers: private drive and device folders, the library loaded with
// dlopen, file reading and waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tvkapi.h"

namespace tvktest {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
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

// Drive and device folders for one test; sets TVKAPI_DRIVES and
// TVKAPI_DEVICES. Drive C: always exists, drive D: when asked.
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

private:
    void* handle_ = nullptr;
};

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
void MakeDir(const std::string& path);

// Polls pred until it holds or the time is up.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The lines of a log: the text split at "\n", empty pieces dropped.
std::vector<std::string> Lines(const std::string& text);
// Removes the "hh:mm:ss: " time stamp of log lines (and a "[n] " tag is kept).
std::string StripTime(const std::string& line);

}  // namespace tvktest
