tvk_add_tests(project_import_tests
  SOURCES project/import_fixture.cpp project/import_binary_test.cpp project/import_hex_srec_test.cpp
          project/import_pof_test.cpp project/mapping_test.cpp
  LIBS tvkapi_core tvkprj)
