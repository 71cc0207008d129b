// SPDX-License-Identifier: BSD-2-Clause
// Where trepix writes what it makes of each value: its text line, and with
// --tee the copy of its bytes before it. Which outputs there are and how
// they are written is decided once, when the object is made; the stream
// loop hands it each value and says when a read may wait.
//
// A copy and lines that go to the very same file, pipe or terminal are
// flushed value by value, since there each value's bytes must stand before
// its line. Between two different files that order cannot be seen: both
// are held and written a buffer at a time, the copies first, and a copy
// found lost then cuts the lines back to what writing value by value would
// have left.
#ifndef TREPIX_OUTPUTS_HPP
#define TREPIX_OUTPUTS_HPP

#include <cstddef>
#include <cstdint>

#include "output.hpp"

namespace trepix {

class outputs {
  public:
    // The most values whose copies and lines are held at once.
    static constexpr size_t held_most = 4096;

    // The lines alone, on standard output; with tee, the copy on standard
    // output and the lines on standard error.
    static outputs from_options(bool tee);

    // The lines alone when copy is null. shared: the copy and the lines go
    // to the very same file, pipe or terminal.
    outputs(io::sink *copy, io::sink *lines, bool shared)
        : copy_(copy), lines_(lines), each_value_(copy && shared) {}
    outputs(const outputs &) = delete;
    outputs &operator=(const outputs &) = delete;

    // One value: the copy of its n bytes, then the line that
    // make_line(size_t *len) gives, len bytes that end in its newline, or
    // null when the value has none. The line is asked for once the copy is
    // out, so that the bytes copied may be given up before it is made, and
    // not at all when an earlier value's copy is found lost: the output
    // then ends as it would have ended at that value. A copy that fails
    // still leaves its value's line. 0, or -1 when the value's copy or line
    // is lost or it has no line; the stream then ends.
    template <class MakeLine>
    int put_value(const unsigned char *bytes, uint64_t n, MakeLine make_line) {
        int copied = put_copy(bytes, n);
        if (copied > 0) return -1;
        size_t len = 0;
        const char *line = make_line(&len);
        int lined = put_line(line, len);
        return copied == 0 && lined == 0 ? 0 : -1;
    }

    // Whether bytes wait in a buffer, for settle() to write.
    bool holding() const { return (copy_ && copy_->used > 0) || lines_->used > 0; }

    // Writes what is held, the copies first: when a read may wait, at the
    // end of an input and before a message. 0, or -1 when a copy or a line
    // was lost.
    int settle() {
        bool earlier;
        return settle(&earlier);
    }

    // Whether an input open on fd is the regular file that the lines go to
    // beside a copy, so that they would be read back with it. Without a
    // copy the lines go to standard output, whose file the walk over the
    // inputs refuses itself. An input opened while the lines' descriptor is
    // closed takes its number, and is no output.
    bool reads_back(int fd) const;

  private:
    // 0 once the copy is put; -1 when it is lost; 1 when it was not put,
    // since writing what was held found an earlier value's copy lost.
    int put_copy(const unsigned char *bytes, uint64_t n);
    int put_line(const char *line, size_t len);
    // *earlier: whether the copy lost was that of a value already noted in
    // held_, rather than the one being written.
    int settle(bool *earlier);
    bool holds_copies() const { return copy_ && !each_value_; }

    io::sink *copy_;
    io::sink *lines_;
    bool each_value_;

    // With the copy and the lines held, where each value's copy and line
    // end in the two buffers since they were last written: when a copy is
    // found lost, the lines after that value's are dropped, so that the
    // lines stand, as when writing value by value, up to the value whose
    // copy failed.
    struct value_ends {
        size_t copy, line;
    };
    value_ends held_[held_most];
    size_t held_count_ = 0;
};

// Written here, so that the stream loop's call for each value comes down
// to a few tests and a put in its buffer.

// Held, what is held is written first when the copy would not fit beside
// it, or the ledger is full.
inline int outputs::put_copy(const unsigned char *bytes, uint64_t n) {
    if (!copy_) return 0;
    if (holds_copies() && (held_count_ == held_most || n > copy_->capacity - copy_->used)) {
        bool earlier;
        if (settle(&earlier) != 0) return earlier ? 1 : -1;
    }
    if (n > SIZE_MAX || io::sink_put(copy_, bytes, static_cast<size_t>(n)) != 0) return -1;
    return each_value_ ? io::sink_flush(copy_) : 0;
}

// Held, what is held is written first when the line would not fit beside
// it; a copy lost before this value's then leaves it without its line.
inline int outputs::put_line(const char *line, size_t len) {
    int status = line ? 0 : -1;
    if (line && holds_copies() && len > lines_->capacity - lines_->used) {
        bool earlier;
        status = settle(&earlier);
        if (status != 0 && earlier) return -1;
    }
    if (line) {
        if (io::sink_put(lines_, line, len) != 0) status = -1;
        if (status == 0 && each_value_) status = io::sink_flush(lines_);
    }
    if (holds_copies()) held_[held_count_++] = {copy_->used, lines_->used};
    return status;
}

}  // namespace trepix

#endif
