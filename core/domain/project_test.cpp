// test-label: records
#include "core/domain/project.hpp"

#include <gtest/gtest.h>

#include "core/common/uuid.hpp"
#include "testing/fake_clock.hpp"

namespace quillset {
namespace {

// A well-formed UUID text; projects built with it pass validate below, so a later refusal comes
// from the field a test has altered.
constexpr std::string_view kConnectionId = "0b7e8c52-3c4f-4d8e-9a1b-2f6d5e4c3b2a";

TEST(ProjectTest, NewProjectTrimsAndTakesTheDefaults) {
    // Nothing moves this clock during the test, so both timestamps can be compared exactly with
    // now() afterwards.
    const testing::ManualClock clock;
    // Three kinds of input at once: an identity and a path with outer blanks, which lose them, and
    // a connection id of blanks only. The last does not make create fail; it is stored as an empty
    // text.
    auto project = Project::create(" acme/tools ", "  /home/u/tools  ", std::string_view("  "), clock);
    // The streamed operand is evaluated only when the assertion fails, so error() is never asked
    // of a successful result.
    ASSERT_TRUE(project.has_value()) << project.error().message;
    EXPECT_TRUE(uuid::parse(project->id).has_value());
    EXPECT_FALSE(project->name.has_value());
    // Comparing an optional with a text is also false when the optional is absent, so this checks
    // presence and value together.
    EXPECT_EQ(project->canonical_identity, "acme/tools");
    EXPECT_EQ(project->local_path, "/home/u/tools");
    EXPECT_EQ(project->sync_policy, SyncPolicy::manual());
    EXPECT_TRUE(project->sync_enabled);
    EXPECT_FALSE(project->paused_until.has_value());
    EXPECT_EQ(project->remote_ingest_policy, RemoteIngestPolicy::PromptAlways);
    EXPECT_EQ(project->created_at, clock.now());
    EXPECT_EQ(project->updated_at, clock.now());
    // A blank connection id stays present and empty, and the record then fails validation.
    EXPECT_EQ(project->storage_connection_id, "");
    auto valid = project->validate();
    ASSERT_FALSE(valid.has_value());
    EXPECT_EQ(valid.error().message, "Storage Connection ID cannot be empty");
}

TEST(ProjectTest, LocalPathRules) {
    // Three blanks trim to nothing, and create refuses an empty path at once, unlike a blank
    // connection id, which only validate reports.
    auto blank = Project::create(std::nullopt, "   ", std::nullopt);
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error(), AppError::validation("Project local_path cannot be empty"));

