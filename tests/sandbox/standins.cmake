# Stand-ins for the recorder's tools inside the device sandbox. The root
# builder installs the files listed in the generated manifest.
add_executable(sandbox_nandwrite ${CMAKE_CURRENT_LIST_DIR}/standins/nandwrite.cpp)
target_include_directories(sandbox_nandwrite PRIVATE ${CMAKE_SOURCE_DIR}/src/update)
set_target_properties(sandbox_nandwrite PROPERTIES
  OUTPUT_NAME nandwrite
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/sandbox/standins)

# An older libcurl's answers to options it does not know, preloaded by a test.
add_library(sandbox_old_libcurl SHARED ${CMAKE_CURRENT_LIST_DIR}/standins/old_libcurl.cpp)
target_link_libraries(sandbox_old_libcurl PRIVATE PkgConfig::CURL ${CMAKE_DL_LIBS})

# The manifest with absolute paths: "<file> <absolute path inside the root>".
set(SANDBOX_STANDINS_MANIFEST ${CMAKE_BINARY_DIR}/tests/sandbox/standins.manifest)
file(READ ${CMAKE_CURRENT_LIST_DIR}/standins/MANIFEST _standins_manifest)
string(REPLACE "@SRC@" "${CMAKE_SOURCE_DIR}" _standins_manifest "${_standins_manifest}")
string(REPLACE "@BIN@" "${CMAKE_BINARY_DIR}" _standins_manifest "${_standins_manifest}")
file(CONFIGURE OUTPUT ${SANDBOX_STANDINS_MANIFEST} CONTENT "${_standins_manifest}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/standins/MANIFEST)

target_compile_definitions(testsupport PUBLIC
  SANDBOX_STANDINS_MANIFEST_PATH="${SANDBOX_STANDINS_MANIFEST}"
  SANDBOX_SERVERS_DIR_PATH="${CMAKE_CURRENT_LIST_DIR}/servers"
  SANDBOX_OLD_LIBCURL_PATH="$<TARGET_FILE:sandbox_old_libcurl>")
add_dependencies(testsupport sandbox_nandwrite sandbox_old_libcurl)
