# The public header compiles without a warning as every C and C++ standard a
# host may use (a build check: a warning fails the build).
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  foreach(standard 90 99 11)
    add_library(header_c${standard} OBJECT header/header_test.c)
    set_target_properties(header_c${standard} PROPERTIES C_STANDARD ${standard} C_STANDARD_REQUIRED ON
                                                         C_EXTENSIONS OFF)
    target_include_directories(header_c${standard} PRIVATE ${PROJECT_SOURCE_DIR}/include)
    target_compile_options(header_c${standard} PRIVATE -Wall -Wextra -pedantic -Werror)
  endforeach()
  foreach(standard 98 11)
    add_library(header_cxx${standard} OBJECT header/header_test.cpp)
    set_target_properties(header_cxx${standard} PROPERTIES CXX_STANDARD ${standard} CXX_STANDARD_REQUIRED ON
                                                           CXX_EXTENSIONS OFF)
    target_include_directories(header_cxx${standard} PRIVATE ${PROJECT_SOURCE_DIR}/include)
    target_compile_options(header_cxx${standard} PRIVATE -Wall -Wextra -pedantic -Werror)
  endforeach()
endif()
