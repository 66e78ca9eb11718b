#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillset {

// True when the text holds "*", "?" or "[" and so is read as a glob, not a literal path.
bool is_glob_pattern(std::string_view text);

// A glob that matches exactly the given text: each "*", "?" and "[" enclosed in brackets.
std::string escape_glob(std::string_view text);

// A compiled glob over "/"-separated relative paths, matched case-sensitively:
//   ?       one character (also "/")
//   *       any run of characters, "/" and a leading "." included
//   **      a whole path component: any number of folders, none included
//   [set]   one character of the set or range ("[a-z]"); "[!set]" one outside it;
//           "]" right after the opening bracket belongs to the set
// There are no braces and no escapes: a metacharacter is matched by enclosing it in brackets.
class GlobPattern {
public:
    // None for a pattern that does not compile: "***", "a**", "**a", an unclosed bracket.
    static std::optional<GlobPattern> compile(std::string_view pattern);

    bool matches(std::string_view path) const;
    // The same for a path already split into code points (see decode_code_points).
    bool matches_code_points(std::u32string_view path) const;

    // The literal text every match begins with; lets callers reject most paths cheaply.
    const std::string& literal_prefix() const { return literal_prefix_; }
    const std::string& text() const { return text_; }

private:
    enum class Kind : std::uint8_t { Char, AnyChar, AnyOf, NoneOf, AnySequence, AnyFolders };
    struct Range {
        char32_t first;
        char32_t last;
    };
    struct Token {
        explicit Token(Kind token_kind, char32_t character = 0) : kind(token_kind), c(character) {}
        Kind kind;
        char32_t c;
        std::vector<Range> set;
    };

    bool token_accepts(const Token& token, char32_t c) const;

    std::string text_;
    std::string literal_prefix_;
    std::vector<Token> tokens_;
    // For each AnyFolders token, the state of "inside a folder name" (past the end of tokens_).
    std::vector<std::size_t> inside_state_;
    // The reverse: the AnyFolders token of each "inside" state, in state order.
    std::vector<std::size_t> inside_owner_;
    std::size_t state_count_ = 0;
};

// A path's UTF-8 text as code points; none when it is not valid UTF-8.
std::optional<std::u32string> decode_code_points(std::string_view text);

// Patterns tried together against one path, decoded at most once.
class GlobSet {
public:
    void add(GlobPattern pattern) { patterns_.push_back(std::move(pattern)); }
    bool empty() const { return patterns_.empty(); }
    const std::vector<GlobPattern>& patterns() const { return patterns_; }

    bool matches_any(std::string_view path) const;

private:
    std::vector<GlobPattern> patterns_;
};

}  // namespace quillset
