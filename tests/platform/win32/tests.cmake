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
# It also calls the checksum plug-ins (beside it in bin/): __cdecl entries,
# and on x86 __stdcall ones exported undecorated.
set(convention_plugins tvk_test_plugin_full)
if(TARGET tvk_test_plugin_stdcall)
  list(APPEND convention_plugins tvk_test_plugin_stdcall)
endif()
add_dependencies(tvk_convention_host ${convention_plugins})
list(TRANSFORM convention_plugins REPLACE "(.+)" "$<TARGET_FILE_NAME:\\1>")
add_test(NAME CallingConvention.HostWithAnotherDefault COMMAND tvk_convention_host ${convention_plugins})
set_tests_properties(CallingConvention.HostWithAnotherDefault PROPERTIES
                     LABELS win32_tests TIMEOUT 120 ${TVK_TEST_PROPERTIES})
tvk_add_tests(win32_log_file_tests
  SOURCES platform/win32/log_file_test.cpp
  LIBS tvkapi_core)
