# Package CRC throughput beside zlib's crc32, and peak memory of a CRC and an unpack.
find_package(ZLIB REQUIRED)
add_executable(package_crc_bench ${CMAKE_CURRENT_SOURCE_DIR}/package_crc_bench.cpp)
target_link_libraries(package_crc_bench PRIVATE updatecore ZLIB::ZLIB)
target_compile_definitions(package_crc_bench PRIVATE BENCH_SCRATCH_BASE="${CMAKE_CURRENT_BINARY_DIR}")
# Smoke run only: 1 MiB in memory; fails when the word-wise and byte-wise CRCs differ.
add_test(NAME package_crc_bench_smoke COMMAND package_crc_bench --in-memory 1)
set_tests_properties(package_crc_bench_smoke PROPERTIES LABELS bench)
