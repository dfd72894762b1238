# What both mingw-w64 toolchain files share; each sets TVKAPI_MINGW_TRIPLE
# and CMAKE_SYSTEM_PROCESSOR first.
#
# The -posix compilers (the -win32 thread model lacks std::thread and
# std::mutex, which GoogleTest needs).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TVKAPI_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TVKAPI_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TVKAPI_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TVKAPI_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The DLL and the test programs need no runtime DLL of the compiler:
# libgcc, libstdc++ and winpthread (and zlib) are linked in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# Debian's wine runs 32-bit and 64-bit programs alike (32-bit ones need the
# wine32 package), in one prefix made by a wineboot of wine64.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
