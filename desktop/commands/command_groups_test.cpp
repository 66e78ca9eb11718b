// test-label: commands
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/storage/migrations.hpp"
#include "testing/command_harness.hpp"
#include "testing/eventually.hpp"
#include "testing/in_memory_provider.hpp"
#include "testing/scoped_env.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandHarness;
using testing::SyncDevice;

// One call and what its answer must be: the whole JSON text when `exact`,
// else a fragment of it; `ok` tells a result from an error.
struct Row {
    std::string name;
    json args;
    bool ok;
    // An empty text fits any answer in a fragment row, because searching for an empty string finds
    // it at position 0. The clear_sync_activities row without arguments relies on this to check
    // only that the call succeeds.
    std::string expect;
    // Last and defaulted, so that a row written as a plain brace list is a fragment row; exact()
    // below sets it.
    bool exact = false;
};

// Builds a row whose answer must match to the last character, which also fixes the key order of
// objects and rules out extra fields.
Row exact(std::string name, json args, bool ok, std::string text) {
    return {std::move(name), std::move(args), ok, std::move(text), true};
}

// Gives the full answer for a required argument that was left out. The error is a bare JSON string
// rather than an object with a code, so the text is dumped to gain its quotes. For get_project and
// id it reads "invalid args `id` for command `get_project`: command get_project missing required
// key id", quotes included.
std::string missing(std::string_view command, std::string_view key) {
    return json(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command,
                            command, key))
        .dump();
}

// Gives only the start of the answer for an argument of the wrong type or value: the opening quote
// and the text up to the colon. The reason that follows varies, so callers use it in fragment rows
// and may append the part they care about, such as "invalid type: integer `5`" for an id of 5.
std::string invalid(std::string_view command, std::string_view key) {
    return fmt::format("\"invalid args `{}` for command `{}`: ", key, command);
}

// Calls the rows in order on one harness, so a row sees the state that earlier rows left, and
// moving one can change the answers after it. When names is given, each command called is added to
// the set, and tests compare its size with a fixed count to notice a command that lost its last
// row.
void run_rows(CommandHarness& harness, const std::vector<Row>& rows, std::set<std::string>* names = nullptr) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + " " + row.args.dump());
        if (names) names->insert(row.name);
        const bridge::Answer answer = harness.call(row.name, row.args);
        // A mismatch is recorded without stopping, so the later rows still run; the trace above
        // names the row and its arguments.
        EXPECT_EQ(!answer.is_error(), row.ok) << answer.text();
        if (row.exact) {
            EXPECT_EQ(answer.text(), row.expect);
        } else {
            EXPECT_NE(answer.text().find(row.expect), std::string::npos) << answer.text();
        }
    }
}

// The keys stand in the order in which the command writes them, because rows compare this text
// exactly. The argument is made by parsing it into nlohmann::json, which sorts object keys, so the
// order of the answer comes from the command and not from the request. The value false for
// minimizeToTrayOnClose differs from the initial true, so the later read proves that the update
// was stored.
const std::string kSettings =
    R"({"minimizeToTrayOnClose":false,"notificationsEnabled":true,"notifyOnConflict":true,"notifyOnAuthExpiry":false,)"
    R"("notifyOnProjectDiscovery":true,"autoStartOnLogin":false,"updatedAt":"2026-01-02T03:04:05.123Z"})";

