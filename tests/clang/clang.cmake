# The clang stage: the whole tree built again with Debian's clang
# (build/clang) and its tests run there. A GCC build has it; the clang build
# itself has none.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(CLANG_JOBS 6 CACHE STRING "Parallel jobs of the clang build and its tests")
  add_test(NAME clang
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_clang.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/clang
            ${UPDATE_STAGE_SETTINGS} ${CLANG_JOBS})
  set_tests_properties(clang PROPERTIES LABELS clang TIMEOUT 900 PROCESSORS ${CLANG_JOBS})
endif()
