// test-label: shell
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/common/time.hpp"
#include "core/domain/project.hpp"
#include "core/storage/db.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using testing::DesktopSession;
using testing::eventually;

// A project registered before the program starts, so start-up watches its folder.
class WatcherPumpTest : public testing::SharedDesktopSession {
protected:
    static void SetUpTestSuite() {
        // The hook fills the session's own data folder before the program runs: first the folders,
        // then the migrated database, then the project row. A failure throws, because no test is
        // running yet that could report it.
        start(DesktopSession::Options{.before_start = [](DesktopSession& session) {
            folder() = session.home() / "app";
            std::filesystem::create_directories(folder());
            std::filesystem::create_directories(session.data_dir());
            auto database = Database::open(session.data_dir() / "quillset.db", SystemClock::instance());
            if (!database || !database->migrate()) throw std::runtime_error("database");
            auto project = Project::create(std::nullopt, folder().string(), std::nullopt);
            if (!project || !ProjectRepository::insert(database->connection(), *project)) {
                throw std::runtime_error("project");
            }
        }});
    }
    // A function-local static, so the path set in the hook can be read later by the test body.
    static std::filesystem::path& folder() {
        static std::filesystem::path path;
        return path;
    }
};

// Listens first and edits second, so the event cannot arrive before there is a handler for it.
TEST_F(WatcherPumpTest, AnEditInAWatchedFolderReachesThePageAsContextChanged) {
    const auto listening = session_->execute_async(
        "const done = arguments[arguments.length - 1]; window.__changes = [];"
        "window.__QUILLSET_BRIDGE__.listen('context-changed', (payload) => window.__changes.push(payload))"
        ".then(() => done(true), () => done(false));");
    ASSERT_EQ(listening, true);
    // Not a context file, so the event is expected from the AGENTS.md written right after it.
    testing::write_test_file(folder() / "notes.txt", "not a context file");
    testing::write_test_file(folder() / "AGENTS.md", "# agents\n");
    ASSERT_TRUE(eventually([] { return !session_->execute("return window.__changes;").empty(); }));
    // The edit was queued by the pump, so an explicit flush finds nothing left.
    EXPECT_EQ(session_->invoke("flush_on_exit", {{"timeoutMillis", 0}}).value, 0);
    // Two files were written but exactly one event is expected, carrying the payload null.
    EXPECT_EQ(session_->execute("return window.__changes;"), nlohmann::json::array({nullptr}));
}

}  // namespace
}  // namespace quillset
