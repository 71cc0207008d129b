// SPDX-License-Identifier: BSD-2-Clause
// The writer against the generator's own bencoding, its refusals, its two
// flags, and the C++ header over both halves of the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library_helpers.hpp"
#include "quandrel.h"
#include "quandrel.hpp"
#include "random_bencode.hpp"
#include "write_tokens.hpp"

namespace {

struct writer_deleter {
    void operator()(qdl_writer *w) const { qdl_writer_free(w); }
};
using writer_ptr = std::unique_ptr<qdl_writer, writer_deleter>;

std::string data_of(const qdl_writer *w) {
    uint64_t n;
    const unsigned char *d = qdl_writer_data(w, &n);
    return std::string(reinterpret_cast<const char *>(d), n);
}

TEST(Write, RandomTreesComeOutAsTheirBencoding) {
    random_bencode::generator gen(21);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes = gen.value(4);
        decoded d = decode(bytes);
        writer_ptr w(qdl_writer_new(0));
        ASSERT_EQ(write_tokens(w.get(), d.value.get()), 0) << bytes;
        ASSERT_EQ(data_of(w.get()), bytes);
        // Again through qdl_write_value, whole, after a reset.
        qdl_writer_reset(w.get());
        ASSERT_EQ(qdl_write_value(w.get(), d.value.get(), 0), 0);
        ASSERT_EQ(data_of(w.get()), bytes);
    }
}

TEST(Write, IntegersOfAnyLength) {
    writer_ptr w(qdl_writer_new(0));
    for (int64_t n : {int64_t{0}, int64_t{-1}, int64_t{42}, INT64_MAX, INT64_MIN}) ASSERT_EQ(qdl_write_int(w.get(), n), 0);
    std::string big = "-" + std::string(300, '9');
    ASSERT_EQ(qdl_write_int_digits(w.get(), big.data(), big.size()), 0);
    EXPECT_EQ(data_of(w.get()), "i0ei-1ei42ei9223372036854775807ei-9223372036854775808ei" + big + "e");
}

