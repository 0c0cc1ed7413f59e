# The engine probe (one engine routine per sub-command) and the tests that
# run it, and the built executable, inside the device sandbox.
add_executable(engine_probe ${CMAKE_CURRENT_LIST_DIR}/engine_probe.cpp)
target_link_libraries(engine_probe PRIVATE updatecore ${CMAKE_DL_LIBS})
