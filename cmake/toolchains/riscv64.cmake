# SPDX-License-Identifier: BSD-2-Clause
# Debian riscv64: 64-bit RISC-V.
set(TREPIX_CROSS_TRIPLET riscv64-linux-gnu)
set(TREPIX_CROSS_PROCESSOR riscv64)
set(TREPIX_CROSS_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
