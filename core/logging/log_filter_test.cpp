// test-label: config-log-cred
#include "core/logging/log_filter.hpp"

#include <gtest/gtest.h>

#include "testing/scoped_env.hpp"

namespace quillset {
namespace {

struct FilterCase {
    const char* directives;  // nullptr: the default filter
    LogLevel level;
    const char* target;
    bool enabled;
};

TEST(LogFilter, DefaultAndDirectives) {
    const FilterCase cases[] = {
        {nullptr, LogLevel::Info, "quillset_core", true},
        {nullptr, LogLevel::Info, "quillset_core::sync", true},
        {nullptr, LogLevel::Debug, "quillset_core::sync", false},
        {nullptr, LogLevel::Info, "quillset_core_extra", false},
        {nullptr, LogLevel::Info, "quillset::tray", false},
        {nullptr, LogLevel::Warn, "quillset::tray", true},
        {"debug", LogLevel::Debug, "quillset::tray", true},
        {"debug", LogLevel::Trace, "quillset_core", false},
        {"quillset_core::sync=trace", LogLevel::Trace, "quillset_core::sync::plan", true},
        {"quillset_core::sync=trace", LogLevel::Debug, "quillset_core::storage", false},
        {"quillset_core::sync=trace", LogLevel::Info, "quillset_core::storage", true},
        {"error, quillset_core = off, quillset_core::db=WARN", LogLevel::Error, "quillset_core::sync", false},
        {"error, quillset_core = off, quillset_core::db=WARN", LogLevel::Warn, "quillset_core::db", true},
        {"error, quillset_core = off, quillset_core::db=WARN", LogLevel::Warn, "quillset::tray", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.directives ? c.directives : "<default>") + " / " + c.target);
        const auto filter = c.directives ? LogFilter::parse(c.directives) : LogFilter::default_filter();
        ASSERT_TRUE(filter.has_value());
        EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled);
    }
}

TEST(LogFilter, UnparsableEnvironmentMeansTheDefault) {
    for (const char* text : {"", " , ", "verbose", "quillset_core=loud", "=info"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(LogFilter::parse(text).has_value());
        testing::ScopedEnv env("QUILLSET_LOG", text);
        const LogFilter filter = LogFilter::from_environment();
        EXPECT_TRUE(filter.enabled(LogLevel::Info, "quillset_core::x"));
        EXPECT_FALSE(filter.enabled(LogLevel::Info, "quillset"));
    }
    testing::ScopedEnv env("QUILLSET_LOG", "trace");
    EXPECT_TRUE(LogFilter::from_environment().enabled(LogLevel::Trace, "quillset"));
}

}  // namespace
}  // namespace quillset
