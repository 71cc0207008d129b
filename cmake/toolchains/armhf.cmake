# SPDX-License-Identifier: BSD-2-Clause
# Debian armhf: 32-bit ARM with hardware floating point, little-endian.
set(TREPIX_CROSS_TRIPLET arm-linux-gnueabihf)
set(TREPIX_CROSS_PROCESSOR arm)
set(TREPIX_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
