// test-label: sync
#include "core/service/sync_service.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/storage/repository/storage_connection_repo.hpp"
#include "core/storage/repository/sync_activity_repo.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

using testing::error_of;
using testing::InMemoryProvider;
using testing::InMemoryStore;
using testing::ProviderOperation;
using testing::succeeded;
using testing::SyncDevice;

using Types = std::vector<std::string>;

class SyncProjectTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryStore> store_ = std::make_shared<InMemoryStore>();
    SyncDevice device_{testing::in_memory_device(store_)};
};

TEST_F(SyncProjectTest, AnnouncesTheStartThenExactlyOneOutcome) {
    device_.write("AGENTS.md", "agents\n");
    device_.write("CLAUDE.md", "claude\n");
    auto result = device_.sync();
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->status, SyncActivityStatus::Success);

    const auto events = device_.events().events();
    ASSERT_EQ(device_.events().event_types(), (Types{"syncStarted", "syncCompleted"}));
    EXPECT_EQ(std::get<SyncStartedPayload>(events[0].payload), (SyncStartedPayload{device_.project_id(), "github"}));
    EXPECT_EQ(std::get<SyncCompletedPayload>(events[1].payload), SyncCompletedPayload::of(*result));
    EXPECT_EQ(std::get<SyncCompletedPayload>(events[1].payload).committed_count, 2u);
    EXPECT_FALSE(device_.container().is_sync_in_progress(device_.project_id()));
}

TEST_F(SyncProjectTest, ConflictsAreAnnouncedWithTheResultsConflicts) {
    device_.write("AGENTS.md", "local\n");
    testing::publish_remote(*store_, project_key(device_.project()), {{"AGENTS.md", "remote\n"}});
    auto result = device_.sync();
    ASSERT_TRUE(succeeded(result));
    ASSERT_EQ(result->status, SyncActivityStatus::Conflict);
    ASSERT_EQ(device_.events().event_types(), (Types{"syncStarted", "syncConflictDetected"}));
    EXPECT_EQ(std::get<SyncConflictsPayload>(device_.events().events()[1].payload).conflicts, result->conflicts);
}

TEST_F(SyncProjectTest, FailuresAreAnnouncedByKindName) {
    store_->script_failure({ProviderOperation::Connect, AppError(ErrorCode::ProviderError, "offline", "no route")});
    auto result = device_.sync();
    EXPECT_EQ(error_of(result), AppError(ErrorCode::ProviderError, "offline", "no route"));
    ASSERT_EQ(device_.events().event_types(), (Types{"syncStarted", "syncError"}));
    EXPECT_EQ(std::get<SyncErrorPayload>(device_.events().events()[1].payload),
              (SyncErrorPayload{device_.project_id(), "ProviderError", "offline"}));
}

TEST_F(SyncProjectTest, AProjectThatCannotBeResolvedGetsOnlyAnError) {
    const std::string unknown = "5b2e8c1d-7f3a-4e9b-a6c0-d1e2f3a4b5c6";
    auto missing = sync_project(device_.container(), unknown);
    EXPECT_EQ(testing::error_code_of(missing), ErrorCode::NotFound);
    ASSERT_EQ(device_.events().event_types(), Types{"syncError"});
    EXPECT_EQ(std::get<SyncErrorPayload>(device_.events().events()[0].payload).project_id, unknown);

    SyncDevice unconnected({.provider_type = std::nullopt});
    auto none = unconnected.sync();
    EXPECT_EQ(error_of(none), no_storage_provider_error());
    EXPECT_EQ(unconnected.events().event_types(), Types{"syncError"});
}

// The start names the connection the run resolved, which is the one the
// project points to afterwards, not the one it pointed to before.
TEST(SyncStartedProviderType, NamesTheConnectionTheRunResolved) {
    struct Case {
        const char* name;
        std::optional<ProviderType> own;
        bool own_active;
        ProviderType other;
        const char* expected;
    };
    for (const Case& c : {Case{"without a connection", std::nullopt, false, ProviderType::Dropbox, "dropbox"},
                          Case{"own connection inactive", ProviderType::GitHub, false, ProviderType::GoogleDrive,
                               "google_drive"},
                          Case{"own connection active", ProviderType::GitHub, true, ProviderType::Dropbox, "github"}}) {
        SCOPED_TRACE(c.name);
        testing::SyncDeviceOptions options = testing::in_memory_device(std::make_shared<InMemoryStore>());
        options.provider_type = c.own;
        SyncDevice device(options);
        const StorageConnection other = StorageConnection::create(c.other, "tester", std::nullopt);
        {
            auto lock = device.lock_db();
            if (device.connection()) {
                StorageConnection own = *device.connection();
                own.is_active = c.own_active;
                ASSERT_TRUE(StorageConnectionRepository::save(lock.connection(), own).has_value());
            }
            StorageConnection inserted = other;
            inserted.is_active = !c.own_active;
            ASSERT_TRUE(StorageConnectionRepository::save(lock.connection(), inserted).has_value());
        }

        device.write("AGENTS.md", "agents\n");
        ASSERT_TRUE(succeeded(device.sync()));
        const auto events = device.events().events();
        ASSERT_FALSE(events.empty());
        const auto& started = std::get<SyncStartedPayload>(events[0].payload);
        EXPECT_EQ(started.provider_type, c.expected);
        const StorageConnection pointed =
            device.container().get_storage_connection(device.project().storage_connection_id.value()).value();
        EXPECT_EQ(to_text(pointed.provider_type), c.expected);
    }
}