// A refused call changes nothing: the writer goes on as if it had not been
// made, and the end result is what the calls without it give.
TEST(Write, RefusedCallsChangeNothing) {
    using step = std::function<int32_t(qdl_writer *)>;
    auto str = [](const char *s) { return step([s](qdl_writer *w) { return qdl_write_str(w, s, std::strlen(s)); }); };
    auto digits = [](const char *s) {
        return step([s](qdl_writer *w) { return qdl_write_int_digits(w, s, std::strlen(s)); });
    };
    step list = qdl_write_list, dict = qdl_write_dict, end = qdl_write_end;
    step one = [](qdl_writer *w) { return qdl_write_int(w, 1); };
    struct refusal {
        const char *what;
        uint32_t flags;
        std::vector<step> before;
        step refused;
        int32_t error;
        std::vector<step> after;
        const char *result;
    };
    const refusal cases[] = {
        {"-0", 0, {list}, digits("-0"), QDL_ERR_INVALID, {end}, "le"},
        {"leading zero", 0, {}, digits("01"), QDL_ERR_INVALID, {one}, "i1e"},
        {"plus sign", 0, {}, digits("+1"), QDL_ERR_INVALID, {one}, "i1e"},
        {"no digits", 0, {}, digits("-"), QDL_ERR_INVALID, {one}, "i1e"},
        {"empty", 0, {}, digits(""), QDL_ERR_INVALID, {one}, "i1e"},
        {"a letter", 0, {}, digits("1a"), QDL_ERR_INVALID, {one}, "i1e"},
        {"an integer key", 0, {dict}, one, QDL_ERR_STATE, {str("k"), one, end}, "d1:ki1ee"},
        {"a list key", 0, {dict}, list, QDL_ERR_STATE, {end}, "de"},
        {"a dictionary key", 0, {dict, str("a"), one}, dict, QDL_ERR_STATE, {end}, "d1:ai1ee"},
        {"an end with nothing open", 0, {one}, end, QDL_ERR_STATE, {one}, "i1ei1e"},
        {"a key without value", 0, {dict, str("a")}, end, QDL_ERR_STATE, {one, end}, "d1:ai1ee"},
        {"unsorted, checked", QDL_WRITE_CHECK_ORDER, {dict, str("b"), one}, str("a"), QDL_ERR_UNSORTED,
         {str("c"), one, end}, "d1:bi1e1:ci1ee"},
        {"a prefix after its extension", QDL_WRITE_CHECK_ORDER, {dict, str("ab"), one}, str("a"),
         QDL_ERR_UNSORTED, {end}, "d2:abi1ee"},
        {"repeated, checked", QDL_WRITE_CHECK_ORDER, {dict, str("a"), one}, str("a"), QDL_ERR_DUPLICATE,
         {str("b"), one, end}, "d1:ai1e1:bi1ee"},
        {"repeated, sorted", QDL_WRITE_SORT_KEYS, {dict, str("b"), one, str("a"), one, str("b"), one}, end,
         QDL_ERR_DUPLICATE, {}, nullptr},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        writer_ptr w(qdl_writer_new(c.flags));
        for (const step &s : c.before) ASSERT_EQ(s(w.get()), 0);
        std::string before = data_of(w.get());
        EXPECT_EQ(c.refused(w.get()), c.error);
        EXPECT_EQ(data_of(w.get()), before);
        for (const step &s : c.after) ASSERT_EQ(s(w.get()), 0);
        if (c.result) {
            EXPECT_EQ(data_of(w.get()), c.result);
        }
    }
    // The refused dictionary stays open as it was: a reset is the way on.
    writer_ptr w(qdl_writer_new(QDL_WRITE_SORT_KEYS));
    for (step s : {dict, str("b"), one, str("a"), one, str("b"), one}) ASSERT_EQ(s(w.get()), 0);
    EXPECT_EQ(qdl_write_end(w.get()), QDL_ERR_DUPLICATE);
    EXPECT_EQ(qdl_write_end(w.get()), QDL_ERR_DUPLICATE);
    qdl_writer_reset(w.get());
    for (step s : {dict, str("b"), one, str("a"), one, end}) ASSERT_EQ(s(w.get()), 0);
    EXPECT_EQ(data_of(w.get()), "d1:ai1e1:bi1ee");
    EXPECT_EQ(qdl_writer_new(3), nullptr);
    EXPECT_EQ(qdl_write_value(w.get(), nullptr, 0), QDL_ERR_TYPE);
    EXPECT_EQ(qdl_write_value(w.get(), nullptr, QDL_NONE), QDL_ERR_TYPE);
}

