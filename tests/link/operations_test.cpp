// "Run", "GetStatus", "WaitForRet", "AdapterInf" and "GetRetInf".
#include <chrono>
#include <cstring>
#include <thread>

#include "link/link_fixture.h"
#include "link/protocol.h"
#include "project_builder.h"

namespace {

using namespace tvk::protocol;

using tvkprj::ProjectBuilder;
using tvksim::Msg;
using tvktest::LinkTest;
using tvktest::Record;

// Fixture for the operation commands on slot 1. SetUpProject opens the link, writes a.prj with the
// given operation list and one buffer, and loads it, so that Run looks names up in that list.
class Operations : public LinkTest {
protected:
    std::string prj = work + "/a.prj";
    void SetUpProject(const std::string& ops = "Read,Program,Verify") {
        Open();
        ProjectBuilder b;
        // Buffer 0 sits at offset 2000 and holds 100 pattern bytes. The operation names become
        // entries 1 onward, after Auto.
        b.OpList(ops).Buffer(0, 2000, tvkprj::Pattern(100, 1));
        ASSERT_TRUE(b.Write(prj));
        Load();
    }
    tvktest::Library::Answer Status() { return lib->Call(1, "GetStatus"); }
    // Sends reports and waits until all of them are counted.
    void Report(const std::vector<std::vector<uint8_t>>& msgs) {
        ASSERT_TRUE(prog->SendMessages(msgs));
        Sync();
    }
};

TEST_F(Operations, RunMatchesNamesIgnoringCase) {
    SetUpProject();
    EXPECT_EQ(Status().text, "no message");
    // The lookup ignores case: aUTO finds entry 0, and the answer is built from the stored
    // spelling.
    auto a = lib->Call(1, "Run", "aUTO");
    EXPECT_EQ(a.text, "Auto_start");
    EXPECT_EQ(a.code, 0);
    a = lib->Call(1, "Run", "VERIFY");
    EXPECT_EQ(a.text, "Verify_start");
    // With Read,Program,Verify, entries 4 onward are empty, so the empty name finds index 4.
    a = lib->Call(1, "Run", "");  // the first empty entry
    EXPECT_EQ(a.text, "_start");
    const auto t = Traffic();
    ASSERT_EQ(t.size(), 3u);
    // Each Run sends one record carrying the entry index: Auto gives 0, Verify gives 3 and the
    // empty entry gives 4.
    EXPECT_EQ(t[0].data, Record(kCmdRun, 0, 0, ""));
    EXPECT_EQ(t[1].data, Record(kCmdRun, 3, 0, ""));
    EXPECT_EQ(t[2].data, Record(kCmdRun, 4, 0, ""));
    // Run leaves the project file open.
    EXPECT_TRUE(tvktest::IsOpen(prj));
}

TEST_F(Operations, RunOfAnUnknownNameChangesNothing) {
    SetUpProject();
    lib->Call(1, "Run", "Program");
    Traffic(150);
    // Erase is not in the list. The answer is ERR_INVALID_OPT with code -4, nothing is sent, and
    // the earlier Program run is still the running one.
    const auto a = lib->Call(1, "Run", "Erase");
    EXPECT_EQ(a.text, "ERR_INVALID_OPT");
    EXPECT_EQ(a.code, -4);
    EXPECT_EQ(a.ret, 0);
    const auto lines = MainLines();
    // A failed lookup logs all 16 entries, opt0 to opt15, then the error line, so the last 17
    // lines are exactly those.
    ASSERT_GE(lines.size(), 17u);
    EXPECT_EQ(lines[lines.size() - 17], "[1] #D:opt0:Auto:");
    EXPECT_EQ(lines[lines.size() - 16], "[1] #D:opt1:Read:");
    EXPECT_EQ(lines[lines.size() - 2], "[1] #D:opt15::");
    EXPECT_EQ(lines.back(), "[1] E:no such opt:Erase:");
    EXPECT_TRUE(Traffic(150).empty());
    Report({Msg(kStatusReport, kEndReport, "2")});  // still waiting for Program
    EXPECT_EQ(Status().text, "Program_ok");
    // After the running operation's end report has been read, GetStatus answers algo_ok.
    EXPECT_EQ(Status().text, "algo_ok");
}

TEST_F(Operations, EndReportOfTheRunningOperationClosesItsFiles) {
    SetUpProject();
    lib->Call(1, "Run", "Program");
    // The reports are Program's start (2), Read's end (1), Program's end (2) and an error for
    // Program. Each GetStatus takes one of them, in order.
    Report({Msg(kOperationReport, kStartReport, "2"), Msg(kStatusReport, kEndReport, "1"),
            Msg(kStatusReport, kEndReport, "2"), Msg(kErrorReport, kErrorInfo, "2:1:late-error")});
    auto a = Status();
    EXPECT_EQ(a.text, "Program_start");
    // The code is the report's type: 130 for an operation report and 128 for a status report.
    EXPECT_EQ(a.code, 130);
    a = Status();
    EXPECT_EQ(a.text, "Read_ok");  // another operation: no state change
    EXPECT_EQ(a.code, 128);
    EXPECT_TRUE(tvktest::IsOpen(prj));
    a = Status();
    EXPECT_EQ(a.text, "Program_ok");
    EXPECT_EQ(a.code, 128);
    // Only the end of operation 2, the one this Run started, closes the project and its read-back
    // file.
    EXPECT_FALSE(tvktest::IsOpen(prj));
    EXPECT_FALSE(tvktest::IsOpen(work + "/1_readbuf(a.prj).tmp"));
    for (int i = 0; i < 3; ++i) {
        a = Status();  // the pending error is not read
        EXPECT_EQ(a.text, "algo_ok");
        EXPECT_EQ(a.code, 128);
    }
    lib->Call(1, "Run", "Read");
    EXPECT_EQ(Status().text, "Program_fail");  // read again after the next Run
}

TEST_F(Operations, StatusAnswersEveryReportKind) {
    SetUpProject();
    uint8_t raw[40];
    // Every fifth byte is zero, so the payload has NULs inside it and must come back as 40 bytes,
    // not as a C string.
    for (int i = 0; i < 40; ++i) raw[i] = static_cast<uint8_t>(i % 5 == 0 ? 0 : 'a' + i % 26);
    // Each row holds one report, the GetStatus text and code it yields, and whether it closes the
    // project. Error infos that cannot be split, such as one without a dash or one naming
    // operation 123, come back as ERR_INVALID_ERRINF followed by the raw text and a newline.
    const struct {
        std::vector<uint8_t> msg;
        std::string text;
        int32_t code;
        bool closes;
    } rows[] = {
        {Msg(kStatusReport, 3, "1"), "Dump_Msg", 0, false},
        {Msg(kOperationReport, kStartReport, "1"), "Read_start", 130, false},
        {Msg(kOperationReport, 2, "1"), "Dump_Msg", 0, false},
        {Msg(kOperationReport, kStartReport, "77"), "#77_start", 130, false},
        {Msg(kErrorReport, kErrorInfo, "1:1F:bad-cell"), "Read_fail", 129, true},
        {Msg(kErrorReport, kErrorInfo, "no dash:here:"), "ERR_INVALID_ERRINF:no dash:here:\n", 129, true},
        {Msg(kErrorReport, kErrorInfo, "123:1:x-y"), "ERR_INVALID_ERRINF:123:1:x-y\n", 129, true},
        {Msg(kErrorReport, kSubsystemError, ""), "ERR_SUBSYS_ERR", 129, true},
        {Msg(kErrorReport, kSubsystemFault, ""), "ERR_SUBSYS_ERR", 129, true},
        {Msg(kErrorReport, kCurrentOver, ""), "ERR_CURRENT_OVER", 129, false},
        {Msg(kErrorReport, kWarningInfo, "2-hot"), "WARN:2-hot", 149, false},
        {Msg(kErrorReport, kPinPoorConnect, ""), "ERR_PIN_POOR_CONNECT", 129, true},
        {Msg(kErrorReport, kPinBackInsert, ""), "ERR_PIN_BACK_INSERT", 129, true},
        {Msg(kErrorReport, kAdapterOverused, "A1"), "ERR_ADAPTER_OVERUSED(A1)", 129, true},
        {Msg(kErrorReport, kAdapterInvalid, "A2"), "ERR_ADAPTER_INVALID(A2)", 129, true},
        {Msg(kErrorReport, kAdapterMismatch, std::string(40, 'M')),
         "ERR_ADAPTER_MISMATCH(" + std::string(40, 'M') + ")", 129, true},
        {Msg(kErrorReport, kOtherError, "other"), "ERR_OTHER(other)", 129, true},
        {Msg(kErrorReport, kQuietReport, "x"), "Dump_Msg", 0, false},
        {Msg(kScaleReport, 7, "ignored"), "scale", 7, false},
        {Msg(kAdapterReport, kAdapterReply, "adapter"), "Dump_Msg", 0, false},
        {Msg(kAdapterReport, 3, "x"), "Dump_Msg", 0, false},
    };
    // Each round starts Read, which is operation 1, so reports naming operation 1 match the
    // running operation.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        lib->Call(1, "Run", "Read");
        Traffic(50);
        ASSERT_TRUE(prog->SendPacket(r.msg));
        // The report arrives asynchronously, so GetStatus is polled until it stops answering no
        // message. Only the first real answer is checked.
        ASSERT_TRUE(tvktest::WaitFor([&] {
            const auto a = Status();
            if (a.text == "no message") return false;
            EXPECT_EQ(a.text, r.text) << r.text;
            EXPECT_EQ(a.code, r.code) << r.text;
            return true;
        }));
        EXPECT_EQ(tvktest::IsOpen(prj), !r.closes) << r.text;
        EXPECT_EQ(Status().text, "no message");  // one record counted off, no more
    }
    // 224: the 40 bytes as they came.
    ASSERT_TRUE(prog->SendPacket(tvksim::MsgRaw(kPayloadReport, -3, raw)));
    Sync();
    char result[80];
    std::memset(result, 0x7f, sizeof(result));
    int32_t code = 0;
    // CallFn exposes the raw result buffer. The 0x7f fill shows which bytes were copied, and the
    // code is the report's sub, -3.
    lib->CallFn(1, "GetStatus", "", result, &code);
    EXPECT_EQ(code, -3);
    EXPECT_EQ(std::memcmp(result, raw, 40), 0);
}

