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

# The exports' calling convention as a host meets it: a host built apart
# from the library, on x86 with __stdcall as its default convention, which
# only the header's TVKAPI_CALL overrides.
add_executable(tvk_convention_host platform/win32/convention_host.c)
target_include_directories(tvk_convention_host PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(tvk_convention_host PRIVATE tvkapi)
target_compile_options(tvk_convention_host PRIVATE ${TVKAPI_WARNINGS})
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_options(tvk_convention_host PRIVATE -mrtd)
endif()
add_test(NAME CallingConvention.HostWithAnotherDefault COMMAND tvk_convention_host)
set_tests_properties(CallingConvention.HostWithAnotherDefault PROPERTIES
                     LABELS win32_tests TIMEOUT 120 ${TVK_TEST_PROPERTIES})
tvk_add_tests(win32_log_file_tests
  SOURCES platform/win32/log_file_test.cpp
  LIBS tvkapi_core)
