# tw_add_test_library(<name> <sources>...)
#   A library only tests link (fixtures, doubles, the test main). Always static: GoogleTest is a static
#   archive, and a shared library linking it would give a test program two copies of its registries.
function(tw_add_test_library name)
  add_library(${name} STATIC ${ARGN})
  tw_unity_build(${name})
endfunction()

# A test program's own sources are compiled without optimisation: GCC spends most of a test batch's time
# optimising GoogleTest's expanded macros, and the code under test (the libraries it links) keeps the build's
# level. The sanitizers stay on. Empty keeps the build's level for the tests too.
set(TW_TEST_OPTIMIZATION "-O0" CACHE STRING "Extra compile option for test programs' own sources")
# Test sources are independent of each other, so a test program's batches are larger than a library's.
set(TW_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch of a test program")

# tw_add_test(<name> SOURCES ... [LIBS ...] [GUI] [KEYRING] [TIMEOUT seconds] [LABELS ...])
# One test executable = one CTest entry. Every test runs with its own HOME and XDG folders
# (set up by the shared test main before anything else runs), so no test touches the real user's files.
# KEYRING runs it on a private session bus with a keyring of its own (testsupport/run-with-keyring.sh).
function(tw_add_test name)
  cmake_parse_arguments(T "GUI;KEYRING" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tw_unity_build(${name} ${TW_TEST_UNITY_BATCH_SIZE})
  if(TW_TEST_OPTIMIZATION)
    target_compile_options(${name} PRIVATE ${TW_TEST_OPTIMIZATION})
  endif()
  if(T_GUI)
    target_link_libraries(${name} PRIVATE tw_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE tw_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  if(T_KEYRING)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/testsupport/run-with-keyring.sh $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TW_SOURCE_DIR=${PROJECT_SOURCE_DIR};TW_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
