// test-label: sync
// Every writer into a project that had to keep another writer's file beside
// the path it wrote says so, naming the file, and leaves the rows as the disk
// is: the next sync neither overwrites nor deletes anything.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/service/conflict_resolution.hpp"
#include "core/service/context_service.hpp"
#include "core/service/reconciliation.hpp"
#include "core/service/remote_preview.hpp"
#include "core/service/restore/restore_service.hpp"
#include "core/service/sync_run.hpp"
#include "testing/failing_put_back.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {
// Its own names: the area's files are compiled together.
namespace kept_aside_answers {

using testing::InMemoryStore;
using testing::ProviderOperation;
using testing::succeeded;
using testing::SyncDevice;
using ::testing::HasSubstr;

// How the writer's swap goes wrong after another program saved "saved\n" over
// the file it planned against: the swap back fails (the writer's bytes stay,
// the save is kept aside), or the file is changed to "later\n" once more just
// before it (the save is put back, the later change kept aside).
enum class PutBack { Fails, MeetsALaterChange };

// A device that synced AGENTS.md as "base\n", which another device has since
// changed to "cloud\n"; with `edited`, it was changed to "local\n" here too,
// and a sync halted on the conflict.
struct Race {
    explicit Race(bool edited) {
        testing::publish_remote(*store, device.key(), {{"AGENTS.md", "base\n"}});
        EXPECT_TRUE(succeeded(device.sync()));
        testing::publish_remote(*store, device.key(), {{"AGENTS.md", "cloud\n"}});
        if (!edited) return;
        device.write("AGENTS.md", "local\n");
        auto halted = device.sync();
        EXPECT_TRUE(halted && halted->status == SyncActivityStatus::Conflict);
    }

    std::shared_ptr<InMemoryStore> store = std::make_shared<InMemoryStore>();
    SyncDevice device{testing::in_memory_device(store)};
};

// What a writer answered: whether it failed, and all its text.
struct Answer {
    bool failed = false;
    std::string text;
};

template <typename T>
Answer answer_of(const Result<T>& result) {
    if (!result) return {true, result.error().message + "\n" + result.error().details.value_or("")};
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return {false, result->message};
    }
}

struct Caller {
    const char* name;
    std::vector<PutBack> cases;  // those it did not answer truly before
    bool edited;                 // whether it works on a halted conflict
    std::string writes;          // what it writes at AGENTS.md
    std::string named;           // how its answer names the path, and the bytes it writes
    std::string bytes;
    bool fails;                                  // whether the answer is a failure
    std::optional<SyncActivityStatus> activity;  // the activity it records, if any
    // Runs it with another program's save stopped before its write, and its swaps made by `operations`.
    std::function<Answer(SyncDevice&, const LocalWriteHooks&, const FileOperations&)> run;
};

std::string expected_note(const Caller& caller, PutBack put_back, const std::string& kept) {
    if (put_back == PutBack::Fails) {
        return caller.named + " changed on disk meanwhile: " + caller.bytes +
               " is in place and the changed file was kept beside it as '" + kept + "'";
    }
    return caller.named + " changed on disk meanwhile, and again as it was put back: it holds the first change, " +
           caller.bytes + " was not written, and the later change was kept beside it as '" + kept + "'";
}

std::ptrdiff_t batches(const InMemoryStore& store) {
    return std::ranges::count(store.operations(), ProviderOperation::ApplyChanges);
}

