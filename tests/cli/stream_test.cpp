// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "bencode_string.hpp"
#include "harness.hpp"

namespace {

using cli::options;
using cli::run;

struct read_call {
    long asked, returned;
};

std::vector<read_call> read_log(const std::string &path) {
    std::istringstream in(cli::read_file(path));
    std::vector<read_call> calls;
    read_call c;
    while (in >> c.asked >> c.returned) calls.push_back(c);
    return calls;
}

std::vector<std::string> shim_env(const std::string &log, const std::string &mode = "") {
    std::vector<std::string> env{std::string("LD_PRELOAD=") + READ_SHIM, "TREPIX_SHIM_READ_LOG=" + log};
    if (!mode.empty()) env.push_back("TREPIX_SHIM_READ_MODE=" + mode);
    return env;
}

// A byte string whose encoding is exactly total bytes long.
std::string string_of(size_t total) {
    for (size_t n = total; n > 0; --n)
        if (std::to_string(n).size() + 1 + n == total) return bencode_string(std::string(n, 'z'));
    return "";
}

TEST(Stream, SeveralValuesInOneReadArePrintedBeforeTheNextRead) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    cli::temp_dir dir;
    cli::write_file(dir.path("in"), "i1e4:spamled1:ai-5ee");
    options opt;
    opt.env = shim_env(dir.path("log"));
    auto r = run({dir.path("in")}, opt);
    EXPECT_EQ(r.out, "1\n\"spam\"\n[]\n{\"a\": -5}\n");
    EXPECT_EQ(r.status, 0);
    auto log = read_log(dir.path("log"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].returned, 20);
    EXPECT_EQ(log[1].returned, 0);
}

TEST(Stream, BufferDoublesOnlyWhenFull) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    struct sizes {
        size_t value;
        std::vector<long> asked;
    };
    const sizes cases[] = {
        {10000, {4096, 4096, 8192, 16384}},
        {4096, {4096, 4096}},
        {4097, {4096, 4096, 8192}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        cli::temp_dir dir;
        std::string value = string_of(c.value);
        ASSERT_EQ(value.size(), c.value);
        cli::write_file(dir.path("in"), value);
        options opt;
        opt.env = shim_env(dir.path("log"));
        opt.count_only = true;
        auto r = run({dir.path("in")}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out_bytes, c.value - (value.find(':') + 1) + 3);  // quotes and newline
        std::vector<long> asked;
        for (auto call : read_log(dir.path("log"))) asked.push_back(call.asked);
        EXPECT_EQ(asked, c.asked);
    }
}

// The bytes left after each value must not be moved once per value: after
// a large value has grown the buffer, one read brings thousands of small
// ones, and moving the rest of them after each would cost time in the square
// of their number. Counted, not timed: all the bytes moved stay within the
// size of the input.
TEST(Stream, SmallValuesAfterALargeOneAreNotMovedOneByOne) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    cli::temp_dir dir;
    std::string input = string_of(1 << 20);
    for (int i = 0; i < 5000; ++i) input += "d1:ai" + std::to_string(i) + "e1:b20:" + std::string(20, 'q') + "e";
    cli::write_file(dir.path("in"), input);
    options opt;
    opt.env = {std::string("LD_PRELOAD=") + READ_SHIM, "TREPIX_SHIM_MOVE_LOG=" + dir.path("moved")};
    opt.count_only = true;
    auto r = run({dir.path("in")}, opt);
    EXPECT_EQ(r.status, 0);
    std::string moved = cli::read_file(dir.path("moved"));
    ASSERT_FALSE(moved.empty());
    EXPECT_LE(std::stoull(moved), input.size());
}

// A value whose text cannot be made ends the stream with no message; the
// lines of the values before it stay printed, held ones included.
TEST(Stream, AnUnprintableValueKeepsTheLinesBeforeIt) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    options opt;
    opt.input = "i1ei2ei3e";
    opt.env = {std::string("LD_PRELOAD=") + QUANDREL_STUB, "TREPIX_STUB=print-null", "TREPIX_STUB_AFTER=1"};
    auto r = run({}, opt);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
}

