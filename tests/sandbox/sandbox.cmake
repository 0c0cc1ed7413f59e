# The device sandbox: launcher with its init, the preloaded platform layer,
# the MTD probe, and the tests of the sandbox and of whole runs inside it.
set(SANDBOX_DIR ${CMAKE_CURRENT_LIST_DIR})

file(GLOB SANDBOX_PLATFORM_SOURCES CONFIGURE_DEPENDS ${SANDBOX_DIR}/platform/*.cpp)
add_library(sandbox_platform SHARED ${SANDBOX_PLATFORM_SOURCES})
target_compile_options(sandbox_platform PRIVATE -U_FORTIFY_SOURCE -fno-exceptions)
target_link_libraries(sandbox_platform PRIVATE ${CMAKE_DL_LIBS})

add_executable(sandbox_run ${SANDBOX_DIR}/launcher.cpp)
target_compile_definitions(sandbox_run PRIVATE
  SANDBOX_PLATFORM_LIB="$<TARGET_FILE:sandbox_platform>"
  PROJECT_SOURCE_DIR_PATH="${CMAKE_SOURCE_DIR}"
  PROJECT_BINARY_DIR_PATH="${CMAKE_BINARY_DIR}")
add_dependencies(sandbox_run sandbox_platform)

add_executable(mtd_probe ${SANDBOX_DIR}/mtd_probe.cpp)

# Stand-ins for the recorder's tools, installed into every root.
include(${SANDBOX_DIR}/standins.cmake)

target_compile_definitions(testsupport PUBLIC
  SANDBOX_RUN_PATH="$<TARGET_FILE:sandbox_run>"
  MTD_PROBE_PATH="$<TARGET_FILE:mtd_probe>")
add_dependencies(testsupport sandbox_run sandbox_platform mtd_probe update)

# Probe programs (*_probe.cpp) have a main of their own and register
# themselves through a .cmake file beside them.
file(GLOB SANDBOXED_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../sandboxed/*.cpp)
list(FILTER SANDBOXED_TEST_SOURCES EXCLUDE REGEX "_probe\\.cpp$")
if(SANDBOXED_TEST_SOURCES)
  add_executable(sandbox_tests ${SANDBOXED_TEST_SOURCES})
  target_link_libraries(sandbox_tests PRIVATE testsupport GTest::gmock GTest::gtest_main)
  gtest_discover_tests(sandbox_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS sandbox)
endif()
