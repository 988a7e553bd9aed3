# Orthorectification through the Ortho.process plug-in beside GDAL's GDALReprojectImage of the same
# in-memory pixels through the same affine mapping, nearest, bilinear and cubic, one thread each;
# and an RPC scene with an elevation model through the mosaic engine beside gdalwarp -rpc RPC_DEM.
if(TARGET Ortho AND TARGET veldra_rasterhost AND TARGET veldra_ostrane AND TARGET corvel_mosaic_core)
  find_package(GDAL REQUIRED)
  veldra_bench(ortho_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ortho_bench.cc
    LIBS veldra_rasterhost veldra_ostrane corvel_mosaic_core mosaic_test_fixture GDAL::GDAL)
  if(TARGET ortho_bench)
    add_dependencies(ortho_bench Ortho)
  endif()
endif()
