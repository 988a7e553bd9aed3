# Mosaic requests of a service definition (the mosaic engine) beside GDALWarp of a VRT of the same
# textured rasters in the same order: a 1024 x 1024 area over twelve scenes, and 10, 30 and 100
# scenes stacked under one area; the images compared pixel by pixel. One thread each.
if(TARGET corvel_mosaic_core AND TARGET mosaic_test_fixture)
  find_package(GDAL CONFIG REQUIRED)
  veldra_bench(mosaic_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mosaic_bench.cc
    LIBS corvel_mosaic_core mosaic_test_fixture GDAL::GDAL)
  if(TARGET mosaic_bench)
    add_dependencies(mosaic_bench Ortho)
  endif()
endif()
