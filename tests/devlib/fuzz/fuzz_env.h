// A private drive root and installation for the fuzz targets, removed at
// exit, and a check that stops the run on a broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The entry points of a libFuzzer target.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace devlibfuzz {

// Creates the drive root (TVKAPI_DRIVES) with drive C: and the
// installation "C:\inst" (TVKAPI_SETUPDIR, setupDir); returns the native
// folder of drive C:.
std::string PrepareDrives();

void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Aborts with a message: libFuzzer keeps the input as a crash.
[[noreturn]] void Broken(const char* property);

}  // namespace devlibfuzz
