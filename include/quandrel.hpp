/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * quandrel.hpp - libquandrel for C++17: values, nodes, a streaming decoder
 * and a writer.
 *
 * Header-only, over the C interface in quandrel.h, which states every
 * contract in full; nothing here throws, allocates beyond what the C calls
 * do (but for the bytes a decoder holds), or needs RTTI.
 *
 *   quandrel::value v = quandrel::value::decode(bytes);
 *   quandrel::node info = v.root()["info"];
 *   std::string_view name = info["name"].as_string().value_or("");
 *   for (quandrel::node file : info["files"].items())
 *       use(file["length"].as_int64(), file["path"]);
 *   std::string_view exact = info.bytes();   // SHA-1 of it: the info hash
 *
 *   quandrel::writer w(quandrel::writer::sort_keys);
 *   {
 *       auto torrent = w.dict();
 *       w.pair("announce", "udp://tracker.example.org:1337");
 *       auto info = w.dict("info");
 *       w.pair("length", 19);
 *       w.pair("name", "README.txt");
 *   }
 *   if (w.error()) complain(quandrel::error_text(w.error()));
 *   else write_out(w.data());
 *
 * value    owns a decoded value (move-only); empty when decoding failed.
 *          Lookups need it in a variable: on a temporary, whose node would
 *          dangle at the end of the statement, they do not compile.
 * node     a cheap view of one sub-value: the value and a position. A node
 *          that names nothing (a missing key, an index out of range, the
 *          wrong kind) answers nothing to every question, so lookups chain.
 *          It must not outlive its value.
 * decoder  takes bytes as they come and gives each value once it is whole.
 * writer   writes bencode, item by item, in one of two ways: each call of
 *          write_int, write_string, begin_dict, end... answers 0 or the
 *          error code of quandrel.h, and a refused call changes nothing;
 *          or dict, list, item and pair, which answer nothing, stop at the
 *          first error, and leave it in error() to be looked at once.
 */
#ifndef QUANDREL_HPP
#define QUANDREL_HPP

/* MSVC keeps __cplusplus at 199711L unless asked; _MSVC_LANG tells. */
#if defined(_MSVC_LANG) && _MSVC_LANG > __cplusplus
#define QUANDREL_CPLUSPLUS _MSVC_LANG
#elif defined(__cplusplus)
#define QUANDREL_CPLUSPLUS __cplusplus
#else
#define QUANDREL_CPLUSPLUS 0L
#endif
#if QUANDREL_CPLUSPLUS < 201703L
#error "quandrel.hpp needs C++17 or later (-std=c++17); from C or older C++, include quandrel.h"
#endif
#undef QUANDREL_CPLUSPLUS

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quandrel.h"

namespace quandrel {

enum class kind : std::int32_t {
    none = 0,
    integer = QDL_INTEGER,
    string = QDL_STRING,
    list = QDL_LIST,
    dict = QDL_DICT
};

/* The text form from value::print, released with free(). */
struct free_deleter {
    void operator()(char *p) const noexcept { std::free(p); }
};
using text = std::unique_ptr<char, free_deleter>;

class value;
class item_iterator;
class pair_iterator;
template <typename Iterator>
struct range;

class node {
public:
    node() noexcept = default;
    node(const qdl_value *v, std::uint64_t pos) noexcept : v_(v), pos_(pos) {}

    kind type() const noexcept { return static_cast<kind>(qdl_type(v_, pos_)); }
    /* Whether the node names a sub-value. */
    explicit operator bool() const noexcept { return type() != kind::none; }
    bool is_integer() const noexcept { return type() == kind::integer; }
    bool is_string() const noexcept { return type() == kind::string; }
    bool is_list() const noexcept { return type() == kind::list; }
    bool is_dict() const noexcept { return type() == kind::dict; }

