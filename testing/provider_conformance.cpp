/*
 * Runs one set of tests against each provider handed in as a case. SetUp builds the case's store,
 * a test makes one or more providers over it, and what one instance writes is often read back
 * through another, so the answer has to come from the store and not from memory. Where providers
 * may differ, the case's traits choose the expected answer. Manifests are built with a fixed clock
 * and device id, so they can be compared whole, and snapshots of the store show that a call
 * changed nothing.
 */
#include "testing/provider_conformance.hpp"

#include <algorithm>

#include "core/common/hashing.hpp"
#include "core/domain/manifest.hpp"
#include "testing/fake_clock.hpp"
#include "testing/result_assertions.hpp"

namespace quillset::testing {

// Capabilities and the error text come from the core's own lookups, while the flags are decided
// here by type. For GitHub all four flags are true; for Dropbox all four are false, so its
// discovery is expected to give an empty list.
ProviderContractTraits ProviderContractTraits::of(ProviderType type) {
    ProviderContractTraits traits;
    traits.capabilities = provider_capabilities(type);
    traits.not_connected_error = provider_not_connected_error(type);
    traits.defines_discover_projects = type != ProviderType::Dropbox;
    traits.defines_initialization = type == ProviderType::GitHub;
    traits.versions_deletion_only_batches = type == ProviderType::GitHub || type == ProviderType::GoogleDrive;
    traits.makes_up_manifest_for_files = type == ProviderType::GitHub;
    return traits;
}

ProviderConformanceCase conformance_case(std::string name, ProviderContractTraits traits,
                                         std::function<std::unique_ptr<ProviderFixture>()> make_fixture) {
    return {std::move(name), std::move(traits), std::move(make_fixture)};
}

// GoogleTest adds this to the name of each test, so two cases in one instantiation must not share
// a name.
std::string conformance_case_name(const ::testing::TestParamInfo<ProviderConformanceCase>& info) {
    return info.param.name;
}

// GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it, the
// output would show the raw bytes of the struct.
void PrintTo(const ProviderConformanceCase& value, std::ostream* out) { *out << value.name; }

// GoogleTest makes a new test object for each test and calls this before the body, so the factory
// runs once per test. store() dereferences fixture_ and must not be used earlier.
void ProviderConformanceTest::SetUp() { fixture_ = GetParam().make_fixture(); }

// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns one. After a failed connect the test is marked failed but goes on with the unconnected
// provider.
std::unique_ptr<StorageProvider> ProviderConformanceTest::connected_provider() {
    auto provider = fixture_->make_provider();
    EXPECT_TRUE(succeeded(provider->connect()));
    return provider;
}

namespace {

// Built once and shared, so two manifests with the same content also carry the same times and
// compare equal.
const ManualClock& fixed_clock() {
    static const ManualClock clock(Timestamp::from_unix(1'767'225'600, 123'000'000));
    return clock;
}

constexpr std::string_view kDeviceId = "3f2c1a9e-8d7b-4c6a-9e5f-1b2d3c4e5f60";

// The hash and size are taken from the given bytes, so a test that uploads the same pairs has a
// manifest that matches its files.
CloudManifest manifest_with(std::string_view identity, const std::vector<std::pair<std::string, std::string>>& files) {
    auto manifest = CloudManifest::create(identity, "Conformance", kDeviceId, fixed_clock());
    EXPECT_TRUE(manifest.has_value());
    for (const auto& [path, bytes] : files) {
        auto resource = ManifestResource::create(path, ContextResourceType::file(), hash_bytes_sha256(bytes),
                                                 bytes.size(), fixed_clock().now());
        EXPECT_TRUE(resource.has_value()) << path;
        EXPECT_TRUE(manifest->upsert_resource(*resource, fixed_clock()).has_value()) << path;
    }
    return *manifest;
}

std::string manifest_text(const CloudManifest& manifest) {
    auto text = manifest.to_json();
    EXPECT_TRUE(text.has_value());
    // A failed conversion is recorded as a test failure above; the empty text just lets the caller
    // carry on.
    return text.value_or("");
}

// Gives 3 x 256 = 768 bytes, among them NUL, both line-end characters and sequences that are not
// valid UTF-8. A store that treats content as text, or stops at a NUL, would not return them
// unchanged.
std::string all_byte_values() {
    std::string bytes;
    for (int round = 0; round < 3; ++round) {
        for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// A key that holds files but no manifest of its own: no manifest, or one made up for that key.
void expect_no_stored_manifest(StorageProvider& provider, std::string_view key, bool makes_up) {
    auto read = provider.read_manifest(key);
    // ASSERT leaves this helper and not the calling test, which continues after the failure.
    ASSERT_TRUE(succeeded(read));
    if (makes_up) {
        ASSERT_TRUE(read->has_value()) << key;
        EXPECT_EQ((*read)->project_identity, key);
    } else {
        EXPECT_EQ(*read, std::nullopt) << key;
    }
}

// Works on its own copy, so results can be compared without relying on the order in which a
// provider lists them.
std::vector<std::string> sorted(std::vector<std::string> values) {
    std::ranges::sort(values);
    return values;
}

}  // namespace

// Checked on both sides of connect, because a caller may ask for capabilities before there is a
// connection and must get the same answer.
TEST_P(ProviderConformanceTest, CapabilitiesAreTheRowOfItsType) {
    auto provider = store().make_provider();
    EXPECT_EQ(provider->capabilities(), traits().capabilities);
    ASSERT_TRUE(succeeded(provider->connect()));
    EXPECT_EQ(provider->capabilities(), traits().capabilities);
}

TEST_P(ProviderConformanceTest, OperationsBeforeConnectFailWithTheProvidersMessage) {
    // Taken before any call, so the comparison at the end also catches an operation that reports
    // the error but has already written something.
    const std::vector<std::string> before = store().store_state();
    auto provider = store().make_provider();
    const AppError& expected = traits().not_connected_error;
    const CloudManifest manifest = manifest_with("alpha", {});

    EXPECT_EQ(error_of(provider->read_manifest("alpha")), expected);
    EXPECT_EQ(error_of(provider->write_manifest("alpha", manifest)), expected);
    EXPECT_EQ(error_of(provider->read_resource("alpha", "AGENTS.md")), expected);
    EXPECT_EQ(error_of(provider->apply_changes("alpha", {ResourceChange::upsert("AGENTS.md", "x")})), expected);
    // An empty batch has nothing to do, yet it must report the missing connection too; the
    // shortcut for empty batches comes after that check.
    EXPECT_EQ(error_of(provider->apply_changes("alpha", {})), expected);
    EXPECT_EQ(error_of(provider->delete_resources("alpha", {"AGENTS.md"})), expected);
    if (traits().defines_discover_projects) {
        EXPECT_EQ(error_of(provider->discover_projects()), expected);
    } else {
        // A provider without discovery answers with success and an empty list even when it is not
        // connected.
        EXPECT_EQ(provider->discover_projects(), std::vector<std::string>{});
    }
    if (traits().defines_initialization) {
        EXPECT_EQ(error_of(provider->is_initialized()), expected);
        EXPECT_EQ(error_of(provider->initialize()), expected);
    } else {
        // The defaults need no connection either: nothing is initialized, and initialize succeeds
        // without doing anything to the store.
        EXPECT_EQ(provider->is_initialized(), false);
        EXPECT_TRUE(succeeded(provider->initialize()));
    }
    EXPECT_EQ(store().store_state(), before);
}

TEST_P(ProviderConformanceTest, EmptyBatchTouchesNothing) {
    auto provider = connected_provider();
    // Puts something in the store first, so that a rewrite or removal by the empty calls would
    // have content to show up in.
    ASSERT_TRUE(succeeded(provider->apply_changes("alpha", {ResourceChange::upsert("AGENTS.md", "# agents\n")})));
    const std::vector<std::string> before = store().store_state();

    EXPECT_EQ(provider->apply_changes("alpha", {}), ChangeBatchOutcome::empty());
    // A key that was never used must not gain a folder or any other trace from an empty batch.
    EXPECT_EQ(provider->apply_changes("never/written", {}), ChangeBatchOutcome::empty());
    EXPECT_TRUE(succeeded(provider->delete_resources("alpha", {})));
    EXPECT_EQ(store().store_state(), before);
}

// Follows optimistic locking through two writers. Both read the same version; the second commits
// "two" against it, which moves the version on; the first then offers "three" with the version it
// read earlier and must be refused.
TEST_P(ProviderConformanceTest, ABatchAgainstAManifestThatMovedChangesNothing) {
    auto first = connected_provider();
    const CloudManifest one = manifest_with("alpha", {{"AGENTS.md", "one"}});
    ASSERT_TRUE(succeeded(first->apply_changes(
        "alpha", {ResourceChange::upsert("AGENTS.md", "one"), ResourceChange::upsert("manifest.json", manifest_text(one))})));
    auto read = first->read_versioned_manifest("alpha");
    ASSERT_TRUE(succeeded(read));

    // Another writer commits over the version the first one read.
    auto second = connected_provider();
    auto seen = second->read_versioned_manifest("alpha");
    ASSERT_TRUE(succeeded(seen));
    // Equal versions show that the version belongs to the stored manifest and not to the provider
    // instance, and that reading does not move it.
    EXPECT_EQ(seen->version, read->version);
    const CloudManifest two = manifest_with("alpha", {{"AGENTS.md", "two"}});
    ASSERT_TRUE(succeeded(second->apply_changes(
        "alpha", {ResourceChange::upsert("AGENTS.md", "two"),
                  ResourceChange::upsert("manifest.json", manifest_text(two), seen->version)})));

    const CloudManifest stale = manifest_with("alpha", {{"AGENTS.md", "three"}});
    // The file stands before the manifest in the batch. A provider that applied changes in order
    // and compared versions on reaching the manifest would already have left "three" in AGENTS.md.
    auto refused = first->apply_changes(
        "alpha", {ResourceChange::upsert("AGENTS.md", "three"),
                  ResourceChange::upsert("manifest.json", manifest_text(stale), read->version)});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(is_stale_remote(refused.error())) << refused.error().to_string();
    // Neither the manifest nor a file of the refused batch shows, and the winner's bytes stay.
    EXPECT_EQ(first->read_manifest("alpha"), two);
    EXPECT_EQ(first->read_resource("alpha", "AGENTS.md"), std::string("two"));
}

TEST_P(ProviderConformanceTest, ManifestRoundTripsAndIsReplaced) {
    auto writer = connected_provider();
    // A key without a manifest is a success with no value, not an error.
    EXPECT_EQ(writer->read_manifest("github.com/acme/app"), std::nullopt);

    const CloudManifest first = manifest_with("github.com/acme/app", {{"AGENTS.md", "one"}});
    ASSERT_TRUE(succeeded(writer->write_manifest("github.com/acme/app", first)));
    EXPECT_EQ(writer->read_manifest("github.com/acme/app"), first);

    // Changes the hash of one resource and adds another, so a write that kept parts of the first
    // manifest would not compare equal.
    const CloudManifest second = manifest_with("github.com/acme/app", {{"AGENTS.md", "two"}, {"docs/x.md", "x"}});
    ASSERT_TRUE(succeeded(writer->write_manifest("github.com/acme/app", second)));
    auto reader = connected_provider();
    EXPECT_EQ(reader->read_manifest("github.com/acme/app"), second);
    // The nested key names its own folder, not its parent's.
    expect_no_stored_manifest(*reader, "github.com/acme", traits().makes_up_manifest_for_files);
}

TEST_P(ProviderConformanceTest, ResourcesRoundTripThroughABatchWithTheManifestLast) {
    const std::string binary = all_byte_values();
    // Covers a top-level file, a nested path under a dot folder, binary content and a file of zero
    // bytes, which must come back as empty content and not as missing.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"AGENTS.md", "# Agents\n\nBe brief.\n"},
        {".cursor/rules/deep/style.mdc", "---\nglobs: *.ts\n---\nUse tabs.\n"},
        {"assets/logo.bin", binary},
        {"empty.md", ""},
    };
    const CloudManifest manifest = manifest_with("alpha", files);
    std::vector<ResourceChange> batch;
    std::vector<std::string> expected_paths;
    for (const auto& [path, bytes] : files) {
        batch.push_back(ResourceChange::upsert(path, bytes));
        expected_paths.push_back(path);
    }
    batch.push_back(ResourceChange::upsert("manifest.json", manifest_text(manifest)));
    // applied_paths must follow the order of the batch: the four files first, then manifest.json
    // as the fifth entry.
    expected_paths.emplace_back("manifest.json");

    auto writer = connected_provider();
    auto outcome = writer->apply_changes("alpha", batch);
    ASSERT_TRUE(succeeded(outcome));
    EXPECT_EQ(outcome->applied_paths, expected_paths);
    EXPECT_TRUE(outcome->failures.empty());
    EXPECT_TRUE(outcome->all_applied);
    EXPECT_TRUE(outcome->new_remote_version.has_value());

    auto reader = connected_provider();
    for (const auto& [path, bytes] : files) {
        auto read = reader->read_resource("alpha", path);
        ASSERT_TRUE(succeeded(read));
        EXPECT_EQ(*read, bytes) << path;
    }
    EXPECT_EQ(reader->read_manifest("alpha"), manifest);

    // A batch that names one file leaves the others alone. The reader was made before this write
    // and has already read AGENTS.md, so an answer kept from that first read would fail here.
    ASSERT_TRUE(succeeded(writer->apply_changes("alpha", {ResourceChange::upsert("AGENTS.md", "rewritten")})));
    EXPECT_EQ(reader->read_resource("alpha", "AGENTS.md"), "rewritten");
    EXPECT_EQ(reader->read_resource("alpha", "assets/logo.bin"), binary);
}

// Deletes through both routes, a batch and delete_resources, and expects NotFound for each removed
// path.
TEST_P(ProviderConformanceTest, DeletesRemoveOnlyTheNamedResources) {
    auto provider = connected_provider();
    ASSERT_TRUE(succeeded(provider->apply_changes("alpha", {ResourceChange::upsert("a.md", "a"),
                                                            ResourceChange::upsert("b.md", "b"),
                                                            ResourceChange::upsert("notes/c.md", "c"),
                                                            ResourceChange::upsert("notes/d.md", "d")})));

    auto outcome = provider->apply_changes("alpha", {ResourceChange::deletion("a.md")});
    ASSERT_TRUE(succeeded(outcome));
    EXPECT_EQ(outcome->applied_paths, std::vector<std::string>{"a.md"});
    EXPECT_TRUE(outcome->all_applied);
    // Whether a batch with nothing but deletions yields a version differs by provider, so both its
    // presence and its absence are checked against the trait.
    EXPECT_EQ(outcome->new_remote_version.has_value(), traits().versions_deletion_only_batches);
    EXPECT_EQ(error_code_of(provider->read_resource("alpha", "a.md")), ErrorCode::NotFound);

    // notes/c.md shares its folder with notes/d.md, which must survive when its neighbour goes.
    ASSERT_TRUE(succeeded(provider->delete_resources("alpha", {"b.md", "notes/c.md"})));
    auto reader = connected_provider();
    EXPECT_EQ(error_code_of(reader->read_resource("alpha", "b.md")), ErrorCode::NotFound);
    EXPECT_EQ(error_code_of(reader->read_resource("alpha", "notes/c.md")), ErrorCode::NotFound);
    EXPECT_EQ(reader->read_resource("alpha", "notes/d.md"), "d");
}

TEST_P(ProviderConformanceTest, AListedFileGoneFromTheStoreStaysListedAndIsNamedMissing) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"AGENTS.md", "agents"}, {"notes/gone.md", "gone"}, {"notes/kept.md", "kept"}};
    const CloudManifest manifest = manifest_with("alpha", files);
    std::vector<ResourceChange> batch;
    for (const auto& [path, bytes] : files) batch.push_back(ResourceChange::upsert(path, bytes));
    batch.push_back(ResourceChange::upsert("manifest.json", manifest_text(manifest)));
    auto writer = connected_provider();
    ASSERT_TRUE(succeeded(writer->apply_changes("alpha", batch)));
    // The starting point: while all three files exist, none is named missing.
    EXPECT_EQ(writer->read_versioned_manifest("alpha")->missing, std::vector<std::string>{});
    // The batch holds no new manifest, so the stored one goes on listing notes/gone.md after the
    // file is removed.
    ASSERT_TRUE(succeeded(writer->apply_changes("alpha", {ResourceChange::deletion("notes/gone.md")})));

