// Raw binary importer (LoadBinFile in importers.h): byte lanes, copied
// through file mappings window by window.
#pragma once

#include <cstdint>
#include <functional>

#include "project/importers.h"

namespace tvk::project {

// Largest window: bytes written per full window.
constexpr int64_t kMaxBinWindow = 64 * 1024 * 1024;

// Window size for m, the smaller of the data file's size and the buffer's
// end: maxWindow when m reaches it, else the next multiple of 65536 above
// m. maxWindow is a multiple of 65536.
int64_t BinWindowSize(int64_t m, int64_t maxWindow = kMaxBinWindow);

// Bytes a raw import moves at a time, at most.
constexpr int64_t kBinPiece = 262144;

// LoadBinFile with another largest window (a multiple of 65536), so that
// tests can cross window boundaries with small files. `afterPiece`, when
// set, is called after each piece with the number of bytes moved so far:
// tests change the files there, as another program could at any time.
int32_t LoadBinFileWindowed(const ProjectCall& project, const wchar_t* srcPath, const wchar_t* prjPath,
                            int32_t laneMode, int64_t physStart, int64_t srcStart, uint8_t sumFlag, PrjFileInfo* info,
                            int64_t maxWindow, const std::function<void(int64_t)>& afterPiece = {});

}  // namespace tvk::project
