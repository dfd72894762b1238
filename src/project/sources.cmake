set(TVKAPI_PROJECT_SOURCES
  src/project/import_binary.cpp
  src/project/import_hex_srec.cpp
  src/project/import_pof.cpp
  src/project/import_util.cpp
  src/project/project_state.cpp
)
