# One Servora with 1, 8 and 64 connected clients: sessions per second beside bare round trips,
# streamed megabytes per second beside a plain TCP loopback copy of the same bytes, a mosaic service
# beside the plain streaming case, and the peak memory at 64 clients.
if(TARGET veldra_e2e_support AND TARGET mosaic_test_fixture)
  veldra_bench(provider_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/provider_bench.cc
               LIBS veldra_e2e_support veldra_client mosaic_test_fixture veldra_test_support_gis)
  if(TARGET provider_bench)
    add_dependencies(provider_bench Servora veldra-central CorvelMosaic Ortho)
    target_compile_definitions(provider_bench PRIVATE
      VELDRA_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
  endif()
endif()
