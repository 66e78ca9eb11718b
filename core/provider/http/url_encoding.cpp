#include "core/provider/http/url_encoding.hpp"

namespace quillset::http {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void append_escaped(std::string& out, unsigned char c) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
}

void append_form_component(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            append_escaped(out, c);
        }
    }
}

bool is_path_char(unsigned char c) {
    if (is_alnum(c)) return true;
    switch (c) {
        case '-': case '.': case '_': case '~':                                   // unreserved
        case '!': case '$': case '&': case '\'': case '(': case ')':              // sub-delims
        case '*': case '+': case ',': case ';': case '=':
        case ':': case '@':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string form_urlencode(const FormFields& fields) {
    std::string out;
    for (const auto& field : fields) {
        if (!out.empty()) out.push_back('&');
        append_form_component(out, field.name);
        out.push_back('=');
        append_form_component(out, field.value);
    }
    return out;
}

std::string encode_path_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    const bool dots_only = segment == "." || segment == "..";
    for (const char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_path_char(c) && !dots_only) {
            out.push_back(ch);
        } else {
            append_escaped(out, c);
        }
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            append_escaped(out, c);
        }
    }
    return out;
}

}  // namespace quillset::http
