// test-label: ui-window
// Self-update in the real window: a copy of the program in a temporary folder checks a loopback
// update host, offers the release it finds, and replaces its own file only with a package whose
// minisign signature holds.
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/release_signer.hpp"
#include "testing/temp_dir.hpp"
#include "testing/window_page.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::FakeHttpServer;
using testing::ScriptedResponse;

constexpr std::string_view kNewVersion = "0.2.0";
constexpr std::string_view kNotes = "Faster sync\nSafer updates";
const std::string kUpToDate = "Quillset is up to date. You're running the latest version.";

std::string machine_architecture() {
    utsname names{};
    uname(&names);
    return names.machine;
}

// The new program: a script padded to 64 KiB so that half of it is a visible step.
std::string new_program_bytes() {
    std::string bytes = "#!/bin/sh\necho 'updated quillset'\n";
    bytes.resize(64 * 1024, '#');
    return bytes;
}

// The loopback update host: a release manifest and its package, or 204 for no update.
class UpdateHost {
public:
    UpdateHost() : package_(new_program_bytes()) {}

    // Serves the release; `signed_bytes` are the bytes the signature covers, `pause_at_half`
    // holds the download after half the package until `resume`.
    void offer_release(const std::string& signed_bytes, bool pause_at_half = false) {
        const nlohmann::json manifest = {
            {"version", kNewVersion},
            {"notes", kNotes},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{"linux-" + machine_architecture() + "-portable",
               {{"url", server_.base_url() + "/quillset-0.2.0"}, {"signature", signer_.sign(signed_bytes)}}}}}};
        server_.on("GET", "/latest.json", ScriptedResponse::json(200, manifest.dump()));
        server_.on("GET", "/quillset-0.2.0",
                   pause_at_half ? ScriptedResponse::paused_body(200, package_, package_.size() / 2)
                                 : ScriptedResponse{200, {{"Content-Type", "application/octet-stream"}}, package_});
    }
    void offer_nothing() { server_.on("GET", "/latest.json", ScriptedResponse{204, {}, ""}); }
    void resume() { server_.release_stalls(); }
    std::size_t manifest_requests() const {
        const auto requests = server_.requests();
        return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/latest.json"; });
    }

    const std::string& package() const { return package_; }
    std::vector<std::string> program_args() const {
        return {"--update-endpoint", server_.base_url() + "/latest.json", "--update-pubkey", signer_.public_key_setting()};
    }

private:
    FakeHttpServer server_;
    testing::ReleaseSigner signer_;
    std::string package_;
};

// A copy of the program in a temporary folder: a portable copy the updater may replace.
class ProgramCopy {
public:
    ProgramCopy() : file_(folder_ / "quillset") {
        fs::copy_file(DesktopSession::program(), file_);
        fs::permissions(file_, fs::status(DesktopSession::program()).permissions());
    }
    const fs::path& file() const { return file_; }
    // Compared piece by piece: the program is too large to hold twice.
    bool same_as_build() const {
        std::ifstream copy(file_, std::ios::binary);
        std::ifstream build(DesktopSession::program(), std::ios::binary);
        std::vector<char> a(1 << 20), b(1 << 20);
        while (copy && build) {
            copy.read(a.data(), static_cast<std::streamsize>(a.size()));
            build.read(b.data(), static_cast<std::streamsize>(b.size()));
            if (copy.gcount() != build.gcount() || !std::equal(a.begin(), a.begin() + copy.gcount(), b.begin())) return false;
        }
        return copy.eof() && build.eof();
    }

private:
    testing::TempDir folder_;
    fs::path file_;
};

class UpdateWindowTest : public ::testing::Test {
protected:
    void start(const std::string& gtk_theme) {
        DesktopSession::Options options;
        options.program_args = host_.program_args();
        options.env = {{"GTK_THEME", gtk_theme}};
        options.program_file = copy_.file();
        session_.emplace(std::move(options));
        page_.emplace(*session_);
        ASSERT_EQ(session_->wait_for_screen(30s), "AI Context Workspace");
    }

