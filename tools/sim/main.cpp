// tvksim: runs one simulated programmer until it is interrupted.
//
//   tvksim --devices DIR [--name NAME] [--serial SN] [--quiet]
//
// POSIX: DIR is the programmers' class folder (what TVKAPI_DEVICES names).
// Windows: DIR names the group only; give the printed device path to the
// host in TVKAPI_DEVICE_PATHS. The programmer answers every ping with its
// identity report and plays every operation that "Run" starts: a start
// report, a seek to buffer 0, a send request for the buffer-0 bytes of the
// last download (4096 when none came), the same bytes handed back as
// read-back data, its configuration bytes and the end report. It prints what
// it receives through a writer thread, so that serving never waits for
// whoever reads (or does not read) its output.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "cli_args.h"
#include "cli_platform.h"
#include "link/protocol.h"
#include "programmer.h"

namespace {

namespace protocol = tvk::protocol;

constexpr const char* kTool = "tvksim";
constexpr size_t kMaxSerial = 19;  // the library keeps 19 characters of it

volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }

// Lines for stdout, written by a thread of their own. A line that does not
// fit in the queue (nobody reads the output) is dropped and counted; the
// count is printed once the output moves again.
class Output {
public:
    static constexpr size_t kMaxQueued = 1000;

    Output() : writer_([this] { Write(); }) {}
    ~Output() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }

    void Line(std::string line) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.size() >= kMaxQueued) {
                ++dropped_;
                return;
            }
            queue_.push_back(std::move(line));
        }
        changed_.notify_all();
    }

    // Waits up to `timeout` until every queued line is written; false
    // when the output is stuck.
    bool Drain(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return queue_.empty() && !writing_; });
    }

private:
    void Write() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::string text;
            if (dropped_ > 0) {
                text = "tvksim: " + std::to_string(dropped_) + " lines of output dropped (nobody read them)\n";
                dropped_ = 0;
            }
            text += queue_.front() + "\n";
            queue_.pop_front();
            writing_ = true;
            lock.unlock();
            std::fwrite(text.data(), 1, text.size(), stdout);  // may wait for a reader
            std::fflush(stdout);
            lock.lock();
            writing_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    size_t dropped_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    std::thread writer_;  // last: it uses the members above
};

void Help() {
    std::printf(
        "usage: tvksim --devices DIR [--name NAME] [--serial SN] [--quiet]\n"
        "\n"
        "Serves one simulated programmer until it is interrupted (Ctrl-C, SIGTERM or\n"
        "SIGHUP), then removes its pipes. It answers every ping with its identity\n"
        "report and plays every operation that \"Run\" starts: a start report, a send\n"
        "request for the buffer-0 bytes of the last download (4096 when none came),\n"
        "the same bytes handed back as read-back data, its configuration bytes and the\n"
        "end report. It prints every command record it receives.\n"
        "\n"
        "  --devices DIR   the programmers' class folder (required; created when\n"
        "                  missing). POSIX: the programmer is the folder DIR/NAME with\n"
        "                  the listening sockets PIPE00..PIPE03. Windows: DIR only\n"
        "                  names a group; the programmer is the named pipe\n"
        "                  \\\\.\\pipe\\tvkapi-sim-<id>.\n"
        "  --name NAME     the programmer's name: its folder in DIR, and its place in\n"
        "                  the library's list, which is in byte order of the names;\n"
        "                  a folder name, not '.' or '..', without '/' or '\\'\n"
        "                  (default: programmer1)\n"
        "  --serial SN     the serial number of its identity report, 1 to %zu\n"
        "                  characters; \"GetDevSN\" answers it from 10 characters on\n"
        "                  (default: SIM0000001)\n"
        "  --quiet         print only the start and stop lines, not the command\n"
        "                  records and operations\n"
        "  -h, --help      print this text and exit\n"
        "\n"
        "Once it serves, it prints the setting a host needs to find it, on a line\n"
        "of its own: TVKAPI_DEVICES=<DIR as an absolute path> (POSIX) or\n"
        "TVKAPI_DEVICE_PATHS=<pipe path> (Windows). It refuses to start while\n"
        "another tvksim serves NAME in DIR.\n"
        "\n"
        "Started from a program: read that line from its output, then read the rest\n"
        "or not, as you like. Serving never waits for the output: lines that nobody\n"
        "reads are dropped (at most %zu wait) and counted in a line of their own once\n"
        "the output moves again. End it with SIGTERM (or SIGINT, SIGHUP; on Windows\n"
        "Ctrl-C or Ctrl-Break); it ends at once, whether its output is read or not.\n"
        "\n"
        "Exit status: 0 after an interruption, 1 for bad arguments or a programmer\n"
        "that cannot be served.\n",
        kMaxSerial, Output::kMaxQueued);
}