// Walks through the settings, diagnostics, backup and connection commands on one fresh database.
// Early rows read the initial values, which later rows change. Many rows send an unknown key, a
// null or a value of the wrong type to fix how arguments are read: unknown keys are ignored, a
// null counts as absent where the argument is optional, and enum texts must match in spelling and
// case.
TEST(CommandGroups, SettingsDiagnosticsAndConnections) {
    CommandHarness harness;
    testing::TempDir backups;
    const std::string backup = (backups / "copy.db").native();
    // The live database file itself, which create_database_backup must refuse as a destination.
    const std::string db_path = (harness.data_dir() / "quillset.db").native();
    // Only the start of the default backup path, with the opening quote of its JSON string; the
    // end of the name is left open, so the rows that use it match a fragment.
    const std::string default_backup = "\"" + (harness.data_dir() / "quillset.bak.").native();
    // The same text is expected with and without a containerPath, since the path changes nothing
    // on this platform; a path that is not text is still refused.
    const std::string icloud =
        R"({"status":"platform_not_supported","message":"iCloud Drive is only natively supported on macOS. On )"
        R"(Linux/Windows, consider using a manually configured local folder or selecting a different storage )"
        R"(provider (GitHub, Google Drive, Dropbox).","isSupported":false})";

    std::set<std::string> names;
    // The version rows show the limits of an unsigned 32-bit number: -1 and 4294967296 are refused
    // and the stored value stays 0, then 4294967295 is accepted and read back. The fragment for
    // export_diagnostics_json contains backslashes because that answer is a JSON string which
    // itself holds indented JSON. For the unknown connection c1, disconnect_storage_connection
    // answers NOT_FOUND, while disconnect_github answers null.
    run_rows(harness,
             {
                 {"get_provider_config_statuses", {{"unknown", 1}}, true, R"("providerType":"github")"},
                 exact("open_external_url", json::object(), false, missing("open_external_url", "url")),
                 exact("open_external_url", {{"url", "javascript:alert(1)"}}, false,
                       R"({"code":"VALIDATION_ERROR","message":"Only absolute http and https URLs can be opened"})"),
                 {"get_user_settings", json::object(), true, R"("minimizeToTrayOnClose":true)"},
                 exact("update_user_settings", json::object(), false, missing("update_user_settings", "settings")),
                 {"update_user_settings", {{"settings", json::object()}}, false,
                  invalid("update_user_settings", "settings") + "missing field `minimizeToTrayOnClose`"},
                 exact("update_user_settings", {{"settings", json::parse(kSettings)}}, true, kSettings),
                 exact("get_user_settings", json::object(), true, kSettings),
                 {"set_onboarding_version", {{"version", -1}}, false, invalid("set_onboarding_version", "version")},
                 {"set_onboarding_version", {{"version", 4294967296}}, false,
                  invalid("set_onboarding_version", "version")},
                 exact("get_onboarding_version", json::object(), true, "0"),
                 exact("set_onboarding_version", {{"version", 4294967295}}, true, "null"),
                 exact("get_onboarding_version", json::object(), true, "4294967295"),
                 {"get_system_diagnostics", json::object(), true, R"("osType":"linux")"},
                 {"get_provider_diagnostics", json::object(), true, "{"},
                 {"check_database_integrity", json::object(), true, R"("integrityOk":true,"integrityMessage":"ok")"},
                 {"create_database_backup", json::object(), true, default_backup},
                 {"create_database_backup", {{"destinationPath", nullptr}}, true, default_backup},
                 exact("create_database_backup", {{"destinationPath", backup}}, true, json(backup).dump()),
                 {"create_database_backup", {{"destinationPath", db_path}}, false, R"("code":"VALIDATION_ERROR")"},
                 {"get_diagnostics_bundle", json::object(), true, R"("database":{)"},
                 {"export_diagnostics_json", json::object(), true, R"(\n  \"system\": {)"},
                 {"get_database_status", json::object(), true,
                  fmt::format(R"({{"isConnected":true,"schemaVersion":{},"dbPath":)", MIGRATIONS.back().version)},

                 exact("get_icloud_platform_status", json::object(), true, icloud),
                 exact("get_icloud_platform_status", {{"containerPath", "/somewhere"}}, true, icloud),
                 {"get_icloud_platform_status", {{"containerPath", 1}}, false,
                  invalid("get_icloud_platform_status", "containerPath")},
                 exact("get_provider_capabilities", {{"providerType", "icloud_drive"}}, true,
                       R"({"supportsBatchAtomicCommit":false,"supportsNativeHistory":false,)"
                       R"("supportsConcurrencyToken":false,"supportsDirectFileWatch":true})"),
                 {"get_provider_capabilities", {{"providerType", "Dropbox"}}, false,
                  invalid("get_provider_capabilities", "providerType")},
                 {"get_provider_capabilities", {{"providerType", "googleDrive"}}, false,
                  invalid("get_provider_capabilities", "providerType")},
                 exact("get_active_storage_connection", json::object(), true, "null"),
                 exact("list_storage_connections", json::object(), true, "[]"),
                 exact("select_github_repository", {{"connectionId", "c1"}, {"repoFullName", ""}}, false,
                       R"({"code":"NOT_FOUND","message":"Storage connection 'c1' not found"})"),
                 exact("select_github_repository", {{"connectionId", "c1"}}, false,
                       missing("select_github_repository", "repoFullName")),
                 exact("disconnect_storage_connection", {{"connectionId", "c1"}}, false,
                       R"({"code":"NOT_FOUND","message":"Storage connection 'c1' not found"})"),
                 exact("disconnect_github", {{"connectionId", "c1"}}, true, "null"),
             },
             &names);
    // The answer only repeats the path, so this checks that the backup was really written there.
    EXPECT_TRUE(fs::exists(backup));
    // Twenty different commands appear in the rows; repeated calls count once because the names
    // are kept in a set.
    EXPECT_EQ(names.size(), 20u);
}

