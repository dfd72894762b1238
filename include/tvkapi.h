/*
 * tvkapi: host library for USB device programmers.
 *
 * Programmer link (devNo 1..8):
 *   Oem_Init, Oem_Call, Oem_Free, Oem_GetDevPath, Oem_Writebuf, Oem_Readbuf.
 * Project files without a programmer:
 *   UpdateFile, UpdateFileB, UpdateFileC, CalChecksumW, CalChecksumA,
 *   Oem_Chksum, ISP_Oem_RawChksum.
 *
 * Every export is a plain C function returning a 32-bit integer, exported
 * under its undecorated name; on 32-bit Windows (x86) it is __cdecl (the
 * caller removes the arguments), whatever the host's default convention. The
 * two entries of a checksum plug-in (TvkChecksumEntry) may be __cdecl or
 * __stdcall there (see Oem_Chksum). The command
 * words of Oem_Call, with their parameters, answers, out codes and return
 * values, are listed in docs/commands.md (installed as
 * share/doc/tvkapi/commands.md). Where the library finds programmers, where
 * it writes its logs and how host paths map to files on POSIX systems is
 * told in README.md.
 *
 * A typical job: Oem_Init(1, 0, workPath) returns 1; Oem_Call "Ping" (the
 * programmer answers with its identity report, which most commands need;
 * the first "GetStatus" after it answers "Dump_Msg" with out code 0: that
 * report); "LoadPrj" with a project file of workPath; "Run" with an
 * operation name; "GetStatus" until out code 128 (TVKAPI_CODE_END, ended) or
 * 129 (TVKAPI_CODE_ERROR, failed); Oem_Free(1).
 *
 * Texts are NUL-terminated 8-bit strings: the ANSI code page on Windows,
 * UTF-8 on POSIX systems.
 *
 * Failures. Nothing is thrown across the boundary: every export catches
 * everything at its boundary, and an internal failure (memory exhaustion
 * among others) makes it return its failure result, listed per export below.
 *
 * Threads.
 * - Calls for different slots (device numbers) may run at once.
 * - Calls for one slot may run at once from several threads: the slot's
 *   files are guarded by a lock that is never held across a transfer to the
 *   programmer. Commands sent at once reach the programmer in the order in
 *   which their transfers run; a host that needs an order makes the calls one
 *   after the other.
 * - Oem_Free and Oem_Init of a slot cancel every transfer and pause in
 *   progress on that slot, wait until no call uses the slot any more, and
 *   only then close it. A call cancelled that way ends at once: a command
 *   that looks at its transfer answers its failure ("LoadPrj"
 *   "ERR_LOADPRJ_FAIL", "DownPrj" "ERR_DEVICE_NOT_EXIST", "WaitForRet"
 *   "ERR_GETMSG"), one that does not
 *   ("Run", "Break" and the like) its usual answer.
 * - "Debug" and "SetReadSave" switch the whole library, all slots at once.
 * - UpdateFile, UpdateFileB, UpdateFileC, CalChecksumW and CalChecksumA may
 *   run at once on different project files; a host makes calls on one
 *   project file one after the other. Their configuration refreshes take
 *   turns with the scratch file "C:\tmpFile", also with other processes.
 * - Oem_Chksum and ISP_Oem_RawChksum share nothing with other calls; whether
 *   a plug-in may be called from two threads at once is the plug-in's affair.
 * - A transfer to the programmer has no time limit of its own: it lasts
 *   until the programmer takes or gives its packet, the transfer fails, or
 *   Oem_Free or Oem_Init of the slot cancels it. A programmer that stops
 *   reading holds "LoadPrj" (and any other command that sends) for as long.
 *   A host that needs a limit keeps a watchdog: another thread that calls
 *   Oem_Free(devNo) when the call has not returned in time; the call then
 *   answers its failure at once ("LoadPrj": "ERR_LOADPRJ_FAIL", -11) and
 *   the slot is closed (docs/commands.md shows the pattern).
 * - A host that does not take the programmer's reports ("GetStatus",
 *   "WaitForRet") stops the slot: once the queue of reports is full, the
 *   reader waits to add the next one and serves no data request of the
 *   programmer until a report is taken or the slot is freed.
 *
 * Unload and process exit. Unload is FreeLibrary or dlclose that ends the
 * library, and on POSIX systems also exit() (a Windows process that ends
 * waits for nothing, see README). Every export call counts itself from its
 * start to its return, waits included. Unload first turns calls away: one
 * that starts then, or that waits at a slot Oem_Init or Oem_Free is
 * closing, or for another Oem_Init or Oem_Free of its slot, returns at once
 * (Oem_Call "ERR_DEVICE_NOT_EXIST" with -2, Oem_GetDevPath -2, Oem_Writebuf
 * and Oem_Readbuf TVKAPI_BUF_NOT_MOVED, Oem_Init 0, Oem_Free -1, the
 * file-level and plug-in exports their failure). It then closes every
 * slot's door, cancels what the calls inside are doing (transfers, pauses,
 * waits for reports, buffer transfers between two 1 MiB pieces: those calls
 * answer as when Oem_Free ends them) and waits once, 2 s at most in all,
 * until no call is inside; it then ends the readers, closes the open slots
 * ("close dev:%d ok" lines) and logs the unload. A slot whose calls did not
 * leave in time keeps its handles and files and is not logged; a slot that
 * Oem_Init or Oem_Free gave up is left as it is, threads and all. The first
 * call of UpdateFile, UpdateFileB, UpdateFileC, CalChecksumW, CalChecksumA,
 * Oem_Chksum or ISP_Oem_RawChksum, and a slot given up, keep the library
 * loaded until the process ends (their code must stay in place until they
 * return): a later FreeLibrary or dlclose then only drops the host's
 * reference, and the unload runs at process exit. A host must not start a
 * call once its own FreeLibrary or dlclose has begun: the code may be gone
 * before the call is counted. At the exit of a Windows process a host
 * thread still inside a call sees no answer: the process ends under it.
 */
