set(TVKAPI_COMMON_SOURCES
  src/common/numbers.cpp
)
