// UpdateFile, UpdateFileB, UpdateFileC: import a data file into one buffer
// of a project, blank-filled first when asked, then (UpdateFile and
// UpdateFileB) refresh the project's configuration bytes. CalChecksumW and
// CalChecksumA: add up the bytes of one buffer.
//
// Each call reads the project's blocks into a ProjectCall of its own and
// hands it to the importers, the blank fill and the refresh.
#include "project/file_exports.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/file_handle.h"
#include "common/bytes.h"
#include "common/c_boundary.h"
#include "common/library_calls.h"
#include "common/log.h"
#include "platform/platform.h"
#include "project/config_refresh.h"
#include "project/importers.h"
#include "project/project_call.h"

namespace tvk::project {
namespace {

// Bytes the blank fill writes and the checksum reads at a time.
constexpr size_t kChunkSize = 65536;

enum FileType : int32_t { kBinary = 0, kIntelHex = 1, kSRecords = 2, kPof = 4 };

constexpr int32_t kChecksumDone = 0;  // the checksum's one result

bool BufIndexOk(int32_t bufIndex) { return bufIndex >= 0 && bufIndex < kBufferCount; }

// Reads the three blocks for the call. False when the file ends inside
// them: such a file is no project to work on.
bool ReadBlocks(std::FILE* f, ProjectCall* project) {
    return ReadProjectBlocks(f, &project->blocks) == static_cast<size_t>(kFixedPartSize);
}

void FillInfo(const ProjectCall& project, PrjFileInfo* info, int32_t bufIndex) {
    const std::string group = project.blocks.config.devGroup();
    const std::string name = project.blocks.config.devName();
    CopyText(info->devGroup, sizeof(info->devGroup), group.data(), group.size());
    CopyText(info->devName, sizeof(info->devName), name.data(), name.size());
    info->lowAddr = 0xFFFFFFFFu;
    info->bufIndex = static_cast<uint8_t>(bufIndex);
}

// What the UpdateFile family has in common once the project's blocks are
// read: the blank fill and the importer of the file type.
struct Import {
    const wchar_t* srcPath;
    const wchar_t* prjPath;
    int32_t fileType;
    int32_t laneMode;
    int64_t physStart;
    int64_t srcStart;
    uint8_t sumFlag;
    uint8_t fillFlag;
};

// POF files are UpdateFile's alone.
bool Handles(int32_t fileType, bool withPof) {
    return fileType == kBinary || fileType == kIntelHex || fileType == kSRecords || (withPof && fileType == kPof);
}

// The blank fill comes before the file type is looked at; a type that the
// export does not take then gives kImportUnknownType.
int32_t RunImport(const ProjectCall& project, const Import& job, bool withPof, PrjFileInfo* info) {
    if (job.fillFlag == 1) FillBufferBlank(project, job.prjPath, info);
    if (!Handles(job.fileType, withPof)) return kImportUnknownType;
    int32_t sumSlot = 0;  // the HEX, S-record and POF importers' own sum; not read
    switch (job.fileType) {
        case kBinary:
            return LoadBinFile(project, job.srcPath, job.prjPath, job.laneMode, job.physStart, job.srcStart,
                               job.sumFlag, info);
        case kIntelHex:
            return LoadHexFile(job.srcPath, job.prjPath, job.laneMode, job.physStart, job.srcStart, &sumSlot,
                               job.sumFlag, info);
        case kSRecords:
            return LoadSrecFile(job.srcPath, job.prjPath, job.laneMode, job.physStart, job.srcStart, &sumSlot,
                                job.sumFlag, info);
        default:
            return LoadPofFile(project, job.srcPath, job.prjPath, job.physStart, &sumSlot, info);
    }
}

// After an import the refresh runs when the importer succeeded, and after
// an Intel HEX import whatever its result: that result is never returned.
bool RefreshFollows(int32_t fileType, int32_t importResult) {
    return importResult == kImportOk || fileType == kIntelHex;
}

int32_t LogRefreshResult(int32_t result) {
    if (result != 0) log::WriteLogF(kNoSlot, "FromBufferToConfig Err:%d", result);
    return result;
}

// UpdateFileB and UpdateFileC up to the import. physStart32 selects
// UpdateFileC's 32-bit start. Returns the import's result in *result, or
// false when the call ended before it (with *result set).
bool ImportNarrow(const char* srcPath, const char* prjPath, int32_t bufIndex, int32_t fileType, int32_t laneMode,
                  int64_t startAddr, int64_t srcStart, uint8_t fillFlag, bool physStart32, int32_t* result) {
    const std::wstring src = WidenPath(srcPath);
    const std::wstring prj = WidenPath(prjPath);
    log::WriteLogF(kNoSlot, "csrc:%s cdest:%s", srcPath != nullptr ? srcPath : "", prjPath != nullptr ? prjPath : "");
    ProjectCall project;
    File f(platform::OpenFileW(prj.c_str(), "rb"));
    if (!f || !ReadBlocks(f.get(), &project)) {
        log::WriteLog(kNoSlot, "open prj err!");
        *result = kImportFailed;
        return false;
    }
    f.reset();
    if (!BufIndexOk(bufIndex)) {
        log::WriteLogF(kNoSlot, "E:buffer %d out of range", bufIndex);
        *result = kImportFailed;
        return false;
    }
    PrjFileInfo own{};
    FillInfo(project, &own, bufIndex);
    const int64_t bufOffset = project.blocks.bufTable.bufOffset(bufIndex);
    const int64_t physStart64 =
        static_cast<int64_t>(static_cast<uint64_t>(startAddr) + static_cast<uint64_t>(bufOffset));
    const int64_t physStart = physStart32 ? Low32(physStart64) : physStart64;
    *result = RunImport(project, Import{src.c_str(), prj.c_str(), fileType, laneMode, physStart, srcStart, 0, fillFlag},
                        false, &own);
    return true;
}

}  // namespace

void FillBufferBlank(const ProjectCall& project, const wchar_t* prjPath, const PrjFileInfo* info) {
    static const std::array<uint8_t, kChunkSize> blank = [] {
        std::array<uint8_t, kChunkSize> area{};
        area.fill(0xFF);
        return area;
    }();
    if (!BufIndexOk(info->bufIndex)) return;
    File f(platform::OpenFileW(prjPath, "rb+"));
    if (!f) return;
    const int32_t offset = Low32(project.blocks.bufTable.bufOffset(info->bufIndex));
    int32_t left = Low32(project.blocks.bufTable.bufSize(info->bufIndex));
    if (offset < 0 || left <= 0 || platform::SeekFile(f.get(), offset, SEEK_SET) != 0) return;
    while (left > 0) {
        const size_t piece = left > static_cast<int32_t>(kChunkSize) ? kChunkSize : static_cast<size_t>(left);
        if (std::fwrite(blank.data(), 1, piece, f.get()) != piece) return;
        left -= static_cast<int32_t>(piece);
    }
}

std::wstring WidenPath(const char* path) {
    std::wstring wide;
    if (path == nullptr || std::strlen(path) > kMaxNarrowPath || !platform::AnsiToWide(path, &wide)) wide.clear();
    return wide;
}

namespace {

int32_t UpdateWide(const wchar_t* srcPath, const wchar_t* prjPath, int32_t bufIndex, int32_t fileType, int32_t laneMode,
                   int64_t startAddr, int64_t srcStart, uint8_t sumFlag, uint8_t fillFlag, PrjFileInfo* info) {
    ProjectCall project;
    File f(platform::OpenFileW(prjPath, "rb"));
    if (!f || !ReadBlocks(f.get(), &project)) {
        // The line is cut to the log's line buffer, the path with it.
        log::WriteLogF(kNoSlot, "open prj err:%s", platform::WideToAnsi(prjPath).c_str());
        return kImportFailed;
    }
    f.reset();
    if (info == nullptr) {
        log::WriteLog(kNoSlot, "E:no PrjFileInfo");
        return kImportFailed;
    }
    if (!BufIndexOk(bufIndex)) {
        log::WriteLogF(kNoSlot, "E:buffer %d out of range", bufIndex);
        return kImportFailed;
    }
    FillInfo(project, info, bufIndex);
    const int64_t physStart = static_cast<int64_t>(static_cast<uint64_t>(startAddr) +
                                                   static_cast<uint64_t>(project.blocks.bufTable.bufOffset(bufIndex)));
    const int32_t r =
        RunImport(project, Import{srcPath, prjPath, fileType, laneMode, physStart, srcStart, sumFlag, fillFlag}, true,
                  info);
    if (!Handles(fileType, true) || !RefreshFollows(fileType, r)) return r;
    return LogRefreshResult(FromBufferToConfigW(prjPath));
}

int32_t UpdateNarrow(const char* srcPath, const char* prjPath, int32_t bufIndex, int32_t fileType, int32_t laneMode,
                     int64_t startAddr, int64_t srcStart, uint8_t fillFlag) {
    int32_t r = 0;
    if (!ImportNarrow(srcPath, prjPath, bufIndex, fileType, laneMode, startAddr, srcStart, fillFlag, false, &r))
        return r;
    if (!Handles(fileType, false) || !RefreshFollows(fileType, r)) return r;
    return LogRefreshResult(FromBufferToConfig(prjPath));
}

int32_t ChecksumWide(const wchar_t* prjPath, int32_t bufIndex, PrjFileInfo* info) {
    ProjectCall project;
    File f(platform::OpenFileW(prjPath, "rb+"));
    if (!f || !ReadBlocks(f.get(), &project) || !BufIndexOk(bufIndex) || info == nullptr) return 0;
    const int32_t offset = Low32(project.blocks.bufTable.bufOffset(bufIndex));
    int32_t left = Low32(project.blocks.bufTable.bufSize(bufIndex));
    info->byteSum = 0;
    if (offset < 0 || platform::SeekFile(f.get(), offset, SEEK_SET) != 0) return 0;
    uint8_t piece[kChunkSize];
    uint32_t sum = 0;
    while (left > 0) {
        const size_t want = left > static_cast<int32_t>(kChunkSize) ? kChunkSize : static_cast<size_t>(left);
        const size_t got = std::fread(piece, 1, want, f.get());
        for (size_t i = 0; i < got; ++i) sum += piece[i];
        if (got < want) break;  // the file ends inside the buffer
        left -= static_cast<int32_t>(want);
    }
    info->byteSum = static_cast<int32_t>(sum);
    return 0;
}

}  // namespace

}  // namespace tvk::project

