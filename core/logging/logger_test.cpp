// test-label: config-log-cred
#include "core/logging/logger.hpp"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/logging/log.hpp"
#include "testing/fake_clock.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ManualClock;
using testing::read_test_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_test_file;

class RecordingOutput final : public LineOutput {
public:
    explicit RecordingOutput(std::vector<std::string>& lines) : lines_(lines) {}
    Result<void> write(std::string_view text) override {
        lines_.emplace_back(text);
        return {};
    }

private:
    std::vector<std::string>& lines_;
};

struct Fixture {
    TempDir temp;
    ManualClock clock{Timestamp::from_unix(1'767'225'600, 123'456'789)};  // 2026-01-01T00:00:00.123456789Z
    LogBuffer buffer;
    std::vector<std::string> console;

    std::unique_ptr<Logger> make(bool colors = false) {
        auto logger = Logger::create({.log_dir = temp / "logs", .console_colors = colors},
                                     std::make_unique<RecordingOutput>(console), clock, buffer);
        EXPECT_TRUE(logger.has_value());
        return std::move(*logger);
    }
};

// The fake secrets are built at run time so that no token-shaped literal sits in the sources.
struct Secrets {
    std::string github = "ghp_" + std::string(36, 'Q');
    std::string bearer = "abc.DEF-ghi_jkl-0123";
    std::string key_body = "MIIEowIBAAKCAQEAsecretkeymaterial";
    std::string private_key = "-----BEGIN RSA PRIVATE KEY-----\n" + key_body + "\nmore\n-----END RSA PRIVATE KEY-----";
};

TEST(Logging, SecretsAndHomePathsNeverReachTheFileOrTheBuffer) {
    // The process keeps the first logger it installs: a repeated run logs where
    // the first did, so the folder lives as long as the process, and each run
    // tells its own lines by their tag.
    static const TempDir temp;
    static int runs = 0;
    const std::string tag = "run " + std::to_string(++runs);
    const Secrets secrets;
    ScopedEnv home("HOME", (temp / "alice").string());
    ScopedEnv filter("QUILLSET_LOG", std::nullopt);
    ScopedEnv no_color("NO_COLOR", "1");
    ASSERT_TRUE(init_logging(temp / "logs").has_value());

    log_info("quillset_core::test", "{}: token {} sent", tag, secrets.github);
    log_warn("quillset_core::test", "{}: Authorization: Bearer {}", tag, secrets.bearer);
    log_error("quillset_core::test", "{}: key file:\n{}\nend", tag, secrets.private_key);
    log_info("quillset_core::test", "{}: reading {}", tag, (temp / "alice" / "project" / "AGENTS.md").string());
    flush_logs();

    std::vector<fs::path> files(fs::directory_iterator(temp / "logs"), fs::directory_iterator());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(files[0].filename().string(), ::testing::MatchesRegex(R"(quillset\.log\.[0-9]{4}-[0-9]{2}-[0-9]{2})"));
    const std::string file = read_test_file(files[0]);
    std::vector<std::string> snapshot = snapshot_log_buffer(LogBuffer::kCapacity);
    std::erase_if(snapshot, [&](const std::string& line) { return line.find(tag + ": ") == std::string::npos; });
    ASSERT_EQ(snapshot.size(), 4u);  // four events, each once
    std::string buffered;
    for (const auto& line : snapshot) buffered += line + "\n";

    for (const std::string* text : {&file, static_cast<const std::string*>(&buffered)}) {
        EXPECT_THAT(*text, HasSubstr("INFO quillset_core::test: " + tag + ": token [REDACTED] sent"));
        EXPECT_THAT(*text, HasSubstr(tag + ": Authorization: Bearer [REDACTED]"));
        EXPECT_THAT(*text, HasSubstr(tag + ": key file:\n[REDACTED]\nend"));
        EXPECT_THAT(*text, HasSubstr(tag + ": reading ~/project/AGENTS.md"));
        for (const std::string* secret : {&secrets.github, &secrets.bearer, &secrets.key_body}) {
            EXPECT_THAT(*text, Not(HasSubstr(*secret)));
        }
        EXPECT_THAT(*text, Not(HasSubstr(temp.path().string())));
    }
    EXPECT_THAT(buffered, Not(HasSubstr("\x1b[")));

    // A second installation is discarded and still succeeds.
    EXPECT_TRUE(init_logging(temp / "other").has_value());
    log_info("quillset_core::test", "{}: after", tag);
    flush_logs();
    EXPECT_THAT(read_test_file(files[0]), HasSubstr(tag + ": after"));
}

TEST(Logger, LineFormsAndDefaultFilter) {
    Fixture f;
    auto logger = f.make();
    logger->log(LogLevel::Info, "quillset_core::sync", "hello");
    logger->log(LogLevel::Debug, "quillset_core::sync", "hidden");
    logger->log(LogLevel::Info, "quillset::tray", "hidden");
    logger->log(LogLevel::Warn, "quillset::tray", "shell warning");
    logger->flush();

    EXPECT_EQ(f.console, (std::vector<std::string>{"2026-01-01T00:00:00.123456Z  INFO hello\n",
                                                   "2026-01-01T00:00:00.123456Z  WARN shell warning\n"}));
    EXPECT_EQ(read_test_file(f.temp / "logs" / "quillset.log.2026-01-01"),
              "2026-01-01T00:00:00.123456Z  INFO quillset_core::sync: hello\n"
              "2026-01-01T00:00:00.123456Z  WARN quillset::tray: shell warning\n");
    // The buffer the Diagnostics screen shows holds each line once, as the file has it.
    EXPECT_EQ(f.buffer.snapshot(10), (std::vector<std::string>{
                                         "2026-01-01T00:00:00.123456Z  INFO quillset_core::sync: hello",
                                         "2026-01-01T00:00:00.123456Z  WARN quillset::tray: shell warning",
                                     }));
}

TEST(Logger, ConsoleColoursOnlyOnTheConsole) {
    Fixture f;
    auto logger = f.make(/*colors=*/true);
    logger->log(LogLevel::Error, "quillset_core", "boom");
    logger->flush();
    ASSERT_EQ(f.console.size(), 1u);
    EXPECT_EQ(f.console[0], "\x1b[2m2026-01-01T00:00:00.123456Z\x1b[0m \x1b[31mERROR\x1b[0m boom\n");
    EXPECT_EQ(read_test_file(f.temp / "logs" / "quillset.log.2026-01-01"),
              "2026-01-01T00:00:00.123456Z ERROR quillset_core: boom\n");
    EXPECT_EQ(f.buffer.snapshot(10), std::vector<std::string>{"2026-01-01T00:00:00.123456Z ERROR quillset_core: boom"});
}

TEST(Logger, ColoursAreWantedOnlyOnATerminalWithoutNoColor) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int follower = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(follower, 0);
    const TempDir temp;
    const int file = open((temp / "out").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    {
        ScopedEnv no_color("NO_COLOR", std::nullopt);
        EXPECT_TRUE(console_colors_wanted(follower));
        EXPECT_FALSE(console_colors_wanted(pipe_fds[1]));
        EXPECT_FALSE(console_colors_wanted(file));
    }
    {
        ScopedEnv no_color("NO_COLOR", "");
        EXPECT_TRUE(console_colors_wanted(follower));
    }
    {
        ScopedEnv no_color("NO_COLOR", "1");
        EXPECT_FALSE(console_colors_wanted(follower));
    }
    for (const int fd : {pipe_fds[0], pipe_fds[1], terminal, follower, file}) close(fd);
}

TEST(Logger, NewFileAtUtcMidnightAndAppendsToTheDaysFile) {
    Fixture f;
    f.clock.set(Timestamp::from_unix(1'767'225'600 - 1, 999'999'000));  // 2025-12-31T23:59:59.999999Z
    fs::create_directories(f.temp / "logs");
    write_test_file(f.temp / "logs" / "quillset.log.2025-12-31", "earlier run\n");
    write_test_file(f.temp / "logs" / "quillset.log.2025-12-01", "old\n");

    auto logger = f.make();
    logger->log(LogLevel::Info, "quillset_core", "before midnight");
    f.clock.set(Timestamp::from_unix(1'767'225'600));
    logger->log(LogLevel::Info, "quillset_core", "after midnight");
    logger->flush();

    EXPECT_EQ(read_test_file(f.temp / "logs" / "quillset.log.2025-12-31"),
              "earlier run\n2025-12-31T23:59:59.999999Z  INFO quillset_core: before midnight\n");
    EXPECT_EQ(read_test_file(f.temp / "logs" / "quillset.log.2026-01-01"),
              "2026-01-01T00:00:00.000000Z  INFO quillset_core: after midnight\n");
    EXPECT_EQ(read_test_file(f.temp / "logs" / "quillset.log.2025-12-01"), "old\n");
}

TEST(Logger, EachEventIsBufferedOnceSoFiftyLinesShowTheLast50Events) {
    Fixture f;
    auto logger = f.make(/*colors=*/true);
    for (int i = 0; i < 300; ++i) {
        logger->log(LogLevel::Info, "quillset_core", fmt::format("event {}", i));
    }
    const auto lines = f.buffer.snapshot(50);
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines[0], "2026-01-01T00:00:00.123456Z  INFO quillset_core: event 250");
    EXPECT_EQ(lines[1], "2026-01-01T00:00:00.123456Z  INFO quillset_core: event 251");
    EXPECT_EQ(lines[49], "2026-01-01T00:00:00.123456Z  INFO quillset_core: event 299");
}

TEST(Logger, CreationFailsWhenTheLogFolderCannotBeMade) {
    Fixture f;
    write_test_file(f.temp / "logs", "a file in the way");
    auto logger = Logger::create({.log_dir = f.temp / "logs" / "sub"}, std::make_unique<RecordingOutput>(f.console),
                                 f.clock, f.buffer);
    ASSERT_FALSE(logger.has_value());
    EXPECT_EQ(logger.error().code, ErrorCode::IoError);
    EXPECT_FALSE(init_logging(f.temp / "logs" / "sub").has_value());
}

}  // namespace
}  // namespace quillset
