# Process exit of hosts that load the library at run time while their
# threads are inside calls (POSIX; plain builds only: a sanitized library
# cannot load into an uninstrumented host).
if(NOT WIN32 AND NOT TVKAPI_SANITIZE)
  add_executable(tvk_exit_host_c exit/exit_host.c)
  target_include_directories(tvk_exit_host_c PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(tvk_exit_host_c PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_options(tvk_exit_host_c PRIVATE ${TVKAPI_WARNINGS})
  add_dependencies(tvk_exit_host_c tvkapi tvksim_cli)
  add_test(NAME Exit.HostsThatLoadedTheLibraryAtRunTime
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/exit/exit_test.sh $<TARGET_FILE:tvk_exit_host_c>
                   $<TARGET_FILE:tvkapi> $<TARGET_FILE:tvksim_cli> ${PROJECT_SOURCE_DIR}/examples)
  set_tests_properties(Exit.HostsThatLoadedTheLibraryAtRunTime PROPERTIES LABELS exit TIMEOUT 300)
endif()