using namespace tvk;
using namespace tvk::project;

// An exception (an allocation that failed) ends an import as a file that
// cannot be had does, with 1, and a checksum as a project that does not
// open, with 0 and byteSum as it was: nothing is summed before the last
// allocation.

extern "C" TVKAPI_EXPORT int32_t UpdateFile(const wchar_t* srcPath, const wchar_t* prjPath, int32_t bufIndex,
                                            int32_t fileType, int32_t laneMode, int64_t startAddr, int64_t srcStart,
                                            uint8_t sumFlag, uint8_t fillFlag, PrjFileInfo* info) {
    const LibraryCall inside(LibraryCall::kPinning);
    if (!inside.admitted()) return kImportFailed;
    return Guarded(kImportFailed, [&] {
        return UpdateWide(srcPath, prjPath, bufIndex, fileType, laneMode, startAddr, srcStart, sumFlag, fillFlag, info);
    });
}

extern "C" TVKAPI_EXPORT int32_t UpdateFileB(const char* srcPath, const char* prjPath, int32_t bufIndex,
                                             int32_t fileType, int32_t laneMode, int64_t startAddr, int64_t srcStart,
                                             uint8_t fillFlag) {
    const LibraryCall inside(LibraryCall::kPinning);
    if (!inside.admitted()) return kImportFailed;
    return Guarded(kImportFailed, [&] {
        return UpdateNarrow(srcPath, prjPath, bufIndex, fileType, laneMode, startAddr, srcStart, fillFlag);
    });
}

