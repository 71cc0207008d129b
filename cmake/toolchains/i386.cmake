# SPDX-License-Identifier: BSD-2-Clause
# Debian i386: 32-bit x86.
set(TREPIX_CROSS_TRIPLET i686-linux-gnu)
set(TREPIX_CROSS_PROCESSOR i686)
set(TREPIX_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
