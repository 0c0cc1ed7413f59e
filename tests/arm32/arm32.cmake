# The 32-bit ARM stage: the executable and the unit tests cross-built for
# armhf (build/arm32) and run under qemu-user beside the host build.
set(ARM32_BINARY_DIR ${CMAKE_BINARY_DIR}/arm32)

# Unit tests that meet a limit of qemu-user, not of the target:
# - DieWrappers.IoctlMessageNamesTheRequestInHex: qemu-user passes on only
#   the ioctls it knows; MEMERASE on a plain file gives ENOSYS, not the
#   kernel's ENOTTY.
set(ARM32_GTEST_FILTER "-DieWrappers.IoctlMessageNamesTheRequestInHex")

# The same settings as this build, so both builds are of the same tool
# (forced: a change here reaches the armhf tree on its next configure).
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/arm32-settings.cmake @ONLY CONTENT [=[
set(CMAKE_BUILD_TYPE "@CMAKE_BUILD_TYPE@" CACHE STRING "" FORCE)
set(UPDATE_BOARD_KEY "@UPDATE_BOARD_KEY@" CACHE STRING "" FORCE)
set(UPDATE_DEFAULT_FTP_LOGIN "@UPDATE_DEFAULT_FTP_LOGIN@" CACHE STRING "" FORCE)
set(CMAKE_COMPILE_WARNING_AS_ERROR ON CACHE BOOL "" FORCE)
]=])

set(ARM32_JOBS 6 CACHE STRING "Parallel jobs of the armhf build")
add_test(NAME arm32
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_arm32.sh ${PROJECT_SOURCE_DIR} ${ARM32_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/arm32-settings.cmake $<TARGET_FILE:update> ${ARM32_JOBS} ${ARM32_GTEST_FILTER})
set_tests_properties(arm32 PROPERTIES LABELS arm32 TIMEOUT 600)