// Follows one project from registration to removal, with the network state and folder scans in
// between. The rows come in two batches, because the second needs the id that registration
// creates.
TEST(CommandGroups, ProjectsPoliciesPausesAndNetwork) {
    CommandHarness harness;
    testing::TempDir folders;
    // Both folders stay empty: alpha is registered and beta becomes the new place when the project
    // is relinked. Since neither holds any files, the scan of their parent finds no projects and
    // answers an empty list.
    fs::create_directory(folders / "alpha");
    fs::create_directory(folders / "beta");
    const std::string alpha = (folders / "alpha").native();
    const std::string beta = (folders / "beta").native();

    std::set<std::string> names;
    // The first two calls fail, one for the missing path and one for a policy given as plain text,
    // so the third creates the only project. It also shows that null for the connection and the
    // policy falls back to no connection and the manual policy, and that an extra key is ignored.
    run_rows(harness,
             {
                 exact("register_project", json::object(), false, missing("register_project", "localPath")),
                 {"register_project", {{"localPath", alpha}, {"syncPolicy", "Manual"}}, false,
                  invalid("register_project", "syncPolicy")},
                 {"register_project",
                  {{"localPath", alpha}, {"storageConnectionId", nullptr}, {"syncPolicy", nullptr}, {"extra", 1}},
                  true, R"("storageConnectionId":null,"syncPolicy":{"type":"manual"})"},
                 {"list_projects", json::object(), true, json(alpha).dump()},
             },
             &names);
    // Index 0 is enough because just one registration above succeeded.
    const std::string id = harness.value("list_projects").at(0).at("id");
    const json project = {{"projectId", id}};
    // Adds the projectId to a copy of the arguments. update() overwrites keys that are already
    // there, so a row that needs another id, such as nope, is written out without this helper.
    auto with = [&](json args) {
        args.update(project);
        return args;
    };
    const std::string not_found = R"({"code":"NOT_FOUND","message":"Project not found with ID 'nope'"})";

    // Pausing without a duration is stored as a pause until 9999-12-31T23:59:59Z. Switching sync
    // off stores that same far date, and the project answer still says syncEnabled true; it is the
    // status command that turns an open pause into syncEnabled false. A pause of 0 seconds ends at
    // once: its date begins with 20, for the current century, and the next status is not paused.
    // The global ingest policy answers 1, the number of projects, although the projectId sent
    // along matches none.
    run_rows(harness,
             {
                 exact("get_project", json::object(), false, missing("get_project", "id")),
                 exact("get_project", project, false, missing("get_project", "id")),
                 {"get_project", {{"id", 5}}, false, invalid("get_project", "id") + "invalid type: integer `5`"},
                 {"get_project", {{"id", id}}, true, fmt::format(R"({{"id":"{}")", id)},
                 exact("get_project", {{"id", "nope"}}, false, not_found),
                 {"set_project_sync_policy", with({{"syncPolicy", {{"type", "interval"}, {"seconds", 900}}}}), true,
                  R"("syncPolicy":{"type":"interval","seconds":900})"},
                 {"set_project_sync_policy", with({{"syncPolicy", "Manual"}}), false,
                  invalid("set_project_sync_policy", "syncPolicy")},
                 {"set_project_ingest_policy", with({{"ingestPolicy", "applyToLocal"}}), true,
                  R"("remoteIngestPolicy":"apply_to_local")"},
                 {"set_project_ingest_policy", with({{"ingestPolicy", "APPLY_TO_LOCAL"}}), false,
                  invalid("set_project_ingest_policy", "ingestPolicy")},
                 exact("set_global_ingest_policy", {{"ingestPolicy", "app_preview_only"}, {"projectId", "x"}}, true,
                       "1"),
                 {"pause_project_sync", with({{"durationSeconds", 1.5}}), false,
                  invalid("pause_project_sync", "durationSeconds")},
                 {"pause_project_sync", with({{"durationSeconds", -1}}), false,
                  invalid("pause_project_sync", "durationSeconds")},
                 {"get_project_sync_status", project, true, R"("syncEnabled":true,"isPaused":false,"pausedUntil":null)"},
                 {"pause_project_sync", with({{"durationSeconds", nullptr}}), true,
                  R"("pausedUntil":"9999-12-31T23:59:59Z")"},
                 {"get_project_sync_status", project, true,
                  R"("syncEnabled":false,"isPaused":true,"pausedUntil":"9999-12-31T23:59:59Z")"},
                 {"resume_project_sync", project, true, R"("pausedUntil":null)"},
                 exact("set_project_sync_enabled", project, false, missing("set_project_sync_enabled", "enabled")),
                 {"set_project_sync_enabled", with({{"enabled", false}}), true,
                  R"("syncEnabled":true,"pausedUntil":"9999-12-31T23:59:59Z")"},
                 {"pause_project_sync", with({{"durationSeconds", 0}}), true, R"("pausedUntil":"20)"},
                 {"get_project_sync_status", project, true, R"("isPaused":false)"},
                 exact("get_project_sync_status", {{"projectId", "nope"}}, false, not_found),

                 exact("get_network_state", json::object(), true, R"("online")"),
                 {"set_network_state", {{"state", "Offline"}}, false, invalid("set_network_state", "state")},
                 exact("set_network_state", {{"state", "offline"}}, true, "null"),
                 exact("get_network_state", json::object(), true, R"("offline")"),

                 exact("scan_projects", {{"rootPath", "  "}}, false,
                       R"({"code":"VALIDATION_ERROR","message":"Scan root_path cannot be empty"})"),
                 {"scan_projects", {{"rootPath", alpha}, {"maxDepth", -1}}, false,
                  invalid("scan_projects", "maxDepth")},
                 exact("scan_projects", {{"rootPath", folders.path().native()}, {"maxDepth", 9}}, true, "[]"),
                 exact("bind_local_folder", {{"projectId", "nope"}, {"localPath", beta}}, false, not_found),
                 {"relink_project", {{"id", id}, {"newLocalPath", beta}}, true,
                  fmt::format(R"("localPath":{})", json(beta).dump())},
                 exact("remove_project", {{"id", id}}, true, "null"),
                 {"remove_project", {{"id", id}}, false, R"("code":"NOT_FOUND")"},
             },
             &names);
    // Both batches add to the same set, so the sixteen commands include the two from the
    // registration batch.
    EXPECT_EQ(names.size(), 16u);
}

