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
veldra_unity(veldra_provider_rpc)

# Tests of the RPC side (their own folder: they need more than the utility classes).
veldra_folder_tests(provider_rpc TESTS tests/rpc
  LIBS veldra_provider_rpc veldra_platform_process veldra_test_support_gis DEPENDS veldra-central)
