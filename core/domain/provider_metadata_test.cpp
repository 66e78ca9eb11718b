// test-label: records
#include "core/domain/provider_metadata.hpp"

#include <gtest/gtest.h>

namespace quillset {
namespace {

TEST(ProviderMetadataTest, ReadAndWrite) {
    auto empty = ProviderMetadata::from_json(" {} ");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, ProviderMetadata{});
    EXPECT_EQ(empty->to_json_text(), "{}");

    // A repeated key inside "custom" keeps its last value, so "a" ends as "3". A null text reads
    // as absent, and the unknown member is skipped.
    auto read = ProviderMetadata::from_json(
        R"({"custom":{"b":"2","a":"1","a":"3"},"remoteEtag":null,"unknown":[1],"remoteNodeId":"n1","providerType":"github"})");
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(read->provider_type, "github");
    EXPECT_FALSE(read->remote_etag.has_value());
    EXPECT_EQ(read->custom, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
    // Members come out in the record's order and custom keys in the map's sorted order, whatever
    // the input order was.
    EXPECT_EQ(read->to_json_text(), R"({"providerType":"github","remoteNodeId":"n1","custom":{"a":"3","b":"2"}})");

    // The values are matched by position, and four fields share one type, so reordering them in
    // the struct would still compile but shift the texts.
    ProviderMetadata full{"dropbox", "rev1", "etag", "id:1", {}};
    EXPECT_EQ(full.to_json_text(),
              R"({"providerType":"dropbox","remoteVersionId":"rev1","remoteEtag":"etag","remoteNodeId":"id:1"})");
    EXPECT_EQ(ProviderMetadata::from_json(full.to_json_text()), full);
}

TEST(ProviderMetadataTest, RefusedTexts) {
    struct Case {
        std::string text, details;
    };
    // Null is accepted for an optional text but not for "custom" or a value inside it. A repeated
    // member fails, although a repeated custom key does not.
    for (const auto& [text, details] : std::vector<Case>{
             {R"({"custom":{"k":1}})", "invalid type: integer `1`, expected a string"},
             {R"({"custom":null})", "invalid type: null, expected a map"},
             {R"({"custom":{"k":null}})", "invalid type: null, expected a string"},
             {R"({"remoteEtag":"a","remoteEtag":"b"})", "duplicate field `remoteEtag`"},
             {R"({"remoteEtag":7})", "invalid type: integer `7`, expected a string"},
             {R"({} {})", "trailing characters"},
             {"", "EOF while parsing a value"},
         }) {
        auto read = ProviderMetadata::from_json(text);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error().code, ErrorCode::SerializationError);
        // Compares only the start of the details, leaving whatever the reader appends unchecked.
        EXPECT_TRUE(read.error().details.value_or("").starts_with(details))
            << text << ": " << read.error().details.value_or("");
    }
}

}  // namespace
}  // namespace quillset
