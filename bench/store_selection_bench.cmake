# Selection of raster items by area of interest over 1k, 10k and 100k footprints, beside the same
# selection written directly on GEOS (STRtree query, prepared intersects, coverage difference).
if(TARGET storia_static)
  veldra_pkg_config(GEOS geos)
  veldra_bench(store_selection_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_selection_bench.cc
    LIBS storia_static PkgConfig::GEOS)
endif()
