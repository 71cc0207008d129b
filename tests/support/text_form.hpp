// A reader of the library's text form, written apart from the library: it
// turns one printed line back into the bencoded bytes it stands for, so a
// round trip can be checked without trusting the printer's own code.
#ifndef TESTS_TEXT_FORM_HPP
#define TESTS_TEXT_FORM_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text_form {

// The bencoded bytes that the line describes, or nothing when the line is
// not exactly one well-formed value in the text form.
inline std::optional<std::string> to_bencode(std::string_view line) {
    enum frame : char { list, dict_key, dict_value };
    std::vector<frame> stack;
    std::string out;
    size_t i = 0;
    auto hex = [&](size_t at) -> int {
        if (at >= line.size()) return -1;
        char c = line[at];
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;  // the printer only writes lower case
    };
    auto read_string = [&]() -> std::optional<std::string> {
        std::string s;
        ++i;  // opening quote
        while (i < line.size()) {
            unsigned char c = line[i];
            if (c == '"') {
                ++i;
                return s;
            }
            if (c < 0x20 || c == 0x7f) return std::nullopt;  // never raw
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
            case 'b': s += '\b'; break;
            case 't': s += '\t'; break;
            case 'n': s += '\n'; break;
            case 'f': s += '\f'; break;
            case 'r': s += '\r'; break;
            case 'x': {
                int h = hex(i), l = hex(i + 1);
                if (h < 0 || l < 0) return std::nullopt;
                s += static_cast<char>(h * 16 + l);
                i += 2;
                break;
            }
            case 'u': {
                if (line.substr(i, 2) != "00") return std::nullopt;
                int h = hex(i + 2), l = hex(i + 3);
                if (h < 0 || l < 0) return std::nullopt;
                int code = h * 16 + l;
                i += 4;
                if (code < 0x80) {
                    s += static_cast<char>(code);
                } else if (code <= 0x9f) {  // a C1 control, UTF-8 encoded
                    s += static_cast<char>(0xc2);
                    s += static_cast<char>(code);
                } else {
                    return std::nullopt;
                }
                break;
            }
            default: return std::nullopt;
            }
        }
        return std::nullopt;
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
            out += std::to_string(k->size()) + ':' + *k;
            stack.back() = dict_value;
            just_opened = false;
            continue;
        } else if (c == '"') {
            auto v = read_string();
            if (!v) return std::nullopt;
            out += std::to_string(v->size()) + ':' + *v;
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
