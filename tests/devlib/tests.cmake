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

# Fuzz targets of the device list search and the configuration refresh:
# libFuzzer programs in a TVKAPI_FUZZ build, else replay programs that run
# the corpora and regression cases as tests (POSIX: their drives are
# folders of their own).
if(NOT WIN32)
  foreach(target fuzz_device_list fuzz_config)
    set(inputs ${CMAKE_CURRENT_SOURCE_DIR}/devlib/fuzz/corpus/${target}
               ${CMAKE_CURRENT_SOURCE_DIR}/devlib/fuzz/regression/${target})
    if(TVKAPI_FUZZ)
      add_executable(${target} devlib/fuzz/${target}.cpp devlib/fuzz/fuzz_env.cpp)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    else()
      add_executable(${target} devlib/fuzz/${target}.cpp devlib/fuzz/fuzz_env.cpp devlib/fuzz/replay_main.cpp)
      add_test(NAME ${target}_inputs COMMAND ${target} ${inputs})
      set_tests_properties(${target}_inputs PROPERTIES LABELS devlib_fuzz TIMEOUT 120)
    endif()
    target_link_libraries(${target} PRIVATE tvkdevlib tvkapi_core)
    target_compile_options(${target} PRIVATE ${TVKAPI_WARNINGS})
  endforeach()
endif()
