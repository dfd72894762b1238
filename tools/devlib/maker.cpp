/*
 * Turns rows of devices.txt into the library's stored files. ParseDeviceTable splits the text into
 * Device rows. MakeLibrary checks each row, appends its record to one of five descriptor texts,
 * and enters the record's offset in a device list grouped by name. It then scrambles that list
 * with CurrentLibKey, shifts each descriptor text byte by byte, and packs each profile into a
 * .cfg. WriteLibrary puts every file under INSTALL_DIR/lib. main calls the three in that order,
 * and each reports failure through its error string.
 */
#include "maker.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <zlib.h>

#include "common/bytes.h"
#include "project/device_library.h"
#include "project/library_codec.h"

namespace tvkdevlib {
namespace {

constexpr size_t kMaxGroup = 39;
constexpr size_t kMaxName = 99;
// The largest starting offset a record may get in a descriptor file; MakeLibrary checks it before
// each append.
constexpr uint32_t kMaxDescriptorOffset = 0xFFFFFF;

// Adds the device name, so a message points at its row.
std::string Fail(const std::string& what, const Device& d) { return what + " (device \"" + d.name + "\")"; }

bool HasAny(const std::string& text, const char* chars) { return text.find_first_of(chars, 0) != std::string::npos; }

bool CheckDevice(const Device& d, std::string* error) {
    // Built with an explicit length of 3 so the NUL belongs to the set; the bare literal would end
    // at its NUL.
    const std::string breakers("\0\r\n", 3);
    // Checks run in order and only the first failure is reported. The group may be empty. ':' is
    // kept out of groups because a group is written before ':' in a list line, and '&' is kept out
    // of names and middles because an entry joins its fields with '&'.
    if (d.group.size() > kMaxGroup || HasAny(d.group, ":") || d.group.find_first_of(breakers) != std::string::npos) {
        *error = Fail("group over 39 characters or with ':' or a line break", d);
    } else if (d.name.empty() || d.name.size() > kMaxName || HasAny(d.name, "&") ||
               d.name.find_first_of(breakers) != std::string::npos) {
        *error = Fail("name empty, over 99 characters or with '&' or a line break", d);
    } else if (HasAny(d.middle, "&") || d.middle.find_first_of(breakers) != std::string::npos) {
        *error = Fail("middle field with '&' or a line break", d);
    } else if (d.fileIndex < 0 || d.fileIndex > 4) {
        *error = Fail("descriptor file index outside 0..4", d);
    } else if (d.libFlag != 0 && d.libFlag != 1) {
        *error = Fail("library flag other than 0 and 1", d);
    } else if (d.record.size() + 1 > tvk::project::kRecordSize - 1 ||
               d.record.find_first_of(breakers) != std::string::npos) {
        *error = Fail("record over 1,498 characters or with a line break", d);
    } else {
        return true;
    }
    return false;
}

// Packs the four fields with EncodeListEntry and writes the value as uppercase hex with no prefix
// and no leading zeros. A 64-bit value needs at most 16 digits, well inside 32 characters.
std::string EntryValue(uint32_t offset, int fileIndex, uint8_t typeCode, int libFlag) {
    const uint64_t value = tvk::project::EncodeListEntry(
        {offset, static_cast<uint8_t>(fileIndex), typeCode, static_cast<uint8_t>(libFlag)});
    char text[32];
    std::snprintf(text, sizeof(text), "%llX", static_cast<unsigned long long>(value));
    return text;
}

// The stream state is checked after close, so a failed final flush also counts. The message
// carries no system reason.
bool WriteBytes(const std::filesystem::path& path, const std::string& bytes, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) *error = "cannot write " + path.string();
    return static_cast<bool>(out);
}

}  // namespace

// Index order matters: ParseDeviceTable matches the file field plus ".wls" against this table, so
// "eprom" gives 0.
const char* const kDescriptorFiles[5] = {"eprom.wls", "bprom.wls", "dsram.wls", "pad.wls", "mic.wls"};

