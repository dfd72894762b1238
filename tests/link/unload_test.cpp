// Unload (dlclose, FreeLibrary) and process exit while host threads are
// inside calls: no crash, no hang. Each case runs in a child process, since
// a fault kills the process; the child is this program with the case in
// TVKTEST_UNLOAD_CASE.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/protocol.h"
#include "programmer.h"
#include "project_builder.h"
#include "support/test_env.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

constexpr char kCaseVariable[] = "TVKTEST_UNLOAD_CASE";

// ThreadSanitizer reports a thread that ended and that nobody joined; at
// an exit with threads inside calls they are kept, parked, instead.
// (LeakSanitizer's tracer, in turn, fails on parked threads at exit.)
#if defined(__SANITIZE_THREAD__)
constexpr bool kParkThreadsAtExit = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kParkThreadsAtExit = true;
#else
constexpr bool kParkThreadsAtExit = false;
#endif
#else
constexpr bool kParkThreadsAtExit = false;
#endif

int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The host side of one case: the library, a programmer and the threads
// that are inside calls when the library goes.
struct Host {
    tvktest::Env env;
    std::unique_ptr<tvktest::Library> lib = std::make_unique<tvktest::Library>();
    std::unique_ptr<tvksim::Programmer> prog;
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    std::atomic<int> returned{0};
    // A thread whose call has returned waits there until the process ends.
    bool parkAfterCall = false;

    void Open() {
        tvktest::MakeDir(env.drive('c') + "/work");
        prog = std::make_unique<tvksim::Programmer>(env.devices(), "p1");
        if (lib->Init(1, 0, "c:\\work") != 1 || !prog->WaitConnected()) Fail("Oem_Init");
        if (!prog->SendIdentity("SN0042")) Fail("identity");
        if (!tvktest::WaitFor([&] { return lib->Call(1, "GetStatus").text == "Dump_Msg"; })) Fail("identity");
    }
    void Fail(const char* what) {
        std::fprintf(stderr, "unload case: %s failed\n", what);
        std::fflush(stderr);
        std::_Exit(2);
    }
    // Starts n threads that each run call once.
    template <typename Call>
    void Start(int n, Call call) {
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([this, call] {
                ++started;
                call();
                ++returned;
                while (parkAfterCall) std::this_thread::sleep_for(1s);
            });
        }
    }
    int MainLogCount(const std::string& what) { return Count(env.mainLog(), what); }
    void AwaitSign(const std::function<bool()>& sign, const char* what) {
        if (!tvktest::WaitFor(sign, 10s)) {
            std::fprintf(stderr, "main log:\n%s\n", env.mainLog().c_str());
            Fail(what);
        }
        if (returned != 0) Fail("a call returned before the unload");
    }
    // Unloads with the threads inside, then waits for every call to return.
    void UnloadUnderCalls() {
        lib->Unload();
        for (auto& t : threads) t.join();
        threads.clear();
    }
};

// What a thread does inside the library in a case.
using Kind = void (*)(Host& host, int threads);

void InWaitForRet(Host& h, int n) {
    h.Open();
    auto call = h.lib->CallFn;
    h.Start(n, [call] {
        char result[96];
        int32_t code = 0;
        call(1, "WaitForRet", "", result, &code);
    });
    h.AwaitSign([&] { return h.MainLogCount("f:WaitForRet,p:") == n; }, "WaitForRet");
}