// A read from a regular file never waits, so what is written waits for a
// full output buffer rather than going out before every read: a file read
// 4 KiB at a time costs a write per 64 KiB of text, not one per read. So
// does the copy of --tee when the lines go elsewhere, not one per value.
TEST(Stream, AFileIsWrittenAFullBufferAtATime) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    cli::temp_dir dir;
    std::string input;
    for (int i = 0; i < 20000; ++i) input += "d1:ai" + std::to_string(i) + "e1:b10:" + std::string(10, 'q') + "e";
    cli::write_file(dir.path("in"), input);
    EXPECT_GT(input.size() / 4096, 100u);  // so that a write before each read would show
    for (bool tee : {false, true}) {
        SCOPED_TRACE(tee ? "tee" : "print");
        options opt;
        opt.env = {std::string("LD_PRELOAD=") + READ_SHIM, "TREPIX_SHIM_WRITE_LOG=" + dir.path("writes")};
        auto r = run(tee ? std::vector<std::string>{"--tee", dir.path("in")} : std::vector<std::string>{dir.path("in")}, opt);
        ASSERT_EQ(r.status, 0);
        if (tee) {
            EXPECT_TRUE(r.out == input);
        }
        std::string writes = cli::read_file(dir.path("writes"));
        ASSERT_FALSE(writes.empty());
        EXPECT_LE(std::stoul(writes), r.out.size() / 65536 + 2) << r.out.size() << " bytes";
    }
}

// A large value's pages in the buffer are given back before its text is
// made; the bytes that follow it in the same read, on the same page among
// them, must come through as they were, to the text and to the tee copy.
TEST(Stream, BytesAfterAGivenBackValueAreKept) {
    for (size_t size : {size_t{1} << 20, (size_t{3} << 20) + 1234}) {
        for (bool tee : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (tee ? " --tee" : ""));
            cli::temp_dir dir;
            std::string large = string_of(size), input = large, lines;
            std::string payload = large.substr(large.find(':') + 1);
            lines = "\"" + payload + "\"\n";
            for (int i = 0; i < 300; ++i) {
                input += "l4:spami" + std::to_string(i) + "ee";
                lines += "[\"spam\", " + std::to_string(i) + "]\n";
            }
            cli::write_file(dir.path("in"), input);
            std::vector<std::string> args{dir.path("in")};
            if (tee) args.insert(args.begin(), "--tee");
            auto r = run(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(tee ? r.out == input && r.err == lines : r.out == lines);
        }
    }
}

// A value that outgrows a mebibyte asks for a wider pipe, so that the rest
// of it comes in fewer reads; a long stream of small values leaves the pipe
// as its writer made it. The writer looks once all its bytes are in the
// pipe, by which time the tool has read all but a pipe's worth of them.
TEST(Stream, OnlyALargeValueWidensItsPipe) {
#if defined(F_GETPIPE_SZ)
    for (size_t large : {size_t{0}, size_t{2} << 20}) {
        SCOPED_TRACE(large);
        std::string input = large ? string_of(large) : "";
        size_t lines = large ? 1 : 0;
        while (input.size() < large + (size_t{4} << 20)) {
            input += "i" + std::to_string(lines) + "e";
            ++lines;
        }
        int before = -1, after = -1;
        options opt;
        opt.feeder = [&](int fd) {
            before = fcntl(fd, F_GETPIPE_SZ);
            cli::write_all(fd, input);
            after = fcntl(fd, F_GETPIPE_SZ);
            close(fd);
        };
        opt.count_only = true;
        auto r = run({}, opt);
        EXPECT_EQ(r.status, 0);
        ASSERT_GT(before, 0);
        if (before >= 1 << 20) GTEST_SKIP() << "pipes here are already as wide as the tool asks";
        EXPECT_EQ(after, large ? 1 << 20 : before);
    }
#else
    GTEST_SKIP() << "pipes here have no size to ask for";
#endif
}

struct failure_case {
    std::string name, input, out, err;
};

