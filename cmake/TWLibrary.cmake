# tw_add_library(<name> <sources>...)
#   Makes one of the suite's libraries; every component's CMakeLists.txt uses it (never add_library directly).
#   With TW_SHARED_LIBS (the test build: scripts/test.sh turns it on) the library is shared, so that the
#   many test programs load one copy of each library instead of each linking its own: that keeps the test
#   build's links short and its folder small. Otherwise it is static, so that a release program, and each
#   bundle's copy of a command-line tool, carries the code it runs and nothing else.
function(tw_add_library name)
  if(TW_SHARED_LIBS)
    add_library(${name} SHARED ${ARGN})
    # No <name>_EXPORTS definition (nothing uses it), so objects compile alike in both kinds of build.
    set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
  else()
    add_library(${name} STATIC ${ARGN})
  endif()
  tw_unity_build(${name} ${TW_LIBRARY_UNITY_BATCH_SIZE})
  set_property(GLOBAL APPEND PROPERTY TW_LIBRARIES ${name})
endfunction()

# tw_library_pch_kind(<out> <target>): "widgets", "core" or "" (none fits), from what reaches <target>'s
#   compiles through what it links and what those targets pass on to their users (not $<LINK_ONLY:...>): the Qt
#   modules, and compile options. A header made without -pthread is refused by a compile with it (some
#   pkg-config packages add it), so such a library gets none.
function(tw_library_pch_kind out target)
  set(seen "")
  set(modules "")
  set(options "")
  get_target_property(queue ${target} LINK_LIBRARIES)
  get_target_property(own_options ${target} COMPILE_OPTIONS)
  if(own_options)
    list(APPEND options ${own_options})
  endif()
  while(queue)
    list(POP_FRONT queue item)
    if(NOT item OR item MATCHES "^\\$<" OR NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt6?::(.+)$")
      list(APPEND modules ${CMAKE_MATCH_1})
    endif()
    get_target_property(item_options ${item} INTERFACE_COMPILE_OPTIONS)
    if(item_options)
      list(APPEND options ${item_options})
    endif()
    get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND queue ${next})
    endif()
  endwhile()
  if("-pthread" IN_LIST options)
    set(${out} "" PARENT_SCOPE)
  elseif("Widgets" IN_LIST modules)
    set(${out} widgets PARENT_SCOPE)
  elseif("Core" IN_LIST modules)
    set(${out} core PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# tw_library_pch_where_possible()
#   Called once at the end of the top-level CMakeLists.txt, when every library's links are known: each library
#   that uses QtWidgets reuses the widgets header, every other library that uses QtCore the core one.
function(tw_library_pch_where_possible)
  if(NOT TW_LIBRARY_PCH)
    return()
  endif()
  get_property(libraries GLOBAL PROPERTY TW_LIBRARIES)
  foreach(library IN LISTS libraries)
    tw_library_pch_kind(kind ${library})
    if(kind)
      target_precompile_headers(${library} REUSE_FROM tw_library_pch_${kind})
    endif()
  endforeach()
endfunction()

# tw_unity_build(<target> [<batch size>])
#   Compiles the target's sources in batches ("unity" or jumbo builds): each batch is one translation unit
#   that includes TW_UNITY_BATCH_SIZE of them (or the batch size given), so the Qt, standard and third-party
#   headers they share are parsed once per batch instead of once per file. tw_add_library, tw_add_test_library, tw_add_test and the
#   bundle functions call it, so every target gets it. Sources of one target therefore share a translation
#   unit: two of them may not define the same name in an anonymous namespace or as a file-static function,
#   and a macro or `using namespace` in one reaches the files after it. Name such helpers by what they do
#   (or move a shared one to one place). Where that cannot be done, opt out:
#     set_source_files_properties(X.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)   (one file)
#     set_target_properties(<target> PROPERTIES UNITY_BUILD OFF)                     (a whole target)
#   TW_UNITY_BUILD=OFF builds every source on its own (the way to find which file a clash comes from).
option(TW_UNITY_BUILD "Compile each target's sources in batches (unity builds)" ON)
set(TW_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
function(tw_unity_build target)
  if(TW_UNITY_BUILD)
    set(batch_size ${TW_UNITY_BATCH_SIZE})
    if(ARGC GREATER 1)
      set(batch_size ${ARGV1})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch_size})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC warns about each type of an anonymous namespace (every GoogleTest fixture there) that a type with
      # linkage uses outside the main file: in a batch no source is the main file.
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
  endif()
endfunction()

# tw_pch_donor(<name> <EXECUTABLE|SHARED> <source> HEADERS <header>... [LIBS <library>...] [OPTIONS <option>...])
#   A target that exists only to make a precompiled header for others to load (REUSE_FROM): built from one empty
#   source with the flags of the targets that will load it, so that clang accepts the header there. No moc, and
#   no export macro of its own; the header is written without its time (-fno-pch-timestamp), so that the
#   compiler cache can reuse the compiles that load it.
function(tw_pch_donor name type source)
  cmake_parse_arguments(D "" "" "HEADERS;LIBS;OPTIONS" ${ARGN})
  if(type STREQUAL "EXECUTABLE")
    add_executable(${name} ${source})
  else()
    add_library(${name} ${type} ${source})
    set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
  endif()
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  if(D_OPTIONS)
    target_compile_options(${name} PRIVATE ${D_OPTIONS})
  endif()
  target_precompile_headers(${name} PRIVATE ${D_HEADERS})
  target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
  target_link_libraries(${name} PRIVATE ${D_LIBS})
endfunction()