#ifndef TVKAPI_H
#define TVKAPI_H

/* The version of this header and its library (CMake's project version is
 * read from these three lines). */
#define TVKAPI_VERSION_MAJOR 2
#define TVKAPI_VERSION_MINOR 0
#define TVKAPI_VERSION_PATCH 12

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#if defined(TVKAPI_BUILDING)
#define TVKAPI_EXPORT __declspec(dllexport)
#else
#define TVKAPI_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TVKAPI_EXPORT __attribute__((visibility("default")))
#else
#define TVKAPI_EXPORT
#endif

/* The calling convention of the exports and of a checksum plug-in's entries:
 * __cdecl on Windows, so that a 32-bit host or plug-in compiled with another
 * default (/Gz, -mrtd) still calls them, and exports them, as the library
 * does (a plug-in's entries may also be __stdcall, see Oem_Chksum). On x64
 * there is only one convention. */
#if defined(_WIN32)
#define TVKAPI_CALL __cdecl
#else
#define TVKAPI_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's record of UpdateFile, CalChecksumW and CalChecksumA.
 * 112 bytes, little-endian; the reserved bytes are never read or written.
 * UpdateFile sets devName and devGroup (from the project), lowAddr (see
 * below) and bufIndex; the host sets bitExpand for POF imports. */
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