// Checks how key combinations are normalised, when two actions clash and what clearing or
// resetting does. The stored spelling has a fixed order and case: alt+ctrl+k becomes
// CommandOrControl+Alt+K, so differently typed versions of the same keys compare equal.
TEST(CommandGroups, ShortcutBindings) {
    CommandHarness harness;
    // Expected from both the validate and the update command, so a clash must be reported in the
    // same words whether the binding is only tested or about to be saved.
    const std::string conflict =
        R"({"code":"CONFLICT_ERROR","message":"Key combination 'CommandOrControl+Alt+K' is already assigned to action 'sync.push'"})";
    // The clash rows depend on sync.push being stored first. It is stored with global scope, yet
    // it blocks the same keys asked for in app scope, so scope does not separate bindings. The
    // action's own binding does not block it: sync.push may validate its keys again. File deletion
    // is refused for global scope and accepted with the same keys in app scope.
    run_rows(harness,
             {
                 exact("validate_shortcut_binding", {{"actionId", "sync.now"}, {"keyCombination", ""}, {"scope", "app"}},
                       false, R"({"code":"VALIDATION_ERROR","message":"Key combination cannot be empty"})"),
                 exact("validate_shortcut_binding", {{"actionId", " "}, {"keyCombination", "ctrl+k"}, {"scope", "app"}},
                       false, R"({"code":"VALIDATION_ERROR","message":"Action ID cannot be empty"})"),
                 exact("validate_shortcut_binding",
                       {{"actionId", "project.delete_from_project"}, {"keyCombination", "ctrl+d"}, {"scope", "global"}},
                       false,
                       R"({"code":"SECURITY_VIOLATION","message":"Destructive project file deletion cannot be bound to a global shortcut"})"),
                 exact("validate_shortcut_binding",
                       {{"actionId", "project.delete_from_project"}, {"keyCombination", "ctrl+d"}, {"scope", "app"}},
                       true, R"("CommandOrControl+D")"),
                 {"validate_shortcut_binding", {{"actionId", "sync.now"}, {"keyCombination", "k"}, {"scope", "Global"}},
                  false, invalid("validate_shortcut_binding", "scope")},
                 exact("validate_shortcut_binding", {{"actionId", "sync.now"}, {"scope", "app"}}, false,
                       missing("validate_shortcut_binding", "keyCombination")),
                 // Another action's stored, enabled binding blocks the same keys in any letter case.
                 {"update_shortcut_setting",
                  {{"actionId", "sync.push"}, {"keyCombination", "alt+ctrl+k"}, {"scope", "global"}, {"isEnabled", true}},
                  true, R"("keyCombination":"CommandOrControl+Alt+K","defaultKey":"CommandOrControl+Shift+U","scope":"global")"},
                 exact("validate_shortcut_binding", {{"actionId", "sync.now"}, {"keyCombination", "CTRL+ALT+k"}, {"scope", "app"}},
                       false, conflict),
                 exact("update_shortcut_setting",
                       {{"actionId", "sync.now"}, {"keyCombination", "Ctrl+Alt+K"}, {"scope", "app"}, {"isEnabled", true}},
                       false, conflict),
                 exact("validate_shortcut_binding", {{"actionId", "sync.push"}, {"keyCombination", "ctrl+alt+k"}, {"scope", "app"}},
                       true, R"("CommandOrControl+Alt+K")"),
                 // Cleared: app scope, disabled, no keys; it no longer blocks the keys.
                 {"clear_shortcut_setting", {{"actionId", "sync.push"}}, true,
                  R"("keyCombination":null,"defaultKey":"CommandOrControl+Shift+U","scope":"app","supportedScopes":["app","global"],"isEnabled":false)"},
                 exact("validate_shortcut_binding", {{"actionId", "sync.now"}, {"keyCombination", "ctrl+alt+k"}, {"scope", "app"}},
                       true, R"("CommandOrControl+Alt+K")"),
                 // Without keys a binding is stored enabled and never clashes.
                 {"update_shortcut_setting", {{"actionId", "sync.pull"}, {"keyCombination", nullptr}, {"scope", "app"}, {"isEnabled", true}},
                  true, R"("actionId":"sync.pull","name":"Sync from Remote")"},
                 exact("update_shortcut_setting", {{"actionId", "sync.pull"}, {"scope", "app"}}, false,
                       missing("update_shortcut_setting", "isEnabled")),
                 exact("update_shortcut_setting", {{"actionId", "sync.later"}, {"scope", "app"}, {"isEnabled", true}}, false,
                       R"({"code":"NOT_FOUND","message":"Shortcut not found for action 'sync.later'"})"),
                 {"update_shortcut_setting", {{"actionId", "sync.now"}, {"keyCombination", "ctrl+alt"}, {"scope", "app"}, {"isEnabled", true}},
                  false, "Key combination must include at least one non-modifier key"},
             });
    // Reads back what the rows left behind. The third entry, sync.pull, was saved with null keys
    // and must be listed that way, still enabled, instead of falling back to its default keys.
    const json listed = harness.value("list_shortcut_settings");
    ASSERT_EQ(listed.size(), 7u);
    EXPECT_EQ(listed.at(2).at("actionId"), "sync.pull");
    EXPECT_EQ(listed.at(2).at("keyCombination"), nullptr);
    EXPECT_EQ(listed.at(2).at("isEnabled"), true);

    // By now sync.push is cleared and disabled and sync.pull has no keys, so the reset has real
    // changes to undo; the unknown argument must not stop it.
    const json reset = harness.value("reset_shortcut_settings_to_defaults", {{"unknown", true}});
    ASSERT_EQ(reset.size(), 7u);
    for (const json& view : reset) {
        // Each action must have its own default keys again and be switched on, including the two
        // that the rows had changed.
        EXPECT_EQ(view.at("keyCombination"), view.at("defaultKey")) << view.dump();
        EXPECT_EQ(view.at("isEnabled"), true);
    }
    // A second read must equal the answer of the reset, which shows that the defaults were stored
    // and not just returned.
    EXPECT_EQ(harness.value("list_shortcut_settings"), reset);
}