// One thread writes a large buffer, the others wait for the files lock.
// The slot is freed first: on Windows a running reader keeps the DLL
// loaded, and the buffers stay reachable after Oem_Free.
void InWritebuf(Host& h, int n) {
    h.Open();
    tvkprj::ProjectBuilder b;
    b.BufCount(1).Buffer(0, 2000, tvkprj::Pattern(16, 1));
    if (!b.Write(h.env.drive('c') + "/work/a.prj")) h.Fail("project");
    if (h.lib->Call(1, "LoadPrj_B", "a.prj").text != "LOADPRJ_B_OK") h.Fail("LoadPrj_B");
    if (h.lib->Free(1) != 0) h.Fail("Oem_Free");
    auto write = reinterpret_cast<decltype(&::Oem_Writebuf)>(h.lib->Symbol("Oem_Writebuf"));
    static const std::vector<uint8_t> big(size_t{1} << 30, 0x5A);
    h.Start(n, [write] { write(0, 0, 0, static_cast<int32_t>(big.size()), big.data()); });
    h.AwaitSign([&] { return h.started == n && h.MainLogCount("Writebuf,seek log") >= 1; }, "Oem_Writebuf");
}

// Downloads that a slow programmer holds in their transfers.
void InLoadPrj(Host& h, int n) {
    h.Open();
    tvkprj::ProjectBuilder b;
    b.Area(0, 2000, tvkprj::Pattern(8 << 20, 3));
    if (!b.Write(h.env.drive('c') + "/work/a.prj")) h.Fail("project");
    h.prog->OnReceived([](int pipe, size_t) {
        if (pipe == tvksim::kBulkOut) std::this_thread::sleep_for(20ms);
    });
    auto call = h.lib->CallFn;
    h.Start(n, [call] {
        char result[96];
        int32_t code = 0;
        call(1, "LoadPrj", "a.prj", result, &code);
    });
    h.AwaitSign([&] { return Count(h.env.traceLog(0), "sending bulk..") >= 2 * n; }, "LoadPrj");
}

#ifndef _WIN32
// True when every thread of this process but the caller sleeps in the
// kernel (a lock or a condition): the calls are waiting inside.
bool OthersAsleep(int expected) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    int asleep = 0;
    const auto self = static_cast<long>(::syscall(SYS_gettid));
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.' || std::atol(e->d_name) == self) continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = all.rfind(')');
        if (close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'S') ++asleep;
    }
    ::closedir(tasks);
    return asleep >= expected;
}

// An Oem_Init that waits for a deaf programmer keeps the door closed and
// the slot's lifeLock taken: the other calls wait at the door, and Oem_Init
// and Oem_Free wait for the lock.
void AtClosedDoor(Host& h, int n) {
    tvktest::MakeDir(h.env.drive('c') + "/work");
    tvktest::DeafProgrammer deaf(h.env.devices(), "p1");
    if (h.lib->Init(1, 0, "c:\\work") != 1 || h.lib->Free(1) != 0) h.Fail("first open");
    auto lib = h.lib.get();
    h.Start(1, [lib] { lib->Init(1, 0, "c:\\work"); });
    h.AwaitSign([&] { return h.MainLogCount("Init Workpath") == 2; }, "Oem_Init");
    auto call = lib->CallFn;
    auto path = lib->GetDevPath;
    auto init = lib->Init;
    auto free = lib->Free;
    auto read = reinterpret_cast<decltype(&::Oem_Readbuf)>(lib->Symbol("Oem_Readbuf"));
    for (int i = 0; i < n; ++i) {
        switch (i % 5) {
            case 0:
                h.Start(1, [call] {
                    char result[96];
                    int32_t code = 0;
                    call(1, "GetStatus", "", result, &code);
                });
                break;
            case 1:
                h.Start(1, [free] { free(1); });
                break;
            case 2:
                h.Start(1, [init] { init(1, 0, "c:\\work"); });
                break;
            case 3:
                h.Start(1, [read] {
                    uint8_t out[16];
                    read(0, 0, 0, sizeof(out), out);
                });
                break;
            default:
                h.Start(1, [path] {
                    char out[256];
                    path(1, out);
                });
                break;
        }
    }
    h.AwaitSign([&] { return h.started == n + 1 && OthersAsleep(n + 1); }, "waiting calls");
    h.UnloadUnderCalls();
}
#endif

