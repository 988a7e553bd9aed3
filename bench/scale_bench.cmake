# Large services: the store's load of a compiled service of 10k to 1M raster groups and selection
# over it, beside the same footprints and fields read with OGR from a GeoPackage into GEOS
# geometries and a GEOS STRtree.
if(TARGET storia_static)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GEOS REQUIRED IMPORTED_TARGET geos)
  find_package(GDAL CONFIG REQUIRED)
  veldra_bench(scale_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/scale_bench.cc
    LIBS storia_static VelxCDefFile veldra_test_support PkgConfig::GEOS GDAL::GDAL)
endif()
