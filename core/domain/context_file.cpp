#include "core/domain/context_file.hpp"

#include <algorithm>

#include "core/common/unicode.hpp"

namespace quillset {

namespace {

constexpr int kControlBytePercentLimit = 10;

bool is_control_byte(unsigned char byte) {
    return byte <= 8 || byte == 11 || byte == 12 || (byte >= 14 && byte <= 31) || byte == 127;
}

bool is_hard_control_byte(unsigned char byte) { return byte <= 8 || (byte >= 14 && byte <= 31); }

// The length of a well-formed but unfinished UTF-8 sequence at the end of
// `bytes`; 0 when the last character is complete or the end is ill-formed.
std::size_t unfinished_sequence_length(std::string_view bytes) {
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto lead = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: the lead lies further back
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // no overlong forms
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            return 0;
        }
        if (back >= length) return 0;
        if (back >= 2) {
            const auto second = static_cast<unsigned char>(bytes[bytes.size() - back + 1]);
            if (second < low || second > high) return 0;
        }
        return back;
    }
    return 0;
}

}  // namespace

bool looks_binary(std::string_view bytes) {
    const std::string_view sample = bytes.substr(0, std::min(bytes.size(), kBinarySniffBytes));
    if (sample.find('\0') != std::string_view::npos) return true;
    std::string_view text = sample;
    if (bytes.size() > kBinarySniffBytes) text.remove_suffix(unfinished_sequence_length(sample));
    if (unicode::is_valid_utf8(text)) return false;
    const auto controls = static_cast<std::size_t>(
        std::count_if(sample.begin(), sample.end(), [](char c) { return is_control_byte(static_cast<unsigned char>(c)); }));
    if (controls * 100 / sample.size() > kControlBytePercentLimit) return true;
    return std::any_of(sample.begin(), sample.end(),
                       [](char c) { return is_hard_control_byte(static_cast<unsigned char>(c)); });
}

std::uint64_t count_text_lines(std::string_view text) {
    if (text.empty()) return 0;
    const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    return text.ends_with('\n') ? feeds : feeds + 1;
}

ContextResourceType resource_type_for_path(std::string_view relative_path) {
    const std::string path = unicode::to_lower(relative_path);
    const std::string_view view = path;
    if (view.find(".cursor/rules") != std::string_view::npos || view.ends_with(".mdc") || view.ends_with(".rule")) {
        return ContextResourceType::rule();
    }
    if (view.find("/prompts/") != std::string_view::npos || view.ends_with(".prompt")) {
        return ContextResourceType::prompt();
    }
    if (view.find("/skills/") != std::string_view::npos || view.ends_with("skill.md")) {
        return ContextResourceType::skill();
    }
    return ContextResourceType::file();
}

const json::Record<ContextFileContent>& ContextFileContent::json_record() {
    using File = ContextFileContent;
    static const auto record = json::Record<File>("ContextFileContent")
                                   .required("relativePath", &File::relative_path)
                                   .required("canonicalPath", &File::canonical_path)
                                   .required("content", &File::content)
                                   .required("sizeBytes", &File::size_bytes)
                                   .required("contentHash", &File::content_hash)
                                   .required("resourceType", &File::resource_type)
                                   .required("isBinary", &File::is_binary)
                                   .required("isOversized", &File::is_oversized)
                                   .required("lineCount", &File::line_count)
                                   .required("charCount", &File::char_count);
    return record;
}

std::expected<std::string, json::WriteError> ContextFileContent::to_json_text() const {
    return json::write_compact(*this);
}

}  // namespace quillset
