tvk_add_tests(core_tests
  SOURCES core/paths_test.cpp core/project_format_test.cpp core/records_test.cpp core/log_test.cpp
          core/thread_stop_test.cpp
  LIBS tvkapi_core)
