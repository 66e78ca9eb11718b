// test-label: records
#include "core/domain/manifest.hpp"

#include <gtest/gtest.h>

#include "testing/fake_clock.hpp"

namespace quillset {
namespace {

const std::string kDevice = "3f2a1b0c-9d8e-4f7a-8b6c-5d4e3f2a1b0c";
const std::string kHashA = std::string(64, 'a');
const std::string kHashB = "sha256:" + std::string(32, 'C') + std::string(32, 'd');

// 2026-01-02T03:04:05Z
constexpr std::int64_t kBase = 1'767'323'045;

// The file other installations read: the layout must not move by a byte.
constexpr std::string_view kGolden = R"({
  "schemaVersion": 1,
  "projectIdentity": "github.com/acme/notes",
  "projectName": "Notes ✓ café \"q\"",
  "createdAt": "2026-01-02T03:04:05.500Z",
  "updatedAt": "2026-01-02T03:04:05.000250Z",
  "lastDeviceId": "3f2a1b0c-9d8e-4f7a-8b6c-5d4e3f2a1b0c",
  "trackedResources": [
    {
      "relativePath": "AGENTS.md",
      "resourceType": "file",
      "hash": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "sizeBytes": 18446744073709551615,
      "modifiedAt": "2026-01-02T03:04:05Z",
      "metadata": {
        "a": [
          true,
          null,
          1.5,
          -3,
          [],
          {}
        ],
        "m": {
          "b": "é",
          "y": "line\nbreak"
        },
        "z": 1
      }
    },
    {
      "relativePath": ".cursor/rules/ünï.mdc",
      "resourceType": {
        "custom": "agents"
      },
      "hash": "sha256:CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCdddddddddddddddddddddddddddddddd",
      "sizeBytes": 0,
      "modifiedAt": "2026-01-02T03:04:05.123456789Z"
    }
  ],
  "metadata": {
    "a": "",
    "origin": "quillset"
  }
})";

CloudManifest golden_manifest() {
    CloudManifest manifest;
    manifest.schema_version = 1;
    manifest.project_identity = "github.com/acme/notes";
    manifest.project_name = "Notes ✓ café \"q\"";
    manifest.created_at = Timestamp::from_unix(kBase, 500'000'000);
    manifest.updated_at = Timestamp::from_unix(kBase, 250'000);
    manifest.last_device_id = kDevice;
    auto first = ManifestResource::create("AGENTS.md", ContextResourceType::file(), kHashA, 18446744073709551615ULL,
                                          Timestamp::from_unix(kBase));
    first->metadata = nlohmann::json::parse(R"({"z":1,"m":{"y":"line\nbreak","b":"é"},"a":[true,null,1.5,-3,[],{}]})");
    auto second = ManifestResource::create(".\\.cursor\\rules\\ünï.mdc", ContextResourceType::custom("agents"), kHashB,
                                           0, Timestamp::from_unix(kBase, 123'456'789));
    manifest.tracked_resources = {*first, *second};
    manifest.metadata = std::map<std::string, std::string>{{"origin", "quillset"}, {"a", ""}};
    return manifest;
}

TEST(CloudManifestJsonTest, GoldenFileWrittenAndReadBackByteForByte) {
    const CloudManifest manifest = golden_manifest();
    auto written = manifest.to_json();
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    EXPECT_EQ(*written, kGolden);

    auto read = CloudManifest::from_json(kGolden);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(*read, manifest);
    EXPECT_EQ(read->to_json(), std::string(kGolden));
}

TEST(CloudManifestJsonTest, NewManifestLayout) {
    const testing::ManualClock clock(Timestamp::from_unix(kBase));
    auto manifest = CloudManifest::create(" acme/notes ", std::nullopt, "  " + kDevice + "\t", clock);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->to_json(), std::string(R"({
  "schemaVersion": 1,
  "projectIdentity": "acme/notes",
  "createdAt": "2026-01-02T03:04:05Z",
  "updatedAt": "2026-01-02T03:04:05Z",
  "lastDeviceId": "3f2a1b0c-9d8e-4f7a-8b6c-5d4e3f2a1b0c",
  "trackedResources": []
})"));
    manifest->project_name = "";
    manifest->metadata.emplace();
    const auto text = manifest->to_json();
    EXPECT_NE(text->find(R"(  "projectName": "",)"), std::string::npos);
    EXPECT_TRUE(text->ends_with("\"trackedResources\": [],\n  \"metadata\": {}\n}"));
}

