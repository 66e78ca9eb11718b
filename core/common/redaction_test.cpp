// test-label: config-log-cred
#include "core/common/redaction.hpp"

#include <gtest/gtest.h>

#include "core/domain/canonical_sync.hpp"
#include "testing/scoped_env.hpp"

namespace quillset {
namespace {

using testing::ScopedEnv;

std::string chars(std::size_t count, char c = 'a') { return std::string(count, c); }

const std::string kRsaKey =
    "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\nq2s9\n-----END RSA PRIVATE KEY-----";
const std::string kPlainKey = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\n-----END PRIVATE KEY-----";

struct Case {
    std::string input;
    std::string expected;
};

TEST(RedactLogText, TokenShapesAndTheirThresholds) {
    const Case cases[] = {
        {"t=ghp_" + chars(30), "t=[REDACTED]"},
        {"t=ghp_" + chars(29), "t=ghp_" + chars(29)},
        {"gho_" + chars(30) + " ghu_" + chars(31) + " ghs_" + chars(40) + " ghr_" + chars(30),
         "[REDACTED] [REDACTED] [REDACTED] [REDACTED]"},
        {"github_pat_" + chars(30, '_'), "[REDACTED]"},
        {"ya29." + chars(20, '-'), "[REDACTED]"},
        {"ya29." + chars(19), "ya29." + chars(19)},
        {"sl." + chars(15), "[REDACTED]"},
        {"sl." + chars(14), "sl." + chars(14)},
        {"Authorization: bearer " + chars(12, '.'), "Authorization: Bearer [REDACTED]"},
        {"Authorization: BEARER\t" + chars(12), "Authorization: Bearer [REDACTED]"},
        {"Authorization: bearer " + chars(11), "Authorization: bearer " + chars(11)},
        {"Authorization: Token " + chars(12), "Authorization: token [REDACTED]"},
        {"key:\n" + kRsaKey + "\nafter", "key:\n[REDACTED]\nafter"},
        {kPlainKey, "[REDACTED]"},
        {"nothing secret here: 42", "nothing secret here: 42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(redact_log_text(c.input), c.expected);
    }
}

TEST(RedactLogText, SecretNamedValuesKeepTheirKeyAndQuotes) {
    const Case cases[] = {
        {"PASSWORD=hunter2 next", "PASSWORD=[REDACTED] next"},
        {"'Password' : 'hunter2'", "'Password' : '[REDACTED]'"},
        {R"({"refresh_token":"r-1.abc","scope":"repo"})", R"({"refresh_token":"[REDACTED]","scope":"repo"})"},
        {"api-key: k1, apikey=k2, API_KEY=k3", "api-key: [REDACTED], apikey=[REDACTED], API_KEY=[REDACTED]"},
        {"client_secret=s&auth_token=t", "client_secret=[REDACTED]"},
        {"access_token: abc}", "access_token: [REDACTED]}"},
        {"passwords are fine", "passwords are fine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(redact_log_text(c.input), c.expected);
        EXPECT_EQ(redact_log_text(c.expected), c.expected);  // a second pass changes nothing
    }
}

TEST(ReplaceHomePaths, HomeFoldersBecomeTilde) {
    ScopedEnv home("HOME", "/srv/profiles/alice");
    ScopedEnv profile("USERPROFILE", "C:\\Users\\Bob");
    const Case cases[] = {
        {"open /srv/profiles/alice/project/AGENTS.md", "open ~/project/AGENTS.md"},
        {"C:\\Users\\Bob\\code\\x.md", "~\\code\\x.md"},
        {"c:/users/carol/x.md and D:\\USERS\\dan\\y", "~/x.md and ~\\y"},
        {"/home/dave smith/x and /Users/eve.e/y", "~ smith/x and ~/y"},
        {"/srv/other/file", "/srv/other/file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(replace_home_paths(c.input), c.expected);
    }
}

TEST(ReplaceHomePaths, RootOrBlankHomeReplacesNothingByItself) {
    ScopedEnv profile("USERPROFILE", std::nullopt);
    {
        ScopedEnv home("HOME", "/");
        EXPECT_EQ(replace_home_paths("/srv/x"), "/srv/x");
    }
    ScopedEnv home("HOME", "  ");
    EXPECT_EQ(replace_home_paths("a  b"), "a  b");
}

TEST(RedactSecrets, LighterRedactionForNotificationBodies) {
    const Case cases[] = {
        {"Sync of 'docs' finished", "Sync of 'docs' finished"},
        {"used ghp_" + chars(10) + " and gho_" + chars(10), "used [REDACTED] and [REDACTED]"},
        {"ghp_" + chars(9), "ghp_" + chars(9)},
        {"header Bearer " + chars(10), "header [REDACTED]"},
        {"header bearer " + chars(10), "header [REDACTED]"},
        {"ya29." + chars(25) + " sl." + chars(20) + " github_pat_" + chars(30), "[REDACTED] [REDACTED] [REDACTED]"},
        {"token " + chars(12), "token [REDACTED]"},
        {"key " + kPlainKey, "key [REDACTED]"},
        {"password=hunter2", "password=hunter2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(redact_secrets(c.input), c.expected);
    }
}

TEST(RedactSecrets, NotificationBodiesAreRedactedAndTitlesKept) {
    const std::string token = "ghp_" + chars(12);
    const Notification note = Notification::create(0, "Sync failed " + token, "GitHub said bearer " + chars(16),
                                                   std::nullopt, std::nullopt, 0);
    EXPECT_EQ(note.body, "GitHub said [REDACTED]");
    EXPECT_EQ(note.title, "Sync failed " + token);
}

}  // namespace
}  // namespace quillset