    auto project = Project::create(std::nullopt, "/p", kConnectionId);
    ASSERT_TRUE(project.has_value());
    EXPECT_TRUE(project->validate().has_value());
    // The fields are public, so a state that create refuses can still be set afterwards. validate
    // catches it with its own wording, which ends in "empty string", so the two messages are not
    // interchangeable.
    project->local_path = "";
    EXPECT_EQ(project->validate().error(), AppError::validation("Project local_path cannot be empty string"));
    project->local_path.reset();  // a cloud-only project
    EXPECT_TRUE(project->validate().has_value());
    // The path is absent and valid at this point, so the id is the only fault left to report. The
    // message quotes the id as stored.
    project->id = "nope";
    EXPECT_EQ(project->validate().error().message, "Project ID 'nope' is not a valid UUID");
}

TEST(ProjectTest, RemoteWorkspaceHasNoFolder) {
    const auto workspace = Project::new_remote_workspace(" Notes ", std::nullopt, kConnectionId);
    EXPECT_EQ(workspace.name, "Notes");
    EXPECT_FALSE(workspace.local_path.has_value());
    // No clock is passed, so the two times are equal for certain only if both come from a single
    // reading of the system clock.
    EXPECT_EQ(workspace.created_at, workspace.updated_at);
    EXPECT_TRUE(workspace.validate().has_value());
}

// Each row gives name, path, identity and the expected result. A later source is used only when
// the earlier ones are absent or yield nothing usable.
TEST(ProjectTest, DisplayNameTakesTheFirstUsableSource) {
    struct Case {
        std::optional<std::string> name, path, identity;
        std::string expected;
    };
    // A usable name is returned with its outer blanks, while a blank one is skipped. Paths split
    // at either slash and a trailing one is ignored, so "/home/u/notes-app/" gives "notes-app";
    // "..", "/" and a bare drive root give no name and fall through to the identity. "acme/tools/"
    // ends in an empty segment, so the whole identity is shown instead.
    const std::vector<Case> cases = {
        {"  My notes ", "/w/x", "a/b", "  My notes "},
        {"   ", "C:\\work\\notes-app", std::nullopt, "notes-app"},
        {std::nullopt, "/home/u/notes-app/", std::nullopt, "notes-app"},
        {std::nullopt, "/home/u/..", "acme/tools", "tools"},
        {std::nullopt, "/", "acme/tools", "tools"},
        {std::nullopt, "C:\\", std::nullopt, "Workspace"},
        {std::nullopt, std::nullopt, "acme/tools", "tools"},
        {std::nullopt, std::nullopt, "acme/tools/", "acme/tools/"},
        {std::nullopt, std::nullopt, "solo", "solo"},
        {std::nullopt, std::nullopt, std::nullopt, "Workspace"},
    };
    for (const auto& c : cases) {
        // Setting the fields directly bypasses the trimming and the path check in create, so blank
        // names and absent paths reach display_name unchanged.
        Project project;
        project.name = c.name;
        project.local_path = c.path;
        project.canonical_identity = c.identity;
        EXPECT_EQ(project.display_name(), c.expected) << c.path.value_or("-") << " " << c.identity.value_or("-");
    }
}

TEST(SyncPolicyTest, StoredTexts) {
    struct Case {
        std::string stored;
        // Absent means that the text must be refused; only then is `error` compared.
        std::optional<SyncPolicy> expected;
        std::string error;
    };
    const std::string invalid = "Invalid sync policy interval: ";
    // Outer blanks and letter case do not matter, and trailing "s" letters are dropped: "
    // Interval:300S " and "interval:300ss" both give 300. "interval:s" has no digits left and
    // fails like "interval:". The largest 64-bit value is accepted, and one more is refused rather
    // than wrapped. A blank after the colon is not trimmed. Errors quote the text as given, so "
    // Interval:x " keeps its blanks and capital.
    const std::vector<Case> cases = {
        {"interval:300s", SyncPolicy::interval(300), ""},
        {"interval:300", SyncPolicy::interval(300), ""},
        {"  Interval:300S ", SyncPolicy::interval(300), ""},
        {"interval:300ss", SyncPolicy::interval(300), ""},
        {"interval:+7", SyncPolicy::interval(7), ""},
        {"interval:0", SyncPolicy::interval(0), ""},
        {"interval:18446744073709551615", SyncPolicy::interval(18446744073709551615ULL), ""},
        {"interval:18446744073709551616", std::nullopt, invalid + "'interval:18446744073709551616'"},
        {"interval:", std::nullopt, invalid + "'interval:'"},
        {"interval:s", std::nullopt, invalid + "'interval:s'"},
        {"interval:-5", std::nullopt, invalid + "'interval:-5'"},
        {"interval: 300", std::nullopt, invalid + "'interval: 300'"},
        {" Interval:x ", std::nullopt, invalid + "' Interval:x '"},
        {"MANUAL", SyncPolicy::manual(), ""},
        {"immediate", SyncPolicy::immediate(), ""},
        {"weekly", std::nullopt, "Unknown sync policy format: 'weekly'"},
    };
    for (const auto& c : cases) {
        auto parsed = SyncPolicy::parse(c.stored);
        if (c.expected) {
            // ASSERT leaves the whole test at the first failing row, which protects the
            // dereference below but also means later rows are not run.
            ASSERT_TRUE(parsed.has_value()) << c.stored << ": " << parsed.error().message;
            EXPECT_EQ(*parsed, *c.expected) << c.stored;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.stored;
            EXPECT_EQ(parsed.error(), AppError::validation(c.error)) << c.stored;
        }
    }
    // Writing has one spelling per kind, always with the unit for an interval; the first row of
    // the table reads this text back.
    EXPECT_EQ(SyncPolicy::interval(300).to_text(), "interval:300s");
    EXPECT_EQ(SyncPolicy::manual().to_text(), "manual");
    EXPECT_EQ(SyncPolicy::immediate().to_text(), "immediate");
}

TEST(SyncPolicyTest, JsonForm) {
    struct Case {
        std::string text;
        std::optional<SyncPolicy> expected;
        // Left empty in rows that must succeed, where it is not looked at.
        std::string details;  // the start of the reader's description
    };
    // Member order is free and unknown members are skipped, so "seconds" may come before "type". A
    // "seconds" beside "immediate" is ignored, which keeps the policy equal to immediate() with
    // zero seconds. Unlike the stored text, "type" is case-sensitive: "Manual" fails here though
    // parse takes "MANUAL". A repeated "seconds" fails even when both values agree, and a number
    // written as a string or with a fraction is not converted.
    const std::vector<Case> cases = {
        {R"({"type":"manual"})", SyncPolicy::manual(), ""},
        {R"({"type":"immediate","seconds":5})", SyncPolicy::immediate(), ""},
        {R"({"seconds":60,"type":"interval","note":[1]})", SyncPolicy::interval(60), ""},
        {R"( {"type":"interval","seconds":0} )", SyncPolicy::interval(0), ""},
        {R"({"type":"interval","seconds":18446744073709551615})", SyncPolicy::interval(18446744073709551615ULL), ""},
        {R"({"type":"Manual"})", std::nullopt, "unknown variant `Manual`, expected one of `manual`, `interval`"},
        {R"({"type":"weekly"})", std::nullopt, "unknown variant `weekly`"},
        {R"({"seconds":5})", std::nullopt, "missing field `type`"},
        {R"({"type":"manual","type":"manual"})", std::nullopt, "duplicate field `type`"},
        {R"({"type":"interval"})", std::nullopt, "missing field `seconds`"},
        {R"({"type":"interval","seconds":5,"seconds":5})", std::nullopt, "duplicate field `seconds`"},
        {R"({"type":"interval","seconds":-1})", std::nullopt, "invalid value: integer `-1`, expected u64"},
        {R"({"type":"interval","seconds":1.5})", std::nullopt, "invalid type: floating point `1.5`, expected u64"},
        {R"({"type":"interval","seconds":"60"})", std::nullopt, "invalid type: string \"60\", expected u64"},
        {R"({"type":"manual"} x)", std::nullopt, "trailing characters"},
        {R"("manual")", std::nullopt, "invalid type: string \"manual\", expected internally tagged enum SyncPolicy"},
    };
    for (const auto& c : cases) {
        auto read = SyncPolicy::from_json(c.text);
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().to_string();
            EXPECT_EQ(*read, *c.expected) << c.text;
            // The database reader falls back to the JSON form.
            EXPECT_EQ(SyncPolicy::parse(c.text), *c.expected) << c.text;
        } else {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_EQ(read.error().code, ErrorCode::SerializationError);
            // Only the start is compared, so a row can stop early, as the one for `weekly` does
            // before the list of variants. Missing details become "" and fail, since each refused
            // row expects some text.
            EXPECT_TRUE(read.error().details.value_or("").starts_with(c.details))
                << c.text << ": " << read.error().details.value_or("");
            // When the JSON fallback fails too, parse drops the reader's details and reports its
            // own validation error, quoting the whole text.
            EXPECT_EQ(SyncPolicy::parse(c.text).error(),
                      AppError::validation("Unknown sync policy format: '" + c.text + "'"));
        }
    }
    // "seconds" is written for an interval only, so the other two kinds carry nothing but their
    // tag.
    EXPECT_EQ(SyncPolicy::interval(300).to_json_text(), R"({"type":"interval","seconds":300})");
    EXPECT_EQ(SyncPolicy::manual().to_json_text(), R"({"type":"manual"})");
    EXPECT_EQ(SyncPolicy::immediate().to_json_text(), R"({"type":"immediate"})");
}

