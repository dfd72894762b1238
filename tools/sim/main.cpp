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
#include <string>

#include "programmer.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }

void Usage() { std::fprintf(stderr, "usage: tvksim --devices DIR [--name NAME] [--serial SN]\n"); }

void PlayOperation(tvksim::Programmer& p, int32_t index, int32_t length) {
    const std::string op = std::to_string(index);
    p.SendMessage(130, 1, op);
    p.Seek(0, 0);
    p.RequestSend(length);
    auto pieces = p.CollectBulkOut(static_cast<size_t>(length));
    if (!pieces) {
        std::printf("operation %d: the buffer did not come\n", index);
        p.SendMessage(129, 1, op + ":1:no data-from host");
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
    p.SendMessage(128, 2, op);
}

}  // namespace

int main(int argc, char** argv) {
    std::string devices, name = "programmer1", serial = "SIM0000001";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        if (arg == "--devices") devices = argv[++i];
        else if (arg == "--name") name = argv[++i];
        else if (arg == "--serial") serial = argv[++i];
        else {
            Usage();
            return 2;
        }
    }
    if (devices.empty()) {
        Usage();
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    tvksim::Programmer programmer(devices, name);
    std::printf("tvksim: programmer at %s\n", programmer.path().c_str());
    std::fflush(stdout);
    int32_t buf0Length = 4096;
    while (stopRequested == 0) {
        auto t = programmer.Next(200);
        if (!t || t->pipe != tvksim::kCmd) continue;
        const tvksim::Command c = tvksim::DecodeCommand(t->data);
        std::printf("cmd %d sub %d value %d text \"%s\"\n", c.code, c.sub, c.value, c.text.c_str());
        if (c.code == 1) programmer.SendIdentity(serial);
        if (c.code == 2 && c.sub == 4 && c.value > 0) buf0Length = c.value;
        if (c.code == 4) PlayOperation(programmer, c.sub, buf0Length);
        std::fflush(stdout);
    }
    return 0;
}