#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(PrjFileInfo) == 112, "PrjFileInfo is 112 bytes");
static_assert(offsetof(PrjFileInfo, devGroup) == 60, "devGroup at 60");
static_assert(offsetof(PrjFileInfo, lowAddr) == 92, "lowAddr at 92");
static_assert(offsetof(PrjFileInfo, byteSum) == 104, "byteSum at 104");
static_assert(offsetof(PrjFileInfo, bitExpand) == 108, "bitExpand at 108");
static_assert(offsetof(PrjFileInfo, bufIndex) == 109, "bufIndex at 109");
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(PrjFileInfo) == 112, "PrjFileInfo is 112 bytes");
_Static_assert(offsetof(PrjFileInfo, devGroup) == 60, "devGroup at 60");
_Static_assert(offsetof(PrjFileInfo, lowAddr) == 92, "lowAddr at 92");
_Static_assert(offsetof(PrjFileInfo, byteSum) == 104, "byteSum at 104");
_Static_assert(offsetof(PrjFileInfo, bitExpand) == 108, "bitExpand at 108");
_Static_assert(offsetof(PrjFileInfo, bufIndex) == 109, "bufIndex at 109");
#else
/* Older C and C++: an array of negative size stops the compile. */
typedef char TvkapiPrjFileInfoLayout[(sizeof(PrjFileInfo) == 112 && offsetof(PrjFileInfo, devGroup) == 60 &&
                                      offsetof(PrjFileInfo, lowAddr) == 92 && offsetof(PrjFileInfo, byteSum) == 104 &&
                                      offsetof(PrjFileInfo, bitExpand) == 108 && offsetof(PrjFileInfo, bufIndex) == 109)
                                         ? 1
                                         : -1];
#endif

/* The numbers a host compares (docs/commands.md tells each answer).
 * One number can have several meanings: the command and its result text
 * tell them apart. */

/* Oem_Init's results. */
enum {
    TVKAPI_INIT_OPEN = 1,      /* the programmer is open */
    TVKAPI_INIT_NOT_FOUND = 0, /* no such programmer, or it does not open */
    TVKAPI_INIT_NO_LIST = -1,  /* the device list cannot be had */
    TVKAPI_INIT_INVALID_DEVNO = -9
};

/* Oem_Call's return values besides 0. */
enum {
    TVKAPI_RET_INVALID_CMD = 1,   /* "ERR_INVALID_CMD:<word>" */
    TVKAPI_RET_FAILED = -1,       /* "ERR_NO_PING", failed loads, internal failure */
    TVKAPI_RET_INVALID_DEVNO = -2 /* "ERR_INVALID_DEVNO"; "Ping" on a closed slot */
};

/* Oem_Call's out codes. */
enum {
    /* Reports of the programmer, from "GetStatus" */
    TVKAPI_CODE_END = 128,     /* "<name>_ok", "algo_ok" */
    TVKAPI_CODE_ERROR = 129,   /* "<name>_fail" and the other error reports */
    TVKAPI_CODE_START = 130,   /* "<name>_start" */
    TVKAPI_CODE_WARNING = 149, /* "WARN:<text>" */
    /* Failures the library found */
    TVKAPI_CODE_DEVICE_NOT_EXIST = -2, /* "ERR_DEVICE_NOT_EXIST", "PING_ERR",
                                          "ERR_INVALID_PARAMETER" (SetChannels) */
    TVKAPI_CODE_INVALID_PRJ = -3,      /* "ERR_INVALID_PRJ", "ERR_OPEN_PRJ" */
    TVKAPI_CODE_NOT_DONE = -4,         /* "ERR_INVALID_OPT", "no_such_prj", "ERR_READ_FILE",
                                          "create_tmpfile<k>_err", "ERR_INVALID_PRJ" (LoadPrj_B) */
    TVKAPI_CODE_INVALID_MODE = -6,     /* "ERR_INVALID_PARAMTER" (SetReadSave) */
    TVKAPI_CODE_READBACK_FILE = -10,   /* read-back file 0 could not be created */
    TVKAPI_CODE_LOADPRJ_FAIL = -11,    /* "ERR_LOADPRJ_FAIL" */
    TVKAPI_CODE_INVALID_CMD = -14,     /* "ERR_INVALID_CMD:<word>" */
    TVKAPI_CODE_NO_PING = -19,         /* "ERR_NO_PING" */
    TVKAPI_CODE_GETSTATUS_ERROR = -20, /* "GetStatus_error" */
    /* "WaitForRet" */
    TVKAPI_CODE_WAIT_CURRENT_OVER = -12, /* "ERR_CURRENT_OVER" */
    TVKAPI_CODE_WAIT_SUBSYS_ERR = -13,   /* "ERR_SUBSYS_ERR" */
    TVKAPI_CODE_WAIT_TIMEOUT = -14,      /* "ERR_TIMEOUT" */
    TVKAPI_CODE_WAIT_GETMSG = -15,       /* "ERR_GETMSG" */
    TVKAPI_CODE_WAIT_INVALID_MSG = -16,  /* "ERR_INVALID_MSG:<text>" */
    TVKAPI_CODE_WAIT_DATA_LOST = -17,    /* "ERR_DATA_LOST" ("GetStatus": 129) */
    TVKAPI_CODE_WAIT_OTHER = -30         /* "ERR_OTHER_<sub-type>" */
};

