# Build helpers shared by every folder of the project.
include(GoogleTest)
include(CheckLinkerFlag)
include(VeldraChecks)
include(VeldraFuzz)

# Links with lld when the compiler can use it: it links the many test programs and the libraries
# with their debug information several times faster than the default linker.
check_linker_flag(CXX "-fuse-ld=lld" VELDRA_HAVE_LLD)
if(VELDRA_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Adds each named sub-folder that has a CMakeLists.txt, in the order given.
function(veldra_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Adds every sub-folder that has a CMakeLists.txt, sorted by name (platform/, outside/, plugins/).
function(veldra_add_all_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  set(ordered ${ARGN})
  foreach(child ${children})
    if(NOT child IN_LIST ordered)
      list(APPEND ordered ${child})
    endif()
  endforeach()
  foreach(child ${ordered})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A library found through pkg-config, as the imported target PkgConfig::NAME, made once for the
# whole build (the folders that need GEOS or PROJ ask for it again): its include folders (taken as
# system headers, so -Werror does not reach their warnings), its other compile flags, and what
# --libs says to link. One pkg-config call for the compile flags and one for the link flags,
# instead of the sixteen pkg_check_modules makes per library (GTK's took half a second of each
# configure). usage: veldra_pkg_config(NAME MODULE...)
function(veldra_pkg_config name)
  if(TARGET PkgConfig::${name})
    return()
  endif()
  find_package(PkgConfig REQUIRED)
  foreach(kind cflags libs)
    execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --${kind} ${ARGN}
                    OUTPUT_VARIABLE ${kind} ERROR_VARIABLE error RESULT_VARIABLE status
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "pkg-config cannot find ${ARGN} (scripts/setup installs them): ${error}")
    endif()
    separate_arguments(${kind} UNIX_COMMAND "${${kind}}")
  endforeach()
  set(includes "")
  set(options "")
  foreach(flag ${cflags})
    if(flag MATCHES "^-I(.+)$")
      list(APPEND includes ${CMAKE_MATCH_1})
    else()
      list(APPEND options ${flag})
    endif()
  endforeach()
  set(directories "")
  set(libraries "")
  set(link_options "")
  foreach(flag ${libs})
    if(flag MATCHES "^-L(.+)$")
      list(APPEND directories ${CMAKE_MATCH_1})
    elseif(flag MATCHES "^-l(.+)$")
      list(APPEND libraries ${CMAKE_MATCH_1})
    else()
      list(APPEND link_options ${flag})
    endif()
  endforeach()
  add_library(PkgConfig::${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${includes}"
    INTERFACE_COMPILE_OPTIONS "${options}"
    INTERFACE_LINK_DIRECTORIES "${directories}"
    INTERFACE_LINK_LIBRARIES "${libraries}"
    INTERFACE_LINK_OPTIONS "${link_options}")
endfunction()

# The usual RelWithDebInfo build keeps line tables only (-g1: file and line in a backtrace and in a
# sanitizer's report) for everything, which compiles the libraries about a third faster than full
# debug information; configure with -DVELDRA_FULL_DEBUG_INFO=ON to keep variables and types for a
# debugger.
option(VELDRA_FULL_DEBUG_INFO "Full debug information in RelWithDebInfo builds" OFF)
if(NOT VELDRA_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# Code whose speed no one waits on (the set-up tools, the registry and COM layers, dialogs and
# windows, the editor and service model, the peers' bookkeeping, the mosaic engine's work around
# GDAL's reads) is compiled -O1 in the usual RelWithDebInfo build: a third less compile time than
# -O2, which every first start of scripts/run pays for. Pixel, store, streaming and serving code
# keeps -O2. The libraries' precompiled header serves both.
set(VELDRA_LIGHT_OPTIMIZATION $<$<CONFIG:RelWithDebInfo>:-O1>)
function(veldra_light_optimization)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE ${VELDRA_LIGHT_OPTIMIZATION})
  endforeach()
endfunction()

# The project's own code is built with every warning as an error.
function(veldra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# What every test program is compiled with: in the usual RelWithDebInfo build, line tables only
# (-g1, even where the libraries keep full debug information) and -Og (the code under test is the
# libraries', built -O2; a test's own code, mostly GoogleTest's assertion macros, compiles a
# quarter to a third faster than at -O2 and keeps the flow-based warnings), -pthread (as the
# libraries that come through pkg-config, GTK, ask), and the one precompiled header of GoogleTest
# and the standard library that veldra_test_pch makes. A test whose flags still differ in a way that
# matters to the header fails with "...gch: not used because ..."; give it the same flags, or
# DISABLE_PRECOMPILE_HEADERS when it cannot have them (a sanitizer build of one test).
set(VELDRA_TEST_PCH_HEADERS
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
    <stdexcept> <string> <thread> <vector>)
# GCC 12 reports out-of-bounds copies inside std::string's own code ("__builtin_memcpy forming
# offset ... out of the bounds", "... overflows the destination", "reading ... from a region") when
# <string> comes from a precompiled header; the same unit compiled from the text of the headers is
# clean. Only these three warnings, only for targets that use a precompiled header, only for GCC 12.
function(veldra_gcc12_pch_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                                             -Wno-stringop-overread)
  endif()
endfunction()

function(veldra_test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og>
                                           $<$<CONFIG:RelWithDebInfo>:-g1> -pthread)
  veldra_gcc12_pch_warnings(${target})
  veldra_warnings(${target})
endfunction()

function(veldra_test_pch)
  if(TARGET veldra_test_pch)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/veldra_test_pch.cc CONTENT "int main() { return 0; }\n")
  add_executable(veldra_test_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/veldra_test_pch.cc)
  target_link_libraries(veldra_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(veldra_test_pch PRIVATE ${VELDRA_TEST_PCH_HEADERS})
  veldra_test_compile_options(veldra_test_pch)
  set_target_properties(veldra_test_pch PROPERTIES VELDRA_TEST ON)
endfunction()

# The libraries' and programs' precompiled header: the standard library headers most of their
# sources include, parsed once for the whole build instead of once per translation unit (about a
# second of each unit's compile time; a sixth of the CPU time of what scripts/run builds). Every
# library and program of the main GCC build with the usual flags reuses one header
# (veldra_library_pch); a target given flags of its own that a precompiled
# header must match (-f..., -O..., -g..., -m...) compiles from the text of the headers,
# as do the checking builds, Clang builds and the tests (which have their own, veldra_test_pch).
# The header is included before a source's first line, so a source that must define a macro before
# the standard headers (none does) sets DISABLE_PRECOMPILE_HEADERS on its target. Configure with
# -DVELDRA_LIBRARY_PCH=OFF to compile without it.
option(VELDRA_LIBRARY_PCH "One precompiled header of the standard library for the libraries" ON)
set(VELDRA_LIBRARY_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio>
    <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <limits> <map> <memory>
    <mutex> <optional> <set> <span> <sstream> <stdexcept> <string> <string_view> <thread>
    <unordered_map> <utility> <vector>)

# True in `out` when `target` can reuse the libraries' precompiled header: a library or program of
# the project's C++ sources with no precompiled header of its own and no options of its own that
# the header's compilation did not have (the folders' common ones, -g1, it has; -O1 in place of
# -O2 leaves the header usable).
function(veldra_library_pch_fits target out)
  set(fits TRUE)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_target_property(shared veldra_library_pch COMPILE_OPTIONS)
  if(imported OR own OR reused OR disabled
     OR NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$|^EXECUTABLE$")
    set(fits FALSE)
  endif()
  foreach(option ${options})
    if(option STREQUAL VELDRA_LIGHT_OPTIMIZATION)
      continue()
    endif()
    if(NOT option IN_LIST shared AND option MATCHES "(^|[:>;])-(f|O|g|m|pthread|D_)")
      set(fits FALSE)
    endif()
  endforeach()
  set(${out} ${fits} PARENT_SCOPE)
endfunction()

# Called once every folder is added: the libraries and programs that fit reuse the header of
# veldra_library_pch. It is compiled -fPIC, as the libraries are; so are the programs that use it
# (instead of -fPIE: a second header for a few programs' units would cost more than it saves).
function(veldra_finish_library_pch)
  if(NOT VELDRA_LIBRARY_PCH OR NOT VELDRA_CHECK_BUILD STREQUAL ""
     OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/veldra_library_pch.cc CONTENT "int veldra_pch;\n")
  add_library(veldra_library_pch OBJECT EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/veldra_library_pch.cc)
  target_precompile_headers(veldra_library_pch PRIVATE ${VELDRA_LIBRARY_PCH_HEADERS})
  # -pthread for all: what some libraries link (GTK through pkg-config) asks for it, and the header
  # must see the same _REENTRANT as each unit that uses it.
  target_compile_options(veldra_library_pch PRIVATE -pthread)
  veldra_warnings(veldra_library_pch)
  veldra_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    veldra_library_pch_fits(${target} fits)
    if(NOT fits OR target STREQUAL "veldra_library_pch")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${target} PRIVATE -fPIC)
    endif()
    target_precompile_headers(${target} REUSE_FROM veldra_library_pch)
    target_compile_options(${target} PRIVATE -pthread)
    veldra_gcc12_pch_warnings(${target})
  endforeach()
endfunction()

# Unity builds: a target's sources are compiled in batches, each batch one translation unit that
# includes its files one after the other, so the headers they share are parsed and their templates
# instantiated once per batch instead of once per file. A whole build from scratch (what the
# continuous integration runs) gets faster; an edit recompiles the whole batch of the edited file.
# Configure with -DVELDRA_UNITY_BUILD=OFF to compile every file on its own. Files that cannot share
# a unit (a file-local name that another file of the batch also defines, a macro left defined) are
# given SKIP_UNITY_BUILD_INCLUSION where they are listed.
option(VELDRA_UNITY_BUILD "Compile the sources of the larger targets in batches" ON)
set(VELDRA_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")
# veldra_unity(TARGET [BATCH_SIZE]): compiles the target's sources in unity batches.
function(veldra_unity target)
  set(batch ${VELDRA_UNITY_BATCH})
  if(ARGC GREATER 1)
    set(batch ${ARGV1})
  endif()
  if(VELDRA_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                                UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

# veldra_unity_groups(TARGET "a.cc b.cc ..." "c.cc ..." ...): unity batches chosen by hand, for a
# target whose sources define the same file-local names (each its own `Ids`, say) and so cannot be
# batched in order: each quoted list of the target's sources is one translation unit, and a source
# in no list is compiled on its own (a new file too, until it joins a list).
function(veldra_unity_groups target)
  if(NOT VELDRA_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set(index 0)
  foreach(group ${ARGN})
    separate_arguments(files UNIX_COMMAND "${group}")
    set_source_files_properties(${files} PROPERTIES UNITY_GROUP ${target}_${index})
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# veldra_test(NAME SOURCES a.cc b.cc LIBS lib1 lib2 [NO_MAIN] [RUN_SERIAL])
# A GoogleTest executable whose cases each become one CTest test (RUN_SERIAL: each runs alone).
# Every test links the test support library (tests/support: private folders, environment, child
# processes, ports, build and source paths); the GeoTIFF and shapefile writers are
# veldra_test_support_gis, linked on request.
function(veldra_test name)
  cmake_parse_arguments(T "NO_MAIN;RUN_SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} veldra_test_support GTest::gtest GTest::gmock)
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  veldra_test_compile_options(${name})
  veldra_test_pch()
  target_precompile_headers(${name} REUSE_FROM veldra_test_pch)
  veldra_unity(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                                           VELDRA_TEST ON)
  set(props TIMEOUT 600 ENVIRONMENT "VELDRA_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(VELDRA_CHECK_BUILD STREQUAL "sanitize")
    # The sanitizer build registers every test; scripts/sanitize sets the sanitizers' options.
  elseif(NOT VELDRA_CHECK_BUILD STREQUAL "")
    # A checking build registers only the ThreadSanitizer build's tests (see VeldraChecks.cmake).
    set(wanted FALSE)
    if(VELDRA_CHECK_BUILD STREQUAL "tsan")
      veldra_tsan_tests_wanted(wanted)
    endif()
    if(NOT wanted)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
    veldra_check_target(${name})
    list(APPEND props ENVIRONMENT_MODIFICATION "TSAN_OPTIONS=set:${VELDRA_TSAN_OPTIONS}")
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# veldra_bench(NAME SOURCES a.cc LIBS lib1): a Google Benchmark program in bin/ (never run by CTest).
function(veldra_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  veldra_warnings(${name})
endfunction()

# veldra_folder_tests(PREFIX [TESTS dir] LIBS lib1 lib2 [DEPENDS target...] [LABELS label...]):
# the folder's tests/*_test.cc (or dir/*_test.cc, relative to the calling folder) in one test
# program, PREFIX_test: one link and one test listing for the folder instead of one for each file.
# DEPENDS names what the tests run (programs, modules) and is built before them. A file that sets
# up a whole program (it calls AddGlobalTestEnvironment, whose set-up would run before every case
# of the other files) gets a program of its own, PREFIX_<unit>_test, with the same libraries.
# Run one file's cases with the program's --gtest_filter (or ctest -R Suite).
function(veldra_folder_tests prefix)
  cmake_parse_arguments(F "" "TESTS" "LIBS;DEPENDS;LABELS" ${ARGN})
  if(NOT F_TESTS)
    set(F_TESTS tests)
  endif()
  cmake_path(ABSOLUTE_PATH F_TESTS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE dir)
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cc)
  set(shared "")
  set(programs "")
  foreach(src ${test_sources})
    file(STRINGS ${src} global_setup REGEX "AddGlobalTestEnvironment")
    if(global_setup)
      get_filename_component(unit ${src} NAME_WE)
      string(REGEX REPLACE "_test$" "" unit ${unit})
      veldra_test(${prefix}_${unit}_test SOURCES ${src} LIBS ${F_LIBS} LABELS ${F_LABELS})
      list(APPEND programs ${prefix}_${unit}_test)
    else()
      list(APPEND shared ${src})
    endif()
  endforeach()
  if(shared)
    veldra_test(${prefix}_test SOURCES ${shared} LIBS ${F_LIBS} LABELS ${F_LABELS})
    list(APPEND programs ${prefix}_test)
  endif()
  if(F_DEPENDS)
    foreach(program ${programs})
      add_dependencies(${program} ${F_DEPENDS})
    endforeach()
  endif()
endfunction()
