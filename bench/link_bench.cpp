// Link benchmark: the library's three busiest paths through its exports and
// the in-process simulator, each alternated with a bare reference that moves
// the same bytes in the same pieces over a SOCK_SEQPACKET socketpair:
//
//   download   "LoadPrj" of a project whose buffer 0 holds N MiB;
//              reference: read the project file in 64 KiB pieces and
//              send them. The library's figure is also given without the
//              load's fixed cost: the protocol's eight 15 ms pauses and its
//              records, timed as a load of the same project with an empty
//              buffer 0. With logging on, the download is also alternated
//              with itself with logging off.
//   read-back  a receive request of N MiB into the read-back file;
//              reference: receive 64 KiB packets and fwrite them to a file.
//   messages   48-byte status reports, one per packet, forwarded to a host
//              thread that takes them with "GetStatus"; reference: one
//              thread receiving the same packets.
//
// Logging is on, as the library starts, unless --log off ("Debug disable"
// first); the logs go to drive C: of a fresh drive folder without drive D:.
// Every path loads the project it needs and runs alone. Every run checks
// the bytes that arrived. Prints the median rate of each side and the
// min, median and max of the per-run time ratios library / reference;
// asserts nothing about them.
//
//   tvklinkbench [--log on|off] [--mib N] [--msgs N] [--runs N]
//                [--paths download,readback,messages]
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/protocol.h"
#include "programmer.h"
#include "project_builder.h"
#include "tvkapi.h"

namespace {

namespace protocol = tvk::protocol;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr size_t kPiece = 65536;
constexpr int64_t kBufOffset = 2000;

void Die(const std::string& what) {
    std::fprintf(stderr, "tvklinkbench: %s\n", what.c_str());
    std::exit(1);
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The library, loaded once the environment names our folders.
struct Library {
    void* handle = nullptr;
    decltype(&::Oem_Init) Init = nullptr;
    decltype(&::Oem_Call) Call = nullptr;
    decltype(&::Oem_Free) Free = nullptr;

    Library() {
        handle = ::dlopen(TVKAPI_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) Die(std::string("dlopen: ") + ::dlerror());
        Init = reinterpret_cast<decltype(Init)>(::dlsym(handle, "Oem_Init"));
        Call = reinterpret_cast<decltype(Call)>(::dlsym(handle, "Oem_Call"));
        Free = reinterpret_cast<decltype(Free)>(::dlsym(handle, "Oem_Free"));
        if (Init == nullptr || Call == nullptr || Free == nullptr) Die("exports missing");
    }
    ~Library() { ::dlclose(handle); }

    std::string Ask(const char* word, const char* param = "") const {
        char result[256] = "";
        int32_t code = 0;
        Call(1, word, param, result, &code);
        return result;
    }
};

// A connected SOCK_SEQPACKET pair, as the library's pipe and the programmer.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fd) != 0) Die("socketpair");
    }
    ~SocketPair() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

// Pieces of buffer 0 as they arrive, checked against it in order.
struct PieceCheck {
    explicit PieceCheck(const Bytes& expected) : data(expected) {}
    void operator()(const Bytes& piece) {
        const size_t offset = at.load();
        if (offset + piece.size() > data.size() || std::memcmp(piece.data(), data.data() + offset, piece.size()) != 0) {
            wrong = true;
        }
        at = offset + piece.size();
    }
    bool Done() const { return at.load() >= data.size() || wrong; }
    bool Whole() const { return at.load() == data.size() && !wrong; }

    const Bytes& data;
    std::atomic<size_t> at{0};
    std::atomic<bool> wrong{false};
};

class Bench {
public:
    Bench(size_t mib, size_t msgs, bool logOn) : size_(mib << 20), msgs_(msgs) {
        char pattern[] = "/tmp/tvklinkbench.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) Die("mkdtemp");
        dir_ = pattern;
        const std::string devices = dir_ + "/devices";
        ::setenv("TVKAPI_DRIVES", (dir_ + "/drives").c_str(), 1);
        ::setenv("TVKAPI_DEVICES", devices.c_str(), 1);
        std::system(("mkdir -p " + dir_ + "/drives/c/work " + devices + " " + dir_ + "/devices2").c_str());
        data_ = tvkprj::Pattern(size_, 11);
        tvkprj::ProjectBuilder b;
        b.OpList("Read").BufCount(1).Buf0Mode(1).Buffer(0, kBufOffset, data_);
        project_ = dir_ + "/drives/c/work/a.prj";
        if (!b.Write(project_)) Die("cannot write the project");
        tvkprj::ProjectBuilder empty;
        empty.OpList("Read").BufCount(1).Buf0Mode(1).BufferEntry(0, kBufOffset, 0);
        if (!empty.Write(dir_ + "/drives/c/work/empty.prj")) Die("cannot write the empty project");
        readBack_ = dir_ + "/drives/c/work/1_readbuf(a.prj).tmp";

        prog_ = std::make_unique<tvksim::Programmer>(devices, "p1");
        lib_ = std::make_unique<Library>();
        if (lib_->Init(1, 0, "c:\\work") != 1 || !prog_->WaitConnected()) Die("no programmer");
        prog_->SendIdentity("SN00000001");
        while (lib_->Ask("GetStatus") == "no message") std::this_thread::yield();
        if (!logOn) SetLogging(false);
    }
    ~Bench() {
        lib_->Free(1);
        lib_.reset();
        prog_.reset();
        std::system(("rm -rf " + dir_).c_str());
    }

