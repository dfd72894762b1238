/*
 * tvkapi: host library for USB device programmers.
 *
 * Programmer link (devNo 1..8):
 *   Oem_Init, Oem_Call, Oem_Free, Oem_GetDevPath, Oem_Writebuf, Oem_Readbuf.
 * Project files without a programmer:
 *   UpdateFile, UpdateFileB, UpdateFileC, CalChecksumW, CalChecksumA,
 *   Oem_Chksum, ISP_Oem_RawChksum.
 *
 * Every export is a plain C function returning a 32-bit integer; nothing
 * is thrown across the boundary.
 */
#ifndef TVKAPI_H
#define TVKAPI_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#  if defined(TVKAPI_BUILDING)
#    define TVKAPI_EXPORT __declspec(dllexport)
#  else
#    define TVKAPI_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define TVKAPI_EXPORT __attribute__((visibility("default")))
#else
#  define TVKAPI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's record of UpdateFile, CalChecksumW and CalChecksumA.
 * 112 bytes, little-endian; the reserved bytes are never read or written. */
typedef struct PrjFileInfo {
    char devName[60];     /*   0 */
    char devGroup[32];    /*  60 */
    uint32_t lowAddr;     /*  92: lowest data address seen */
    uint8_t reserved1[8]; /*  96 */
    int32_t byteSum;      /* 104: 32-bit byte sum */
    uint8_t bitExpand;    /* 108: input flag of the POF importer */
    uint8_t bufIndex;     /* 109 */
    uint8_t reserved2[2]; /* 110 */
} PrjFileInfo;

#ifdef __cplusplus
static_assert(sizeof(PrjFileInfo) == 112, "PrjFileInfo is 112 bytes");
static_assert(offsetof(PrjFileInfo, devGroup) == 60, "devGroup at 60");
static_assert(offsetof(PrjFileInfo, lowAddr) == 92, "lowAddr at 92");
static_assert(offsetof(PrjFileInfo, byteSum) == 104, "byteSum at 104");
static_assert(offsetof(PrjFileInfo, bitExpand) == 108, "bitExpand at 108");
static_assert(offsetof(PrjFileInfo, bufIndex) == 109, "bufIndex at 109");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(PrjFileInfo) == 112, "PrjFileInfo is 112 bytes");
_Static_assert(offsetof(PrjFileInfo, devGroup) == 60, "devGroup at 60");
_Static_assert(offsetof(PrjFileInfo, lowAddr) == 92, "lowAddr at 92");
_Static_assert(offsetof(PrjFileInfo, byteSum) == 104, "byteSum at 104");
_Static_assert(offsetof(PrjFileInfo, bitExpand) == 108, "bitExpand at 108");
_Static_assert(offsetof(PrjFileInfo, bufIndex) == 109, "bufIndex at 109");
#endif

/* Opens programmer devNo (1..8); workPath is where projects and read-back
 * files live. Returns 1 open, 0 absent or not set up, -1 no device list,
 * -9 devNo outside 1..8. */
TVKAPI_EXPORT int32_t Oem_Init(int32_t devNo, int32_t reserved, const char* workPath);

/* Runs one command word. The result text goes to result (80 bytes hold
 * every answer but "ERR_INVALID_CMD:<word>", which needs strlen(word)+17),
 * the out code to *outCode; both are cleared at entry. */
TVKAPI_EXPORT int32_t Oem_Call(int32_t devNo, const char* command, const char* param,
                               char* result, int32_t* outCode);

/* Closes an open programmer. Returns 0, or -1 when the slot is not open. */
TVKAPI_EXPORT int32_t Oem_Free(int32_t devNo);

/* Copies the device path (at most 255 characters and a NUL) into buf,
 * which holds at least 256 bytes. Returns 0, -1 for devNo outside 1..8,
 * -2 when the slot is closed. */
TVKAPI_EXPORT int32_t Oem_GetDevPath(int32_t devNo, char* buf);

/* Write and read buffer bufIndex of the project loaded on slotIndex (0..7)
 * at logical address startAddr. Return 0, -1 when the project files do not
 * open, -2 for a negative startAddr. */
TVKAPI_EXPORT int32_t Oem_Writebuf(int32_t slotIndex, int32_t bufIndex, int32_t startAddr,
                                   int32_t length, const uint8_t* data);
TVKAPI_EXPORT int32_t Oem_Readbuf(int32_t slotIndex, int32_t bufIndex, int32_t startAddr,
                                  int32_t length, uint8_t* data);

/* Import a data file into one buffer of a project file. fileType: 0 raw
 * binary, 1 Intel HEX, 2 Motorola S-records, 4 POF (UpdateFile only).
 * Return 0 or a small positive failure code. */
TVKAPI_EXPORT int32_t UpdateFile(const wchar_t* srcPath, const wchar_t* prjPath, int32_t bufIndex,
                                 int32_t fileType, int32_t laneMode, int64_t startAddr,
                                 int64_t srcStart, uint8_t sumFlag, uint8_t fillFlag,
                                 PrjFileInfo* info);
TVKAPI_EXPORT int32_t UpdateFileB(const char* srcPath, const char* prjPath, int32_t bufIndex,
                                  int32_t fileType, int32_t laneMode, int64_t startAddr,
                                  int64_t srcStart, uint8_t fillFlag);
TVKAPI_EXPORT int32_t UpdateFileC(const char* srcPath, const char* prjPath, int32_t bufIndex,
                                  int32_t fileType, int32_t laneMode, int32_t startAddr,
                                  int32_t srcStart, uint8_t fillFlag);

/* Add up the bytes of one buffer of a project into info->byteSum. */
TVKAPI_EXPORT int32_t CalChecksumW(const wchar_t* prjPath, int32_t bufIndex, PrjFileInfo* info);
TVKAPI_EXPORT int32_t CalChecksumA(const char* prjPath, int32_t bufIndex, PrjFileInfo* info);

/* Load a checksum plug-in and call its "CalChecksum" / "CalRawChecksum".
 * chkText holds at least 27 bytes. */
TVKAPI_EXPORT int32_t Oem_Chksum(const char* pluginPath, int64_t pluginArg, char* chkText,
                                 int32_t* chkStatus);
TVKAPI_EXPORT int32_t ISP_Oem_RawChksum(const char* pluginPath, int64_t pluginArg, char* chkText,
                                        int32_t* chkStatus);

#ifdef __cplusplus
}
#endif

#endif /* TVKAPI_H */
