// Shared by the fuzz targets: one scratch folder per process, file helpers
// and parameters taken from the front of an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvkfuzz {

using Bytes = std::vector<uint8_t>;

// A data file and a project file in a private folder, removed at exit.
struct Scratch {
    std::string data;
    std::string prj;
    std::wstring wdata;
    std::wstring wprj;
};
const Scratch& TheScratch();

void WriteAll(const std::string& path, const uint8_t* bytes, size_t size);
void WriteAll(const std::string& path, const Bytes& bytes);
Bytes ReadAll(const std::string& path);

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

// Stops the process with a message: an invariant of an importer broke.
[[noreturn]] void Fail(const char* what);

}  // namespace tvkfuzz
