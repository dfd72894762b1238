tvk_add_tests(common_tests
  SOURCES common/numbers_test.cpp
  LIBS tvkapi_core)
