# Options every target of this project links through one INTERFACE target,
# instead of global flags.
add_library(tq_build_options INTERFACE)
target_compile_features(tq_build_options INTERFACE cxx_std_20)
# Warnings on for our code; third-party headers come in as SYSTEM includes.
target_compile_options(tq_build_options INTERFACE -Wall -Wextra)

# A program asks the loader only for the libraries it calls: OpenCV's highgui
# names its video and image codec libraries among its own link dependencies,
# and they bring some 140 libraries more, 150 ms of loading at every start of
# a program that never saves an image. Debian's compiler links this way by
# default, but not with a sanitizer on; said here, it holds for every build.
target_link_options(tq_build_options INTERFACE -Wl,--as-needed)

# The linker, when not the compiler's own (GNU ld). The trees of ./run.sh,
# ./test.sh and the sanitizer presets use lld, which links a test program
# four times as fast. lld also resolves a symbol from a library named before
# the object that needs it, which GNU ld refuses; --warn-backrefs reports
# every such link, so a build by hand with GNU ld keeps linking.
set(TQ_LINKER "" CACHE STRING "Linker for -fuse-ld= (lld, gold, bfd), empty for the compiler's default")
if(NOT TQ_LINKER STREQUAL "")
  if(NOT TQ_LINKER MATCHES "^(lld|gold|bfd)$")
    message(FATAL_ERROR "TQ_LINKER must be empty, lld, gold or bfd")
  endif()
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=${TQ_LINKER} tq_linker_works_${TQ_LINKER})
  if(tq_linker_works_${TQ_LINKER})
    target_link_options(tq_build_options INTERFACE -fuse-ld=${TQ_LINKER})
    if(TQ_LINKER STREQUAL "lld")
      target_link_options(tq_build_options INTERFACE -Wl,--warn-backrefs)
    endif()
  else()
    message(STATUS "The linker ${TQ_LINKER} is missing (Debian: package lld): "
                   "linking with the compiler's default")
  endif()
endif()

set(TQ_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (ASan + UBSan) or 'thread' (TSan)")

# The tests' own code (a target with the property TQ_TEST_CODE, which
# tq_add_test sets) compiles at -O0, which comes after the build type's -O2 and
# so wins: optimising the test programs themselves is most of the build's time
# (GoogleTest's macros expand to much code; -O0 compiles a test file 2.4 times
# as fast), and a test's speed is its program's and library's, which keep the
# build type's level. What the tests run is built as users build it.
set(tq_is_test_code "$<BOOL:$<TARGET_PROPERTY:TQ_TEST_CODE>>")
target_compile_options(tq_build_options INTERFACE "$<${tq_is_test_code}:-O0>")
# Sanitizer builds compile the rest at -O1: the level the sanitizers' own
# documentation suggests, and it halves the compile time of the Boost.Beast
# files under ASan, which CI's time limit feels. Their debug information is
# line tables only (-g1, after the build type's -g): every report keeps its
# functions, files and line numbers, and the build takes a fifth less time.
if(NOT TQ_SANITIZE STREQUAL "")
  target_compile_options(tq_build_options INTERFACE "$<$<NOT:${tq_is_test_code}>:-O1>" -g1)
endif()
if(TQ_SANITIZE STREQUAL "address")
  # Undefined behaviour stops the program, so a test sees it as a failure.
  target_compile_options(tq_build_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # A target with TQ_UBSAN_NULL_RECOVERS (the Python binding, see
  # python/CMakeLists.txt) can have a third-party header's null report
  # suppressed; with halt_on_error every other report still stops it.
  target_compile_options(tq_build_options INTERFACE
    "$<$<BOOL:$<TARGET_PROPERTY:TQ_UBSAN_NULL_RECOVERS>>:-fsanitize-recover=null>")
  target_link_options(tq_build_options INTERFACE -fsanitize=address,undefined)
elseif(TQ_SANITIZE STREQUAL "thread")
  target_compile_options(tq_build_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tq_build_options INTERFACE -fsanitize=thread)
elseif(NOT TQ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TQ_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Adds every immediate subdirectory of DIR that has a CMakeLists.txt, so each
# program, test area and benchmark area owns its own small CMake file.
function(tq_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# Marks targets as test code: compiled at -O0 (see tq_build_options).
function(tq_mark_test_code)
  set_target_properties(${ARGN} PROPERTIES TQ_TEST_CODE ON)
endfunction()