    /* The integer, when it is one and fits in 64 bits. */
    [[nodiscard]] std::optional<std::int64_t> as_int64() const noexcept {
        std::int64_t n;
        if (qdl_int64(v_, pos_, &n) != 0) return std::nullopt;
        return n;
    }
    /* An integer's digits as written, of any length; empty otherwise. */
    std::string_view int_digits() const noexcept {
        std::uint64_t n;
        const char *s = qdl_int_digits(v_, pos_, &n);
        return s ? std::string_view(s, static_cast<std::size_t>(n)) : std::string_view();
    }
    /* A string's bytes, when it is one. */
    [[nodiscard]] std::optional<std::string_view> as_string() const noexcept {
        std::uint64_t n;
        const unsigned char *s = qdl_str(v_, pos_, &n);
        if (!s) return std::nullopt;
        return std::string_view(reinterpret_cast<const char *>(s), static_cast<std::size_t>(n));
    }

    /* The items of a list, the pairs of a dictionary; 0 otherwise. */
    std::uint64_t size() const noexcept { return qdl_count(v_, pos_); }
    /* The value of a dictionary's first pair with this key. */
    node operator[](std::string_view key) const noexcept {
        return {v_, qdl_dict_get(v_, pos_, key.data(), key.size())};
    }
    /* Item i of a list. */
    node at(std::uint64_t i) const noexcept { return {v_, qdl_list_at(v_, pos_, i)}; }

    /* The exact bencoding of this sub-value, inside its value's bytes. */
    std::string_view bytes() const noexcept {
        std::uint64_t n, span = qdl_span(v_, pos_);
        if (span == 0) return {};
        return {reinterpret_cast<const char *>(qdl_bytes(v_, &n) + pos_), static_cast<std::size_t>(span)};
    }
    /* The position in the value's bytes; QDL_NONE for no sub-value. */
    std::uint64_t position() const noexcept { return pos_; }
    const qdl_value *owner() const noexcept { return v_; }

    /* 0 when every dictionary in it has its keys strictly in order; see
     * qdl_check_canonical. */
    [[nodiscard]] std::int32_t check_canonical(std::uint64_t *bad = nullptr) const noexcept {
        std::uint64_t where;
        std::int32_t e = qdl_check_canonical(v_, pos_, &where);
        if (bad && (e == QDL_ERR_UNSORTED || e == QDL_ERR_DUPLICATE)) *bad = where;
        return e;
    }

    /* A value of its own holding a copy of this sub-value. */
    [[nodiscard]] inline value copy() const noexcept;

    /* A list's items, for range-for. */
    inline range<item_iterator> items() const noexcept;
    /* A dictionary's pairs, as key_value, in the order of the bytes. */
    inline range<pair_iterator> pairs() const noexcept;

    friend bool operator==(const node &a, const node &b) noexcept {
        return a.v_ == b.v_ && a.pos_ == b.pos_;
    }
    friend bool operator!=(const node &a, const node &b) noexcept { return !(a == b); }

private:
    const qdl_value *v_ = nullptr;
    std::uint64_t pos_ = QDL_NONE;
};

/* A dictionary's pair, as pairs() gives it. */
struct key_value {
    node key;
    node value;
};

/* What items() and pairs() give, for range-for. */
template <typename Iterator>
struct range {
    Iterator first;
    Iterator begin() const noexcept { return first; }
    Iterator end() const noexcept { return Iterator(first.owner(), QDL_NONE); }
};

class item_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = node;
    using difference_type = std::ptrdiff_t;
    using pointer = const node *;
    using reference = node;

    item_iterator() noexcept = default;
    item_iterator(const qdl_value *v, std::uint64_t pos) noexcept : at_(v, pos) {}
    node operator*() const noexcept { return at_; }
    item_iterator &operator++() noexcept {
        at_ = node(at_.owner(), qdl_next(at_.owner(), at_.position()));
        return *this;
    }
    item_iterator operator++(int) noexcept {
        item_iterator old = *this;
        ++*this;
        return old;
    }
    const qdl_value *owner() const noexcept { return at_.owner(); }
    friend bool operator==(const item_iterator &a, const item_iterator &b) noexcept {
        return a.at_.position() == b.at_.position();
    }
    friend bool operator!=(const item_iterator &a, const item_iterator &b) noexcept { return !(a == b); }

private:
    node at_;
};

