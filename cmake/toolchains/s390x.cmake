# SPDX-License-Identifier: BSD-2-Clause
# Debian s390x: 64-bit IBM Z, big-endian.
set(TREPIX_CROSS_TRIPLET s390x-linux-gnu)
set(TREPIX_CROSS_PROCESSOR s390x)
set(TREPIX_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
