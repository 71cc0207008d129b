# SPDX-License-Identifier: BSD-2-Clause
# Debian ppc64el: 64-bit POWER, little-endian.
set(TREPIX_CROSS_TRIPLET powerpc64le-linux-gnu)
set(TREPIX_CROSS_PROCESSOR ppc64le)
set(TREPIX_CROSS_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