// Which pair a refusal of a key was for, counted in written order within
// the refusing dictionary: the key refused as it comes under the check,
// the first pair that repeats an earlier key when a sorted dictionary ends.
TEST(Write, FaultNamesThePairThatWasRefused) {
    struct fault_case {
        const char *bytes;
        uint32_t flags;
        int32_t error;
        uint64_t fault;
    };
    constexpr uint32_t check = QDL_WRITE_CHECK_ORDER, sort = QDL_WRITE_SORT_KEYS;
    const fault_case cases[] = {
        {"d1:bi0e1:ai0ee", check, QDL_ERR_UNSORTED, 1},
        {"d1:ai0e1:bi0e1:ci0e1:bi0ee", check, QDL_ERR_UNSORTED, 3},
        {"d2:abi0e1:ai0ee", check, QDL_ERR_UNSORTED, 1},
        {"d1:ai0e1:bi0e1:bi0ee", check, QDL_ERR_DUPLICATE, 2},
        {"d1:ad1:xi0e1:xi0ee1:bi0ee", check, QDL_ERR_DUPLICATE, 1},
        // An inner dictionary's pairs are not the outer one's.
        {"d1:bd1:xi0e1:yi0e1:zi0ee1:ai0ee", check, QDL_ERR_UNSORTED, 1},
        {"l1:xd0:i0e1:ai0e1:ai0eee", check, QDL_ERR_DUPLICATE, 2},
        {"d1:ai0e1:ai1ee", sort, QDL_ERR_DUPLICATE, 1},
        {"d1:ci0e1:bi0e1:ai0e1:bi0ee", sort, QDL_ERR_DUPLICATE, 3},
        {"d1:ai0e1:ai1e1:ai2ee", sort, QDL_ERR_DUPLICATE, 1},
        // Of two repeats, the one written first, though it sorts after.
        {"d1:bi0e1:ai0e1:bi0e1:ai0ee", sort, QDL_ERR_DUPLICATE, 2},
        {"d1:xi0e1:yi0e1:zi0e1:wi0e1:zi0ee", sort, QDL_ERR_DUPLICATE, 4},
        // The inner dictionary ends first and is refused, though the outer
        // one repeats a key too.
        {"d1:zi0e1:ad1:yi0e1:xi0e1:yi0ee1:ai0ee", sort, QDL_ERR_DUPLICATE, 2},
        {"d1:ad1:yi0e1:xi0ee1:ai0ee", sort, QDL_ERR_DUPLICATE, 1},
        {"ld1:bi0e1:bi0eee", sort, QDL_ERR_DUPLICATE, 1},
    };
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.bytes);
        decoded d = decode(c.bytes);
        ASSERT_TRUE(d.value);
        writer_ptr w(qdl_writer_new(c.flags));
        EXPECT_EQ(qdl_writer_fault(w.get()), QDL_NONE);
        EXPECT_EQ(write_tokens(w.get(), d.value.get()), c.error);
        EXPECT_EQ(qdl_writer_fault(w.get()), c.fault);
        // The calls that answer nothing leave it; a reset clears it.
        uint64_t n;
        qdl_writer_data(w.get(), &n);
        qdl_writer_drop(w.get(), n);
        EXPECT_EQ(qdl_writer_fault(w.get()), c.fault);
        qdl_writer_reset(w.get());
        EXPECT_EQ(qdl_writer_fault(w.get()), QDL_NONE);
    }

    // Any other answer, a success or another error, clears it.
    writer_ptr w(qdl_writer_new(check));
    ASSERT_EQ(qdl_write_dict(w.get()), 0);
    ASSERT_EQ(qdl_write_str(w.get(), "b", 1), 0);
    ASSERT_EQ(qdl_write_int(w.get(), 0), 0);
    EXPECT_EQ(qdl_write_str(w.get(), "a", 1), QDL_ERR_UNSORTED);
    EXPECT_EQ(qdl_writer_fault(w.get()), 1u);
    EXPECT_EQ(qdl_write_str(w.get(), "c", 1), 0);
    EXPECT_EQ(qdl_writer_fault(w.get()), QDL_NONE);
    EXPECT_EQ(qdl_write_int(w.get(), 0), 0);
    EXPECT_EQ(qdl_write_str(w.get(), "c", 1), QDL_ERR_DUPLICATE);
    EXPECT_EQ(qdl_writer_fault(w.get()), 2u);
    EXPECT_EQ(qdl_write_int(w.get(), 0), QDL_ERR_STATE);
    EXPECT_EQ(qdl_writer_fault(w.get()), QDL_NONE);

    // A sorted dictionary refused at its end stays open: another end says
    // the same, and once the repeat is gone its end succeeds.
    writer_ptr s(qdl_writer_new(sort));
    ASSERT_EQ(qdl_write_list(s.get()), 0);
    ASSERT_EQ(qdl_write_dict(s.get()), 0);
    for (const char *k : {"b", "a", "b"}) {
        ASSERT_EQ(qdl_write_str(s.get(), k, 1), 0);
        ASSERT_EQ(qdl_write_int(s.get(), 0), 0);
    }
    EXPECT_EQ(qdl_write_end(s.get()), QDL_ERR_DUPLICATE);
    EXPECT_EQ(qdl_writer_fault(s.get()), 2u);
    EXPECT_EQ(qdl_write_end(s.get()), QDL_ERR_DUPLICATE);
    EXPECT_EQ(qdl_writer_fault(s.get()), 2u);
    EXPECT_EQ(qdl_write_int(s.get(), 0), QDL_ERR_STATE);
    EXPECT_EQ(qdl_writer_fault(s.get()), QDL_NONE);

    // The C++ writer's building calls stop at their first error, of which
    // fault() then speaks.
    quandrel::writer cw(quandrel::writer::check_order);
    {
        auto top = cw.dict();
        cw.pair("a", 1);
        cw.pair("c", 1);
        cw.pair("b", 1);
        cw.pair("d", 1);
    }
    EXPECT_EQ(cw.error(), QDL_ERR_UNSORTED);
    EXPECT_EQ(cw.fault(), std::optional<uint64_t>(2));
    cw.reset();
    EXPECT_EQ(cw.fault(), std::nullopt);
}

