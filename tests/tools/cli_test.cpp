// The command-line tools and the example host as their users meet them:
// help, refused arguments, and tvksim's start, refusal of a second server
// and clean end. POSIX: the programs run as child processes.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_env.h"

// Declared here so that Spawn can hand each child the test process's own environment unchanged.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Copies the file's bytes exactly. A file that cannot be opened yields no characters, so the
// result is an empty string rather than an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program started with its output (stdout and stderr) in a file.
class Child {
public:
    // The file is opened as fd 1 in the child, created or truncated, readable only by the owner.
    // Then fd 1 is duplicated onto fd 2. This order lets stdout and stderr share one file offset,
    // so their lines land interleaved in the order they were written.
    Child(const std::vector<std::string>& args, const std::string& outputFile) : output_(outputFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The actions object is destroyed right after posix_spawn returns, because the call has
        // already applied it by then.
        Spawn(args, &actions);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Output (stdout and stderr) into the write end of a pipe.
    Child(const std::vector<std::string>& args, int outputFd) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The caller keeps its own copy of outputFd. The pipe test closes that write end right
        // after spawning, so only the child holds it.
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
        Spawn(args, &actions);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Kills and reaps a child that Wait has not reaped. A failed ASSERT in the middle of a test
    // therefore leaves no running server and no zombie. When pid_ is -1 (the spawn failed or the
    // child was already reaped), nothing is done.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status; -1 when it did not exit normally or still ran after
    // 20 s (it is killed then).
    int Wait() {
        int status = 0;
        // 2000 polls of 10 ms make the 20 s limit. WNOHANG keeps a child that never ends from
        // blocking the loop.
        for (int i = 0; pid_ > 0 && i < 2000; ++i) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // Clearing pid_ after the reap keeps the destructor from signalling a process id
                // that may since have been reused.
                pid_ = -1;
                // A child ended by a signal gives -1. A test expecting 0 after SIGTERM therefore
                // passes only if the program handles the signal and exits by itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // A waitpid error ends polling with -1. pid_ is kept, so the destructor still kills
            // and reaps the child.
            if (done < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // On timeout pid_ stays positive, so the kill and the reap happen in the destructor.
        return -1;
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    // Rereads the whole file on every call, so the result holds everything the child has written
    // so far.
    std::string Output() const { return ReadAll(output_); }
    // Waits up to 10 s for a line that begins with `prefix`; its rest.
    bool WaitForLine(const std::string& prefix, std::string* rest) const {
        // 200 rounds of 50 ms make the 10 s limit. Each round scans the file from its start, so
        // the first matching line wins every time, including a line that was already there
        // earlier.
        for (int i = 0; i < 200; ++i) {
            std::istringstream lines(Output());
            for (std::string line; std::getline(lines, line);) {
                // rfind with position 0 only compares at the start of the line, which makes it a
                // starts-with test.
                if (line.rfind(prefix, 0) == 0) {
                    *rest = line.substr(prefix.size());
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    // The argv entries point into the strings of args, which outlive the posix_spawn call. argv[0]
    // doubles as the program path because posix_spawn does no PATH search, so args[0] must be a
    // path.
    void Spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // On failure pid_ is set to -1. Wait then returns -1 at once, and the destructor skips the
        // kill.
        if (posix_spawn(&pid_, argv[0], actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }

    std::string output_;
    pid_t pid_ = -1;
};

// status is what Child::Wait returned (-1 for no normal exit or a timeout); output is stdout and
// stderr together.
struct Outcome {
    int status;
    std::string output;
};

// Each run gets a temporary folder of its own for the output file. Wait comes before Output, so
// the text read is complete unless the tool timed out.
Outcome RunTool(const std::vector<std::string>& args) {
    tvktest::TempDir dir;
    Child child(args, dir.path() + "/output");
    const int status = child.Wait();
    return {status, child.Output()};
}

// Each case runs one program with its help flag. The test only checks that every listed text
// appears somewhere in the combined output, not where or in what order.
TEST(ToolHelp, ExplainsEveryOptionAndExitsZero) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> mentions;
    } cases[] = {
        {{TVKSIM_PATH, "--help"},
         {"--devices DIR", "--name NAME", "--serial SN", "--quiet", "default: programmer1", "default: SIM0000001",
          "TVKAPI_DEVICES=", "TVKAPI_DEVICE_PATHS=", "Started from a program"}},
        {{TVKPRJ_PATH, "-h"},
         {"--out FILE", "--ops LIST", "--buf0 SIZE", "--buf0-mode M", "--seed N", "--expect FILE",
          "default: Read,Verify", "default: 4096"}},
        {{TVKDEVLIB_PATH, "--help"}, {"SOURCE_DIR", "INSTALL_DIR", "devices.txt", "TVKAPI_LIBKEY"}},
        {{EXAMPLE_PATH, "--help"}, {"WORKPATH PROJECT OPERATION [EXPECTED]"}},
    };
    // A failure shows the program path and its full output.
    for (const auto& c : cases) {
        const Outcome out = RunTool(c.args);
        EXPECT_EQ(out.status, 0) << c.args[0] << "\n" << out.output;
        for (const std::string& m : c.mentions)
            EXPECT_NE(out.output.find(m), std::string::npos) << c.args[0] << ": " << m;
    }
}

// Every case must exit with status 1 and print its message as a substring. Many messages are only
// a tail, such as "not '10abc'", so the cases share the fixed lead-in checked by the first case.
TEST(ToolArguments, BadOnesAreRefusedWithAMessage) {
    tvktest::TempDir dir;
    const std::string prj = dir.path() + "/x.prj";
    const std::string file = dir.path() + "/file";
    // file is a regular file, so any path below it (file + "/x.prj") makes the system report "Not
    // a directory".
    std::ofstream(file) << "x";
    // The cases cover: decimal parsing (letters, trailing text, a sign, overflow, empty text), the
    // --ops limits, missing values, the refused "--opt=value" form, unwritable paths, and the
    // argument rules of tvksim, tvkdevlib and the example.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{TVKPRJ_PATH, "--out", prj, "--buf0", "abc"}, "--buf0 takes a decimal number from 0 to 2147483647, not 'abc'"},
        {{TVKPRJ_PATH, "--out", prj, "--buf0", "10abc"}, "not '10abc'"},
        {{TVKPRJ_PATH, "--out", prj, "--buf0", "-1"}, "not '-1'"},
        {{TVKPRJ_PATH, "--out", prj, "--buf0", "99999999999999"}, "not '99999999999999'"},
        {{TVKPRJ_PATH, "--out", prj, "--buf0", ""}, "not ''"},
        {{TVKPRJ_PATH, "--out", prj, "--seed", "xyz"}, "--seed takes a decimal number from 0 to 4294967295"},
        {{TVKPRJ_PATH, "--out", prj, "--seed", "4294967296"}, "not '4294967296'"},
        {{TVKPRJ_PATH, "--out", prj, "--buf0-mode", "256"}, "--buf0-mode takes a decimal number from 0 to 255"},
        {{TVKPRJ_PATH, "--out", prj, "--ops", std::string(360, 'a')}, "--ops takes at most 359 characters"},
        {{TVKPRJ_PATH, "--out", prj, "--buf0"}, "option --buf0 needs a value"},
        {{TVKPRJ_PATH, "--out", prj, "stray"}, "unknown argument 'stray'"},
        {{TVKPRJ_PATH}, "--out FILE is required"},
        {{TVKPRJ_PATH, "--out", file + "/x.prj"}, "cannot write " + file + "/x.prj: Not a directory"},
        {{TVKPRJ_PATH, "--out", prj, "--buf0-mode", "1", "--expect", dir.path()},
         "cannot write " + dir.path() + ": Is a directory"},
        {{TVKPRJ_PATH, "--out", prj, "--ops", "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p"},
         "--ops holds 16 names; the library keeps at most 15"},
        {{TVKPRJ_PATH, "--out", prj, "--ops", "Read,ReadTheWholeDevice12"},
         "--ops: the name 'ReadTheWholeDevice12' is longer than 19 characters"},
        {{TVKPRJ_PATH, "--out", prj, "--expect", file}, "--expect needs --buf0-mode 1, 2 or 3"},
        {{TVKPRJ_PATH, "--out", prj, "--buf0-mode", "4", "--expect", file}, "--expect needs --buf0-mode 1, 2 or 3"},
        {{TVKPRJ_PATH, "--out", prj, "--buf0-mode", "1", "--buf0", "0", "--expect", file},
         "and a --buf0 SIZE of 1 or more"},
        {{TVKPRJ_PATH, "--out=" + prj}, "'--out=" + prj + "' is not taken: use --out VALUE"},
        {{TVKPRJ_PATH, "--out", prj, "--size=3"}, "unknown argument '--size=3'"},
        {{TVKSIM_PATH, "--devices=" + dir.path()}, "use --devices VALUE"},
        {{TVKSIM_PATH}, "--devices DIR is required"},
        {{TVKSIM_PATH, "--devices", dir.path(), "--port", "1"}, "unknown argument '--port'"},
        {{TVKSIM_PATH, "--devices"}, "option --devices needs a value"},
        {{TVKSIM_PATH, "--devices", dir.path(), "--name", "a/b"}, "--name takes a folder name"},
        {{TVKSIM_PATH, "--devices", dir.path(), "--name", ".."},
         "--name takes a folder name: not empty, not '.' or '..', without '/' or '\\', not '..'"},
        {{TVKSIM_PATH, "--devices", dir.path(), "--serial", std::string(20, '1')}, "--serial takes 1 to 19"},
        {{TVKSIM_PATH, "--devices", dir.path(), "--serial", "A B"}, "--serial takes 1 to 19"},
        {{TVKSIM_PATH, "--devices", file + "/devices"}, "cannot create " + file + "/devices"},
        {{TVKDEVLIB_PATH, dir.path()}, "takes two arguments"},
        {{TVKDEVLIB_PATH, "--key", "x", "y"}, "unknown option '--key'"},
        {{TVKDEVLIB_PATH, dir.path() + "/none", dir.path()},
         "cannot read " + dir.path() + "/none/devices.txt: No such file or directory"},
        {{EXAMPLE_PATH, dir.path(), "x.prj"}, "usage:"},
    };
    for (const auto& c : cases) {
        const Outcome out = RunTool(c.args);
        std::string shown;
        // Each argument is cut to 40 characters, so the 360-character --ops value does not flood
        // the failure message.
        for (const std::string& a : c.args) shown += a.substr(0, 40) + " ";
        EXPECT_EQ(out.status, 1) << shown << "\n" << out.output;
        EXPECT_NE(out.output.find(c.message), std::string::npos) << shown << "\n" << out.output;
    }
}

// The limits themselves must be accepted. The first case passes 15 names of 19 characters. The
// second passes --buf0-mode 3 with --buf0 1 and an --expect path that does not exist yet.
TEST(ToolArguments, TvkprjTakesWhatTheLibraryKeeps) {
    tvktest::TempDir dir;
    std::string ops = "Auto";  // 15 names of 19 characters
    // i runs from 2 to 15, adding 14 names made of 'c' through 'p'. With "Auto" that makes 15
    // names.
    for (int i = 2; i <= 15; ++i) ops += "," + std::string(19, static_cast<char>('a' + i));
    const std::vector<std::vector<std::string>> cases = {
        {TVKPRJ_PATH, "--out", dir.path() + "/a.prj", "--ops", ops},
        {TVKPRJ_PATH, "--out", dir.path() + "/b.prj", "--buf0-mode", "3", "--buf0", "1", "--expect", dir.path() + "/b"},
    };
    for (const auto& args : cases) {
        const Outcome out = RunTool(args);
        // args[2] is the --out path, which names the failing case.
        EXPECT_EQ(out.status, 0) << args[2] << "\n" << out.output;
    }
}

TEST(Tvksim, PrintsTheHostSettingRefusesASecondServerAndCleansUp) {
    tvktest::TempDir dir;
    // The expected value below is the canonical temp folder plus "/devices". tvksim must therefore
    // print the path with the "a/.." step and any symbolic links resolved.
    const std::string devices = dir.path() + "/a/../devices";  // printed as an absolute, plain path
    Child first({TVKSIM_PATH, "--devices", devices, "--name", "p1"}, dir.path() + "/first");
    std::string setting;
    // ASSERT, because every later check uses setting.
    ASSERT_TRUE(first.WaitForLine("TVKAPI_DEVICES=", &setting)) << first.Output();
    EXPECT_EQ(setting, fs::canonical(dir.path()).string() + "/devices");
    // All four names must exist as sockets in the p1 folder.
    for (const char* pipe : {"PIPE00", "PIPE01", "PIPE02", "PIPE03"}) {
        EXPECT_TRUE(fs::is_socket(setting + "/p1/" + pipe)) << pipe;
    }

    // A second server with the same folder and name must exit 1, and the first server's socket
    // must still be in place.
    const Outcome second = RunTool({TVKSIM_PATH, "--devices", setting, "--name", "p1"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("is served by a running tvksim"), std::string::npos) << second.output;
    EXPECT_TRUE(fs::is_socket(setting + "/p1/PIPE00")) << "the refused server touched the first one's pipes";

    // A different name in the same folder is served alongside. setting is overwritten with p2's
    // printed folder, and the checks below use that value for both names.
    Child other({TVKSIM_PATH, "--devices", setting, "--name", "p2"}, dir.path() + "/other");
    ASSERT_TRUE(other.WaitForLine("TVKAPI_DEVICES=", &setting)) << other.Output();

    // SIGTERM must end the first server with status 0 and remove its p1 folder, while p2's socket
    // stays.
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.Output();
    EXPECT_FALSE(fs::exists(setting + "/p1")) << "the pipes' folder stayed";
    EXPECT_TRUE(fs::is_socket(setting + "/p2/PIPE00"));
    // SIGHUP ends the second server the same way.
    other.Signal(SIGHUP);
    EXPECT_EQ(other.Wait(), 0) << other.Output();
    EXPECT_FALSE(fs::exists(setting + "/p2"));

    // The name is free again once its server has ended.
    Child again({TVKSIM_PATH, "--devices", setting, "--name", "p1"}, dir.path() + "/again");
    // Only EXPECT, since nothing follows. The destructor kills this third server.
    EXPECT_TRUE(again.WaitForLine("TVKAPI_DEVICES=", &setting)) << again.Output();
}

// A host that never reads tvksim's output: the pipe fills after some 64 KiB
// of command lines, and serving and stopping must go on all the same.
TEST(Tvksim, ServesAndStopsWhileNobodyReadsItsOutput) {
    tvktest::Env env;
    int output[2];
    // output[1] becomes the child's stdout and stderr. The parent closes its copy right away, and
    // output[0] is never read before it is closed at the end, so the pipe fills up.
    ASSERT_EQ(::pipe(output), 0);
    Child sim({TVKSIM_PATH, "--devices", env.devices()}, output[1]);
    ::close(output[1]);
    const std::string programmer = env.devices() + "/programmer1";
    // PIPE03 is the last of the four sockets checked in the previous test.
    ASSERT_TRUE(tvktest::WaitFor([&] { return fs::is_socket(programmer + "/PIPE03"); }));

    tvktest::Library lib;
    ASSERT_EQ(lib.Init(1, 0, env.root().c_str()), 1);
    // True once GetStatus returns the text "Dump_Msg". The test treats this as the identity report
    // that follows a Ping.
    auto identityCame = [&] { return lib.Call(1, "GetStatus").text == "Dump_Msg"; };
    lib.Call(1, "Ping");
    ASSERT_TRUE(tvktest::WaitFor(identityCame));
    // At the trailing comment's 160 KiB, the 4000 calls make about 40 bytes of output each. That
    // is well past the 64 KiB the pipe takes, so tvksim must keep answering while its writes are
    // stuck.
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(lib.Call(1, "Break").code, 0) << i;  // some 160 KiB of lines
    lib.Call(1, "Ping");
    EXPECT_TRUE(tvktest::WaitFor(identityCame)) << "no identity report while the output is not read";
    EXPECT_EQ(lib.Free(1), 0);

    // Stopping must take under 3 s even with the pipe still full.
    const auto start = std::chrono::steady_clock::now();
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(fs::exists(programmer)) << "the pipes' folder stayed";
    ::close(output[0]);
}

// With no programmer present, the example must exit 1 after reporting Oem_Init's 0, print the
// devices folder it searched and the tvksim hint, and go no further.
TEST(ExampleHost, SaysWhereItLookedWhenNoProgrammerIsFound) {
    tvktest::Env env;  // empty drive and device folders
    const Outcome out = RunTool({EXAMPLE_PATH, env.root(), "demo.prj", "Read"});
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.output.find("Oem_Init   -> 0"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("TVKAPI_DEVICES=" + env.devices()), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("tvksim --devices DIR"), std::string::npos) << out.output;
    // Any "Ping" in the output counts as having gone on past the failed Init.
    EXPECT_EQ(out.output.find("Ping"), std::string::npos) << "it went on without a programmer";
}

}  // namespace
