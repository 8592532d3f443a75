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
