#include "testing/two_device_fixture.hpp"

#include <map>
#include <vector>

#include "core/common/hashing.hpp"
#include "core/service/conflict_resolution.hpp"
#include "testing/result_assertions.hpp"

namespace quillset::testing {

TwoDeviceCase two_device_case(std::string name, std::function<std::unique_ptr<SharedStore>()> make_store) {
    return {std::move(name), std::move(make_store)};
}

std::string two_device_case_name(const ::testing::TestParamInfo<TwoDeviceCase>& info) { return info.param.name; }

void PrintTo(const TwoDeviceCase& value, std::ostream* out) { *out << value.name; }

void TwoDeviceSyncTest::SetUp() {
    store_ = GetParam().make_store();
    const auto device_options = [&] {
        SyncDeviceOptions options;
        options.provider_type = store_->provider_type();
        options.destination_path = store_->destination_path();
        options.provider_factory = [store = store_.get()](const StorageConnection& connection) {
            return store->make_provider(connection);
        };
        options.ingest_policy = RemoteIngestPolicy::ApplyToLocal;
        return options;
    };
    device_a_ = std::make_unique<SyncDevice>(device_options());
    device_b_ = std::make_unique<SyncDevice>(device_options());
}

namespace {

// A project's context as a user keeps it: text with CRLF and non-ASCII
// letters, nested rule folders, and a file that is not UTF-8 at all.
const std::map<std::string, std::string>& initial_files() {
    static const std::map<std::string, std::string> files = {
        {"AGENTS.md", "# Agents\r\nRun the tests before every commit.\r\n"},
        {"CLAUDE.md", "Prefer small commits. \xe2\x80\x94 Gr\xc3\xbc\xc3\x9f" "e\n"},
        {".cursor/rules/style.mdc", "---\ndescription: style\n---\nTabs, never spaces.\n"},
        {".claude/notes.bin", std::string("\xff\xfe\x00\x01 not text\x80", 14)},
    };
    return files;
}

std::vector<std::string> initial_paths() {
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : initial_files()) paths.push_back(path);
    return paths;
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::ranges::sort(paths);
    return paths;
}

// Both devices hold every file of the project, with the same bytes.
void expect_converged(SyncDevice& a, SyncDevice& b, const std::string& agents_text) {
    const auto files = a.files();
    EXPECT_EQ(files, b.files());
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : files) paths.push_back(path);
    EXPECT_EQ(paths, initial_paths());
    EXPECT_EQ(a.read("AGENTS.md"), agents_text);
}

void expect_success(const Result<SyncResult>& result) {
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->status, SyncActivityStatus::Success) << result->message;
}

// A writes the project and pushes it; B pulls it.
void seed(SyncDevice& a, SyncDevice& b) {
    for (const auto& [path, bytes] : initial_files()) a.write(path, bytes);
    expect_success(a.sync());
    expect_success(b.sync());
}

}  // namespace

TEST_P(TwoDeviceSyncTest, FirstSyncUploadsTheContextAndTheOtherDevicePullsItByteForByte) {
    SyncDevice& a = device_a();
    SyncDevice& b = device_b();
    for (const auto& [path, bytes] : initial_files()) a.write(path, bytes);

    auto pushed = a.sync();
    expect_success(pushed);
    EXPECT_EQ(sorted(pushed->committed_files), initial_paths());
    EXPECT_EQ(a.events().event_types(), (std::vector<std::string>{"syncStarted", "syncCompleted"}));
    const auto started = std::get<SyncStartedPayload>(a.events().events().front().payload);
    EXPECT_EQ(started.provider_type, to_text(a.connection()->provider_type));

    // The cloud copy holds every file and a manifest that lists each with its hash.
    auto remote = a.connected_provider();
    const std::string key = project_key(a.project());
    auto manifest = remote->read_manifest(key);
    ASSERT_TRUE(succeeded(manifest));
    ASSERT_TRUE(manifest->has_value());
    std::map<std::string, std::string> listed;
    for (const ManifestResource& resource : (*manifest)->tracked_resources) listed[resource.relative_path] = resource.hash;
    std::map<std::string, std::string> expected;
    for (const auto& [path, bytes] : initial_files()) {
        expected[path] = hash_bytes_sha256(bytes);
        EXPECT_EQ(remote->read_resource(key, path).value_or("<missing>"), bytes) << path;
    }
    EXPECT_EQ(listed, expected);

    auto pulled = b.sync();
    expect_success(pulled);
    EXPECT_EQ(sorted(pulled->committed_files), initial_paths());
    EXPECT_EQ(b.files(), initial_files());

    // Nothing is left to do on either side.
    for (SyncDevice* device : {&a, &b}) {
        auto again = device->sync();
        expect_success(again);
        EXPECT_EQ(again->message, "Project is up to date (no changes to sync)");
        EXPECT_EQ(again->operations_count, 0u);
    }
    EXPECT_EQ(a.files(), initial_files());
}

TEST_P(TwoDeviceSyncTest, AnEditOnBothSidesHaltsAndEachChoiceSettlesItWithoutLosingAFile) {
    SyncDevice& a = device_a();
    SyncDevice& b = device_b();
    seed(a, b);

    struct Round {
        ConflictResolutionChoice choice;
        std::string a_text;
        std::string b_text;
        std::string settled_text;
    };
    const std::vector<Round> rounds = {
        {ConflictResolutionChoice::keep_local(), "A: first edit\n", "B: first edit\n", "B: first edit\n"},
        {ConflictResolutionChoice::keep_remote(), "A: second edit\n", "B: second edit\n", "A: second edit\n"},
        {ConflictResolutionChoice::merge("A and B: merged\n"), "A: third edit\n", "B: third edit\n",
         "A and B: merged\n"},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(std::string(round.choice.type_text()));
        a.write("AGENTS.md", round.a_text);
        b.write("AGENTS.md", round.b_text);
        expect_success(a.sync());

        b.events().clear();
        auto halted = b.sync();
        ASSERT_TRUE(succeeded(halted));
        EXPECT_EQ(halted->status, SyncActivityStatus::Conflict);
        ASSERT_EQ(halted->conflicts.size(), 1u);
        EXPECT_EQ(halted->conflicts[0].relative_path, "AGENTS.md");
        EXPECT_EQ(halted->conflicts[0].reason, ConflictKind::DivergentModifications);
        EXPECT_EQ(b.events().event_types(), (std::vector<std::string>{"syncStarted", "syncConflictDetected"}));
        // The halt changed neither copy.
        EXPECT_EQ(b.read("AGENTS.md"), round.b_text);
        EXPECT_EQ(a.read("AGENTS.md"), round.a_text);
        EXPECT_EQ(b.connected_provider()->read_resource(project_key(b.project()), "AGENTS.md").value_or(""),
                  round.a_text);

        auto provider = b.container().create_provider(b.connection()->id);
        ASSERT_TRUE(succeeded(provider));
        auto resolved = resolve_conflict(b.container(), b.project_id(), "AGENTS.md", round.choice, provider->get());
        ASSERT_TRUE(succeeded(resolved));
        EXPECT_EQ(resolved->resolved_hash, hash_bytes_sha256(round.settled_text));
        EXPECT_EQ(b.read("AGENTS.md"), round.settled_text);

        expect_success(b.sync());
        expect_success(a.sync());
        expect_success(b.sync());
        expect_converged(a, b, round.settled_text);
    }
}

}  // namespace quillset::testing