// Scrambles a copy in place, starting at position 0 of the run.
std::string ScrambleDeviceList(const std::string& plain) {
    std::string stored = plain;
    tvk::project::ScrambleListRun(reinterpret_cast<uint8_t*>(stored.data()), stored.size(), 0,
                                  tvk::project::CurrentLibKey());
    return stored;
}

// Every byte except '\n' gets DescriptorShift of its position in the whole text (newlines
// included) added, modulo 256. Newlines stay as they are, so records remain one per line. A result
// of NUL, CR, LF or 0x1A is refused, and the message names the original byte and its position.
bool ShiftDescriptorText(const std::string& plain, std::string* stored, std::string* error) {
    stored->assign(plain);
    for (size_t p = 0; p < plain.size(); ++p) {
        if (plain[p] == '\n') continue;
        const auto c = static_cast<uint8_t>(static_cast<uint8_t>(plain[p]) +
                                            tvk::project::DescriptorShift(static_cast<uint32_t>(p)));
        if (c == 0x00 || c == '\r' || c == '\n' || c == 0x1A) {
            char text[96];
            std::snprintf(text, sizeof(text), "character 0x%02X at position %zu cannot be stored",
                          static_cast<uint8_t>(plain[p]), p);
            *error = text;
            return false;
        }
        (*stored)[p] = static_cast<char>(c);
    }
    return true;
}

// The stored form is an 8-byte header (plain size, then packed size) followed by the zlib data,
// with header and body scrambled separately. A 1,000-byte profile that packs to 300 bytes gives
// 308 bytes. The buffer is sized by compressBound, then cut down to the length compress reports.
std::string EncodeCfg(const std::string& plainProfile) {
    uLongf packedLength = compressBound(static_cast<uLong>(plainProfile.size()));
    std::string packed(packedLength, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedLength,
             reinterpret_cast<const Bytef*>(plainProfile.data()), static_cast<uLong>(plainProfile.size()));
    packed.resize(packedLength);

    uint8_t header[8];
    tvk::StoreU32(header, static_cast<uint32_t>(plainProfile.size()));
    tvk::StoreU32(header + 4, static_cast<uint32_t>(packed.size()));
    tvk::project::ScrambleBuf(header, sizeof(header));
    tvk::project::ScrambleBuf(reinterpret_cast<uint8_t*>(packed.data()), static_cast<uint32_t>(packed.size()));
    return std::string(reinterpret_cast<const char*>(header), sizeof(header)) + packed;
}

// out is reset first. On failure it may hold a partly built library.
bool MakeLibrary(const std::vector<Device>& devices, const std::map<std::string, std::string>& plainConfigs,
                 LibraryFiles* out, std::string* error) {
    *out = LibraryFiles{};
    std::string plainDescriptors[5];
    // Groups keep the order of their first row and entries keep row order, so rows of one group
    // scattered through devices.txt end up together.
    std::vector<std::string> groups;                          // in order of first appearance
    std::map<std::string, std::vector<std::string>> entries;  // group -> "name&middle&value"
    for (const Device& d : devices) {
        if (!CheckDevice(d, error)) return false;
        std::string& file = plainDescriptors[d.fileIndex];
        // Checked before the append, because the record's offset is the text length before it. The
        // first record starts at 0, and a 10-character record moves the next one to 11.
        if (file.size() > kMaxDescriptorOffset) {
            *error = Fail(std::string("descriptor file ") + kDescriptorFiles[d.fileIndex] + " is full", d);
            return false;
        }
        const auto offset = static_cast<uint32_t>(file.size());
        file += d.record + "\n";
        if (entries.find(d.group) == entries.end()) groups.push_back(d.group);
        entries[d.group].push_back(d.name + "&" + d.middle + "&" +
                                   EntryValue(offset, d.fileIndex, d.typeCode, d.libFlag));
    }

    // A line holds "group:" and entries joined by ','. When the next entry, its ',' and the final
    // '\n' would pass maxLine, the line is closed and a new one starts, repeating "group:".
    const size_t maxLine = tvk::project::kListLineSize - 1;
    for (const std::string& group : groups) {
        std::string line;
        for (const std::string& entry : entries[group]) {
            // The !line.empty() test makes the first entry always go onto a fresh line.
            if (!line.empty() && line.size() + 1 + entry.size() + 1 > maxLine) {
                out->deviceListPlain += line + "\n";
                line.clear();
            }
            line += line.empty() ? group + ":" + entry : "," + entry;
            // Checked after adding, which catches an entry too long even for a fresh line.
            if (line.size() + 1 > maxLine) {
                *error =
                    "the entry of \"" + entry.substr(0, entry.find('&')) + "\" makes a line over 99,999 characters";
                return false;
            }
        }
        out->deviceListPlain += line + "\n";
    }
    // Scrambled only once every group's lines are in place.
    out->deviceList = ScrambleDeviceList(out->deviceListPlain);
    for (int i = 0; i < 5; ++i) {
        std::string why;
        if (!ShiftDescriptorText(plainDescriptors[i], &out->descriptors[i], &why)) {
            *error = std::string(kDescriptorFiles[i]) + ": " + why;
            return false;
        }
    }
    // Each profile is stored as NAME.cfg under its stem.
    for (const auto& [name, text] : plainConfigs) out->configs[name + ".cfg"] = EncodeCfg(text);
    return true;
}

