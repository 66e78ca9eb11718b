#include "core/domain/glob.hpp"

#include <algorithm>
#include <bit>

#include <unicode/utf8.h>

namespace quillset {

namespace {

// Active states of the matcher, one bit each.
class StateSet {
public:
    explicit StateSet(std::size_t count = 0) : words_((count + 63) / 64, 0) {}
    void set(std::size_t state) { words_[state / 64] |= std::uint64_t{1} << (state % 64); }
    bool test(std::size_t state) const { return (words_[state / 64] >> (state % 64)) & 1U; }
    void clear() { std::fill(words_.begin(), words_.end(), 0); }
    bool none() const {
        for (std::uint64_t word : words_) {
            if (word != 0) return false;
        }
        return true;
    }
    void merge(const StateSet& other) {
        for (std::size_t i = 0; i < words_.size(); ++i) words_[i] |= other.words_[i];
    }
    template <typename Visit>
    void for_each(Visit&& visit) const {
        for (std::size_t i = 0; i < words_.size(); ++i) {
            for (std::uint64_t word = words_[i]; word != 0; word &= word - 1) {
                visit(i * 64 + static_cast<std::size_t>(std::countr_zero(word)));
            }
        }
    }

private:
    std::vector<std::uint64_t> words_;
};

void append_utf8(std::string& out, char32_t c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

bool is_glob_pattern(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

std::string escape_glob(std::string_view text) {
    std::string glob;
    glob.reserve(text.size());
    for (const char c : text) {
        if (c == '*' || c == '?' || c == '[') {
            glob.push_back('[');
            glob.push_back(c);
            glob.push_back(']');
        } else {
            glob.push_back(c);
        }
    }
    return glob;
}

std::optional<std::u32string> decode_code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        if (data[i] < 0x80) {
            out.push_back(data[i++]);
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0) return std::nullopt;
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::optional<GlobPattern> GlobPattern::compile(std::string_view pattern) {
    const auto chars = decode_code_points(pattern);
    if (!chars) return std::nullopt;
    GlobPattern glob;
    glob.text_ = std::string(pattern);
    auto& tokens = glob.tokens_;
    const std::u32string& p = *chars;
    std::size_t i = 0;
    while (i < p.size()) {
        const char32_t c = p[i];
        if (c == U'*') {
            const std::size_t start = i;
            while (i < p.size() && p[i] == U'*') ++i;
            const std::size_t count = i - start;
            if (count > 2) return std::nullopt;
            if (count == 1) {
                tokens.emplace_back(Kind::AnySequence);
                continue;
            }
            // "**" must be a whole component: "a/**/b" and "**" are valid, "a**" and "**b" are not.
            if (start != 0 && p[start - 1] != U'/') return std::nullopt;
            if (i < p.size()) {
                if (p[i] != U'/') return std::nullopt;
                ++i;  // the folder separator belongs to "**/"
            }
            if (tokens.empty() || tokens.back().kind != Kind::AnyFolders) tokens.emplace_back(Kind::AnyFolders);
            continue;
        }
        if (c == U'?') {
            tokens.emplace_back(Kind::AnyChar);
            ++i;
            continue;
        }
        if (c == U'[') {
            // The set runs to the first "]" after its first member, so "[]]" holds "]".
            const bool negated = i + 1 < p.size() && p[i + 1] == U'!';
            const std::size_t first = i + (negated ? 2 : 1);
            if (first >= p.size()) return std::nullopt;
            const std::size_t close = p.find(U']', first + 1);
            if (close == std::u32string::npos) return std::nullopt;
            Token token(negated ? Kind::NoneOf : Kind::AnyOf);
            for (std::size_t k = first; k < close;) {
                if (k + 2 < close && p[k + 1] == U'-') {
                    token.set.push_back({p[k], p[k + 2]});
                    k += 3;
                } else {
                    token.set.push_back({p[k], p[k]});
                    ++k;
                }
            }
            tokens.push_back(std::move(token));
            i = close + 1;
            continue;
        }
        tokens.emplace_back(Kind::Char, c);
        ++i;
    }
    for (const Token& token : tokens) {
        if (token.kind != Kind::Char) break;
        append_utf8(glob.literal_prefix_, token.c);
    }
    glob.state_count_ = tokens.size() + 1;
    glob.inside_state_.assign(tokens.size(), 0);
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].kind != Kind::AnyFolders) continue;
        glob.inside_state_[k] = glob.state_count_++;
        glob.inside_owner_.push_back(k);
    }
    return glob;
}

bool GlobPattern::token_accepts(const Token& token, char32_t c) const {
    switch (token.kind) {
        case Kind::Char:
            return token.c == c;
        case Kind::AnyChar:
            return true;
        case Kind::AnyOf:
        case Kind::NoneOf: {
            bool within = false;
            for (const Range& range : token.set) {
                if (range.first <= c && c <= range.last) {
                    within = true;
                    break;
                }
            }
            return within == (token.kind == Kind::AnyOf);
        }
        default:
            return false;
    }
}

bool GlobPattern::matches(std::string_view path) const {
    if (!path.starts_with(literal_prefix_)) return false;
    const auto chars = decode_code_points(path);
    return chars && matches_code_points(*chars);
}

// Runs all alternatives at once (a set of states), so no input makes it backtrack.
// State k means "next to match is token k"; state tokens_.size() is the accepting one.
// "**/" may end only at the start of a component: after reading a character
// other than "/" it moves to its "inside" state, which returns to it on "/".
bool GlobPattern::matches_code_points(std::u32string_view path) const {
    const std::size_t end_state = tokens_.size();
    StateSet current(state_count_);
    StateSet next(state_count_);
    // Both wildcards may match nothing, so entering one also enters the token after it.
    auto enter = [&](StateSet& set, std::size_t state) {
        while (true) {
            set.set(state);
            if (state >= end_state) return;
            const Kind kind = tokens_[state].kind;
            if (kind != Kind::AnySequence && kind != Kind::AnyFolders) return;
            ++state;
        }
    };
    enter(current, 0);
    for (const char32_t c : path) {
        next.clear();
        current.for_each([&](std::size_t state) {
            if (state == end_state) return;
            if (state > end_state) {
                // Inside a folder name of "**": only "/" lets the rest of the pattern begin.
                const std::size_t owner = inside_owner_[state - end_state - 1];
                if (c == U'/') {
                    enter(next, owner);
                } else {
                    next.set(state);
                }
                return;
            }
            const Token& token = tokens_[state];
            if (token.kind == Kind::AnySequence) {
                enter(next, state);
            } else if (token.kind == Kind::AnyFolders) {
                if (c == U'/') {
                    enter(next, state);
                } else {
                    next.set(inside_state_[state]);
                }
            } else if (token_accepts(token, c)) {
                enter(next, state + 1);
            }
        });
        if (next.none()) return false;
        std::swap(current, next);
    }
    if (current.test(end_state)) return true;
    // A "**" that ran to the end of the path still lets the rest of the pattern match nothing.
    bool accepted = false;
    for (std::size_t k = 0; k < tokens_.size() && !accepted; ++k) {
        if (tokens_[k].kind != Kind::AnyFolders || !current.test(inside_state_[k])) continue;
        StateSet tail(state_count_);
        enter(tail, k + 1);
        accepted = tail.test(end_state);
    }
    return accepted;
}

bool GlobSet::matches_any(std::string_view path) const {
    std::optional<std::u32string> chars;
    bool decoded = false;
    for (const GlobPattern& pattern : patterns_) {
        if (!path.starts_with(pattern.literal_prefix())) continue;
        if (!decoded) {
            chars = decode_code_points(path);
            decoded = true;
        }
        if (chars && pattern.matches_code_points(*chars)) return true;
    }
    return false;
}

}  // namespace quillset