class pair_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = key_value;
    using difference_type = std::ptrdiff_t;
    using pointer = const key_value *;
    using reference = key_value;

    pair_iterator() noexcept = default;
    pair_iterator(const qdl_value *v, std::uint64_t key) noexcept : v_(v), key_(key) {}
    key_value operator*() const noexcept { return {node(v_, key_), node(v_, qdl_next(v_, key_))}; }
    pair_iterator &operator++() noexcept {
        key_ = qdl_next(v_, qdl_next(v_, key_));
        return *this;
    }
    pair_iterator operator++(int) noexcept {
        pair_iterator old = *this;
        ++*this;
        return old;
    }
    const qdl_value *owner() const noexcept { return v_; }
    friend bool operator==(const pair_iterator &a, const pair_iterator &b) noexcept {
        return a.key_ == b.key_;
    }
    friend bool operator!=(const pair_iterator &a, const pair_iterator &b) noexcept { return !(a == b); }

private:
    const qdl_value *v_ = nullptr;
    std::uint64_t key_ = QDL_NONE;
};

inline range<item_iterator> node::items() const noexcept {
    return {item_iterator(v_, is_list() ? qdl_first(v_, pos_) : QDL_NONE)};
}

inline range<pair_iterator> node::pairs() const noexcept {
    return {pair_iterator(v_, is_dict() ? qdl_first(v_, pos_) : QDL_NONE)};
}

class value {
public:
    value() noexcept = default;
    /* Takes ownership of v, which may be null. */
    explicit value(qdl_value *v) noexcept : v_(v) {}
    value(value &&other) noexcept : v_(std::exchange(other.v_, nullptr)) {}
    value &operator=(value &&other) noexcept {
        if (this != &other) {
            qdl_free(v_);
            v_ = std::exchange(other.v_, nullptr);
        }
        return *this;
    }
    value(const value &) = delete;
    value &operator=(const value &) = delete;
    ~value() { qdl_free(v_); }

    /* The value at the front of bytes, as qdl_decode2 finds it; empty on
     * failure, with *error set. off, when given, gets qdl_decode2's. */
    [[nodiscard]] static value decode(std::string_view bytes, std::uint64_t *off = nullptr,
                                      std::int32_t *error = nullptr) noexcept {
        std::uint64_t o = 0;
        std::int32_t e = 0;
        value v(qdl_decode2(bytes.data(), bytes.size(), &o, &e));
        if (off) *off = o;
        if (error) *error = v ? 0 : e;
        return v;
    }

    /* The same for a program that reads the value through its parts, as
     * qdl_parse finds it: no text is laid out. */
    static value parse(std::string_view bytes, std::uint64_t *off = nullptr,
                       std::int32_t *error = nullptr) noexcept {
        std::uint64_t o = 0;
        std::int32_t e = 0;
        value v(qdl_parse(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &o, &e));
        if (off) *off = o;
        if (error) *error = v ? 0 : e;
        return v;
    }

    explicit operator bool() const noexcept { return v_ != nullptr; }
    node root() const &noexcept { return {v_, v_ ? 0 : QDL_NONE}; }
    node operator[](std::string_view key) const &noexcept { return root()[key]; }
    /* All the bytes it was decoded from. */
    std::string_view bytes() const &noexcept { return root().bytes(); }
    /* A temporary value is freed at the end of the statement, and what these
     * would give points into it: keep the value in a variable first. */
    node root() const && = delete;
    node operator[](std::string_view key) const && = delete;
    std::string_view bytes() const && = delete;

    /* Its text form; null when it is empty or memory ran out. */
    [[nodiscard]] text print() const noexcept { return text(v_ ? qdl_print(v_) : nullptr); }

