# Sessions per second and streamed megabytes per second of one Servora with 1, 8 and 64
# concurrent clients, beside a plain TCP loopback copy of the same bytes; a mosaic service streamed
# to the same clients beside the plain streaming case.
if(TARGET veldra_e2e_support AND TARGET mosaic_test_fixture)
  veldra_bench(provider_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/provider_bench.cc
               LIBS veldra_e2e_support veldra_client mosaic_test_fixture)
  if(TARGET provider_bench)
    add_dependencies(provider_bench Servora veldra-central CorvelMosaic Ortho)
    target_compile_definitions(provider_bench PRIVATE
      VELDRA_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
  endif()
endif()