// Sorting the random trees: every dictionary comes out in raw byte order
// (checked by the reader and against a sort done here), with its values
// whole, and a tree with a repeated key anywhere is refused.
TEST(Write, SortedKeysAreCanonical) {
    random_bencode::generator gen(22, {10, true});
    for (int i = 0; i < 1500; ++i) {
        std::string bytes = gen.value(4);
        decoded d = decode(bytes);
        writer_ptr w(qdl_writer_new(QDL_WRITE_SORT_KEYS));
        ASSERT_EQ(write_tokens(w.get(), d.value.get()), 0) << bytes;
        std::string sorted = data_of(w.get());
        decoded s = decode(sorted);
        ASSERT_TRUE(s.value);
        ASSERT_EQ(s.off, bytes.size());
        uint64_t bad;
        ASSERT_EQ(qdl_check_canonical(s.value.get(), 0, &bad), 0) << sorted;
        // Sorted again, nothing moves; and the same text but for order.
        writer_ptr again(qdl_writer_new(QDL_WRITE_SORT_KEYS));
        ASSERT_EQ(write_tokens(again.get(), s.value.get()), 0);
        EXPECT_EQ(data_of(again.get()), sorted);
    }
    // The pairs of one dictionary, sorted here, with values of every kind.
    std::map<std::string, std::string> pairs = {
        {"", "i0e"}, {"a", "le"}, {"ab", "d1:xi1ee"}, {"b", "0:"}, {"\xff", "l1:ae"}, {std::string(1, '\0'), "i-5e"}};
    // Keys that agree past their first 16 bytes, as short keys are
    // compared apart from long ones.
    const std::string sixteen(16, 'k');
    for (const std::string &k : {sixteen, sixteen + "a", sixteen + "b", sixteen + "\xff", sixteen.substr(1) + "\xff",
                                 sixteen + sixteen + "a", sixteen + sixteen + "\x01"})
        pairs[k] = "i1e";
    std::string in = "d", out = "d";
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) in += bencode_string(it->first) + it->second;
    for (const auto &[k, v] : pairs) out += bencode_string(k) + v;
    in += "e", out += "e";
    decoded d = decode(in);
    writer_ptr w(qdl_writer_new(QDL_WRITE_SORT_KEYS));
    ASSERT_EQ(write_tokens(w.get(), d.value.get()), 0);
    EXPECT_EQ(data_of(w.get()), out);
}

// A value written in one order and, as a reference, the same value with
// every dictionary's pairs sorted here: depth containers, lists or
// dictionaries, each holding scalars and the next one, so that the nesting
// goes deep while the bytes stay few, or, bushy, every item a container
// down to the depth; the keys are unique and drawn in no order.
struct two_orders {
    std::string written, sorted;
};

two_orders nested(random_bencode::generator &gen, int depth, bool bushy = false) {
    auto scalar = [&gen] {
        std::string s = gen.pick(0, 1) ? "i" + std::to_string(gen.pick(-9, 99)) + "e" : bencode_string(gen.bytes());
        return two_orders{s, s};
    };
    if (depth == 0) return scalar();
    int items = gen.pick(1, 4), inner = gen.pick(0, items - 1);
    auto item = [&](int i) { return i == inner || bushy ? nested(gen, depth - 1, bushy) : scalar(); };
    if (gen.pick(0, 2) == 0) {
        two_orders list{"l", "l"};
        for (int i = 0; i < items; ++i) {
            two_orders v = item(i);
            list.written += v.written, list.sorted += v.sorted;
        }
        return {list.written + "e", list.sorted + "e"};
    }
    std::map<std::string, std::string> by_key;
    std::string written = "d";
    for (int i = 0; i < items; ++i) {
        std::string key = gen.bytes() + std::to_string(i);
        two_orders v = item(i);
        written += bencode_string(key) + v.written;
        by_key[key] = v.sorted;
    }
    std::string sorted = "d";
    for (const auto &[k, v] : by_key) sorted += bencode_string(k) + v;
    return {written + "e", sorted + "e"};
}

