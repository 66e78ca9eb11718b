// test-label: records
#include "core/domain/settings.hpp"

#include <gtest/gtest.h>

#include "testing/fake_clock.hpp"

namespace quillset {
namespace {

constexpr std::string_view kStored =
    R"({"minimizeToTrayOnClose":false,"notificationsEnabled":true,"notifyOnConflict":false,)"
    R"("notifyOnAuthExpiry":true,"notifyOnProjectDiscovery":false,"autoStartOnLogin":true,)"
    R"("updatedAt":"2026-01-02T03:04:05.250Z"})";

TEST(UserSettingsTest, DefaultsAndStoredForm) {
    const testing::ManualClock clock;
    const auto defaults = UserSettings::default_value(clock);
    EXPECT_TRUE(defaults.minimize_to_tray_on_close && defaults.notifications_enabled && defaults.notify_on_conflict &&
                defaults.notify_on_auth_expiry && defaults.notify_on_project_discovery);
    EXPECT_FALSE(defaults.auto_start_on_login);
    EXPECT_EQ(defaults.updated_at, clock.now());
    EXPECT_EQ(defaults.serialize(),
              R"({"minimizeToTrayOnClose":true,"notificationsEnabled":true,"notifyOnConflict":true,)"
              R"("notifyOnAuthExpiry":true,"notifyOnProjectDiscovery":true,"autoStartOnLogin":false,)"
              R"("updatedAt":"2026-01-01T00:00:00Z"})");

    auto read = UserSettings::from_json(kStored);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(read->serialize(), kStored);
    auto millisecond = *read;
    millisecond.updated_at = Timestamp::from_unix(1'767'225'600, 1'000'000);
    EXPECT_TRUE(millisecond.serialize().ends_with(R"("updatedAt":"2026-01-01T00:00:00.001Z"})"));
}

TEST(UserSettingsTest, ObjectAndArrayForms) {
    struct Case {
        std::string text;
        std::string details;  // empty: accepted
    };
    std::string reordered_with_extra =
        R"({"updatedAt":"2026-01-02T05:04:05.25+02:00","extra":{"x":[1]},"autoStartOnLogin":true,)"
        R"("notifyOnProjectDiscovery":false,"notifyOnAuthExpiry":true,"notifyOnConflict":false,)"
        R"("notificationsEnabled":true,"minimizeToTrayOnClose":false})";
    std::string without_auto_start(kStored);
    without_auto_start.replace(without_auto_start.find(R"("autoStartOnLogin":true,)"), 24, "");
    std::string repeated(kStored);
    repeated.insert(1, R"("notificationsEnabled":true,)");
    const std::vector<Case> cases = {
        {reordered_with_extra, ""},
        {R"([false,true,false,true,false,true,"2026-01-02T03:04:05.250Z"])", ""},
        {R"([false,true,false,true,false,"2026-01-02T03:04:05.250Z"])",
         "invalid type: string \"2026-01-02T03:04:05.250Z\", expected a boolean"},
        {R"([false,true,false,true,false,true])", "invalid length 6, expected struct UserSettings with 7 elements"},
        {R"([false,true,false,true,false,true,"2026-01-02T03:04:05Z",1])", "trailing characters"},
        {without_auto_start, "missing field `autoStartOnLogin`"},
        {repeated, "duplicate field `notificationsEnabled`"},
        {std::string(kStored).replace(std::string(kStored).find("false"), 5, "0"),
         "invalid type: integer `0`, expected a boolean"},
        {std::string(kStored).replace(std::string(kStored).find("2026-01-02T03"), 13, "yesterday at 3"),
         "input contains invalid characters"},
    };
    for (const auto& c : cases) {
        auto read = UserSettings::from_json(c.text);
        if (c.details.empty()) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().to_string();
            EXPECT_EQ(read->serialize(), kStored) << c.text;
        } else {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_TRUE(read.error().details.value_or("").starts_with(c.details))
                << c.text << ": " << read.error().details.value_or("");
        }
    }
}

}  // namespace
}  // namespace quillset
