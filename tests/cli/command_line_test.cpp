// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

using cli::options;
using cli::run;

const std::string help =
    "trepix - print bencoded objects on the standard output\n"
    "\n"
    "trepix [--help] [--tee] [FILE]...\n"
    "\n"
    "trepix reads input from stdin if no input files are given. Otherwise the files\n"
    "are read in order. Each file is interpreted as a sequence of bencoded objects.\n"
    "Object are decoded and printed.\n"
    "\n"
    "OPTIONS:\n"
    "\n"
    "-h/--help, prints this text\n"
    "-t/--tee,  copy stream directly from file to stdout and print a decoded copy\n"
    "           on stderr\n";

struct scan_case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
};

// Standard input holds "i1e"; the directory holds files named a, b, -t
// and - whose contents say which one was read.
TEST(CommandLine, OptionScan) {
    cli::temp_dir dir;
    cli::write_file(dir.path("a"), "1:a");
    cli::write_file(dir.path("b"), "1:b");
    cli::write_file(dir.path("-t"), "2:-t");
    cli::write_file(dir.path("-"), "1:-");
    const scan_case cases[] = {
        {{}, "1\n", "", 0},
        {{"--"}, "1\n", "", 0},
        {{"-t"}, "i1e", "1\n", 0},
        {{"--tee"}, "i1e", "1\n", 0},
        {{"-t", "-t"}, "i1e", "1\n", 0},
        {{"a"}, "\"a\"\n", "", 0},
        {{"--", "-t"}, "\"-t\"\n", "", 0},
        {{"a", "-t"}, "\"a\"\n\"-t\"\n", "", 0},
        {{"-t", "a", "b"}, "1:a1:b", "\"a\"\n\"b\"\n", 0},
        {{"--", "-"}, "\"-\"\n", "", 0},
        {{"--", "--"}, "", "trepix: Unable to open --\n", 1},
        {{"-h"}, help, "", 0},
        {{"--help"}, help, "", 0},
        {{"-t", "-h"}, help, "", 0},
        {{"-h", "-x"}, help, "", 0},
        {{"-h", "missing"}, help, "", 0},
        {{"a", "-h"}, "\"a\"\n", "trepix: Unable to open -h\n", 1},
        {{"-x", "-h"}, "", "trepix: Unknown option: -x\n", 1},
        {{"-"}, "", "trepix: Unknown option: -\n", 1},
        {{"---"}, "", "trepix: Unknown option: ---\n", 1},
        {{"-T"}, "", "trepix: Unknown option: -T\n", 1},
        {{"-H"}, "", "trepix: Unknown option: -H\n", 1},
        {{"-th"}, "", "trepix: Unknown option: -th\n", 1},
        {{"--te"}, "", "trepix: Unknown option: --te\n", 1},
        {{"--tee=1"}, "", "trepix: Unknown option: --tee=1\n", 1},
        {{"--helpx"}, "", "trepix: Unknown option: --helpx\n", 1},
        {{"-t", "-q", "a"}, "", "trepix: Unknown option: -q\n", 1},
        {{""}, "", "trepix: Unable to open \n", 1},
        {{"a", "missing", "b"}, "\"a\"\n", "trepix: Unable to open missing\n", 1},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        options opt;
        opt.input = "i1e";
        opt.cwd = dir.dir();
        auto r = run(c.args, opt);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(CommandLine, FilesAreReadInOrderAsSeparateStreams) {
    cli::temp_dir dir;
    cli::write_file(dir.path("one"), "i1ei2e");
    cli::write_file(dir.path("empty"), "");
    cli::write_file(dir.path("two"), "l1:xe");
    cli::write_file(dir.path("half"), "l1:x");
    cli::write_file(dir.path("rest"), "e");

    auto r = run({dir.path("one"), dir.path("empty"), dir.path("two"), dir.path("one")});
    EXPECT_EQ(r.out, "1\n2\n[\"x\"]\n1\n2\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // A value cannot begin in one file and end in the next.
    r = run({dir.path("half"), dir.path("rest")});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trepix: Incomplete data in stream\n");
    EXPECT_EQ(r.status, 255);
}

TEST(CommandLine, AFailedInputStopsTheRunBeforeLaterFilesAreOpened) {
    cli::temp_dir dir;
    cli::write_file(dir.path("good"), "i1e");
    cli::write_file(dir.path("bad"), "i1ex");
    // Were "missing" opened, its message would show.
    auto r = run({dir.path("good"), dir.path("bad"), dir.path("missing"), dir.path("good")});
    EXPECT_EQ(r.out, "1\n1\n");
    EXPECT_EQ(r.err, "trepix: Invalid data stream at offset 0\n");
    EXPECT_EQ(r.status, 255);
}

}  // namespace