TEST(EnumTextTest, RemoteIngestPolicy) {
    EXPECT_EQ(parse_remote_ingest_policy("PROMPT_ALWAYS"), RemoteIngestPolicy::PromptAlways);
    EXPECT_EQ(parse_remote_ingest_policy(" PromptAlways "), RemoteIngestPolicy::PromptAlways);
    EXPECT_EQ(parse_remote_ingest_policy("applytolocal"), RemoteIngestPolicy::ApplyToLocal);
    EXPECT_EQ(parse_remote_ingest_policy("app_preview_only"), RemoteIngestPolicy::AppPreviewOnly);
    // The spelling is accepted with all its underscores or with none; the half-joined form matches
    // neither. The error quotes the trimmed, lower-cased text, whereas SyncPolicy::parse quotes
    // its input untouched.
    EXPECT_EQ(parse_remote_ingest_policy(" Apply_ToLocal").error(),
              AppError::validation("Unknown remote ingest policy: 'apply_tolocal'"));
    for (auto policy : {RemoteIngestPolicy::PromptAlways, RemoteIngestPolicy::ApplyToLocal,
                        RemoteIngestPolicy::AppPreviewOnly}) {
        // Each written text must read back as the same value. The list is kept by hand, so a new
        // enumerator is covered only once it is added here.
        EXPECT_EQ(parse_remote_ingest_policy(to_text(policy)), policy);
    }
    EXPECT_EQ(json::parse<RemoteIngestPolicy>(R"("applyToLocal")"), RemoteIngestPolicy::ApplyToLocal);
    EXPECT_EQ(json::parse<RemoteIngestPolicy>(R"("AppPreviewOnly")"), RemoteIngestPolicy::AppPreviewOnly);
    // The JSON reader matches exact spellings; the same upper-case text is accepted by
    // parse_remote_ingest_policy above.
    EXPECT_FALSE(json::parse<RemoteIngestPolicy>(R"("PROMPT_ALWAYS")").has_value());
    EXPECT_EQ(json::write_compact(RemoteIngestPolicy::ApplyToLocal), R"("apply_to_local")");
}

