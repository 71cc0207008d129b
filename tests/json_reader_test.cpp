// SPDX-License-Identifier: BSD-2-Clause
// The JSON reader against a reference built on Python's json, on random
// inputs: trepix's lines, and the same lines mutated by an adversary.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "command_output.hpp"
#include "json_reader.hpp"
#include "library_helpers.hpp"
#include "random_bencode.hpp"

namespace {

// The outcome of one conversion. When refused is true, out still holds what was written before the
// refusal, and the test compares that part too.
struct converted {
    bool refused = false;
    std::string out;
};

// Appends, so the pieces handed over during the feed and the finish join up in one string, in
// order.
int collect(void *context, const unsigned char *bytes, size_t n) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), n);
    return 0;
}

// Feeds the whole input in one call with a fresh reader, and finishes only if the feed went well,
// so a refusal from either step counts. The reader is freed on both paths.
converted convert(const std::string &input) {
    converted c;
    untrepix::json_reader *r = untrepix::json_reader_new();
    auto data = reinterpret_cast<const unsigned char *>(input.data());
    untrepix::outcome o = untrepix::json_reader_feed(r, data, input.size(), collect, &c.out);
    if (o == untrepix::outcome::ok) o = untrepix::json_reader_finish(r, collect, &c.out);
    c.refused = o != untrepix::outcome::ok;
    untrepix::json_reader_free(r);
    return c;
}

// Makes one to three edits of one byte each. The place may be the end of the string, where an
// insertion appends but an erasure or a replacement does nothing, so a string can come back
// unchanged.
std::string mutated(std::string s, std::mt19937_64 &rng) {
    static const char alphabet[] = "[]{}\",:0123456789-+.eE \n\t\\uxabfdDnrt/\x01\x7f\xc3\xa9\xed\xa0\xff";
    // The - 1 keeps the literal's closing NUL from being drawn.
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
        size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        char c = alphabet[rng() % (sizeof alphabet - 1)];
        switch (rng() % 3) {
        case 0: s.insert(at, 1, c); break;
        case 1:
            if (at < s.size()) s.erase(at, 1);
            break;
        default:
            if (at < s.size()) s[at] = c;
        }
    }
    return s;
}

TEST(JsonReader, AgreesWithPythonsJson) {
    if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    random_bencode::generator gen(43);
    std::mt19937_64 rng(47);
    std::vector<std::string> inputs;
    for (int i = 0; i < 3000; ++i) {
        std::string lines;
        for (int k = static_cast<int>(rng() % 3); k >= 0; --k) {
            decoded d = decode(gen.value(3));
            lines += text_of(d.value.get()) + (rng() % 2 ? "\n" : " ");
        }
        // One input in four stays as printed.
        inputs.push_back(i % 4 == 0 ? lines : mutated(lines, rng));
    }
    std::string framed;
    // Inputs may hold newlines themselves, so each goes after its length: "[1]\n" becomes
    // "4\n[1]\n".
    for (const auto &in : inputs) framed += std::to_string(in.size()) + "\n" + in;
    char path[] = "/tmp/json-reader-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before the command reads it.
    std::ofstream(path, std::ios::binary) << framed;
    std::string results = output_of("python3 " JSON_REFERENCE " < " + std::string(path));
    unlink(path);

    size_t at = 0, refused = 0;
    for (const auto &in : inputs) {
        SCOPED_TRACE(in);
        // Each answer is a refusal flag, a length, a newline and that many bytes. With "0 3\n[1]"
        // at 0, nl is 3, the output starts at 4 and the next answer at 7.
        size_t nl = results.find('\n', at);
        ASSERT_NE(nl, std::string::npos) << "the reference stopped early";
        int want_refused = 0;
        size_t want_len = 0;
        ASSERT_EQ(std::sscanf(results.c_str() + at, "%d %zu", &want_refused, &want_len), 2);
        std::string want = results.substr(nl + 1, want_len);
        at = nl + 1 + want_len;
        converted got = convert(in);
        EXPECT_EQ(got.refused, want_refused != 0);
        EXPECT_TRUE(got.out == want) << "got " << got.out << "\nwant " << want;
        refused += got.refused;
    }
    // Both outcomes are well represented.
    EXPECT_GT(refused, inputs.size() / 4);
    // With 3000 inputs, between 751 and 2699 must be refused.
    EXPECT_LT(refused, inputs.size() * 9 / 10);
}

}  // namespace
