// Reading a 1 MiB manifest-shaped document with the strict record reader.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "core/common/json/record.hpp"

namespace {

using namespace quillset;

// Each member takes its value from the JSON key named beside it in json_record(); the spellings
// differ, so size_bytes is read from "sizeBytes".
struct Resource {
    std::string relative_path;
    std::string hash;
    std::uint64_t size_bytes = 0;
    Timestamp modified_at;
    std::optional<nlohmann::json> metadata;

    // The table is built on the first call and kept for the life of the process, so later parses
    // pay only for the lookup and the returned reference stays valid.
    static const json::Record<Resource>& json_record() {
        static const auto record = json::Record<Resource>("Resource")
                                       .required("relativePath", &Resource::relative_path)
                                       .required("hash", &Resource::hash)
                                       .required("sizeBytes", &Resource::size_bytes)
                                       .required("modifiedAt", &Resource::modified_at)
                                       .optional("metadata", &Resource::metadata, json::Omit::when_absent);
        return record;
    }
};

struct Document {
    std::uint32_t schema_version = 0;
    std::string project_identity;
    Timestamp created_at;
    std::vector<Resource> tracked_resources;
    // Holds string values only, while a resource's metadata takes any JSON value; the generated
    // {"origin": "bench"} fits.
    std::optional<std::map<std::string, std::string>> metadata;

    static const json::Record<Document>& json_record() {
        static const auto record = json::Record<Document>("Document")
                                       .required("schemaVersion", &Document::schema_version)
                                       .required("projectIdentity", &Document::project_identity)
                                       .required("createdAt", &Document::created_at)
                                       .required("trackedResources", &Document::tracked_resources)
                                       .optional("metadata", &Document::metadata, json::Omit::when_absent);
        return record;
    }
};

// About 1 MiB of pretty JSON: resources with texts, escapes, non-ASCII
// paths, any-value metadata, and an unknown key the reader skips.
std::string make_document() {
    // The array stays open here; the loop fills it and the last append closes it, so the text is
    // valid JSON only once all three steps have run.
    std::string text = "{\n  \"schemaVersion\": 1,\n  \"projectIdentity\": \"github.com/example/project\",\n"
                       "  \"createdAt\": \"2026-03-04T05:06:07.250Z\",\n  \"trackedResources\": [\n";
    // The loop stops on size, not on a count: no entry is started once the text reaches 1,048,576
    // - 200 = 1,048,376 bytes. The last entry is added whole, so the total lands near 1 MiB rather
    // than exactly on it.
    for (int i = 0; text.size() < (1u << 20) - 200; ++i) {
        // The comma goes before each entry but the first, since JSON allows none after the last.
        if (i > 0) text += ",\n";
        text += fmt::format(
            "    {{\n      \"relativePath\": \".cursor/rules/r\\u00e9gle-{0}.mdc\",\n"
            "      \"hash\": \"sha256:{0:064x}\",\n      \"sizeBytes\": {1},\n"
            "      \"modifiedAt\": \"2026-03-04T05:06:{2:02}.123456Z\",\n"
            "      \"metadata\": {{\"etag\": \"\\\"w/{0}\\\"\", \"lines\": [1, 2, 3], \"ratio\": 0.5}},\n"
            "      \"unknown\": {{\"nested\": [true, false, null, \"x\"]}}\n    }}",
            i, i * 37, i % 60);
    }
    text += "\n  ],\n  \"metadata\": {\"origin\": \"bench\"}\n}";
    return text;
}

void BM_ReadOneMebibyteDocument(benchmark::State& state) {
    // Built before the loop, so generating the text is not timed.
    const std::string text = make_document();
    std::size_t resources = 0;
    for (auto _ : state) {
        auto document = json::parse<Document>(text);
        if (!document) {
            state.SkipWithError(document.error().to_string().c_str());
            return;
        }
        // The document is destroyed at the end of each iteration, so the count is copied out for
        // the counter below.
        resources = document->tracked_resources.size();
        benchmark::DoNotOptimize(document);
    }
    // Total bytes over all iterations, from which the library derives the throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["resources"] = static_cast<double>(resources);
}
BENCHMARK(BM_ReadOneMebibyteDocument)->Unit(benchmark::kMillisecond);

}  // namespace
