# SPDX-License-Identifier: BSD-2-Clause
# Debian arm64: 64-bit ARM, little-endian.
set(TREPIX_CROSS_TRIPLET aarch64-linux-gnu)
set(TREPIX_CROSS_PROCESSOR aarch64)
set(TREPIX_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
