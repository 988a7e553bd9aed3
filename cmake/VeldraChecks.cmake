# The checking builds that scripts/test runs once the main tests pass. Each lives in its own build
# folder, is configured with VELDRA_CHECK_BUILD and builds only the target `veldra_check`:
#
#   thread-safety  (build-clang, Clang) the libraries and programs of platform/, utility/,
#                  provider/, store/ and mosaic/, with -Wthread-safety as an error, and the fuzz targets
#                  (VeldraFuzz.cmake), whose runs are the only tests registered.
#   tsan           (build-tsan, the default compiler, GCC) everything compiled with
#                  ThreadSanitizer; only the tests of the folders in VELDRA_TSAN_TEST_FOLDERS are
#                  built and registered, and they run with the suppressions of tests/tsan.supp.
#                  (GCC's shared ThreadSanitizer runtime lets the shared libraries keep
#                  -Wl,--no-undefined.)
#   sanitize       (build-asan, GCC; run by scripts/sanitize, not by scripts/test) everything,
#                  tests included, compiled with AddressSanitizer, UndefinedBehaviorSanitizer and
#                  LeakSanitizer; every test is built and registered. scripts/sanitize sets the
#                  sanitizers' options (the leak suppressions of tests/lsan.supp; the reports,
#                  also those of programs a test starts, in build-asan/sanitizer-reports/).
#
# In the main build (VELDRA_CHECK_BUILD empty) nothing here changes a target.
set(VELDRA_CHECK_BUILD "" CACHE STRING "Checking build: empty, thread-safety, tsan or sanitize")
set_property(CACHE VELDRA_CHECK_BUILD PROPERTY STRINGS "" thread-safety tsan sanitize)

set(VELDRA_THREAD_SAFETY_FOLDERS platform utility provider store mosaic)
set(VELDRA_TSAN_TEST_FOLDERS platform/rpc provider store outside/corvel)
set(VELDRA_TSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/tsan.supp)

if(VELDRA_CHECK_BUILD STREQUAL "")
  # Main build.
elseif(VELDRA_CHECK_BUILD STREQUAL "thread-safety")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The thread-safety build needs Clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-Wthread-safety)
  # The analysis needs neither optimisation nor debug information.
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_DEBUG "-O0")
  endforeach()
  # The fuzz targets (cmake/VeldraFuzz.cmake) join this build with their own optimisation,
  # debug and sanitizer flags; their tests (label "fuzz") are the only ones it registers.
elseif(VELDRA_CHECK_BUILD STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # Line tables are all a report's stacks need; -O1 keeps the stacks whole and the build short.
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1")
  endforeach()
  add_link_options(-fsanitize=thread)
  # Every report, also one from a program a test starts, lands in tsan-reports/ (scripts/test
  # shows them); a test program that reported ends with exit code 66 and so fails.
  set(VELDRA_TSAN_REPORTS ${CMAKE_BINARY_DIR}/tsan-reports)
  file(MAKE_DIRECTORY ${VELDRA_TSAN_REPORTS})
  set(VELDRA_TSAN_OPTIONS
      "suppressions=${VELDRA_TSAN_SUPPRESSIONS} log_path=${VELDRA_TSAN_REPORTS}/report second_deadlock_stack=1")
elseif(VELDRA_CHECK_BUILD STREQUAL "sanitize")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1")
  endforeach()
  add_link_options(-fsanitize=address,undefined)
else()
  message(FATAL_ERROR "Unknown VELDRA_CHECK_BUILD '${VELDRA_CHECK_BUILD}'")
endif()

# Adds a target to what `veldra_check` builds in a checking build.
function(veldra_check_target target)
  set_property(GLOBAL APPEND PROPERTY VELDRA_CHECK_TARGETS ${target})
endfunction()

# True in `out` when the source folder `dir` is one of `folders` (relative to the project) or lies
# below one of them.
function(veldra_folder_among dir folders out)
  file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${dir})
  set(among FALSE)
  foreach(folder ${folders})
    if(here STREQUAL folder OR here MATCHES "^${folder}/")
      set(among TRUE)
    endif()
  endforeach()
  set(${out} ${among} PARENT_SCOPE)
endfunction()

# True in `out` when the calling folder's tests are part of the ThreadSanitizer build.
function(veldra_tsan_tests_wanted out)
  veldra_folder_among(${CMAKE_CURRENT_SOURCE_DIR} "${VELDRA_TSAN_TEST_FOLDERS}" wanted)
  set(${out} ${wanted} PARENT_SCOPE)
endfunction()

# Every target made in `dir` and its sub-folders, tests (VELDRA_TEST set) left out.
function(veldra_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(isTest ${target} VELDRA_TEST)
    get_target_property(isFuzz ${target} VELDRA_FUZZ)
    if(NOT isTest AND NOT isFuzz AND type MATCHES "LIBRARY|EXECUTABLE" AND NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    veldra_targets_below(${child} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Compiles the sources of a target with the target's own settings, without linking or archiving
# it: the thread-safety check then needs nothing built from the folders below.
function(veldra_compile_only target)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(absolute "")
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} OUTPUT_VARIABLE path)
    list(APPEND absolute ${path})
  endforeach()
  set(twin ${target}_compiled)
  add_library(${twin} OBJECT EXCLUDE_FROM_ALL ${absolute})
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
    set_property(TARGET ${twin} PROPERTY ${property} $<TARGET_PROPERTY:${target},${property}>)
  endforeach()
  veldra_check_target(${twin})
endfunction()

# True in `out` when building `target` builds nothing made outside the thread-safety folders: every
# target of the project it links, directly or through others, is made in one of them.
function(veldra_links_only_checked target out)
  set(pending ${target})
  set(seen "")
  set(inside TRUE)
  while(pending AND inside)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(dir ${current} SOURCE_DIR)
    veldra_folder_among(${dir} "${VELDRA_THREAD_SAFETY_FOLDERS}" checked)
    if(NOT checked)
      set(inside FALSE)
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libraries ${current} ${property})
      if(libraries)
        list(APPEND pending ${libraries})
      endif()
    endforeach()
  endwhile()
  set(${out} ${inside} PARENT_SCOPE)
endfunction()

# Called once every folder is added: makes `veldra_check` of a checking build.
function(veldra_finish_checks)
  if(VELDRA_CHECK_BUILD STREQUAL "")
    return()
  endif()
  if(VELDRA_CHECK_BUILD STREQUAL "thread-safety")
    # A target that needs nothing from outside the checked folders is built as it is (the fuzz
    # targets link many of these, so their objects serve both); the others are compiled only.
    foreach(folder ${VELDRA_THREAD_SAFETY_FOLDERS})
      veldra_targets_below(${PROJECT_SOURCE_DIR}/${folder} targets)
      foreach(target ${targets})
        veldra_links_only_checked(${target} inside)
        if(inside)
          veldra_check_target(${target})
        else()
          veldra_compile_only(${target})
        endif()
      endforeach()
    endforeach()
  endif()
  get_property(targets GLOBAL PROPERTY VELDRA_CHECK_TARGETS)
  add_custom_target(veldra_check)
  if(targets)
    add_dependencies(veldra_check ${targets})
  endif()
endfunction()