// The bulk-out bytes of a send request: false when a piece does not come
// within 5 s, something else comes first, or a signal asks to stop.
bool CollectBuffer(tvksim::Programmer& p, size_t total, std::vector<uint8_t>* data) {
    constexpr int kStepMs = 200, kPieceMs = 5000;
    int waited = 0;
    while (data->size() < total) {
        if (stopRequested != 0) return false;
        auto t = p.Next(kStepMs);
        if (!t) {
            waited += kStepMs;
            if (waited >= kPieceMs) return false;
            continue;
        }
        if (t->pipe != tvksim::kBulkOut) return false;
        data->insert(data->end(), t->data.begin(), t->data.end());
        waited = 0;
    }
    return true;
}

void PlayOperation(tvksim::Programmer& p, Output* out, int32_t index, int32_t length) {
    const std::string op = std::to_string(index);
    p.SendMessage(protocol::kOperationReport, protocol::kStartReport, op);
    p.Seek(0, 0);
    p.RequestSend(length);
    std::vector<uint8_t> data;
    if (!CollectBuffer(p, static_cast<size_t>(length), &data)) {
        if (stopRequested != 0) return;
        if (out != nullptr) out->Line("operation " + op + ": the buffer did not come");
        p.SendMessage(protocol::kErrorReport, protocol::kErrorInfo, op + ":1:no data-from host");
        return;
    }
    if (out != nullptr)
        out->Line("operation " + op + ": read " + std::to_string(data.size()) + " bytes, handing them back");
    p.Seek(0, 0);
    p.Deliver(length, data);
    std::vector<uint8_t> cfg(64);
    for (size_t i = 0; i < cfg.size(); ++i) cfg[i] = static_cast<uint8_t>(i);
    p.DeliverConfig(cfg);
    p.SendMessage(protocol::kStatusReport, protocol::kEndReport, op);
}

bool PrintableText(const std::string& text) {
    for (const char c : text) {
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

int Run(int argc, char** argv) {
    std::string devices, name = "programmer1", serial = "SIM0000001", value;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (tvktools::IsHelp(arg)) {
            Help();
            return 0;
        }
        if (arg == "--quiet") {
            quiet = true;
            continue;
        }
        if (arg != "--devices" && arg != "--name" && arg != "--serial") {
            return tvktools::RefuseArgument(kTool, arg, {"--devices", "--name", "--serial"});
        }
        if (!tvktools::OptionValue(kTool, argc, argv, &i, &value)) return 1;
        if (arg == "--devices") devices = value;
        else if (arg == "--name") name = value;
        else serial = value;
    }
    if (devices.empty()) return tvktools::Refuse(kTool, "--devices DIR is required");
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
        return tvktools::Refuse(kTool,
                                "--name takes a folder name: not empty, not '.' or '..', without '/' or "
                                "'\\', not '" +
                                    name + "'");
    }
    if (serial.empty() || serial.size() > kMaxSerial || !PrintableText(serial)) {
        return tvktools::Refuse(kTool, "--serial takes 1 to " + std::to_string(kMaxSerial) +
                                           " printable characters without blanks, not '" + serial + "'");
    }

    std::string error;
    std::unique_ptr<tvksim::Claim> claim = tvksim::ClaimProgrammer(devices, name, &error);
    if (!claim) {
        std::fprintf(stderr, "tvksim: %s\n", error.c_str());
        return 1;
    }
    tvksim::OnStopSignals(OnSignal);
    std::unique_ptr<tvksim::Programmer> programmer;
    try {
        programmer = std::make_unique<tvksim::Programmer>(devices, name);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tvksim: cannot serve programmer %s: %s\n", name.c_str(), e.what());
        return 1;
    }
    Output out;
    out.Line("tvksim: programmer " + name + " (serial " + serial + ") serves " + programmer->path());
    out.Line("tvksim: a host finds it with this setting:");
    out.Line(tvksim::HostSetting(devices, programmer->path()));
    Output* records = quiet ? nullptr : &out;
    int32_t buf0Length = 4096;
    while (stopRequested == 0) {
        auto t = programmer->Next(200);
        if (!t || t->pipe != tvksim::kCmd) continue;
        const tvksim::Command c = tvksim::DecodeCommand(t->data);
        if (records != nullptr) {
            records->Line("cmd " + std::to_string(c.code) + " sub " + std::to_string(c.sub) + " value " +
                          std::to_string(c.value) + " text \"" + c.text + "\"");
        }
        if (c.code == protocol::kCmdPing) programmer->SendIdentity(serial);
        if (c.code == protocol::kCmdDownload && c.sub == protocol::kDownloadBuffer0 && c.value > 0)
            buf0Length = c.value;
        if (c.code == protocol::kCmdRun) PlayOperation(*programmer, records, c.sub, buf0Length);
    }
    programmer.reset();  // removes the pipes while the name is still claimed
    claim.reset();
    out.Line("tvksim: stopped, pipes removed");
    // Output that nobody reads does not hold the end up: the pipes and the
    // claim are gone, and what is left to say is dropped.
    if (!out.Drain(std::chrono::milliseconds(500))) std::_Exit(0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvktools::RunMain("tvksim", Run, argc, argv); }
