// The device library maker: turns plain text into the scrambled files of
// an installation's "lib" folder with the library's own transforms, run
// backwards (src/project/library_codec.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tvkdevlib {

// The five descriptor files, by descriptor file index 0..4.
extern const char* const kDescriptorFiles[5];

// The device list file: plain text in, scrambled bytes out.
std::string ScrambleDeviceList(const std::string& plain);

// A descriptor file: every character at file position p raised by the
// descriptor shift, line feeds kept as they are. False when a character
// would be stored as a byte that ends or cuts a text line (NUL, CR, LF,
// Ctrl-Z); *error says which.
bool ShiftDescriptorText(const std::string& plain, std::string* stored, std::string* error);

// A configuration file: the 8-byte header (plain and compressed length)
// and the zlib body, each scrambled as a run of its own.
std::string EncodeCfg(const std::string& plainProfile);

// One device of the library.
struct Device {
    std::string group;
    std::string name;  // "device" or "device@alias"
    std::string middle;
    int fileIndex = 0;  // 0 eprom, 1 bprom, 2 dsram, 3 pad, 4 mic
    uint8_t typeCode = 0;
    int libFlag = 0;     // 0 or 1
    std::string record;  // plain descriptor record, without line end
};

// The plain and stored contents of a lib folder.
struct LibraryFiles {
    std::string deviceListPlain;
    std::string deviceList;                      // device.wrz
    std::string descriptors[5];                  // eprom.wls .. mic.wls
    std::map<std::string, std::string> configs;  // "<name>.cfg" -> bytes
};

// Places every record in its descriptor file and lists the devices, one
// line per group in order of first appearance (a group whose line would
// pass 99,999 characters goes on over further lines). False with *error
// when a field breaks the list's syntax or widths.
bool MakeLibrary(const std::vector<Device>& devices, const std::map<std::string, std::string>& plainConfigs,
                 LibraryFiles* out, std::string* error);

// Reads "group|name|middle|file|type|flag|record" lines (file: eprom, bprom,
// dsram, pad or mic; type: hexadecimal 00..FF; flag: 0 or 1). Blank lines
// and lines starting with '#' are skipped.
bool ParseDeviceTable(const std::string& text, std::vector<Device>* devices, std::string* error);

// Writes the files into <installDir>/lib (created when missing).
bool WriteLibrary(const std::string& installDir, const LibraryFiles& files, std::string* error);

}  // namespace tvkdevlib
