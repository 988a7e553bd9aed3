# The Servora program: the provider object, the service host and the program entry.

find_package(GDAL CONFIG REQUIRED)

add_library(veldra_servora STATIC
  ${CMAKE_CURRENT_LIST_DIR}/idle_memory.cc
  ${CMAKE_CURRENT_LIST_DIR}/service_provider.cc
  ${CMAKE_CURRENT_LIST_DIR}/win_service.cc
  ${CMAKE_CURRENT_LIST_DIR}/velx_p_service.cc
  ${CMAKE_CURRENT_LIST_DIR}/console_control.cc)
target_include_directories(veldra_servora PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(veldra_servora
  PUBLIC veldra_provider_core veldra_provider_rpc veldra_platform_service
         veldra_platform_com Ambrel Corvel
  PRIVATE veldra_platform_memory veldra_platform_base GDAL::GDAL)
veldra_warnings(veldra_servora)
veldra_unity(veldra_servora)

add_executable(Servora ${CMAKE_CURRENT_LIST_DIR}/servora_main.cc)
target_link_libraries(Servora PRIVATE veldra_servora veldra_platform_base veldra_platform_memory)
veldra_warnings(Servora)

# Unit tests of the program's units (their own folder: they need the whole provider).
veldra_folder_tests(provider_servora TESTS tests/servora
  LIBS veldra_servora veldra_platform_process veldra_platform_registry veldra_test_support_gis
  veldra_test_support_reporting GDAL::GDAL)
