# Install rules: the header, the shared library (with its SONAME links, or
# the DLL and its import library), the tools, the docs, a CMake package
# (find_package(tvkapi) gives tvkapi::tvkapi) and the pkg-config file
# tvkapi.pc. Everything takes its version from project().
include(CMakePackageConfigHelpers)

set(TVKAPI_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tvkapi)
set(TVKAPI_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS tvkapi EXPORT tvkapiTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tvkapiTargets NAMESPACE tvkapi:: DESTINATION ${TVKAPI_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tvkapiConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tvkapiConfig.cmake
                              INSTALL_DESTINATION ${TVKAPI_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tvkapiConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tvkapiConfig.cmake ${PROJECT_BINARY_DIR}/tvkapiConfigVersion.cmake
        DESTINATION ${TVKAPI_CMAKE_DIR})

# The pkg-config file names its prefix as an absolute path, the one the
# installation goes to (`cmake --install --prefix` included, DESTDIR not), so
# that pkg-config recognises the system's folders and leaves them out; `pkg-config
# --define-prefix` still relocates it. Made at install time: the first pass
# fills in all but the prefix, the second the prefix.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(TVKAPI_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(TVKAPI_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(TVKAPI_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tvkapi.pc.in ${PROJECT_BINARY_DIR}/tvkapi.pc.in @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/tvkapi.pc.in\" \"${PROJECT_BINARY_DIR}/tvkapi.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/tvkapi.pc DESTINATION ${TVKAPI_PKGCONFIG_DIR})

if(TARGET tvksim_cli AND TARGET tvkprj_cli AND TARGET tvkdevlib_cli)
  install(TARGETS tvksim_cli tvkprj_cli tvkdevlib_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/commands.md ${PROJECT_SOURCE_DIR}/docs/logs.md
              ${PROJECT_SOURCE_DIR}/docs/design.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/run_job.c ${PROJECT_SOURCE_DIR}/examples/run_job.py
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