    // The update dialog's progress, whether it offers a way out, and whether "Later" can be pressed.
    nlohmann::json dialog_state() {
        return session_->execute(
            "const d = document.querySelector('[role=dialog]');"
            "const bar = d?.querySelector('[role=progressbar]');"
            "const later = [...(d?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === 'Later');"
            "return {progress: bar ? bar.getAttribute('aria-valuenow') : null, closeButton: !!d?.querySelector('.qs-dialog-close'),"
            " laterEnabled: later ? !later.disabled : null};");
    }
    void open_update_card() {
        ASSERT_TRUE(page_->open_tab("settings", "Application Settings"));
        ASSERT_TRUE(page_->press("About & Onboarding"));
        ASSERT_NE(page_->wait_for_text("Check for Updates").find("Software Updates"), std::string::npos);
    }
    void check_on_card(const std::string& expected) {
        ASSERT_TRUE(page_->press("Check for Updates"));
        const auto seen = page_->wait_for_text(expected);
        ASSERT_NE(seen.find(expected), std::string::npos) << seen;
    }
    void photograph_card(const std::string& name) {
        page_->scroll_into_view(".qs-update-card");
        session_->screenshot(name);
    }
    // Waits for the dialog the silent check opens; its text.
    std::string wait_for_offer() {
        const auto offered = page_->wait_for_text("Update Available", 30s);
        EXPECT_NE(offered.find("v0.2.0"), std::string::npos) << offered;
        return offered;
    }

    UpdateHost host_;
    ProgramCopy copy_;
    std::optional<DesktopSession> session_;
    std::optional<testing::WindowPage> page_;
};

TEST_F(UpdateWindowTest, UpdateNowDownloadsWithProgressReplacesTheProgramAndEndsIt) {
    host_.offer_release(host_.package(), /*pause_at_half=*/true);
    start("Adwaita");
    const auto offered = wait_for_offer();
    EXPECT_NE(offered.find("Faster sync\nSafer updates"), std::string::npos) << offered;
    EXPECT_NE(offered.find("Standalone Application"), std::string::npos) << offered;
    EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{});
    session_->screenshot("window-update-dialog-light");

    ASSERT_TRUE(page_->press("Update Now", true));
    EXPECT_TRUE(testing::eventually([&] { return dialog_state().at("progress") == "50"; }, 30s)) << dialog_state();
    EXPECT_NE(page_->dialog_text().find("Downloading update package..."), std::string::npos);
    EXPECT_EQ(dialog_state(), (nlohmann::json{{"progress", "50"}, {"closeButton", false}, {"laterEnabled", false}}));
    session_->screenshot("window-update-dialog-installing-light");

    host_.resume();
    EXPECT_EQ(session_->exit_code(60s), 0);
    EXPECT_EQ(testing::read_test_file(copy_.file()), host_.package());
    EXPECT_EQ(fs::status(copy_.file()).permissions(), fs::status(DesktopSession::program()).permissions());
}

TEST_F(UpdateWindowTest, ATamperedPackageFailsVerificationAndLeavesTheProgramAsItWas) {
    std::string other = host_.package();
    other[40] ^= 0x01;
    host_.offer_release(other);
    start("Adwaita");
    wait_for_offer();

    ASSERT_TRUE(page_->press("Update Now", true));
    const auto failed = page_->wait_for_text("Update Failed", 30s);
    ASSERT_NE(failed.find("Update Failed"), std::string::npos) << failed;
    EXPECT_NE(failed.find("The update's signature does not match the downloaded package"), std::string::npos) << failed;
    EXPECT_EQ(dialog_state().at("laterEnabled"), true);
    session_->screenshot("window-update-dialog-failed-light");
    EXPECT_TRUE(copy_.same_as_build());
    EXPECT_EQ(session_->invoke("get_app_info").ok, true);
}

TEST_F(UpdateWindowTest, TheCardSaysUpToDateForNoContentAndOffersAReleaseWhenOneAppears) {
    host_.offer_nothing();
    start("Adwaita");
    // The silent check asks first, so the release offered later reaches only the card.
    ASSERT_TRUE(testing::eventually([&] { return host_.manifest_requests() == 1; }, 30s));
    open_update_card();
    check_on_card(kUpToDate);
    EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{});
    photograph_card("window-update-card-up-to-date-light");

    host_.offer_release(host_.package());
    check_on_card("Quillset v0.2.0 is available!");
    photograph_card("window-update-card-available-light");
}

TEST_F(UpdateWindowTest, TheDialogAndTheCardInTheDarkTheme) {
    host_.offer_release(host_.package());
    start("Adwaita:dark");
    wait_for_offer();
    EXPECT_EQ(session_->execute("return document.documentElement.getAttribute('data-theme');"), "dark");
    session_->screenshot("window-update-dialog-dark");
    ASSERT_TRUE(page_->press("Later", true));
    EXPECT_FALSE(page_->dialog_open());

    open_update_card();
    check_on_card("Quillset v0.2.0 is available!");
    photograph_card("window-update-card-available-dark");
    host_.offer_nothing();
    check_on_card(kUpToDate);
    photograph_card("window-update-card-up-to-date-dark");
}

}  // namespace
}  // namespace quillset