TEST_F(SyncProjectTest, ACloudOnlyProjectIsRefusedBeforeAnyProviderCall) {
    Project project = device_.project();
    project.local_path.reset();
    device_.update_project(project);
    store_->script_failure({ProviderOperation::Connect, AppError::provider("unreachable")});

    auto result = device_.sync();
    EXPECT_EQ(error_of(result),
              AppError::validation(
                  "Cannot synchronize cloud-only workspace without a local folder binding on this device."));
    EXPECT_TRUE(store_->requests().empty());
    ASSERT_EQ(device_.events().event_types(), (Types{"syncStarted", "syncError"}));
    EXPECT_EQ(std::get<SyncErrorPayload>(device_.events().events()[1].payload).error_code, "ValidationError");
}

// Holds the first connect until the test lets it go.
class GatedProvider final : public StorageProvider {
public:
    GatedProvider(std::unique_ptr<StorageProvider> inner, std::promise<void>* entered, std::shared_future<void> gate)
        : inner_(std::move(inner)), entered_(entered), gate_(std::move(gate)) {}

    ProviderCapabilities capabilities() const override { return inner_->capabilities(); }
    Result<void> connect() override {
        if (entered_ != nullptr) {
            entered_->set_value();
            gate_.wait();
        }
        return inner_->connect();
    }
    Result<void> disconnect() override { return inner_->disconnect(); }
    Result<ConnectionHealth> health_check() override { return inner_->health_check(); }
    Result<std::optional<CloudManifest>> read_manifest(std::string_view key) override {
        return inner_->read_manifest(key);
    }
    Result<void> write_manifest(std::string_view key, const CloudManifest& manifest) override {
        return inner_->write_manifest(key, manifest);
    }
    Result<std::string> read_resource(std::string_view key, std::string_view path) override {
        return inner_->read_resource(key, path);
    }
    Result<ChangeBatchOutcome> apply_changes(std::string_view key, const std::vector<ResourceChange>& changes) override {
        return inner_->apply_changes(key, changes);
    }
    Result<void> delete_resources(std::string_view key, const std::vector<std::string>& paths) override {
        return inner_->delete_resources(key, paths);
    }

private:
    std::unique_ptr<StorageProvider> inner_;
    std::promise<void>* entered_;
    std::shared_future<void> gate_;
};

TEST(SyncProjectConcurrencyTest, ASecondRequestWhileOneRunsAnswersAlreadySyncingAndEmitsNothing) {
    auto store = std::make_shared<InMemoryStore>();
    std::promise<void> entered;
    std::promise<void> open_gate;
    std::shared_future<void> gate = open_gate.get_future().share();
    bool first = true;
    auto options = testing::in_memory_device(store);
    options.provider_factory = [&](const StorageConnection& connection) -> Result<std::unique_ptr<StorageProvider>> {
        auto inner = std::make_unique<InMemoryProvider>(store, connection.provider_type);
        auto provider = std::make_unique<GatedProvider>(std::move(inner), first ? &entered : nullptr, gate);
        first = false;
        return provider;
    };
    SyncDevice device(std::move(options));
    device.write("AGENTS.md", "agents\n");

    std::future<Result<SyncResult>> running =
        std::async(std::launch::async, [&] { return sync_project(device.container(), device.project_id()); });
    entered.get_future().wait();  // the first run holds the guard inside its provider's connect

    auto second = sync_project(device.container(), device.project_id());
    ASSERT_TRUE(succeeded(second));
    EXPECT_EQ(*second, SyncResult::already_syncing(device.project_id()));
    EXPECT_EQ(device.events().event_types(), Types{"syncStarted"});

    open_gate.set_value();
    auto finished = running.get();
    ASSERT_TRUE(succeeded(finished));
    EXPECT_EQ(finished->status, SyncActivityStatus::Success);
    EXPECT_EQ(device.events().event_types(), (Types{"syncStarted", "syncCompleted"}));

    // The refused request left no trace in the history.
    auto lock = device.lock_db();
    auto activities = SyncActivityRepository::list_for_project(lock.connection(), device.project_id(), 10);
    ASSERT_TRUE(succeeded(activities));
    ASSERT_EQ(activities->size(), 1u);
    EXPECT_EQ(activities->front().status, SyncActivityStatus::Success);
}

}  // namespace
}  // namespace quillset
