set(TVKAPI_PLATFORM_SOURCES
  src/platform/mapping_views.cpp
  src/platform/win32/codepage_win32.cpp
  src/platform/win32/devices_win32.cpp
  src/platform/win32/files_win32.cpp
  src/platform/win32/mapping_win32.cpp
  src/platform/win32/modules_win32.cpp
  src/platform/win32/pipes_win32.cpp
  src/platform/win32/installation_win32.cpp
  src/platform/win32/system_win32.cpp
  src/platform/win32/threads_win32.cpp
)
# The export list is a module-definition file: undecorated names, nothing else.
set(TVKAPI_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/tvkapi.def)
set(TVKAPI_ENTRY_SOURCES src/platform/win32/entry_win32.cpp ${TVKAPI_EXPORTS_MAP})
find_package(Threads REQUIRED)
set(TVKAPI_PLATFORM_LIBS Threads::Threads setupapi ws2_32)
# The C++ runtime goes in statically (see the toolchain file); nothing
# but the listed exports leaves the DLL.
set(TVKAPI_SHARED_LINK_OPTIONS -Wl,--exclude-all-symbols)
