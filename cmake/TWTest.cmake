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

# Precompiled headers for the test programs: GoogleTest, the standard library and the Qt classes most tests use
# are parsed once per build into two headers instead of once per test batch. clang refuses a precompiled header
# whose optimisation level, position-independence or value of a shared macro differ from the compile that uses it,
# so each header is made by a target of its own that has only what every test program that uses it has (an
# executable, at TW_TEST_OPTIMIZATION, linking only the Qt modules named below and GoogleTest): one for
# every test program (QtCore), one for the GUI ones (QtWidgets as well). A test program's own definitions
# (paths of probes, QT_TESTCASE_*) are not in the header and stay its own. On by default with clang; GCC
# writes a far larger header per set of flags and measured less.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(tw_test_pch_default ON)
else()
  set(tw_test_pch_default OFF)
endif()
option(TW_TEST_PCH "Test programs share precompiled headers of GoogleTest, Qt and the standard library"
  ${tw_test_pch_default})
if(TW_TEST_PCH)
  set(tw_test_pch_core_headers
    <gtest/gtest.h>
    <algorithm> <atomic> <functional> <map> <memory> <mutex> <optional> <string> <thread> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
    <QJsonDocument> <QJsonObject> <QList> <QMap> <QObject> <QProcess> <QRegularExpression> <QString>
    <QStringList> <QTemporaryDir> <QThread> <QTimer> <QUrl> <QVariant> <QVariantMap>)
  set(tw_test_pch_widgets_headers ${tw_test_pch_core_headers}
    <QApplication> <QWidget> <QAbstractButton> <QPushButton> <QLabel> <QLineEdit> <QComboBox> <QCheckBox>
    <QMainWindow> <QMenu> <QImage>)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tw_test_pch.cpp CONTENT "int main() { return 0; }\n")
  tw_pch_donor(tw_test_pch_core EXECUTABLE ${CMAKE_BINARY_DIR}/tw_test_pch.cpp
    HEADERS ${tw_test_pch_core_headers} LIBS Qt6::Core GTest::gtest OPTIONS ${TW_TEST_OPTIMIZATION})
  tw_pch_donor(tw_test_pch_widgets EXECUTABLE ${CMAKE_BINARY_DIR}/tw_test_pch.cpp
    HEADERS ${tw_test_pch_widgets_headers} LIBS Qt6::Widgets GTest::gtest OPTIONS ${TW_TEST_OPTIMIZATION})
endif()

# Scheduling: ctest starts the tests of highest COST first, and without a timing history of its own (a fresh
# build folder, as in CI) every test costs the same and they start in the order they are declared, so a test
# program that takes minutes may start last and hold up the whole run while the other cores idle. These are the
# test programs that take longest (wall seconds, a cold run with 8 jobs), so that they start first. Only their
# order matters; a build folder with a history (Testing/Temporary/CTestCostData.txt) uses its own times.
set(tw_test_costs
  tw_kellicot_tests 142 tw_tolvanehelper_tests 121 tw_platform_movie_write_tests 94 tw_pellorin_scan_tests 79
  tw_dovrin_tests 69 tw_movie_parse_fuzzer 61 tw_ombrel_controller_tests 59 tw_velmora_quicktasks_tests 51
  tw_vantryframescan_tests 49 tw_vantry_run_tests 48 tw_filecopy_tests 48 tw_velmora_movie_ops_tests 48
  tw_velmora_conform_tests 43 tw_platform_movie_fragment_tests 36 tw_platform_frames_tests 34
  tw_pellorinframescan_tests 22 tw_velmora_timecode_settings_tests 22 tw_strandby_cloud_tests 21
  tw_velmora_batch_run_tests 20 tw_lumtick_tests 19 tw_perrimot_tests 19 tw_launcher_ui_tests 17
  tw_platform_movie_tests 17 tw_velmora_export_tests 16 tw_platform_system_tests 16 tw_platform_export_tests 15
  tw_platform_core_tests 15)

# tw_test_cost(<test>): gives a test its COST from the table above (nothing for a test not in it).
function(tw_test_cost name)
  list(FIND tw_test_costs ${name} index)
  if(index GREATER -1)
    math(EXPR index "${index} + 1")
    list(GET tw_test_costs ${index} cost)
    set_tests_properties(${name} PROPERTIES COST ${cost})
  endif()
endfunction()

# tw_add_test(<name> SOURCES ... [LIBS ...] [GUI] [KEYRING] [PRIVATE_BUS] [TIMEOUT seconds] [LABELS ...])
# One test executable = one CTest entry. Every test runs with its own HOME and XDG folders
# (set up by the shared test main before anything else runs), so no test touches the real user's files.
# KEYRING runs it on a private session bus with a keyring of its own (testsupport/run-with-keyring.sh);
# PRIVATE_BUS on a private session bus alone, for tests whose code acts on the programs it finds on the bus.
function(tw_add_test name)
  cmake_parse_arguments(T "GUI;KEYRING;PRIVATE_BUS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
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
  if(TW_TEST_PCH)
    if(T_GUI)
      target_precompile_headers(${name} REUSE_FROM tw_test_pch_widgets)
    else()
      target_precompile_headers(${name} REUSE_FROM tw_test_pch_core)
    endif()
    # AUTOMOC's file of a test program holds few classes or none: loading the header costs it more than it saves.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
      TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  if(T_KEYRING)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/testsupport/run-with-keyring.sh $<TARGET_FILE:${name}>)
  elseif(T_PRIVATE_BUS)
    add_test(NAME ${name} COMMAND dbus-run-session -- $<TARGET_FILE:${name}>)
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
  tw_test_cost(${name})
endfunction()
