# The importers, on project and data files of the fixture.
add_library(tvk_import_fixture STATIC project/import_fixture.cpp)
target_link_libraries(tvk_import_fixture PUBLIC tvk_test_support tvkprj tvkapi_core)
target_compile_options(tvk_import_fixture PRIVATE ${TVKAPI_WARNINGS})
tvk_add_tests(project_import_tests
  SOURCES project/import_binary_test.cpp project/import_hex_srec_test.cpp project/import_pof_test.cpp
  LIBS tvk_import_fixture)

# The device library, its installation made with the maker.
add_library(tvk_project_test_env STATIC project/devlib_env.cpp)
target_link_libraries(tvk_project_test_env PUBLIC tvk_test_support tvkdevlib tvkapi_core)
target_compile_options(tvk_project_test_env PRIVATE ${TVKAPI_WARNINGS})

tvk_add_tests(project_library_tests
  SOURCES project/library_codec_test.cpp project/device_library_test.cpp project/config_refresh_test.cpp
    project/refresh_together_test.cpp
  LIBS tvk_project_test_env)

# Checksum plug-ins: one with both entries, one with "CalChecksum" only.
# They are built as a plug-in of the host's would be: apart from the library,
# with the header only. On 32-bit Windows with stdcall as the default
# convention (-mrtd), so that the entries are __cdecl and undecorated only
# through the header's TVKAPI_CALL.
add_library(tvk_test_plugin_full SHARED project/plugin/test_plugin.cpp)
target_compile_definitions(tvk_test_plugin_full PRIVATE TVK_PLUGIN_RAW_ENTRY)
add_library(tvk_test_plugin_one SHARED project/plugin/test_plugin.cpp)
set(tvk_test_plugins tvk_test_plugin_full tvk_test_plugin_one)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_options(tvk_test_plugin_full PRIVATE -mrtd)
  target_compile_options(tvk_test_plugin_one PRIVATE -mrtd)
  # And one with both entries __stdcall, as many Windows DLLs have them,
  # exported undecorated by a module-definition file.
  add_library(tvk_test_plugin_stdcall SHARED project/plugin/test_plugin.cpp project/plugin/tvk_test_plugin.def)
  target_compile_definitions(tvk_test_plugin_stdcall PRIVATE TVK_PLUGIN_RAW_ENTRY TVK_PLUGIN_STDCALL)
  list(APPEND tvk_test_plugins tvk_test_plugin_stdcall)
endif()
foreach(plugin ${tvk_test_plugins})
  target_include_directories(${plugin} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(${plugin} PRIVATE ${TVKAPI_WARNINGS})
endforeach()

# The file-level exports through the loaded library.
tvk_add_tests(project_api_tests
  SOURCES project/checksum_plugin_test.cpp project/file_exports_test.cpp
  LIBS tvk_project_test_env)
if(WIN32)
  # The .dll files lie beside the test program (tvktest::BuiltFile).
  set(plugin_path TARGET_FILE_NAME)
else()
  set(plugin_path TARGET_FILE)
endif()
target_compile_definitions(project_api_tests PRIVATE
  TVK_TEST_PLUGIN_FULL="$<${plugin_path}:tvk_test_plugin_full>"
  TVK_TEST_PLUGIN_ONE="$<${plugin_path}:tvk_test_plugin_one>")
add_dependencies(project_api_tests ${tvk_test_plugins})
if(TARGET tvk_test_plugin_stdcall)
  target_compile_definitions(project_api_tests PRIVATE
    TVK_TEST_PLUGIN_STDCALL="$<${plugin_path}:tvk_test_plugin_stdcall>")
endif()
