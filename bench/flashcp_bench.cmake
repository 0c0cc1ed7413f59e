# flashcp onto a simulated device in the sandbox, beside dd with synchronous writes.
if(TARGET testsupport)
  add_executable(flashcp_bench ${CMAKE_CURRENT_SOURCE_DIR}/flashcp_bench.cpp)
  target_link_libraries(flashcp_bench PRIVATE testsupport)
  add_dependencies(flashcp_bench update)
endif()
