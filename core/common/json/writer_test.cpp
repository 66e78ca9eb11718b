// test-label: helpers
#include "core/common/json/record.hpp"

#include <gtest/gtest.h>

namespace quillset::json {
namespace {

struct Resource {
    std::string relative_path;
    std::uint64_t size_bytes = 0;
    Timestamp modified_at;
    std::optional<nlohmann::json> metadata;

    bool operator==(const Resource&) const = default;

    static const Record<Resource>& json_record() {
        static const auto record = Record<Resource>("Resource")
                                       .required("relativePath", &Resource::relative_path)
                                       .required("sizeBytes", &Resource::size_bytes)
                                       .required("modifiedAt", &Resource::modified_at)
                                       .optional("metadata", &Resource::metadata, Omit::when_absent);
        return record;
    }
};

struct Manifest {
    std::uint32_t schema_version = 1;
    std::string project_identity;
    std::optional<std::string> project_name;
    Timestamp created_at;
    std::vector<Resource> tracked_resources;
    std::optional<std::map<std::string, std::string>> metadata;

    bool operator==(const Manifest&) const = default;

    static const Record<Manifest>& json_record() {
        static const auto record = Record<Manifest>("Manifest")
                                       .required("schemaVersion", &Manifest::schema_version)
                                       .required("projectIdentity", &Manifest::project_identity)
                                       .optional("projectName", &Manifest::project_name, Omit::when_absent)
                                       .required("createdAt", &Manifest::created_at)
                                       .required("trackedResources", &Manifest::tracked_resources)
                                       .optional("metadata", &Manifest::metadata, Omit::when_absent);
        return record;
    }
};

struct Connection {
    std::string id;
    std::optional<std::string> account_name;
    std::map<std::string, std::string> custom;
    std::filesystem::path folder;

    static const Record<Connection>& json_record() {
        static const auto record = Record<Connection>("Connection")
                                       .required("id", &Connection::id)
                                       .optional("accountName", &Connection::account_name)
                                       .defaulted("custom", &Connection::custom, Omit::when_empty)
                                       .required("folder", &Connection::folder);
        return record;
    }
};

// 2026-03-04T05:06:07Z
const Timestamp kTime = Timestamp::from_unix(1772600767);

Manifest sample_manifest() {
    Manifest manifest;
    manifest.project_identity = "proj";
    manifest.created_at = Timestamp::from_unix(1772600767, 250'000'000);
    nlohmann::json metadata = nlohmann::json::object();
    metadata["c"] = nlohmann::json::array();
    metadata["a"] = nlohmann::json::array({1, 2.5});
    metadata["b"] = nlohmann::json::object();
    manifest.tracked_resources.push_back({"docs/é.md", 12, kTime, metadata});
    manifest.tracked_resources.push_back({"AGENTS.md", 0, kTime, std::nullopt});
    manifest.metadata.emplace();
    return manifest;
}

TEST(JsonWriter, PrettyLayoutIndentsTwoSpacesAndLeavesOutAbsentKeys) {
    EXPECT_EQ(*write_pretty(sample_manifest()),
              "{\n"
              "  \"schemaVersion\": 1,\n"
              "  \"projectIdentity\": \"proj\",\n"
              "  \"createdAt\": \"2026-03-04T05:06:07.250Z\",\n"
              "  \"trackedResources\": [\n"
              "    {\n"
              "      \"relativePath\": \"docs/é.md\",\n"
              "      \"sizeBytes\": 12,\n"
              "      \"modifiedAt\": \"2026-03-04T05:06:07Z\",\n"
              "      \"metadata\": {\n"
              "        \"a\": [\n"
              "          1,\n"
              "          2.5\n"
              "        ],\n"
              "        \"b\": {},\n"
              "        \"c\": []\n"
              "      }\n"
              "    },\n"
              "    {\n"
              "      \"relativePath\": \"AGENTS.md\",\n"
              "      \"sizeBytes\": 0,\n"
              "      \"modifiedAt\": \"2026-03-04T05:06:07Z\"\n"
              "    }\n"
              "  ],\n"
              "  \"metadata\": {}\n"
              "}");
    Manifest bare;
    bare.created_at = kTime;
    EXPECT_EQ(*write_pretty(bare),
              "{\n  \"schemaVersion\": 1,\n  \"projectIdentity\": \"\",\n  \"createdAt\": \"2026-03-04T05:06:07Z\",\n"
              "  \"trackedResources\": []\n}");
}

TEST(JsonWriter, WrittenRecordsReadBackUnchanged) {
    const Manifest manifest = sample_manifest();
    for (const auto& text : {*write_pretty(manifest), *write_compact(manifest)}) {
        const auto back = parse<Manifest>(text);
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(*back, manifest);
    }
}

TEST(JsonWriter, CompactFormWritesNullUnlessLeftOut) {
    Connection connection{"c1", std::nullopt, {}, "/home/u/Cloud"};
    EXPECT_EQ(*write_compact(connection), "{\"id\":\"c1\",\"accountName\":null,\"folder\":\"/home/u/Cloud\"}");
    connection.custom = {{"b", "2"}, {"a", "1"}};
    connection.account_name = "me";
    EXPECT_EQ(*write_compact(connection),
              "{\"id\":\"c1\",\"accountName\":\"me\",\"custom\":{\"a\":\"1\",\"b\":\"2\"},\"folder\":\"/home/u/Cloud\"}");
    EXPECT_EQ(*write_compact(std::vector<Connection>{}), "[]");
    EXPECT_EQ(*write_compact(std::optional<Connection>{}), "null");
}

TEST(JsonWriter, TextsKeepNonAsciiAndEscapeOnlyWhatJsonNeeds) {
    EXPECT_EQ(*write_compact(std::string("q\"b\\ \b\t\n\f\r \x01\x1f\x7f / é \u2028")),
              "\"q\\\"b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f / é \u2028\"");
    // Bytes that are not UTF-8 never make invalid JSON.
    EXPECT_EQ(*write_compact(std::string("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
    EXPECT_EQ(*write_compact(std::map<std::string, int>{{"k\xff", 1}}), "{\"k\xEF\xBF\xBD\":1}");
    Connection connection{"c1", std::nullopt, {}, std::filesystem::path("/tmp/bad\xff")};
    EXPECT_EQ(write_compact(connection).error().message, "path contains invalid UTF-8 characters");
}

TEST(JsonWriter, AnyValuesAndNumbers) {
    const auto sorted = nlohmann::json::parse("{\"z\":1,\"a\":[true,null,-3,1.0,1e20]}");
    EXPECT_EQ(*write_compact(sorted), "{\"a\":[true,null,-3,1.0,1e20],\"z\":1}");
    nlohmann::ordered_json ordered;
    ordered["z"] = 1;
    ordered["a"] = "x";
    Writer writer;
    writer.any(ordered);
    EXPECT_EQ(*std::move(writer).finish(), "{\"z\":1,\"a\":\"x\"}");
    EXPECT_EQ(*write_compact(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(*write_compact(std::int64_t{-5}), "-5");
    EXPECT_EQ(*write_compact(std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
}

}  // namespace
}  // namespace quillset::json