// However deep unsorted dictionaries nest, in lists or not, each one's
// pairs come out in order, the same as a sort done here.
TEST(Write, DeepUnsortedDictionariesMatchASortDoneHere) {
    random_bencode::generator gen(24, {10, true});
    for (int i = 0; i < 400; ++i) {
        two_orders t = nested(gen, gen.pick(1, 60));
        decoded d = decode(t.written);
        ASSERT_TRUE(d.value) << t.written;
        writer_ptr w(qdl_writer_new(QDL_WRITE_SORT_KEYS));
        ASSERT_EQ(write_tokens(w.get(), d.value.get()), 0) << t.written;
        ASSERT_EQ(data_of(w.get()), t.sorted) << t.written;
    }
    // Reordered dictionaries side by side, in one list or in the pairs of
    // one dictionary, and inside dictionaries already in order.
    for (int i = 0; i < 300; ++i) {
        two_orders t = nested(gen, gen.pick(1, 4), true);
        decoded d = decode(t.written);
        ASSERT_TRUE(d.value) << t.written;
        writer_ptr w(qdl_writer_new(QDL_WRITE_SORT_KEYS));
        ASSERT_EQ(write_tokens(w.get(), d.value.get()), 0) << t.written;
        ASSERT_EQ(data_of(w.get()), t.sorted) << t.written;
    }
    // The shape where each level is out of order: {"b": ..., "a": 0},
    // 100,000 levels deep, after a value dropped while it is being written.
    const int depth = 100000;
    std::string sorted = "i1e";
    writer_ptr w(qdl_writer_new(QDL_WRITE_SORT_KEYS));
    ASSERT_EQ(qdl_write_int(w.get(), 1), 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(qdl_write_dict(w.get()), 0);
        ASSERT_EQ(qdl_write_str(w.get(), "b", 1), 0);
        if (i == depth / 2) {
            EXPECT_EQ(data_of(w.get()), "i1e");
            qdl_writer_drop(w.get(), 3);
            sorted.clear();
        }
    }
    ASSERT_EQ(qdl_write_dict(w.get()), 0);
    ASSERT_EQ(qdl_write_end(w.get()), 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(qdl_write_str(w.get(), "a", 1), 0);
        ASSERT_EQ(qdl_write_int(w.get(), 0), 0);
        ASSERT_EQ(qdl_write_end(w.get()), 0);
    }
    for (int i = 0; i < depth; ++i) sorted += "d1:ai0e1:b";
    sorted += "de" + std::string(depth, 'e');
    EXPECT_EQ(data_of(w.get()), sorted);
}

// An info dictionary copied byte for byte, keys out of order and all,
// while the dictionary around it is sorted; a decoded string is a key like
// any other.
TEST(Write, DecodedValueKeptByteForByte) {
    std::string info = "d4:name4:demo6:lengthi3e12:piece lengthi16384ee";
    decoded d = decode("d4:info" + info + "8:announce3:urle");
    const qdl_value *v = d.value.get();
    writer_ptr w(qdl_writer_new(QDL_WRITE_SORT_KEYS));
    ASSERT_EQ(qdl_write_dict(w.get()), 0);
    ASSERT_EQ(qdl_write_value(w.get(), v, qdl_first(v, 0)), 0);
    ASSERT_EQ(qdl_write_value(w.get(), v, qdl_dict_get(v, 0, "info", 4)), 0);
    ASSERT_EQ(qdl_write_str(w.get(), "announce", 8), 0);
    ASSERT_EQ(qdl_write_str(w.get(), "url", 3), 0);
    ASSERT_EQ(qdl_write_end(w.get()), 0);
    EXPECT_EQ(data_of(w.get()), "d8:announce3:url4:info" + info + "e");
    // The decoded key counts as a repeat of the written one.
    qdl_writer_reset(w.get());
    ASSERT_EQ(qdl_write_dict(w.get()), 0);
    ASSERT_EQ(qdl_write_str(w.get(), "info", 4), 0);
    ASSERT_EQ(qdl_write_int(w.get(), 1), 0);
    ASSERT_EQ(qdl_write_value(w.get(), v, qdl_first(v, 0)), 0);
    ASSERT_EQ(qdl_write_int(w.get(), 2), 0);
    EXPECT_EQ(qdl_write_end(w.get()), QDL_ERR_DUPLICATE);
}

