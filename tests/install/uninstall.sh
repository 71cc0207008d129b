#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The uninstall target of the build tree BUILD leaves no file or link of
# its installation in STAGE, and none of the project's own folders.
# Usage: uninstall.sh CMAKE BUILD STAGE
set -eu
cmake=$1 build=$2 stage=$3
"$cmake" --build "$build" --target uninstall >/dev/null
left=$(find "$stage" ! -type d)
test -z "$left" || { echo "left after uninstall: $left"; exit 1; }
for folder in share/trepix share/doc/trepix; do
  test ! -e "$stage/$folder" || { echo "left after uninstall: $stage/$folder"; exit 1; }
done
