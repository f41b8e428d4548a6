# The Qt 6 side of the build: helpers for Qt libraries, programs and Qt Test
# tests. A window only shows what its core worker reports; its Qt code sits
# beside the core in the same folder (named ...Window, ...Dialog, ...Page).
#
# The folders' own CMakeLists.txt are read before the top level finds Qt, so
# a folder with Qt code includes this file itself:
#
#   if(QL_BUILD_GUI)
#     include(${PROJECT_SOURCE_DIR}/cmake/QlGui.cmake)
#     ql_find_qt()
#     ql_qt_library(ql_fetcher_window SOURCES FetchStatusWindow.cpp LIBS ql_fetcher)
#     ql_qt_program(grpfetch SOURCES main.cpp LIBS ql_fetcher_window)
#   endif()
#
# Tests (tests/<folder>/CMakeLists.txt, read after Qt was found):
#
#   if(QL_BUILD_GUI)
#     ql_qttest(test_fetcher_window SOURCES FetchStatusWindowTest.cpp LIBS ql_fetcher_window)
#   endif()
include_guard(GLOBAL)

set(QL_QT_PROGRAM_DIR ${PROJECT_BINARY_DIR}/bin CACHE INTERNAL
    "Where the Qt programs go: grpfetch beside qlmain")

# Finds Qt in the calling folder's scope (a macro, so the targets and
# version variables land there).
macro(ql_find_qt)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Network Test)
endmacro()

function(_ql_qt_settings name)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# ql_qt_library(NAME SOURCES a.cpp ... LIBS ql_x ...): a static library of
# windows over the core modules in LIBS.
function(ql_qt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  _ql_qt_settings(${name})
  target_link_libraries(${name} PUBLIC ql_settings Threads::Threads Qt6::Widgets ${ARG_LIBS})
endfunction()

# ql_qt_program(NAME SOURCES a.cpp ... LIBS ...): a Qt program in
# QL_QT_PROGRAM_DIR.
function(ql_qt_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _ql_qt_settings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QL_QT_PROGRAM_DIR})
  target_link_libraries(${name} PRIVATE ql_settings Threads::Threads Qt6::Widgets ${ARG_LIBS})
endfunction()

# ql_qttest(NAME SOURCES a.cpp ... LIBS ... [TIMEOUT seconds] [ENVIRONMENT K=V ...])
# A Qt Test binary under ctest, label "gui", without a display: the offscreen
# platform, and a per-function timeout so that a forgotten modal dialog fails
# the test instead of hanging it (the ctest TIMEOUT is the last net).
function(ql_qttest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  math(EXPR _function_ms "${ARG_TIMEOUT} * 1000 / 2")
  add_executable(${name} ${ARG_SOURCES})
  _ql_qt_settings(${name})
  target_link_libraries(${name} PRIVATE ql_settings Threads::Threads Qt6::Widgets Qt6::Test
                                        ql_test_support ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE QL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             QL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "gui"
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=${_function_ms};XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/xdg/${name};${ARG_ENVIRONMENT}")
endfunction()