TEST_F(Operations, ErrorAndWarningInfosFillRetInf) {
    SetUpProject();
    // Before any error report, GetRetInf answers an empty text.
    EXPECT_EQ(lib->Call(1, "GetRetInf").text, "");
    lib->Call(1, "Run", "Program");
    // The error info has the form operation:mask:text. Mask 1F hex (31) becomes the RetInf code,
    // and the whole third field, dash included, becomes the RetInf text.
    Report({Msg(kErrorReport, kErrorInfo, "1:1F:cell 4-fail")});
    Status();
    auto a = lib->Call(1, "GetRetInf");
    EXPECT_EQ(a.text, "cell 4-fail");
    EXPECT_EQ(a.code, 31);
    lib->Call(1, "Run", "Program");
    a = lib->Call(1, "GetRetInf");
    EXPECT_EQ(a.code, 0);  // Run clears the mask, not the text
    EXPECT_EQ(a.text, "cell 4-fail");
    Report({Msg(kErrorReport, kWarningInfo, "2-first"), Msg(kErrorReport, kWarningInfo, "4-second"),
            Msg(kErrorReport, kWarningInfo, "no dash")});
    EXPECT_EQ(Status().text, "WARN:2-first");
    // This call takes the second warning; only its code is checked.
    EXPECT_EQ(Status().code, 149);
    EXPECT_EQ(Status().text, "WARN:no dash");
    a = lib->Call(1, "GetRetInf");
    // Warning units 2 and 4 are OR-ed into mask 6. The text after the dash of the last well-formed
    // warning, second, is kept. The warning without a dash changes neither the mask nor the text.
    EXPECT_EQ(a.code, 6);
    EXPECT_EQ(a.text, "second");
}