# Precompiled headers for the suite's libraries in the test build: the standard library and the Qt classes most
# libraries include are parsed once per build into two headers instead of once per batch. As for the test
# programs' (cmake/TWTest.cmake), clang refuses a header whose optimisation level, position independence,
# sanitizers or value of a shared macro differ from the compile that loads it; so each header is made by a
# shared library of its own (an empty source, the same flags as every library) that links only Qt: one for
# every library (QtCore), one for the libraries that use QtWidgets (QtWidgets as well). A library's own
# definitions are not in the header. tw_library_pch_where_possible gives each library the header that fits.
# On by default in a clang build of shared libraries (the test build); the release build has none.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND TW_SHARED_LIBS)
  set(tw_library_pch_default ON)
else()
  set(tw_library_pch_default OFF)
endif()
option(TW_LIBRARY_PCH "Libraries share precompiled headers of Qt and the standard library" ${tw_library_pch_default})
if(TW_LIBRARY_PCH)
  set(tw_library_pch_core_headers
    <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstring> <functional> <map> <memory> <mutex> <optional>
    <string> <thread> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject>
    <QPointer> <QRegularExpression> <QSet> <QString> <QStringList> <QThread> <QTimer> <QUrl> <QVariant>
    <QVariantList> <QVariantMap>)
  set(tw_library_pch_widgets_headers ${tw_library_pch_core_headers}
    <QApplication> <QCheckBox> <QComboBox> <QDialog> <QFormLayout> <QHBoxLayout> <QHeaderView> <QIcon> <QImage>
    <QKeyEvent> <QLabel> <QLineEdit> <QMainWindow> <QMenu> <QMenuBar> <QPainter> <QPushButton> <QVBoxLayout>
    <QWidget>)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tw_library_pch.cpp CONTENT "// The precompiled header's own source\n")
  tw_pch_donor(tw_library_pch_core SHARED ${CMAKE_BINARY_DIR}/tw_library_pch.cpp
    HEADERS ${tw_library_pch_core_headers} LIBS Qt6::Core)
  tw_pch_donor(tw_library_pch_widgets SHARED ${CMAKE_BINARY_DIR}/tw_library_pch.cpp
    HEADERS ${tw_library_pch_widgets_headers} LIBS Qt6::Widgets)
  # With the headers precompiled, what a batch still costs is mostly its own code and what it instantiates,
  # so larger batches pay again.
  set(tw_library_unity_batch_default 16)
else()
  set(tw_library_unity_batch_default ${TW_UNITY_BATCH_SIZE})
endif()
set(TW_LIBRARY_UNITY_BATCH_SIZE ${tw_library_unity_batch_default} CACHE STRING "Sources per unity batch of a library")

# The linker: mold where it is installed, else lld, else the compiler's default. Links are a large part of a
# cold build with many programs; TW_LINKER=default keeps the system linker.
set(TW_LINKER "auto" CACHE STRING "Linker for every target: auto, mold, lld or default")
set(tw_linker_choice "${TW_LINKER}")
if(tw_linker_choice STREQUAL "auto")
  find_program(TW_MOLD_PROGRAM NAMES ld.mold mold)
  find_program(TW_LLD_PROGRAM NAMES ld.lld)
  if(TW_MOLD_PROGRAM)
    set(tw_linker_choice mold)
  elseif(TW_LLD_PROGRAM)
    set(tw_linker_choice lld)
  else()
    set(tw_linker_choice default)
  endif()
endif()
if(NOT tw_linker_choice STREQUAL "default")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${tw_linker_choice}" TW_HAVE_LINKER_${tw_linker_choice})
  if(TW_HAVE_LINKER_${tw_linker_choice})
    add_link_options("-fuse-ld=${tw_linker_choice}")
  else()
    message(WARNING "The compiler cannot link with ${tw_linker_choice}; using its default linker")
  endif()
endif()

# tw_autogen_where_needed()
#   AUTOMOC and AUTOUIC (on for every target) cost each target a step of its own, in which moc's predefined
#   macros are asked of the compiler and every source is scanned, and a compiled mocs_compilation.cpp, even
#   where nothing needs moc or uic: most targets, tests above all. Called once at the end of the top-level
#   CMakeLists.txt, it turns both off for a target none of whose sources (nor the header beside each source,
#   which AUTOMOC also reads) names Q_OBJECT, Q_GADGET or Q_NAMESPACE, includes a moc or uic output or is a .ui
#   form. A target with a source that does not exist before the build keeps them. A class that needs moc but
#   is missed fails the link (its staticMetaObject), never silently.
function(tw_autogen_where_needed)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(targets "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    get_property(dir_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND dirs ${subdirs})
    list(APPEND targets ${dir_targets})
  endwhile()
  set(needs_autogen "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#[ \t]*include[ \t]*[\"<]([^\">]*/)?(ui_|moc_|[^\">]*\\.moc[\">])")
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    get_target_property(autouic ${target} AUTOUIC)
    get_target_property(type ${target} TYPE)
    if(NOT (automoc OR autouic) OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(needed FALSE)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<|\\.ui$")
        set(needed TRUE)
        break()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
      if(NOT EXISTS ${path})
        set(needed TRUE)
        break()
      endif()
      set(files ${path})
      if(path MATCHES "\\.(cpp|cxx|cc)$")
        cmake_path(REMOVE_EXTENSION path LAST_ONLY OUTPUT_VARIABLE stem)
        foreach(suffix .h .hpp .hxx .hh _p.h)
          if(EXISTS ${stem}${suffix})
            list(APPEND files ${stem}${suffix})
          endif()
        endforeach()
      endif()
      foreach(file IN LISTS files)
        file(STRINGS ${file} hits REGEX "${needs_autogen}" LIMIT_COUNT 1)
        if(hits)
          set(needed TRUE)
          break()
        endif()
      endforeach()
      if(needed)
        break()
      endif()
    endforeach()
    if(NOT needed)
      set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
    endif()
  endforeach()
endfunction()
