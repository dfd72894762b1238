# The exports when memory runs out: a program of its own, whose global
# operator new is replaced (support/alloc_failure.cpp), with the library's
# internals linked in so that the replacement reaches them on every system.
# Another export's cases go in as one more source file here.
tvk_add_tests(boundary_tests
  SOURCES support/alloc_failure.cpp boundary/file_exports_alloc_test.cpp boundary/link_exports_alloc_test.cpp
  LIBS tvk_project_test_env tvksim tvkprj)
target_compile_definitions(boundary_tests PRIVATE TVK_TEST_PLUGIN_FULL="$<${plugin_path}:tvk_test_plugin_full>")
add_dependencies(boundary_tests tvk_test_plugin_full)
