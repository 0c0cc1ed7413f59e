# Package CRC throughput beside zlib's crc32, and peak memory of a CRC and an unpack.
find_package(ZLIB REQUIRED)
add_executable(package_crc_bench ${CMAKE_CURRENT_SOURCE_DIR}/package_crc_bench.cpp)
target_link_libraries(package_crc_bench PRIVATE updatecore ZLIB::ZLIB)
target_compile_definitions(package_crc_bench PRIVATE BENCH_SCRATCH_BASE="${CMAKE_CURRENT_BINARY_DIR}")
