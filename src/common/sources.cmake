set(TVKAPI_COMMON_SOURCES
  src/common/library_calls.cpp
  src/common/log.cpp
  src/common/numbers.cpp
  src/common/project_format.cpp
)
