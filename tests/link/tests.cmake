tvk_add_tests(link_api_tests
  SOURCES link/lifecycle_test.cpp link/commands_test.cpp link/project_load_test.cpp link/data_requests_test.cpp link/operations_test.cpp
    link/setting_commands_test.cpp link/buffer_access_test.cpp link/stall_test.cpp
    link/deaf_programmer_test.cpp link/unload_test.cpp
  LIBS tvksim tvkprj)
tvk_add_tests(link_core_tests
  SOURCES link/records_test.cpp link/reader_test.cpp link/op_list_test.cpp link/sim_order_test.cpp
    link/open_wait_test.cpp link/give_up_test.cpp
  LIBS tvkapi_core tvksim)