// Line numbers count every line, skipped ones included. A trailing CR is dropped, so CRLF files
// work.
bool ParseDeviceTable(const std::string& text, std::vector<Device>* devices, std::string* error) {
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string fields[7];
        size_t start = 0;
        for (int f = 0; f < 6; ++f) {
            const size_t bar = line.find('|', start);
            if (bar == std::string::npos) {
                *error = "line " + std::to_string(number) + ": fewer than 7 fields";
                return false;
            }
            fields[f] = line.substr(start, bar - start);
            start = bar + 1;
        }
        // Only the first six '|' split fields, so everything after the sixth belongs to the
        // record.
        fields[6] = line.substr(start);  // the record may hold '|'
        Device d;
        d.group = fields[0];
        d.name = fields[1];
        d.middle = fields[2];
        d.fileIndex = -1;
        for (int i = 0; i < 5; ++i) {
            // A file field matching none of the five names leaves fileIndex at -1, which is
            // refused below.
            if (fields[3] + ".wls" == kDescriptorFiles[i]) d.fileIndex = i;
        }
        char* end = nullptr;
        // Read as hex, so "1F" gives 31. An empty field is refused separately, because strtoul
        // stops at once on it and would leave end at the terminator.
        const unsigned long type = std::strtoul(fields[4].c_str(), &end, 16);
        const bool typeOk = !fields[4].empty() && *end == '\0' && type <= 0xFF;
        // The flag must be exactly "0" or "1". Length and character limits are left to CheckDevice
        // in MakeLibrary.
        if (d.fileIndex < 0 || !typeOk || (fields[5] != "0" && fields[5] != "1")) {
            *error = "line " + std::to_string(number) + ": bad descriptor file, type code or flag";
            return false;
        }
        d.typeCode = static_cast<uint8_t>(type);
        d.libFlag = fields[5] == "1" ? 1 : 0;
        d.record = fields[6];
        devices->push_back(d);
    }
    return true;
}

// Creates lib and any missing parents. It then writes device.wrz, the five descriptor files and
// the profiles, in that order, and stops at the first failed write, leaving the files already
// written in place.
bool WriteLibrary(const std::string& installDir, const LibraryFiles& files, std::string* error) {
    const std::filesystem::path lib = std::filesystem::path(installDir) / "lib";
    std::error_code ec;
    std::filesystem::create_directories(lib, ec);
    if (ec) {
        *error = "cannot create " + lib.string() + ": " + ec.message();
        return false;
    }
    if (!WriteBytes(lib / "device.wrz", files.deviceList, error)) return false;
    for (int i = 0; i < 5; ++i) {
        if (!WriteBytes(lib / kDescriptorFiles[i], files.descriptors[i], error)) return false;
    }
    for (const auto& [name, bytes] : files.configs) {
        if (!WriteBytes(lib / name, bytes, error)) return false;
    }
    return true;
}

}  // namespace tvkdevlib
