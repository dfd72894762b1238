// tvkdevlib: makes the device library of an installation from plain text.
//
//   tvkdevlib SOURCE_DIR INSTALL_DIR
//
// SOURCE_DIR holds devices.txt (one device per line, see maker.h) and one
// plain profile "<name>.ini" per configuration. INSTALL_DIR/lib receives
// device.wrz, the five .wls descriptor files and "<name>.cfg" for every
// profile. The key string is TVKAPI_LIBKEY when set, as for the library.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "maker.h"

namespace {

bool ReadText(const std::filesystem::path& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    *text = out.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tvkdevlib SOURCE_DIR INSTALL_DIR\n");
        return 2;
    }
    const std::filesystem::path source = argv[1];
    std::string table;
    if (!ReadText(source / "devices.txt", &table)) {
        std::fprintf(stderr, "tvkdevlib: cannot read %s\n", (source / "devices.txt").string().c_str());
        return 1;
    }
    std::map<std::string, std::string> configs;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(source, ec)) {
        if (entry.path().extension() != ".ini") continue;
        std::string text;
        if (!ReadText(entry.path(), &text)) {
            std::fprintf(stderr, "tvkdevlib: cannot read %s\n", entry.path().string().c_str());
            return 1;
        }
        configs[entry.path().stem().string()] = text;
    }
    std::vector<tvkdevlib::Device> devices;
    tvkdevlib::LibraryFiles files;
    std::string error;
    if (!tvkdevlib::ParseDeviceTable(table, &devices, &error) ||
        !tvkdevlib::MakeLibrary(devices, configs, &files, &error) ||
        !tvkdevlib::WriteLibrary(argv[2], files, &error)) {
        std::fprintf(stderr, "tvkdevlib: %s\n", error.c_str());
        return 1;
    }
    std::printf("%zu devices, %zu configurations\n", devices.size(), files.configs.size());
    return 0;
}
