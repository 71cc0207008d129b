// SPDX-License-Identifier: BSD-2-Clause
// Deterministic inputs shared by the benchmarks: the shapes the tool meets
// in practice, generated in memory so that nothing large is committed.
#ifndef BENCH_CORPUS_HPP
#define BENCH_CORPUS_HPP

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bencode_string.hpp"

namespace corpus {

inline std::string random_bytes(std::mt19937_64 &rng, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        uint64_t r = rng();
        for (size_t j = 0; j < 8 && i + j < n; ++j) s[i + j] = static_cast<char>(r >> (8 * j));
    }
    return s;
}


// A single-file torrent whose piece hashes take pieces_len bytes.
inline std::string torrent(size_t pieces_len) {
    std::mt19937_64 rng(1);
    return "d8:announce40:http://tracker.example.org:6969/announce"
           "7:comment22:benchmark torrent file"
           "10:created by13:trepix bench 13:creation datei1797590080e"
           "4:infod6:lengthi" + std::to_string(pieces_len / 20 * 262144) + "e"
           "4:name12:dataset.tar 12:piece lengthi262144e6:pieces" +
           bencode_string(random_bytes(rng, pieces_len)) + "ee";
}

// One DHT-like message (a get_peers query or its answer) with binary ids.
inline std::string dht_message(std::mt19937_64 &rng, int i) {
    std::string t = random_bytes(rng, 2), id = random_bytes(rng, 20);
    if (i % 2 == 0)
        return "d1:ad2:id" + bencode_string(id) + "9:info_hash" + bencode_string(random_bytes(rng, 20)) +
               "e1:q9:get_peers1:t" + bencode_string(t) + "1:y1:qe";
    return "d1:rd2:id" + bencode_string(id) + "5:nodes" + bencode_string(random_bytes(rng, 26 * 4)) +
           "5:token" + bencode_string(random_bytes(rng, 8)) + "e1:t" + bencode_string(t) + "1:y1:re";
}

// Messages laid end to end; their lengths go to sizes when given.
inline std::string dht_stream(size_t count, std::vector<size_t> *sizes = nullptr) {
    std::mt19937_64 rng(2);
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        std::string m = dht_message(rng, static_cast<int>(i));
        if (sizes) sizes->push_back(m.size());
        out += m;
    }
    return out;
}

// DHT messages of other shapes, as real traffic carries them: get_peers
// answers with eight nodes and a list of compact peers, find_node answers
// with nodes and nodes6, announce_peer queries with a port and a token,
// and errors; each with its client version.
inline std::string dht_message_other(std::mt19937_64 &rng, int i) {
    std::string t = bencode_string(random_bytes(rng, 2)), id = bencode_string(random_bytes(rng, 20));
    std::string version = "1:v" + bencode_string(random_bytes(rng, 4));
    switch (i % 4) {
    case 0: {
        std::string values = "l";
        for (int k = 0, n = 1 + static_cast<int>(rng() % 12); k < n; ++k) values += bencode_string(random_bytes(rng, 6));
        return "d1:rd2:id" + id + "5:nodes" + bencode_string(random_bytes(rng, 26 * 8)) + "5:token" +
               bencode_string(random_bytes(rng, 20)) + "6:values" + values + "ee1:t" + t + version + "1:y1:re";
    }
    case 1:
        return "d1:rd2:id" + id + "5:nodes" + bencode_string(random_bytes(rng, 26 * 8)) + "6:nodes6" +
               bencode_string(random_bytes(rng, 38 * 8)) + "e1:t" + t + version + "1:y1:re";
    case 2:
        return "d1:ad2:id" + id + "12:implied_porti1e9:info_hash" + bencode_string(random_bytes(rng, 20)) + "4:porti" +
               std::to_string(1024 + rng() % 60000) + "e5:token" + bencode_string(random_bytes(rng, 8)) +
               "e1:q13:announce_peer1:t" + t + version + "1:y1:qe";
    default:
        return "d1:eli201e23:A Generic Error Ocurrede1:t" + t + version + "1:y1:ee";
    }
}

inline std::string dht_other_stream(size_t count) {
    std::mt19937_64 rng(5);
    std::string out;
    for (size_t i = 0; i < count; ++i) out += dht_message_other(rng, static_cast<int>(i));
    return out;
}

// One list of small integers, or of small integers and short strings.
inline std::string small_items(size_t count, bool with_strings) {
    std::mt19937_64 rng(3);
    std::string out = "l";
    for (size_t i = 0; i < count; ++i) {
        if (with_strings && i % 2)
            out += bencode_string(std::string(1 + rng() % 6, static_cast<char>('a' + rng() % 26)));
        else {
            out += 'i';
            out += std::to_string(static_cast<int64_t>(rng() % 200000) - 100000);
            out += 'e';
        }
    }
    return out + "e";
}

// A dictionary of UTF-8 text, like a record of a chat or a feed.
inline std::string text_record(std::mt19937_64 &rng, int i) {
    static const char *const words[] = {"stream", "caf\xc3\xa9", "na\xc3\xafve", "\xe2\x82\xac" "5",
                                        "\xe6\x97\xa5\xe6\x9c\xac", "tab\there", "\"quoted\"",
                                        "line", "\xf0\x9f\x98\x80", "ordinary", "words"};
    std::string body;
    for (int w = 0; w < 12; ++w) {
        if (w) body += ' ';
        body += words[rng() % (sizeof words / sizeof *words)];
    }
    return "d6:author" + bencode_string("user" + std::to_string(i % 977)) + "4:body" + bencode_string(body) +
           "2:idi" + std::to_string(i) + "e4:tagsl" + bencode_string(words[rng() % 5]) + bencode_string(words[rng() % 11]) +
           "e5:title" + bencode_string(std::string(words[rng() % 11]) + " " + words[rng() % 11]) + "e";
}

inline std::string text_stream(size_t count) {
    std::mt19937_64 rng(4);
    std::string out;
    for (size_t i = 0; i < count; ++i) out += text_record(rng, static_cast<int>(i));
    return out;
}

// One integer of that many digits: through a pipe it comes in many reads.
inline std::string long_integer(size_t digits) {
    std::string out(digits + 2, '7');
    out.front() = 'i';
    out.back() = 'e';
    return out;
}

inline std::string nested_list(size_t depth) { return std::string(depth, 'l') + std::string(depth, 'e'); }

}  // namespace corpus

#endif
