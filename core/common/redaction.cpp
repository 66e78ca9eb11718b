#include "core/common/redaction.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "core/common/unicode.hpp"
#include "core/common/environment.hpp"

namespace quillset {

namespace {

struct Rule {
    std::unique_ptr<RE2> pattern;
    std::string replacement;
};

using Rules = std::vector<Rule>;

Rule make_rule(const char* pattern, const char* replacement) {
    auto compiled = std::make_unique<RE2>(pattern);
    // The patterns are fixed; a typo must not silently disable redaction.
    if (!compiled->ok()) std::abort();
    return Rule{std::move(compiled), replacement};
}

void apply(const Rules& rules, std::string& text) {
    for (const auto& rule : rules) {
        RE2::GlobalReplace(&text, *rule.pattern, rule.replacement);
    }
}

// A PEM private-key block, with or without a key type in its label
// ("RSA PRIVATE KEY", "ENCRYPTED PRIVATE KEY", plain "PRIVATE KEY").
constexpr const char* kPrivateKeyBlock =
    R"(-----BEGIN (?:[A-Z ]+ )?PRIVATE KEY-----(?s:.*?)-----END (?:[A-Z ]+ )?PRIVATE KEY-----)";

// Shapes whose values are secrets wherever they appear.
Rules build_token_redaction_rules() {
    Rules rules;
    rules.push_back(make_rule(R"(gh[pousr]_[A-Za-z0-9_]{30,})", "[REDACTED]"));
    rules.push_back(make_rule(R"(github_pat_[A-Za-z0-9_]{30,})", "[REDACTED]"));
    rules.push_back(make_rule(R"(ya29\.[A-Za-z0-9_\-]{20,})", "[REDACTED]"));
    rules.push_back(make_rule(R"(sl\.[A-Za-z0-9_\-]{15,})", "[REDACTED]"));
    rules.push_back(make_rule(R"((?i)bearer\s+[A-Za-z0-9_\-\.]{12,})", "Bearer [REDACTED]"));
    rules.push_back(make_rule(R"((?i)token\s+[A-Za-z0-9_\-\.]{12,})", "token [REDACTED]"));
    rules.push_back(make_rule(kPrivateKeyBlock, "[REDACTED]"));
    return rules;
}

// Keeps the key, the separator and the quotes; the value goes.
Rules build_secret_assignment_rule() {
    Rules rules;
    rules.push_back(make_rule(
        R"re((?i)(["']?(?:password|secret|access_token|refresh_token|api[_\-]?key|client_secret|auth_token)["']?\s*[:=]\s*["']?)([^"'\s,{}]+)(["']?))re",
        R"(\1[REDACTED]\3)"));
    return rules;
}

Rules build_home_path_rules() {
    Rules rules;
    rules.push_back(make_rule(R"(/(?:Users|home)/[a-zA-Z0-9_\-\.]+)", "~"));
    rules.push_back(make_rule(R"((?i)[a-z]:[/\\]Users[/\\][a-zA-Z0-9_\-\.]+)", "~"));
    return rules;
}

// The notification body's own shapes, with thresholds below those of the log rules.
Rules build_notification_rules() {
    Rules rules;
    rules.push_back(make_rule(R"(ghp_[A-Za-z0-9_]{10,})", "[REDACTED]"));
    rules.push_back(make_rule(R"(gho_[A-Za-z0-9_]{10,})", "[REDACTED]"));
    rules.push_back(make_rule(R"((?i)bearer [A-Za-z0-9._\-]{10,})", "[REDACTED]"));
    return rules;
}

// Built once, on first use, and shared read-only by every thread.
struct RuleSets {
    Rules tokens = build_token_redaction_rules();
    Rules secret_assignment = build_secret_assignment_rule();
    Rules home_paths = build_home_path_rules();
    Rules notification = build_notification_rules();
};

const RuleSets& rule_sets() {
    static const RuleSets* const sets = new RuleSets;  // never destroyed: threads may log during exit
    return *sets;
}

// Builds a new string rather than replacing in place: GCC 12 misreads the
// in-place replace as an overlapping copy (-Wrestrict).
void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
    if (needle.empty()) return;
    std::string replaced;
    std::string::size_type start = 0;
    for (std::string::size_type at; (at = text.find(needle, start)) != std::string::npos; start = at + needle.size()) {
        replaced.append(text, start, at - start).append(replacement);
    }
    if (start == 0) return;
    replaced.append(text, start);
    text = std::move(replaced);
}

}  // namespace

std::string redact_log_text(std::string_view text) {
    std::string result(text);
    apply(rule_sets().tokens, result);
    apply(rule_sets().secret_assignment, result);
    return result;
}

std::string replace_home_paths(std::string_view text) {
    std::string result(text);
    if (const auto home = environment_text("HOME"); home && !unicode::trim(*home).empty() && *home != "/") {
        replace_all(result, *home, "~");
    }
    if (const auto profile = environment_text("USERPROFILE"); profile && !unicode::trim(*profile).empty()) {
        replace_all(result, *profile, "~");
    }
    apply(rule_sets().home_paths, result);
    return result;
}

std::string redact_secrets(std::string_view text) {
    std::string result(text);
    apply(rule_sets().notification, result);
    apply(rule_sets().tokens, result);
    return result;
}

}  // namespace quillset
