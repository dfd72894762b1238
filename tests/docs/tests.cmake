tvk_add_tests(docs_tests SOURCES docs/command_table_test.cpp LIBS tvkapi_core)
target_compile_definitions(docs_tests PRIVATE TVKAPI_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
