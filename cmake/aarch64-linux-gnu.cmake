# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu,
# against the arm64 sysroot that scripts/setup-aarch64 unpacks; programs are
# run through qemu-user (tests, the build's own tools):
#   cmake -S . -B build/aarch64/cross -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# TTS_AARCH64_SYSROOT: the sysroot (default build/aarch64/sysroot).
# TTS_AARCH64_CPU: the -mcpu baseline (default generic: any ARMv8-A core;
#   e.g. cortex-a55 or cortex-a76 to tune for one device class).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

get_filename_component(_tts_default_sysroot "${CMAKE_CURRENT_LIST_DIR}/../build/aarch64/sysroot" ABSOLUTE)
set(TTS_AARCH64_SYSROOT "${_tts_default_sysroot}" CACHE PATH "arm64 sysroot (scripts/setup-aarch64)")
set(TTS_AARCH64_CPU generic CACHE STRING "-mcpu value of the cross build")
# try_compile projects read this file again and need the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TTS_AARCH64_SYSROOT TTS_AARCH64_CPU)
if(NOT EXISTS "${TTS_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "No arm64 sysroot at ${TTS_AARCH64_SYSROOT}: run scripts/setup-aarch64")
endif()

set(CMAKE_C_FLAGS_INIT "-mcpu=${TTS_AARCH64_CPU}")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=${TTS_AARCH64_CPU}")
# The sysroot's libraries need each other (glog: gflags, libunwind) at link time.
set(_tts_sysroot_libs "${TTS_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_tts_sysroot_libs}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_tts_sysroot_libs}")
# No run path into this machine's folders: on the device, and under the
# emulator through the sysroot, libraries are found in the standard places.
set(CMAKE_SKIP_BUILD_RPATH ON)

# Libraries, headers and CMake packages come from the sysroot first, then
# from the host's architecture-independent files (Eigen); programs (python3,
# pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH "${TTS_AARCH64_SYSROOT}" /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${_tts_sysroot_libs}/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${TTS_AARCH64_SYSROOT}")

# -L makes the emulator look up every absolute path in the sysroot first, so
# the programs load the sysroot's dynamic loader and C library together.
# TTS_UNDER_QEMU_USER tells the few tests that meet a limit of qemu-user
# (not of AArch64) that they run under it, so they skip themselves.
# G_SLICE=always-malloc: qemu-user runs posix_spawn's vfork as a fork of the
# whole emulator, and glib's slice allocator, which qemu uses while it
# translates code, has no fork handler. A fork while another thread holds its
# lock (starting a thread does) leaves the child waiting for that lock before
# its exec, for good. malloc is made safe across fork by the C library.
find_program(TTS_QEMU_AARCH64 qemu-aarch64 REQUIRED)
find_program(TTS_ENV_PROGRAM env REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${TTS_ENV_PROGRAM};G_SLICE=always-malloc;${TTS_QEMU_AARCH64};-L;${TTS_AARCH64_SYSROOT};-E;TTS_UNDER_QEMU_USER=1")
