// tvksim: runs one simulated programmer until it is interrupted.
//
//   tvksim --devices DIR [--name NAME] [--serial SN]
//
// DIR is the programmers' class folder (what TVKAPI_DEVICES names). The
// programmer answers every ping with its identity report and prints each
// command record it receives.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "programmer.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }

void Usage() { std::fprintf(stderr, "usage: tvksim --devices DIR [--name NAME] [--serial SN]\n"); }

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
    programmer.OnCommand([serial](tvksim::Programmer& p, const tvksim::Command& c) {
        std::printf("cmd %d sub %d value %d text \"%s\"\n", c.code, c.sub, c.value, c.text.c_str());
        std::fflush(stdout);
        if (c.code == 1) p.SendIdentity(serial);
    });
    std::printf("tvksim: programmer at %s\n", programmer.path().c_str());
    std::fflush(stdout);
    while (stopRequested == 0) ::pause();
    return 0;
}
