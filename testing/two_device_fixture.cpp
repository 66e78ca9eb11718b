/*
 * Runs two devices against one shared store and checks that syncing brings both folders and the
 * store to the same files. SetUp builds the store and the devices, seed gives both a common
 * starting point, and the tests then edit, sync and compare. The sync helper also holds the device
 * against the store's manifest after a run, so a test that expects a conflict or a failure calls
 * the device's own sync instead. The later tests make a database write fail part way, compare the
 * rows with a snapshot, then allow writes and sync again.
 */
#include "testing/two_device_fixture.hpp"

#include <map>
#include <vector>

#include "core/common/hashing.hpp"
#include "core/service/conflict_resolution.hpp"
#include "core/service/reconciliation.hpp"
#include "testing/result_assertions.hpp"

namespace quillset::testing {

// Programs that only borrow the fixture's helpers instantiate no store.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TwoDeviceSyncTest);

TwoDeviceCase two_device_case(std::string name, std::function<std::unique_ptr<SharedStore>()> make_store) {
    return {std::move(name), std::move(make_store)};
}

namespace {

// The run's event types without its progress: a store under load may ask it to wait.
std::vector<std::string> start_and_end(const RecordingSyncEventSink& events) {
    std::vector<std::string> types = events.event_types();
    std::erase(types, "syncProgress");
    return types;
}

}  // namespace

std::string two_device_case_name(const ::testing::TestParamInfo<TwoDeviceCase>& info) { return info.param.name; }

void PrintTo(const TwoDeviceCase& value, std::ostream* out) { *out << value.name; }

void TwoDeviceSyncTest::SetUp() {
    // Made first because the devices take their provider type and path from it. The factory below
    // holds a bare pointer, so the store must outlive both devices.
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

Result<SyncResult> TwoDeviceSyncTest::sync(SyncDevice& device) {
    auto result = device.sync();
    // EXPECT and not ASSERT, since ASSERT's bare return does not compile in a function that
    // returns a value; the next line then leaves before a failed result is read.
    EXPECT_TRUE(succeeded(result));
    if (!result) return result;
    EXPECT_EQ(result->status, SyncActivityStatus::Success) << result->message;
    expect_agrees_with_store(device);
    return result;
}

// Answers nullopt when device and store agree, else one text with the problems found. The manifest
// is the reference: the store's bytes are hashed against it, then the device's files are compared
// with it in both directions. An unreadable manifest ends the check at once.
std::optional<std::string> disagreement_with_store(SyncDevice& device) {
    auto provider = device.connected_provider();
    const std::string key = project_key(device.project());
    auto manifest = provider->read_manifest(key);
    if (!manifest) return "the store's manifest cannot be read: " + manifest.error().to_string();
    std::map<std::string, std::string> listed;
    std::string problems;
    // A project with no manifest yet lists nothing, so a device without files agrees and a device
    // with files does not.
    if (*manifest) {
        for (const ManifestResource& resource : (*manifest)->tracked_resources) {
            listed[resource.relative_path] = resource.hash;
            auto bytes = provider->read_resource(key, resource.relative_path);
            if (!bytes || hash_bytes_sha256(*bytes) != resource.hash) {
                problems += "the store's bytes of " + resource.relative_path + " are not the ones its manifest lists; ";
            }
        }
    }
    std::map<std::string, std::string> held;
    for (const auto& [path, bytes] : device.files()) held[path] = hash_bytes_sha256(bytes);
    // This pass finds extra files and wrong versions, the next one missing files. If the device
    // holds a.md and the manifest lists b.md, a.md is reported here and b.md below; a file with
    // the wrong hash is reported once, here.
    for (const auto& [path, hash] : held) {
        const auto found = listed.find(path);
        if (found == listed.end()) problems += "the device holds " + path + ", which the manifest does not list; ";
        else if (found->second != hash) problems += "the device's " + path + " is not the version the manifest lists; ";
    }
    for (const auto& [path, hash] : listed) {
        if (!held.contains(path)) problems += "the manifest lists " + path + ", which the device lacks; ";
    }
    if (problems.empty()) return std::nullopt;
    return problems;
}

void TwoDeviceSyncTest::expect_agrees_with_store(SyncDevice& device) {
    EXPECT_EQ(disagreement_with_store(device), std::nullopt);
}

void TwoDeviceSyncTest::expect_in_step() {
    // Compares names and bytes directly. The two checks after it are still needed, as the devices
    // could match each other and both differ from the manifest.
    EXPECT_EQ(device_a().files(), device_b().files());
    expect_agrees_with_store(device_a());
    expect_agrees_with_store(device_b());
}

namespace {

// A project's context as a user keeps it: text with CRLF and non-ASCII
// letters, nested rule folders, and a file that is not UTF-8 at all.
const std::map<std::string, std::string>& initial_files() {
    // The text of CLAUDE.md is split before its last e because a hex escape takes in every hex
    // digit that follows, and \x9fe does not fit a char. notes.bin states its length, 14, because
    // a plain C string would end at the zero byte, after two bytes. The map keeps .claude and
    // .cursor ahead of AGENTS.md and CLAUDE.md, the order sorted() gives too, so initial_paths can
    // be compared with a sorted list.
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

std::vector<std::string> paths_of(const std::map<std::string, std::string>& files) {
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : files) paths.push_back(path);
    return paths;
}

// The rows a settlement writes, as they stand.
struct SettledRows {
    std::vector<FileState> file_states;
    std::vector<PendingChange> queue;

    // Compares both lists element by element and in order, so an added or dropped row shows in
    // either.
    bool operator==(const SettledRows&) const = default;
};

SettledRows settled_rows(SyncDevice& device) { return {device.file_states(), device.pending()}; }

}  // namespace

// A must sync first so that the store holds the four files when B pulls them. Afterwards both
// devices share a base, against which a test's edits count as changes on one side or on both.
void TwoDeviceSyncTest::seed() {
    for (const auto& [path, bytes] : initial_files()) device_a().write(path, bytes);
    sync(device_a());
    sync(device_b());
}

TEST_P(TwoDeviceSyncTest, FirstSyncUploadsTheContextAndTheOtherDevicePullsItByteForByte) {
    SyncDevice& a = device_a();
    SyncDevice& b = device_b();
    for (const auto& [path, bytes] : initial_files()) a.write(path, bytes);

    auto pushed = sync(a);
    ASSERT_TRUE(succeeded(pushed));
    EXPECT_EQ(sorted(pushed->committed_files), initial_paths());
    EXPECT_EQ(start_and_end(a.events()), (std::vector<std::string>{"syncStarted", "syncCompleted"}));
    const auto started = std::get<SyncStartedPayload>(a.events().events().front().payload);
    EXPECT_EQ(started.provider_type, to_text(a.connection()->provider_type));

    auto pulled = sync(b);
    ASSERT_TRUE(succeeded(pulled));
    EXPECT_EQ(sorted(pulled->committed_files), initial_paths());
    EXPECT_EQ(b.files(), initial_files());

    // Nothing is left to do on either side.
    for (SyncDevice* device : {&a, &b}) {
        auto again = sync(*device);
        ASSERT_TRUE(succeeded(again));
        EXPECT_EQ(again->message, "Project is up to date (no changes to sync)");
        EXPECT_EQ(again->operations_count, 0u);
    }
    EXPECT_EQ(a.files(), initial_files());
    expect_in_step();
}

TEST_P(TwoDeviceSyncTest, AnEditOnBothSidesHaltsAndEachChoiceSettlesItWithoutLosingAFile) {
    SyncDevice& a = device_a();
    SyncDevice& b = device_b();
    seed();

    struct Round {
        ConflictResolutionChoice choice;
        std::string a_text;
        std::string b_text;
        std::string settled_text;
    };
    // The choice is made on B, so local means B's text and remote means A's: the first round ends
    // with B's edit, the second with A's, and the third with a text neither side had.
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
        sync(a);

        b.events().clear();
        // Calls the device directly, as the helper would fail the test on a Conflict status.
        auto halted = b.sync();
        ASSERT_TRUE(succeeded(halted));
        EXPECT_EQ(halted->status, SyncActivityStatus::Conflict);
        ASSERT_EQ(halted->conflicts.size(), 1u);
        EXPECT_EQ(halted->conflicts[0].relative_path, "AGENTS.md");
        EXPECT_EQ(halted->conflicts[0].reason, ConflictKind::DivergentModifications);
        EXPECT_EQ(start_and_end(b.events()), (std::vector<std::string>{"syncStarted", "syncConflictDetected"}));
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

        // B goes first so that the settled text is in the store when A pulls; the last run shows
        // that A's sync left B nothing to conflict with.
        sync(b);
        sync(a);
        sync(b);
        expect_in_step();
        // The same four paths as at the start, so settling left no extra copy beside the file.
        EXPECT_EQ(paths_of(a.files()), initial_paths());
        EXPECT_EQ(a.read("AGENTS.md"), round.settled_text);
    }
}

// Each operation below gets its cloud side done, then fails while settling
// its rows; the rows must be exactly as before, and the next run must settle
// what the cloud already holds, with nothing lost on either device.
TEST_P(TwoDeviceSyncTest, ASyncRunWhoseSettlementFailsHalfWayChangesNoRowAndTheNextRunSettlesIt) {
    SyncDevice& a = device_a();
    SyncDevice& b = device_b();
    seed();

    a.add_pending("AGENTS.md", ChangeType::Modify, a.write("AGENTS.md", "A: edited\n"));
    a.add_pending("CLAUDE.md", ChangeType::Modify, a.write("CLAUDE.md", "A: edited too\n"));
    a.add_pending("GEMINI.md", ChangeType::Create, a.write("GEMINI.md", "A: new\n"));
    // Taken after the edits are queued and before the failing run, so the comparison covers the
    // queue as well as the file states.
    const SettledRows before = settled_rows(a);
    a.refuse_writes("file_states", 2);
    EXPECT_FALSE(a.sync().has_value());
    EXPECT_EQ(settled_rows(a), before);

    a.allow_writes();
    sync(a);
    sync(b);
    expect_in_step();
    EXPECT_EQ(b.read("AGENTS.md"), "A: edited\n");
    EXPECT_EQ(b.read("GEMINI.md"), "A: new\n");
    EXPECT_EQ(paths_of(b.files()).size(), initial_files().size() + 1);
    EXPECT_TRUE(a.pending().empty());
}

TEST_P(TwoDeviceSyncTest, AMoveWhoseSettlementFailsHalfWayChangesNoRowAndTheNextRunSettlesIt) {
    SyncDevice& a = device_a();
    SyncDevice& b = device_b();
    seed();

    // The new path gets the old file's exact bytes, so the pair is a move and not a delete beside
    // an unrelated new file.
    const std::string moved = initial_files().at(".cursor/rules/style.mdc");
    a.remove(".cursor/rules/style.mdc");
    a.write(".cursor/rules/tabs.mdc", moved);
    const SettledRows before = settled_rows(a);
    a.refuse_writes("file_states", 2);
    auto provider = a.container().create_provider(a.connection()->id);
    ASSERT_TRUE(succeeded(provider));
    const std::vector<ReconciliationResolutionItem> move = {
        {".cursor/rules/style.mdc", ReconciliationChoice::ApplyMoveOrRename, ".cursor/rules/tabs.mdc", {}, {}}};
    EXPECT_FALSE(apply_reconciliation_resolutions(a.container(), a.project(), **provider, move).has_value());
    EXPECT_EQ(settled_rows(a), before);

    a.allow_writes();
    sync(a);
    sync(b);
    expect_in_step();
    EXPECT_EQ(b.read(".cursor/rules/tabs.mdc"), moved);
    EXPECT_FALSE(b.read(".cursor/rules/style.mdc").has_value());
    // A move keeps the count at four; a leftover old path would make it five.
    EXPECT_EQ(paths_of(b.files()).size(), initial_files().size());
}

TEST_P(TwoDeviceSyncTest, AConflictResolutionWhoseSettlementFailsHalfWayChangesNoRowAndTheNextRunSettlesIt) {
    SyncDevice& a = device_a();
    SyncDevice& b = device_b();
    seed();

    a.write("AGENTS.md", "A: edit\n");
    // B's edit is queued as well, so that settling the conflict has a row to deal with in
    // pending_changes, the table refused below.
    b.add_pending("AGENTS.md", ChangeType::Modify, b.write("AGENTS.md", "B: edit\n"));
    sync(a);
    auto halted = b.sync();
    ASSERT_TRUE(succeeded(halted));
    ASSERT_EQ(halted->status, SyncActivityStatus::Conflict);

    const SettledRows before = settled_rows(b);
    b.refuse_writes("pending_changes", 1);  // after the new base is written
    auto provider = b.container().create_provider(b.connection()->id);
    ASSERT_TRUE(succeeded(provider));
    EXPECT_FALSE(resolve_conflict(b.container(), b.project_id(), "AGENTS.md",
                                  ConflictResolutionChoice::merge("A and B\n"), provider->get())
                     .has_value());
    EXPECT_EQ(settled_rows(b), before);

    b.allow_writes();
    // The helper accepts Success alone, so this run must not halt on the same conflict again after
    // the failed resolution.
    sync(b);
    sync(a);
    expect_in_step();
    EXPECT_EQ(a.read("AGENTS.md"), "A and B\n");
    EXPECT_EQ(paths_of(a.files()), initial_paths());
}

}  // namespace quillset::testing
