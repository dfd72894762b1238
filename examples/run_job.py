#!/usr/bin/env python3
"""run_job.py: one whole job on programmer 1 from Python, through ctypes.

    run_job.py [--library PATH] WORKPATH PROJECT OPERATION [EXPECTED]

The same job as run_job.c: opens the programmer, pings it, loads PROJECT
from WORKPATH, runs OPERATION, polls the status until the operation ends,
then (with EXPECTED) compares the read-back file with EXPECTED and the
project's buffer-0 checksum with that of EXPECTED, and closes the
programmer. The library is PATH, else $TVKAPI_LIBRARY, else the one the
system's loader finds (libtvkapi.so.2, tvkapi.dll).

Every export is declared below with its argument and result types, as
include/tvkapi.h gives them: int32_t is c_int32, int64_t c_int64, uint8_t
c_uint8 (a small integer, not a character), and the texts are 8-bit byte
strings.
"""
import ctypes
import ctypes.util
import os
import sys
import time

# Out codes of "GetStatus" (TVKAPI_CODE_END, TVKAPI_CODE_ERROR in tvkapi.h).
CODE_END = 128
CODE_ERROR = 129
INIT_OPEN = 1
RESULT_SIZE = 256  # 80 bytes hold every answer but "ERR_INVALID_CMD:<word>"


class PrjFileInfo(ctypes.Structure):
    """The 112-byte record of UpdateFile, CalChecksumW and CalChecksumA."""
    _fields_ = [
        ("devName", ctypes.c_char * 60),
        ("devGroup", ctypes.c_char * 32),
        ("lowAddr", ctypes.c_uint32),
        ("reserved1", ctypes.c_uint8 * 8),
        ("byteSum", ctypes.c_int32),
        ("bitExpand", ctypes.c_uint8),
        ("bufIndex", ctypes.c_uint8),
        ("reserved2", ctypes.c_uint8 * 2),
    ]


assert ctypes.sizeof(PrjFileInfo) == 112
assert PrjFileInfo.byteSum.offset == 104 and PrjFileInfo.bufIndex.offset == 109


def load_library(path):
    if path is None:
        path = os.environ.get("TVKAPI_LIBRARY") or ctypes.util.find_library("tvkapi")
    if path is None:
        path = "tvkapi.dll" if os.name == "nt" else "libtvkapi.so.2"
    lib = ctypes.CDLL(path)
    i32, i64, u8 = ctypes.c_int32, ctypes.c_int64, ctypes.c_uint8
    text, wtext = ctypes.c_char_p, ctypes.c_wchar_p
    info = ctypes.POINTER(PrjFileInfo)
    exports = {
        "Oem_Init": [i32, i32, text],
        "Oem_Call": [i32, text, text, ctypes.c_char_p, ctypes.POINTER(i32)],
        "Oem_Free": [i32],
        "Oem_GetDevPath": [i32, ctypes.c_char_p],
        "Oem_Writebuf": [i32, i32, i32, i32, ctypes.POINTER(u8)],
        "Oem_Readbuf": [i32, i32, i32, i32, ctypes.POINTER(u8)],
        "UpdateFile": [wtext, wtext, i32, i32, i32, i64, i64, u8, u8, info],
        "UpdateFileB": [text, text, i32, i32, i32, i64, i64, u8],
        "UpdateFileC": [text, text, i32, i32, i32, i32, i32, u8],
        "CalChecksumW": [wtext, i32, info],
        "CalChecksumA": [text, i32, info],
        "Oem_Chksum": [text, i64, ctypes.c_char_p, ctypes.POINTER(i32)],
        "ISP_Oem_RawChksum": [text, i64, ctypes.c_char_p, ctypes.POINTER(i32)],
    }
    for name, argtypes in exports.items():
        function = getattr(lib, name)
        function.argtypes = argtypes
        function.restype = i32
    return lib


class Programmer:
    def __init__(self, lib, dev_no):
        self.lib = lib
        self.dev_no = dev_no

    def call(self, command, param=""):
        """Runs one command word; prints and returns (result text, out code, return value)."""
        result = ctypes.create_string_buffer(RESULT_SIZE)
        code = ctypes.c_int32(0)
        ret = self.lib.Oem_Call(self.dev_no, command.encode(), param.encode(), result, ctypes.byref(code))
        text = result.value.decode("utf-8", "replace")
        print('%-10s %-12s -> "%s" code %d return %d' % (command, param, text, code.value, ret), flush=True)
        return text, code.value, ret


def run(lib, work, project, operation, expected):
    init = lib.Oem_Init(1, 0, work.encode())
    print("Oem_Init   -> %d" % init, flush=True)
    if init != INIT_OPEN:
        print("no programmer 1: run `tvksim --devices DIR` and set the TVKAPI_DEVICES=... line it prints"
              " (TVKAPI_DEVICES=%s)" % os.environ.get("TVKAPI_DEVICES", "(not set)"), file=sys.stderr)
        return False
    p = Programmer(lib, 1)
    ok = True
    try:
        p.call("Ping")
        p.call("GetVersion")
        text, _, _ = p.call("LoadPrj", project)
        if text != "LOADPRJ_OK":
            return False
        p.call("Run", operation)
        done = False
        for _ in range(200):
            text, code, _ = p.call("GetStatus")
            if code == CODE_ERROR or code < 0:
                return False
            if code == CODE_END and text != "algo_ok":
                done = True
                break
            if text == "no message":
                time.sleep(0.05)
        if not done:
            return False
        p.call("GetStatus")
        if expected is not None:
            ok = check(lib, work, project, expected)
    finally:
        print("Oem_Free   -> %d" % lib.Oem_Free(1), flush=True)
    return ok


def check(lib, work, project, expected):
    """The read-back file holds EXPECTED, and buffer 0 of the project sums as EXPECTED does."""
    with open(expected, "rb") as f:
        want = f.read()
    readback = os.path.join(work, "1_readbuf(%s).tmp" % project)
    with open(readback, "rb") as f:
        got = f.read()
    if got != want:
        print("read-back file %s: %d bytes, differs from %s" % (readback, len(got), expected))
        return False
    print("read-back file %s: %d bytes, as expected" % (readback, len(got)))
    info = PrjFileInfo()
    lib.CalChecksumA(os.path.join(work, project).encode(), 0, ctypes.byref(info))
    want_sum = ctypes.c_int32(sum(want) & 0xFFFFFFFF).value
    print("CalChecksumA -> byteSum %d (%s)" % (info.byteSum, "as expected" if info.byteSum == want_sum else
                                                 "expected %d" % want_sum))
    return info.byteSum == want_sum


def main(argv):
    usage = "usage: run_job.py [--library PATH] WORKPATH PROJECT OPERATION [EXPECTED]"
    args = argv[1:]
    if args[:1] in (["-h"], ["--help"]):
        print(usage)
        print(__doc__.split("\n\n", 2)[2].strip())
        return 0
    library = None
    if args[:1] == ["--library"]:
        if len(args) < 2:
            print(usage, file=sys.stderr)
            return 1
        library, args = args[1], args[2:]
    if not 3 <= len(args) <= 4:
        print(usage, file=sys.stderr)
        return 1
    try:
        lib = load_library(library)
    except OSError as e:
        print("run_job.py: cannot load the library: %s" % e, file=sys.stderr)
        return 1
    done = run(lib, args[0], args[1], args[2], args[3] if len(args) > 3 else None)
    print("job done" if done else "job failed")
    return 0 if done else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
