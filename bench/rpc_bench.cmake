# Streaming a 1 MiB out array per RPC call over loopback TCP, beside a plain TCP copy of the bytes.
veldra_bench(rpc_stream_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpc_stream_bench.cc
             LIBS veldra_platform_rpc)
