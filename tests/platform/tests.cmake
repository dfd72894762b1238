tvk_add_tests(platform_tests
  SOURCES platform/files_test.cpp platform/threads_test.cpp platform/mapping_test.cpp
          platform/installation_test.cpp
  LIBS tvk_import_fixture)
if(WIN32)
  include(platform/win32/tests.cmake)
endif()