// The real GIO launcher with a fake https handler: a desktop entry in a private
// data folder whose program records its arguments, one per line.
TEST(CommandGroups, OpenExternalUrlHandsTheAddressToTheHandlerAsOneArgument) {
    // GLib reads the data and config folders once a process: a repeated run
    // must find its handler where the first run put it.
    static const testing::TempDir home;
    const fs::path record = home / "argv.txt";
    // The folder is static and outlives a repeated run in the same process. An old record would
    // end the wait below at once and add its line to the new one, since the script appends.
    fs::remove(record);
    const fs::path recorder = home / "recorder.sh";
    // Writes each argument on a line of its own, so an address that was split into pieces would
    // show up as several lines. The doubled backslash puts \n into the script as two characters,
    // for the shell's printf to turn into a line feed.
    testing::write_test_file(recorder, fmt::format("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '{}'; done\n",
                                                   record.native()));
    // The desktop entry starts the script directly, so the file needs its execute permission.
    fs::permissions(recorder, fs::perms::owner_all);
    // The %u in the Exec line stands for a single address, which the launcher fills in as one
    // argument.
    testing::write_test_file(home / "data/applications/recorder.desktop",
                             fmt::format("[Desktop Entry]\nType=Application\nName=Recorder\nExec={} %u\n"
                                         "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/file;\n",
                                         recorder.native()));
    // The refused schemes, file and javascript, get a handler here too. Their refusal below
    // therefore has to come from the command's own check and not from a lack of any program to
    // open them.
    const std::string defaults =
        "[Default Applications]\nx-scheme-handler/https=recorder.desktop\nx-scheme-handler/http=recorder.desktop\n"
        "x-scheme-handler/javascript=recorder.desktop\nx-scheme-handler/file=recorder.desktop\n"
        "text/plain=recorder.desktop\n";
    // Both places hold the same defaults: the user's config folder and the older position beside
    // the desktop entries.
    testing::write_test_file(home / "config/mimeapps.list", defaults);
    testing::write_test_file(home / "data/applications/mimeapps.list", defaults);
    testing::ScopedEnv data("XDG_DATA_HOME", (home / "data").native());
    testing::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").native());
    // Points at a folder that does not exist, so handlers installed on the machine cannot take the
    // place of the recorder.
    testing::ScopedEnv dirs("XDG_DATA_DIRS", (home / "none").native());
    // Names no real session bus, which keeps the launch away from services of the running desktop
    // session.
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    const fs::path previous = fs::current_path();
    // If a shell ever read the address, the part after the semicolon would create a file in the
    // current folder. Moving into the private folder first means such a file would land where the
    // check at the end looks for it.
    fs::current_path(home.path());

    CommandHarness harness;
    // Runs before the accepted address, so a handler started for either of these would leave its
    // line in the record and break the exact comparison below.
    for (const std::string refused : {"file:///etc/passwd", "javascript:alert(1)"}) {
        const bridge::Answer answer = harness.call("open_external_url", {{"url", refused}});
        EXPECT_EQ(answer.text(),
                  R"({"code":"VALIDATION_ERROR","message":"Only absolute http and https URLs can be opened"})");
    }
    // Contains an ampersand, a semicolon and a space, the characters at which a shell or a
    // careless split would cut the address.
    const std::string url = "https://example.com/a?x=1&y=2;touch pwned";
    EXPECT_EQ(harness.call("open_external_url", {{"url", url}}).text(), "null");

    // The handler runs on its own; its record is complete once it holds a line feed.
    std::string recorded;
    // Only a failed expectation, not a failed assertion, so a timeout still reaches the line that
    // restores the working folder for the tests that follow.
    EXPECT_TRUE(testing::eventually([&] { return (recorded = testing::read_file(record)).ends_with('\n'); }));
    fs::current_path(previous);
    // One line equal to the whole address means one launch with one argument, passed on unchanged.
    EXPECT_EQ(recorded, url + "\n");
    EXPECT_FALSE(fs::exists(home / "pwned"));
    // The folder in which the test began is checked as well, in case a program did not start in
    // the private one.
    EXPECT_FALSE(fs::exists(previous / "pwned"));
}

// A project folder of a device whose store is in memory, commands called by name.
class ContextCommands : public ::testing::Test {
protected:
    // Builds the harness on the device's own container, so commands called by name act on the same
    // project that the device methods write to and sync.
    ContextCommands() : harness_(device_.container()) {}