/* Oem_Writebuf and Oem_Readbuf's results. */
enum {
    TVKAPI_BUF_NO_PROJECT = -1,
    TVKAPI_BUF_NEGATIVE_ADDRESS = -2,
    TVKAPI_BUF_REFUSED = -3,
    TVKAPI_BUF_NOT_MOVED = -4 /* a position, write, flush or read failed */
};

/* Oem_Init: opens programmer devNo.
 *   devNo     1..8: the devNo-th programmer of the device list (POSIX: the
 *             folders in TVKAPI_DEVICES, in byte order of their names;
 *             Windows: the present interfaces of the programmers' device
 *             class, or the paths in TVKAPI_DEVICE_PATHS).
 *   reserved  ignored; pass 0.
 *   workPath  the folder of the project files, read-back files and files of
 *             "DownPrj"; a backslash is appended unless it ends in one. With
 *             it the path holds at most 255 characters. Null is the empty
 *             text, which so becomes "\": the root folder ("/" on POSIX
 *             systems), not the current folder.
 * Returns 1 open; 0 no devNo-th programmer, its pipes do not open (one that
 *   another slot or process holds among others, or a programmer that does
 *   not take them within 2 s in all; unload ends that wait), or workPath
 *   is too long;
 *   -1 the device list cannot be had (POSIX: the TVKAPI_DEVICES folder is
 *   there but cannot be listed, or is no folder); -9 devNo outside 1..8.
 *   A TVKAPI_DEVICES folder that does not exist is an empty list, as a
 *   device class without a present programmer is on Windows: 0.
 * A slot that is open is closed first. The slot is cleared: no project, no
 *   operation, no reports. Send "Ping" next: most commands wait for the
 *   programmer's identity report, which answers it.
 * Internal failure (memory exhaustion): 0, the slot left closed.
 */
TVKAPI_EXPORT int32_t TVKAPI_CALL Oem_Init(int32_t devNo, int32_t reserved, const char* workPath);

/* Oem_Call: runs one command word on programmer devNo (1..8). The 31 words
 * and their answers: docs/commands.md.
 *   command  the command word; letters A..Z match either case, the whole
 *            word must match.
 *   param    the parameter text; words without a parameter ignore it (pass
 *            ""). Null is the empty text.
 *   result   receives the result text. 80 bytes hold every answer but
 *            "ERR_INVALID_CMD:<word>", which needs strlen(command) + 17; the
 *            answer to a data report of "GetStatus" is 40 raw bytes that need
 *            not end in a NUL.
 *   outCode  receives the out code: negative for a failure the library
 *            found, positive for a report of the programmer ("GetStatus"), or
 *            a number that the command answers.
 * Result and out code are set to "" and 0 at entry. Returns the command's
 *   return value (mostly 0); -2 with "ERR_INVALID_DEVNO" for devNo outside
 *   1..8; 1 with "ERR_INVALID_CMD:<word>" and out code -14 for a word that is
 *   not a command. Commands that need an open slot answer
 *   "ERR_DEVICE_NOT_EXIST" with out code -2 on a slot that is not open
 *   (return 0; "Ping" returns -2); those that need the identity report wait
 *   100 ms for it when it has not come, then answer "ERR_NO_PING" with out
 *   code -19 and return -1.
 * Internal failure (memory exhaustion): -1; the result text and out code
 *   hold what the command had answered so far ("" and 0 when nothing).
 */
