// SPDX-License-Identifier: BSD-2-Clause
// Decode+free, print, and decode+print+free throughput of libquandrel,
// with memcpy of the same bytes and, where it is installed, libtorrent's
// bdecode as references measured in the same run; then reading a value's
// parts and writing bencode against libtorrent's bdecode_node and bencode,
// with the ratios printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "quandrel.h"
#include "write_tokens.hpp"

#ifdef HAVE_LIBTORRENT
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#endif

namespace {

// Times the decoding, printing, reading and writing of bencode over fixed inputs, and compares the
// results by benchmark name. An input function builds its bytes once, on first use. The benchmarks
// fetch them before their timed loop and step through them value by value, or take them whole. The
// registrations give each benchmark a name of the form group/case. The reporter stores seconds
// under that name, and main pairs names that share a case to print the ratios, so the names carry
// data as well as labels.
struct input {
    // The entries of sizes must add up to the length of bytes: the loops advance a pointer by each
    // size and never compare it with the end. A corpus that is one value has a single size, equal
    // to bytes.size().
    std::string bytes;
    std::vector<size_t> sizes;  // the values laid end to end
};

const input &pieces() {
    // A function-local static is built on the first call and kept until the program exits. The
    // library may call a benchmark function several times while it settles on an iteration count,
    // and only the first call pays for the generation.
    static const input in = [] {
        input i{corpus::torrent(16u << 20), {}};
        i.sizes.push_back(i.bytes.size());
        return i;
    }();
    return in;
}

const input &dht() {
    static const input in = [] {
        input i;
        // The sizes are collected while the messages are made, because once they are joined only
        // decoding could tell where one ends and the next begins.
        i.bytes = corpus::dht_stream(100000, &i.sizes);
        return i;
    }();
    return in;
}

const input &integers() {
    static const input in = [] {
        // With false no strings are mixed in: every item is an integer from -100000 to 99999, so
        // this corpus is nearly all tiny tokens, the opposite of the single huge string in
        // pieces().
        input i{corpus::small_items(1000000, false), {}};
        i.sizes.push_back(i.bytes.size());
        return i;
    }();
    return in;
}

// Each value decoded and released; with Print, also printed and its text
// released, which is what the tool asks of the library for each value. A
// small value's text is written as it is decoded, so print alone (below)
// times only the copy of that text for one.
template <const input &(*In)(), bool Print>
void decode_each(benchmark::State &state) {
    // Fetched before the timed loop, so that building the corpus on first use is not counted.
    const input &in = In();
    for (auto _ : state) {
        const char *p = in.bytes.data();
        for (size_t n : in.sizes) {
            uint64_t off = 0;
            int32_t error;
            qdl_value *v = qdl_decode2(p, n, &off, &error);
            // The value must take exactly its n bytes. The throughput below is computed from the
            // corpus size, so a decoder that stopped early would otherwise be credited with bytes
            // it had not read.
            if (!v || off != n) state.SkipWithError("decode failed");
            // Print is a template constant, so the decode-only variant carries no test or call for
            // the text at run time.
            if (Print) {
                char *text = qdl_print(v);
                benchmark::DoNotOptimize(text);
                // The text is a block of its own, released with free, while the value goes back
                // through qdl_free; both happen inside the loop and are part of the time.
                free(text);
            }
            qdl_free(v);
            p += n;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes.size()));
}

// Only qdl_print and the release of its text are timed. All the values are decoded beforehand and
// stay alive together until the loop is over, so one pass prints the whole corpus, as a pass of
// decode_each does.
template <const input &(*In)()>
void print(benchmark::State &state) {
    const input &in = In();
    std::vector<qdl_value *> values;
    const char *p = in.bytes.data();
    for (size_t n : in.sizes) {
        uint64_t off = 0;
        int32_t error;
        values.push_back(qdl_decode2(p, n, &off, &error));
        p += n;
    }
    for (auto _ : state) {
        for (qdl_value *v : values) {
            char *text = qdl_print(v);
            benchmark::DoNotOptimize(text);
            free(text);
        }
    }
    for (qdl_value *v : values) qdl_free(v);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes.size()));
}

// The bytes are moved in one call rather than value by value, which makes this the bulk rate for
// the corpus. The target is allocated and zeroed before the loop, so the first touch of its pages
// is not timed.
template <const input &(*In)()>
void copy(benchmark::State &state) {
    const input &in = In();
    std::vector<char> to(in.bytes.size());
    for (auto _ : state) {
        std::memcpy(to.data(), in.bytes.data(), in.bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes.size()));
}

