// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <chrono>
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
    options opt;
    opt.input = "i1ei2e";
    opt.env = {std::string("LD_PRELOAD=") + QUANDREL_STUB, "TREPIX_STUB=print-null"};
    auto r = run({"-t"}, opt);
    EXPECT_EQ(r.out, "i1e");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
}

}  // namespace