TEST_F(Operations, WaitForRetOutcomes) {
    SetUpProject();
    const struct {
        std::vector<std::vector<uint8_t>> msgs;
        std::string text;
        int32_t code;
    } cases[] = {
        {{Msg(kOperationReport, kStartReport, "2"), Msg(kStatusReport, kEndReport, "1"), Msg(kScaleReport, 1, ""),
          Msg(kStatusReport, kEndReport, "2")},
         "Program_ok",
         0},
        {{Msg(kErrorReport, kWarningInfo, "2-w1"), Msg(kErrorReport, kWarningInfo, "4-w2"),
          Msg(kErrorReport, kQuietReport, ""), Msg(kStatusReport, kEndReport, "2")},
         "w2",
         6},
        {{Msg(kErrorReport, kErrorInfo, "2:0:zero-mask")}, "Program_fail", 0},
        {{Msg(kErrorReport, kErrorInfo, "1:A:x-y")}, "Read_fail", 10},
        {{Msg(kErrorReport, kErrorInfo, "2:A:nodash")}, "ERR_INVALID_MSG:2:A:nodash\n", -16},
        {{Msg(kErrorReport, kSubsystemError, "")}, "ERR_SUBSYS_ERR", -13},
        {{Msg(kErrorReport, kSubsystemFault, "")}, "ERR_SUBSYS_ERR", -13},
        {{Msg(kErrorReport, kCurrentOver, "")}, "ERR_CURRENT_OVER", -12},
        {{Msg(kErrorReport, kAdapterOverused, "x")}, "ERR_OTHER_23", -30},
        {{Msg(kErrorReport, 99, "x")}, "ERR_OTHER_99", -30},
    };
    for (const auto& c : cases) {
        lib->Call(1, "Run", "Program");
        Report(c.msgs);
        // Five seconds is the limit. Every report is already counted, so each wait returns well
        // before it.
        const auto a = lib->Call(1, "WaitForRet", "5");
        EXPECT_EQ(a.text, c.text);
        EXPECT_EQ(a.code, c.code) << c.text;
        EXPECT_EQ(a.ret, 0);
        EXPECT_EQ(Status().text, "no message") << c.text;  // every record was taken
    }
    EXPECT_TRUE(tvktest::IsOpen(prj));  // waits leave the files open
}

