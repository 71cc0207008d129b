// SPDX-License-Identifier: BSD-2-Clause
#include "outputs.hpp"

#include <cstdint>

#include <unistd.h>

#include "input.hpp"

namespace trepix {

using io::sink_flush;

outputs outputs::from_options(bool tee) {
    if (!tee) return outputs(nullptr, &io::out, false);
    // With 2>&1 both descriptors name one file, so each value is flushed at once.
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
            // With copies ending at 10, 25 and 40 and 18 bytes written, the second value is the
            // first cut short, and its line is the last kept. A value not yet noted matches
            // nothing here.
            if (held_[i].copy > written) {
                if (lines_->used > held_[i].line) lines_->used = held_[i].line;
                *earlier = true;
                break;
            }
        }
    }
    held_count_ = 0;
    // Lines still go out after a lost copy, already cut back.
    int lined = sink_flush(lines_);
    return copied == 0 && lined == 0 ? 0 : -1;
}

}  // namespace trepix
