// tvkprj: writes a project file for trying the library out.
//
//   tvkprj --out FILE [--ops "Read,Verify"] [--buf0 SIZE] [--buf0-mode M]
//          [--seed N] [--expect FILE]
//
// Buffer 0 holds SIZE bytes of a pattern (seeded by N) behind the fixed
// part; --expect writes the same bytes to a file of their own.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "project_builder.h"

int main(int argc, char** argv) {
    std::string out, ops = "Read,Verify", expect;
    long size = 4096, mode = 0, seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--out") out = argv[i + 1];
        else if (arg == "--ops") ops = argv[i + 1];
        else if (arg == "--buf0") size = std::strtol(argv[i + 1], nullptr, 10);
        else if (arg == "--buf0-mode") mode = std::strtol(argv[i + 1], nullptr, 10);
        else if (arg == "--seed") seed = std::strtol(argv[i + 1], nullptr, 10);
        else if (arg == "--expect") expect = argv[i + 1];
        else {
            std::fprintf(stderr, "tvkprj: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (out.empty() || size < 0) {
        std::fprintf(stderr, "usage: tvkprj --out FILE [--ops LIST] [--buf0 SIZE] [--buf0-mode M] [--seed N] [--expect FILE]\n");
        return 2;
    }
    const auto data = tvkprj::Pattern(static_cast<size_t>(size), static_cast<uint32_t>(seed));
    tvkprj::ProjectBuilder b;
    b.Device("EPROM", "DEMO27C512").OpList(ops).Buf0Mode(static_cast<uint8_t>(mode)).Buffer(0, 4096, data);
    if (!b.Write(out)) {
        std::fprintf(stderr, "tvkprj: cannot write %s\n", out.c_str());
        return 1;
    }
    if (!expect.empty()) {
        std::FILE* f = std::fopen(expect.c_str(), "wb");
        if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "tvkprj: cannot write %s\n", expect.c_str());
            return 1;
        }
    }
    return 0;
}