TEST(Stream, FailuresKeepWhatWasPrintedAndReportOnce) {
    const failure_case cases[] = {
        {"empty", "", "", ""},
        {"invalid after values", "i1ei2eli1exe", "1\n2\n", "trepix: Invalid data stream at offset 4\n"},
        {"invalid first byte", "x", "", "trepix: Invalid data stream at offset 0\n"},
        {"truncated last value", "i1el1:a", "1\n", "trepix: Incomplete data in stream\n"},
        {"truncated string", "i1e10:abc", "1\n", "trepix: Incomplete data in stream\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        options opt;
        opt.input = c.input;
        auto r = run({}, opt);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 255);
    }
}

TEST(Stream, MessageFollowsTheLinesBeforeItOnASharedFile) {
    options opt;
    opt.input = "i1ei2ei3ex";
    opt.out = options::out_kind::merged;
    auto r = run({}, opt);
    EXPECT_EQ(r.err, "1\n2\n3\ntrepix: Invalid data stream at offset 0\n");
    EXPECT_EQ(r.status, 255);
}

TEST(Stream, ReadErrorIsReportedWithTheSystemText) {
    cli::temp_dir dir;
    auto r = run({dir.dir()});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trepix: Unexpected error in data stream (Is a directory)\n");
    EXPECT_EQ(r.status, 255);
}

// Interrupted, would-block and one-byte reads give the output of one read.
TEST(Stream, ReadQuirksDoNotChangeTheOutput) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    const std::string input = "d3:cow3:moo4:spaml1:a1:bee" "i-42e" "10:0123456789" "lli1eee" "i1ex";
    options whole;
    whole.input = input;
    auto expected = run({}, whole);
    ASSERT_EQ(expected.status, 255);
    ASSERT_NE(expected.out, "");
    for (std::string mode : {"eintr", "eagain", "onebyte"}) {
        SCOPED_TRACE(mode);
        cli::temp_dir dir;
        options opt;
        opt.input = input;
        opt.env = shim_env(dir.path("log"), mode);
        auto r = run({}, opt);
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_EQ(r.status, expected.status);
        auto log = read_log(dir.path("log"));
        long failed = 0, longest = 0;
        for (auto c : log) {
            failed += c.returned < 0;
            longest = std::max(longest, c.returned);
        }
        if (mode == "onebyte") {
            EXPECT_EQ(longest, 1);
        } else {
            EXPECT_GT(failed, 0);
        }
    }
}

// A non-blocking input that has nothing to give is waited for, not polled
// in a loop: a pause of the writer costs a handful of reads, not millions.
TEST(Stream, WouldBlockWaitsForData) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    cli::temp_dir dir;
    options opt;
    opt.nonblocking_input = true;
    opt.env = shim_env(dir.path("log"));
    opt.feeder = [](int fd) {
        auto put = [fd](const char *s) {
            if (write(fd, s, strlen(s)) < 0) {
            }
        };
        put("i1e");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        put("i2e");
        close(fd);
    };
    auto r = run({}, opt);
    EXPECT_EQ(r.out, "1\n2\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(read_log(dir.path("log")).size(), 20u);
}