    auto read = connected_provider()->read_versioned_manifest("alpha");
    ASSERT_TRUE(succeeded(read));
    // The read must not drop the lost entry from the manifest; the gap is reported in missing
    // alone, and not as a store edit or a held file.
    EXPECT_EQ(read->manifest, manifest);
    EXPECT_EQ(read->missing, std::vector<std::string>{"notes/gone.md"});
    EXPECT_TRUE(read->store_edits.empty());
    EXPECT_TRUE(read->held.empty());
}

TEST_P(ProviderConformanceTest, UnknownKeysAndPathsHoldNothing) {
    auto provider = connected_provider();
    ASSERT_TRUE(succeeded(provider->apply_changes("alpha", {ResourceChange::upsert("AGENTS.md", "alpha's")})));

    EXPECT_EQ(provider->read_manifest("never/written"), std::nullopt);
    expect_no_stored_manifest(*provider, "alpha", traits().makes_up_manifest_for_files);
    EXPECT_EQ(error_code_of(provider->read_resource("never/written", "AGENTS.md")), ErrorCode::NotFound);
    // The same path exists under "alpha", so this would succeed if keys were not kept apart.
    EXPECT_EQ(error_code_of(provider->read_resource("beta", "AGENTS.md")), ErrorCode::NotFound);
    EXPECT_EQ(error_code_of(provider->read_resource("alpha", "missing.md")), ErrorCode::NotFound);
}

TEST_P(ProviderConformanceTest, DiscoversTheKeysThatHaveAManifest) {
    auto provider = connected_provider();
    ASSERT_TRUE(succeeded(provider->write_manifest("alpha", manifest_with("alpha", {}))));
    ASSERT_TRUE(succeeded(provider->write_manifest("team/beta", manifest_with("team/beta", {}))));
    // gamma holds a file but no manifest and must stay out of the list, even for a provider whose
    // read_manifest makes one up for such a key.
    ASSERT_TRUE(succeeded(provider->apply_changes("gamma", {ResourceChange::upsert("AGENTS.md", "no manifest here")})));

    auto keys = provider->discover_projects();
    ASSERT_TRUE(succeeded(keys));
    if (traits().defines_discover_projects) {
        EXPECT_EQ(sorted(*keys), (std::vector<std::string>{"alpha", "team/beta"}));
    } else {
        EXPECT_EQ(*keys, std::vector<std::string>{});
    }
}

}  // namespace quillset::testing
