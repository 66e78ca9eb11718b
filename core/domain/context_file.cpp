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

}  // namespace

bool looks_binary(std::string_view bytes) {
    const std::string_view sample = bytes.substr(0, std::min(bytes.size(), kBinarySniffBytes));
    if (sample.find('\0') != std::string_view::npos) return true;
    if (unicode::is_valid_utf8(sample)) return false;
    const auto controls = static_cast<std::size_t>(
        std::count_if(sample.begin(), sample.end(), [](char c) { return is_control_byte(static_cast<unsigned char>(c)); }));
    if (controls * 100 / sample.size() > kControlBytePercentLimit) return true;
    return std::any_of(sample.begin(), sample.end(),
                       [](char c) { return is_hard_control_byte(static_cast<unsigned char>(c)); });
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

}  // namespace quillset
