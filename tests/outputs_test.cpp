// SPDX-License-Identifier: BSD-2-Clause
// trepix's outputs held to what writing value by value leaves, with files
// that fill up at every byte of a few values: the copy's, the lines', or
// one file that takes both; flushed value by value, or held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "outputs.hpp"

namespace {

using trepix::outputs;

struct value {
    std::string bytes, line;
    bool has_line = true;  // false: its text could not be made
};

// A file that takes room bytes and then refuses every write, as a full
// disk does; the write that reaches the limit writes what fits.
struct fake_file {
    std::string bytes;
    size_t room = SIZE_MAX;

    // Whether all of s went in.
    bool take(const std::string &s) {
        size_t n = std::min(s.size(), room - bytes.size());
        bytes.append(s, 0, n);
        return n == s.size();
    }
};

// The files that the sinks' descriptors stand for.
fake_file *files[2];
constexpr int copy_fd = 0, lines_fd = 1;

ssize_t write_to_fake(int fd, const void *data, size_t n) {
    fake_file *f = files[fd];
    size_t fits = std::min(n, f->room - f->bytes.size());
    if (fits == 0) {
        errno = ENOSPC;
        return -1;
    }
    f->bytes.append(static_cast<const char *>(data), fits);
    return static_cast<ssize_t>(fits);
}

constexpr size_t none = SIZE_MAX;

// What the files hold, and the value at whose put, or at the settle after
// which, a loss was reported (none when none was).
struct outcome {
    std::string copy, lines;
    size_t reported = none;
};

struct setup {
    bool copy;      // with a copy beside the lines
    bool shared;    // the outputs are told the two go to the same file
    bool one_file;  // and they do: one file, with one room
    size_t capacity;
    size_t settle_every;  // values between settles, as when reads may wait; 0: at the end only
};

// Drives the outputs as the stream loop does: a value at a time, settling
// where it would, stopping at the first loss, and settling at the end.
outcome drive(const std::vector<value> &values, const setup &s, fake_file &copy, fake_file &lines) {
    files[copy_fd] = &copy;
    files[lines_fd] = s.one_file ? &copy : &lines;
    std::vector<char> copy_buffer(s.capacity), lines_buffer(s.capacity);
    io::sink copy_sink = {copy_fd, copy_buffer.data(), s.capacity, 0, write_to_fake};
    io::sink lines_sink = {lines_fd, lines_buffer.data(), s.capacity, 0, write_to_fake};
    outputs o(s.copy ? &copy_sink : nullptr, &lines_sink, s.shared);
    outcome r;
    for (size_t i = 0; i < values.size() && r.reported == none; ++i) {
        const value &v = values[i];
        auto bytes = reinterpret_cast<const unsigned char *>(v.bytes.data());
        int put = o.put_value(bytes, v.bytes.size(), [&v](size_t *len) {
            *len = v.line.size();
            return v.has_line ? v.line.data() : nullptr;
        });
        bool settles = s.settle_every > 0 && (i + 1) % s.settle_every == 0 && o.holding();
        if (put != 0 || (settles && o.settle() != 0)) r.reported = i;
    }
    if (o.settle() != 0 && r.reported == none) r.reported = values.size() - 1;
    r.copy = copy.bytes;
    r.lines = s.one_file ? copy.bytes : lines.bytes;
    return r;
}

// Each value's copy, then its line, each written at once; the first value
// whose copy or line is lost is the last, and keeps its line when only its
// copy was lost.
outcome value_by_value(const std::vector<value> &values, const setup &s, fake_file &copy, fake_file &lines) {
    fake_file &line_file = s.one_file ? copy : lines;
    outcome r;
    for (size_t i = 0; i < values.size() && r.reported == none; ++i) {
        bool copied = !s.copy || copy.take(values[i].bytes);
        bool lined = values[i].has_line && line_file.take(values[i].line);
        if (!copied || !lined) r.reported = i;
    }
    r.copy = copy.bytes;
    r.lines = line_file.bytes;
    return r;
}

std::string copies_through(const std::vector<value> &values, size_t last) {
    std::string s;
    for (size_t i = 0; i <= last && i < values.size(); ++i) s += values[i].bytes;
    return s;
}

const std::vector<value> few = {
    {"i7e", "7\n"},
    {"4:spam", "\"spam\"\n"},
    {std::string("3:\0\n\xff", 5), "\"0x000aff\"\n"},  // a line longer than its value, which fills its buffer first
    {"d1:ai1ee", "{\"a\": 1}\n"},
    {"20:aaaaaaaaaaaaaaaaaaaa", "\"aaaaaaaaaaaaaaaaaaaa\"\n"},  // larger than the small buffers
    {"le", "[]\n"},
    {"i-12e", "-12\n"},
};

enum class fills { copy, lines, one_file };

struct loss_case {
    const char *name;
    setup s;
    fills full;
};

// However they are written, a copy filling up leaves what writing value by
// value would: the copies up to the byte lost, and the lines up to that
// value's own. Held, lines filling up find the copies held with the lost
// line already written; how many depends on when the buffers fill, so where
// they fill mid-batch only the bounds are known: the copies of whole
// values, at least up to the lost line's.
TEST(Outputs, AWriteThatFailsAtEachByteLeavesWhatWritingValueByValueWould) {
    const loss_case cases[] = {
        {"lines alone", {false, false, false, 16, 0}, fills::lines},
        {"one file, value by value", {true, true, true, 16, 0}, fills::one_file},
        {"copy lost, value by value", {true, true, false, 16, 0}, fills::copy},
        {"lines lost, value by value", {true, true, false, 16, 0}, fills::lines},
        {"copy lost, held in buffers smaller than a value", {true, false, false, 16, 0}, fills::copy},
        {"copy lost, held, settled every two values", {true, false, false, 4096, 2}, fills::copy},
        {"copy lost, held to the end", {true, false, false, 4096, 0}, fills::copy},
        {"lines lost, held, settled every two values", {true, false, false, 4096, 2}, fills::lines},
        {"lines lost, held in buffers smaller than a value", {true, false, false, 16, 0}, fills::lines},
    };
    std::string all_copies, all_lines;
    for (const value &v : few) {
        all_copies += v.bytes;
        all_lines += v.line;
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool held = c.s.copy && !c.s.shared;
        size_t total = c.full == fills::copy ? all_copies.size()
                       : c.full == fills::lines ? all_lines.size()
                                                : all_copies.size() + all_lines.size();
        for (size_t k = 0; k <= total; ++k) {
            SCOPED_TRACE("full at byte " + std::to_string(k));
            fake_file copy, lines, model_copy, model_lines;
            (c.full == fills::lines ? lines : copy).room = k;
            (c.full == fills::lines ? model_lines : model_copy).room = k;
            outcome got = drive(few, c.s, copy, lines);
            outcome want = value_by_value(few, c.s, model_copy, model_lines);
            EXPECT_EQ(got.lines, want.lines);
            if (held && c.full == fills::lines && want.reported != none) {
                if (c.s.settle_every > 0) {
                    size_t batch_end = (want.reported / c.s.settle_every + 1) * c.s.settle_every - 1;
                    EXPECT_EQ(got.copy, copies_through(few, batch_end));
                    EXPECT_EQ(got.reported, std::min(batch_end, few.size() - 1));
                } else {
                    bool whole = false;
                    for (size_t i = want.reported; i < few.size(); ++i) whole |= got.copy == copies_through(few, i);
                    EXPECT_TRUE(whole) << got.copy;
                    EXPECT_GE(got.reported, want.reported);
                }
            } else {
                EXPECT_EQ(got.copy, want.copy);
                // Held, a loss is found when what is held is written, at
                // the value that it was or later.
                if (held || !c.s.copy)
                    EXPECT_GE(got.reported, want.reported);
                else
                    EXPECT_EQ(got.reported, want.reported);
            }
            EXPECT_EQ(got.reported == none, want.reported == none);
        }
    }
}

// More values than are held at once: the copies are written when the
// ledger fills, and a copy lost there, at the boundary of the values
// around it or inside one, still leaves the lines up to its value's.
TEST(Outputs, ACopyLostWhenTheLedgerFillsCutsTheLinesToItsValue) {
    std::vector<value> many;
    for (size_t i = 0; i < outputs::held_most + 4; ++i) many.push_back({"i" + std::to_string(i) + "e", std::to_string(i) + "\n"});
    size_t from = copies_through(many, outputs::held_most - 3).size();
    size_t to = copies_through(many, outputs::held_most + 1).size();
    const setup s = {true, false, false, 1 << 20, 0};
    for (size_t k = from; k <= to; ++k) {
        SCOPED_TRACE("full at byte " + std::to_string(k));
        fake_file copy, lines, model_copy, model_lines;
        copy.room = model_copy.room = k;
        outcome got = drive(many, s, copy, lines);
        outcome want = value_by_value(many, s, model_copy, model_lines);
        EXPECT_TRUE(got.copy == want.copy) << got.copy.size() << " bytes copied, " << want.copy.size() << " wanted";
        EXPECT_TRUE(got.lines == want.lines) << got.lines.size() << " bytes of lines, " << want.lines.size() << " wanted";
        EXPECT_GE(got.reported, want.reported);
    }
}

// A value whose text cannot be made is copied, gets no line, and ends the
// output there, however it is written.
TEST(Outputs, AValueWithoutALineIsCopiedAndEndsTheOutput) {
    const std::vector<value> values = {few[0], few[1], {"i5e", "", false}, few[2]};
    const setup setups[] = {
        {false, false, false, 16, 0},
        {true, true, true, 16, 0},
        {true, false, false, 16, 0},
        {true, false, false, 4096, 0},
    };
    for (const setup &s : setups) {
        SCOPED_TRACE(std::string(s.copy ? "copy, " : "lines alone, ") + (s.shared ? "value by value" : "held"));
        fake_file copy, lines, model_copy, model_lines;
        outcome got = drive(values, s, copy, lines);
        outcome want = value_by_value(values, s, model_copy, model_lines);
        EXPECT_EQ(got.copy, want.copy);
        EXPECT_EQ(got.lines, want.lines);
        EXPECT_EQ(got.reported, size_t{2});
    }
}

}  // namespace
