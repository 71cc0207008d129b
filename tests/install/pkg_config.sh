#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The example built against the staged library as its pkg-config file
# describes it, and run: linked to the shared library, and with -static to
# the static one.
set -eu
stage=$1 source=$2 cc=$3 program=$4
pc_dir=$(dirname "$(find "$stage" -name quandrel.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs quandrel)
libdir=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir quandrel)
want='{"cow": "moo", "spam": ["a", "b"]}'
# In a build for another machine, its emulator runs what is built.
run=${TREPIX_TEST_EMULATOR-}
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Werror "$source" $flags -Wl,-rpath,"$libdir" -o "$program"
test "$($run "$program")" = "$want"
static_flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs --static quandrel)
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Werror -static "$source" $static_flags -o "$program-static"
test "$($run "$program-static")" = "$want"
