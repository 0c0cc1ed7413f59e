if(TARGET sandbox_run)
  add_executable(sandbox_start_bench ${CMAKE_CURRENT_LIST_DIR}/sandbox_start_bench.cpp)
  target_compile_definitions(sandbox_start_bench PRIVATE
    SANDBOX_RUN_PATH="$<TARGET_FILE:sandbox_run>"
    BENCH_ROOT_PATH="${CMAKE_BINARY_DIR}/bench/sandbox-start-root")
  add_dependencies(sandbox_start_bench sandbox_run sandbox_platform)
endif()
