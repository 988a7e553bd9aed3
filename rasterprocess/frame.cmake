# The raster-process frame: raster interfaces, the RasterProcess base and the Kitra image bases in
# one shared library that hosts and plug-ins both link, so that every module sees one copy of the
# interfaces' type information.
add_library(RasterFrame SHARED
  ${CMAKE_CURRENT_LIST_DIR}/kitra_image.cc
  ${CMAKE_CURRENT_LIST_DIR}/raster_interfaces.cc
  ${CMAKE_CURRENT_LIST_DIR}/raster_process.cc
  ${CMAKE_CURRENT_LIST_DIR}/row_buffer.cc
  ${CMAKE_CURRENT_LIST_DIR}/warped_image.cc)
target_include_directories(RasterFrame PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(RasterFrame PUBLIC Ambrel veldra_utility veldra_platform_memory)
if(TARGET veldra_raster_records)
  target_link_libraries(RasterFrame PUBLIC veldra_raster_records)
endif()
veldra_warnings(RasterFrame)
veldra_unity(RasterFrame)

veldra_folder_tests(rasterprocess_frame TESTS tests/frame LIBS RasterFrame)
