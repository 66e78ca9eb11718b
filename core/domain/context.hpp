#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json/enums.hpp"
#include "core/common/time.hpp"
#include "core/common/error.hpp"

namespace quillset {

// The kind of a context resource. A custom kind carries its own name.
class ContextResourceType {
public:
    enum class Kind : std::uint8_t { File, Rule, Prompt, Skill, Session, Conversation, Custom };

    ContextResourceType() = default;
    // A fixed kind; a custom kind is made by custom().
    explicit ContextResourceType(Kind kind) : kind_(kind) {}
    static ContextResourceType file() { return ContextResourceType(Kind::File); }
    static ContextResourceType rule() { return ContextResourceType(Kind::Rule); }
    static ContextResourceType prompt() { return ContextResourceType(Kind::Prompt); }
    static ContextResourceType skill() { return ContextResourceType(Kind::Skill); }
    static ContextResourceType session() { return ContextResourceType(Kind::Session); }
    static ContextResourceType conversation() { return ContextResourceType(Kind::Conversation); }
    static ContextResourceType custom(std::string name);

    Kind kind() const { return kind_; }
    // The custom kind's name; empty for the fixed kinds.
    const std::string& custom_name() const { return custom_; }

    // The stored text: "file", ..., or a custom kind's own name.
    std::string to_text() const;
    // Trims and lower-cases; the six fixed names give their kind, any other text a custom kind.
    static Result<ContextResourceType> parse(std::string_view text);

    bool operator==(const ContextResourceType&) const = default;

private:
    Kind kind_ = Kind::File;
    std::string custom_;
};

// A context path tracked in a project.
struct TrackedContext {
    std::string id;
    std::string project_id;
    std::string relative_path;
    bool is_active = true;
    Timestamp created_at;

    static Result<TrackedContext> create(std::string_view project_id, std::string_view relative_path,
                                         const Clock& clock = SystemClock::instance());
    Result<void> validate() const;

    bool operator==(const TrackedContext&) const = default;
};

// An indexed context file of a project. The hash and size are kept as given.
struct ContextResource {
    std::string id;
    std::string project_id;
    std::string relative_path;
    ContextResourceType resource_type;
    std::optional<std::string> content_hash;
    std::optional<std::int64_t> size_bytes;
    bool is_active = true;
    std::optional<std::string> metadata_json;
    Timestamp created_at;
    Timestamp updated_at;

    static Result<ContextResource> create(std::string_view project_id, std::string_view relative_path,
                                          ContextResourceType resource_type, std::optional<std::string> content_hash,
                                          std::optional<std::int64_t> size_bytes,
                                          std::optional<std::string> metadata_json,
                                          const Clock& clock = SystemClock::instance());
    Result<void> validate() const;

    bool operator==(const ContextResource&) const = default;
};

enum class ShortcutScope : std::uint8_t { App, Global };

// "app" or "global", stored and in JSON.
std::string_view to_text(ShortcutScope scope);
const json::EnumTexts<ShortcutScope>& json_enum_texts(json::EnumTag<ShortcutScope>);

// A key combination bound to an action. An empty key combination is an action without keys.
struct ShortcutSetting {
    std::string id;
    std::string action_id;
    std::string key_combination;
    ShortcutScope scope = ShortcutScope::App;
    bool is_enabled = true;
    Timestamp created_at;
    Timestamp updated_at;

    static Result<ShortcutSetting> create(std::string_view action_id, std::string_view key_combination,
                                          ShortcutScope scope, const Clock& clock = SystemClock::instance());
    Result<void> validate() const;

    bool operator==(const ShortcutSetting&) const = default;
};

}  // namespace quillset

namespace quillset::json {

// One of the six fixed names (case matters), or {"custom": name}; the bare
// string "custom" is refused.
template <>
struct Codec<ContextResourceType> {
    static bool read(Reader& reader, ContextResourceType& out);
    static void write(Writer& writer, const ContextResourceType& value);
};

}  // namespace quillset::json
