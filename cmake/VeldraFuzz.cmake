# Fuzz targets: libFuzzer programs with AddressSanitizer and UBSan, made in the Clang checking
# build (build-clang, VELDRA_CHECK_BUILD=thread-safety). CTest runs each from a fixed seed for a
# fixed number of inputs over its seed corpus in the tree (scripts/fuzz-target, label "fuzz"), so a
# run is repeatable, and any finding fails it. In the other builds these functions make nothing.
#
#   veldra_fuzz_library(lib)
#     in the folder that makes lib, after it: an instrumented static copy, lib_fuzz, with the same
#     sources, settings and libraries, so that coverage guides the fuzzer through lib's code and
#     the sanitizers watch it;
#   veldra_fuzz_target(NAME SOURCES a.cc INSTRUMENT lib1 [lib2] [LIBS other] CORPUS dir RUNS n
#                      [OPTIONS -max_len=N ...])
#     a fuzz program linking the copies of the INSTRUMENT libraries (made before) and LIBS as they
#     are; CORPUS is relative to the calling folder.

# Line tables are all a finding's stack needs (functions, files and lines, inlined frames too).
set(VELDRA_FUZZ_COMPILE_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                              -fno-omit-frame-pointer -O1 -gline-tables-only)

function(veldra_fuzz_library target)
  if(NOT VELDRA_CHECK_BUILD STREQUAL "thread-safety")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(absolute "")
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE path)
    list(APPEND absolute ${path})
  endforeach()
  set(copy ${target}_fuzz)
  add_library(${copy} STATIC EXCLUDE_FROM_ALL ${absolute})
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
    set_property(TARGET ${copy} PROPERTY ${property} $<TARGET_PROPERTY:${target},${property}>)
  endforeach()
  target_compile_options(${copy} PRIVATE ${VELDRA_FUZZ_COMPILE_FLAGS})
  set_target_properties(${copy} PROPERTIES VELDRA_FUZZ ON)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  if(libraries)
    target_link_libraries(${copy} PUBLIC ${libraries})
  endif()
endfunction()

function(veldra_fuzz_target name)
  if(NOT VELDRA_CHECK_BUILD STREQUAL "thread-safety")
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;RUNS" "SOURCES;INSTRUMENT;LIBS;OPTIONS" ${ARGN})
  set(copies "")
  foreach(target ${F_INSTRUMENT})
    list(APPEND copies ${target}_fuzz)
  endforeach()
  add_executable(${name} EXCLUDE_FROM_ALL ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELDRA_FUZZ_COMPILE_FLAGS})
  veldra_warnings(${name})
  # The copies first, so the linker takes their code rather than the plain libraries'.
  target_link_libraries(${name} PRIVATE ${copies} ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
                                           VELDRA_FUZZ ON)
  veldra_check_target(${name})
  cmake_path(ABSOLUTE_PATH F_CORPUS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
             OUTPUT_VARIABLE corpus)
  add_test(NAME fuzz.${name}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz-target $<TARGET_FILE:${name}> ${corpus}
                   ${F_RUNS} ${CMAKE_BINARY_DIR}/fuzz-findings ${F_OPTIONS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
