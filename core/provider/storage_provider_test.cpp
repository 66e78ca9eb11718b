// test-label: provider
#include "core/provider/storage_provider.hpp"

#include <gtest/gtest.h>

#include "core/common/json/codec.hpp"
#include "core/common/json/writer.hpp"

namespace quillset {
namespace {

TEST(ProviderCapabilitiesTest, EachTypeHasItsFixedRowAndJsonForm) {
    struct Row {
        ProviderType type;
        std::string json;
    };
    const std::vector<Row> rows = {
        {ProviderType::GitHub,
         R"({"supportsBatchAtomicCommit":true,"supportsNativeHistory":true,"supportsConcurrencyToken":false,"supportsDirectFileWatch":false})"},
        {ProviderType::GoogleDrive,
         R"({"supportsBatchAtomicCommit":false,"supportsNativeHistory":true,"supportsConcurrencyToken":true,"supportsDirectFileWatch":false})"},
        {ProviderType::ICloudDrive,
         R"({"supportsBatchAtomicCommit":false,"supportsNativeHistory":false,"supportsConcurrencyToken":false,"supportsDirectFileWatch":true})"},
        {ProviderType::Dropbox,
         R"({"supportsBatchAtomicCommit":false,"supportsNativeHistory":true,"supportsConcurrencyToken":true,"supportsDirectFileWatch":false})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(json::write_compact(provider_capabilities(row.type)), row.json) << to_text(row.type);
    }
}

TEST(ConnectionHealthTest, JsonLeavesOutAbsentMessageAndLatency) {
    using enum ConnectionHealthState;
    EXPECT_EQ(json::write_compact(ConnectionHealth{Healthy, std::nullopt, 0}), R"({"state":"healthy","latencyMs":0})");
    EXPECT_EQ(json::write_compact(ConnectionHealth{Error, "gone", std::nullopt}), R"({"state":"error","message":"gone"})");
    EXPECT_EQ(json::write_compact(ConnectionHealth{Disconnected, std::nullopt, std::nullopt}),
              R"({"state":"disconnected"})");
    EXPECT_EQ(json::parse<ConnectionHealth>(R"({"state":"degraded","latencyMs":12})"),
              (ConnectionHealth{Degraded, std::nullopt, 12}));
}

TEST(ProviderNotConnectedErrorTest, NamesTheProvider) {
    EXPECT_EQ(provider_not_connected_error(ProviderType::GitHub), AppError::provider("GitHub provider is not connected"));
    EXPECT_EQ(provider_not_connected_error(ProviderType::GoogleDrive).message,
              "Google Drive provider is not connected");
    EXPECT_EQ(provider_not_connected_error(ProviderType::ICloudDrive).message,
              "iCloud Drive provider is not connected");
    EXPECT_EQ(provider_not_connected_error(ProviderType::Dropbox).message, "Dropbox provider is not connected");
}

TEST(ProjectKeyTest, CanonicalIdentityElseId) {
    Project project;
    project.id = "0b7c6f5e-2a41-4d8e-9c3b-7f1e2d3c4b5a";
    EXPECT_EQ(project_key(project), project.id);
    project.canonical_identity = "github.com/acme/app";
    EXPECT_EQ(project_key(project), "github.com/acme/app");
    // A blank identity names no folder; the id does.
    project.canonical_identity = "  ";
    EXPECT_EQ(project_key(project), project.id);
}

}  // namespace
}  // namespace quillset
