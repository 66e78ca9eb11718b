// test-label: records
#include "core/domain/context.hpp"

#include <gtest/gtest.h>

#include "core/common/uuid.hpp"
#include "testing/fake_clock.hpp"

namespace quillset {
namespace {

const std::string kContextProject = "6f1c2b7a-8d3e-4f5a-9b6c-7d8e9f0a1b2c";
const AppError kDestructiveGlobal{ErrorCode::SecurityViolation,
                                  "Destructive project file deletion cannot be bound to a global shortcut"};

TEST(ContextResourceTypeTest, ParseAndTextForms) {
    EXPECT_EQ(ContextResourceType::parse("   ").error(),
              AppError::validation("Context resource type cannot be empty"));
    EXPECT_EQ(ContextResourceType::parse(" Rule "), ContextResourceType::rule());
    EXPECT_EQ(ContextResourceType::parse("Agents"), ContextResourceType::custom("agents"));
    EXPECT_EQ(ContextResourceType::parse("custom"), ContextResourceType::custom("custom"));

    const auto agents = ContextResourceType::custom("agents");
    EXPECT_EQ(agents.to_text(), "agents");
    EXPECT_EQ(json::write_compact(agents), R"({"custom":"agents"})");
    EXPECT_EQ(json::write_compact(ContextResourceType::conversation()), R"("conversation")");

    for (const auto& kind : {ContextResourceType::file(), ContextResourceType::rule(), ContextResourceType::prompt(),
                             ContextResourceType::skill(), ContextResourceType::session(),
                             ContextResourceType::conversation(), agents}) {
        EXPECT_EQ(ContextResourceType::parse(kind.to_text()), kind) << kind.to_text();
    }
    // A custom kind named like a fixed one comes back as the fixed kind.
    EXPECT_EQ(ContextResourceType::parse(ContextResourceType::custom("Skill").to_text()),
              ContextResourceType::skill());
}

TEST(ContextResourceTypeTest, JsonForms) {
    EXPECT_EQ(json::parse<ContextResourceType>(R"("prompt")"), ContextResourceType::prompt());
    EXPECT_EQ(json::parse<ContextResourceType>(R"({"custom":"Agents"})"), ContextResourceType::custom("Agents"));
    struct Refused {
        std::string text, message;
    };
    for (const auto& [text, message] : std::vector<Refused>{
             {R"("custom")", "invalid type: unit variant, expected newtype variant"},
             {R"("Rule")", "unknown variant `Rule`"},
             {R"({"custom":5})", "invalid type: integer `5`, expected a string"},
             {R"({"custom":"a","file":null})", "invalid value: map, expected map with a single key"},
             {R"({"file":1})", "invalid type: integer `1`, expected unit"},
             {"7", "invalid type: integer `7`, expected string or map"},
         }) {
        auto read = json::parse<ContextResourceType>(text);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_TRUE(read.error().message().starts_with(message)) << text << ": " << read.error().message();
    }
}

TEST(TrackedContextTest, NewAndValidate) {
    const testing::ManualClock clock;
    auto tracked = TrackedContext::create(kContextProject, "docs\\AGENTS.md", clock);
    ASSERT_TRUE(tracked.has_value());
    EXPECT_EQ(tracked->relative_path, "docs/AGENTS.md");
    EXPECT_TRUE(tracked->is_active);
    EXPECT_EQ(tracked->created_at, clock.now());
    EXPECT_TRUE(tracked->validate().has_value());

    auto traversal = TrackedContext::create(kContextProject, "../x");
    ASSERT_FALSE(traversal.has_value());
    EXPECT_EQ(traversal.error(), AppError(ErrorCode::SecurityViolation,
                                          "Directory traversal segment '..' is forbidden: ../x"));
    tracked->id = "x";
    EXPECT_EQ(tracked->validate().error().message, "Tracked Context ID 'x' is not a valid UUID");
}

TEST(ContextResourceTest, KeepsHashAndSizeUnchecked) {
    auto resource = ContextResource::create(kContextProject, "./.cursor/rules/a.mdc", ContextResourceType::rule(),
                                            "not a hash", -3, R"({"k":1})");
    ASSERT_TRUE(resource.has_value());
    EXPECT_EQ(resource->relative_path, ".cursor/rules/a.mdc");
    EXPECT_EQ(resource->content_hash, "not a hash");
    EXPECT_EQ(resource->created_at, resource->updated_at);
    EXPECT_TRUE(resource->validate().has_value());
    resource->relative_path = "C:/x";
    EXPECT_EQ(resource->validate().error().code, ErrorCode::SecurityViolation);
    resource->id = "";
    EXPECT_EQ(resource->validate().error().message, "Context Resource ID cannot be empty");
}

TEST(ShortcutSettingTest, CreationRules) {
    const testing::ManualClock clock;
    auto setting = ShortcutSetting::create(" sync.now ", " ctrl + shift + s ", ShortcutScope::Global, clock);
    ASSERT_TRUE(setting.has_value()) << setting.error().message;
    EXPECT_EQ(setting->action_id, "sync.now");
    EXPECT_EQ(setting->key_combination, "CommandOrControl+Shift+S");
    EXPECT_TRUE(setting->is_enabled);
    EXPECT_EQ(setting->created_at, clock.now());
    EXPECT_TRUE(setting->validate().has_value());

    auto unbound = ShortcutSetting::create("file.save", "   ", ShortcutScope::App);
    ASSERT_TRUE(unbound.has_value());
    EXPECT_EQ(unbound->key_combination, "");
    EXPECT_TRUE(unbound->validate().has_value());

    EXPECT_EQ(ShortcutSetting::create("  ", "ctrl+x", ShortcutScope::Global).error(),
              AppError::validation("Action ID cannot be empty"));
    EXPECT_EQ(ShortcutSetting::create("file.save", "ctrl+shift", ShortcutScope::App).error(),
              AppError::validation("Key combination must include at least one non-modifier key"));
}

TEST(ShortcutSettingTest, DestructiveActionsStayOutOfGlobalScope) {
    for (std::string action : {"project.delete", "  PROJECT.DELETE ", "file.delete_from_project", "x.Delete_From_Project.y"}) {
        EXPECT_EQ(ShortcutSetting::create(action, "ctrl+d", ShortcutScope::Global).error(), kDestructiveGlobal)
            << action;
        auto app = ShortcutSetting::create(action, "ctrl+d", ShortcutScope::App);
        ASSERT_TRUE(app.has_value()) << action;
        app->scope = ShortcutScope::Global;
        EXPECT_EQ(app->validate().error(), kDestructiveGlobal);
    }
}

TEST(ShortcutSettingTest, ValidatorChecksInOrder) {
    auto setting = ShortcutSetting::create("sync.now", "ctrl+s", ShortcutScope::App);
    ASSERT_TRUE(setting.has_value());
    setting->key_combination = "ctrl+a+b";
    EXPECT_EQ(setting->validate().error().message, "Multiple primary keys found in shortcut: 'A' and 'b'");
    setting->action_id = " ";
    EXPECT_EQ(setting->validate().error().message, "Action ID cannot be empty");
    setting->id = "";
    EXPECT_EQ(setting->validate().error().message, "ShortcutSetting ID cannot be empty");
    EXPECT_EQ(to_text(ShortcutScope::App), "app");
    EXPECT_EQ(to_text(ShortcutScope::Global), "global");
}

}  // namespace
}  // namespace quillset