    const qdl_value *get() const noexcept { return v_; }
    qdl_value *release() noexcept { return std::exchange(v_, nullptr); }

private:
    qdl_value *v_ = nullptr;
};

inline value node::copy() const noexcept { return value(qdl_value_sub(v_, pos_)); }

/* Values from bytes that arrive in pieces, over qdl_decoder: feed() each
 * piece as it comes and take the values with next() until it answers
 * none. The decoder holds the bytes fed and not yet taken as values, and
 * goes on inside a value from where it stopped, so a value cut into many
 * pieces is not decoded again from its start at each one. */
class decoder {
public:
    /* Empty (false) when memory is exhausted; it then takes nothing and
     * answers QDL_ERR_NOMEM. */
    decoder() noexcept : d_(qdl_decoder_new()) {}
    decoder(decoder &&other) noexcept { swap(other); }
    decoder &operator=(decoder &&other) noexcept {
        decoder gone(std::move(other));
        swap(gone);
        return *this;
    }
    decoder(const decoder &) = delete;
    decoder &operator=(const decoder &) = delete;
    ~decoder() {
        qdl_decoder_free(d_);
        std::free(buf_);
    }

    explicit operator bool() const noexcept { return d_ != nullptr; }

    /* Holds a copy of bytes after those fed before: 0, or QDL_ERR_NOMEM,
     * and nothing more held, when memory is exhausted. */
    [[nodiscard]] std::int32_t feed(std::string_view bytes) noexcept {
        if (!d_) return QDL_ERR_NOMEM;
        if (start_ > 0) {
            // The bytes of taken values go; those of the value begun move
            // to the front, which qdl_decode_more allows.
            std::memmove(buf_, buf_ + start_, size_ - start_);
            size_ -= start_;
            start_ = 0;
        }
        if (bytes.size() > cap_ - size_) {
            if (bytes.size() > SIZE_MAX - size_) return QDL_ERR_NOMEM;
            std::size_t want = size_ + bytes.size(), cap = cap_ ? cap_ : 4096;
            while (cap < want) cap = cap > SIZE_MAX / 2 ? want : cap * 2;
            void *grown = std::realloc(buf_, cap);
            if (!grown) return QDL_ERR_NOMEM;
            buf_ = static_cast<char *>(grown);
            cap_ = cap;
        }
        if (!bytes.empty()) std::memcpy(buf_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
        return 0;
    }

    /* The next whole value of the bytes held, which no longer holds its
     * bytes; or an empty value, and error() says why:
     *   QDL_ERR_INCOMPLETE  feed more; at the end of the input, bytes still
     *                       held() are a value cut short
     *   QDL_ERR_INVALID     offset() is the first byte of held() that no
     *                       value can have there; next() answers so again
     *                       until reset()
     *   QDL_ERR_NOMEM       memory is exhausted. */
    [[nodiscard]] value next() noexcept {
        if (!d_) {
            error_ = QDL_ERR_NOMEM;
            offset_ = 0;
            return value();
        }
        std::uint64_t off = 0;
        std::int32_t e = 0;
        value v(qdl_decode_more(d_, buf_ ? buf_ + start_ : nullptr, size_ - start_, &off, &e));
        offset_ = off;
        error_ = v ? 0 : e;
        if (v) {
            start_ += static_cast<std::size_t>(off);
            if (start_ == size_) start_ = size_ = 0;
        }
        return v;
    }

    /* What the last next() answered: 0 with a value, or why there was none. */
    [[nodiscard]] std::int32_t error() const noexcept { return error_; }
    /* Its offset in held(), as qdl_decode_more's *off: where an invalid
     * value fails, the length at which an incomplete one can next change,
     * the length of the value taken. */
    std::uint64_t offset() const noexcept { return offset_; }
    /* The bytes fed and not yet taken as values. */
    std::string_view held() const noexcept {
        return buf_ ? std::string_view(buf_ + start_, size_ - start_) : std::string_view();
    }
    /* Drops the bytes held and the value begun, for a new input. */
    void reset() noexcept {
        if (d_) qdl_decoder_reset(d_);
        start_ = size_ = 0;
        error_ = 0;
        offset_ = 0;
    }

    qdl_decoder *get() const noexcept { return d_; }

private:
    void swap(decoder &other) noexcept {
        std::swap(d_, other.d_);
        std::swap(buf_, other.buf_);
        std::swap(cap_, other.cap_);
        std::swap(start_, other.start_);
        std::swap(size_, other.size_);
        std::swap(error_, other.error_);
        std::swap(offset_, other.offset_);
    }

    qdl_decoder *d_ = nullptr;
    char *buf_ = nullptr;
    std::size_t cap_ = 0, start_ = 0, size_ = 0;
    std::int32_t error_ = 0;
    std::uint64_t offset_ = 0;
};

class writer {
public:
    static constexpr std::uint32_t check_order = QDL_WRITE_CHECK_ORDER;
    static constexpr std::uint32_t sort_keys = QDL_WRITE_SORT_KEYS;

