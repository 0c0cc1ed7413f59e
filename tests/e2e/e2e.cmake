# The sample update that scripts/demo shows; it needs the device sandbox.
if(TARGET sandbox_run)
  add_executable(sample_update ${CMAKE_CURRENT_LIST_DIR}/sample_update.cpp)
  target_link_libraries(sample_update PRIVATE testsupport)
endif()
