# Cross build for the recorder's 32-bit ARM (armhf) with Debian's cross
# toolchain and the armhf libraries from Debian's multiarch. Programs built
# here run on this machine under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Only the target's libraries and headers, never the host's.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Programs run on the armhf libraries of Debian's multiarch (libc6:armhf,
# libstdc++6:armhf, libcurl4:armhf ...), loaded from the host's own /lib and
# /usr/lib/arm-linux-gnueabihf. Not the cross toolchain's copy under
# /usr/arm-linux-gnueabihf: its loader is an older glibc build than the
# multiarch libc.so.6 that libcurl pulls in, and the mix crashes every fork.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)

# GoogleTest is built from Debian's sources inside the cross build.
set(UPDATE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build instead of an installed GoogleTest")
