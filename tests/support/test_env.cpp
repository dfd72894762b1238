// Test helpers shared by both systems.
#include "support/test_env.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tvktest {

// Each lookup goes through Symbol, which throws at the first name the library does not export, so
// a Library that finished construction has every function pointer set. The cast takes each
// pointer's type from the declaration in tvkapi.h.
void Library::ResolveExports() {
    Init = reinterpret_cast<decltype(Init)>(Symbol("Oem_Init"));
    Free = reinterpret_cast<decltype(Free)>(Symbol("Oem_Free"));
    GetDevPath = reinterpret_cast<decltype(GetDevPath)>(Symbol("Oem_GetDevPath"));
    CallFn = reinterpret_cast<decltype(CallFn)>(Symbol("Oem_Call"));
    UpdateFile = reinterpret_cast<decltype(UpdateFile)>(Symbol("UpdateFile"));
    UpdateFileB = reinterpret_cast<decltype(UpdateFileB)>(Symbol("UpdateFileB"));
    UpdateFileC = reinterpret_cast<decltype(UpdateFileC)>(Symbol("UpdateFileC"));
    CalChecksumW = reinterpret_cast<decltype(CalChecksumW)>(Symbol("CalChecksumW"));
    CalChecksumA = reinterpret_cast<decltype(CalChecksumA)>(Symbol("CalChecksumA"));
    Chksum = reinterpret_cast<decltype(Chksum)>(Symbol("Oem_Chksum"));
    RawChksum = reinterpret_cast<decltype(RawChksum)>(Symbol("ISP_Oem_RawChksum"));
}

Library::Answer Library::Call(int32_t devNo, const char* command, const char* param) const {
    // The byte 0x7f fills the buffer so that an answer the call never wrote shows up as a run of
    // that byte, not as an empty string. The code starts at 12345 for the same reason.
    std::vector<char> text(16384, '\x7f');  // garbage the call must overwrite
    int32_t code = 12345;
    const int32_t ret = CallFn(devNo, command, param, text.data(), &code);
    // The text of the answer is everything up to the first NUL in the buffer.
    return Answer{ret, std::string(text.data()), code};
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string; this function does not throw for it.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The stream is checked after writing, so a failed open and a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The predicate is checked before the deadline, so one that already holds returns true even
    // with a zero timeout. One that never holds is polled about every 5 ms and gives false once
    // the time has passed.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The `<=` lets the text after the last "\n" become a line. For "a\n\nb": start 0 gives "a",
    // start 2 finds an empty piece and skips it, start 3 reaches the end and gives "b", and start
    // 5 ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string StripTime(const std::string& line) {
    // The stamp must start the line. It may be preceded by a "[n] " tag (captured and kept) or by
    // one space (dropped). "[-3] 12:34:56: go" becomes "[-3] go", and " 12:34:56: go" becomes
    // "go".
    static const std::regex stamp(R"(^(?:(\[-?\d+\] )| )?\d\d:\d\d:\d\d: )");
    std::smatch m;
    if (!std::regex_search(line, m, stamp)) return line;
    return m[1].str() + line.substr(static_cast<size_t>(m.length(0)));
}

}  // namespace tvktest
