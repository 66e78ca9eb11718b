// test-label: oauth
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/provider/oauth/browser_launch.hpp"
#include "core/provider/oauth/callback_request.hpp"
#include "core/provider/oauth/pkce.hpp"
#include "testing/recording_launcher.hpp"

namespace quillset {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(PkceTest, ChallengeIsS256OfTheVerifierAsInTheStandardsExample) {
    EXPECT_EQ(pkce_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PkceTest, PairsAreUrlSafeOfFixedLengthAndNeverRepeat) {
    const auto url_safe = [](const std::string& text) {
        return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
               std::string::npos;
    };
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const PkcePair pair = generate_pkce_pair();
        EXPECT_EQ(pair.code_verifier.size(), 43u);
        EXPECT_EQ(pair.code_challenge.size(), 43u);
        EXPECT_EQ(pair.state.size(), 22u);
        EXPECT_TRUE(url_safe(pair.code_verifier) && url_safe(pair.code_challenge) && url_safe(pair.state))
            << pair.code_verifier << " " << pair.code_challenge << " " << pair.state;
        EXPECT_EQ(pair.code_challenge, pkce_code_challenge(pair.code_verifier));
        EXPECT_TRUE(seen.insert(pair.code_verifier).second);
        EXPECT_TRUE(seen.insert(pair.state).second);
    }
}

TEST(CallbackRequestTest, ReadsTheQueryOfAGetRequestLine) {
    struct Case {
        std::string line;
        std::optional<OAuthCallbackParams> expected;
    };
    const auto code_state = [](std::optional<std::string> code, std::optional<std::string> state) {
        return OAuthCallbackParams{std::move(code), std::move(state), std::nullopt, std::nullopt};
    };
    const std::vector<Case> cases = {
        {"GET /callback?code=abc&state=xyz HTTP/1.1", code_state("abc", "xyz")},
        {"GET  /callback?code=abc \t HTTP/1.1", code_state("abc", std::nullopt)},
        {"GET /callback?error=access_denied&error_description=User+said+no",
         OAuthCallbackParams{std::nullopt, std::nullopt, "access_denied", "User said no"}},
        {"get /callback?code=abc HTTP/1.1", std::nullopt},
        {"POST /callback?code=abc HTTP/1.1", std::nullopt},
        {"GET /callback HTTP/1.1", std::nullopt},
        {"GET", std::nullopt},
        {"", std::nullopt},
        {"GET /?", code_state(std::nullopt, std::nullopt)},
        {"GET /callback?code=abc?state=xyz&more=1 HTTP/1.1", code_state("abc", std::nullopt)},
        {"GET /cb?code=a%2Bb&state=a+b HTTP/1.1", code_state("a+b", "a b")},
        {"GET /cb?code=%41%62 HTTP/1.1", code_state("Ab", std::nullopt)},
        {"GET /cb?code=ab%4 HTTP/1.1", code_state("ab%4", std::nullopt)},
        {"GET /cb?code=a%zzb%4g HTTP/1.1", code_state("a%zzb%4g", std::nullopt)},
        {"GET /cb?code=%FF+x HTTP/1.1", code_state("%FF+x", std::nullopt)},
        {"GET /cb?code=%C3%A9 HTTP/1.1", code_state("\xC3\xA9", std::nullopt)},
        {"GET /cb?code&state=s HTTP/1.1", code_state("", "s")},
        {"GET /cb?state=first&state=second&code=c HTTP/1.1", code_state("c", "second")},
        {"GET /cb?%63ode=c&STATE=s&state=x=y HTTP/1.1", code_state(std::nullopt, "x=y")},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_callback_request(c.line), c.expected) << c.line;
}

TEST(CallbackRequestTest, FormPairsKeepOrderAndEmptyPieces) {
    EXPECT_THAT(decode_form_pairs("b=2&a&&c=x%3Dy"),
                ElementsAre(std::pair<std::string, std::string>{"b", "2"}, std::pair<std::string, std::string>{"a", ""},
                            std::pair<std::string, std::string>{"", ""},
                            std::pair<std::string, std::string>{"c", "x=y"}));
}

using testing::RecordingLauncher;

TEST(BrowserLaunchTest, HandsTheUrlOverUnchangedAndReportsTheLaunchersCause) {
    const std::string url = R"(https://accounts.example/o/auth?a=1&b="two"&c='3';$(reboot)`x`)";
    RecordingLauncher launcher;
    ASSERT_TRUE(open_in_default_browser(url, launcher).has_value());
    EXPECT_THAT(launcher.opened, ElementsAre(url));

    launcher.open_fails = true;
    const auto failed = open_in_default_browser("http://127.0.0.1:9/x", launcher);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), AppError(ErrorCode::IoError, "Failed to launch default browser: no handler for this address"));
}

TEST(BrowserLaunchTest, RefusesAddressesThatAreNotWebPagesUnopened) {
    RecordingLauncher launcher;
    for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", ""}) {
        const auto refused = open_in_default_browser(url, launcher);
        ASSERT_FALSE(refused.has_value()) << url;
        EXPECT_EQ(refused.error().code, ErrorCode::ValidationError);
    }
    EXPECT_THAT(launcher.opened, IsEmpty());
}

}  // namespace
}  // namespace quillset
