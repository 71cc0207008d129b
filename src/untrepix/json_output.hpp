// SPDX-License-Identifier: BSD-2-Clause
// Where untrepix's JSON reader builds the bencoding of the value it is
// reading, and the cursor that its parts write through.
#ifndef UNTREPIX_JSON_OUTPUT_HPP
#define UNTREPIX_JSON_OUTPUT_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rules/grow_array.hpp"

namespace untrepix {

// Bytes in malloc's memory, grown as the shared rule grows buffers.
struct out_buffer {
    unsigned char *data = nullptr;
    size_t len = 0, cap = 0;

    out_buffer() = default;
    out_buffer(const out_buffer &) = delete;
    out_buffer &operator=(const out_buffer &) = delete;
    ~out_buffer() { std::free(data); }

    bool reserve(size_t n) {
        if (cap - len >= n) return true;
        if (n > SIZE_MAX - len) return false;
        size_t ncap = static_cast<size_t>(qdl::grow_capacity(cap, uint64_t{len} + n, 4096));
        if (ncap == 0) return false;
        void *p = std::realloc(data, ncap);
        if (!p) return false;
        data = static_cast<unsigned char *>(p);
        cap = ncap;
        return true;
    }
};

// The write position in a buffer while a piece is read, kept apart from the
// buffer so that it can live in a register: a store through it could alias
// the buffer's fields, which would otherwise be read again after every
// byte. store() gives the buffer its length back.
struct cursor {
    out_buffer *buf;
    unsigned char *o, *end;

    explicit cursor(out_buffer &b) : buf(&b), o(b.data + b.len), end(b.data + b.cap) {}

    bool ensure(size_t k) {
        if (static_cast<size_t>(end - o) >= k) return true;
        store();
        if (!buf->reserve(k)) return false;
        o = buf->data + buf->len;
        end = buf->data + buf->cap;
        return true;
    }

    size_t offset() const { return static_cast<size_t>(o - buf->data); }
    unsigned char *at(size_t off) const { return buf->data + off; }
    void store() { buf->len = offset(); }
};

}  // namespace untrepix

#endif
