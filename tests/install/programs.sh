#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The installed programs, found where they are installed, on the bundled
# torrent: the text names its tracker, the tee copy is the input, and the
# way back gives the same bytes. The manual pages, the documents, the jq
# module and a pkg-config file that names this prefix are in place.
# Usage: programs.sh STAGE TORRENT RPATH (ON when the programs find their
# library beside them, OFF when a distribution's build leaves it to the
# system's path).
set -eu
stage=$1 torrent=$2 rpath=$3
# In a build for another machine, its emulator starts the programs.
run=${TREPIX_TEST_EMULATOR-}
if [ "$rpath" = OFF ]; then
  libdir=$(dirname "$(find "$stage" -name 'libquandrel.so.1' | head -n 1)")
  LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  export LD_LIBRARY_PATH
fi
$run "$stage/bin/trepix" "$torrent" | grep '"announce": ' >/dev/null
$run "$stage/bin/trepix" --tee "$torrent" 2>/dev/null | cmp - "$torrent"
$run "$stage/bin/trepix" "$torrent" | $run "$stage/bin/untrepix" | cmp - "$torrent"
for page in trepix untrepix; do
  test -s "$stage/share/man/man1/$page.1"
done
for doc in README.md LICENSE NEWS.md examples/hello.c examples/sample.torrent; do
  test -s "$stage/share/doc/trepix/$doc"
done
pc=$(find "$stage" -name quandrel.pc | head -n 1)
grep -qx "prefix=$stage" "$pc"
if command -v jq >/dev/null 2>&1; then
  test "$($run "$stage/bin/trepix" "$torrent" |
    jq -r -L "$stage/share/trepix" 'import "trepix" as t; .info.name | t::hex')" = 73616d706c652d64617461
fi
