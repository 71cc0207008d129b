#!/bin/sh
# The installed programs, found where they are installed, on the bundled
# torrent: the text names its tracker, the tee copy is the input, and the
# way back gives the same bytes.
set -eu
stage=$1 torrent=$2
"$stage/bin/trepix" "$torrent" | grep '"announce": ' >/dev/null
"$stage/bin/trepix" --tee "$torrent" 2>/dev/null | cmp - "$torrent"
"$stage/bin/trepix" "$torrent" | "$stage/bin/untrepix" | cmp - "$torrent"
for page in trepix untrepix; do
  test -s "$stage/share/man/man1/$page.1"
done
