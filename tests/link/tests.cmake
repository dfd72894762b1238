tvk_add_tests(link_api_tests
  SOURCES link/lifecycle_test.cpp
  LIBS tvksim)
tvk_add_tests(link_core_tests
  SOURCES link/reader_test.cpp
  LIBS tvkapi_core tvksim)