std::string manifest_text(std::string_view members, std::string_view resources = "[]") {
    return fmt::format(
        R"({{"projectIdentity":"p","createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z","lastDeviceId":"{}","trackedResources":{}{}}})",
        kDevice, resources, members);
}

std::string resource_text(std::string_view members) {
    return fmt::format(R"([{{"relativePath":"a.md","hash":"{}","sizeBytes":1,"modifiedAt":"2026-01-02T03:04:05Z"{}}}])",
                       kHashA, members);
}

TEST(CloudManifestJsonTest, ReadingRules) {
    // A time with an offset is held in UTC and written with "Z".
    std::string shifted = manifest_text(R"(,"schemaVersion":2)");
    shifted.replace(shifted.find("2026-01-02T03:04:05Z"), 20, "2026-01-02T12:00:00+02:00");
    auto offset = CloudManifest::from_json(shifted);
    ASSERT_TRUE(offset.has_value()) << offset.error().to_string();
    EXPECT_EQ(offset->schema_version, 2u);
    EXPECT_EQ(offset->created_at.to_json_text(), "2026-01-02T10:00:00Z");
    EXPECT_NE(offset->to_json()->find(R"("createdAt": "2026-01-02T10:00:00Z")"), std::string::npos);

    struct Case {
        std::string name;
        std::string text;
        std::string details;  // the start of the reader's description
    };
    const std::vector<Case> refused = {
        {"empty object", "{}", "missing field `schemaVersion` at line 1 column 2"},
        {"metadata number", manifest_text(R"(,"schemaVersion":1,"metadata":{"k":5})"),
         "invalid type: integer `5`, expected a string"},
        {"metadata null value", manifest_text(R"(,"schemaVersion":1,"metadata":{"k":null})"),
         "invalid type: null, expected a string"},
        {"negative version", manifest_text(R"(,"schemaVersion":-1)"), "invalid value: integer `-1`, expected u32"},
        {"version too wide", manifest_text(R"(,"schemaVersion":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {"repeated member", manifest_text(R"(,"schemaVersion":1,"projectIdentity":"q")"),
         "duplicate field `projectIdentity`"},
        {"missing resource member", manifest_text(R"(,"schemaVersion":1)", R"([{"relativePath":"a.md"}])"),
         "missing field `resourceType`"},
        {"bare custom kind", manifest_text(R"(,"schemaVersion":1)", resource_text(R"(,"resourceType":"custom")")),
         "invalid type: unit variant, expected newtype variant"},
        {"kind in upper case", manifest_text(R"(,"schemaVersion":1)", resource_text(R"(,"resourceType":"File")")),
         "unknown variant `File`"},
        {"trailing text", manifest_text(R"(,"schemaVersion":1)") + " x", "trailing characters"},
        {"array form", "[1]", "invalid type: sequence, expected struct CloudManifest"},
        {"deep nesting", manifest_text(R"(,"schemaVersion":1)",
                                       resource_text(R"(,"resourceType":"file","metadata":)" + std::string(5000, '[') +
                                                     std::string(5000, ']'))),
         "recursion limit exceeded"},
    };
    for (const auto& c : refused) {
        auto result = CloudManifest::from_json(c.text);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().code, ErrorCode::SerializationError) << c.name;
        EXPECT_EQ(result.error().message, "JSON serialization / deserialization failed") << c.name;
        EXPECT_TRUE(result.error().details.value_or("").starts_with(c.details))
            << c.name << ": " << result.error().details.value_or("");
    }
}