TVKAPI_EXPORT int32_t TVKAPI_CALL Oem_Call(int32_t devNo, const char* command, const char* param, char* result,
                                           int32_t* outCode);

/* Oem_Free: closes programmer devNo: its project file and read-back file
 * 0, its pipes and its reader. The slot keeps its project path, so
 * Oem_Writebuf and Oem_Readbuf still reach the project.
 * Returns 0 closed; -1 devNo outside 1..8 or the slot not open. A slot whose
 *   link failed (a transfer to the programmer failed) is not open: Oem_Free
 *   still ends the calls inside it (cancelled as above) and returns -1, and
 *   only a new Oem_Init of that devNo resets it.
 * Closing needs no memory: it always closes an open slot.
 */
TVKAPI_EXPORT int32_t TVKAPI_CALL Oem_Free(int32_t devNo);

/* Oem_GetDevPath: copies the device path of slot devNo (at most 255
 * characters and a NUL) into buf, which holds at least 256 bytes.
 * Returns 0 copied (also after a failed transfer); -1 devNo outside 1..8,
 *   or buf null on an open slot; -2 the slot is closed (never opened, freed,
 *   or Oem_Init returned 0), whatever buf is. Needs no memory of its own.
 */
TVKAPI_EXPORT int32_t TVKAPI_CALL Oem_GetDevPath(int32_t devNo, char* buf);

/* Oem_Writebuf, Oem_Readbuf: write length bytes of data into, or read them
 * from, buffer bufIndex of the project that "LoadPrj" or "LoadPrj_B" last
 * loaded on a slot. Each call opens the project file (and creates any missing
 * read-back file), moves the bytes and closes them again; no programmer is
 * needed, and it works after Oem_Free too. Use it between operations of the
 * slot: a call made while one runs reopens and closes the files that the
 * operation's data requests use.
 *   slotIndex  0..7: the device number less one.
 *   bufIndex   0..3.
 *   startAddr  logical address inside the buffer, 0 or more; the transfer
 *              begins at the buffer's offset in the project file plus
 *              startAddr, which must stay below 2^31. Nothing checks the
 *              buffer's size: a transfer may run on past its end.
 *   length     0 or more.
 *   data       at least length bytes.
 * Return 0 moved (a read past the end of the file leaves the rest of data as
 *   it was; a write past it makes the file longer); -1 no project loaded on
 *   the slot, or its files do not open; -2 startAddr negative; -3 slotIndex
 *   or bufIndex out of range, length negative, data null, or the transfer's
 *   start in the file outside 0..2^31 - 1; -4 not every byte was moved:
 *   the project file could not be positioned, a write or the closing flush
 *   failed (a full disk: part of the data may have reached the file), or a
 *   read failed (not its end).
 * Where several apply, the first of this order answers: -2 (a negative
 *   startAddr, whatever else is wrong), then -3 for the arguments, then -3
 *   for the transfer's start, then -1, then -4.
 * Internal failure (memory exhaustion): -1, the files closed again.
 */
TVKAPI_EXPORT int32_t TVKAPI_CALL Oem_Writebuf(int32_t slotIndex, int32_t bufIndex, int32_t startAddr, int32_t length,
                                               const uint8_t* data);
TVKAPI_EXPORT int32_t TVKAPI_CALL Oem_Readbuf(int32_t slotIndex, int32_t bufIndex, int32_t startAddr, int32_t length,
                                              uint8_t* data);

