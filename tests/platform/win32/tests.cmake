# Windows only: the DLL's entry routine and process exit.
add_executable(tvk_exit_host platform/win32/exit_host.cpp)
target_include_directories(tvk_exit_host PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(tvk_exit_host PRIVATE ${TVKAPI_WARNINGS})

tvk_add_tests(win32_tests
  SOURCES platform/win32/unload_test.cpp
  LIBS tvksim)
add_dependencies(win32_tests tvk_exit_host)

tvk_add_tests(win32_core_tests
  SOURCES platform/win32/setupapi_test.cpp
  LIBS tvkapi_core)

tvk_add_tests(win32_log_file_tests
  SOURCES platform/win32/log_file_test.cpp
  LIBS tvkapi_core)
