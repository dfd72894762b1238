// Importer benchmarks: each import of a 64 MiB image into a project file,
// timed side by side with a common tool doing the same conversion on the
// same input in the same run, and the peak memory of raw imports of large
// files. Text imports are also timed against cat reading their text and
// dd writing their payload. Prints a table of times and ratios; asserts
// nothing about them, but checks that every import wrote the right bytes.
//
//   tvkbench [--dir DIR] [--mib N] [--reps N] [--big MIB,MIB,...] [--parts memory,text,raw]
//
// Needs srec_cat (package srecord), objcopy (binutils), cat and dd.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "project/import_binary.h"
#include "project/importers.h"
#include "project/project_call.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Every project file made here holds buffer 0 from this byte on, so the imports, the checks and
// the dd seeks all add this same offset.
constexpr int64_t kBufOffset = 1616;

// Widens byte by byte: each char becomes one wchar_t of the same value, with no decoding of
// multibyte text.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void Die(const std::string& what) {
    std::fprintf(stderr, "tvkbench: %s\n", what.c_str());
    std::exit(1);
}

// The command runs through the shell, so a tool that is not found also gives a nonzero status and
// ends the run.
void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) Die("failed: " + command);
}

// The file is created or truncated, and a short write or a failing close both end the run, so a
// later check never reads a half-written input.
void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) Die("cannot write " + path);
}

// Exactly `size` bytes from `offset`, or the run ends: a file shorter than offset + size never
// yields a short vector that a comparison could miss.
Bytes ReadRange(const std::string& path, int64_t offset, size_t size) {
    Bytes out(size);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr || fseeko(f, offset, SEEK_SET) != 0 || std::fread(out.data(), 1, size, f) != size) {
        Die("cannot read " + path);
    }
    std::fclose(f);
    return out;
}

// The size comes from seeking to the end, in bytes; it feeds the MB/s of each text file.
int64_t FileSize(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr || fseeko(f, 0, SEEK_END) != 0) Die("cannot measure " + path);
    const int64_t size = ftello(f);
    std::fclose(f);
    return size;
}

// The same seed always gives the same bytes, so every run times the same image and block.
Bytes Random(size_t n, uint64_t seed) {
    Bytes out(n);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    // Each step emits the 8 bytes of x in host byte order; the last step copies only n - i of
    // them, e.g. n = 10 writes 8 bytes, then 2.
    for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out.data() + i, &x, std::min<size_t>(8, n - i));
    }
    return out;
}

// The bytes a lane selects from the start of the data.
Bytes LaneBytes(const Bytes& data, int lane) {
    // Lane 0 takes every byte, so the result is a plain copy of the data.
    if (lane == 0) return data;
    Bytes out;
    // Half is exact for lanes 1, 2, 7 and 8; lanes 3 to 6 keep a quarter and leave the rest
    // unused.
    out.reserve(data.size() / 2);
    for (size_t p = 0; p < data.size(); ++p) {
        const size_t m = p % 4;
        // Lane 1 takes the even bytes, lane 2 the odd ones, lanes 3 to 6 byte lane - 3 of each
        // four, lane 7 the first two of each four and lane 8 the last two; for data 0..7, lane 4
        // gives 1, 5 and lane 8 gives 2, 3, 6, 7.
        const bool take = lane == 1   ? p % 2 == 0
                          : lane == 2 ? p % 2 == 1
                          : lane <= 6 ? m == size_t(lane - 3)
                          : lane == 7 ? m < 2
                                      : m >= 2;
        if (take) out.push_back(data[p]);
    }
    return out;
}

// The project value an export hands the importers.
tvk::project::ProjectCall project;

// A project file with buffer 0 at kBufOffset, `size` bytes long, named in
// the project value.
void MakeProject(const std::string& path, int64_t size) {
    // Opening with "wb" drops any earlier contents, and ftruncate then sizes the file to offset +
    // size, so the buffer reads as zeros until an import writes it.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || ftruncate(fileno(f), kBufOffset + size) != 0 || std::fclose(f) != 0) Die("project " + path);
    // A fresh table replaces the old one before buffer 0 is set, so entries from an earlier call
    // do not carry over into the shared project value.
    project.blocks.bufTable = tvk::BufferTable{};
    project.blocks.bufTable.setBuffer(0, kBufOffset, size);
}

