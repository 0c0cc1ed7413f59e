# The engine probe: one engine routine per sub-command, run by the sandboxed
# tests inside the device sandbox. It lives apart from tests/sandboxed/*.cpp,
# which all go into sandbox_tests.
add_executable(engine_probe ${CMAKE_CURRENT_LIST_DIR}/engine_probe.cpp)
target_link_libraries(engine_probe PRIVATE updatecore ${CMAKE_DL_LIBS})
if(TARGET sandbox_tests)
  target_compile_definitions(sandbox_tests PRIVATE ENGINE_PROBE_PATH="$<TARGET_FILE:engine_probe>")
  add_dependencies(sandbox_tests engine_probe)
endif()