#ifdef HAVE_LIBTORRENT
template <const input &(*In)()>
void libtorrent_bdecode(benchmark::State &state) {
    const input &in = In();
    // One node serves every call, each decode replacing what the last one left, so no separate
    // release appears in the loop. Its strings refer to the input bytes instead of copying them.
    lt::bdecode_node node;
    for (auto _ : state) {
        const char *p = in.bytes.data();
        for (size_t n : in.sizes) {
            lt::error_code ec;
            if (lt::bdecode(p, p + n, node, ec, nullptr, 100, 100000000) != 0) state.SkipWithError("bdecode failed");
            p += n;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes.size()));
}
BENCHMARK(libtorrent_bdecode<pieces>)->Name("libtorrent_bdecode/pieces_16MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(libtorrent_bdecode<dht>)->Name("libtorrent_bdecode/dht_100k")->Unit(benchmark::kMillisecond);
BENCHMARK(libtorrent_bdecode<integers>)->Name("libtorrent_bdecode/integers_1M")->Unit(benchmark::kMillisecond);
#endif

// The parts of values: the large torrent, the list of ten million
// integers and the million DHT messages.
const input &big_torrent() {
    // These larger corpora are separate statics from the ones above and, once built, also stay in
    // memory until exit. The libtorrent nodes below depend on that, since they point into the
    // bytes.
    static const input in = [] {
        input i{corpus::torrent(64u << 20), {}};
        i.sizes.push_back(i.bytes.size());
        return i;
    }();
    return in;
}

const input &ten_million() {
    static const input in = [] {
        input i{corpus::small_items(10000000, false), {}};
        i.sizes.push_back(i.bytes.size());
        return i;
    }();
    return in;
}

const input &million_dht() {
    static const input in = [] {
        input i;
        i.bytes = corpus::dht_stream(1000000, &i.sizes);
        return i;
    }();
    return in;
}

// Suits only a corpus that is a single value, such as the torrent or the list. The caller owns the
// result and must release it with qdl_free.
qdl_value *decode_whole(const input &in) {
    uint64_t off;
    int32_t error;
    return qdl_decode2(in.bytes.data(), in.bytes.size(), &off, &error);
}

// Finding info, then name, in a decoded torrent whose pieces take 64 MiB.
void torrent_name(benchmark::State &state) {
    qdl_value *v = decode_whole(big_torrent());
    for (auto _ : state) {
        // The inner call runs first and gives the place of info, starting from 0, the outermost
        // value; the outer call then searches inside it. Decoding is done before the loop, so only
        // the two lookups are timed.
        uint64_t name = qdl_dict_get(v, qdl_dict_get(v, 0, "info", 4), "name", 4);
        benchmark::DoNotOptimize(name);
    }
    qdl_free(v);
}

// Decode, then every item of the list read with qdl_int64.
void list_walk(benchmark::State &state) {
    const input &in = ten_million();
    for (auto _ : state) {
        qdl_value *v = decode_whole(in);
        int64_t sum = 0, n;
        for (uint64_t item = qdl_first(v, 0); item != QDL_NONE; item = qdl_next(v, item))
            if (qdl_int64(v, item, &n) == 0) sum += n;
        benchmark::DoNotOptimize(sum);
        qdl_free(v);
    }
}

// Decode each message, then three of its keys.
void dht_keys(benchmark::State &state) {
    const input &in = million_dht();
    for (auto _ : state) {
        const char *p = in.bytes.data();
        uint64_t found = 0;
        for (size_t size : in.sizes) {
            uint64_t off;
            int32_t error;
            qdl_value *v = qdl_decode2(p, size, &off, &error);
            // The sum only gives the results a use and means nothing in itself; being unsigned, it
            // may wrap without harm. Answers, which are every second message, have no q, so half
            // of the q lookups time a key that is absent.
            found += qdl_dict_get(v, 0, "t", 1) + qdl_dict_get(v, 0, "y", 1) + qdl_dict_get(v, 0, "q", 1);
            qdl_free(v);
            p += size;
        }
        benchmark::DoNotOptimize(found);
    }
}

// The messages written again from their parts, decoded beforehand: every
// token through its write call, and the bytes taken out once a message is
// whole, as a program that streams them would.
void dht_write(benchmark::State &state) {
    const input &in = million_dht();
    std::vector<qdl_value *> values;
    const char *p = in.bytes.data();
    for (size_t size : in.sizes) {
        uint64_t off;
        int32_t error;
        values.push_back(qdl_decode2(p, size, &off, &error));
        p += size;
    }
    // One writer serves all messages and all iterations, so its creation is not timed.
    qdl_writer *w = qdl_writer_new(0);
    for (auto _ : state) {
        uint64_t total = 0, n;
        for (const qdl_value *v : values) {
            if (write_tokens(w, v) != 0) state.SkipWithError("write failed");
            qdl_writer_data(w, &n);
            total += n;
            // The drop uses the n just reported by qdl_writer_data, so it has to follow that call.
            // It empties the writer before the next message; otherwise total would count earlier
            // messages again.
            qdl_writer_drop(w, n);
        }
        benchmark::DoNotOptimize(total);
    }
    qdl_writer_free(w);
    for (qdl_value *v : values) qdl_free(v);
}

#ifdef HAVE_LIBTORRENT
void lt_torrent_name(benchmark::State &state) {
    const input &in = big_torrent();
    lt::bdecode_node node;
    lt::error_code ec;
    lt::bdecode(in.bytes.data(), in.bytes.data() + in.bytes.size(), node, ec, nullptr, 100, 100000000);
    for (auto _ : state) {
        // As in torrent_name, the decode lies outside the loop and only the two lookups are timed.
        // The name is a view into the corpus bytes, not a copy.
        auto name = node.dict_find_dict("info").dict_find_string_value("name");
        benchmark::DoNotOptimize(name);
    }
}

void lt_list_walk(benchmark::State &state) {
    const input &in = ten_million();
    lt::bdecode_node node;
    for (auto _ : state) {
        lt::error_code ec;
        // The list is 10000000 integers plus its own start and end, so the token limit is set to
        // 100000000 to leave ample room.
        lt::bdecode(in.bytes.data(), in.bytes.data() + in.bytes.size(), node, ec, nullptr, 100, 100000000);
        int64_t sum = 0;
        for (int i = 0, n = node.list_size(); i < n; ++i) sum += node.list_at(i).int_value();
        benchmark::DoNotOptimize(sum);
    }
}

void lt_dht_keys(benchmark::State &state) {
    const input &in = million_dht();
    lt::bdecode_node node;
    for (auto _ : state) {
        const char *p = in.bytes.data();
        size_t found = 0;
        for (size_t size : in.sizes) {
            lt::error_code ec;
            lt::bdecode(p, p + size, node, ec, nullptr, 100, 100000000);
            // A missing key yields an empty string and adds 0. A query adds 2 for t, 1 for y and 9
            // for get_peers, 12 in all; an answer adds 2 + 1 = 3.
            found += node.dict_find_string_value("t").size() + node.dict_find_string_value("y").size() +
                     node.dict_find_string_value("q").size();
            p += size;
        }
        benchmark::DoNotOptimize(found);
    }
}

void lt_dht_write(benchmark::State &state) {
    const input &in = million_dht();
    std::vector<lt::entry> entries;
    const char *p = in.bytes.data();
    for (size_t size : in.sizes) {
        lt::error_code ec;
        lt::bdecode_node node;
        lt::bdecode(p, p + size, node, ec);
        // The entry holds its own copy of the message's parts, so the node can go out of scope at
        // the end of each turn.
        entries.emplace_back(node);
        p += size;
    }
    std::vector<char> out;
    for (auto _ : state) {
        uint64_t total = 0;
        for (const lt::entry &e : entries) {
            // Without this the back_inserter would append to the earlier messages and total would
            // count them again: two messages of 100 bytes would give 100 + 200. Clearing a vector
            // keeps its capacity, so later messages seldom need to allocate.
            out.clear();
            lt::bencode(std::back_inserter(out), e);
            total += out.size();
        }
        benchmark::DoNotOptimize(total);
    }
}

// The part after libtorrent/ must match the part after parts/ in the names below, letter for
// letter. A name changed on one side only makes its ratio row vanish without an error.
BENCHMARK(lt_torrent_name)->Name("libtorrent/torrent_64MiB_info_name")->Unit(benchmark::kMicrosecond);
BENCHMARK(lt_list_walk)->Name("libtorrent/list_10M_decode_walk")->Unit(benchmark::kMillisecond);
BENCHMARK(lt_dht_keys)->Name("libtorrent/dht_1M_decode_3_keys")->Unit(benchmark::kMillisecond);
BENCHMARK(lt_dht_write)->Name("libtorrent/dht_1M_write")->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(torrent_name)->Name("parts/torrent_64MiB_info_name")->Unit(benchmark::kMicrosecond);
BENCHMARK(list_walk)->Name("parts/list_10M_decode_walk")->Unit(benchmark::kMillisecond);
BENCHMARK(dht_keys)->Name("parts/dht_1M_decode_3_keys")->Unit(benchmark::kMillisecond);
BENCHMARK(dht_write)->Name("parts/dht_1M_write")->Unit(benchmark::kMillisecond);

// The decode_free names are looked up by main for the parse_free rows, so their endings must stay
// equal to those of the parse_each registrations.
BENCHMARK(decode_each<pieces, false>)->Name("decode_free/pieces_16MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(decode_each<dht, false>)->Name("decode_free/dht_100k")->Unit(benchmark::kMillisecond);
BENCHMARK(decode_each<integers, false>)->Name("decode_free/integers_1M")->Unit(benchmark::kMillisecond);
BENCHMARK(print<pieces>)->Name("print/pieces_16MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(print<dht>)->Name("print/dht_100k")->Unit(benchmark::kMillisecond);
BENCHMARK(print<integers>)->Name("print/integers_1M")->Unit(benchmark::kMillisecond);
// Each value decoded for reading, with qdl_parse, and released: what a
// program that reads values through their parts asks of the library.
template <const input &(*In)()>
void parse_each(benchmark::State &state) {
    const input &in = In();
    for (auto _ : state) {
        const auto *p = reinterpret_cast<const unsigned char *>(in.bytes.data());
        for (size_t n : in.sizes) {
            uint64_t off = 0;
            int32_t error;
            qdl_value *v = qdl_parse(p, n, &off, &error);
            // The same check as in decode_each, on the same corpora, so that the two times can be
            // divided by each other.
            if (!v || off != n) state.SkipWithError("parse failed");
            qdl_free(v);
            p += n;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes.size()));
}
BENCHMARK(parse_each<pieces>)->Name("parse_free/pieces_16MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(parse_each<dht>)->Name("parse_free/dht_100k")->Unit(benchmark::kMillisecond);
BENCHMARK(parse_each<integers>)->Name("parse_free/integers_1M")->Unit(benchmark::kMillisecond);
BENCHMARK(decode_each<pieces, true>)->Name("decode_print/pieces_16MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(decode_each<dht, true>)->Name("decode_print/dht_100k")->Unit(benchmark::kMillisecond);
BENCHMARK(decode_each<integers, true>)->Name("decode_print/integers_1M")->Unit(benchmark::kMillisecond);
BENCHMARK(copy<pieces>)->Name("memcpy/pieces_16MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(copy<dht>)->Name("memcpy/dht_100k")->Unit(benchmark::kMillisecond);
BENCHMARK(copy<integers>)->Name("memcpy/integers_1M")->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration, so that the ratios of this library
// to libtorrent can be printed after the table.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the registered name. The map is sorted, so the ratio rows come out in order of name
    // and not of registration.
    std::map<std::string, double> seconds;

    // Repetitions share one name, so a later entry replaces an earlier one, and the median,
    // reported after the single runs, is what remains. The adjusted time is in the run's own unit
    // and is divided back to seconds: 250 in milliseconds becomes 250 / 1000 = 0.25. A failed run
    // is not stored and so gets no ratio.
    void ReportRuns(const std::vector<Run> &runs) override {
        // One run's time, or with repetitions their median.
        for (const Run &r : runs)
            if (!r.error_occurred && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
                seconds[r.run_name.function_name] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        // The base class prints the usual table; without this call only the ratios would appear.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool heading = false;
    for (const auto &[name, ours] : reporter.seconds) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The 6 in substr below is the length of parts/.
        if (name.rfind("parts/", 0) != 0) continue;
        auto theirs = reporter.seconds.find("libtorrent/" + name.substr(6));
        // A filtered run, or a build without libtorrent, leaves no partner to divide by. The
        // heading waits for the first complete pair, so in that case nothing is printed at all.
        if (theirs == reporter.seconds.end()) continue;
        if (!heading) std::printf("\n%-32s %14s %14s %12s\n", "parts vs libtorrent", "quandrel s", "libtorrent s", "lt/quandrel");
        heading = true;
        // Their time over ours, so above 1 means this library is faster: 0.5 s against 0.25 s
        // prints 2.00.
        std::printf("%-32s %14.6g %14.6g %12.2f\n", name.substr(6).c_str(), ours, theirs->second, theirs->second / ours);
    }
    // qdl_parse over qdl_decode2, each value decoded and released.
    heading = false;
    for (const auto &[name, ours] : reporter.seconds) {
        if (name.rfind("parse_free/", 0) != 0) continue;
        auto decode2 = reporter.seconds.find("decode_free/" + name.substr(11));
        if (decode2 == reporter.seconds.end()) continue;
        if (!heading) std::printf("\n%-32s %14s %14s %12s\n", "qdl_parse vs qdl_decode2", "parse s", "decode2 s", "parse/decode2");
        heading = true;
        // Here the ratio is the other way round, parse time over decode time, so below 1 means
        // qdl_parse is the faster: 0.2 s against 0.4 s prints 0.50.
        std::printf("%-32s %14.6g %14.6g %12.2f\n", name.substr(11).c_str(), ours, decode2->second, ours / decode2->second);
    }
    benchmark::Shutdown();
    return 0;
}