bool wait_for_reads_with_data(const std::string &log, size_t count) {
    for (int i = 0; i < 1000; ++i) {
        size_t n = 0;
        for (auto c : read_log(log)) n += c.returned > 0;
        if (n >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Stream, ValueSplitAcrossReadsIsPrintedOnceWhenComplete) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    cli::temp_dir dir;
    cli::live t({}, shim_env(dir.path("log")));
    t.send("d3:cow3:m");
    ASSERT_TRUE(wait_for_reads_with_data(dir.path("log"), 1));
    t.send("oo4:spaml1:a1:");
    ASSERT_TRUE(wait_for_reads_with_data(dir.path("log"), 2));
    t.send("bee");
    std::string line;
    ASSERT_TRUE(t.read_line(line));
    EXPECT_EQ(line, R"({"cow": "moo", "spam": ["a", "b"]})");
    EXPECT_EQ(t.wait(), 0);
}

TEST(Stream, EachLineAppearsBeforeTheNextInputArrives) {
    cli::live t({});
    std::string line;
    for (int i = 0; i < 3; ++i) {
        t.send("li" + std::to_string(i) + "ee");
        ASSERT_TRUE(t.read_line(line)) << "no line while the input stays open";
        EXPECT_EQ(line, "[" + std::to_string(i) + "]");
    }
    EXPECT_EQ(t.wait(), 0);
}

// Bytes that a pipe is known to hold are read without asking again
// whether a read may wait; once they are all read, the lines held so far go
// out before the read that waits. Read a byte at a time here, one batch of
// values is many reads of what the pipe was found to hold.
TEST(Stream, LinesHeldWhileThePipeHoldsBytesGoOutBeforeItRunsDry) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    cli::temp_dir dir;
    cli::live t({}, shim_env(dir.path("log"), "onebyte"));
    std::string line;
    for (int batch = 0; batch < 2; ++batch) {
        t.send("li0eeli1eeli2ee");
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(t.read_line(line)) << "no line while the input stays open";
            EXPECT_EQ(line, "[" + std::to_string(i) + "]");
        }
    }
    EXPECT_EQ(t.wait(), 0);
}

TEST(Stream, WriteFailuresOfTextLinesFailTheStream) {
    cli::temp_dir dir;
    cli::write_file(dir.path("in"), "i1ei2e");
    options full;
    full.out = options::out_kind::path;
    full.out_path = "/dev/full";
    auto r = run({dir.path("in")}, full);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");

    options closed;
    closed.out = options::out_kind::closed;
    r = run({dir.path("in")}, closed);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
}

TEST(Stream, DecoderOutOfMemoryIsReportedAsSuch) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    options opt;
    opt.input = "i1e";
    opt.env = {std::string("LD_PRELOAD=") + QUANDREL_STUB, "TREPIX_STUB=nomem"};
    auto r = run({}, opt);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trepix: Out of memory\n");
    EXPECT_EQ(r.status, 255);
}

// The values before the broken answer keep their lines, in both modes.
TEST(Stream, BrokenLibraryContractAborts) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    const std::pair<std::string, std::string> cases[] = {
        {"zero-off", "off > 0"},
        {"past-end", "off <= *size"},
    };
    for (const auto &[mode, expression] : cases) {
        for (bool tee : {false, true}) {
            SCOPED_TRACE(mode + (tee ? " tee" : ""));
            options opt;
            opt.input = "i1ei2ei3e";
            opt.env = {std::string("LD_PRELOAD=") + QUANDREL_STUB, "TREPIX_STUB=" + mode, "TREPIX_STUB_AFTER=2"};
            auto r = run(tee ? std::vector<std::string>{"-t"} : std::vector<std::string>{}, opt);
            EXPECT_EQ(r.signal, SIGABRT);
            EXPECT_NE(r.err.find(expression), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(mode == "zero-off" ? "process" : "shift_buffer"), std::string::npos);
            EXPECT_EQ(r.out, tee ? "i1ei2e" : "1\n2\n");
            if (tee) {
                EXPECT_EQ(r.err.substr(0, 4), "1\n2\n");
            }
        }
    }
}

// No answer waits for bytes that cannot change it: a dictionary that ends
// after a key is invalid at its 'e', though a value of 5000 bytes could
// have followed, from a file, through a pipe in pieces, and in tee mode.
TEST(Stream, AnErrorIsSeenAtTheByteThatDecidesIt) {
    const std::string input = "d5000:" + std::string(5000, 'a') + "e";
    cli::temp_dir dir;
    cli::write_file(dir.path("in"), input);
    for (bool tee : {false, true}) {
        SCOPED_TRACE(tee ? "tee" : "print");
        std::vector<std::string> args;
        if (tee) args.push_back("-t");
        auto file_args = args;
        file_args.push_back(dir.path("in"));
        options pieces;
        pieces.feeder = cli::feed_in_pieces(input, {1, 700, 700, 0, 0, 1, std::chrono::milliseconds(2)});
        for (const auto &r : {run(file_args), run(args, pieces)}) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "trepix: Invalid data stream at offset 5006\n");
            EXPECT_EQ(r.status, 255);
        }
    }
}

