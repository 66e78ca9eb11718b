// test-label: config-log-cred
#include "core/platform/app_config.hpp"

#include <gtest/gtest.h>

#include "core/common/json/codec.hpp"

#include "core/common/uuid.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::read_test_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_test_file;

bool is_canonical_uuid(const std::string& text) {
    return text.size() == 36 && uuid::parse(text) && uuid::to_text(*uuid::parse(text)) == text;
}

struct DataDirCase {
    const char* name;
    std::optional<std::string> data_dir_env;  // "@" stands for the temp folder
    bool home_set;
    bool userprofile_set;
    const char* expected;  // relative to the temp folder
};

TEST(AppConfigLoad, ChoosesTheDataDirectory) {
    const DataDirCase cases[] = {
        {"blank env falls back to HOME", "   ", true, true, "home/.quillset"},
        {"env is trimmed", "  @/custom  ", true, true, "custom"},
        {"HOME wins over USERPROFILE", std::nullopt, true, true, "home/.quillset"},
        {"USERPROFILE without HOME", std::nullopt, false, true, "profile/.quillset"},
        {"empty env is ignored", "", false, true, "profile/.quillset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        std::optional<std::string> env = c.data_dir_env;
        if (env) {
            if (auto at = env->find('@'); at != std::string::npos) env->replace(at, 1, temp.path().string());
        }
        ScopedEnv data_dir("QUILLSET_DATA_DIR", env);
        ScopedEnv home("HOME", c.home_set ? std::optional((temp / "home").string()) : std::nullopt);
        ScopedEnv profile("USERPROFILE",
                          c.userprofile_set ? std::optional((temp / "profile").string()) : std::nullopt);

        const auto config = AppConfig::load();
        ASSERT_TRUE(config.has_value()) << config.error().to_string();
        EXPECT_EQ(config->data_dir, temp / c.expected);
        EXPECT_EQ(config->db_path, temp / c.expected / "quillset.db");
        EXPECT_EQ(config->log_dir, temp / c.expected / "logs");
        EXPECT_TRUE(fs::is_directory(config->log_dir));
        EXPECT_FALSE(fs::exists(config->db_path));
    }
}

TEST(AppConfigLoad, WithoutAnyHomeFolderFailsUnlessAnOverrideIsGiven) {
    ScopedEnv data_dir("QUILLSET_DATA_DIR", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::nullopt);

    const auto config = AppConfig::load();
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(),
              AppError(ErrorCode::ConfigError, "Could not determine user home directory for configuration"));

    TempDir temp;
    const auto overridden = AppConfig::load(temp / "a" / "b");
    ASSERT_TRUE(overridden.has_value());
    EXPECT_EQ(overridden->data_dir, temp / "a" / "b");
}

TEST(AppConfigLoad, KeepsExistingFoldersAndFailsWhenTheDataDirectoryIsAFile) {
    TempDir temp;
    fs::create_directories(temp / "data" / "logs");
    write_test_file(temp / "data" / "logs" / "quillset.log.2026-01-01", "old line\n");
    ASSERT_TRUE(AppConfig::load(temp / "data").has_value());
    EXPECT_EQ(read_test_file(temp / "data" / "logs" / "quillset.log.2026-01-01"), "old line\n");

    write_test_file(temp / "plain-file", "x");
    const auto config = AppConfig::load(temp / "plain-file");
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().code, ErrorCode::IoError);
    EXPECT_EQ(config.error().message, "Filesystem I/O operation failed");
    EXPECT_TRUE(config.error().details.has_value());
    EXPECT_EQ(read_test_file(temp / "plain-file"), "x");
}

TEST(AppConfigLoad, DeviceIdIsWrittenOnceAndReadBackTrimmed) {
    TempDir temp;
    const auto first = AppConfig::load(temp.path());
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(is_canonical_uuid(first->device_id));
    EXPECT_EQ(read_test_file(temp / "device_id"), first->device_id);

    const auto second = AppConfig::load(temp.path());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->device_id, first->device_id);

    write_test_file(temp / "device_id", "  " + first->device_id + "\n");
    EXPECT_EQ(AppConfig::load(temp.path())->device_id, first->device_id);
}

TEST(AppConfigLoad, DeviceIdFileWithoutAUuidIsReplaced) {
    const std::string contents[] = {"", " \n\t", "not-a-uuid", std::string("\xff\xfe", 2)};
    for (const auto& content : contents) {
        TempDir temp;
        write_test_file(temp / "device_id", content);
        const auto config = AppConfig::load(temp.path());
        ASSERT_TRUE(config.has_value());
        EXPECT_TRUE(is_canonical_uuid(config->device_id));
        EXPECT_EQ(read_test_file(temp / "device_id"), config->device_id);
    }
}

TEST(AppConfigLoad, UnreadableDeviceIdGivesAFreshIdentifierEachStart) {
    TempDir temp;
    fs::create_directory(temp / "device_id");
    const auto first = AppConfig::load(temp.path());
    const auto second = AppConfig::load(temp.path());
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_TRUE(is_canonical_uuid(first->device_id));
    EXPECT_NE(first->device_id, second->device_id);
    EXPECT_TRUE(fs::is_directory(temp / "device_id"));
}

TEST(AppConfig, JsonFormHasTheFieldsInOrder) {
    const AppConfig config{"/d", "/d/quillset.db", "/d/logs", "id"};
    EXPECT_EQ(json::write_compact(config).value(),
              R"({"dataDir":"/d","dbPath":"/d/quillset.db","logDir":"/d/logs","deviceId":"id"})");
    const AppConfig foreign{"/d/\xff", "/d/\xff/quillset.db", "/d/\xff/logs", "id"};
    EXPECT_EQ(json::write_compact(foreign).error().message, "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace quillset
