// SPDX-License-Identifier: BSD-2-Clause
#include "outputs.hpp"

#include <cstdint>

#include <unistd.h>

#include "input.hpp"

namespace trepix {

using io::sink_flush;
using io::sink_put;

outputs outputs::from_options(bool tee) {
    if (!tee) return outputs(nullptr, &io::out, false);
    return outputs(&io::out, &io::err, io::same_file(STDOUT_FILENO, STDERR_FILENO));
}

bool outputs::reads_back(int fd) const {
    return copy_ && fd != lines_->fd && io::is_regular(fd) && io::same_file(fd, lines_->fd);
}

int outputs::settle(bool *earlier) {
    *earlier = false;
    int copied = 0;
    if (copy_) {
        size_t written = 0;
        copied = sink_flush(copy_, &written);
        for (size_t i = 0; copied != 0 && i < held_count_; ++i) {
            if (held_[i].copy > written) {
                if (lines_->used > held_[i].line) lines_->used = held_[i].line;
                *earlier = true;
                break;
            }
        }
    }
    held_count_ = 0;
    int lined = sink_flush(lines_);
    return copied == 0 && lined == 0 ? 0 : -1;
}

// Held, what is held is written first when the copy would not fit beside
// it, or the ledger is full.
int outputs::put_copy(const unsigned char *bytes, uint64_t n) {
    if (!copy_) return 0;
    if (holds_copies() && (held_count_ == held_most || n > copy_->capacity - copy_->used)) {
        bool earlier;
        if (settle(&earlier) != 0) return earlier ? 1 : -1;
    }
    if (n > SIZE_MAX || sink_put(copy_, bytes, static_cast<size_t>(n)) != 0) return -1;
    return each_value_ ? sink_flush(copy_) : 0;
}

// Held, what is held is written first when the line would not fit beside
// it; a copy lost before this value's then leaves it without its line.
int outputs::put_line(const char *line, size_t len) {
    int status = line ? 0 : -1;
    if (line && holds_copies() && len > lines_->capacity - lines_->used) {
        bool earlier;
        status = settle(&earlier);
        if (status != 0 && earlier) return -1;
    }
    if (line) {
        if (sink_put(lines_, line, len) != 0) status = -1;
        if (status == 0 && each_value_) status = sink_flush(lines_);
    }
    if (holds_copies()) held_[held_count_++] = {copy_->used, lines_->used};
    return status;
}

}  // namespace trepix
