// SPDX-License-Identifier: BSD-2-Clause
// The calls that read a value's parts, each against a reference that finds
// the same parts on its own: a test-side reader that builds a tree of byte
// ranges from the bencoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "library_helpers.hpp"
#include "quandrel.h"
#include "random_bencode.hpp"

namespace {

// One sub-value as the reference reads it: its kind, its byte range, and
// what it holds (digits, payload, or children; a dictionary's children are
// key, value, key, value...).
struct ref_node {
    int kind = 0;
    uint64_t start = 0, end = 0;
    std::string text;  // an integer's digits, a string's bytes
    std::vector<ref_node> children;
};

// A plain recursive reader of well-formed bencode; the values here are a
// few levels deep.
ref_node read_ref(const std::string &b, uint64_t &p) {
    ref_node n;
    n.start = p;
    char c = b[p];
    if (c == 'i') {
        uint64_t e = b.find('e', p);
        n.kind = QDL_INTEGER;
        n.text = b.substr(p + 1, e - p - 1);
        p = e + 1;
    } else if (c == 'l' || c == 'd') {
        n.kind = c == 'l' ? QDL_LIST : QDL_DICT;
        ++p;
        while (b[p] != 'e') n.children.push_back(read_ref(b, p));
        ++p;
    } else {
        uint64_t colon = b.find(':', p);
        uint64_t size = std::stoull(b.substr(p, colon - p));
        n.kind = QDL_STRING;
        n.text = b.substr(colon + 1, size);
        p = colon + 1 + size;
    }
    n.end = p;
    return n;
}

// What qdl_int64 must answer for digits: within range by comparing the
// digits with the limit's, as text, then the value by the standard library.
bool ref_int64(const std::string &digits, int64_t *out) {
    bool negative = digits[0] == '-';
    std::string magnitude = digits.substr(negative);
    std::string limit = negative ? "9223372036854775808" : "9223372036854775807";
    if (magnitude.size() > limit.size() || (magnitude.size() == limit.size() && magnitude > limit)) return false;
    *out = std::stoll(digits);
    return true;
}

std::string str_at(const qdl_value *v, uint64_t pos) {
    uint64_t n = 99;
    const unsigned char *s = qdl_str(v, pos, &n);
    return s ? std::string(reinterpret_cast<const char *>(s), n) : "<none>";
}

// Every reading call on node n of value v against the reference.
void check_node(const qdl_value *v, const std::string &bytes, const ref_node &n) {
    SCOPED_TRACE("at " + std::to_string(n.start) + " of " + bytes.substr(0, 200));
    EXPECT_EQ(qdl_type(v, n.start), n.kind);
    EXPECT_EQ(qdl_span(v, n.start), n.end - n.start);
    uint64_t len = 99;
    const char *digits = qdl_int_digits(v, n.start, &len);
    int64_t got = 12345;
    int32_t e = qdl_int64(v, n.start, &got);
    if (n.kind == QDL_INTEGER) {
        ASSERT_NE(digits, nullptr);
        EXPECT_EQ(std::string(digits, len), n.text);
        int64_t want;
        if (ref_int64(n.text, &want)) {
            EXPECT_EQ(e, 0);
            EXPECT_EQ(got, want);
        } else {
            EXPECT_EQ(e, QDL_ERR_RANGE);
            EXPECT_EQ(got, 12345);
        }
    } else {
        EXPECT_EQ(digits, nullptr);
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(e, QDL_ERR_TYPE);
        EXPECT_EQ(got, 12345);
    }
    EXPECT_EQ(str_at(v, n.start), n.kind == QDL_STRING ? n.text : "<none>");

    bool container = n.kind == QDL_LIST || n.kind == QDL_DICT;
    uint64_t items = n.children.size();
    EXPECT_EQ(qdl_count(v, n.start), !container ? 0 : n.kind == QDL_DICT ? items / 2 : items);
    // The chain of first and next visits every child in order, then ends.
    uint64_t at = qdl_first(v, n.start);
    for (const ref_node &child : n.children) {
        EXPECT_EQ(at, child.start);
        at = qdl_next(v, at);
    }
    EXPECT_EQ(at, QDL_NONE);
    for (uint64_t i = 0; i <= items; ++i) {
        uint64_t want = n.kind == QDL_LIST && i < items ? n.children[i].start : QDL_NONE;
        EXPECT_EQ(qdl_list_at(v, n.start, i), want);
    }
    if (n.kind == QDL_DICT) {
        for (size_t k = 0; k < items; k += 2) {
            const std::string &key = n.children[k].text;
            // The first pair with the key wins.
            size_t first = 0;
            while (n.children[first].text != key) first += 2;
            EXPECT_EQ(qdl_dict_get(v, n.start, key.data(), key.size()), n.children[first + 1].start);
        }
        EXPECT_EQ(qdl_dict_get(v, n.start, "\xff\xff no such key", 14), QDL_NONE);
    } else {
        EXPECT_EQ(qdl_dict_get(v, n.start, "", 0), QDL_NONE);
    }
    for (const ref_node &child : n.children) check_node(v, bytes, child);
}

// The first key, in input order, that is not after the key before it in
// its dictionary, by the reference: its position and whether it repeats.
bool ref_first_disorder(const ref_node &n, uint64_t *bad, bool *duplicate) {
    bool found = false;
    auto consider = [&](uint64_t pos, bool dup) {
        if (!found || pos < *bad) *bad = pos, *duplicate = dup, found = true;
    };
    if (n.kind == QDL_DICT) {
        for (size_t k = 2; k < n.children.size(); k += 2) {
            const std::string &a = n.children[k - 2].text, &b = n.children[k].text;
            if (a >= b) {  // std::string compares as unsigned bytes, a prefix first
                consider(n.children[k].start, a == b);
                break;
            }
        }
    }
    for (const ref_node &child : n.children) {
        uint64_t b;
        bool d;
        if (ref_first_disorder(child, &b, &d)) consider(b, d);
    }
    return found;
}

TEST(Read, EveryCallAgreesWithTheReference) {
    for (bool unique : {false, true}) {
        random_bencode::generator gen(unique ? 11 : 12, {40, unique});
        for (int i = 0; i < 1500; ++i) {
            std::string bytes = gen.value(4);
            decoded d = decode(bytes);
            ASSERT_TRUE(d.value) << bytes;
            uint64_t p = 0;
            ref_node root = read_ref(bytes, p);
            check_node(d.value.get(), bytes, root);
            uint64_t len = 0;
            const unsigned char *all = qdl_bytes(d.value.get(), &len);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(all), len), bytes);

            uint64_t want_bad = 0, bad = 777;
            bool duplicate = false;
            int32_t e = qdl_check_canonical(d.value.get(), 0, &bad);
            if (ref_first_disorder(root, &want_bad, &duplicate)) {
                EXPECT_EQ(e, duplicate ? QDL_ERR_DUPLICATE : QDL_ERR_UNSORTED) << bytes;
                EXPECT_EQ(bad, want_bad) << bytes;
            } else {
                EXPECT_EQ(e, 0) << bytes;
                EXPECT_EQ(bad, 777u);
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(Read, IntegersAtTheEdgesOfInt64) {
    struct {
        const char *bytes;
        int32_t error;
        int64_t value;
    } cases[] = {
        {"i0e", 0, 0},
        {"i-1e", 0, -1},
        {"i9223372036854775807e", 0, INT64_MAX},
        {"i-9223372036854775808e", 0, INT64_MIN},
        {"i9223372036854775808e", QDL_ERR_RANGE, 0},
        {"i-9223372036854775809e", QDL_ERR_RANGE, 0},
        {"i18446744073709551616e", QDL_ERR_RANGE, 0},
        {"i99999999999999999999999999999e", QDL_ERR_RANGE, 0},
    };
    for (const auto &c : cases) {
        decoded d = decode(c.bytes);
        int64_t got = 42;
        EXPECT_EQ(qdl_int64(d.value.get(), 0, &got), c.error) << c.bytes;
        EXPECT_EQ(got, c.error ? 42 : c.value) << c.bytes;
    }
    // 300 digits: out of range, and every digit still there.
    std::string digits = "-" + std::string(300, '7');
    decoded d = decode("i" + digits + "e");
    int64_t got;
    EXPECT_EQ(qdl_int64(d.value.get(), 0, &got), QDL_ERR_RANGE);
    uint64_t len;
    const char *s = qdl_int_digits(d.value.get(), 0, &len);
    EXPECT_EQ(std::string(s, len), digits);
}

TEST(Read, StringsEmptyAndBinary) {
    decoded d = decode(std::string("l0:3:\0\xff\x01" "e", 10));
    uint64_t len = 9;
    const unsigned char *s = qdl_str(d.value.get(), 1, &len);
    EXPECT_NE(s, nullptr);  // empty, but there
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(str_at(d.value.get(), 3), std::string("\0\xff\x01", 3));
}

// Nothing in, nothing out: every call takes QDL_NONE and a null value, and
// answers nothing, so lookups chain without checks.
TEST(Read, NothingAnswersNothing) {
    decoded d = decode("d4:infod4:name4:demoee");
    const qdl_value *v = d.value.get();
    uint64_t name = qdl_dict_get(v, qdl_dict_get(v, 0, "info", 4), "name", 4);
    EXPECT_EQ(str_at(v, name), "demo");
    uint64_t missing = qdl_dict_get(v, qdl_dict_get(v, 0, "nope", 4), "name", 4);
    EXPECT_EQ(missing, QDL_NONE);
    for (const qdl_value *value : {v, static_cast<const qdl_value *>(nullptr)}) {
        for (uint64_t pos : {QDL_NONE, uint64_t{22}, uint64_t{23}, UINT64_MAX - 1}) {
            uint64_t len = 5, bad = 5;
            int64_t n = 5;
            EXPECT_EQ(qdl_type(value, pos), 0);
            EXPECT_EQ(qdl_int64(value, pos, &n), QDL_ERR_TYPE);
            EXPECT_EQ(qdl_int_digits(value, pos, &len), nullptr);
            EXPECT_EQ(qdl_str(value, pos, &len), nullptr);
            EXPECT_EQ(len, 0u);
            EXPECT_EQ(qdl_count(value, pos), 0u);
            EXPECT_EQ(qdl_first(value, pos), QDL_NONE);
            EXPECT_EQ(qdl_next(value, pos), QDL_NONE);
            EXPECT_EQ(qdl_list_at(value, pos, 0), QDL_NONE);
            EXPECT_EQ(qdl_dict_get(value, pos, nullptr, 0), QDL_NONE);
            EXPECT_EQ(qdl_span(value, pos), 0u);
            EXPECT_EQ(qdl_value_sub(value, pos), nullptr);
            EXPECT_EQ(qdl_check_canonical(value, pos, &bad), QDL_ERR_TYPE);
            EXPECT_EQ(n, 5);
        }
    }
    EXPECT_EQ(qdl_next(v, 0), QDL_NONE);  // the value itself has no next
    uint64_t len = 3;
    EXPECT_EQ(qdl_bytes(nullptr, &len), nullptr);
    EXPECT_EQ(len, 0u);
}

// Positions that no call returned, inside lengths and payloads that look
// like tokens: the answers mean nothing, but under the sanitizers any read
// outside the value shows.
TEST(Read, AnyPositionStaysInsideTheValue) {
    const std::string tricky[] = {
        "l5:i999e9:99999:abce",     // a payload that holds a long length
        "d3:lll3:ddd4:9999i0ee",    // openers and a length in payloads
        "l2:1:i12345678901234567890ee",
        std::string("l3:\0\0\0e", 7),
    };
    random_bencode::generator gen(3);
    std::vector<std::string> values(std::begin(tricky), std::end(tricky));
    for (int i = 0; i < 200; ++i) values.push_back(gen.value(3));
    for (const std::string &bytes : values) {
        decoded d = decode(bytes);
        ASSERT_TRUE(d.value) << bytes;
        // A copy of exactly the bytes, so that a read past them is seen.
        const qdl_value *v = d.value.get();
        for (uint64_t pos = 0; pos <= bytes.size() + 1; ++pos) {
            uint64_t len, bad;
            int64_t n;
            qdl_type(v, pos);
            qdl_int64(v, pos, &n);
            qdl_int_digits(v, pos, &len);
            qdl_str(v, pos, &len);
            qdl_count(v, pos);
            qdl_first(v, pos);
            qdl_list_at(v, pos, 2);
            qdl_dict_get(v, pos, "a", 1);
            qdl_check_canonical(v, pos, &bad);
            qdl_free(qdl_value_sub(v, pos));
            uint64_t span = qdl_span(v, pos);
            if (span != 0) {
                EXPECT_LE(pos + span, bytes.size()) << bytes << " at " << pos;
            }
            uint64_t next = qdl_next(v, pos);
            EXPECT_TRUE(next == QDL_NONE || next < bytes.size());
        }
    }
}

TEST(Read, AMillionLevelsWalkedToTheBottom) {
    constexpr uint64_t depth = 1000000;
    std::string bytes = std::string(depth, 'l') + "d1:bi1e1:ai2ee" + std::string(depth, 'e');
    decoded d = decode(bytes);
    ASSERT_TRUE(d.value);
    const qdl_value *v = d.value.get();
    uint64_t pos = 0;
    for (uint64_t i = 0; i < depth; ++i) pos = qdl_first(v, pos);
    EXPECT_EQ(pos, depth);
    EXPECT_EQ(qdl_type(v, pos), QDL_DICT);
    int64_t n = 0;
    EXPECT_EQ(qdl_int64(v, qdl_dict_get(v, pos, "a", 1), &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(qdl_span(v, 0), bytes.size());
    EXPECT_EQ(qdl_span(v, pos), 14u);
    EXPECT_EQ(qdl_count(v, depth - 1), 1u);
    uint64_t bad = 0;
    EXPECT_EQ(qdl_check_canonical(v, 0, &bad), QDL_ERR_UNSORTED);
    EXPECT_EQ(bad, depth + 7);
    value_ptr sub(qdl_value_sub(v, 1));
    ASSERT_TRUE(sub);
    EXPECT_EQ(qdl_span(sub.get(), 0), bytes.size() - 2);
    // A million dictionaries open at once, each with a key in order.
    std::string dicts;
    for (uint64_t i = 0; i < depth; ++i) dicts += "d1:a";
    dicts += "i0e" + std::string(depth, 'e');
    decoded dd = decode(dicts);
    ASSERT_TRUE(dd.value);
    EXPECT_EQ(qdl_check_canonical(dd.value.get(), 0, &bad), 0);
}

TEST(Read, SubValueIsACopyOfItsBytes) {
    std::string bytes = "d4:infod6:lengthi5e4:name1:xe1:zi0ee";
    decoded d = decode(bytes);
    uint64_t info = qdl_dict_get(d.value.get(), 0, "info", 4);
    value_ptr sub(qdl_value_sub(d.value.get(), info));
    ASSERT_TRUE(sub);
    uint64_t len;
    const unsigned char *copied = qdl_bytes(sub.get(), &len);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(copied), len),
              bytes.substr(info, qdl_span(d.value.get(), info)));
    EXPECT_EQ(text_of(sub.get()), R"({"length": 5, "name": "x"})");
    // Not the start of a sub-value: inside the key "info".
    EXPECT_EQ(qdl_value_sub(d.value.get(), 3), nullptr);
}

TEST(Read, ErrorTexts) {
    for (int32_t e = 0; e <= 8; ++e) EXPECT_NE(std::string(qdl_error_text(e)), qdl_error_text(-1)) << e;
    EXPECT_STREQ(qdl_error_text(QDL_ERR_DUPLICATE), "repeated key");
}

// Readers on several threads at once share one value; run under the
// thread sanitizer, any write to it shows.
TEST(Read, ThreadsReadOneValueAtOnce) {
    random_bencode::generator gen(5, {20, true});
    std::string bytes = "l";
    for (int i = 0; i < 200; ++i) bytes += gen.value(4);
    bytes += "e";
    decoded d = decode(bytes);
    ASSERT_TRUE(d.value);
    const qdl_value *v = d.value.get();
    auto walk = [v] {
        uint64_t sum = 0;
        for (uint64_t item = qdl_first(v, 0); item != QDL_NONE; item = qdl_next(v, item)) {
            sum += qdl_span(v, item) + qdl_count(v, item);
            uint64_t bad;
            sum += static_cast<uint64_t>(qdl_check_canonical(v, item, &bad));
            for (uint64_t k = qdl_first(v, item); k != QDL_NONE; k = qdl_next(v, k)) {
                uint64_t len;
                if (const unsigned char *s = qdl_str(v, k, &len))
                    sum += qdl_dict_get(v, item, s, len) != QDL_NONE;
            }
        }
        return sum;
    };
    uint64_t alone = walk();
    std::vector<std::thread> threads;
    std::vector<uint64_t> sums(8);
    for (size_t i = 0; i < sums.size(); ++i) threads.emplace_back([&, i] { sums[i] = walk(); });
    for (std::thread &t : threads) t.join();
    for (uint64_t s : sums) EXPECT_EQ(s, alone);
}

}  // namespace