extern "C" TVKAPI_EXPORT int32_t UpdateFileC(const char* srcPath, const char* prjPath, int32_t bufIndex,
                                             int32_t fileType, int32_t laneMode, int32_t startAddr, int32_t srcStart,
                                             uint8_t fillFlag) {
    const LibraryCall inside(LibraryCall::kPinning);
    if (!inside.admitted()) return kImportFailed;
    return Guarded(kImportFailed, [&] {
        int32_t r = 0;
        ImportNarrow(srcPath, prjPath, bufIndex, fileType, laneMode, startAddr, srcStart, fillFlag, true, &r);
        return r;
    });
}

extern "C" TVKAPI_EXPORT int32_t CalChecksumW(const wchar_t* prjPath, int32_t bufIndex, PrjFileInfo* info) {
    const LibraryCall inside(LibraryCall::kPinning);
    if (!inside.admitted()) return kChecksumDone;
    return Guarded(kChecksumDone, [&] { return ChecksumWide(prjPath, bufIndex, info); });
}

extern "C" TVKAPI_EXPORT int32_t CalChecksumA(const char* prjPath, int32_t bufIndex, PrjFileInfo* info) {
    const LibraryCall inside(LibraryCall::kPinning);
    if (!inside.admitted()) return kChecksumDone;
    return Guarded(kChecksumDone, [&] { return ChecksumWide(WidenPath(prjPath).c_str(), bufIndex, info); });
}