    /* Empty (false) when memory is exhausted or the flags are unknown; its
     * calls then answer QDL_ERR_NOMEM. */
    explicit writer(std::uint32_t flags = 0) noexcept : w_(qdl_writer_new(flags)) {}
    writer(writer &&other) noexcept
        : w_(std::exchange(other.w_, nullptr)), error_(std::exchange(other.error_, 0)) {}
    writer &operator=(writer &&other) noexcept {
        if (this != &other) {
            qdl_writer_free(w_);
            w_ = std::exchange(other.w_, nullptr);
            error_ = std::exchange(other.error_, 0);
        }
        return *this;
    }
    writer(const writer &) = delete;
    writer &operator=(const writer &) = delete;
    ~writer() { qdl_writer_free(w_); }

    explicit operator bool() const noexcept { return w_ != nullptr; }

    /* Item by item, each call answering for itself. */
    [[nodiscard]] std::int32_t write_int(std::int64_t n) noexcept {
        return w_ ? qdl_write_int(w_, n) : QDL_ERR_NOMEM;
    }
    [[nodiscard]] std::int32_t write_int_digits(std::string_view digits) noexcept {
        return w_ ? qdl_write_int_digits(w_, digits.data(), digits.size()) : QDL_ERR_NOMEM;
    }
    [[nodiscard]] std::int32_t write_string(std::string_view bytes) noexcept {
        return w_ ? qdl_write_str(w_, bytes.data(), bytes.size()) : QDL_ERR_NOMEM;
    }
    [[nodiscard]] std::int32_t begin_list() noexcept { return w_ ? qdl_write_list(w_) : QDL_ERR_NOMEM; }
    [[nodiscard]] std::int32_t begin_dict() noexcept { return w_ ? qdl_write_dict(w_) : QDL_ERR_NOMEM; }
    [[nodiscard]] std::int32_t end() noexcept { return w_ ? qdl_write_end(w_) : QDL_ERR_NOMEM; }
    /* The exact bytes of a decoded sub-value. */
    [[nodiscard]] std::int32_t write_value(node n) noexcept {
        return w_ ? qdl_write_value(w_, n.owner(), n.position()) : QDL_ERR_NOMEM;
    }

    /* A container open while it lives: its end is written when it goes out
     * of scope, so that the braces of the code are those of the value. */
    class [[nodiscard]] scope {
    public:
        scope(const scope &) = delete;
        scope &operator=(const scope &) = delete;
        ~scope() { owner_.step_end(); }

    private:
        friend class writer;
        explicit scope(writer &owner) noexcept : owner_(owner) {}
        writer &owner_;
    };