// Best wall time of `reps` runs, after one run that warms the caches.
double Best(int reps, const std::function<void()>& run) {
    // The warm-up run is not timed, but its side effects, such as writing the project, still
    // happen.
    run();
    // Count keeps reps at 1 or more, so the first timed run always replaces this start value.
    double best = 1e30;
    for (int i = 0; i < reps; ++i) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// Peak resident memory (MiB) of a child process that runs `work`.
double PeakMiB(const std::function<int()>& work) {
    // The child starts as a copy of this process, so its peak includes this process's resident
    // size; this is why the memory part runs first.
    const pid_t pid = fork();
    if (pid < 0) Die("fork");
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent, so
    // the child never prints the parent's pending output twice; work's return value becomes the
    // exit status.
    if (pid == 0) _exit(work());
    int status = 0;
    struct rusage usage {};
    // Any failure of the import, shown as a nonzero status, or a child killed by a signal ends the
    // run rather than printing a peak.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Die("memory probe failed");
    }
    // On Linux, ru_maxrss is in KiB, so dividing by 1024 gives MiB.
    return usage.ru_maxrss / 1024.0;
}

// A whole decimal number in [min, max], else the end with a message.
int Count(const std::string& option, const char* text, int min, int max) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // strtol skips leading whitespace and stops at the first non-digit, so "" fails on end ==
    // text, "12x" fails on *end, " 5" fails on the space test, and an out-of-range value fails on
    // errno.
    if (errno != 0 || end == text || *end != '\0' || text[0] == ' ' || value < min || value > max) {
        Die(option + " takes a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" + text +
            "'");
    }
    return static_cast<int>(value);
}

