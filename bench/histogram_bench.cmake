# Histogram and statistics through the Histogram.process plug-in beside GDAL's ComputeStatistics and
# GetHistogram over the same in-memory pixels (MEM driver), one thread each.
if(TARGET Histogram AND TARGET veldra_rasterhost)
  find_package(GDAL REQUIRED)
  veldra_bench(histogram_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/histogram_bench.cc
    LIBS veldra_rasterhost veldra_histogram_core GDAL::GDAL)
  if(TARGET histogram_bench)
    add_dependencies(histogram_bench Histogram)
  endif()
endif()
