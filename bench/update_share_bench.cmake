# A full update in the sandbox: the engine's own time beside its flash writers'.
if(TARGET testsupport AND NOT CMAKE_CROSSCOMPILING)
  add_executable(child_timer ${CMAKE_CURRENT_SOURCE_DIR}/child_timer.cpp)
  # Static: its own start, which falls on the engine's side, stays short.
  target_link_options(child_timer PRIVATE -static)
  add_executable(update_share_bench ${CMAKE_CURRENT_SOURCE_DIR}/update_share_bench.cpp)
  target_link_libraries(update_share_bench PRIVATE testsupport)
  target_compile_definitions(update_share_bench PRIVATE CHILD_TIMER_PATH="$<TARGET_FILE:child_timer>")
  add_dependencies(update_share_bench update child_timer)
  # Smoke run only (a 4 MiB package, one run): the figures are not checked.
  add_test(NAME update_share_bench_smoke COMMAND update_share_bench 4 1 0.01)
  set_tests_properties(update_share_bench_smoke PROPERTIES LABELS "bench;sandbox" SKIP_RETURN_CODE 77)
endif()
