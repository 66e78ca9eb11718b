// test-label: desktop
#include "desktop/app/app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/common/app_version.hpp"
#include "core/common/application_identifier.hpp"
#include "desktop/app/command_gate.hpp"
#include "desktop/app/downloads.hpp"
#include "desktop/app/launch_options.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzkyQURDMDhGREU3MDQwQgpSV1FMQk9mOUNOd3FPZDdBeEF1eEpqSnJRcmRC"
    "eS9UemhWS0dhcDlkVUtPUnhhR295YTBjZUYvNwo=";
constexpr std::string_view kEndpoint = "https://updates.example.org/quillset/updater/stable/latest.json";

TEST(AppContext, TheBuiltRecordCarriesTheWindowVersionUpdaterIconAndFourBuiltIns) {
    const auto context = build_app_context();
    ASSERT_TRUE(context.has_value()) << context.error().debug_string();
    const ShellConfiguration& config = context->configuration;
    EXPECT_EQ(config.product_name, "Quillset");
    EXPECT_EQ(config.version, app_version());
    EXPECT_EQ(config.identifier, kApplicationIdentifier);
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowSettings& window = context->main_window();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Quillset");
    EXPECT_EQ(std::vector<double>({window.width, window.height, window.min_width, window.min_height}),
              std::vector<double>({1080.0, 720.0, 800.0, 600.0}));
    const auto version = parse_semantic_version(app_version());
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(context->package.version, *version);
    ASSERT_EQ(config.updater.endpoints.size(), 1u);
    EXPECT_TRUE(config.updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(config.updater.endpoints[0].ends_with("/quillset/updater/stable/latest.json"));
    EXPECT_EQ(config.updater.pubkey.size(), 152u);

    ASSERT_TRUE(context->default_window_icon.has_value());
    const RgbaImage& icon = *context->default_window_icon;
    EXPECT_GT(icon.width, 0);
    EXPECT_EQ(icon.width, icon.height);  // the square logo
    EXPECT_EQ(icon.pixels.size(), static_cast<std::size_t>(icon.width * icon.height * 4));

    std::vector<std::string> keys;
    for (const auto& [key, grants] : context->permissions.allowed) {
        keys.push_back(key);
        EXPECT_EQ(grants, std::vector<Grant>({Grant{ExecutionContext::Local, {"*", "main"}, {}}})) << key;
    }
    EXPECT_EQ(keys, std::vector<std::string>({"plugin:event|listen", "plugin:event|unlisten", "plugin:updater|check",
                                              "plugin:updater|download_and_install"}));
    EXPECT_TRUE(context->permissions.denied.empty());
}

TEST(AppContext, VersionsAndUpdaterSettingsAreReadStrictly) {
    EXPECT_EQ(parse_semantic_version("0.1.13").value(), (SemanticVersion{0, 1, 13}));
    for (const std::string_view bad : {"", "0.1", "0.1.13.4", "0.01.3", "0.1.13-beta", "a.b.c", "1..2", "0.1.13 "}) {
        EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
    }

    ASSERT_TRUE(read_updater_settings(kEndpoint, kPubkey).has_value());
    const std::string key_lines = "untrusted comment: minisign public key\nRWQLBOf9CNwqOd7AxAuxJjJrQrdBy/TzhVKGap9dUKORxaGoya0ceF/7\n";
    struct Case {
        std::string endpoint;
        std::string pubkey;
    };
    const std::string key(kPubkey);
    for (const Case& c : std::vector<Case>{
             {"http://updates.example.org/quillset/updater/stable/latest.json", key},
             {"https://updates.example.org/quillset/updater/beta/latest.json", key},
             {"https://updates.example.org/quillset/updater/stable/latest.json?channel=x", key},
             {"https://user@updates.example.org/quillset/updater/stable/latest.json", key},
             {"https:///quillset/updater/stable/latest.json", key},
             {std::string(kEndpoint), ""},
             {std::string(kEndpoint), key.substr(0, 148)},
             {std::string(kEndpoint), "bm90IGEga2V5"},                 // "not a key"
             {std::string(kEndpoint), key_lines},                      // not base64 as a whole
             {std::string(kEndpoint), "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldR"},  // key line too short
         }) {
        EXPECT_FALSE(read_updater_settings(c.endpoint, c.pubkey).has_value()) << c.endpoint << " " << c.pubkey;
    }
    EXPECT_FALSE(load_default_window_icon("not an image").has_value());
}

TEST(Permissions, BuiltInsRunOnlyAsGrantedAndApplicationCommandsPassStraightThrough) {
    const auto permissions = resolve_permissions(builtin_manifests(), main_capability());
    ASSERT_TRUE(permissions.has_value()) << permissions.error().debug_string();
    std::vector<std::string> reached;
    CommandGate gate(*permissions, [&](std::string_view command, bridge::Arguments, Reply reply) {
        reached.emplace_back(command);
        reply(bridge::Answer::result_body("[]"));
    });
    gate.register_builtin("plugin:updater|check", [&](bridge::Arguments, Reply reply) {
        reached.emplace_back("updater check");
        reply(bridge::Answer::result_body("null"));
    });
    register_event_commands(gate);

    struct Case {
        std::string command;
        CallOrigin origin;
        std::string expected;  // the answer's JSON text
    };
    const CallOrigin main{ExecutionContext::Local, "main", "main"};
    const CallOrigin other{ExecutionContext::Local, "settings-window", ""};
    const CallOrigin remote{ExecutionContext::Remote, "main", "main"};
    const auto refused = [](std::string_view key) { return nlohmann::json(builtin_refusal(key)).dump(); };
    for (const Case& c : std::vector<Case>{
             {"plugin:updater|check", main, "null"},
             {"plugin:updater|check", other, "null"},
             {"plugin:window|close", main, refused("plugin:window|close")},
             {"plugin:window|set_title", main, refused("plugin:window|set_title")},
             {"plugin:webview|create_webview", main, refused("plugin:webview|create_webview")},
             {"plugin:teleport|beam", main, refused("plugin:teleport|beam")},
             {"plugin:updater|check ", main, refused("plugin:updater|check ")},
             // granted, but the update check's installer is not registered in this build
             {"plugin:updater|download_and_install", main, "\"Command plugin:updater|download_and_install not found\""},
             {"plugin:event|unlisten", main, "null"},
             {"list_projects", main, "[]"},
             {"list_projects", remote, nlohmann::json(kNotLocalRefusal).dump()},
             {"plugin:updater|check", remote, nlohmann::json(kNotLocalRefusal).dump()},
         }) {
        std::string answer;
        gate.handle(c.command, c.origin, bridge::Arguments{}, [&](bridge::Answer a) { answer = a.text(); });
        EXPECT_EQ(answer, c.expected) << c.command << " from " << c.origin.window;
    }
    EXPECT_EQ(reached, std::vector<std::string>({"updater check", "updater check", "list_projects"}));

    std::string first;
    std::string second;
    gate.handle("plugin:event|listen", main, bridge::Arguments{}, [&](bridge::Answer a) { first = a.text(); });
    gate.handle("plugin:event|listen", main, bridge::Arguments{}, [&](bridge::Answer a) { second = a.text(); });
    EXPECT_NE(first, second);
}

TEST(Permissions, ACapabilityNamingWhatNoManifestHoldsIsRefusedAndDenyWins) {
    auto manifests = builtin_manifests();
    for (const std::string reference : {"updater:allow-teleport", "window:default", "nothing"}) {
        Capability capability = main_capability();
        capability.permissions.push_back(reference);
        EXPECT_FALSE(resolve_permissions(manifests, capability).has_value()) << reference;
    }
    manifests.push_back(PermissionManifest{.name = "loop", .default_set = {"loop:default"}, .permissions = {}});
    Capability looping = main_capability();
    looping.permissions.push_back("loop:default");
    EXPECT_FALSE(resolve_permissions(manifests, looping).has_value());

    Capability denying = main_capability();
    denying.permissions.push_back("updater:deny-check");
    const auto permissions = resolve_permissions(builtin_manifests(), denying);
    ASSERT_TRUE(permissions.has_value());
    EXPECT_FALSE(is_granted(*permissions, "plugin:updater|check", {ExecutionContext::Local, "main", ""}));
    EXPECT_TRUE(is_granted(*permissions, "plugin:event|listen", {ExecutionContext::Local, "main", ""}));

    Capability main_only = main_capability();
    main_only.windows = {"main"};
    const auto narrow = resolve_permissions(builtin_manifests(), main_only);
    ASSERT_TRUE(narrow.has_value());
    EXPECT_FALSE(is_granted(*narrow, "plugin:updater|check", {ExecutionContext::Local, "other", ""}));
    EXPECT_FALSE(is_granted(*narrow, "plugin:updater|check", {ExecutionContext::Local, "", ""}));
}

TEST(Downloads, APageNamesOnlyAFileInTheFolderAndNeverOneThatExists) {
    testing::TempDir folder;
    const auto touch = [&](const std::string& name) { std::ofstream(folder.path() / name) << "x"; };
    touch("report.csv");
    touch("report (1).csv");
    touch("archive.tar.gz");
    touch("notes");
    fs::create_symlink(folder.path() / "missing-target", folder.path() / "dangling.txt");
    struct Case {
        std::string suggested;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{{"fresh.json", "fresh.json"},
                                           {"report.csv", "report (2).csv"},
                                           {"archive.tar.gz", "archive (1).tar.gz"},
                                           {"notes", "notes (1)"},
                                           {"dangling.txt", "dangling (1).txt"},
                                           {"../../etc/passwd", "passwd"},
                                           {"..\\..\\boot.ini", "boot.ini"},
                                           {"sub/", "download"},
                                           {"..", "download"},
                                           {"", "download"}}) {
        EXPECT_EQ(unique_download_path(folder.path(), c.suggested), folder.path() / c.expected) << c.suggested;
    }
}

TEST(LaunchOptions, HostsAndTheUpdateKeyAreReplacedOnlyUnderAutomation) {
    using Args = std::vector<std::string>;
    const auto read = [](const Args& args) { return read_launch_options(args); };
    const std::string key(kPubkey);
    const auto both = read({"--automation", "--github-api-url", "http://127.0.0.1:5000/api",
                            "--github-web-url=http://127.0.0.1:5000", "--google-drive-api-url",
                            "http://127.0.0.1:5002", "--dropbox-api-url=http://127.0.0.1:5003",
                            "--dropbox-content-url", "http://127.0.0.1:5004", "--update-endpoint",
                            "http://127.0.0.1:5001/latest.json", "--update-pubkey=" + key});
    ASSERT_TRUE(both.has_value()) << both.error().debug_string();
    EXPECT_TRUE(both->automation);
    EXPECT_EQ(both->github_api_url, "http://127.0.0.1:5000/api");
    EXPECT_EQ(both->github_web_url, "http://127.0.0.1:5000");
    EXPECT_EQ(both->google_drive_api_url, "http://127.0.0.1:5002");
    EXPECT_EQ(both->dropbox_api_url, "http://127.0.0.1:5003");
    EXPECT_EQ(both->dropbox_content_url, "http://127.0.0.1:5004");
    EXPECT_EQ(both->update_endpoint, "http://127.0.0.1:5001/latest.json");
    EXPECT_EQ(both->update_pubkey, key);
    const auto plain = read({"--something-gtk-reads"});
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->automation || plain->github_api_url || plain->github_web_url || plain->google_drive_api_url ||
                 plain->dropbox_api_url || plain->dropbox_content_url || plain->update_endpoint || plain->update_pubkey);

    for (const Args& refused : std::vector<Args>{{"--github-api-url", "http://127.0.0.1:1"},
                                                 {"--github-web-url=https://example.org"},
                                                 {"--google-drive-api-url", "http://127.0.0.1:1"},
                                                 {"--dropbox-content-url=http://127.0.0.1:1"},
                                                 {"--update-endpoint", "http://127.0.0.1:1/latest.json"},
                                                 {"--update-pubkey", key},
                                                 {"--automation", "--github-api-url"},
                                                 {"--automation", "--github-api-url", "file:///etc"},
                                                 {"--automation", "--github-web-url="},
                                                 {"--automation", "--update-endpoint", "ftp://127.0.0.1/latest.json"},
                                                 {"--automation", "--update-pubkey", "bm90IGEga2V5"},
                                                 {"--automation", "--update-pubkey"}}) {
        const auto outcome = read(refused);
        ASSERT_FALSE(outcome.has_value()) << refused.back();
        EXPECT_EQ(outcome.error().code, ErrorCode::ConfigError);
    }
}

}  // namespace
}  // namespace quillset
