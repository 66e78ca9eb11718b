// test-label: desktop
#include "desktop/updater/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <sys/stat.h>

#include "core/common/app_version.hpp"
#include "core/domain/update_environment.hpp"
#include "core/platform/system_info.hpp"
#include "desktop/app/command_gate.hpp"
#include "desktop/updater/semantic_version.hpp"
#include "testing/command_harness.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/release_signer.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpServer;
using testing::ReleaseSigner;
using testing::ScriptedResponse;

constexpr mode_t kProgramMode = 0751;
const std::string kOldProgram = "#!/bin/sh\necho the running program\n";

std::string package_bytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// An update host on loopback and a program file in a temporary folder.
class UpdateHost : public ::testing::Test {
protected:
    UpdateHost() {
        testing::write_test_file(program_, kOldProgram);
        fs::permissions(program_, static_cast<fs::perms>(kProgramMode));
    }

    std::shared_ptr<Updater> updater(std::string current_version = "0.1.13") {
        return std::make_shared<Updater>(UpdaterOptions{
            .endpoint = server_.base_url() + "/quillset/updater/stable/latest.json",
            .public_key = read_minisign_public_key(signer_.public_key_setting()).value(),
            .current_version = std::move(current_version),
            .architecture = machine_architecture(),
            .program_file = program_,
            .client = http::HttpClient(),
        });
    }

    void serve_manifest(ScriptedResponse response) {
        server_.on("GET", "/quillset/updater/stable/latest.json", std::move(response));
    }

    // A manifest of one target offering `package` at "/package.bin".
    void offer(const std::string& signature, std::string version = "0.2.0") {
        const nlohmann::json manifest = {
            {"version", version},
            {"platforms", {{"linux-" + machine_architecture(), {{"url", server_.base_url() + "/package.bin"},
                                                                 {"signature", signature}}}}}};
        serve_manifest(ScriptedResponse::json(200, manifest.dump()));
    }

    std::uint32_t checked_rid(Updater& updater) {
        auto release = updater.check();
        if (!release || !*release) throw std::runtime_error("the check found no release");
        return (*release)->rid;
    }

    void expect_program_untouched() const {
        EXPECT_EQ(testing::read_test_file(program_), kOldProgram);
        EXPECT_EQ(static_cast<mode_t>(fs::status(program_).permissions()), kProgramMode);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1)
            << "a temporary file was left beside the program";
    }

    FakeHttpServer server_;
    ReleaseSigner signer_;
    testing::TempDir folder_;
    fs::path program_ = folder_ / "quillset";
};

