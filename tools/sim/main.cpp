// tvksim: runs one simulated programmer until it is interrupted.
//
//   tvksim --devices DIR [--name NAME] [--serial SN]
//
// POSIX: DIR is the programmers' class folder (what TVKAPI_DEVICES names).
// Windows: DIR names the group only; give the printed device path to the
// host in TVKAPI_DEVICE_PATHS. The programmer answers every ping with its
// identity report and plays every operation that "Run" starts: a start
// report, a seek to buffer 0, a send request for the buffer-0 bytes of the
// last download (4096 when none came), the same bytes handed back as
// read-back data, its configuration bytes and the end report. It prints what
// it receives.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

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

void Help() {
    std::printf(
        "usage: tvksim --devices DIR [--name NAME] [--serial SN]\n"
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
        "                  the library's list, which is in byte order of the names\n"
        "                  (default: programmer1)\n"
        "  --serial SN     the serial number of its identity report, 1 to %zu\n"
        "                  characters; \"GetDevSN\" answers it from 10 characters on\n"
        "                  (default: SIM0000001)\n"
        "  -h, --help      print this text and exit\n"
        "\n"
        "Once it serves, it prints the setting a host needs to find it, on a line\n"
        "of its own: TVKAPI_DEVICES=<DIR as an absolute path> (POSIX) or\n"
        "TVKAPI_DEVICE_PATHS=<pipe path> (Windows). It refuses to start while\n"
        "another tvksim serves NAME in DIR.\n"
        "\n"
        "Exit status: 0 after an interruption, 1 for bad arguments or a programmer\n"
        "that cannot be served.\n",
        kMaxSerial);
}

void PlayOperation(tvksim::Programmer& p, int32_t index, int32_t length) {
    const std::string op = std::to_string(index);
    p.SendMessage(protocol::kOperationReport, protocol::kStartReport, op);
    p.Seek(0, 0);
    p.RequestSend(length);
    auto pieces = p.CollectBulkOut(static_cast<size_t>(length));
    if (!pieces) {
        std::printf("operation %d: the buffer did not come\n", index);
        p.SendMessage(protocol::kErrorReport, protocol::kErrorInfo, op + ":1:no data-from host");
        return;
    }
    std::vector<uint8_t> data;
    for (const auto& piece : *pieces) data.insert(data.end(), piece.data.begin(), piece.data.end());
    std::printf("operation %d: read %zu bytes, handing them back\n", index, data.size());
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
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (tvktools::IsHelp(arg)) {
            Help();
            return 0;
        }
        if (arg != "--devices" && arg != "--name" && arg != "--serial") {
            return tvktools::Refuse(kTool, "unknown argument '" + arg + "'");
        }
        if (!tvktools::OptionValue(kTool, argc, argv, &i, &value)) return 1;
        if (arg == "--devices") devices = value;
        else if (arg == "--name") name = value;
        else serial = value;
    }
    if (devices.empty()) return tvktools::Refuse(kTool, "--devices DIR is required");
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
        return tvktools::Refuse(kTool, "--name takes a folder name without '/' or '\\', not '" + name + "'");
    }
    if (serial.empty() || serial.size() > kMaxSerial || !PrintableText(serial)) {
        return tvktools::Refuse(kTool, "--serial takes 1 to " + std::to_string(kMaxSerial) +
                                           " printable characters without blanks, not '" + serial + "'");
    }

    std::string error;
    const std::unique_ptr<tvksim::Claim> claim = tvksim::ClaimProgrammer(devices, name, &error);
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
    std::printf("tvksim: programmer %s (serial %s) serves %s\n", name.c_str(), serial.c_str(),
                programmer->path().c_str());
    std::printf("tvksim: a host finds it with this setting:\n%s\n",
                tvksim::HostSetting(devices, programmer->path()).c_str());
    std::fflush(stdout);
    int32_t buf0Length = 4096;
    while (stopRequested == 0) {
        auto t = programmer->Next(200);
        if (!t || t->pipe != tvksim::kCmd) continue;
        const tvksim::Command c = tvksim::DecodeCommand(t->data);
        std::printf("cmd %d sub %d value %d text \"%s\"\n", c.code, c.sub, c.value, c.text.c_str());
        if (c.code == protocol::kCmdPing) programmer->SendIdentity(serial);
        if (c.code == protocol::kCmdDownload && c.sub == protocol::kDownloadBuffer0 && c.value > 0) buf0Length = c.value;
        if (c.code == protocol::kCmdRun) PlayOperation(*programmer, c.sub, buf0Length);
        std::fflush(stdout);
    }
    programmer.reset();  // removes the pipes while the name is still claimed
    std::printf("tvksim: stopped, pipes removed\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return tvktools::RunMain("tvksim", Run, argc, argv); }
