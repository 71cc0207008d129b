// SPDX-License-Identifier: BSD-2-Clause
// Writes the benchmark corpus into a folder: the shapes of input that the
// tool exists for, at sizes where its costs show.
#include <cstdio>
#include <fstream>
#include <string>

#include "corpus.hpp"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus FOLDER\n");
        return 2;
    }
    std::string dir = argv[1];
    auto put = [&dir](const char *name, const std::string &bytes) {
        std::ofstream f(dir + "/" + name, std::ios::binary);
        f << bytes;
        return static_cast<bool>(f);
    };
    bool ok = put("torrent-64MiB-pieces.torrent", corpus::torrent(64u << 20)) &&
              put("dht-1M-messages.bencode", corpus::dht_stream(1000000)) &&
              put("dht-other-500k-messages.bencode", corpus::dht_other_stream(500000)) &&
              put("list-10M-items.bencode", corpus::small_items(10000000, true)) &&
              put("text-200k-records.bencode", corpus::text_stream(200000)) &&
              put("nested-1M-deep.bencode", corpus::nested_list(1000000)) &&
              put("integer-100M-digits.bencode", corpus::long_integer(100000000)) &&
              put("mixed-16MiB-then-100k.bencode", corpus::torrent(16u << 20) + corpus::dht_stream(100000));
    return ok ? 0 : 1;
}