TEST_F(Operations, WaitForRetTimesOutOnlyWhenAsked) {
    SetUpProject();
    lib->Call(1, "Run", "Read");
    auto start = std::chrono::steady_clock::now();
    auto a = lib->Call(1, "WaitForRet", "2");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(a.text, "ERR_TIMEOUT");
    EXPECT_EQ(a.code, -14);
    // The bounds leave scheduling slack around the 2-second limit.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LE(took, std::chrono::milliseconds(4500));

    // No time-out: the end report that comes later ends the wait; reports
    // arriving meanwhile are read as they come.
    auto warnings = [&] {  // warning reports read so far
        const std::string trace = env.traceLog(0);
        size_t n = 0;
        // Counts the trace lines for the 1-w warning, one per report the reader handled.
        for (size_t at = 0; (at = trace.find("m:81:19:1-w ", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    // Empty, zero, negative and non-numeric limits all mean that WaitForRet waits with no
    // time-out.
    for (const char* param : {"", "0", "-3", "abc"}) {
        std::thread programmer([&] {
            // The reports come once the wait has begun, the end report once
            // the others have been read.
            EXPECT_TRUE(tvktest::WaitFor([&] { return Logged(std::string("[1] f:WaitForRet,p:") + param); }));
            const size_t before = warnings();
            prog->SendMessages({Msg(kOperationReport, kStartReport, "1"), Msg(kErrorReport, kWarningInfo, "1-w")});
            EXPECT_TRUE(tvktest::WaitFor([&] { return warnings() > before; }));
            prog->SendMessage(kStatusReport, kEndReport, "1");
        });
        lib->Call(1, "Run", "Read");
        a = lib->Call(1, "WaitForRet", param);
        programmer.join();
        // The answer is the last warning's text, and the code is its unit mask, 1.
        EXPECT_EQ(a.text, "w") << param;
        EXPECT_EQ(a.code, 1) << param;
    }
}

TEST_F(Operations, AdapterInfAnswersAndTimesOut) {
    SetUpProject();
    // The adapter report with sub 3 is not a reply and is passed over; the reply's text becomes
    // the answer.
    Report({Msg(kAdapterReport, 3, "dropped"), Msg(kAdapterReport, kAdapterReply, "ADP-42 v1")});
    auto a = lib->Call(1, "AdapterInf");
    EXPECT_EQ(a.text, "ADP-42 v1");
    EXPECT_EQ(a.code, 0);
    // AdapterInf sends exactly one query record to the programmer.
    auto t = prog->Next();
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->data, Record(kCmdAdapterInf, kAdapterQuery, 0, ""));
    EXPECT_TRUE(Logged("[1]  -c 21:2:0:"));

    // An adapter-invalid error arriving during AdapterInf is answered as ERR_ADAPTER_CONNECTION,
    // with code 0.
    Report({Msg(kErrorReport, kAdapterInvalid, "")});
    a = lib->Call(1, "AdapterInf");
    EXPECT_EQ(a.text, "ERR_ADAPTER_CONNECTION");
    EXPECT_EQ(a.code, 0);

    const auto start = std::chrono::steady_clock::now();
    a = lib->Call(1, "AdapterInf");
    const auto took = std::chrono::steady_clock::now() - start;
    // With no report at all, AdapterInf waits about 2 seconds and then answers ERR_TIMEOUT, still
    // with code 0.
    EXPECT_EQ(a.text, "ERR_TIMEOUT");
    EXPECT_EQ(a.code, 0);
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LE(took, std::chrono::milliseconds(4500));
}

}  // namespace
