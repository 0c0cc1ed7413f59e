# The parsers that read fixed positions and cut texts in place, built with
# AddressSanitizer: any read past a text's block fails the test.
add_executable(unit_tests_asan
  ${CMAKE_CURRENT_LIST_DIR}/unit/ver_cmp_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit/checks_test.cpp
  ${PROJECT_SOURCE_DIR}/src/update/ver_cmp.cpp
  ${PROJECT_SOURCE_DIR}/src/update/checks.cpp
  ${PROJECT_SOURCE_DIR}/src/update/device_info.cpp
  ${PROJECT_SOURCE_DIR}/src/update/log.cpp
  ${PROJECT_SOURCE_DIR}/src/update/text.cpp
  # The customisation archive's entry list, read from archives made by zip
  # and built byte by byte.
  ${CMAKE_CURRENT_LIST_DIR}/unit/custom_archive_test.cpp
  ${PROJECT_SOURCE_DIR}/src/update/custom_archive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/zip_builder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/temp_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/paths.cpp)
target_include_directories(unit_tests_asan PRIVATE ${PROJECT_SOURCE_DIR}/src/update ${CMAKE_BINARY_DIR}/generated
  ${CMAKE_CURRENT_LIST_DIR}/support)
target_compile_definitions(unit_tests_asan PRIVATE $<TARGET_PROPERTY:testsupport,INTERFACE_COMPILE_DEFINITIONS>)
target_compile_options(unit_tests_asan PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
target_link_options(unit_tests_asan PRIVATE -fsanitize=address,undefined)
target_link_libraries(unit_tests_asan PRIVATE GTest::gtest_main ZLIB::ZLIB)
gtest_discover_tests(unit_tests_asan TEST_PREFIX asan. DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