TEST(CloudManifestJsonTest, ValidationAfterReading) {
    auto zero = CloudManifest::from_json(manifest_text(R"(,"schemaVersion":0)"));
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error(), AppError::validation("Schema version must be greater than 0"));

    std::string spaced = manifest_text(R"(,"schemaVersion":1)");
    spaced.replace(spaced.find(kDevice), kDevice.size(), " " + kDevice + " ");
    EXPECT_EQ(CloudManifest::from_json(spaced).error(),
              AppError::validation("Last Device ID ' " + kDevice + " ' is not a valid UUID"));

    auto bad_hash = CloudManifest::from_json(
        manifest_text(R"(,"schemaVersion":1)", R"([{"relativePath":"a.md","resourceType":"rule","hash":"x","sizeBytes":1,"modifiedAt":"2026-01-02T03:04:05Z"}])"));
    EXPECT_EQ(bad_hash.error(), AppError::validation("Invalid SHA-256 hash format: 'x'"));

    // A key must already be in normal form, so no two keys name one file; a key
    // whose result another pass would change is refused as normalizing is.
    const auto with_path = [](std::string_view path) {
        return CloudManifest::from_json(manifest_text(
            R"(,"schemaVersion":1)",
            fmt::format(R"([{{"relativePath":"{}","resourceType":"file","hash":"{}","sizeBytes":1,"modifiedAt":"2026-01-02T03:04:05Z"}}])",
                        path, kHashA)));
    };
    const std::vector<std::pair<std::string, AppError>> keys = {  // the key as JSON text, the refusal
        {"./AGENTS.md", AppError::validation("Relative path './AGENTS.md' is not in normalized form ('AGENTS.md')")},
        {" AGENTS.md", AppError::validation("Relative path ' AGENTS.md' is not in normalized form ('AGENTS.md')")},
        {"docs\\\\a.md", AppError::validation("Relative path 'docs\\a.md' is not in normalized form ('docs/a.md')")},
        {"cafe\\u0301.md",
         AppError::validation("Relative path 'cafe\xCC\x81.md' is not in normalized form ('caf\xC3\xA9.md')")},
        {"%20AGENTS.md", AppError::validation("Relative path cannot begin or end with white space: %20AGENTS.md")},
        {"x%41.md", AppError::validation("Relative path 'x%41.md' is not in normalized form ('xA.md')")},
    };
    for (const auto& [key, error] : keys) {
        const auto read = with_path(key);
        ASSERT_FALSE(read.has_value()) << key;
        EXPECT_EQ(read.error(), error) << key;
    }
    EXPECT_TRUE(with_path("docs/caf\u00e9.md").has_value());
}

TEST(CloudManifestJsonTest, OptionalsUnknownMembersAndResourceMetadata) {
    const auto text = manifest_text(
        R"(,"schemaVersion":1,"projectName":null,"extra":{"deep":[1,2]},"metadata":{"k":"1","k":"2"})",
        resource_text(R"(,"resourceType":{"custom":"agents"},"metadata":null,"unknown":true)"));
    auto read = CloudManifest::from_json(text);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_FALSE(read->project_name.has_value());
    EXPECT_EQ(read->metadata, (std::map<std::string, std::string>{{"k", "2"}}));
    ASSERT_EQ(read->tracked_resources.size(), 1u);
    EXPECT_FALSE(read->tracked_resources[0].metadata.has_value());
    EXPECT_EQ(read->tracked_resources[0].resource_type, ContextResourceType::custom("agents"));
    const auto written = *read->to_json();
    EXPECT_EQ(written.find("extra"), std::string::npos);
    EXPECT_EQ(written.find("unknown"), std::string::npos);
    EXPECT_EQ(written.find("projectName"), std::string::npos);

    for (std::string metadata : {"[3,{\"b\":1,\"a\":2}]", "42", "\"text\"", "-0.25"}) {
        auto with = CloudManifest::from_json(
            manifest_text(R"(,"schemaVersion":1)", resource_text(R"(,"resourceType":"skill","metadata":)" + metadata)));
        ASSERT_TRUE(with.has_value()) << metadata;
        auto again = CloudManifest::from_json(*with->to_json());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->tracked_resources[0].metadata, with->tracked_resources[0].metadata) << metadata;
    }
}

TEST(CloudManifestTest, NewManifestRules) {
    EXPECT_EQ(CloudManifest::create("   ", std::nullopt, kDevice).error(),
              AppError::validation("Project identity cannot be empty"));
    EXPECT_EQ(CloudManifest::create("p", std::nullopt, " ").error(),
              AppError::validation("Last Device ID cannot be empty"));
    EXPECT_EQ(CloudManifest::create("p", std::nullopt, "device-1").error(),
              AppError::validation("Last Device ID 'device-1' is not a valid UUID"));
    auto manifest = CloudManifest::create("p", "   ", kDevice);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->schema_version, 1u);
    EXPECT_EQ(manifest->project_name, "");
    EXPECT_EQ(manifest->created_at, manifest->updated_at);
    EXPECT_FALSE(manifest->metadata.has_value());
}

