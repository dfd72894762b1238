#!/usr/bin/env python3
"""The host of exit_host.c from Python, loading the library as
examples/run_job.py does (ctypes): THREADS daemon threads wait in
"WaitForRet" on programmer 1, then the interpreter exits with them inside.
Prints the wall time in milliseconds just before the exit.

    exit_host.py EXAMPLES_DIR LIBRARY THREADS
"""
import ctypes
import os
import sys
import threading
import time

sys.path.insert(0, sys.argv[1])
import run_job  # noqa: E402

lib = run_job.load_library(sys.argv[2])
threads = int(sys.argv[3])
if lib.Oem_Init(1, 0, b"c:\\work") != 1:
    sys.exit(4)
result = ctypes.create_string_buffer(256)
code = ctypes.c_int32(0)
lib.Oem_Call(1, b"Ping", b"", result, ctypes.byref(code))


def wait():
    out = ctypes.create_string_buffer(256)
    out_code = ctypes.c_int32(0)
    lib.Oem_Call(1, b"WaitForRet", b"", out, ctypes.byref(out_code))


for _ in range(threads):
    threading.Thread(target=wait, daemon=True).start()
log = os.path.join(os.environ["TVKAPI_DRIVES"], "d", "oem.log")
for _ in range(1000):
    with open(log, "rb") as f:
        if f.read().count(b"f:WaitForRet,p:") >= threads:
            break
    time.sleep(0.01)
else:
    sys.exit(6)
print(int(time.time() * 1000), flush=True)
sys.exit(0)