// On a live pipe the message comes as soon as the byte that decides it,
// while the producer still holds the pipe open.
TEST(Stream, ALivePipeHearsOfAnErrorBeforeItsProducerEnds) {
    bool reader_gone = false;
    options opt;
    opt.feeder = [&reader_gone](int fd) {
        auto put = [fd](const char *s) { return write(fd, s, strlen(s)) > 0; };
        put("d3:");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        put("keye");
        // The producer stays for up to 10 s, and sees the tool go.
        for (int i = 0; i < 1000 && !reader_gone; ++i) {
            pollfd p{fd, POLLOUT, 0};
            reader_gone = poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP));
            if (!reader_gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close(fd);
    };
    auto r = run({"-t"}, opt);
    EXPECT_TRUE(reader_gone) << "the tool waited for the producer to end";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trepix: Invalid data stream at offset 6\n");
    EXPECT_EQ(r.status, 255);
}

// A reader that pauses, on pipes that another program made non-blocking:
// the tool waits for room, and every byte arrives once, in both modes.
TEST(Stream, NonBlockingOutputLosesNothing) {
    std::string input;
    for (int i = 0; input.size() < (2u << 20); ++i)
        input += "d2:id20:" + std::string(20, static_cast<char>(i)) + "1:ti" + std::to_string(i) + "ee";
    cli::temp_dir dir;
    cli::write_file(dir.path("in"), input);
    for (bool tee : {false, true}) {
        SCOPED_TRACE(tee ? "tee" : "print");
        std::vector<std::string> args;
        if (tee) args.push_back("-t");
        args.push_back(dir.path("in"));
        auto expected = run(args);
        ASSERT_EQ(expected.status, 0);
        options opt;
        opt.nonblocking_output = true;
        int chunks = 0;
        opt.after_out_chunk = [&chunks] {
            if (++chunks % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        auto r = run(args, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == expected.out) << "standard output differs";
        EXPECT_TRUE(r.err == expected.err) << "standard error differs";
    }
}

#ifndef TREPIX_SANITIZED
// Sanitizers reserve far more address space than these limits allow, and
// multiply the memory that the large case takes.

TEST(Stream, RefusedGrowthIsReportedAsOutOfMemory) {
    if (cli::emulated()) GTEST_SKIP() << "qemu needs more address space than the limit leaves";
    options opt;
    opt.address_space_limit = 96ul << 20;
    opt.feeder = [](int fd) {
        std::string chunk(1 << 20, 'x');
        std::string head = "900000000:";
        if (write(fd, head.data(), head.size()) < 0) return close(fd), void();
        for (int i = 0; i < 200; ++i)
            if (write(fd, chunk.data(), chunk.size()) < 0) break;
        close(fd);
    };
    auto r = run({}, opt);
    EXPECT_EQ(r.err, "trepix: Out of memory\n");
    EXPECT_EQ(r.status, 255);
}

TEST(Stream, TextLineLongerThanTwoGibibytesIsWrittenWhole) {
    // A 1 GiB string and its 2 GiB line do not fit beside each other in a
    // 32-bit address space, where the tool says "Out of memory" instead.
    if (sizeof(size_t) < 8) GTEST_SKIP() << "needs a 64-bit address space";
    static constexpr size_t payload = 1075000000;  // binary: every byte prints as 2 characters
    options opt;
    opt.count_only = true;
    opt.feeder = [](int fd) {
        std::string head = std::to_string(payload) + ":";
        std::string chunk(1 << 20, '\xff');
        bool ok = write(fd, head.data(), head.size()) > 0;
        for (size_t left = payload; ok && left > 0;) {
            size_t n = std::min(left, chunk.size());
            ssize_t w = write(fd, chunk.data(), n);
            ok = w > 0;
            if (ok) left -= static_cast<size_t>(w);
        }
        close(fd);
    };
    auto r = run({}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out_bytes, payload * 2 + 5);  // "0x, the digits, " and the newline
    EXPECT_EQ(r.out.substr(r.out.size() - 6), "ffff\"\n");
}
#endif

}  // namespace
