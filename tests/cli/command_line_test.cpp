// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

using cli::options;
using cli::run;

const std::string trepix_help =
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

const std::string untrepix_help =
    "untrepix - write the bencoded values that trepix's lines stand for\n"
    "\n"
    "untrepix [--help] [--sort-keys] [FILE]...\n"
    "\n"
    "untrepix reads input from stdin if no input files are given. Otherwise the\n"
    "files are read in order. Each file is read as a sequence of JSON values, such\n"
    "as the lines trepix prints; each value is written to stdout as bencode.\n"
    "\n"
    "OPTIONS:\n"
    "\n"
    "-h/--help,      prints this text\n"
    "-s/--sort-keys, write every dictionary's keys in byte order, as BEP 3 asks\n";

enum program { trepix_, untrepix_ };

struct scan_case {
    program which;
    std::vector<std::string> args;
    std::string out, err;
    int status;
};

// Both programs' option scans and input walks. For trepix standard input
// holds "i1e" and the directory files named a, b, -t and - whose contents
// say which one was read; for untrepix standard input holds "7" and the
// files hold JSON.
TEST(CommandLine, OptionScan) {
    cli::temp_dir dirs[2];
    cli::write_file(dirs[trepix_].path("a"), "1:a");
    cli::write_file(dirs[trepix_].path("b"), "1:b");
    cli::write_file(dirs[trepix_].path("-t"), "2:-t");
    cli::write_file(dirs[trepix_].path("-"), "1:-");
    cli::write_file(dirs[untrepix_].path("a"), "1");
    cli::write_file(dirs[untrepix_].path("-"), "\"-\"");
    cli::write_file(dirs[untrepix_].path("bad"), "[1,\n true]");
    cli::write_file(dirs[untrepix_].path("cut"), "[1");
    const scan_case cases[] = {
        {trepix_, {}, "1\n", "", 0},
        {trepix_, {"--"}, "1\n", "", 0},
        {trepix_, {"-t"}, "i1e", "1\n", 0},
        {trepix_, {"--tee"}, "i1e", "1\n", 0},
        {trepix_, {"-t", "-t"}, "i1e", "1\n", 0},
        {trepix_, {"a"}, "\"a\"\n", "", 0},
        {trepix_, {"--", "-t"}, "\"-t\"\n", "", 0},
        {trepix_, {"a", "-t"}, "\"a\"\n\"-t\"\n", "", 0},
        {trepix_, {"-t", "a", "b"}, "1:a1:b", "\"a\"\n\"b\"\n", 0},
        {trepix_, {"--", "-"}, "\"-\"\n", "", 0},
        {trepix_, {"--", "--"}, "", "trepix: Unable to open --\n", 1},
        {trepix_, {"-h"}, trepix_help, "", 0},
        {trepix_, {"--help"}, trepix_help, "", 0},
        {trepix_, {"-t", "-h"}, trepix_help, "", 0},
        {trepix_, {"-h", "-x"}, trepix_help, "", 0},
        {trepix_, {"-h", "missing"}, trepix_help, "", 0},
        {trepix_, {"a", "-h"}, "\"a\"\n", "trepix: Unable to open -h\n", 1},
        {trepix_, {"-x", "-h"}, "", "trepix: Unknown option: -x\n", 1},
        {trepix_, {"-"}, "", "trepix: Unknown option: -\n", 1},
        {trepix_, {"---"}, "", "trepix: Unknown option: ---\n", 1},
        {trepix_, {"-T"}, "", "trepix: Unknown option: -T\n", 1},
        {trepix_, {"-H"}, "", "trepix: Unknown option: -H\n", 1},
        {trepix_, {"-th"}, "", "trepix: Unknown option: -th\n", 1},
        {trepix_, {"--te"}, "", "trepix: Unknown option: --te\n", 1},
        {trepix_, {"--tee=1"}, "", "trepix: Unknown option: --tee=1\n", 1},
        {trepix_, {"--helpx"}, "", "trepix: Unknown option: --helpx\n", 1},
        {trepix_, {"-t", "-q", "a"}, "", "trepix: Unknown option: -q\n", 1},
        {trepix_, {""}, "", "trepix: Unable to open \n", 1},
        {trepix_, {"a", "missing", "b"}, "\"a\"\n", "trepix: Unable to open missing\n", 1},
        {untrepix_, {}, "i7e", "", 0},
        {untrepix_, {"-h"}, untrepix_help, "", 0},
        {untrepix_, {"--help", "-x"}, untrepix_help, "", 0},
        {untrepix_, {"-x", "-h"}, "", "untrepix: Unknown option: -x\n", 1},
        {untrepix_, {"-t"}, "", "untrepix: Unknown option: -t\n", 1},
        {untrepix_, {"-s"}, "i7e", "", 0},
        {untrepix_, {"--sort-keys", "a", "-s"}, "i1e", "untrepix: Unable to open -s\n", 1},
        {untrepix_, {"-sh"}, "", "untrepix: Unknown option: -sh\n", 1},
        {untrepix_, {"-"}, "", "untrepix: Unknown option: -\n", 1},
        {untrepix_, {"a", "a"}, "i1ei1e", "", 0},
        {untrepix_, {"--", "-"}, "1:-", "", 0},
        {untrepix_, {"a", "-h"}, "i1e", "untrepix: Unable to open -h\n", 1},
        {untrepix_, {"a", "missing", "a"}, "i1e", "untrepix: Unable to open missing\n", 1},
        {untrepix_, {"bad", "a"}, "", "untrepix: bad:2:2: true, false and null have no bencode form\n", 255},
        // each file is a stream of its own
        {untrepix_, {"cut", "a"}, "", "untrepix: cut:1:3: unexpected end of input\n", 255},
        {untrepix_, {"a", "."}, "i1e", "untrepix: .: Is a directory\n", 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.which == trepix_ ? "trepix " : "untrepix ") + cli::shown(c.args));
        options opt;
        opt.program = c.which == trepix_ ? cli::trepix_path() : cli::untrepix_path();
        opt.input = c.which == trepix_ ? "i1e" : "7";
        opt.cwd = dirs[c.which].dir();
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

// An input that is the very file standard output goes to is refused before
// anything of it is read, named as given ("-" for standard input), in
// both modes: the inputs before it are done, the ones after it are not
// opened, and the run ends with status 1. Copying it in tee mode would
// read back what it writes until the disk is full.
TEST(CommandLine, AnInputThatIsTheOutputIsRefused) {
    cli::temp_dir dir;
    struct refusal {
        const char *command;  // run in the directory, trepix as $T
        const char *err;
        const char *out_file;  // what "out" holds afterwards
    };
    const refusal cases[] = {
        {"\"$T\" a out b >> out", "trepix: out: input file is output file\n", "i7e1\n"},
        {"\"$T\" -t a out b >> out", "1\ntrepix: out: input file is output file\n", "i7ei1e"},
        {"\"$T\" < out >> out", "trepix: -: input file is output file\n", "i7e"},
        {"\"$T\" -t < out >> out", "trepix: -: input file is output file\n", "i7e"},
        // The same file under another name is the same file.
        {"ln -f out other && \"$T\" other >> out", "trepix: other: input file is output file\n", "i7e"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(cli::status_beside_inputs(dir, c.command, "2> err"), "1\n");
        EXPECT_EQ(cli::read_file(dir.path("err")), c.err);
        EXPECT_EQ(cli::read_file(dir.path("out")), c.out_file);
    }
    // Another file, or a pipe, as standard output is no refusal.
    cli::write_file(dir.path("a"), "i1e");
    std::string ok = "cd '" + dir.dir() + "' && '" + cli::trepix_path() + "' a >> elsewhere && '" +
                     cli::trepix_path() + "' < a | cat > /dev/null";
    EXPECT_EQ(std::system(ok.c_str()), 0);
}

}  // namespace
