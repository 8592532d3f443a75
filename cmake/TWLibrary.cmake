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
  tw_unity_build(${name})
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
