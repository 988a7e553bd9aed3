# The provider's RPC side: the RPC helpers, the central server proxy and the provider's manager
# routines, over the interface declarations of wirecontracts/.

add_library(veldra_provider_rpc STATIC
  ${CMAKE_CURRENT_LIST_DIR}/rpc_functions.cc
  ${CMAKE_CURRENT_LIST_DIR}/server_proxy.cc
  ${CMAKE_CURRENT_LIST_DIR}/service_provider_rpc.cc)
target_include_directories(veldra_provider_rpc PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(veldra_provider_rpc
  PUBLIC veldra_wirecontracts veldra_platform_rpc veldra_platform_com veldra_utility
         veldra_provider_core veldra_platform_net Ambrel Corvel)
veldra_warnings(veldra_provider_rpc)

# Tests of the RPC side (their own folder: they need more than the utility classes); one program
# per tests/rpc/*_test.cc.
file(GLOB veldra_provider_rpc_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/rpc/*_test.cc)
foreach(src ${veldra_provider_rpc_tests})
  get_filename_component(unit ${src} NAME_WE)
  veldra_test(provider_rpc_${unit} SOURCES ${src}
    LIBS veldra_provider_rpc veldra_platform_process veldra_test_support_gis)
  add_dependencies(provider_rpc_${unit} veldra-central)
endforeach()