constexpr const char* kUsage =
    "usage: tvkbench [--dir DIR] [--mib N] [--reps N] [--big MIB,MIB,...] [--parts memory,text,raw]";

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    int mib = 64;
    int reps = 3;
    std::vector<int> big = {150, 600};
    std::string parts = "memory,text,raw";
    // Every option takes a value, so the scan steps by two; --help has none and returns before the
    // step matters.
    for (int i = 1; i < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "-h" || opt == "--help") {
            std::printf(
                "%s\n(defaults: --mib 64 --reps 3 --big 150,600 --parts memory,text,raw; a fresh\n"
                "folder in $TMPDIR)\n",
                kUsage);
            return 0;
        }
        // A "--opt=value" form is refused with a hint rather than being read as an unknown option.
        if (opt.rfind("--", 0) == 0 && opt.find('=') != std::string::npos) {
            Die("'" + opt + "' is not taken: use " + opt.substr(0, opt.find('=')) + " VALUE\n" + kUsage);
        }
        if (i + 1 >= argc) Die("option " + opt + " needs a value\n" + kUsage);
        if (opt == "--dir") dir = argv[i + 1];
        else if (opt == "--mib") mib = Count(opt, argv[i + 1], 1, 1024);
        else if (opt == "--reps") reps = Count(opt, argv[i + 1], 1, 1000);
        else if (opt == "--parts") {
            parts = argv[i + 1];
            // The added comma makes the last item end at a comma like the others; "memory,,raw" or
            // a trailing comma yields an empty item, which is refused.
            std::string rest = parts + ",";
            for (size_t at = 0; at < rest.size();) {
                const size_t comma = rest.find(',', at);
                const std::string part = rest.substr(at, comma - at);
                if (part != "memory" && part != "text" && part != "raw") {
                    Die("--parts takes memory, text and raw separated by commas, not '" + part + "'");
                }
                at = comma + 1;
            }
        } else if (opt == "--big") {
            big.clear();
            // Same splitting as --parts; each size must be a whole number from 1 to 65536 MiB, and
            // an empty item fails Count.
            std::string rest = std::string(argv[i + 1]) + ",";
            for (size_t at = 0; at < rest.size();) {
                const size_t comma = rest.find(',', at);
                big.push_back(Count(opt, rest.substr(at, comma - at).c_str(), 1, 65536));
                at = comma + 1;
            }
        } else Die("unknown option " + opt + "\n" + kUsage);
    }
    bool ownDir = false;
    if (!dir.empty()) {  // a given folder must be there: nothing below creates it
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) {
            Die("--dir " + dir + ": " + (errno == ENOENT ? "no such folder" : std::strerror(errno)));
        }
        if (!S_ISDIR(st.st_mode)) Die("--dir " + dir + ": not a folder");
    } else {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR is treated as unset.
        std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/tvkbench-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so tmpl then names the new folder.
        if (mkdtemp(tmpl.data()) == nullptr) Die("mkdtemp");
        dir = tmpl;
        // Only a folder made here is removed at the end; a folder given with --dir is left.
        ownDir = true;
    }
    auto wanted = [&](const char* part) {
        // Wrapping both sides in commas makes a part match only a whole item, never part of
        // another one.
        return ("," + parts + ",").find(std::string(",") + part + ",") != std::string::npos;
    };
    const std::string prj = dir + "/p.prj";
    const std::wstring wprj = Wide(prj);

    // First, while this process is small: its children start from its size.
    if (wanted("memory")) {
        std::printf("peak resident memory of one raw import (child process)\n");
        std::printf("  a child that imports nothing: %.0f MiB\n", PeakMiB([] { return 0; }));
        const std::string bigFile = dir + "/big.bin";
        for (int bigMiB : big) {
            // The shift is done in 64 bits: 65536 MiB gives 2^36 bytes, which does not fit in an
            // int.
            const int64_t bigSize = int64_t{bigMiB} << 20;
            std::FILE* f = std::fopen(bigFile.c_str(), "wb");
            if (f == nullptr) Die("cannot create " + bigFile + ": " + std::strerror(errno));
            const Bytes block = Random(1 << 20, 9);
            for (int i = 0; i < bigMiB; ++i) std::fwrite(block.data(), 1, block.size(), f);
            if (std::fclose(f) != 0) Die("cannot write " + bigFile + ": " + std::strerror(errno));
            // Lanes 0, 3 and 7 cover all bytes, one byte of four and two of four.
            for (int lane : {0, 3, 7}) {
                // Each lane gets a fresh project, so bytes left by the previous lane cannot pass
                // the check.
                MakeProject(prj, bigSize);
                const double peak = PeakMiB([&] {
                    PrjFileInfo info{};
                    return tvk::project::LoadBinFile(project, Wide(bigFile).c_str(), wprj.c_str(), lane, kBufOffset, 0,
                                                     0, &info);
                });
                // The file repeats one block, whose size the lane step divides.
                const Bytes perBlock = LaneBytes(block, lane);
                for (int i = 0; i < bigMiB; ++i) {
                    // Block i of the file lands at i times the lane's share of a block; for lane 3
                    // that is 256 KiB per 1 MiB block.
                    if (ReadRange(prj, kBufOffset + int64_t{i} * static_cast<int64_t>(perBlock.size()),
                                  perBlock.size()) != perBlock) {
                        Die("wrong bytes after a large raw import");
                    }
                }
                std::printf("  %5d MiB data file, lane %d: %6.0f MiB, bytes checked\n", bigMiB, lane, peak);
            }
            // The data file goes before the next size is written, so only one large file is on
            // disk at a time.
            std::remove(bigFile.c_str());
        }
        std::printf(
            "bound: a project view of at most 64 MiB + 64 KiB and a source view of at most\n"
            "lane step x 64 MiB + 64 KiB, whatever the file sizes\n\n");
    }
    // With only the memory part wanted, the run ends here without building the image.
    if (!wanted("text") && !wanted("raw")) {
        if (ownDir) Shell("rm -rf " + dir);
        return 0;
    }

    const int64_t size = int64_t{mib} << 20;
    const std::string img = dir + "/img.bin", out = dir + "/out.bin";
    const std::string hex16 = dir + "/img16.hex", hex32 = dir + "/img32.hex", s3 = dir + "/img.s3";
    std::printf("inputs: %d MiB random image in %s; best of %d runs after a warm-up\n", mib, dir.c_str(), reps);
    // The whole image, up to 1024 MiB, is held in memory for writing and checking.
    const Bytes image = Random(static_cast<size_t>(size), 1);
    WriteFile(img, image.data(), image.size());
    MakeProject(prj, size);
    // Only expected.size() bytes from the start of buffer 0 are compared, so a lane's shorter
    // output is checked without the stale bytes after it.
    auto checkBuffer = [&](const Bytes& expected, const char* what) {
        if (ReadRange(prj, kBufOffset, expected.size()) != expected) Die(std::string("wrong bytes after ") + what);
    };

    if (wanted("text")) {
        // Both tools are checked before any conversion time is spent.
        if (std::system("command -v srec_cat >/dev/null && command -v objcopy >/dev/null") != 0) {
            Die("the text part needs srec_cat (package srecord) and objcopy (binutils); --parts memory,raw "
                "leaves it out");
        }
        // Three text inputs from the same image: Intel HEX with 16- and 32-byte records, and S3
        // records with 4-byte addresses.
        Shell("srec_cat " + img + " -binary -o " + hex16 + " -intel -output_block_size=16");
        Shell("srec_cat " + img + " -binary -o " + hex32 + " -intel -output_block_size=32");
        Shell("srec_cat " + img + " -binary -o " + s3 + " -motorola -address-length=4 -output_block_size=32");
        // The least any import costs: reading the text (cat, from the page
        // cache) and writing the payload into a file of the project's size
        // (dd).
        MakeProject(out, size);
        // conv=notrunc keeps the file length and oflag=seek_bytes makes the seek count bytes; this
        // one dd time serves all three text cases.
        const double dd = Best(reps, [&] {
            Shell("dd if=" + img + " of=" + out +
                  " bs=64k conv=notrunc oflag=seek_bytes seek=" + std::to_string(kBufOffset) + " status=none");
        });
        // Ratios: tvkapi's time over cat's and dd's; srec_cat's and objcopy's over tvkapi's.
        std::printf("\n%-27s %9s %9s   %-17s %-17s %-17s %-17s\n", "text import", "tvkapi", "text", "cat (the text)",
                    "dd (payload)", "srec_cat", "objcopy");
        std::printf("%-27s %9s %9s   %17s %17s %17s %17s\n", "", "", "", "tvkapi takes", "tvkapi takes",
                    "tvkapi is faster", "tvkapi is faster");
        struct TextCase {
            const char* name;
            std::string path;
            bool hex;
        } textCases[] = {{"Intel HEX, 16-byte records", hex16, true},
                         {"Intel HEX, 32-byte records", hex32, true},
                         {"S3 records, 32 bytes", s3, false}};
        for (const TextCase& c : textCases) {
            const std::wstring wsrc = Wide(c.path);
            PrjFileInfo info{};
            int32_t sumSlot = 0;
            const auto load = c.hex ? tvk::project::LoadHexFile : tvk::project::LoadSrecFile;
            MakeProject(prj, size);  // no bytes of an earlier case
            const double ours = Best(reps, [&] {
                if (load(wsrc.c_str(), wprj.c_str(), 0, kBufOffset, 0, &sumSlot, 0, &info) != 0) Die("import failed");
            });
            // The check runs after the timed runs, on what the last run left.
            checkBuffer(image, c.name);
            // Writing to /dev/null leaves only the cost of reading the text.
            const double cat = Best(reps, [&] { Shell("cat " + c.path + " >/dev/null"); });
            // srec_cat warns on stderr that S-records end without a start address.
            const std::string fmt = c.hex ? "-intel" : "-motorola";
            const double srec =
                Best(reps, [&] { Shell("srec_cat " + c.path + " " + fmt + " -o " + out + " -binary 2>/dev/null"); });
            const std::string bfd = c.hex ? "ihex" : "srec";
            const double objcopy = Best(reps, [&] { Shell("objcopy -I " + bfd + " -O binary " + c.path + " " + out); });
            // MB here is 10^6 bytes, to match the MB/s figure.
            const double textMB = static_cast<double>(FileSize(c.path)) / 1e6;
            std::printf("%-27s %7.3f s %4.0f MB/s   %7.3f s %6.2fx %7.3f s %6.2fx %7.3f s %6.1fx %7.3f s %6.1fx\n",
                        c.name, ours, textMB / ours, cat, ours / cat, dd, ours / dd, srec, srec / ours, objcopy,
                        objcopy / ours);
        }
        std::printf("goals: within 4x of cat, at least 10x srec_cat and 3x objcopy\n");
    }

    if (wanted("raw")) {
        std::printf("\n%-28s %10s   %-9s %10s  %7s\n", "raw import into the project", "tvkapi", "", "", "ratio");
        const std::wstring wimg = Wide(img);
        const std::string laneFile = dir + "/lane.bin";
        for (int lane = 0; lane <= 8; ++lane) {
            const Bytes selected = LaneBytes(image, lane);
            // The lane file holds exactly the bytes the lane selects, so dd writes the same
            // payload the import should.
            WriteFile(laneFile, selected.data(), selected.size());
            PrjFileInfo info{};
            const double ours = Best(reps, [&] {
                if (tvk::project::LoadBinFile(project, wimg.c_str(), wprj.c_str(), lane, kBufOffset, 0, 1, &info) !=
                    0) {
                    Die("raw import failed");
                }
            });
            // Bytes past the lane's share still hold an earlier lane's data; only the prefix is
            // compared.
            checkBuffer(selected, "a raw import");
            const double dd = Best(reps, [&] {
                // Unlike the text part's dd, this one adds fdatasync, so its time includes
                // flushing to disk; it writes the same bytes over the checked project.
                Shell("dd if=" + laneFile + " of=" + prj + " bs=64k conv=notrunc,fdatasync oflag=seek_bytes seek=" +
                      std::to_string(kBufOffset) + " status=none");
            });
            char name[40];
            // The MiB count is truncated by the shift; "lane 8 (32 MiB written)" fits easily in 40
            // chars.
            std::snprintf(name, sizeof(name), "lane %d (%zu MiB written)", lane, selected.size() >> 20);
            std::printf("%-28s %8.3f s   %-9s %8.3f s  %6.2fx of dd\n", name, ours, "dd", dd, ours / dd);
        }
        std::printf("goals: lane 0 within 1.1x of dd, lanes 1 to 8 within 2.5x\n");
    }

    if (ownDir) Shell("rm -rf " + dir);
    return 0;
}
