// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "harness.hpp"

namespace {

using cli::options;
using cli::run;

const std::string three = "d3:cow3:moo4:spaml1:a1:bee" "i-7e" "5:hello";
const std::string three_text = "{\"cow\": \"moo\", \"spam\": [\"a\", \"b\"]}\n-7\n\"hello\"\n";

TEST(Tee, ValidValuesPassThroughUnchanged) {
    struct tee_case {
        std::string name, input, out, err;
        int status;
    };
    const tee_case cases[] = {
        {"three values", three, three, three_text, 0},
        {"garbage after values", three + "i1x" "e", three, three_text + "trepix: Invalid data stream at offset 2\n", 255},
        {"truncated last value", three + "l1:ai2", three, three_text + "trepix: Incomplete data in stream\n", 255},
        {"binary bytes", std::string("3:\0\n\xff", 5), std::string("3:\0\n\xff", 5), "\"0x000aff\"\n", 0},
        {"empty", "", "", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        options opt;
        opt.input = c.input;
        auto r = run({"--tee"}, opt);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(Tee, FileArgumentsAreCopiedInOrder) {
    cli::temp_dir dir;
    cli::write_file(dir.path("a"), three);
    cli::write_file(dir.path("b"), "le");
    auto r = run({"-t", dir.path("a"), dir.path("b")});
    EXPECT_EQ(r.out, three + "le");
    EXPECT_EQ(r.err, three_text + "[]\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Tee, LostCopyStillPrintsTheTextAndFails) {
    const options::out_kind kinds[] = {options::out_kind::closed, options::out_kind::path};
    for (auto kind : kinds) {
        SCOPED_TRACE(kind == options::out_kind::closed ? "closed" : "/dev/full");
        options opt;
        opt.input = three;
        opt.out = kind;
        opt.out_path = "/dev/full";
        auto r = run({"-t"}, opt);
        EXPECT_EQ(r.err, "{\"cow\": \"moo\", \"spam\": [\"a\", \"b\"]}\n");
        EXPECT_EQ(r.status, 255);
    }
}

TEST(Tee, BytesOfEachValueStandBeforeItsTextLine) {
    cli::temp_dir dir;
    options opt;
    opt.input = three;
    opt.out = options::out_kind::merged;
    auto r = run({"-t"}, opt);
    EXPECT_EQ(r.err,
              "d3:cow3:moo4:spaml1:a1:bee{\"cow\": \"moo\", \"spam\": [\"a\", \"b\"]}\n"
              "i-7e-7\n"
              "5:hello\"hello\"\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Tee, LargeValueReachesASlowReaderWhole) {
    std::string big = "l";
    for (int i = 0; big.size() < (6u << 20); ++i) big += "20:" + std::string(20, static_cast<char>('a' + i % 26));
    big += "e";
    options opt;
    opt.input = big;
    int chunks = 0;
    opt.after_out_chunk = [&chunks] {
        if (++chunks % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto r = run({"-t"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == big) << "copy of " << r.out.size() << " bytes, expected " << big.size();
    EXPECT_EQ(r.err.size(), (big.size() - 2) / 23 * 24 + 1);
}

TEST(Tee, UnprintableValueIsCopiedWithoutItsTextLine) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    options opt;
    opt.input = "i1ei2e";
    opt.env = {std::string("LD_PRELOAD=") + QUANDREL_STUB, "TREPIX_STUB=print-null"};
    auto r = run({"-t"}, opt);
    EXPECT_EQ(r.out, "i1e");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
}

// With the copy and the lines in different files, both are held and
// written a buffer at a time, and what anyone sees is what writing value by
// value gives: standard output filling up part way through the copy of
// value f leaves the copies before it whole, and the lines of values 0
// to f, its own included; nothing after it.
TEST(Tee, HeldCopiesAndLinesStopAtTheValueWhoseCopyIsLost) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    std::string input, lines;
    std::vector<size_t> ends;
    for (int i = 0; i < 30000; ++i) {
        input += "i" + std::to_string(i) + "e";
        lines += std::to_string(i) + "\n";
        ends.push_back(input.size());
    }
    for (size_t limit : {size_t{0}, size_t{1}, size_t{70000}, size_t{131072}, input.size() - 1}) {
        SCOPED_TRACE(limit);
        size_t failed = 0;
        while (ends[failed] <= limit) ++failed;
        options opt;
        opt.input = input;
        opt.env = {std::string("LD_PRELOAD=") + READ_SHIM, "TREPIX_SHIM_OUT_LIMIT=" + std::to_string(limit)};
        auto r = run({"--tee"}, opt);
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(r.out == input.substr(0, limit)) << r.out.size() << " bytes copied";
        size_t line_end = 0;
        for (size_t i = 0; i <= failed; ++i) line_end = lines.find('\n', line_end) + 1;
        EXPECT_TRUE(r.err == lines.substr(0, line_end)) << "lines up to " << r.err.substr(r.err.size() > 20 ? r.err.size() - 20 : 0);
    }
    // Nothing lost: all the copies and all the lines.
    options opt;
    opt.input = input;
    opt.env = {std::string("LD_PRELOAD=") + READ_SHIM, "TREPIX_SHIM_WRITE_LOG=/dev/null"};
    auto r = run({"--tee"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == input);
    EXPECT_TRUE(r.err == lines);
}


// In tee mode the lines are an output as well: an input that is the file
// standard error goes to is refused before anything of it is read, as one
// that is standard output's file is, named as given ("-" for standard
// input); the inputs before it are done and the run ends with status 1.
// Without --tee standard error only takes messages, and nothing is refused.
TEST(Tee, AnInputThatIsTheLinesFileIsRefused) {
    cli::temp_dir dir;
    struct refusal {
        const char *command;  // run in the directory, trepix as $T
        const char *status;
        const char *copy;      // what standard output, "copy", holds afterwards
        const char *out_file;  // what "out" holds afterwards
    };
    const refusal cases[] = {
        {"\"$T\" -t a out b > copy 2>> out", "1\n", "i1e", "i7e1\ntrepix: out: input file is output file\n"},
        {"\"$T\" -t < out > copy 2>> out", "1\n", "", "i7etrepix: -: input file is output file\n"},
        {"ln -f out other && \"$T\" -t other > copy 2>> out", "1\n", "", "i7etrepix: other: input file is output file\n"},
        {"\"$T\" a out b > copy 2>> out", "0\n", "1\n7\n2\n", "i7e"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(cli::status_beside_inputs(dir, c.command), c.status);
        EXPECT_EQ(cli::read_file(dir.path("copy")), c.copy);
        EXPECT_EQ(cli::read_file(dir.path("out")), c.out_file);
    }
}

}  // namespace
