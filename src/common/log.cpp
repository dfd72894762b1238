#include "common/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace tvk::log {

const char kVersionText[] = "USB_V2.0.12\t[RX5Q]";

namespace {

constexpr int kSlots = 8;
constexpr int64_t kTrimLimit = 0x80000;

std::atomic<uint8_t> logEnabled{0};
std::atomic<int32_t> mainBannerPending{1};
std::atomic<int32_t> devBannerPending[kSlots] = {{1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}};

void FormatTime(char* out, size_t size, const platform::TimeOfDay& t) {
    std::snprintf(out, size, "%02d:%02d:%02d", t.hour, t.minute, t.second);
}

// A log that cannot be had (not even memory for its path) loses the line.
std::FILE* OpenEither(const char* first, const char* second) noexcept {
    try {
        std::FILE* f = platform::OpenFile(first, "a+");
        return f != nullptr ? f : platform::OpenFile(second, "a+");
    } catch (...) {
        return nullptr;
    }
}

std::FILE* OpenExisting(const char* name, const char* mode) noexcept {
    try {
        return platform::OpenFile(name, mode);
    } catch (...) {
        return nullptr;
    }
}

// Writes the banner once per load: the first writer to claim the flag.
void WriteBannerOnce(std::FILE* f, std::atomic<int32_t>& pending, const char* banner) {
    int32_t expected = 1;
    if (pending.load(std::memory_order_relaxed) == 1 &&
        pending.compare_exchange_strong(expected, 0)) {
        std::fwrite(banner, 1, std::strlen(banner), f);
    }
}

}  // namespace

void SetEnabled(bool on) { logEnabled.store(on ? 1 : 0, std::memory_order_relaxed); }
bool Enabled() { return logEnabled.load(std::memory_order_relaxed) == 1; }

void ResetForLoad() {
    mainBannerPending.store(1);
    for (auto& flag : devBannerPending) flag.store(1);
    SetEnabled(true);
}

void WriteLog(const char* text, int32_t devNo) {
    if (!Enabled()) return;
    const platform::TimeOfDay now = platform::LocalTimeOfDay();
    std::FILE* f = OpenEither("d:\\oem.log", "c:\\oem.log");
    if (f == nullptr) return;
    char banner[kMainLineSize];
    std::snprintf(banner, sizeof(banner), "\n\n-------- %s %s release %s----------\n", __DATE__,
                  __TIME__, kVersionText);
    WriteBannerOnce(f, mainBannerPending, banner);
    char time[16];
    FormatTime(time, sizeof(time), now);
    char line[kMainLineSize];
    int n = devNo != 0 ? std::snprintf(line, sizeof(line), "\n[%d] %s: %s", devNo, time, text)
                       : std::snprintf(line, sizeof(line), "\n%s: %s", time, text);
    if (n > 0) std::fwrite(line, 1, std::strlen(line), f);
    std::fclose(f);
}

void WriteDevLog(const char* text, int32_t slotIndex) {
    if (!Enabled() || slotIndex < 0 || slotIndex >= kSlots) return;
    const platform::TimeOfDay now = platform::LocalTimeOfDay();
    char first[32], second[32];
    std::snprintf(first, sizeof(first), "d:\\oem_t%d.log", slotIndex);
    std::snprintf(second, sizeof(second), "c:\\oem_t%d.log", slotIndex);
    std::FILE* f = OpenEither(first, second);
    if (f == nullptr) return;
    WriteBannerOnce(f, devBannerPending[slotIndex], "\n\n-------- new ----------\n");
    char time[16];
    FormatTime(time, sizeof(time), now);
    char line[kTraceLineSize];
    if (std::snprintf(line, sizeof(line), "\n %s: %s", time, text) > 0) {
        std::fwrite(line, 1, std::strlen(line), f);
    }
    std::fclose(f);
}

void WriteLogF(int32_t devNo, const char* format, ...) {
    if (!Enabled()) return;
    char text[kMainLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    WriteLog(text, devNo);
}

void WriteDevLogF(int32_t slotIndex, const char* format, ...) {
    if (!Enabled() || slotIndex < 0 || slotIndex >= kSlots) return;
    char text[kTraceLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    WriteDevLog(text, slotIndex);
}

void LogDateHeader() {
    if (!Enabled()) return;
    std::FILE* f = OpenEither("d:\\oem.log", "c:\\oem.log");
    if (f == nullptr) return;
    const platform::CalendarDate d = platform::UtcDate();
    char header[64];
    std::snprintf(header, sizeof(header), "\n\nDATE(%d/%d/%d)----------\n", d.day, d.month, d.year);
    std::fwrite(header, 1, std::strlen(header), f);
    std::fclose(f);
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
