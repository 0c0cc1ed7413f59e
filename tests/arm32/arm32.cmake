# The 32-bit ARM stage: the executable and the unit tests cross-built for
# armhf (build/arm32) and run under qemu-user beside the host build.
set(ARM32_BINARY_DIR ${CMAKE_BINARY_DIR}/arm32)

# Unit tests that meet a limit of qemu-user, not of the target:
# - DieWrappers.IoctlMessageNamesTheRequestInHex: qemu-user passes on only
#   the ioctls it knows; MEMERASE on a plain file gives ENOSYS, not the
#   kernel's ENOTTY.
set(ARM32_GTEST_FILTER "-DieWrappers.IoctlMessageNamesTheRequestInHex")

set(ARM32_JOBS 6 CACHE STRING "Parallel jobs of the armhf build")
add_test(NAME arm32
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_arm32.sh ${PROJECT_SOURCE_DIR} ${ARM32_BINARY_DIR}
          ${UPDATE_STAGE_SETTINGS} $<TARGET_FILE:update> ${ARM32_JOBS} ${ARM32_GTEST_FILTER})
set_tests_properties(arm32 PROPERTIES LABELS arm32 TIMEOUT 600)