    /*
     * Building: these answer nothing, and once one of them is refused they
     * and the ends of open scopes do nothing more, so that error() holds
     * the first error and the first only, to be looked at once at the end.
     * The writer must not move while a scope of it is open.
     */
    scope dict() noexcept { return open(&writer::begin_dict); }
    scope list() noexcept { return open(&writer::begin_list); }
    /* A key, then a container as its value. */
    scope dict(std::string_view key) noexcept {
        item(key);
        return dict();
    }
    scope list(std::string_view key) noexcept {
        item(key);
        return list();
    }
    /* A string, an integer of any integer type, or a decoded sub-value. */
    void item(std::string_view bytes) noexcept {
        if (!error_) step(write_string(bytes));
    }
    void item(node n) noexcept {
        if (!error_) step(write_value(n));
    }
    template <typename Int, std::enable_if_t<std::is_integral_v<Int> && sizeof(Int) <= 8 &&
                                                 !std::is_same_v<Int, bool> && !std::is_same_v<Int, char>,
                                             int> = 0>
    void item(Int n) noexcept {
        if (error_) return;
        if constexpr (std::is_signed_v<Int>) {
            step(write_int(n));
        } else if (static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(INT64_MAX)) {
            step(write_int(static_cast<std::int64_t>(n)));
        } else {
            char digits[20];
            std::size_t at = sizeof digits;
            for (std::uint64_t rest = n; rest != 0; rest /= 10) digits[--at] = static_cast<char>('0' + rest % 10);
            step(write_int_digits(std::string_view(digits + at, sizeof digits - at)));
        }
    }
    /* bencode has no booleans, and a char is more likely text than a number.
     * (A template, so that a string literal does not take it for a bool.) */
    template <typename T, std::enable_if_t<std::is_same_v<T, bool> || std::is_same_v<T, char>, int> = 0>
    void item(T) = delete;
    /* A dictionary's key and its value. */
    template <typename T>
    void pair(std::string_view key, const T &v) noexcept {
        item(key);
        item(v);
    }
    /* The first error of the building calls; 0 when there was none. */
    [[nodiscard]] std::int32_t error() const noexcept { return error_; }
    /* After a call refused with QDL_ERR_UNSORTED or QDL_ERR_DUPLICATE,
     * which pair of that dictionary was at fault, counted from 0 in the
     * order the pairs were written (qdl_writer_fault); empty after any
     * other answer. The building calls stop at their first error, so after
     * one of those it speaks of error(). */
    [[nodiscard]] std::optional<std::uint64_t> fault() const noexcept {
        std::uint64_t f = w_ ? qdl_writer_fault(w_) : QDL_NONE;
        if (f == QDL_NONE) return std::nullopt;
        return f;
    }

    /* The complete top-level values written and not yet dropped. */
    std::string_view data() const noexcept {
        if (!w_) return {};
        std::uint64_t n;
        const unsigned char *d = qdl_writer_data(w_, &n);
        return {reinterpret_cast<const char *>(d), static_cast<std::size_t>(n)};
    }
    void drop(std::uint64_t n) noexcept {
        if (w_) qdl_writer_drop(w_, n);
    }
    /* Back to empty, with the same flags and no error. */
    void reset() noexcept {
        if (w_) qdl_writer_reset(w_);
        error_ = 0;
    }

    qdl_writer *get() const noexcept { return w_; }

private:
    void step(std::int32_t e) noexcept {
        if (!error_) error_ = e;
    }
    scope open(std::int32_t (writer::*begin)()) noexcept {
        if (!error_) step((this->*begin)());
        return scope(*this);
    }
    void step_end() noexcept {
        if (!error_) step(end());
    }

    qdl_writer *w_ = nullptr;
    std::int32_t error_ = 0;
};

/* A short English text for an error code. */
inline std::string_view error_text(std::int32_t error) noexcept { return qdl_error_text(error); }

/* What the grammar wanted at off, where a decode of bytes answered
 * QDL_ERR_INVALID. */
inline std::string_view invalid_reason(std::string_view bytes, std::uint64_t off) noexcept {
    return qdl_invalid_reason(bytes.data(), bytes.size(), off);
}

}  // namespace quandrel

#endif /* QUANDREL_HPP */
