// test-label: http
#include <gtest/gtest.h>

#include "core/common/json/codec.hpp"
#include "core/provider/github/git_records.hpp"
#include "testing/json_read_outcome.hpp"

namespace quillset {
namespace {

using testing::read_outcome;

TEST(GitRecords, TrailingFieldsMayBeLeftOffTheArrayForm) {
    EXPECT_EQ(read_outcome<GitBlob>(R"(["s"])"), "invalid length 2, expected struct GitBlob with 4 elements");
    const auto blob = json::parse<GitBlob>(R"(["s",3,"YWJj","base64"])");
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(*blob, (GitBlob{"s", 3, "YWJj", "base64"}));

    EXPECT_EQ(json::parse<CreateBlobResponse>(R"(["s"])").value(), (CreateBlobResponse{"s", std::nullopt}));
    EXPECT_EQ(read_outcome<CreateTreeResponse>(R"(["a","b"])"), "trailing characters");
    EXPECT_EQ(read_outcome<CreateTreeResponse>(R"(["a",])"), "trailing comma");
    // `object` is required and last, so a short GitRef array names its position.
    EXPECT_EQ(read_outcome<GitRef>(R"(["refs/heads/main"])"), "invalid length 3, expected struct GitRef with 4 elements");
    const auto ref = json::parse<GitRef>(R"(["refs/heads/main",null,null,["abc","commit"]])");
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(ref->object, (GitRefObject{"abc", "commit", std::nullopt}));
    // The item's sha is optional but not trailing.
    EXPECT_EQ(read_outcome<GitTreeItem>(R"(["a","100644","blob"])"),
              "invalid length 3, expected struct GitTreeItem with 5 elements");
    EXPECT_EQ(read_outcome<GitTreeItem>(R"(["a","100644","blob",null])"), "ok");
    EXPECT_EQ(read_outcome<GitCommitParent>("[]"), "invalid length 0, expected struct GitCommitParent with 1 element");
    EXPECT_EQ(read_outcome<RateLimitResponse>("[]"), "invalid length 0, expected struct RateLimitResponse with 1 element");
}

TEST(GitRecords, TreeCommitAndRefObjectForms) {
    const auto tree = json::parse<GitTree>(R"({"sha":"t1"})");
    ASSERT_TRUE(tree.has_value());
    EXPECT_TRUE(tree->tree.empty());
    EXPECT_EQ(tree->truncated, std::nullopt);
    EXPECT_EQ(read_outcome<GitTree>(R"({"sha":"t1","tree":null})"), "invalid type: null, expected a sequence");
    EXPECT_EQ(read_outcome<GitTree>(R"({"sha":"t1","tree":[],"tree":[]})"), "duplicate field `tree`");

    const auto listed = json::parse<GitTree>(
        R"({"sha":"t1","url":"u","tree":[{"path":"projects/p/manifest.json","mode":"100644","type":"blob",)"
        R"("sha":"b1","size":42,"url":"u"},{"path":"projects","mode":"040000","type":"tree","sha":"t2"},)"
        R"({"path":"x","mode":"160000","type":"commit"}],"truncated":true})");
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->tree.size(), 3u);
    EXPECT_EQ(listed->tree[0], (GitTreeItem{"projects/p/manifest.json", "100644", "blob", "b1", 42}));
    EXPECT_EQ(listed->tree[2].sha, std::nullopt);
    EXPECT_EQ(listed->tree[2].size, std::nullopt);
    EXPECT_EQ(listed->truncated, true);
    EXPECT_EQ(read_outcome<GitTree>(R"({"sha":"t","tree":[{"path":"a","mode":"100644"}]})"), "missing field `type`");

    const auto commit = [](std::string_view parents) {
        return json::parse<GitCommit>(R"({"sha":"c1","tree":{"sha":"t1"},"message":"m")" + std::string(parents) + "}");
    };
    EXPECT_EQ(commit("").value().parents, std::nullopt);
    EXPECT_EQ(commit(R"(,"parents":null)").value().parents, std::nullopt);
    EXPECT_EQ(commit(R"(,"parents":[])").value().parents, std::vector<GitCommitParent>{});
    EXPECT_EQ(commit(R"(,"parents":[{"sha":"p1","url":"u"}])").value().parents,
              (std::vector<GitCommitParent>{{"p1"}}));
    EXPECT_EQ(read_outcome<GitCommit>(R"({"sha":"c1"})"), "missing field `tree`");

    // Only the core window of the rate limit is read; the others are skipped.
    const auto limits = json::parse<RateLimitResponse>(
        R"({"resources":{"search":{"limit":30},"core":{"limit":5000,"remaining":4999,"reset":1700000000,"used":1}},)"
        R"("rate":{"limit":5000}})");
    ASSERT_TRUE(limits.has_value());
    EXPECT_EQ(limits->resources.core, (GitHubRateLimitCore{5000, 4999, 1700000000, 1}));
    // Older answers have no `used`; nothing reads it.
    EXPECT_EQ(json::parse<RateLimitResponse>(R"({"resources":{"core":{"limit":1,"remaining":0,"reset":2}}})")
                  .value()
                  .resources.core,
              (GitHubRateLimitCore{1, 0, 2, std::nullopt}));
    EXPECT_EQ(read_outcome<RateLimitResponse>(R"({"resources":{"core":{"limit":1,"remaining":1}}})"),
              "missing field `reset`");
}

TEST(GitRecords, WholeBodyRules) {
    EXPECT_EQ(read_outcome<CreateCommitResponse>(R"({"sha":"c"})" " \r\n\t"), "ok");
    EXPECT_EQ(read_outcome<CreateCommitResponse>(R"({"sha":"c"}x)"), "trailing characters");
    EXPECT_EQ(read_outcome<CreateCommitResponse>(""), "EOF while parsing a value");
    EXPECT_EQ(read_outcome<CreateCommitResponse>("null"), "invalid type: null, expected struct CreateCommitResponse");
    EXPECT_EQ(json::parse<CreateCommitResponse>("{\"sha\":\"c\"}\n}").error().to_string(),
              "trailing characters at line 2 column 1");
}

}  // namespace
}  // namespace quillset
