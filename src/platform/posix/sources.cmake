set(TVKAPI_PLATFORM_SOURCES
  src/platform/mapping_views.cpp
  src/platform/posix/codepage_posix.cpp
  src/platform/posix/devices_posix.cpp
  src/platform/posix/files_posix.cpp
  src/platform/posix/mapping_posix.cpp
  src/platform/posix/modules_posix.cpp
  src/platform/posix/pipes_posix.cpp
  src/platform/posix/installation_posix.cpp
  src/platform/posix/system_posix.cpp
  src/platform/posix/threads_posix.cpp
  src/platform/posix/util_posix.cpp
)
set(TVKAPI_ENTRY_SOURCES src/platform/posix/entry_posix.cpp)
find_package(Threads REQUIRED)
set(TVKAPI_PLATFORM_LIBS Threads::Threads ${CMAKE_DL_LIBS})
# Only the exports leave the shared object.
set(TVKAPI_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/exports.map)
set(TVKAPI_SHARED_LINK_OPTIONS -Wl,--version-script=${TVKAPI_EXPORTS_MAP})
