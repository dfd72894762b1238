tvk_add_tests(tool_cli_tests SOURCES tools/cli_test.cpp)
target_compile_definitions(tool_cli_tests PRIVATE
  TVKSIM_PATH="$<TARGET_FILE:tvksim_cli>" TVKPRJ_PATH="$<TARGET_FILE:tvkprj_cli>"
  TVKDEVLIB_PATH="$<TARGET_FILE:tvkdevlib_cli>" EXAMPLE_PATH="$<TARGET_FILE:tvkapi_example>")
add_dependencies(tool_cli_tests tvksim_cli tvkprj_cli tvkdevlib_cli tvkapi_example)
