# Large services: the store's load of a compiled service of 10k to 1M raster groups and selection
# over it, beside the same footprints and fields read with OGR from a GeoPackage into GEOS
# geometries and a GEOS STRtree; and Servora serving such a compiled service beside that load.
if(TARGET storia_static AND TARGET veldra_e2e_support)
  veldra_pkg_config(GEOS geos)
  find_package(GDAL CONFIG REQUIRED)
  veldra_bench(scale_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/scale_bench.cc
    LIBS storia_static VelxCDefFile veldra_test_support veldra_e2e_support veldra_client
    PkgConfig::GEOS GDAL::GDAL)
  if(TARGET scale_bench)
    add_dependencies(scale_bench Servora veldra-central CorvelMosaic Ortho)
    target_compile_definitions(scale_bench PRIVATE VELDRA_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
  endif()
endif()
