#include "common/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace tvk::log {

const char kVersionText[] = "USB_V2.0.12\t[RX5Q]";

namespace {

constexpr int kSlots = SlotNo::kCount;
constexpr int64_t kTrimLimit = 0x80000;

std::atomic<uint8_t> logEnabled{0};
std::atomic<int32_t> mainBannerPending{1};
std::atomic<int32_t> devBannerPending[kSlots] = {{1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}};

// A line in a fixed buffer: what does not fit is cut, as snprintf cuts.
template <size_t kSize>
class Line {
public:
    Line() { text_[0] = '\0'; }

    void Put(const char* piece, size_t n) {
        n = n < kSize - 1 - length_ ? n : kSize - 1 - length_;
        std::memcpy(text_ + length_, piece, n);
        length_ += n;
        text_[length_] = '\0';
    }
    void Put(const char* piece) { Put(piece, std::strlen(piece)); }

    // As "%d".
    void PutNumber(int32_t v) {
        char digits[12];
        size_t n = sizeof(digits);
        uint32_t rest = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        do {
            digits[--n] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        if (v < 0) digits[--n] = '-';
        Put(digits + n, sizeof(digits) - n);
    }

    // "hh:mm:ss", as "%02d:%02d:%02d".
    void PutTime(const platform::TimeOfDay& t) {
        const int parts[3] = {t.hour, t.minute, t.second};
        for (int k = 0; k < 3; ++k) {
            if (k > 0) Put(":", 1);
            if (parts[k] >= 0 && parts[k] < 10) Put("0", 1);
            PutNumber(parts[k]);
        }
    }

    // As vsnprintf into the rest of the buffer; the line ends at the first
    // NUL, as a text formatted apart and put in with "%s" would.
    void PutFormatted(const char* format, va_list args) {
        if (std::vsnprintf(text_ + length_, kSize - length_, format, args) < 0) text_[length_] = '\0';
        length_ += std::strlen(text_ + length_);
    }

    const char* text() const { return text_; }
    size_t length() const { return length_; }

private:
    char text_[kSize];
    size_t length_ = 0;
};

// The first of the two files that opens; kNoLogFile when neither does.
// The first one's folder is looked at before it is opened.
platform::LogFile OpenEither(const char* first, const char* second) {
    if (platform::LogFolderMayExist(first)) {
        const platform::LogFile f = platform::OpenLogFile(first);
        if (f != platform::kNoLogFile) return f;
    }
    return platform::OpenLogFile(second);
}

std::FILE* OpenExisting(const char* name, const char* mode) noexcept {
    try {
        return platform::OpenFile(name, mode);
    } catch (...) {
        return nullptr;
    }
}

// Writes the banner once per load: the first writer to claim the flag.
// A banner that could not be written stays pending.
void WriteBannerOnce(platform::LogFile f, std::atomic<int32_t>& pending, const char* banner, size_t length) {
    int32_t expected = 1;
    if (pending.load(std::memory_order_relaxed) != 1 || !pending.compare_exchange_strong(expected, 0)) return;
    if (!platform::AppendLogFile(f, banner, length)) pending.store(1);
}

// Writes the line (a log that cannot be written loses it, nothing more)
// and closes the file.
template <size_t kSize>
void AppendAndClose(platform::LogFile f, const Line<kSize>& line) {
    if (line.length() > 0) platform::AppendLogFile(f, line.text(), line.length());
    platform::CloseLogFile(f);
}

// Opens the main log and writes the release banner when it is pending;
// kNoLogFile when neither drive's log opens.
platform::LogFile OpenMainLog() {
    const platform::LogFile f = OpenEither("d:\\oem.log", "c:\\oem.log");
    if (f != platform::kNoLogFile && mainBannerPending.load(std::memory_order_relaxed) == 1) {
        char banner[kMainLineSize];
        const int n = std::snprintf(banner, sizeof(banner), "\n\n-------- %s %s release %s----------\n", __DATE__,
                                    __TIME__, kVersionText);
        WriteBannerOnce(f, mainBannerPending, banner, n < 0 ? 0 : std::strlen(banner));
    }
    return f;
}

// Opens trace log slotIndex (0..7) and writes its banner when pending.
platform::LogFile OpenTraceLog(int32_t slotIndex) {
    static const char* const kFirst[kSlots] = {"d:\\oem_t0.log", "d:\\oem_t1.log", "d:\\oem_t2.log", "d:\\oem_t3.log",
                                               "d:\\oem_t4.log", "d:\\oem_t5.log", "d:\\oem_t6.log", "d:\\oem_t7.log"};
    static const char* const kSecond[kSlots] = {"c:\\oem_t0.log", "c:\\oem_t1.log", "c:\\oem_t2.log", "c:\\oem_t3.log",
                                                "c:\\oem_t4.log", "c:\\oem_t5.log", "c:\\oem_t6.log", "c:\\oem_t7.log"};
    static const char kBanner[] = "\n\n-------- new ----------\n";
    const platform::LogFile f = OpenEither(kFirst[slotIndex], kSecond[slotIndex]);
    if (f != platform::kNoLogFile) WriteBannerOnce(f, devBannerPending[slotIndex], kBanner, sizeof(kBanner) - 1);
    return f;
}

// "\n[devNo] hh:mm:ss: ", no tag for devNo 0.
void PutMainHead(Line<kMainLineSize>& line, int32_t devNo, const platform::TimeOfDay& now) {
    line.Put("\n", 1);
    if (devNo != 0) {
        line.Put("[", 1);
        line.PutNumber(devNo);
        line.Put("] ", 2);
    }
    line.PutTime(now);
    line.Put(": ", 2);
}

// "\n hh:mm:ss: "
void PutTraceHead(Line<kTraceLineSize>& line, const platform::TimeOfDay& now) {
    line.Put("\n ", 2);
    line.PutTime(now);
    line.Put(": ", 2);
}

const char* TextOrNull(const char* text) { return text != nullptr ? text : "(null)"; }

// Writes one line to the main log, when logging is on and a drive's log
// opens: the head, then what `fill` puts in.
template <typename Fill>
void MainLine(SlotNo slot, Fill fill) {
    if (!Enabled()) return;
    const platform::TimeOfDay now = platform::LocalTimeOfDay();
    const platform::LogFile f = OpenMainLog();
    if (f == platform::kNoLogFile) return;
    Line<kMainLineSize> line;
    PutMainHead(line, slot.devNo(), now);
    fill(line);
    AppendAndClose(f, line);
}

// The same for the slot's trace log; slots outside 1..8 have none.
template <typename Fill>
void TraceLine(SlotNo slot, Fill fill) {
    if (!Enabled() || !slot.valid()) return;
    const platform::TimeOfDay now = platform::LocalTimeOfDay();
    const platform::LogFile f = OpenTraceLog(slot.index());
    if (f == platform::kNoLogFile) return;
    Line<kTraceLineSize> line;
    PutTraceHead(line, now);
    fill(line);
    AppendAndClose(f, line);
}

}  // namespace

void SetEnabled(bool on) { logEnabled.store(on ? 1 : 0, std::memory_order_relaxed); }
bool Enabled() { return logEnabled.load(std::memory_order_relaxed) == 1; }

void ResetForLoad() {
    mainBannerPending.store(1);
    for (auto& flag : devBannerPending) flag.store(1);
    SetEnabled(true);
}

void WriteLog(SlotNo slot, const char* text) {
    MainLine(slot, [text](Line<kMainLineSize>& line) { line.Put(TextOrNull(text)); });
}

void WriteDevLog(SlotNo slot, const char* text) {
    TraceLine(slot, [text](Line<kTraceLineSize>& line) { line.Put(TextOrNull(text)); });
}

// The text is formatted straight into the line: the same bytes as
// formatting it apart and cutting the line after.
void WriteLogF(SlotNo slot, const char* format, ...) {
    va_list args;
    va_start(args, format);
    MainLine(slot, [format, &args](Line<kMainLineSize>& line) { line.PutFormatted(format, args); });
    va_end(args);
}

void WriteDevLogF(SlotNo slot, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceLine(slot, [format, &args](Line<kTraceLineSize>& line) { line.PutFormatted(format, args); });
    va_end(args);
}

void LogDateHeader() {
    if (!Enabled()) return;
    const platform::LogFile f = OpenEither("d:\\oem.log", "c:\\oem.log");
    if (f == platform::kNoLogFile) return;
    const platform::CalendarDate d = platform::UtcDate();
    Line<64> header;
    header.Put("\n\nDATE(");
    header.PutNumber(d.day);
    header.Put("/", 1);
    header.PutNumber(d.month);
    header.Put("/", 1);
    header.PutNumber(d.year);
    header.Put(")----------\n");
    AppendAndClose(f, header);
}

void ResetLogs() {
    char names[10][32];
    std::snprintf(names[0], sizeof(names[0]), "C:\\oem.log");
    std::snprintf(names[1], sizeof(names[1]), "D:\\oem.log");
    for (int n = 0; n < 4; ++n) {
        std::snprintf(names[2 + n], sizeof(names[0]), "C:\\oem_t%d.log", n);
        std::snprintf(names[6 + n], sizeof(names[0]), "D:\\oem_t%d.log", n);
    }
    for (const char* name : names) {
        std::FILE* f = OpenExisting(name, "rb+");
        if (f == nullptr) continue;
        int64_t size = -1;
        if (platform::SeekFile(f, 0, SEEK_END) == 0) size = platform::TellFile(f);
        std::fclose(f);
        if (size > kTrimLimit) {
            std::FILE* empty = OpenExisting(name, "w+");
            if (empty != nullptr) std::fclose(empty);
        }
    }
}

}  // namespace tvk::log
