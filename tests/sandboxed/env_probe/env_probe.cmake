# The boot-environment and check probe, run by the sandboxed tests.
add_executable(env_probe ${CMAKE_CURRENT_LIST_DIR}/env_probe.cpp)
target_link_libraries(env_probe PRIVATE updatecore ${CMAKE_DL_LIBS})
if(TARGET sandbox_tests)
  target_compile_definitions(sandbox_tests PRIVATE ENV_PROBE_PATH="$<TARGET_FILE:env_probe>")
  add_dependencies(sandbox_tests env_probe)
  target_link_libraries(sandbox_tests PRIVATE ZLIB::ZLIB)
endif()
