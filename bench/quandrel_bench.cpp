// SPDX-License-Identifier: BSD-2-Clause
// Decode+free and print throughput of libquandrel, with memcpy of the same
// bytes and, where it is installed, libtorrent's bdecode as references
// measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "quandrel.h"

#ifdef HAVE_LIBTORRENT
#include <libtorrent/bdecode.hpp>
#endif

namespace {

struct input {
    std::string bytes;
    std::vector<size_t> sizes;  // the values laid end to end
};

const input &pieces() {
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
        i.bytes = corpus::dht_stream(100000, &i.sizes);
        return i;
    }();
    return in;
}

const input &integers() {
    static const input in = [] {
        input i{corpus::small_items(1000000, false), {}};
        i.sizes.push_back(i.bytes.size());
        return i;
    }();
    return in;
}

template <const input &(*In)()>
void decode_free(benchmark::State &state) {
    const input &in = In();
    for (auto _ : state) {
        const char *p = in.bytes.data();
        for (size_t n : in.sizes) {
            uint64_t off = 0;
            int32_t error;
            qdl_value *v = qdl_decode2(p, n, &off, &error);
            if (!v || off != n) state.SkipWithError("decode failed");
            qdl_free(v);
            p += n;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes.size()));
}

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

BENCHMARK(decode_free<pieces>)->Name("decode_free/pieces_16MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(decode_free<dht>)->Name("decode_free/dht_100k")->Unit(benchmark::kMillisecond);
BENCHMARK(decode_free<integers>)->Name("decode_free/integers_1M")->Unit(benchmark::kMillisecond);
BENCHMARK(print<pieces>)->Name("print/pieces_16MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(print<dht>)->Name("print/dht_100k")->Unit(benchmark::kMillisecond);
BENCHMARK(print<integers>)->Name("print/integers_1M")->Unit(benchmark::kMillisecond);
BENCHMARK(copy<pieces>)->Name("memcpy/pieces_16MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(copy<dht>)->Name("memcpy/dht_100k")->Unit(benchmark::kMillisecond);
BENCHMARK(copy<integers>)->Name("memcpy/integers_1M")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
