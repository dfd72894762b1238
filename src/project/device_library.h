// The device library of the programmer software's installation (under
// the call's setupDir): the scrambled device list "lib\device.wrz", the descriptor
// files "lib\eprom.wls" ... "lib\mic.wls" and one zlib-compressed,
// scrambled configuration file "lib\<name>.cfg" per device. Plain text of
// the library exists only in the scratch file kScratchPath, for one step.
//
// Failures are thrown as LibError and caught by the configuration refresh.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"
#include "project/project_call.h"

namespace tvk::project {

// 100: the device list cannot be opened or turned into plain text, or the
//      scratch file cannot be had, written or read back whole.
// 101: the descriptor record of a found device cannot be had (file
//      missing, index 5..7, record or device line over its width, or a
//      configuration name over its width).
struct LibError {
    int32_t code;
};
constexpr int32_t kErrDeviceList = 100;
constexpr int32_t kErrDescriptor = 101;

constexpr char kScratchPath[] = "C:\\tmpFile";

// Makes this caller the only user of kScratchPath, in this process and in
// every other process of the machine that uses it through this library,
// until it ends. A refresh holds it from its device search to the last
// delete of the scratch file. Throws 100 when it is not had within
// kScratchWaitMs (another refresh holds it) or cannot be had.
constexpr uint32_t kScratchWaitMs = 10000;
class ScratchLock {
public:
    ScratchLock();
    ~ScratchLock();
    ScratchLock(const ScratchLock&) = delete;
    ScratchLock& operator=(const ScratchLock&) = delete;

private:
    platform::PathLock* lock_ = nullptr;
};

constexpr size_t kListLineSize = 100000;  // device list lines: 99,999 characters
constexpr size_t kRecordSize = 1500;      // records and device lines: 1,499 characters
constexpr size_t kMaxEntryValue = 29;     // characters of an entry value
constexpr size_t kMaxLibPath = 259;       // characters of a library file's path

// Writes the plain copy of the device list inPath to outPath. Throws 100
// when inPath cannot be opened (nothing is created) or outPath cannot be
// created.
void UnscrambleLibFile(const char* inPath, const char* outPath);

// Reads the descriptor record at offset of descriptor file fileIndex into
// record[kRecordSize] (cleared by the caller) and unshifts it; a record
// at or past the end of the file stays empty. Throws 101.
void ReadLibRecord(const ProjectCall& project, uint8_t fileIndex, uint32_t offset, char* record);

// Writes the plain configuration of cfgPath to outPath. Returns false, and
// writes nothing, when cfgPath cannot be opened for update, is shorter
// than its header says or declares a plain length over kMaxPlainConfig.
// Throws 100 when outPath cannot be created, written or read back whole
// (what it wrote there is removed). A body that does not expand completely
// writes the bytes that did.
constexpr uint32_t kMaxPlainConfig = 16u << 20;
bool DecodeCfgFile(const char* cfgPath, const char* outPath);

// Searches the device list for the first entry of a line of group whose
// name, type code and library flag match; fills deviceLine[kRecordSize]
// (cleared by the caller) with "group,name,alias,record" and returns true,
// or returns false. The scratch file is gone on every way out. Throws 100
// and 101.
bool FindDeviceInLib(const ProjectCall& project, const char* group, const char* name, int8_t devTypeCode,
                     int32_t libFlag, char* deviceLine);

// Item `item` of section `section` of line (sections split by ';', items
// by ',' or by '$' in section 7). Copies the item into out (cleared by the
// caller), cut to outSize - 1 characters, and returns its full length; 0
// when it does not exist or is empty.
size_t GetLibField(const char* line, int section, int item, char* out, size_t outSize);

}  // namespace tvk::project
