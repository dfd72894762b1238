// Shared by the fuzz targets: one private folder per process (removed at
// exit) with the files of a run, the library's drives for the device
// library targets, file helpers and parameters taken from the front of an
// input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The entry points of a target: libFuzzer's, or replay_main.cpp's in
// builds without it. LLVMFuzzerInitialize is optional.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tvkfuzz {

using Bytes = std::vector<uint8_t>;

// A data file and a project file in the private folder.
struct Scratch {
    std::string data;
    std::string prj;
    std::wstring wdata;
    std::wstring wprj;
};
const Scratch& TheScratch();

// The library's drives (TVKAPI_DRIVES) in the private folder: drive C:
// with the folder of an installation "C:\inst", which the installation
// key (TVKAPI_SETUPDIR), and drive D: for the main log.
// The library key is the built-in one whatever the environment says: the
// stored inputs of the corpora were scrambled with it. Returns the native
// folder of drive C:.
std::string PrepareDrives();

void WriteAll(const std::string& path, const uint8_t* bytes, size_t size);
void WriteAll(const std::string& path, const Bytes& bytes);
void WriteAll(const std::string& path, const std::string& bytes);
Bytes ReadAll(const std::string& path);
bool FileExists(const std::string& path);

// Takes values off the front of an input; zeros once it is used up.
class Params {
public:
    Params(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    uint8_t Byte();
    uint16_t Word();
    // The rest of the input.
    const uint8_t* rest() const { return p_; }
    size_t restSize() const { return n_; }

private:
    const uint8_t* p_;
    size_t n_;
};

// Stops the process with a message: an invariant broke. libFuzzer keeps
// the input.
[[noreturn]] void Fail(const char* what);

}  // namespace tvkfuzz
