# A request over a whole service of 200 rasters at 1/64 of the base resolution, served from the
# service's overviews beside the same request made from the base rasters (the overview benchmark
# of the optimiser), and beside GDAL over a VRT of the rasters with gdaladdo's overviews. One
# thread each.
if(TARGET corvel_mosaic_core AND TARGET mosaic_test_fixture AND TARGET veldra_e2e_support)
  find_package(GDAL CONFIG REQUIRED)
  veldra_bench(overview_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/overview_bench.cc
    LIBS corvel_mosaic_core mosaic_test_fixture veldra_e2e_support GDAL::GDAL)
  if(TARGET overview_bench)
    add_dependencies(overview_bench Ortho VelxCommand veldra-install Formulo VelxDefClient)
  endif()
endif()
