add_library(tvk_devlib_test_env STATIC devlib/devlib_env.cpp)
target_link_libraries(tvk_devlib_test_env PUBLIC tvk_test_support tvkdevlib tvkapi_core)

tvk_add_tests(devlib_core_tests
  SOURCES devlib/library_codec_test.cpp devlib/device_library_test.cpp
          devlib/platform_settings_test.cpp devlib/config_refresh_test.cpp
  LIBS tvk_devlib_test_env)

# Checksum plug-ins: one with both entries, one with "CalChecksum" only.
add_library(tvk_test_plugin_full SHARED devlib/plugin/test_plugin.cpp)
target_compile_definitions(tvk_test_plugin_full PRIVATE TVK_PLUGIN_RAW_ENTRY)
add_library(tvk_test_plugin_one SHARED devlib/plugin/test_plugin.cpp)
foreach(plugin tvk_test_plugin_full tvk_test_plugin_one)
  target_compile_options(${plugin} PRIVATE ${TVKAPI_WARNINGS})
endforeach()

tvk_add_tests(devlib_api_tests
  SOURCES devlib/checksum_plugin_test.cpp devlib/file_exports_test.cpp
  LIBS tvk_devlib_test_env)
if(WIN32)
  # The .dll files lie beside the test program (tvktest::BuiltFile).
  set(plugin_path TARGET_FILE_NAME)
else()
  set(plugin_path TARGET_FILE)
endif()
target_compile_definitions(devlib_api_tests PRIVATE
  TVK_TEST_PLUGIN_FULL="$<${plugin_path}:tvk_test_plugin_full>"
  TVK_TEST_PLUGIN_ONE="$<${plugin_path}:tvk_test_plugin_one>")
add_dependencies(devlib_api_tests tvk_test_plugin_full tvk_test_plugin_one)
