// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cstdlib>

#include "command_output.hpp"
#include "harness.hpp"

namespace {

// The bundled torrent, as a user reads it: its line goes to a JSON tool,
// which finds the name, the file lengths and, from the hex of the piece
// hashes (40 digits a piece), the piece count.
TEST(Torrent, ItsLineIsReadByAJsonTool) {
    auto r = cli::run({SAMPLE_TORRENT});
    ASSERT_EQ(r.status, 0);
    cli::temp_dir dir;
    cli::write_file(dir.path("line"), r.out);
    std::string found;
    if (std::system("jq --version >/dev/null 2>&1") == 0) {
        found = output_of("jq -r '.info.name, (.info.files | map(.length) | join(\" \")), "
                          "((.info.pieces | ltrimstr(\"0x\") | length) / 40)' < " + dir.path("line"));
    } else {
        found = output_of("python3 -c 'import json, sys\n"
                          "i = json.load(sys.stdin)[\"info\"]\n"
                          "print(i[\"name\"]); print(\" \".join(str(f[\"length\"]) for f in i[\"files\"]))\n"
                          "print(len(i[\"pieces\"][2:]) // 40)' < " + dir.path("line"));
    }
    EXPECT_EQ(found, "sample-data\n19 8893 40000\n2\n");
}

}  // namespace
