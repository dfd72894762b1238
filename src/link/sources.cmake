set(TVKAPI_LINK_SOURCES
  src/link/device.cpp
  src/link/log.cpp
  src/link/project_format.cpp
  src/link/reader.cpp
  src/link/records.cpp
)