// A position is copied exactly when one whole valid value begins there,
// as the decoder finds from that position on: in the middle of an
// integer, a length or a payload, at an 'e', or past the end, nothing is
// written. Every position of random values, and a few made to look like
// the start of a value.
TEST(Write, ValueCopiedOnlyFromWhereAValidValueBegins) {
    random_bencode::generator gen(25);
    std::vector<std::string> values = {
        "4:ixye", "6:xi12ey", "10:abcdefghij", "8:di1ei2ee", "6:xli1ey", "6:xd1:ae", "5:i01e0",
        "6:ai-0ez", "4:5:ab", "l7:l1:ai1ee", "d1:a6:d1:b0:1:bi3ee",
    };
    for (int i = 0; i < 300; ++i) values.push_back(gen.value(3));
    for (const std::string &bytes : values) {
        decoded d = decode(bytes);
        ASSERT_TRUE(d.value) << bytes;
        ASSERT_EQ(d.off, bytes.size()) << bytes;
        for (uint64_t pos = 0; pos <= bytes.size(); ++pos) {
            SCOPED_TRACE(bytes + " at " + std::to_string(pos));
            decoded from = decode(std::string_view(bytes).substr(pos));
            writer_ptr w(qdl_writer_new(0));
            ASSERT_EQ(qdl_write_list(w.get()), 0);
            int32_t e = qdl_write_value(w.get(), d.value.get(), pos);
            ASSERT_EQ(qdl_write_end(w.get()), 0);
            if (from.value) {
                EXPECT_EQ(e, 0);
                EXPECT_EQ(data_of(w.get()), "l" + bytes.substr(pos, from.off) + "e");
            } else {
                EXPECT_EQ(e, QDL_ERR_TYPE);
                EXPECT_EQ(data_of(w.get()), "le");
            }
        }
    }
    // Where a key is wanted, a string from inside a payload is one.
    decoded d = decode("6:xi12ey");
    writer_ptr w(qdl_writer_new(QDL_WRITE_SORT_KEYS));
    ASSERT_EQ(qdl_write_dict(w.get()), 0);
    EXPECT_EQ(qdl_write_value(w.get(), d.value.get(), 3), QDL_ERR_STATE);
    EXPECT_EQ(qdl_write_value(w.get(), d.value.get(), 2), QDL_ERR_TYPE);
    ASSERT_EQ(qdl_write_end(w.get()), 0);
    EXPECT_EQ(data_of(w.get()), "de");
}