    void SetLogging(bool on) {
        const std::string answer = lib_->Ask("Debug", on ? "enable" : "disable");
        if (answer != (on ? "EnDebug_OK" : "DisDebug_OK")) Die("Debug: " + answer);
    }

    // The project of the read-back and message paths, loaded once.
    void EnsureLoaded() {
        if (!loaded_) LibraryDownload();
    }

    // Seconds of one "LoadPrj"; the pieces of buffer 0 are checked.
    double LibraryDownload() {
        PieceCheck check(data_);
        std::atomic<bool> inBuffer{false};
        prog_->OnCommand([&](tvksim::Programmer&, const tvksim::Command& c) {
            inBuffer = c.code == protocol::kCmdDownload && c.sub == protocol::kDownloadBuffer0;
        });
        prog_->OnBulkOut([&](const Bytes& piece) {
            if (inBuffer) check(piece);
        });
        const auto start = Clock::now();
        const std::string answer = lib_->Ask("LoadPrj", "a.prj");
        const double s = Seconds(start);
        while (!check.Done() && Seconds(start) < s + 5) std::this_thread::yield();
        prog_->OnBulkOut({});
        prog_->OnCommand({});
        prog_->ClearTraffic();
        if (answer != "LOADPRJ_OK" || !check.Whole()) Die("download: wrong bytes (" + answer + ")");
        loaded_ = true;
        return s;
    }

