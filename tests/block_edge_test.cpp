// SPDX-License-Identifier: BSD-2-Clause
// The text of a value whose text meets the end of the decoder's blocks, for
// every kind of token at every offset around each end: as a value decoded
// in one call and as one fed whole to a qdl_decoder. A token that wrote past
// what it had room for would show here as a wrong text, as a crash, or, in
// the sanitizer build, at the first byte past the block.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "block_edge_values.hpp"
#include "library_helpers.hpp"

namespace {

struct decoder_deleter {
    void operator()(qdl_decoder *d) const { qdl_decoder_free(d); }
};

// The value's text, or its error in brackets.
std::string text_or_error(const qdl_value *v, uint64_t off, int32_t error, const std::string &bytes) {
    if (!v) return "<error " + std::to_string(error) + " at " + std::to_string(off) + ">";
    EXPECT_EQ(off, bytes.size());
    return text_of(v);
}

std::string decoded_in_one_call(const std::string &bytes) {
    decoded d = decode(bytes);
    return text_or_error(d.value.get(), d.off, d.error, bytes);
}

std::string decoded_by_a_decoder(const std::string &bytes) {
    std::unique_ptr<qdl_decoder, decoder_deleter> dec(qdl_decoder_new());
    if (!dec) return "<no decoder>";
    uint64_t off = 0;
    int32_t error = 0;
    value_ptr v(qdl_decode_more(dec.get(), bytes.data(), bytes.size(), &off, &error));
    return text_or_error(v.get(), off, error, bytes);
}

// Every token kind at every offset where it ends in the 72 bytes before
// the limit (its separator, and the writers' whole-block stores past it,
// against the block's end) or begins just around the limit, with and
// without a tail of binary strings after it.
void every_token_at_every_offset(uint64_t room, std::string (*decode_it)(const std::string &)) {
    for (const auto &tc : block_edge::token_cases()) {
        for (const auto &tail : block_edge::tails()) {
            const uint64_t len = tc.token.text.size();
            const uint64_t ends_before = room - len - 72, ends_after = room - len + 8, starts_before = room - 8;
            for (uint64_t at = ends_before; at <= room + 4; ++at) {
                if (at > ends_after && at < starts_before) at = starts_before;
                const block_edge::piece v = block_edge::token_at(at, tc.token, tail);
                const std::string got = decode_it(v.bytes);
                if (got != v.text) {
                    ADD_FAILURE() << tc.name << " at text offset " << at << " of " << room
                                  << (tail.empty() ? "" : ", with a tail") << ": text of " << got.size()
                                  << " bytes, not " << v.text.size();
                    return;
                }
            }
        }
    }
}

TEST(BlockEdge, EveryTokenAroundTheEndOfTheOneCallBlock) {
    every_token_at_every_offset(block_edge::one_shot_room, decoded_in_one_call);
}

TEST(BlockEdge, EveryTokenAroundTheEndOfTheDecodersBlock) {
    every_token_at_every_offset(block_edge::decoder_room, decoded_by_a_decoder);
}

// The two values that first showed the fault: an empty list closing three
// bytes before the limit, with binary strings after it.
TEST(BlockEdge, TheFirstReproducersPrintTheirText) {
    const block_edge::piece one_shot = block_edge::one_shot_reproducer();
    EXPECT_EQ(one_shot.bytes.size(), 18528u);
    EXPECT_EQ(decoded_in_one_call(one_shot.bytes), one_shot.text);
    EXPECT_EQ(decoded_by_a_decoder(one_shot.bytes), one_shot.text);

    const block_edge::piece large = block_edge::decoder_reproducer();
    EXPECT_EQ(decoded_by_a_decoder(large.bytes), large.text);
    EXPECT_EQ(decoded_in_one_call(large.bytes), large.text);
}

}  // namespace
