set(TVKAPI_PROJECT_SOURCES
  src/project/project_state.cpp
)
