// Installation directory and settings from the environment; profile files
// through a small reader of our own that answers as the Windows profile
// calls do for sections and keys.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/numbers.h"
#include "platform/files.h"
#include "platform/installation.h"

namespace tvk::platform {
namespace {

// Longer lines are cut here; a value longer than any caller's buffer
// reads the same.
constexpr size_t kMaxProfileLine = 65536;
// GetPrivateProfileIntA reads the value into a buffer of this size.
constexpr uint32_t kIntValueSize = 30;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Reads one line without its line end, cut to kMaxProfileLine characters.
bool ReadLine(std::FILE* f, std::string* line) {
    line->clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line->size() < kMaxProfileLine) line->push_back(static_cast<char>(c));
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return any;
}

// The value of key in the first section named section; false when the
// file, the section or the key is missing.
bool FindProfileValue(const char* section, const char* key, const char* hostPath, std::string* value) {
    if (section == nullptr || key == nullptr) return false;
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    const std::unique_ptr<std::FILE, Closer> file(OpenFile(hostPath, "rb"));
    std::FILE* f = file.get();
    if (f == nullptr) return false;
    std::string line;
    bool inSection = false;
    bool sectionSeen = false;
    bool found = false;
    while (!found && ReadLine(f, &line)) {
        std::string_view text = Trim(line);
        if (text.empty() || text.front() == ';') continue;
        if (text.front() == '[') {
            const size_t close = text.find(']');
            const std::string_view name = Trim(text.substr(1, close == std::string_view::npos ? text.npos : close - 1));
            if (sectionSeen) break;  // only the first section of the name counts
            inSection = EqualsIgnoreCase(name, section);
            sectionSeen = inSection;
            continue;
        }
        if (!inSection) continue;
        const size_t eq = text.find('=');
        if (eq == std::string_view::npos || !EqualsIgnoreCase(Trim(text.substr(0, eq)), key)) continue;
        std::string_view v = Trim(text.substr(eq + 1));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
        }
        value->assign(v);
        found = true;
    }
    return found;
}

uint32_t CopyCut(const char* text, size_t length, char* out, uint32_t outSize) {
    if (out == nullptr || outSize == 0) return 0;
    const size_t n = length < outSize - 1 ? length : outSize - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return static_cast<uint32_t>(n);
}

}  // namespace

InstallDirResult ReadInstallDir(char* out, size_t outSize) {
    if (outSize > 0) std::memset(out, 0, outSize);
    const char* value = std::getenv("TVKAPI_SETUPDIR");
    if (value == nullptr) return InstallDirResult::kNoKey;
    const size_t length = std::strlen(value);
    if (length + 1 > outSize) return InstallDirResult::kTooLong;
    std::memcpy(out, value, length);
    return InstallDirResult::kOk;
}

bool ReadSetting(const char* name, std::string* value) {
    const char* text = std::getenv(name);
    if (text == nullptr) return false;
    value->assign(text);
    return true;
}

uint32_t ReadProfileString(const char* section, const char* key, const char* defaultValue, char* out, uint32_t outSize,
                           const char* hostPath) {
    std::string value;
    if (FindProfileValue(section, key, hostPath, &value)) return CopyCut(value.data(), value.size(), out, outSize);
    const char* fallback = defaultValue != nullptr ? defaultValue : "";
    return CopyCut(fallback, std::strlen(fallback), out, outSize);
}

uint32_t ReadProfileInt(const char* section, const char* key, int32_t defaultValue, const char* hostPath) {
    char text[kIntValueSize];
    if (ReadProfileString(section, key, "", text, sizeof(text), hostPath) == 0) {
        return static_cast<uint32_t>(defaultValue);
    }
    return numbers::ProfileDecimal(text, sizeof(text));
}

}  // namespace tvk::platform
