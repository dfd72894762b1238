// Importers of data files into a buffer of a project file. Each writes the
// selected data at physical file offsets from physStart on; the caller has
// worked physStart out and read the project's blocks into `project`.
#pragma once

#include <cstdint>

#include "project/project_call.h"
#include "tvkapi.h"

namespace tvk::project {

// The importers' results; the UpdateFile family returns them as they are.
enum ImportResult : int32_t {
    kImportOk = 0,
    kImportFailed = 1,       // a file, mapping, view or buffer cannot be had
    kImportBadChecksum = 2,  // a record checksum does not match, or a record cannot be decoded
    kImportBadRecord = 3,    // a bad line, record type, tag or packet length
    kImportNotPof = 4,
    kImportOtherDevice = 6,
    kImportUnknownType = 7,  // a file type the export does not take
};

// Raw binary with byte-lane selection (laneMode 0..8), bounded by the end of
// buffer info->bufIndex. Returns kImportOk, or kImportFailed when
// info->bufIndex names no buffer or a file, a mapping or a view cannot be
// had.
int32_t LoadBinFile(const ProjectCall& project, const wchar_t* srcPath, const wchar_t* prjPath, int32_t laneMode,
                    int64_t physStart, int64_t srcStart, uint8_t sumFlag, PrjFileInfo* info);

// Intel HEX and Motorola S-records, bounded by the end of the project file.
// Return kImportOk, kImportFailed (a file does not open, or cannot be read
// or written), kImportBadChecksum or kImportBadRecord; after either of the
// last two reading goes on, and the last error's code is returned.
int32_t LoadHexFile(const wchar_t* srcPath, const wchar_t* prjPath, int32_t laneMode, int64_t physStart,
                    int64_t srcStart, int32_t* sumSlot, uint8_t sumFlag, PrjFileInfo* info);
int32_t LoadSrecFile(const wchar_t* srcPath, const wchar_t* prjPath, int32_t laneMode, int64_t physStart,
                     int64_t srcStart, int32_t* sumSlot, uint8_t sumFlag, PrjFileInfo* info);

// POF, bounded by buffer info->bufIndex. Returns kImportOk, kImportFailed
// (no such buffer, or a file does not open or cannot be written),
// kImportBadRecord (a refused tag or a length that no packet can have),
// kImportNotPof or kImportOtherDevice (made for another device).
int32_t LoadPofFile(const ProjectCall& project, const wchar_t* srcPath, const wchar_t* prjPath, int64_t physStart,
                    int32_t* sumSlot, PrjFileInfo* info);

}  // namespace tvk::project
