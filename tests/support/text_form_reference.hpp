// SPDX-License-Identifier: BSD-2-Clause
// A reader of the library's text form, written apart from the library: it
// turns one printed line back into the bencoded bytes it stands for, so a
// round trip can be checked without trusting the printer's own code. It
// reads strings as any JSON parser does, then applies the one rule that
// gives back the bytes; it does not check that the line is valid UTF-8.
#ifndef TESTS_TEXT_FORM_REFERENCE_HPP
#define TESTS_TEXT_FORM_REFERENCE_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bencode_string.hpp"

namespace text_form {

// The bencoded bytes that the line describes, or nothing when the line is
// not exactly one well-formed value in the text form.
inline std::optional<std::string> to_bencode(std::string_view line) {
    enum frame : char { list, dict_key, dict_value };
    std::vector<frame> stack;
    std::string out;
    size_t i = 0;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    auto put_utf8 = [](std::string &s, uint32_t cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xc0 | cp >> 6);
            s += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xe0 | cp >> 12);
            s += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
            s += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            s += static_cast<char>(0xf0 | cp >> 18);
            s += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
            s += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
            s += static_cast<char>(0x80 | (cp & 0x3f));
        }
    };
    auto u_escape = [&](uint32_t &cp) {
        if (line.size() - i < 4) return false;
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            int h = hex(line[i + k]);
            if (h < 0) return false;
            cp = cp << 4 | static_cast<uint32_t>(h);
        }
        i += 4;
        return true;
    };
    // A JSON string, unescaped; then, by the one rule, its bytes: the hex
    // after a leading "0x", or else the string's own UTF-8.
    auto read_string = [&]() -> std::optional<std::string> {
        std::string s;
        ++i;  // opening quote
        for (;;) {
            if (i >= line.size()) return std::nullopt;
            unsigned char c = line[i];
            if (c == '"') {
                ++i;
                break;
            }
            if (c < 0x20) return std::nullopt;  // never raw in JSON
            if (c != '\\') {
                s += static_cast<char>(c);
                ++i;
                continue;
            }
            if (++i >= line.size()) return std::nullopt;
            char e = line[i++];
            switch (e) {
            case '"': s += '"'; break;
            case '\\': s += '\\'; break;
            case '/': s += '/'; break;
            case 'b': s += '\b'; break;
            case 't': s += '\t'; break;
            case 'n': s += '\n'; break;
            case 'f': s += '\f'; break;
            case 'r': s += '\r'; break;
            case 'u': {
                uint32_t cp;
                if (!u_escape(cp)) return std::nullopt;
                if (cp >= 0xdc00 && cp <= 0xdfff) return std::nullopt;  // a lone low surrogate
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    uint32_t low;
                    if (line.substr(i, 2) != "\\u") return std::nullopt;
                    i += 2;
                    if (!u_escape(low) || low < 0xdc00 || low > 0xdfff) return std::nullopt;
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                }
                put_utf8(s, cp);
                break;
            }
            default: return std::nullopt;
            }
        }
        if (s.size() < 2 || s[0] != '0' || s[1] != 'x') return s;
        if (s.size() % 2) return std::nullopt;
        std::string bytes;
        for (size_t k = 2; k < s.size(); k += 2) {
            int h = hex(s[k]), l = hex(s[k + 1]);
            if (h < 0 || l < 0) return std::nullopt;
            bytes += static_cast<char>(h * 16 + l);
        }
        return bytes;
    };
    auto expect = [&](std::string_view sep) {
        if (line.substr(i, sep.size()) != sep) return false;
        i += sep.size();
        return true;
    };
    auto closer = [&]() -> char {
        if (stack.empty()) return 0;
        return stack.back() == list ? ']' : '}';
    };
    bool just_opened = false;
    for (;;) {
        // Here an item must begin, or a closer right after its opener.
        if (i == line.size()) return std::nullopt;
        char c = line[i];
        if (just_opened && c == closer()) {
            ++i;
            out += 'e';
            stack.pop_back();
        } else if (!stack.empty() && stack.back() == dict_key) {
            if (c != '"') return std::nullopt;
            auto k = read_string();
            if (!k || !expect(": ")) return std::nullopt;
            out += bencode_string(*k);
            stack.back() = dict_value;
            just_opened = false;
            continue;
        } else if (c == '"') {
            auto v = read_string();
            if (!v) return std::nullopt;
            out += bencode_string(*v);
        } else if (c == '[' || c == '{') {
            out += c == '[' ? 'l' : 'd';
            stack.push_back(c == '[' ? list : dict_key);
            ++i;
            just_opened = true;
            continue;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t start = i;
            if (c == '-') ++i;
            size_t digits = i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
            if (i == digits) return std::nullopt;
            if (line[digits] == '0' && (i - digits > 1 || c == '-')) return std::nullopt;
            out += 'i';
            out += line.substr(start, i - start);
            out += 'e';
        } else {
            return std::nullopt;
        }
        // An item is complete: a separator, a closer, or the end follows.
        for (;;) {
            if (stack.empty()) return i == line.size() ? std::optional(out) : std::nullopt;
            if (stack.back() == dict_value) stack.back() = dict_key;
            if (i < line.size() && line[i] == closer()) {
                ++i;
                out += 'e';
                stack.pop_back();
                continue;
            }
            if (!expect(", ")) return std::nullopt;
            just_opened = false;
            break;
        }
    }
}

}  // namespace text_form

#endif
