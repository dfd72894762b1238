tvk_add_tests(common_tests
  SOURCES common/numbers_test.cpp common/log_test.cpp common/project_format_test.cpp
  LIBS tvkapi_core)
