# Seamline generation through the mosaic manager for 1k, 4k and 16k footprints beside GEOS's own
# partition of the same footprints (Voronoi cells of the centres cut to the footprints).
if(TARGET Editora AND TARGET Lintra)
  veldra_pkg_config(GEOS geos)
  veldra_bench(seamline_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/seamline_bench.cc
    LIBS Editora veldra_test_support PkgConfig::GEOS)
endif()
