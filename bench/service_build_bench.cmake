# Building a service of 10k and 100k rasters through VelxCommand (add, build, seamlines, overviews
# defined, compile): the time per raster and its growth with the number of rasters.
if(TARGET mosaic_test_fixture AND TARGET veldra_e2e_support)
  veldra_bench(service_build_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_build_bench.cc
    LIBS mosaic_test_fixture veldra_e2e_support)
  if(TARGET service_build_bench)
    add_dependencies(service_build_bench VelxCommand veldra-install Formulo VelxDefClient)
  endif()
endif()