TEST(SemanticVersions, PreReleasesComeBeforeTheirReleaseAndBuildsDoNotCount) {
    // Each is below the next.
    const std::vector<std::string> ascending = {"0.1.9",         "0.1.13-alpha",   "0.1.13-alpha.1", "0.1.13-alpha.beta",
                                                "0.1.13-beta.2", "0.1.13-beta.11", "0.1.13-rc.1",    "0.1.13",
                                                "0.1.14",        "0.2.0",          "1.0.0",          "10.0.0"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        const auto lower = parse_release_version(ascending[i]);
        const auto higher = parse_release_version(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
        EXPECT_TRUE(compare_precedence(*lower, *higher) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare_precedence(*higher, *lower) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_TRUE(compare_precedence(parse_release_version("1.0.0+build.5").value(),
                                   parse_release_version("1.0.0").value()) == 0);
    for (const std::string_view bad : {"1.0", "v1.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1.0.0-a..b", "01.0.0", ""}) {
        EXPECT_FALSE(parse_release_version(bad).has_value()) << bad;
    }
}

TEST_F(UpdateHost, TheCheckReadsTheManifestForThisCopyAndOffersOnlyANewerVersion) {
    const std::string arch = machine_architecture();
    const std::string url = server_.base_url();
    const auto entry = [&](const std::string& path) {
        return nlohmann::json{{"url", url + path}, {"signature", "c2ln"}};
    };
    struct Case {
        std::string name;
        ScriptedResponse answer;
        std::string failure;        // a part of the failure text; empty when the check succeeds
        std::string package_path;   // the package the release points at; empty: no release
    };
    const auto manifest = [](nlohmann::json document) { return ScriptedResponse::json(200, document.dump()); };
    const auto platforms = [&](nlohmann::json entries, std::string version = "0.2.0") {
        return manifest({{"version", version}, {"notes", "Notes"}, {"platforms", std::move(entries)}});
    };
    for (Case& c : std::vector<Case>{
             {"204", ScriptedResponse::text(204, ""), "", ""},
             {"404", ScriptedResponse::text(404, "no"), "The update server answered 404 Not Found", ""},
             {"500", ScriptedResponse::text(500, "down"), "The update server answered 500 Internal Server Error", ""},
             {"the entry for the kind first",
              platforms({{"linux-" + arch, entry("/generic.bin")}, {"linux-" + arch + "-portable", entry("/kind.bin")},
                         {"linux-" + arch + "-deb", entry("/deb.bin")}}),
              "", "/kind.bin"},
             {"the architecture alone", platforms({{"linux-" + arch, entry("/generic.bin")}}), "", "/generic.bin"},
             {"top-level url and signature",
              manifest({{"version", "0.2.0"}, {"url", url + "/top.bin"}, {"signature", "c2ln"}}), "", "/top.bin"},
             {"no entry for this copy",
              platforms({{"windows-x86_64-nsis", entry("/w.bin")}, {"linux-" + arch + "-deb", entry("/deb.bin")},
                         {"linux-none", entry("/n.bin")}}),
              "no entry for this platform (linux-" + arch + "-portable or linux-" + arch + ")", ""},
             {"older", platforms({{"linux-" + arch, entry("/p.bin")}}, "0.1.12"), "", ""},
             {"equal", platforms({{"linux-" + arch, entry("/p.bin")}}, "0.1.13"), "", ""},
             {"equal with a build part", platforms({{"linux-" + arch, entry("/p.bin")}}, "0.1.13+7"), "", ""},
             {"pre-release of the running version", platforms({{"linux-" + arch, entry("/p.bin")}}, "0.1.13-rc.1"), "",
              ""},
             {"pre-release of the next version", platforms({{"linux-" + arch, entry("/p.bin")}}, "0.1.14-beta.1"), "",
              "/p.bin"},
             {"newer", platforms({{"linux-" + arch, entry("/p.bin")}}, "1.0.0"), "", "/p.bin"},
             {"no version", manifest({{"platforms", nlohmann::json::object()}}), "missing field `version`", ""},
             {"neither platforms nor url", manifest({{"version", "1.0.0"}, {"url", url + "/top.bin"}}),
              "neither \"platforms\" nor", ""},
             {"a version that is not semantic", platforms({{"linux-" + arch, entry("/p.bin")}}, "latest"),
              "not a semantic version", ""},
             {"not JSON", ScriptedResponse::text(200, "<html>"), "The release manifest could not be read", ""},
         }) {
        SCOPED_TRACE(c.name);
        serve_manifest(c.answer);
        server_.clear_requests();
        const auto checker = updater();
        const auto release = checker->check();
        if (!c.failure.empty()) {
            ASSERT_FALSE(release.has_value());
            EXPECT_NE(release.error().message.find(c.failure), std::string::npos) << release.error().message;
            continue;
        }
        ASSERT_TRUE(release.has_value()) << release.error().message;
        ASSERT_EQ(release->has_value(), !c.package_path.empty());
        if (!*release) continue;
        // The kept release points at the entry chosen: its download asks for it.
        EXPECT_FALSE(checker->download_and_install((*release)->rid, [](const DownloadEvent&) {}).has_value());
        EXPECT_EQ(server_.requests().back().path, c.package_path);
    }
    const auto requests = server_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().method, "GET");
}

TEST_F(UpdateHost, TheFoundReleaseIsAnsweredWithItsNotesDateAndManifest) {
    const nlohmann::json manifest = {
        {"version", "0.2.0"},
        {"notes", "Faster sync.\nFewer clicks."},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms", {{"linux-" + machine_architecture(), {{"url", "http://127.0.0.1:1/p"}, {"signature", "c2ln"}}}}}};
    serve_manifest(ScriptedResponse::json(200, manifest.dump()));
    const auto checker = updater();
    const auto first = checker->check();
    const auto second = checker->check();
    ASSERT_TRUE(first && *first && second && *second);
    EXPECT_NE((*first)->rid, (*second)->rid);
    const auto answer = bridge::write_result(**first);
    ASSERT_FALSE(answer.is_error());
    EXPECT_EQ(nlohmann::json::parse(answer.body()),
              (nlohmann::json{{"rid", (*first)->rid},
                              {"version", "0.2.0"},
                              {"currentVersion", "0.1.13"},
                              {"date", "2026-12-01T10:00:00Z"},
                              {"body", "Faster sync.\nFewer clicks."},
                              {"rawJson", manifest}}));

    serve_manifest(ScriptedResponse::json(200, R"({"version":"0.3.0","url":"http://127.0.0.1:1/p","signature":"c2ln"})"));
    const auto bare = checker->check();
    ASSERT_TRUE(bare && *bare);
    const auto bare_answer = nlohmann::json::parse(bridge::write_result(**bare).body());
    EXPECT_TRUE(bare_answer["date"].is_null() && bare_answer["body"].is_null()) << bare_answer;
}

TEST_F(UpdateHost, InstallingReplacesTheProgramFileWithTheVerifiedPackageAndKeepsItsMode) {
    const std::string package = package_bytes(300'000);
    server_.on("GET", "/package.bin", ScriptedResponse::text(200, package));
    offer(signer_.sign(package));
    const auto installer = updater();
    std::vector<DownloadEvent> events;
    const auto installed =
        installer->download_and_install(checked_rid(*installer), [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(installed.has_value()) << installed.error().message;

    EXPECT_EQ(testing::read_test_file(program_), package);
    EXPECT_EQ(static_cast<mode_t>(fs::status(program_).permissions()), kProgramMode);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1);

    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().to_json_text(), R"({"event":"Started","data":{"contentLength":300000}})");
    EXPECT_EQ(events.back().to_json_text(), R"({"event":"Finished"})");
    std::uint64_t received = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
        received += events[i].chunk_length;
    }
    EXPECT_EQ(received, package.size());
}

TEST_F(UpdateHost, AnyFailureLeavesTheProgramFileByteIdentical) {
    const std::string package = package_bytes(40'000);
    ReleaseSigner stranger;
    struct Case {
        std::string name;
        ScriptedResponse download;
        std::string signature;
        std::string failure;
    };
    for (const Case& c : std::vector<Case>{
             {"tampered package", ScriptedResponse::text(200, package + "!"), signer_.sign(package),
              "does not match the downloaded package"},
             {"signed by another key", ScriptedResponse::text(200, package), stranger.sign(package),
              "signed with another key"},
             {"altered trusted comment", ScriptedResponse::text(200, package),
              ReleaseSigner::alter_trusted_comment(signer_.sign(package)), "trusted comment does not match"},
             {"truncated download", ScriptedResponse::truncated(200, package, 10'000), signer_.sign(package),
              "The update download was cut short"},
             {"missing package", ScriptedResponse::text(404, "gone"), signer_.sign(package),
              "The update download answered 404 Not Found"},
         }) {
        SCOPED_TRACE(c.name);
        server_.on("GET", "/package.bin", c.download);
        offer(c.signature);
        const auto installer = updater();
        bool finished = false;
        const auto installed = installer->download_and_install(checked_rid(*installer), [&](const DownloadEvent& e) {
            finished = finished || e.kind == DownloadEvent::Kind::Finished;
        });
        ASSERT_FALSE(installed.has_value());
        EXPECT_NE(installed.error().message.find(c.failure), std::string::npos) << installed.error().message;
        EXPECT_EQ(finished, c.name != "truncated download" && c.name != "missing package");
        expect_program_untouched();
    }
    const auto installer = updater();
    const auto unknown = installer->download_and_install(42, [](const DownloadEvent&) {});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "No update is kept under resource id 42");
    expect_program_untouched();
}

// A shell that records what the updater's built-ins ask of it.
struct RecordingShell {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    bool quit = false;

    UpdaterShell hooks() {
        return UpdaterShell{.emit_event =
                                [this](std::string name, std::string payload) {
                                    std::lock_guard lock(mutex);
                                    events.emplace_back(std::move(name), std::move(payload));
                                },
                            .quit =
                                [this] {
                                    std::lock_guard lock(mutex);
                                    quit = true;
                                }};
    }
};

TEST_F(UpdateHost, TheBuiltInsAnswerThePageSendProgressToItsEventAndQuitAfterInstalling) {
    const std::string package = package_bytes(20'000);
    server_.on("GET", "/package.bin", ScriptedResponse::text(200, package));
    offer(signer_.sign(package, {.legacy = true}));

    const auto permissions = resolve_permissions(builtin_manifests(), main_capability()).value();
    CommandGate gate(permissions, [](std::string_view, bridge::Arguments, Reply) {});
    RecordingShell shell;
    register_updater_commands(gate, updater(), shell.hooks(), TaskPool::shared());
    const CallOrigin main{ExecutionContext::Local, "main", "main"};
    const auto call = [&](std::string_view command, const nlohmann::json& args) {
        auto answer = std::make_shared<std::promise<std::string>>();
        gate.handle(command, main, bridge::Arguments::from_text(args.dump()),
                    [answer](bridge::Answer a) { answer->set_value(a.text()); });
        return answer->get_future();
    };

    const auto release = nlohmann::json::parse(call("plugin:updater|check", nlohmann::json::object()).get());
    ASSERT_TRUE(release.is_object()) << release;
    EXPECT_EQ(release["version"], "0.2.0");

    EXPECT_EQ(call("plugin:updater|download_and_install", {{"onEvent", "update-progress"}, {"rid", 99}}).get(),
              R"("No update is kept under resource id 99")");
    EXPECT_NE(call("plugin:updater|download_and_install", {{"rid", release["rid"]}}).get().find("onEvent"),
              std::string::npos);
    EXPECT_EQ(testing::read_test_file(program_), kOldProgram);

    std::atomic<bool> answered = false;
    gate.handle("plugin:updater|download_and_install", main,
                bridge::Arguments::from_text(
                    nlohmann::json{{"onEvent", "update-progress"}, {"rid", release["rid"]}}.dump()),
                [&answered](bridge::Answer) { answered = true; });
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard lock(shell.mutex);
        return shell.quit;
    }));
    EXPECT_EQ(testing::read_test_file(program_), package);
    // A successful installation ends the program instead of answering.
    EXPECT_FALSE(answered);
    std::lock_guard lock(shell.mutex);
    ASSERT_GE(shell.events.size(), 3u);
    for (const auto& [name, payload] : shell.events) EXPECT_EQ(name, "update-progress");
    EXPECT_EQ(shell.events.front().second, R"({"event":"Started","data":{"contentLength":20000}})");
    EXPECT_EQ(shell.events.back().second, R"({"event":"Finished"})");
}

TEST(UpdateEnvironment, ProgramsUnderUsrBelongToThePackageManager) {
    struct Case {
        std::optional<std::string_view> program;
        std::string_view package_type;
    };
    for (const Case& c : std::vector<Case>{
             {"/usr/bin/quillset", "deb"},
             {"/usr/lib/quillset/quillset", "deb"},
             {"/usr/local/bin/quillset", "deb"},
             {"/opt/Quillset/quillset", "portable"},
             {"/home/ana/Apps/quillset", "portable"},
             {"/home/ana/usr/bin/quillset", "portable"},
             {"/usrlocal/quillset", "portable"},
             {"/USR/bin/quillset", "portable"},
             {std::nullopt, "portable"},
         }) {
        const UpdateEnvironment environment = update_environment_for(c.program);
        EXPECT_EQ(environment.package_type, c.package_type) << c.program.value_or("(none)");
        EXPECT_EQ(environment.supports_in_app_update, c.package_type == "portable") << c.program.value_or("(none)");
    }

    // This test program was placed by the build, not by a package manager.
    testing::CommandHarness harness;
    const auto answer = harness.value("get_update_environment");
    EXPECT_EQ(answer, (nlohmann::json{{"packageType", "portable"},
                                      {"supportsInAppUpdate", true},
                                      {"currentVersion", std::string(app_version())},
                                      {"downloadUrl", std::string(releases_page_url())}}));
    EXPECT_TRUE(releases_page_url().starts_with("https://") && releases_page_url().ends_with("/releases/latest"));
}

}  // namespace
}  // namespace quillset
