#include "core/domain/context.hpp"

#include <array>
#include <utility>

#include "core/common/uuid.hpp"
#include "core/domain/record_rules.hpp"
#include "core/domain/shortcut.hpp"
#include "core/domain/validation.hpp"

namespace quillset {

namespace {

using Kind = ContextResourceType::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 6> kFixedKinds{{
    {Kind::File, "file"},
    {Kind::Rule, "rule"},
    {Kind::Prompt, "prompt"},
    {Kind::Skill, "skill"},
    {Kind::Session, "session"},
    {Kind::Conversation, "conversation"},
}};

AppError destructive_global_refusal() {
    return {ErrorCode::SecurityViolation, "Destructive project file deletion cannot be bound to a global shortcut"};
}

}  // namespace

ContextResourceType ContextResourceType::custom(std::string name) {
    ContextResourceType type(Kind::Custom);
    type.custom_ = std::move(name);
    return type;
}

std::string ContextResourceType::to_text() const {
    if (kind_ == Kind::Custom) return custom_;
    for (const auto& [kind, text] : kFixedKinds) {
        if (kind == kind_) return std::string(text);
    }
    return custom_;
}

Result<ContextResourceType> ContextResourceType::parse(std::string_view text) {
    std::string value = record_rules::folded(text);
    if (value.empty()) return fail(AppError::validation("Context resource type cannot be empty"));
    for (const auto& [kind, name] : kFixedKinds) {
        if (value == name) return ContextResourceType(kind);
    }
    return custom(std::move(value));
}

Result<TrackedContext> TrackedContext::create(std::string_view project_id, std::string_view relative_path,
                                              const Clock& clock) {
    if (auto valid = validate_id(project_id, "Project ID"); !valid) return fail(valid.error());
    auto path = normalize_relative_path(relative_path);
    if (!path) return fail(path.error());
    return TrackedContext{
        .id = uuid::new_v4(),
        .project_id = std::string(project_id),
        .relative_path = std::move(*path),
        .is_active = true,
        .created_at = clock.now(),
    };
}

Result<void> TrackedContext::validate() const {
    if (auto valid = validate_id(id, "Tracked Context ID"); !valid) return valid;
    if (auto valid = validate_id(project_id, "Project ID"); !valid) return valid;
    return record_rules::validate_relative_path(relative_path);
}

Result<ContextResource> ContextResource::create(std::string_view project_id, std::string_view relative_path,
                                                ContextResourceType resource_type,
                                                std::optional<std::string> content_hash,
                                                std::optional<std::int64_t> size_bytes,
                                                std::optional<std::string> metadata_json, const Clock& clock) {
    if (auto valid = validate_id(project_id, "Project ID"); !valid) return fail(valid.error());
    auto path = normalize_relative_path(relative_path);
    if (!path) return fail(path.error());
    const Timestamp now = clock.now();
    return ContextResource{
        .id = uuid::new_v4(),
        .project_id = std::string(project_id),
        .relative_path = std::move(*path),
        .resource_type = std::move(resource_type),
        .content_hash = std::move(content_hash),
        .size_bytes = size_bytes,
        .is_active = true,
        .metadata_json = std::move(metadata_json),
        .created_at = now,
        .updated_at = now,
    };
}

Result<void> ContextResource::validate() const {
    if (auto valid = validate_id(id, "Context Resource ID"); !valid) return valid;
    if (auto valid = validate_id(project_id, "Project ID"); !valid) return valid;
    return record_rules::validate_relative_path(relative_path);
}

const json::EnumTexts<ShortcutScope>& json_enum_texts(json::EnumTag<ShortcutScope>) {
    static const json::EnumTexts<ShortcutScope> texts({{ShortcutScope::App, "app"}, {ShortcutScope::Global, "global"}});
    return texts;
}

std::string_view to_text(ShortcutScope scope) { return json::enum_text(scope); }

Result<ShortcutSetting> ShortcutSetting::create(std::string_view action_id, std::string_view key_combination,
                                                ShortcutScope scope, const Clock& clock) {
    std::string action = record_rules::trimmed(action_id);
    std::string keys = record_rules::trimmed(key_combination);
    if (action.empty()) return fail(AppError::validation("Action ID cannot be empty"));
    if (scope == ShortcutScope::Global && is_destructive_shortcut_action(action)) {
        return fail(destructive_global_refusal());
    }
    if (!keys.empty()) {
        auto normalized = normalize_key_combination(keys);
        if (!normalized) return fail(normalized.error());
        keys = std::move(*normalized);
    }
    const Timestamp now = clock.now();
    return ShortcutSetting{
        .id = uuid::new_v4(),
        .action_id = std::move(action),
        .key_combination = std::move(keys),
        .scope = scope,
        .is_enabled = true,
        .created_at = now,
        .updated_at = now,
    };
}

Result<void> ShortcutSetting::validate() const {
    if (auto valid = validate_id(id, "ShortcutSetting ID"); !valid) return valid;
    if (record_rules::is_blank(action_id)) return fail(AppError::validation("Action ID cannot be empty"));
    if (scope == ShortcutScope::Global && is_destructive_shortcut_action(action_id)) {
        return fail(destructive_global_refusal());
    }
    if (!record_rules::is_blank(key_combination)) {
        if (auto normalized = normalize_key_combination(key_combination); !normalized) return fail(normalized.error());
    }
    return {};
}

}  // namespace quillset

namespace quillset::json {

bool Codec<ContextResourceType>::read(Reader& reader, ContextResourceType& out) {
    static const std::vector<std::string_view> kNames = [] {
        std::vector<std::string_view> names;
        for (const auto& [kind, text] : kFixedKinds) names.push_back(text);
        names.push_back("custom");
        return names;
    }();
    std::size_t index = 0;
    std::optional<nlohmann::json> content;
    if (!read_external_variant(reader, kNames, index, content)) return false;
    if (index == kFixedKinds.size()) {
        std::string name;
        if (!read_newtype_content(reader, content, name)) return false;
        out = ContextResourceType::custom(std::move(name));
        return true;
    }
    if (!expect_unit_content(reader, content)) return false;
    out = ContextResourceType(kFixedKinds[index].first);
    return true;
}

void Codec<ContextResourceType>::write(Writer& writer, const ContextResourceType& value) {
    if (value.kind() != ContextResourceType::Kind::Custom) {
        writer.string(value.to_text());
        return;
    }
    writer.begin_object();
    writer.key("custom");
    writer.string(value.custom_name());
    writer.end_object();
}

}  // namespace quillset::json
