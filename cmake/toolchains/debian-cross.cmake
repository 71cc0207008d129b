# SPDX-License-Identifier: BSD-2-Clause
# What every Debian cross toolchain here shares: the compilers named by the
# target's triplet (g++-<triplet> from Debian's packages), its libraries and
# headers under /usr/<triplet>, and qemu-user to run what is built, so that
# the tests run on this machine without binfmt registration. The file that
# includes this one sets TREPIX_CROSS_TRIPLET, TREPIX_CROSS_PROCESSOR and
# TREPIX_CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TREPIX_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${TREPIX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TREPIX_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TREPIX_CROSS_TRIPLET})

set(CMAKE_FIND_ROOT_PATH /usr/${TREPIX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages also from the host's paths: the tests build a consumer against
# an installation staged in the build tree.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The target's dynamic loader, found under -L, reads this machine's
# /etc/ld.so.cache, which may name a C library of the same architecture but
# another version (i386's from libc6-i386 in /usr/lib32, or arm64's from a
# dpkg foreign architecture); the cross compiler's own C library comes first
# so that the loader and the library are one version.
find_program(TREPIX_CROSS_QEMU_PROGRAM ${TREPIX_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TREPIX_CROSS_QEMU_PROGRAM} -L /usr/${TREPIX_CROSS_TRIPLET}
  -E LD_LIBRARY_PATH=/usr/${TREPIX_CROSS_TRIPLET}/lib)
