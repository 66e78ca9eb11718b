#include "core/provider/dropbox/dropbox_errors.hpp"

#include <nlohmann/json.hpp>

#include "core/common/json/codec.hpp"

namespace quillset {
namespace {

constexpr std::string_view kTooManyWriteOperations = "too_many_write_operations";

std::string text_member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The object at `key`, or null when it is missing or not an object.
const nlohmann::json* object_member(const nlohmann::json& object, const std::string& key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

}  // namespace

bool DropboxErrorAnswer::too_many_write_operations() const {
    return tag == kTooManyWriteOperations || reason == kTooManyWriteOperations;
}

std::optional<DropboxErrorAnswer> read_dropbox_error(std::string_view body) {
    // The project's reader bounds nesting; an answer that does not read is no error answer.
    auto parsed = json::parse<nlohmann::json>(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json* error = object_member(*parsed, "error");
    if (!error) return std::nullopt;

    DropboxErrorAnswer answer;
    answer.tag = text_member(*error, ".tag");
    // A member of union type nests under its tag; a member of struct type
    // (UploadWriteFailed, RateLimitError) lays its fields beside the tag.
    const nlohmann::json* inner = answer.tag.empty() ? nullptr : object_member(*error, answer.tag);
    if (!inner) inner = object_member(*error, "reason");
    if (inner) {
        answer.reason = text_member(*inner, ".tag");
        if (const nlohmann::json* below = answer.reason.empty() ? nullptr : object_member(*inner, answer.reason)) {
            answer.detail = text_member(*below, ".tag");
        }
    }
    answer.required_scope = text_member(*error, "required_scope");
    if (const auto wait = error->find("retry_after"); wait != error->end() && wait->is_number_unsigned()) {
        answer.retry_after = wait->get<std::uint64_t>();
    }
    return answer;
}

}  // namespace quillset
