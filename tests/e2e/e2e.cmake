# The sample update that scripts/demo shows; it needs the device sandbox. It
# checks what it shows, so it also runs as a test and cannot drift from the
# engine.
if(TARGET sandbox_run)
  add_executable(sample_update ${CMAKE_CURRENT_LIST_DIR}/sample_update.cpp)
  target_link_libraries(sample_update PRIVATE testsupport)
  add_test(NAME SampleUpdate.Demo COMMAND sample_update)
  set_tests_properties(SampleUpdate.Demo PROPERTIES LABELS sandbox)
endif()
