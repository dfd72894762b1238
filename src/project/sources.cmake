set(TVKAPI_PROJECT_SOURCES
  src/project/checksum_plugin.cpp
  src/project/config_refresh.cpp
  src/project/device_library.cpp
  src/project/file_exports.cpp
  src/project/import_binary.cpp
  src/project/import_hex_srec.cpp
  src/project/import_pof.cpp
  src/project/import_util.cpp
  src/project/library_codec.cpp
  src/project/project_call.cpp
)
find_package(ZLIB REQUIRED)
set(TVKAPI_PROJECT_LIBS ZLIB::ZLIB)
