# tw_add_test_library(<name> <sources>...)
#   A library only tests link (fixtures, doubles, the test main). Always static: GoogleTest is a static
#   archive, and a shared library linking it would give a test program two copies of its registries.
function(tw_add_test_library name)
  add_library(${name} STATIC ${ARGN})
  tw_unity_build(${name})
endfunction()

# tw_add_test(<name> SOURCES ... [LIBS ...] [GUI] [KEYRING] [TIMEOUT seconds] [LABELS ...])
# One test executable = one CTest entry. Every test runs with its own HOME and XDG folders
# (set up by the shared test main before anything else runs), so no test touches the real user's files.
# KEYRING runs it on a private session bus with a keyring of its own (testsupport/run-with-keyring.sh).
function(tw_add_test name)
  cmake_parse_arguments(T "GUI;KEYRING" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tw_unity_build(${name})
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