// Many resources at once land as they would one by one: in place over the
// first entry of their path (a listed duplicate stays), new ones appended in
// order, a path repeated in the batch replaced again; a bad one changes nothing.
TEST(CloudManifestTest, UpsertingManyIsUpsertingEachInTurn) {
    testing::ManualClock clock(Timestamp::from_unix(kBase));
    const auto resource = [](std::string path, std::uint64_t size) {
        return *ManifestResource::create(path, ContextResourceType::file(), kHashA, size, Timestamp::from_unix(1));
    };
    auto start = *CloudManifest::create("p", std::nullopt, kDevice, clock);
    start.tracked_resources = {resource("a.md", 1), resource("b.md", 2), resource("a.md", 3), resource("c.md", 4)};
    for (const std::size_t count : {std::size_t{3}, std::size_t{12}}) {
        SCOPED_TRACE(count);
        std::vector<ManifestResource> batch;
        for (std::size_t i = 0; i < count; ++i) {
            const char* paths[] = {"b.md", "new/x.md", "a.md", "new/x.md", "d.md"};
            batch.push_back(resource(i < 5 ? paths[i] : "more/" + std::to_string(i) + ".md", 100 + i));
        }
        CloudManifest one_by_one = start;
        for (const ManifestResource& r : batch) ASSERT_TRUE(one_by_one.upsert_resource(r, clock));
        CloudManifest at_once = start;
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(at_once.upsert_resources(batch, clock));
        one_by_one.updated_at = clock.now();
        EXPECT_EQ(at_once, one_by_one);

        batch.back().hash = "nope";
        CloudManifest refused = start;
        EXPECT_EQ(refused.upsert_resources(batch, clock).error(), AppError::validation("Invalid SHA-256 hash format: 'nope'"));
        EXPECT_EQ(refused, start);
    }
}

TEST(CloudManifestTest, UpsertAndRemove) {
    testing::ManualClock clock(Timestamp::from_unix(kBase));
    auto manifest = *CloudManifest::create("p", std::nullopt, kDevice, clock);
    const auto resource = [](std::string path, std::uint64_t size) {
        return *ManifestResource::create(path, ContextResourceType::file(), kHashA, size, Timestamp::from_unix(1));
    };
    const auto paths = [&] {
        std::vector<std::pair<std::string, std::uint64_t>> out;
        for (const auto& r : manifest.tracked_resources) out.emplace_back(r.relative_path, r.size_bytes);
        return out;
    };

    ASSERT_TRUE(manifest.upsert_resource(resource("a.md", 1), clock));
    ASSERT_TRUE(manifest.upsert_resource(resource("notes/b.md", 2), clock));
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(manifest.upsert_resource(resource("a.md", 3), clock));  // replaced in place
    EXPECT_EQ(paths(), (decltype(paths()){{"a.md", 3}, {"notes/b.md", 2}}));
    EXPECT_EQ(manifest.updated_at, clock.now());

    // A bad resource changes nothing.
    auto bad = resource("c.md", 1);
    bad.hash = "nope";
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(manifest.upsert_resource(bad, clock).error(), AppError::validation("Invalid SHA-256 hash format: 'nope'"));
    bad = resource("c.md", 1);
    bad.relative_path = "../c.md";
    EXPECT_EQ(manifest.upsert_resource(bad, clock).error().code, ErrorCode::SecurityViolation);
    bad.relative_path = "./a.md";
    EXPECT_EQ(manifest.upsert_resource(bad, clock).error().code, ErrorCode::ValidationError);
    EXPECT_EQ(manifest.tracked_resources.size(), 2u);
    EXPECT_EQ(manifest.updated_at, clock.now().plus(std::chrono::seconds(-5)));

    // Removing an unknown path changes nothing; a backslash path finds its normalized entry.
    EXPECT_FALSE(manifest.remove_resource("missing.md", clock));
    EXPECT_EQ(manifest.updated_at, clock.now().plus(std::chrono::seconds(-5)));
    EXPECT_TRUE(manifest.remove_resource("notes\\b.md", clock));
    EXPECT_EQ(paths(), (decltype(paths()){{"a.md", 3}}));
    EXPECT_EQ(manifest.updated_at, clock.now());
    // A path that does not normalize is compared as given.
    manifest.tracked_resources.push_back(resource("x.md", 9));
    manifest.tracked_resources.back().relative_path = "../odd";
    EXPECT_TRUE(manifest.remove_resource("../odd", clock));
    EXPECT_EQ(manifest.tracked_resources.size(), 1u);
}

}  // namespace
}  // namespace quillset
