// SPDX-License-Identifier: BSD-2-Clause
// Random streams cut into random pieces on a pipe must give exactly what
// the same stream gives when read in one piece, in both modes; and what
// the tool prints must be what a plain reading of its contract gives.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include <unistd.h>

#include "library_helpers.hpp"
#include "random_bencode.hpp"
#include "harness.hpp"

namespace {

// The tool's contract followed the plain way, read by read: the buffer
// starts at 4096 bytes and doubles when a value fills it, each read asks
// for the room left and gets at most the next of the sizes, and after every
// read the value is decoded again from its first byte.
cli::result reference_for(const std::string &stream, const std::vector<size_t> &sizes, bool tee) {
    cli::result r;
    size_t capacity = 4096, held = 0, at = 0, next_read = 0;
    auto fail = [&r](const std::string &message) {
        r.err += message;
        r.status = 255;
        return r;
    };
    for (size_t k = 0;; ++k) {
        if (held == capacity) capacity *= 2;
        size_t n = std::min(capacity - held, stream.size() - next_read);
        if (k < sizes.size()) n = std::min(n, sizes[k]);
        if (n == 0) {
            if (held > 0) return fail("trepix: Incomplete data in stream\n");
            r.status = 0;
            return r;
        }
        next_read += n;
        held += n;
        for (;;) {
            decoded d = decode(std::string_view(stream).substr(at, held));
            if (!d.value && d.error == QDL_ERR_INCOMPLETE) break;
            if (!d.value) return fail("trepix: Invalid data stream at offset " + std::to_string(d.off) + "\n");
            std::string line = text_of(d.value.get()) + "\n";
            if (tee) {
                r.out += stream.substr(at, d.off);
                r.err += line;
            } else {
                r.out += line;
            }
            at += d.off;
            held -= d.off;
        }
    }
}

std::string random_stream(random_bencode::generator &gen, std::mt19937_64 &rng) {
    std::string s;
    int values = static_cast<int>(rng() % 12);
    for (int i = 0; i < values; ++i) {
        switch (rng() % 8) {
        case 0: {  // large enough for the tool to decode it in pieces
            std::string big = "l";
            while (big.size() < 70000 + rng() % 70000) big += gen.value(2);
            s += big + "e";
            break;
        }
        case 1: {
            size_t n = 65536 + rng() % 200000;
            s += std::to_string(n) + ":" + std::string(n, static_cast<char>(rng()));
            break;
        }
        default: s += gen.value();
        }
    }
    switch (rng() % 4) {
    case 0: break;  // ends cleanly
    case 1: s += "x"; break;
    case 2: {  // a value cut short
        std::string v = gen.value();
        s += v.substr(0, v.size() - 1 - rng() % v.size() / 2);
        break;
    }
    default: {  // a large value that goes wrong deep inside
        std::string big = "l";
        while (big.size() < 100000) big += gen.value(2);
        s += big + "i-0e";
    }
    }
    return s;
}

TEST(Equivalence, PiecesOnAPipeGiveWhatOnePieceGives) {
    random_bencode::generator gen(7);
    std::mt19937_64 rng(11);
    cli::temp_dir dir;
    for (int round = 0; round < 24; ++round) {
        std::string stream = random_stream(gen, rng);
        cli::write_file(dir.path("in"), stream);
        uint64_t seed = rng();
        for (bool tee : {false, true}) {
            SCOPED_TRACE("round " + std::to_string(round) + (tee ? " tee" : ""));
            std::vector<std::string> args;
            if (tee) args.push_back("-t");
            auto whole = cli::run([&] { auto a = args; a.push_back(dir.path("in")); return a; }());
            auto model = reference_for(stream, {}, tee);
            EXPECT_EQ(whole.status, model.status);
            EXPECT_EQ(whole.err, model.err);
            EXPECT_TRUE(whole.out == model.out) << "standard output of the file differs";
            cli::options opt;
            // Mostly small pieces, now and then a large one, and pauses
            // that let the tool wait on an empty pipe.
            opt.feeder = cli::feed_in_pieces(stream, {seed, 1, 64, 4, 100000, 16, std::chrono::microseconds(200)});
            auto pieces = cli::run(args, opt);
            EXPECT_EQ(pieces.status, whole.status);
            EXPECT_EQ(pieces.err, whole.err);
            EXPECT_TRUE(pieces.out == whole.out) << "standard output differs";
        }
    }
}

// What an adversary does to a stream: cuts it short, inserts garbage,
// changes a string's length, drops a closing 'e'.
std::string mutated(std::string s, std::mt19937_64 &rng) {
    for (int k = static_cast<int>(rng() % 3); k > 0 && !s.empty(); --k) {
        size_t at = rng() % s.size();
        switch (rng() % 4) {
        case 0: s.resize(at); break;
        case 1: s.insert(at, 1, "xe:0-9ild"[rng() % 9]); break;
        case 2: {
            size_t colon = s.find(':', at);
            if (colon != std::string::npos && colon > 0 && s[colon - 1] >= '0' && s[colon - 1] <= '9')
                s[colon - 1] = static_cast<char>('0' + rng() % 10);
            break;
        }
        default: {
            size_t e = s.find('e', at);
            if (e != std::string::npos) s.erase(e, 1);
        }
        }
    }
    return s;
}

TEST(Equivalence, EveryReadGivesWhatThePlainReadingGives) {
    TREPIX_SKIP_UNLESS_PRELOADED();
    random_bencode::generator gen(13);
    std::mt19937_64 rng(17);
    cli::temp_dir dir;
    for (int round = 0; round < 40; ++round) {
        std::string stream;
        for (int i = static_cast<int>(rng() % 8); i > 0; --i) stream += rng() % 6 ? gen.value() : gen.value(8);
        if (rng() % 4 == 0) stream += std::to_string(5000 + rng() % 5000) + ":" + std::string(3000, 'z');
        stream = mutated(stream, rng);
        std::vector<size_t> sizes;
        for (size_t total = 0; total < stream.size();) {
            sizes.push_back(rng() % 3 == 0 ? 1 : 1 + rng() % (rng() % 4 ? 64 : 9000));
            total += sizes.back();
        }
        std::string list;
        for (size_t n : sizes) list += std::to_string(n) + "\n";
        cli::write_file(dir.path("in"), stream);
        cli::write_file(dir.path("sizes"), list);
        for (bool tee : {false, true}) {
            SCOPED_TRACE("round " + std::to_string(round) + (tee ? " tee" : ""));
            std::vector<std::string> args;
            if (tee) args.push_back("-t");
            args.push_back(dir.path("in"));
            cli::options opt;
            opt.env = {std::string("LD_PRELOAD=") + READ_SHIM, "TREPIX_SHIM_READ_SIZES=" + dir.path("sizes")};
            auto got = cli::run(args, opt);
            auto want = reference_for(stream, sizes, tee);
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(got.err, want.err);
            EXPECT_TRUE(got.out == want.out) << "standard output differs";
        }
    }
}

}  // namespace
