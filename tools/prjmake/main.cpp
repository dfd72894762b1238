// tvkprj: writes a project file for trying the library out.
//
//   tvkprj --out FILE [--ops "Read,Verify"] [--buf0 SIZE] [--buf0-mode M]
//          [--seed N] [--expect FILE]
//
// Buffer 0 holds SIZE bytes of a pattern (seeded by N) behind the fixed
// part; --expect writes the same bytes to a file of their own.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli_args.h"
#include "link/slots.h"
#include "project_builder.h"

namespace {

constexpr const char* kTool = "tvkprj";
constexpr long long kMaxBuf0 = 0x7FFFFFFF;  // the link sends buffer 0's size in 32 bits
constexpr size_t kMaxOps = 359;             // the 360-byte operation list and its NUL
// What "LoadPrj" keeps of the list: operations 1 to 15 (0 is Auto), each
// name up to 19 characters.
constexpr size_t kMaxOpNames = tvk::link::kOpNameCount - 1;
constexpr size_t kMaxOpName = tvk::link::kOpNameSize - 1;

// The limits in the text come from the constants, so the help stays in step if they change.
void Help() {
    std::printf(
        "usage: tvkprj --out FILE [--ops LIST] [--buf0 SIZE] [--buf0-mode M] [--seed N] [--expect FILE]\n"
        "\n"
        "Writes a project file for trying the library out: device DEMO27C512 of group\n"
        "EPROM, an operation list, and buffer 0 (at file offset 4096) filled with SIZE\n"
        "bytes of a repeatable pattern.\n"
        "\n"
        "  --out FILE       the project file to write (required)\n"
        "  --ops LIST       the operation list: at most %zu names separated by commas,\n"
        "                   each at most %zu characters, %zu characters in all\n"
        "                   (default: Read,Verify)\n"
        "  --buf0 SIZE      bytes in buffer 0, 0 to %lld (default: 4096)\n"
        "  --buf0-mode M    the buffer-0 mode byte, 0 to 255; with 1, 2 or 3 \"LoadPrj\"\n"
        "                   also downloads buffer 0 (default: 0)\n"
        "  --seed N         seed of the pattern, 0 to 4294967295 (default: 1)\n"
        "  --expect FILE    also write buffer 0's bytes to FILE: what a \"Read\" of the\n"
        "                   simulator hands back after \"LoadPrj\" downloaded them, so\n"
        "                   it needs --buf0-mode 1, 2 or 3 and a --buf0 SIZE of 1 or\n"
        "                   more (default: none)\n"
        "  -h, --help       print this text and exit\n"
        "\n"
        "Numbers are decimal. Exit status: 0 written, 1 bad arguments or a file that\n"
        "cannot be written.\n",
        kMaxOpNames, kMaxOpName, kMaxOps, kMaxBuf0);
}

// Parses a decimal option value within [min, max]; on failure it prints a refusal naming the
// option and the range and returns false, which Run turns into exit status 1. Example: --buf0 -1
// gives "--buf0 takes a decimal number from 0 to 2147483647, not '-1'".
bool Number(const std::string& option, const std::string& text, long long min, long long max, long long* value) {
    if (tvktools::ParseInteger(text.c_str(), min, max, value)) return true;
    tvktools::Refuse(kTool, option + " takes a decimal number from " + std::to_string(min) + " to " +
                                std::to_string(max) + ", not '" + text + "'");
    return false;
}

// Parses the options and checks them against the limits the library keeps. It then fills buffer 0
// with the pattern, writes the project and then the optional expect file, and returns the exit
// status, stopping at the first failure.
int Run(int argc, char** argv) {
    std::string out, ops = "Read,Verify", expect, value;
    long long size = 4096, mode = 0, seed = 1;
    // Every option but help takes a value, which OptionValue fetches by moving i past it; an
    // option given twice keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (tvktools::IsHelp(arg)) {
            Help();
            return 0;
        }
        // Anything else is refused, with the list of known options passed along.
        if (arg != "--out" && arg != "--ops" && arg != "--buf0" && arg != "--buf0-mode" && arg != "--seed" &&
            arg != "--expect") {
            return tvktools::RefuseArgument(kTool, arg,
                                            {"--out", "--ops", "--buf0", "--buf0-mode", "--seed", "--expect"});
        }
        if (!tvktools::OptionValue(kTool, argc, argv, &i, &value)) return 1;
        // Numeric options are parsed by Number inside this chain, so a bad number ends the run
        // before later arguments are looked at.
        if (arg == "--out") out = value;
        else if (arg == "--ops") ops = value;
        else if (arg == "--expect") expect = value;
        else if (arg == "--buf0" && !Number(arg, value, 0, kMaxBuf0, &size)) return 1;
        else if (arg == "--buf0-mode" && !Number(arg, value, 0, 255, &mode)) return 1;
        else if (arg == "--seed" && !Number(arg, value, 0, UINT32_MAX, &seed)) return 1;
    }
    if (out.empty()) return tvktools::Refuse(kTool, "--out FILE is required");
    // The whole list, commas included, is checked first against the list's width less its NUL.
    if (ops.size() > kMaxOps) {
        return tvktools::Refuse(kTool, "--ops takes at most " + std::to_string(kMaxOps) + " characters");
    }
    size_t names = 0;
    // Counts names split at commas; since begin may equal ops.size(), an empty list or a trailing
    // comma counts one more, empty name. Example: "Read,Verify" ends names at 4 and 11, so names
    // is 2; "Read," gives 2, the second empty; "" gives 1.
    for (size_t begin = 0; begin <= ops.size(); ++names) {
        size_t end = ops.find(',', begin);
        if (end == std::string::npos) end = ops.size();
        // Only each name's length is checked; empty names pass.
        if (end - begin > kMaxOpName) {
            return tvktools::Refuse(kTool, "--ops: the name '" + ops.substr(begin, end - begin) + "' is longer than " +
                                               std::to_string(kMaxOpName) + " characters");
        }
        begin = end + 1;
    }
    // Empty names count toward this limit too.
    if (names > kMaxOpNames) {
        return tvktools::Refuse(kTool, "--ops holds " + std::to_string(names) + " names; the library keeps at most " +
                                           std::to_string(kMaxOpNames));
    }
    // With mode 0 (or a mode above 3) nothing is downloaded, and the
    // simulator hands back what it was sent last, not this buffer.
    if (!expect.empty() && (mode < 1 || mode > 3 || size == 0)) {
        return tvktools::Refuse(kTool,
                                "--expect needs --buf0-mode 1, 2 or 3 and a --buf0 SIZE of 1 or more: "
                                "only then does a \"Read\" of the simulator hand back buffer 0");
    }

    // A --buf0 near kMaxBuf0 asks for about 2 GiB, so a failed allocation is caught and reported
    // with exit status 1.
    std::vector<uint8_t> data;
    try {
        data = tvkprj::Pattern(static_cast<size_t>(size), static_cast<uint32_t>(seed));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tvkprj: not enough memory for a buffer of %lld bytes\n", size);
        return 1;
    }
    tvkprj::ProjectBuilder b;
    // Buffer 0 goes at file offset 4096, as the help text says, with no device alias; its table
    // entry takes data's size.
    b.Device("EPROM", "DEMO27C512").OpList(ops).Buf0Mode(static_cast<uint8_t>(mode)).Buffer(0, 4096, data);
    std::string error;
    // The project is written first; when that fails, no expect file is written.
    if (!b.Write(out, &error)) {
        std::fprintf(stderr, "tvkprj: cannot write %s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    // The expect file holds the very bytes placed in buffer 0, which is what a Read hands back
    // once LoadPrj downloaded them.
    if (!expect.empty() && !tvkprj::WriteBytes(expect, data.data(), data.size(), &error)) {
        std::fprintf(stderr, "tvkprj: cannot write %s: %s\n", expect.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvktools::RunMain("tvkprj", Run, argc, argv); }