TEST(KeptAsideAnswerTest, EveryWriterNamesTheFileItKeptBesideThePathAndTheNextSyncChangesNothing) {
    using Both = std::vector<PutBack>;
    const Both both{PutBack::Fails, PutBack::MeetsALaterChange};
    const Both later_only{PutBack::MeetsALaterChange};
    const auto resolution = [](ConflictResolutionChoice choice) {
        return [choice](SyncDevice& device, const LocalWriteHooks& hooks, const FileOperations&) {
            auto provider = device.connected_provider();
            return answer_of(resolve_conflict(device.container(), device.project_id(), "AGENTS.md", choice,
                                              provider.get(), hooks));
        };
    };
    const std::vector<Caller> callers{
        {"sync run", both, false, "cloud\n", "'AGENTS.md'", "the cloud's copy", true, SyncActivityStatus::Failed,
         [](SyncDevice& device, const LocalWriteHooks& hooks, const FileOperations&) {
             auto provider = device.connected_provider();
             return answer_of(run_project_sync(device.container(), device.project(), *provider, hooks));
         }},
        {"preview apply", both, false, "cloud\n", "'AGENTS.md'", "the cloud's copy", true, SyncActivityStatus::Failed,
         [](SyncDevice& device, const LocalWriteHooks& hooks, const FileOperations&) {
             auto provider = device.connected_provider();
             return answer_of(
                 apply_remote_preview(device.container(), device.project(), *provider, std::nullopt, hooks));
         }},
        {"conflict resolution, keeping the remote side", both, true, "cloud\n", "'AGENTS.md'", "the cloud's copy", true,
         SyncActivityStatus::Failed, resolution(ConflictResolutionChoice::keep_remote())},
        {"conflict resolution, merging", both, true, "merged\n", "'AGENTS.md'", "the merged text", true,
         SyncActivityStatus::Failed, resolution(ConflictResolutionChoice::merge("merged\n"))},
        {"save in the editor", later_only, false, "mine\n", "'AGENTS.md'", "the saved text", true, std::nullopt,
         [](SyncDevice& device, const LocalWriteHooks& hooks, const FileOperations& operations) {
             SaveHooks save;
             save.between_check_and_write = [&] { hooks.between_check_and_write("AGENTS.md"); };
             save.write_operations = &operations;
             return answer_of(ContextService::write_project_context_file(device.container().db(), device.project_id(),
                                                                         "AGENTS.md", "mine\n",
                                                                         hash_bytes_sha256("base\n"),
                                                                         device.container().clock(), save));
         }},
        {"restore", later_only, false, "cloud\n", "it", "the cloud's copy", true, std::nullopt,
         [](SyncDevice& device, const LocalWriteHooks& hooks, const FileOperations&) {
             RestoreOptions options;
             options.overwrite_divergent = true;
             return answer_of(execute_project_restore(device.container(), device.project_id(), options, hooks));
         }},
        {"reconciliation", later_only, false, "cloud\n", "'AGENTS.md'", "the cloud's copy", false,
         SyncActivityStatus::Success,
         [](SyncDevice& device, const LocalWriteHooks& hooks, const FileOperations&) {
             auto provider = device.connected_provider();
             ReconciliationResolutionItem restore;
             restore.relative_path = "AGENTS.md";
             restore.choice = ReconciliationChoice::RestoreLocally;
             return answer_of(
                 apply_reconciliation_resolutions(device.container(), device.project(), *provider, {restore}, hooks));
         }},
    };

    for (const Caller& caller : callers) {
        for (const PutBack put_back : caller.cases) {
            SCOPED_TRACE(std::string(caller.name) +
                         (put_back == PutBack::Fails ? ", the put-back fails" : ", changed again before the put-back"));
            Race race(caller.edited);
            SyncDevice& device = race.device;
            const testing::PutBackFails put_back_fails;
            const testing::ChangedAgainBeforePutBack changed_again("later\n");
            LocalWriteHooks hooks;
            hooks.between_check_and_write = [&](std::string_view path) {
                if (path == "AGENTS.md") device.write("AGENTS.md", "saved\n");
            };
            hooks.write_operations =
                put_back == PutBack::Fails ? static_cast<const FileOperations*>(&put_back_fails) : &changed_again;

            const Answer answer = caller.run(device, hooks, *hooks.write_operations);

            // On disk: the writer's bytes over the save, or the save put back; the other file beside it.
            std::vector<std::string> kept;
            for (const auto& [path, text] : device.files()) {
                if (path.starts_with(".quillset-")) kept.push_back(path);
            }
            ASSERT_EQ(kept.size(), 1u);
            const bool in_place = put_back == PutBack::Fails;
            EXPECT_EQ(device.read("AGENTS.md"), in_place ? caller.writes : "saved\n");
            EXPECT_EQ(device.read(kept[0]), in_place ? "saved\n" : "later\n");

            const std::string note = expected_note(caller, put_back, kept[0]);
            EXPECT_EQ(answer.failed, caller.fails);
            EXPECT_THAT(answer.text, HasSubstr(note));
            if (caller.activity) {
                const auto activities = device.activities();
                ASSERT_FALSE(activities.empty());
                EXPECT_EQ(activities.front().status, *caller.activity);
                EXPECT_THAT(activities.front().summary, HasSubstr(note));
            }

            // The rows are what is on disk: bytes in place are settled, a save put back is
            // still a local change. The next sync sends nothing and writes nothing.
            const auto files = device.files();
            const auto remote = race.store->get(device.key(), "AGENTS.md");
            const auto sent = batches(*race.store);
            auto next = device.sync();
            ASSERT_TRUE(succeeded(next));
            EXPECT_EQ(next->status, in_place ? SyncActivityStatus::Success : SyncActivityStatus::Conflict)
                << next->message;
            EXPECT_EQ(device.files(), files);
            EXPECT_EQ(race.store->get(device.key(), "AGENTS.md"), remote);
            EXPECT_EQ(batches(*race.store), sent);
            if (in_place) {
                EXPECT_EQ(remote, caller.writes);
                EXPECT_EQ(device.file_state("AGENTS.md")->base_hash, hash_bytes_sha256(caller.writes));
            }
        }
    }
}

}  // namespace kept_aside_answers
}  // namespace
}  // namespace quillset
