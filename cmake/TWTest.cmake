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
  foreach(kind core widgets)
    add_executable(tw_test_pch_${kind} ${CMAKE_BINARY_DIR}/tw_test_pch.cpp)
    set_target_properties(tw_test_pch_${kind} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    if(TW_TEST_OPTIMIZATION)
      target_compile_options(tw_test_pch_${kind} PRIVATE ${TW_TEST_OPTIMIZATION})
    endif()
    target_precompile_headers(tw_test_pch_${kind} PRIVATE ${tw_test_pch_${kind}_headers})
    # A header without its time of writing, so that the compiler cache can reuse the compiles that load it.
    target_compile_options(tw_test_pch_${kind} PRIVATE -Xclang -fno-pch-timestamp)
  endforeach()
  target_link_libraries(tw_test_pch_core PRIVATE Qt6::Core GTest::gtest)
  target_link_libraries(tw_test_pch_widgets PRIVATE Qt6::Widgets GTest::gtest)
endif()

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