    // Fetches the manifest that the device last uploaded and turns it into a JSON argument, by
    // writing it as text and parsing it again. A sync has to come first, because without a stored
    // manifest it throws. The serializer is spelled ::quillset::json since plain json means the
    // nlohmann type here.
    json manifest_json() {
        auto manifest = testing::remote_manifest(store_, device_.key());
        if (!manifest) throw std::runtime_error("no manifest");
        return json::parse(*::quillset::json::write_compact(*manifest));
    }

    // The order of these three members matters: they are built in the order of declaration, the
    // device needs the store and the harness needs the device's container. They are destroyed in
    // reverse, so the harness goes before the container it uses.
    std::shared_ptr<testing::InMemoryStore> store_ = std::make_shared<testing::InMemoryStore>();
    SyncDevice device_{testing::in_memory_device(store_)};
    CommandHarness harness_;
};

// Runs the file commands against a real folder: scanning, reading, copying, deleting, and the
// queue of pending changes that a deletion feeds. The rows build on each other, for example
// CLAUDE.md is first created by a copy and then used for the refused deletions.
TEST_F(ContextCommands, FilesOnDiskThroughTheContextCommands) {
    // One instruction file and one rule file, so that the insight rows can expect a different
    // fileType for each.
    device_.write("AGENTS.md", "# Agents\nBe brief.\n");
    device_.write(".cursor/rules/style.mdc", "rule text\n");
    const std::string id = device_.project_id();
    const std::string root = device_.folder().native();
    // validate_context_path answers the resolved path, which differs from the plain one when the
    // temporary folder is reached through a symbolic link.
    const std::string canonical = fs::canonical(device_.folder()).native();
    const json project = {{"projectId", id}};
    // Takes the base as a parameter because the commands come in two kinds: some name a folder by
    // projectPath, others a registered project by projectId.
    auto with = [&](json args, const json& base) {
        args.update(base);
        return args;
    };
    const json at_root = {{"projectPath", root}};
    // The raw string uses the delimiter x because the message contains a closing parenthesis
    // followed by a quote, which would end an ordinary raw string too early.
    const std::string refusal =
        R"x({"code":"SECURITY_VIOLATION","message":"Deleting a file from physical disk requires explicit positive confirmation (confirmed: true)"})x";
    const std::string not_found = R"({"code":"NOT_FOUND","message":"Project not found with ID 'nope'"})";

    std::set<std::string> names;
    // A selection may be given as a plain array, but it must then have all five values: the row
    // with four is refused, and the one that adds 1048576 is accepted. A null customSelection is
    // allowed. reveal_in_file_manager is called only with a missing folder, so no window opens
    // during the run. For a deletion, false, null and a missing confirmed give the same refusal,
    // while the text yes fails earlier, as an argument of the wrong type.
    run_rows(harness_,
             {
                 {"detect_context_presets", at_root, true, R"("presetType":"agents")"},
                 {"detect_context_presets", {{"projectPath", root + "/missing"}}, false, "Invalid project directory: "},
                 exact("scan_path_context", at_root, false, missing("scan_path_context", "selection")),
                 {"scan_path_context", with({{"selection", {json::array(), json::array(), true, true}}}, at_root), false,
                  invalid("scan_path_context", "selection")},
                 {"scan_path_context",
                  with({{"selection", {json::array({"**/*.md"}), json::array(), true, true, 1048576}}}, at_root), true,
                  R"("relativePath":"AGENTS.md")"},
                 {"scan_project_context", with({{"customSelection", nullptr}}, project), true,
                  R"("relativePath":".cursor/rules/style.mdc")"},
                 exact("validate_context_path", with({{"relativePath", "./AGENTS.md"}}, at_root), true,
                       json(canonical + "/AGENTS.md").dump()),
                 exact("validate_context_path", with({{"relativePath", "node_modules/x.md"}}, at_root), false,
                       R"({"code":"VALIDATION_ERROR","message":"Path 'node_modules/x.md' resides in a build or dependency directory"})"),
                 {"validate_context_path", with({{"relativePath", "../x.md"}}, at_root), false, R"("code":"SECURITY_VIOLATION")"},
                 {"read_context_file", with({{"relativePath", "AGENTS.md"}}, at_root), true,
                  R"("content":"# Agents\nBe brief.\n")"},
                 {"reveal_in_file_manager", {{"projectPath", root + "/missing"}, {"relativePath", nullptr}}, false,
                  "Project directory does not exist: "},
                 {"get_context_insight", with({{"relativePath", "AGENTS.md"}}, at_root), true, R"("fileType":"instruction")"},
                 {"get_context_insight", with({{"relativePath", "AGENTS.md"}, {"availablePaths", json::array()}}, at_root),
                  true, R"("relatedFiles":[])"},
                 {"get_context_insight", with({{"relativePath", "AGENTS.md"}, {"availablePaths", {1}}}, at_root), false,
                  invalid("get_context_insight", "availablePaths")},
                 {"get_project_context_insight", with({{"relativePath", ".cursor/rules/style.mdc"}}, project), true,
                  R"("fileType":"rule")"},
                 exact("get_project_context_insight", {{"projectId", "nope"}, {"relativePath", "AGENTS.md"}}, false,
                       not_found),
                 exact("get_agent_context_destinations", json::object(), false,
                       missing("get_agent_context_destinations", "projectId")),
                 {"get_agent_context_destinations", {{"projectId", "any"}}, true,
                  R"x([{"folder":".agents","displayName":"Quillset / AGENTS.md (.agents/)","presetType":"agents",)x"},

                 // Creating onto an existing file answers the collision and writes nothing.
                 exact("copy_context_resource",
                       with({{"destinationRelativePath", "AGENTS.md"}, {"content", "new"}, {"mode", "create_new"}}, project),
                       true,
                       R"({"status":"collision_detected","sourcePath":null,"destinationPath":"AGENTS.md","createdFile":null,)"
                       R"("existingContent":"# Agents\nBe brief.\n","message":"Destination file already exists on disk"})"),
                 {"copy_context_resource",
                  with({{"destinationRelativePath", "AGENTS.md"}, {"content", "new"}, {"mode", "createNew"}}, project),
                  false, invalid("copy_context_resource", "mode")},
                 {"copy_context_resource",
                  with({{"sourceRelativePath", "AGENTS.md"}, {"destinationRelativePath", "CLAUDE.md"}, {"mode", "overwrite"}},
                       project),
                  true, R"({"status":"success","sourcePath":"AGENTS.md","destinationPath":"CLAUDE.md","createdFile":{)"},
                 exact("copy_context_folder",
                       {{"sourceProjectId", "nope"}, {"sourceFolderRelativePath", ".cursor"}, {"overwrite", false}}, false,
                       R"({"code":"NOT_FOUND","message":"Source project 'nope' not found"})"),
                 exact("copy_context_folder", {{"sourceProjectId", id}, {"sourceFolderRelativePath", ".cursor"}}, false,
                       missing("copy_context_folder", "overwrite")),
                 {"copy_context_folder",
                  {{"sourceProjectId", id}, {"sourceFolderRelativePath", ".cursor/rules"}, {"targetProjectId", nullptr},
                   {"targetFolderRelativePath", ".agents/rules"}, {"overwrite", false}},
                  true, R"("copiedFiles":[".agents/rules/style.mdc"],"skippedFiles":[])"},

                 // Deleting needs an explicit true.
                 exact("delete_project_context_file", with({{"relativePath", "CLAUDE.md"}, {"confirmed", false}}, project),
                       false, refusal),
                 exact("delete_project_context_file", with({{"relativePath", "CLAUDE.md"}, {"confirmed", nullptr}}, project),
                       false, refusal),
                 exact("delete_project_context_file", with({{"relativePath", "CLAUDE.md"}}, project), false, refusal),
                 {"delete_project_context_file", with({{"relativePath", "CLAUDE.md"}, {"confirmed", "yes"}}, project),
                  false, invalid("delete_project_context_file", "confirmed")},
                 exact("delete_project_context_file",
                       {{"projectId", "nope"}, {"relativePath", "CLAUDE.md"}, {"confirmed", true}}, false, not_found),
                 {"untrack_context_path", with({{"relativePath", "../x.md"}}, project), false, R"("code":"SECURITY_VIOLATION")"},
                 exact("untrack_context_path", with({{"relativePath", ".agents/rules/style.mdc"}}, project), true, "null"),
             },
             &names);
    // Created by the overwrite copy in the rows, and still there after the refused deletions.
    EXPECT_TRUE(fs::exists(device_.folder() / "CLAUDE.md"));
    // The create_new copy onto this file answered a collision, and its old text shows that nothing
    // was written.
    EXPECT_EQ(testing::read_test_file(device_.folder() / "AGENTS.md"), "# Agents\nBe brief.\n");
    // The copied rule was untracked in the last row; untracking must leave the file itself on
    // disk.
    EXPECT_EQ(testing::read_test_file(device_.folder() / ".agents/rules/style.mdc"), "rule text\n");
    // The same call as the refused ones, now with a true confirmation, so the flag alone makes the
    // difference.
    EXPECT_EQ(harness_.call("delete_project_context_file", with({{"relativePath", "CLAUDE.md"}, {"confirmed", true}}, project))
                  .text(),
              "null");
    EXPECT_FALSE(fs::exists(device_.folder() / "CLAUDE.md"));

    // The deletion is queued; the watcher of this device is not running.
    run_rows(harness_,
             {
                 {"list_pending_changes", {{"projectId", nullptr}, {"limit", nullptr}}, true,
                  R"("relativePath":"CLAUDE.md","changeType":"delete")"},
                 {"list_pending_changes", with({{"limit", 0}}, project), true, R"("relativePath":"CLAUDE.md")"},
                 {"list_pending_changes", {{"limit", 4294967296}}, false, invalid("list_pending_changes", "limit")},
                 exact("list_all_pending_changes", {{"limit", 0}}, true, "[]"),
                 {"list_all_pending_changes", json::object(), true, R"("changeType":"delete")"},
                 exact("clear_pending_change", {{"id", "nope"}}, true, "false"),
                 exact("flush_watcher_events", json::object(), true, "[]"),
                 {"get_watcher_health", json::object(), true, R"({"state":"stopped")"},
                 {"evaluate_file_change", with({{"relativePath", "AGENTS.md"}}, project), true,
                  R"("relativePath":"AGENTS.md","changeType":"create")"},
                 exact("evaluate_file_change", with({{"relativePath", "notes.txt"}}, project), true, "null"),
                 exact("evaluate_file_change", {{"projectId", "nope"}, {"relativePath", "AGENTS.md"}}, false, not_found),
             },
             &names);
    // The deletion is still queued here, because the clear_pending_change row above named an
    // unknown id and answered false. The limits in those rows also differ: with 0,
    // list_pending_changes still shows the change, while list_all_pending_changes answers an empty
    // list.
    const std::string change_id = harness_.value("list_all_pending_changes").at(0).at("id");
    // A known id answers true, the counterpart to the false given for nope.
    EXPECT_EQ(harness_.call("clear_pending_change", {{"id", change_id}}).text(), "true");
    // Nineteen commands over both batches; the direct calls through harness_ do not add to the
    // set.
    EXPECT_EQ(names.size(), 19u);
}

// Checks sync plans, the activity history and the reconciliation decisions, starting from a file
// that was synced and then deleted on this device. Such a file gives a plan exactly one remote
// deletion, the number against which the deletion limits are tried.
TEST_F(ContextCommands, PlansHistoryAndDecisions) {
    device_.write(".cursor/rules/a.mdc", "a");
    // Has to succeed before anything else: it stores the manifest read below and records the
    // activity that the history rows expect.
    ASSERT_TRUE(device_.sync().has_value());
    device_.remove(".cursor/rules/a.mdc");
    const std::string id = device_.project_id();
    const json project = {{"projectId", id}};
    auto with = [&](json args) {
        args.update(project);
        return args;
    };
    // Taken after the local deletion but before any new sync, so it still lists the deleted file.
    const json manifest = manifest_json();

    std::set<std::string> names;
    // With one deletion planned, a maxAutoDeleteCount of 1 needs no confirmation, since the limit
    // is reached but not passed. With 0 it is exceeded and the plan asks for confirmation, unless
    // bulk deletions are allowed, as in the array form 0, true. preview_sync_plan does not read
    // options at all, so even a text there is accepted. The history rows go from a recorded
    // success, through clearing for an unknown project, which removes 0 entries, to clearing
    // everything and finding the list empty.
    run_rows(harness_,
             {
                 exact("generate_sync_plan_for_project", json::object(), false,
                       missing("generate_sync_plan_for_project", "projectId")),
                 {"generate_sync_plan_for_project", with({{"options", {{"maxAutoDeleteCount", 10}}}}), false,
                  invalid("generate_sync_plan_for_project", "options") + "missing field `allowBulkDeletions`"},
                 {"generate_sync_plan_for_project",
                  with({{"remoteManifest", manifest},
                        {"options", {{"maxAutoDeleteCount", 1}, {"allowBulkDeletions", false}, {"extra", 1}}}}),
                  true, R"("requiresConfirmation":false,"deletionThresholdExceeded":false)"},
                 {"generate_sync_plan_for_project",
                  with({{"remoteManifest", manifest}, {"options", {{"maxAutoDeleteCount", 0}, {"allowBulkDeletions", false}}}}),
                  true, R"("remoteDeleteCount":1,)"},
                 {"generate_sync_plan_for_project",
                  with({{"remoteManifest", manifest}, {"options", {{"maxAutoDeleteCount", 0}, {"allowBulkDeletions", false}}}}),
                  true, R"("requiresConfirmation":true,"deletionThresholdExceeded":true)"},
                 {"generate_sync_plan_for_project", with({{"remoteManifest", manifest}, {"options", {0, true}}}), true,
                  R"("requiresConfirmation":false,"deletionThresholdExceeded":false)"},
                 {"generate_sync_plan_for_project", with({{"remoteManifest", nullptr}}), true, R"("localDeleteCount":0,)"},
                 {"preview_sync_plan", with({{"remoteManifest", manifest}, {"options", "ignored"}}), true,
                  R"("remoteDeleteCount":1,)"},
                 {"preview_sync_plan", with({{"remoteManifest", {{"schemaVersion", 1.5}}}}), false,
                  invalid("preview_sync_plan", "remoteManifest")},

                 exact("get_project_ingest_policy", project, true, R"("apply_to_local")"),
                 exact("get_project_ingest_policy", {{"projectId", "nope"}}, false,
                       R"({"code":"NOT_FOUND","message":"Project not found with ID 'nope'"})"),
                 {"get_canonical_sync_state", project, true, R"("relativePath":".cursor/rules/a.mdc")"},
                 {"list_sync_activities", json::object(), true, R"("status":"success")"},
                 exact("list_sync_activities", {{"limit", 0}}, true, "[]"),
                 {"list_sync_activities", {{"limit", 4294967296}}, false, invalid("list_sync_activities", "limit")},
                 exact("list_reconciliation_decisions", project, true, "[]"),
                 {"revoke_reconciliation_decision", with({{"relativePath", "a/../../b.md"}}), false,
                  R"("code":"SECURITY_VIOLATION")"},
                 exact("revoke_reconciliation_decision", with({{"relativePath", "a.md"}}), true, "false"),
                 exact("clear_reconciliation_decisions", project, true, "0"),
                 exact("clear_sync_activities", {{"projectId", "nope"}}, true, "0"),
                 {"clear_sync_activities", json::object(), true, ""},
                 exact("list_sync_activities", project, true, "[]"),
             },
             &names);
    // Nine different commands; generate_sync_plan_for_project alone takes up seven rows but counts
    // once.
    EXPECT_EQ(names.size(), 9u);
}

}  // namespace
}  // namespace quillset