// Sorting too, where a value laid out in order may have bytes before it
// still in the buffer, or none.
TEST(Write, DroppingAsItGoesEqualsWritingWhole) {
    for (uint32_t flags : {0u, uint32_t{QDL_WRITE_SORT_KEYS}}) {
        SCOPED_TRACE(flags);
        // A repeated key has no sorted place.
        random_bencode::generator gen(23, {40, flags != 0});
        std::string streamed, want;
        writer_ptr w(qdl_writer_new(flags));
        for (int i = 0; i < 300; ++i) {
            std::string bytes = gen.value(4);
            decoded d = decode(bytes);
            // Half the time the value is written out in the middle of the
            // next one's writing, while a container of it is open; and
            // some of those times only after it.
            ASSERT_EQ(qdl_write_list(w.get()), 0);
            if (i % 3) {
                streamed += data_of(w.get());
                qdl_writer_drop(w.get(), UINT64_MAX);
            }
            ASSERT_EQ(write_tokens(w.get(), d.value.get()), 0);
            ASSERT_EQ(qdl_write_end(w.get()), 0);
            if (i % 2) {
                streamed += data_of(w.get());
                qdl_writer_drop(w.get(), data_of(w.get()).size());
            }
            writer_ptr alone(qdl_writer_new(flags));
            ASSERT_EQ(qdl_write_list(alone.get()), 0);
            ASSERT_EQ(write_tokens(alone.get(), d.value.get()), 0);
            ASSERT_EQ(qdl_write_end(alone.get()), 0);
            want += data_of(alone.get());
            if (!flags) {
                ASSERT_EQ(data_of(alone.get()), "l" + bytes + "e");
            }
        }
        streamed += data_of(w.get());
        EXPECT_EQ(streamed, want);
    }
    // Dropping part of the complete bytes keeps the rest.
    writer_ptr part(qdl_writer_new(0));
    qdl_write_str(part.get(), "abc", 3);
    qdl_write_dict(part.get());
    qdl_writer_drop(part.get(), 2);
    EXPECT_EQ(data_of(part.get()), "abc");
    qdl_write_end(part.get());
    EXPECT_EQ(data_of(part.get()), "abcde");
}

TEST(Cxx, ReadsATorrentAndWritesItBack) {
    std::string bytes =
        "d8:announce3:url4:infod5:filesld6:lengthi19e4:pathl5:a.txteed6:lengthi-2e4:pathl1:d1:beee"
        "4:name6:sample12:piece lengthi32768eee";
    quandrel::value v = quandrel::value::decode(bytes);
    ASSERT_TRUE(v);
    quandrel::node info = v["info"];
    EXPECT_EQ(info["name"].as_string().value_or(""), "sample");
    EXPECT_FALSE(info["nope"]["deeper"].as_string());
    EXPECT_FALSE(info["nope"]);
    std::vector<std::string> files;
    for (quandrel::node file : info["files"].items()) {
        std::string path;
        for (quandrel::node part : file["path"].items()) path += "/" + std::string(*part.as_string());
        files.push_back(std::to_string(*file["length"].as_int64()) + path);
    }
    EXPECT_EQ(files, (std::vector<std::string>{"19/a.txt", "-2/d/b"}));
    std::vector<std::string> keys;
    for (auto [key, value] : info.pairs()) keys.push_back(std::string(*key.as_string()) + "=" + std::to_string(value.size()));
    EXPECT_EQ(keys, (std::vector<std::string>{"files=2", "name=0", "piece length=0"}));
    EXPECT_EQ(info.bytes(), bytes.substr(info.position(), bytes.size() - info.position() - 1));
    EXPECT_EQ(info["files"].at(1)["length"].int_digits(), "-2");
    EXPECT_EQ(info["files"].at(2), quandrel::node(v.get(), QDL_NONE));
    EXPECT_EQ(v.root().check_canonical(), 0);
    EXPECT_STREQ(info["files"].at(0).copy().print().get(), R"({"length": 19, "path": ["a.txt"]})");

    quandrel::writer w(quandrel::writer::sort_keys);
    ASSERT_TRUE(w);
    EXPECT_EQ(w.begin_dict(), 0);
    EXPECT_EQ(w.write_string("info"), 0);
    EXPECT_EQ(w.write_value(info), 0);
    EXPECT_EQ(w.write_string("announce"), 0);
    EXPECT_EQ(w.write_string("udp://x"), 0);
    EXPECT_EQ(w.write_string("comment"), 0);
    EXPECT_EQ(w.write_int_digits("-0"), QDL_ERR_INVALID);
    EXPECT_EQ(w.write_int(7), 0);
    EXPECT_EQ(w.data(), "");
    EXPECT_EQ(w.end(), 0);
    EXPECT_EQ(w.data(), "d8:announce7:udp://x7:commenti7e4:info" + std::string(info.bytes()) + "e");
    quandrel::value empty = quandrel::value::decode("l1:a");
    EXPECT_FALSE(empty);
    EXPECT_FALSE(empty.root());
    EXPECT_FALSE(empty.print());
}

}  // namespace