/* UpdateFile, UpdateFileB, UpdateFileC: import a data file into one buffer
 * of a project file; UpdateFile and UpdateFileB then refresh the project's
 * configuration bytes from the device library of the programmer software's
 * installation (Windows: the registry; POSIX: TVKAPI_SETUPDIR).
 *   srcPath    the data file; prjPath the project file. UpdateFile takes wide
 *              paths; UpdateFileB and UpdateFileC take 8-bit paths of at most
 *              103 characters.
 *   bufIndex   0..3: the buffer.
 *   fileType   0 raw binary, 1 Intel HEX, 2 Motorola S-records, 4 POF
 *              (UpdateFile only).
 *   laneMode   raw binary only: 0 every byte; 1 even, 2 odd offsets; 3..6
 *              offsets 0..3 modulo 4; 7 pairs at offsets 0-1, 8 pairs at 2-3
 *              modulo 4; any other value imports nothing.
 *   startAddr  logical address inside the buffer where the data begins.
 *   srcStart   raw binary: the offset in the data file where the selection
 *              starts; Intel HEX and S-records: the data address that lands
 *              on startAddr (lower addresses are dropped).
 * What does not fit is dropped without an error (the answer stays 0): raw
 *   binary stops at the buffer's end; Intel HEX and S-record bytes go to the
 *   buffer's offset + startAddr + (address - srcStart), and those below
 *   srcStart or at or past the project file's end are dropped (the file
 *   never grows; nothing else checks the buffer's size, so a byte past the
 *   buffer's end but inside the file lands in what follows the buffer). A
 *   file with extended addresses (0x10000 and up) imported with srcStart 0
 *   lands that far past startAddr: into a shorter project nothing at all,
 *   still answering 0. Read info->lowAddr (UpdateFile) for the lowest
 *   address the file holds and pass it as srcStart.
 *   sumFlag    raw binary: non-zero adds the bytes written into
 *              info->byteSum.
 *   fillFlag   1 fills the buffer with 0xFF first; other values do not.
 *   info       UpdateFile's record: devName and devGroup from the project,
 *              lowAddr (the lowest Intel HEX or S-record address, else
 *              0xFFFFFFFF), byteSum (raw binary with sumFlag, Intel HEX),
 *              bufIndex; bitExpand is read by the POF importer.
 * Return 0 done;
 *   1 the project or the data file cannot be opened, the project is shorter
 *     than its fixed part, bufIndex is out of range, or info is null; also
 *     an empty raw binary data file (it cannot be mapped), which with
 *     fillFlag 1 answers 1 after the buffer has been filled;
 *   2 an Intel HEX or S-record line whose checksum does not match;
 *   3 a line without the record's start character, an Intel HEX record type
 *     that is not taken, or a refused POF tag;
 *   (2 and 3 do not stop the import: every line up to the end record is
 *     read and the import's result is the code of the last faulty line.
 *     Every record whose fields could be read is in the project, the ones
 *     with a wrong checksum included; only lines that could not be read
 *     are left out);
 *   4 not a POF file; 6 a POF file for another device;
 *   7 a file type that this export does not take (the buffer is still
 *     filled when fillFlag is 1);
 *   100..105 from the configuration refresh: 100 the device list
 *     (lib\device.wrz of the installation) cannot be opened, the scratch
 *     file "C:\tmpFile" cannot be had (not created, written or read back
 *     whole: C: full, or another program holding the file open; or another
 *     refresh held it for over 10 s) or the device's configuration in it
 *     went away while it was read (nothing is written then), 101 the
 *     device's descriptor file cannot be opened, 102 the installation
 *     directory is not set, 104 the project cannot be opened for update
 *     (UpdateFile: also a project path with a character that has no exact
 *     form in the ANSI code page, or one whose 8-bit form is over 259
 *     bytes; the import is done all the same),
 *     105 the project's device is not in the device library.
 * After an Intel HEX import UpdateFile and UpdateFileB refresh whatever the
 *   import found and return the refresh's result; UpdateFileC never refreshes
 *   and returns the importer's result, 2 and 3 of Intel HEX included.
 * Internal failure (memory exhaustion): 1; the project may hold part of
 *   the import.
 */
TVKAPI_EXPORT int32_t TVKAPI_CALL UpdateFile(const wchar_t* srcPath, const wchar_t* prjPath, int32_t bufIndex,
                                             int32_t fileType, int32_t laneMode, int64_t startAddr, int64_t srcStart,
                                             uint8_t sumFlag, uint8_t fillFlag, PrjFileInfo* info);