    // Seconds of the bare loop sending into a simulated programmer's
    // bulk-out pipe instead of a socketpair: what the simulator's own
    // receiving costs.
    double BareIntoSimulator() {
        tvksim::Programmer peer(dir_ + "/devices2", "p2");
        PieceCheck check(data_);
        peer.OnBulkOut([&](const Bytes& piece) { check(piece); });
        // All four pipes, taken by the simulator before the first piece: it
        // orders packets by the time stamps it asks for once it has taken
        // a connection, and a piece sent before that would get a later one.
        int fd[4];
        for (int k = 0; k < 4; ++k) {
            fd[k] = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const std::string path = peer.path() + "/PIPE0" + std::to_string(k);
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            if (fd[k] < 0 || ::connect(fd[k], reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                Die("connect " + path);
            }
        }
        if (!peer.WaitConnected()) Die("the simulator took no connection");
        const auto start = Clock::now();
        SendBuffer(fd[3]);
        while (!check.Done()) std::this_thread::yield();
        const double s = Seconds(start);
        for (int k : fd) ::close(k);
        if (!check.Whole()) Die("bare into the simulator: wrong bytes");
        return s;
    }

    // Seconds of one "LoadPrj" of the same project with an empty buffer 0:
    // the load's fixed cost.
    double EmptyDownload() {
        const auto start = Clock::now();
        const std::string answer = lib_->Ask("LoadPrj", "empty.prj");
        const double s = Seconds(start);
        prog_->ClearTraffic();
        loaded_ = false;  // the read-back and message paths need a.prj
        if (answer != "LOADPRJ_OK") Die("empty download: " + answer);
        return s;
    }

    double BareDownload() {
        SocketPair pair;
        std::atomic<bool> wrong{false};
        std::thread peer([&] {
            Bytes piece(kPiece);
            for (size_t at = 0; at < size_;) {
                const ssize_t n = ::recv(pair.fd[1], piece.data(), piece.size(), 0);
                if (n <= 0) Die("bare download: recv");
                const Bytes copy(piece.begin(), piece.begin() + n);  // as the simulator takes it
                if (std::memcmp(copy.data(), data_.data() + at, static_cast<size_t>(n)) != 0) wrong = true;
                at += static_cast<size_t>(n);
            }
        });
        const auto start = Clock::now();
        SendBuffer(pair.fd[0]);
        peer.join();
        const double s = Seconds(start);
        if (wrong) Die("bare download: wrong bytes");
        return s;
    }

    // Seconds from the receive request to the end report taken by the host.
    double LibraryReadBack() {
        EnsureLoaded();
        if (lib_->Ask("Run", "read") != "Read_start") Die("Run refused");
        prog_->ClearTraffic();
        const auto start = Clock::now();
        if (!prog_->Seek(0, 0) || !prog_->Deliver(static_cast<int32_t>(size_), data_) ||
            !prog_->SendMessage(protocol::kStatusReport, protocol::kEndReport, "1")) {
            Die("programmer send failed");
        }
        std::string answer;
        while ((answer = lib_->Ask("GetStatus")) == "no message") std::this_thread::yield();
        const double s = Seconds(start);
        if (answer != "Read_ok") Die("read-back: " + answer);
        CheckFile(readBack_);
        return s;
    }

    double BareReadBack() {
        SocketPair pair;
        const std::string path = dir_ + "/bare.tmp";
        const auto start = Clock::now();
        std::thread programmer([&] {
            for (size_t at = 0; at < size_; at += kPiece) {
                const size_t n = std::min(kPiece, size_ - at);
                if (::send(pair.fd[1], data_.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) Die("bare send");
            }
        });
        // As the library's read-back file: one that is there already.
        std::FILE* f = std::fopen(path.c_str(), "rb+");
        if (f == nullptr) f = std::fopen(path.c_str(), "wb+");
        if (f == nullptr) Die("cannot create " + path);
        Bytes piece(kPiece);
        for (size_t at = 0; at < size_;) {
            const ssize_t n = ::recv(pair.fd[0], piece.data(), piece.size(), 0);
            if (n <= 0) Die("bare read-back: recv");
            std::fwrite(piece.data(), 1, static_cast<size_t>(n), f);
            at += static_cast<size_t>(n);
        }
        std::fflush(f);
        const double s = Seconds(start);
        std::fclose(f);
        programmer.join();
        CheckFile(path);
        return s;
    }

    // Seconds until the host thread has taken every report.
    double LibraryMessages() {
        const Bytes msg = tvksim::Msg(protocol::kErrorReport, protocol::kQuietReport, "x");
        EnsureLoaded();
        if (lib_->Ask("Run", "read") != "Read_start") Die("Run refused");  // no operation ended
        prog_->ClearTraffic();
        std::atomic<size_t> taken{0};
        const auto start = Clock::now();
        std::thread host([&] {
            while (taken.load() < msgs_) {
                const std::string answer = lib_->Ask("GetStatus");
                if (answer == "Dump_Msg") ++taken;
                else if (answer != "no message") Die("messages: " + answer);
            }
        });
        if (!prog_->SendMessageRepeated(msg, msgs_)) Die("programmer send failed");
        host.join();
        return Seconds(start);
    }

    double BareMessages() {
        SocketPair pair;
        const Bytes msg = tvksim::Msg(protocol::kErrorReport, protocol::kQuietReport, "x");
        const auto start = Clock::now();
        std::thread reader([&] {
            uint8_t record[480];
            for (size_t n = 0; n < msgs_; ++n) {
                if (::recv(pair.fd[0], record, sizeof(record), 0) != 48 || std::memcmp(record, msg.data(), 48) != 0) {
                    Die("bare messages: wrong packet");
                }
            }
        });
        for (size_t n = 0; n < msgs_; ++n) {
            if (::send(pair.fd[1], msg.data(), msg.size(), MSG_NOSIGNAL) != 48) Die("bare send");
        }
        reader.join();
        return Seconds(start);
    }

    size_t size() const { return size_; }
    size_t msgs() const { return msgs_; }

private:
    // The bare loop of a download: buffer 0 read from the project file in
    // 64 KiB pieces, each sent as one packet on fd.
    void SendBuffer(int fd) const {
        std::FILE* f = std::fopen(project_.c_str(), "rb");
        if (f == nullptr || fseeko(f, kBufOffset, SEEK_SET) != 0) Die("cannot read the project");
        Bytes piece(kPiece);
        for (size_t left = size_; left > 0;) {
            const size_t n = std::min(kPiece, left);
            if (std::fread(piece.data(), 1, n, f) != n) Die("short project");
            if (::send(fd, piece.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) Die("bare send");
            left -= n;
        }
        std::fclose(f);
    }

    void CheckFile(const std::string& path) const {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        Bytes got(size_ + 1);
        const size_t n = f != nullptr ? std::fread(got.data(), 1, got.size(), f) : 0;
        if (f != nullptr) std::fclose(f);
        if (n != size_ || std::memcmp(got.data(), data_.data(), size_) != 0) Die(path + ": wrong bytes");
    }

    size_t size_;
    size_t msgs_;
    std::string dir_, project_, readBack_;
    bool loaded_ = false;
    Bytes data_;
    std::unique_ptr<tvksim::Programmer> prog_;
    std::unique_ptr<Library> lib_;
};

// The min, median and max of the per-run ratios (a[r] - fixed) / b[r].
void PrintRatios(const char* what, const std::vector<double>& a, const std::vector<double>& b, double fixed = 0) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size(); ++i) r.push_back((a[i] - fixed) / b[i]);
    std::sort(r.begin(), r.end());
    std::printf("  %-36s min %.2fx  median %.2fx  max %.2fx  (%zu runs)\n", what, r.front(), Median(r), r.back(),
                r.size());
}

void Report(const char* path, bool logOn, const std::vector<double>& lib, const std::vector<double>& bare,
            double amount, const char* unit, double fixed = 0) {
    std::printf("%s, logging %s: library %.1f %s, bare %.1f %s (medians)\n", path, logOn ? "on" : "off",
                amount / Median(lib), unit, amount / Median(bare), unit);
    PrintRatios("library/bare time per run:", lib, bare);
    if (fixed > 0) {
        char what[64];
        std::snprintf(what, sizeof(what), "the same without the fixed %.0f ms:", fixed * 1e3);
        PrintRatios(what, lib, bare, fixed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = 256, msgs = 200000;
    int runs = 7;
    bool logOn = true;
    std::string paths = "download,readback,messages";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) Die("missing value of " + a);
            return argv[++i];
        };
        if (a == "--mib") mib = std::strtoul(next().c_str(), nullptr, 10);
        else if (a == "--msgs") msgs = std::strtoul(next().c_str(), nullptr, 10);
        else if (a == "--runs") runs = std::atoi(next().c_str());
        else if (a == "--paths") paths = next();
        else if (a == "--log") {
            const std::string v = next();
            if (v != "on" && v != "off") Die("--log takes on or off");
            logOn = v == "on";
        } else {
            Die("usage: tvklinkbench [--log on|off] [--mib N] [--msgs N] [--runs N] "
                "[--paths download,readback,messages]");
        }
    }
    if (mib == 0 || mib > 1024 || msgs == 0 || runs < 1) Die("bad numbers");
    for (size_t at = 0; at <= paths.size();) {
        const size_t end = std::min(paths.find(',', at), paths.size());
        const std::string path = paths.substr(at, end - at);
        if (path != "download" && path != "readback" && path != "messages") Die("unknown path " + path);
        at = end + 1;
    }
    Bench bench(mib, msgs, logOn);
    const double bytes = static_cast<double>(bench.size()) / 1e6;
    auto alternate = [&](const std::function<double()>& lib, const std::function<double()>& bare,
                         std::vector<double>& l, std::vector<double>& b) {
        for (int r = 0; r < runs; ++r) {
            l.push_back(lib());
            b.push_back(bare());
        }
    };
    auto wanted = [&](const char* path) {
        return ("," + paths + ",").find(std::string(",") + path + ",") != std::string::npos;
    };
    if (wanted("download")) {
        std::vector<double> l, b, fixed;
        alternate([&] { return bench.LibraryDownload(); }, [&] { return bench.BareDownload(); }, l, b);
        for (int r = 0; r < runs; ++r) fixed.push_back(bench.EmptyDownload());
        Report("download", logOn, l, b, bytes, "MB/s", Median(fixed));
        std::vector<double> l2, sim;
        alternate([&] { return bench.LibraryDownload(); }, [&] { return bench.BareIntoSimulator(); }, l2, sim);
        PrintRatios("library/bare into the simulator:", l2, sim);
        PrintRatios("the same without the fixed time:", l2, sim, Median(fixed));
        if (logOn) {
            std::vector<double> on, off;
            alternate([&] { return bench.LibraryDownload(); },
                      [&] {
                          bench.SetLogging(false);
                          const double s = bench.LibraryDownload();
                          bench.SetLogging(true);
                          return s;
                      },
                      on, off);
            PrintRatios("library logging on/off time:", on, off);
        }
    }
    if (wanted("readback")) {
        std::vector<double> l, b;
        alternate([&] { return bench.LibraryReadBack(); }, [&] { return bench.BareReadBack(); }, l, b);
        Report("read-back", logOn, l, b, bytes, "MB/s");
    }
    if (wanted("messages")) {
        std::vector<double> l, b;
        alternate([&] { return bench.LibraryMessages(); }, [&] { return bench.BareMessages(); }, l, b);
        Report("messages", logOn, l, b, static_cast<double>(bench.msgs()) / 1e3, "k/s");
    }
    return 0;
}
