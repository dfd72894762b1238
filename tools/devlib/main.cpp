// tvkdevlib: makes the device library of an installation from plain text.
//
//   tvkdevlib SOURCE_DIR INSTALL_DIR
//
// SOURCE_DIR holds devices.txt (one device per line, see maker.h) and one
// plain profile "<name>.ini" per configuration. INSTALL_DIR/lib receives
// device.wrz, the five .wls descriptor files and "<name>.cfg" for every
// profile. The key string is TVKAPI_LIBKEY when set, as for the library.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli_args.h"
#include "maker.h"

namespace {

// Used for the messages that go through Refuse. The other error lines spell out "tvkdevlib:"
// themselves.
constexpr const char* kTool = "tvkdevlib";

// Printed to stdout; Run returns 0 after it.
void Help() {
    std::printf(
        "usage: tvkdevlib SOURCE_DIR INSTALL_DIR\n"
        "\n"
        "Makes the device library of a programmer software installation from plain\n"
        "text: INSTALL_DIR/lib receives device.wrz, the five descriptor files\n"
        "(eprom.wls, bprom.wls, dsram.wls, pad.wls, mic.wls) and NAME.cfg for every\n"
        "SOURCE_DIR/NAME.ini. INSTALL_DIR is what the library takes as the\n"
        "installation directory (TVKAPI_SETUPDIR on POSIX).\n"
        "\n"
        "  SOURCE_DIR/devices.txt   one device per line:\n"
        "                           group|name|middle|file|type|flag|record\n"
        "                           file: eprom, bprom, dsram, pad or mic; type: hex\n"
        "                           00..FF; flag: 0 or 1; record: the plain descriptor\n"
        "                           record. Blank lines and lines starting with # are\n"
        "                           skipped.\n"
        "  SOURCE_DIR/NAME.ini      a plain configuration profile, stored as lib/NAME.cfg\n"
        "  -h, --help               print this text and exit\n"
        "\n"
        "The files are scrambled with the built-in key string, or with TVKAPI_LIBKEY\n"
        "when it holds exactly 33 printable characters without blanks, as the library\n"
        "reads them. Exit status: 0 made, 1 bad arguments, unreadable sources or a\n"
        "library that cannot be written.\n");
}

// The whole file; false with the system's reason in *error.
bool ReadText(const std::filesystem::path& path, std::string* text, std::string* error) {
    // errno is cleared first, so a failure that sets no errno reports EIO instead of a stale code.
    errno = 0;
    std::FILE* f = std::fopen(path.string().c_str(), "rb");
    if (f == nullptr) {
        *error = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    text->clear();
    // Reads in 64 KiB chunks until fread returns 0, which happens both at the end of the file and
    // on an error.
    char block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof(block), f)) > 0) text->append(block, n);
    // ferror tells an error apart from the end of the file. A read error with errno left at 0
    // falls back to EIO.
    const int err = std::ferror(f) ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(f);
    if (err != 0) *error = std::strerror(err);
    return err == 0;
}

// A first pass over all arguments comes before the count check. A help flag anywhere wins, and any
// other "--" argument is refused as an unknown option. So "--key x y" reports the option, not the
// argument count. A single-dash argument is not refused here.
int Run(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (tvktools::IsHelp(argv[i])) {
            Help();
            return 0;
        }
        if (argv[i][0] == '-' && argv[i][1] == '-') {
            return tvktools::Refuse(kTool, std::string("unknown option '") + argv[i] + "'");
        }
    }
    // Exactly two positional arguments: argc 3 counts the program name.
    if (argc != 3) return tvktools::Refuse(kTool, "takes two arguments, SOURCE_DIR and INSTALL_DIR");
    const std::filesystem::path source = argv[1];
    std::string table, error;
    if (!ReadText(source / "devices.txt", &table, &error)) {
        std::fprintf(stderr, "tvkdevlib: cannot read %s: %s\n", (source / "devices.txt").string().c_str(),
                     error.c_str());
        return 1;
    }
    // Keyed by file stem, so "a.ini" becomes "a" and later "a.cfg"; std::map keeps them sorted by
    // name.
    std::map<std::string, std::string> configs;
    std::error_code ec;
    // The error_code overload reports a folder that cannot be listed, instead of throwing.
    std::filesystem::directory_iterator entries(source, ec);
    if (ec) {
        std::fprintf(stderr, "tvkdevlib: cannot list %s: %s\n", source.string().c_str(), ec.message().c_str());
        return 1;
    }
    // Entries whose extension is not exactly ".ini" are skipped.
    for (const auto& entry : entries) {
        if (entry.path().extension() != ".ini") continue;
        std::string text;
        if (!ReadText(entry.path(), &text, &error)) {
            std::fprintf(stderr, "tvkdevlib: cannot read %s: %s\n", entry.path().string().c_str(), error.c_str());
            return 1;
        }
        configs[entry.path().stem().string()] = text;
    }
    std::vector<tvkdevlib::Device> devices;
    tvkdevlib::LibraryFiles files;
    // The three steps run in order and stop at the first failure. error holds its message, and
    // nothing is written when parsing or building fails.
    if (!tvkdevlib::ParseDeviceTable(table, &devices, &error) ||
        !tvkdevlib::MakeLibrary(devices, configs, &files, &error) || !tvkdevlib::WriteLibrary(argv[2], files, &error)) {
        std::fprintf(stderr, "tvkdevlib: %s\n", error.c_str());
        return 1;
    }
    // Counts devices from the table and configurations from the finished library.
    std::printf("%zu devices, %zu configurations\n", devices.size(), files.configs.size());
    return 0;
}

}  // namespace

// RunMain turns anything thrown by Run into a message and exit status 1.
int main(int argc, char** argv) { return tvktools::RunMain("tvkdevlib", Run, argc, argv); }