TVKAPI_EXPORT int32_t TVKAPI_CALL UpdateFileB(const char* srcPath, const char* prjPath, int32_t bufIndex,
                                              int32_t fileType, int32_t laneMode, int64_t startAddr, int64_t srcStart,
                                              uint8_t fillFlag);
TVKAPI_EXPORT int32_t TVKAPI_CALL UpdateFileC(const char* srcPath, const char* prjPath, int32_t bufIndex,
                                              int32_t fileType, int32_t laneMode, int32_t startAddr, int32_t srcStart,
                                              uint8_t fillFlag);

/* CalChecksumW, CalChecksumA: add the bytes of buffer bufIndex (0..3) of a
 * project file into info->byteSum (32 bits, wrapping). CalChecksumA takes an
 * 8-bit path of at most 103 characters.
 * Return 0, also when the project does not open for reading and writing (a
 *   read-only file among others), bufIndex is out of range or info is null:
 *   byteSum then keeps its value.
 * Internal failure (memory exhaustion): 0, byteSum keeping its value.
 */
TVKAPI_EXPORT int32_t TVKAPI_CALL CalChecksumW(const wchar_t* prjPath, int32_t bufIndex, PrjFileInfo* info);
TVKAPI_EXPORT int32_t TVKAPI_CALL CalChecksumA(const char* prjPath, int32_t bufIndex, PrjFileInfo* info);

/* Oem_Chksum, ISP_Oem_RawChksum: load the checksum plug-in library
 * pluginPath (a path, or a name the system's loader searches for) and call
 * its entry "CalChecksum" (Oem_Chksum) or "CalRawChecksum"
 * (ISP_Oem_RawChksum), of the type TvkChecksumEntry:
 *     int32_t TVKAPI_CALL CalChecksum(int64_t pluginArg, int32_t* sum);
 * which returns 0 for success. A plug-in exports both under these
 * undecorated names. On 32-bit Windows (x86) an entry may be __cdecl, as
 * TVKAPI_CALL declares it, or __stdcall exported undecorated through a .def
 * file ("CalChecksum = CalChecksum@12"): the library sets the stack pointer
 * back after the entry returns, so either convention leaves the stack right.
 * Only the undecorated names are looked up: an entry exported solely as
 * "_CalChecksum@12" or "CalChecksum@12" is not found ("load routin
 * error:0"). pluginArg is passed through unchanged. The plug-in stays loaded until the
 * process ends.
 *   chkText    receives a message; at least 27 bytes.
 *   chkStatus  receives the status.
 * Outcomes (message, status, return value):
 *   "load dll error:<e>", -1, e: the library does not load; e is the
 *     system's error code (Windows: GetLastError, 126 not found, 193 no
 *     library; POSIX: 2 not found, 13 not readable, 8 no library for this
 *     process or not a plain file, such as a folder or a FIFO);
 *   "load routin error:0", -2, 0: the entry is missing;
 *   "Checksum_OK", 0, the sum: the entry returned 0;
 *   "Checksum_Fail:<r>", r, the sum: the entry returned r.
 * Read chkStatus first: the return value alone does not tell a sum from an
 *   error code.
 * Internal failure: memory exhaustion while loading is a library that does
 *   not load ("load dll error:<e>", -1, e, with the system's code for it);
 *   an exception out of the plug-in's entry gives "load routin error:0",
 *   -2, 0.
 */
typedef int32_t(TVKAPI_CALL* TvkChecksumEntry)(int64_t pluginArg, int32_t* sum);

TVKAPI_EXPORT int32_t TVKAPI_CALL Oem_Chksum(const char* pluginPath, int64_t pluginArg, char* chkText,
                                             int32_t* chkStatus);
TVKAPI_EXPORT int32_t TVKAPI_CALL ISP_Oem_RawChksum(const char* pluginPath, int64_t pluginArg, char* chkText,
                                                    int32_t* chkStatus);

#ifdef __cplusplus
}
#endif

#endif /* TVKAPI_H */