TEST(EnumTextTest, ProviderType) {
    EXPECT_EQ(parse_provider_type("  GitHub "), ProviderType::GitHub);
    EXPECT_EQ(parse_provider_type("git_hub"), ProviderType::GitHub);
    EXPECT_EQ(parse_provider_type("GDrive"), ProviderType::GoogleDrive);
    EXPECT_EQ(parse_provider_type("googledrive"), ProviderType::GoogleDrive);
    EXPECT_EQ(parse_provider_type("iCloud"), ProviderType::ICloudDrive);
    EXPECT_EQ(parse_provider_type("iclouddrive"), ProviderType::ICloudDrive);
    EXPECT_EQ(parse_provider_type("onedrive").error(),
              AppError::validation("Unsupported storage provider type: 'onedrive'"));
    // A hyphen does not stand in for the underscore, so this differs from "google_drive" and is
    // refused.
    EXPECT_EQ(parse_provider_type(" Google-Drive ").error(),
              AppError::validation("Unsupported storage provider type: 'google-drive'"));
    for (auto type : {ProviderType::GitHub, ProviderType::GoogleDrive, ProviderType::ICloudDrive,
                      ProviderType::Dropbox}) {
        // Checks the round trip for the listed values; a new provider has to be added to the list.
        EXPECT_EQ(parse_provider_type(to_text(type)), type);
    }
}

TEST(StorageConnectionTest, NewConnectionIsActiveAndKeepsBlankTexts) {
    const testing::ManualClock clock;
    const auto connection = StorageConnection::create(ProviderType::Dropbox, " me@example.com ", "  ", clock);
    EXPECT_TRUE(uuid::parse(connection.id).has_value());
    EXPECT_EQ(connection.account_name, "me@example.com");
    // A blank destination is kept as a present, empty text and not turned into an absent one.
    EXPECT_EQ(connection.destination_path, "");
    EXPECT_TRUE(connection.is_active);
    EXPECT_EQ(connection.created_at, clock.now());
    EXPECT_EQ(connection.updated_at, clock.now());
}

TEST(DeviceTest, ReportsLinuxAndChecksInOrder) {
    auto device = Device::create(uuid::new_v4(), "Local Device", "1.2.0");
    EXPECT_EQ(device.os_type, "linux");
    EXPECT_EQ(device.created_at, device.last_active_at);
    EXPECT_TRUE(device.validate().has_value());

    // Several faults are left in place at once so that the error returned shows which check runs
    // first. The name is reported before the version, then the OS type before the version, and
    // finally the id before both of those. Blanks and tabs count as empty. Reordering the checks
    // in validate changes these results.
    device.device_name = " ";
    device.app_version = "";
    EXPECT_EQ(device.validate().error(), AppError::validation("Device name cannot be empty"));
    device.device_name = "d";
    EXPECT_EQ(device.validate().error(), AppError::validation("App version cannot be empty"));
    device.os_type = "\t";
    EXPECT_EQ(device.validate().error(), AppError::validation("OS type cannot be empty"));
    device.id = "";
    EXPECT_EQ(device.validate().error(), AppError::validation("Device ID cannot be empty"));
}

}  // namespace
}  // namespace quillset
