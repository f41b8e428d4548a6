# Shared compile settings and helpers for the project's targets.

set(QL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
# GCC 12 warns falsely on inlined std::string copies at -O3 (its bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QL_WARNINGS -Wno-restrict)
endif()
if(QL_WERROR)
  list(APPEND QL_WARNINGS -Werror)
endif()

add_library(ql_settings INTERFACE)
target_compile_options(ql_settings INTERFACE ${QL_WARNINGS})
target_include_directories(ql_settings INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(ql_settings INTERFACE _FILE_OFFSET_BITS=64 _GNU_SOURCE)
# Tests that limit the address space skip themselves under any sanitizer,
# also one given in the compiler flags.
if(QL_SANITIZE OR QL_TSAN OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  target_compile_definitions(ql_settings INTERFACE QL_SANITIZER_BUILD=1)
endif()
if(QL_SANITIZE)
  target_compile_options(ql_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                               -fno-sanitize-recover=undefined)
  target_link_options(ql_settings INTERFACE -fsanitize=address,undefined)
endif()
if(QL_TSAN)
  if(QL_SANITIZE)
    message(FATAL_ERROR "QL_TSAN and QL_SANITIZE cannot be combined")
  endif()
  target_compile_options(ql_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ql_settings INTERFACE -fsanitize=thread)
endif()

set(QL_CORE_LIBRARIES "" CACHE INTERNAL "")

# ql_core_library(NAME SOURCES a.cpp ... DEPS ql_x ...)
# A module of the core library. With no sources yet it is an interface
# library, so that an empty module never breaks the build.
function(ql_core_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ql_settings Threads::Threads ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ql_settings Threads::Threads ${ARG_DEPS})
  endif()
  set(QL_CORE_LIBRARIES ${QL_CORE_LIBRARIES} ${name} CACHE INTERNAL "")
endfunction()

# ql_gtest(NAME SOURCES a.cpp ... LIBS ql_x ... [LABELS l ...] [ENVIRONMENT K=V ...])
# A GoogleTest binary (never Qt: test discovery runs it at build time).
function(ql_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ql_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             QL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "core;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()