Kind KindNamed(const std::string& name) {
    if (name == "WaitForRet") return InWaitForRet;
    if (name == "Oem_Writebuf") return InWritebuf;
    if (name == "LoadPrj") return InLoadPrj;
#ifndef _WIN32
    if (name == "door") return AtClosedDoor;
#endif
    return nullptr;
}

// The child: "cycle KIND THREADS CYCLES" unloads under the calls again and
// again; "exit KIND THREADS FILE" writes the time to FILE and exits with
// the calls inside.
TEST(UnloadChild, Run) {
    const char* given = std::getenv(kCaseVariable);
    if (given == nullptr) GTEST_SKIP() << "runs as a child of the tests below";
    std::istringstream in(given);
    std::string mode, kindName, last;
    int threads = 0;
    in >> mode >> kindName >> threads >> last;
    const Kind kind = KindNamed(kindName);
    ASSERT_NE(kind, nullptr) << kindName;
    if (mode == "exit") {
        Host* h = new Host;  // left to the exit, as a host would
        h->parkAfterCall = kParkThreadsAtExit;
        kind(*h, threads);
        std::ofstream(last) << WallMs() << "\n";
        std::exit(0);
    }
    for (int cycle = 0; cycle < std::atoi(last.c_str()); ++cycle) {
        Host h;
        kind(h, threads);
        if (kindName != "door") h.UnloadUnderCalls();
    }
}

struct CycleCase {
    const char* kind;
    int threads;
    int cycles;
};

class UnloadUnderCalls : public ::testing::TestWithParam<CycleCase> {};

TEST_P(UnloadUnderCalls, NeitherCrashesNorHangs) {
    const CycleCase c = GetParam();
#ifdef _WIN32
    // FreeLibrary leaves the DLL loaded while a slot's reader runs, and a
    // named pipe has no listen queue for a deaf programmer.
    if (std::string(c.kind) != "Oem_Writebuf") GTEST_SKIP() << "needs an open slot unloaded, or a deaf programmer";
#endif
    const std::string args =
        "cycle " + std::string(c.kind) + " " + std::to_string(c.threads) + " " + std::to_string(c.cycles);
    tvktest::ChildRun child("UnloadChild.Run", kCaseVariable, args);
    EXPECT_EQ(child.Wait(120s), 0) << args;
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnloadUnderCalls,
                         ::testing::Values(CycleCase{"WaitForRet", 1, 40}, CycleCase{"WaitForRet", 4, 20},
                                           CycleCase{"WaitForRet", 8, 10}, CycleCase{"Oem_Writebuf", 1, 3},
                                           CycleCase{"Oem_Writebuf", 3, 3}, CycleCase{"LoadPrj", 1, 5},
                                           CycleCase{"LoadPrj", 4, 3}, CycleCase{"door", 5, 4},
                                           CycleCase{"door", 8, 3}),
                         [](const ::testing::TestParamInfo<CycleCase>& p) {
                             return std::string(p.param.kind) + "_" + std::to_string(p.param.threads) +
                                    "threads";
                         });

class ExitUnderCalls : public ::testing::TestWithParam<int> {};

// A host that loaded the library at run time exits while its threads wait
// in "WaitForRet": the exit ends within unload's bound.
TEST_P(ExitUnderCalls, EndsWithinTheUnloadBound) {
    tvktest::TempDir dir;
    const std::string stamp = dir.path() + "/exit-time";
    const std::string args = "exit WaitForRet " + std::to_string(GetParam()) + " " + stamp;
    tvktest::ChildRun child("UnloadChild.Run", kCaseVariable, args);
    ASSERT_EQ(child.Wait(60s), 0) << args;
    const int64_t ended = WallMs();
    std::ifstream in(stamp);
    int64_t exiting = 0;
    ASSERT_TRUE(in >> exiting) << "the child did not reach its exit";
    EXPECT_LT(ended - exiting, 2000) << args;
}

INSTANTIATE_TEST_SUITE_P(Threads, ExitUnderCalls, ::testing::Values(1, 2, 4, 8),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param); });

}  // namespace
