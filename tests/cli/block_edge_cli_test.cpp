// SPDX-License-Identifier: BSD-2-Clause
// The values that first ran a text past the end of the decoder's blocks,
// through the tool as a user runs it: from a file, through a pipe, and
// with --tee. Each prints its text whole, and nothing else.
#include <gtest/gtest.h>

#include "block_edge_values.hpp"
#include "harness.hpp"

namespace {

TEST(BlockEdge, TheReproducersPrintTheirTextFromAFileAPipeAndWithTee) {
    cli::temp_dir dir;
    for (const block_edge::piece &value : {block_edge::one_shot_reproducer(), block_edge::decoder_reproducer()}) {
        const std::string &v = value.bytes;
        SCOPED_TRACE(std::to_string(v.size()) + " bytes");
        cli::write_file(dir.path("value"), v);
        cli::options piped;
        piped.input = v;
        const cli::result from_file = cli::run({dir.path("value")});
        const cli::result from_pipe = cli::run({}, piped);
        const cli::result tee = cli::run({"--tee", dir.path("value")});
        for (const cli::result *r : {&from_file, &from_pipe, &tee}) {
            EXPECT_EQ(r->status, 0);
            EXPECT_EQ(r->signal, 0);
        }
        EXPECT_EQ(from_file.out, value.text + "\n");
        EXPECT_EQ(from_file.err, "");
        EXPECT_EQ(from_pipe.out, from_file.out);
        EXPECT_EQ(from_pipe.err, "");
        EXPECT_EQ(tee.out, v);
        EXPECT_EQ(tee.err, from_file.out);
    }
}

}  // namespace
