// test-label: http
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/json/codec.hpp"
#include "core/provider/oauth/token_responses.hpp"
#include "core/provider/records/answer_reading.hpp"
#include "core/provider/records/drive_about.hpp"
#include "core/provider/records/dropbox_account.hpp"
#include "core/provider/records/github_account.hpp"
#include "testing/json_read_outcome.hpp"

namespace quillset {
namespace {

using testing::read_outcome;

struct Case {
    std::string body;
    std::string expected;
};

template <typename T>
void expect_outcomes(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(read_outcome<T>(c.body), c.expected) << c.body;
}

TEST(GitHubUser, ReadsRequiredAndOptionalFields) {
    const auto user = json::parse<GitHubUser>(R"({"login":"octo","id":7,"name":null})");
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(*user, (GitHubUser{"octo", 7, std::nullopt, std::nullopt, std::nullopt}));

    const auto full = json::parse<GitHubUser>(
        R"( ["octo", 18446744073709551615, " Octo Cat ", "https://a/b.png", "o@example.com"] )" "\n\t");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->id, 18446744073709551615u);
    EXPECT_EQ(full->name, " Octo Cat ");  // texts are kept as received
    EXPECT_EQ(full->email, "o@example.com");
}

TEST(GitHubUser, StrictReadingRules) {
    expect_outcomes<GitHubUser>({
        {R"({})", "missing field `login`"},
        {R"({"login":"a"})", "missing field `id`"},
        {R"({"Login":"a","id":1})", "missing field `login`"},
        {R"({"login":"a","login":"b","id":1})", "duplicate field `login`"},
        {R"({"login":"a","name":null,"name":"x","id":1})", "duplicate field `name`"},
        {R"({"x":1,"login":"a","x":[1,{"y":[]}],"id":1})", "ok"},
        {R"({"login":"a","id":1,"extra":{"deep":[[1,2],{"z":null}]}})", "ok"},
        {R"({"login":"a","id":1,"extra":[1,}]})", "expected value"},
        {R"({"login":"a","id":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"login":"a","id":1.0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"login":"a","id":1e3})", "invalid type: floating point `1000.0`, expected u64"},
        {R"({"login":"a","id":"1"})", "invalid type: string \"1\", expected u64"},
        {R"({"login":"a","id":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"login":null,"id":1})", "invalid type: null, expected a string"},
        {R"({"login":"a","id":1} {})", "trailing characters"},
        {R"({"login":"a","id":1} x)", "trailing characters"},
        {R"(["a",1,null,null,null])", "ok"},
        {R"(["a",1])", "invalid length 2, expected struct GitHubUser with 5 elements"},
        {R"(["a",1,null,null,null,null])", "trailing characters"},
        {R"(["a",1,null,null,null,])", "trailing comma"},
        {R"("octo")", "invalid type: string \"octo\", expected struct GitHubUser"},
        {"", "EOF while parsing a value"},
        {R"({"login":"a","id":1)", "EOF while parsing an object"},
        {R"({"login" "a"})", "expected `:`"},
    });
    // Errors carry where reading stopped.
    EXPECT_EQ(json::parse<GitHubUser>("{\n\"login\":\"a\"}").error().to_string(), "missing field `id` at line 2 column 12");
}

TEST(GitHubRepo, PermissionsDefaultToFalseAndPresenceIsChecked) {
    const std::string base = R"("id":1,"name":"ctx","full_name":"octo/ctx","private":true)";
    const auto permissions = [&](std::string_view extra) {
        auto repo = json::parse<GitHubRepo>("{" + base + std::string(extra) + "}");
        EXPECT_TRUE(repo.has_value()) << extra;
        return repo ? repo->permissions : std::nullopt;
    };
    EXPECT_EQ(permissions(""), std::nullopt);
    EXPECT_EQ(permissions(R"(,"permissions":null)"), std::nullopt);
    EXPECT_EQ(permissions(R"(,"permissions":{})"), (GitHubRepoPermissions{false, false, false}));
    EXPECT_EQ(permissions(R"(,"permissions":{"push":true})"), (GitHubRepoPermissions{false, true, false}));
    EXPECT_EQ(permissions(R"(,"permissions":[true])"), (GitHubRepoPermissions{true, false, false}));

    expect_outcomes<GitHubRepo>({
        {"{" + base + R"(,"permissions":{"push":null}})", "invalid type: null, expected a boolean"},
        {"{" + base + R"(,"permissions":{"admin":true,"admin":true}})", "duplicate field `admin`"},
        {"{" + base + R"(,"permissions":"all"})", "invalid type: string \"all\", expected struct GitHubRepoPermissions"},
        {R"({"id":1,"name":"ctx","full_name":"octo/ctx"})", "missing field `private`"},
        {R"({"private":true})", "missing field `id`"},
        {R"({"id":1,"name":"ctx","full_name":"octo/ctx","private":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"([1,"ctx","octo/ctx",false,null,null,null,null])", "ok"},
        {R"([1,"ctx","octo/ctx",false])", "invalid length 4, expected struct GitHubRepo with 8 elements"},
    });
    const auto repo = json::parse<GitHubRepo>("{" + base + R"(,"default_branch":"main"})");
    ASSERT_TRUE(repo.has_value());
    EXPECT_TRUE(repo->is_private);
    EXPECT_EQ(repo->default_branch, "main");
    EXPECT_EQ(repo->html_url, std::nullopt);
}

TEST(GitHubRepo, ListReadsElementByElementAndFailsAsAWhole) {
    using List = std::vector<GitHubRepo>;
    EXPECT_EQ(json::parse<List>(" [ ] ").value().size(), 0u);
    const auto two = json::parse<List>(
        R"([{"id":2,"name":"b","full_name":"o/b","private":false},[3,"c","o/c",true,null,null,null,null]])");
    ASSERT_TRUE(two.has_value());
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].name, "b");
    EXPECT_EQ((*two)[1].full_name, "o/c");
    // Older answers may lack `full_name`.
    EXPECT_EQ(json::parse<List>(R"([{"id":2,"name":"b","private":false}])").value().at(0).full_name, std::nullopt);
    expect_outcomes<List>({
        {"{}", "invalid type: map, expected a sequence"},
        {R"([{"id":1,"name":"a","full_name":"o/a","private":true},{"id":2,"full_name":"o/b","private":true}])",
         "missing field `name`"},
        {R"([{"id":1,"name":"a","full_name":"o/a","private":true},])", "trailing comma"},
        {"", "EOF while parsing a value"},
    });
}

TEST(GitHubRecords, WriteTheSameKeysInOrderWithAbsentValuesAsNull) {
    const GitHubRepo repo{5, "ctx", "octo/ctx", true, "main", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(json::write_compact(repo).value(),
              R"({"id":5,"name":"ctx","full_name":"octo/ctx","private":true,"default_branch":"main",)"
              R"("description":null,"html_url":null,"permissions":null})");
    const GitHubUser user{"octo", 1, std::nullopt, "https://a", std::nullopt};
    EXPECT_EQ(json::write_compact(user).value(),
              R"({"login":"octo","id":1,"name":null,"avatar_url":"https://a","email":null})");
}

TEST(DriveAbout, UserAndQuotaAreOptional) {
    const auto empty = json::parse<DriveAbout>("{}");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, DriveAbout{});

    const auto user = json::parse<DriveAbout>(R"({"user":{}})");
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->user, DriveAboutUser{});

    for (const std::string quota : {R"({"limit":"100","usage":"5"})", R"("text")", "12.5", "[1,[2]]"}) {
        const auto about = json::parse<DriveAbout>(R"({"storageQuota":)" + quota + "}");
        ASSERT_TRUE(about.has_value()) << quota;
        EXPECT_EQ(about->storageQuota, nlohmann::json::parse(quota));
    }
    expect_outcomes<DriveAbout>({
        {"[]", "invalid length 0, expected struct DriveAbout with 2 elements"},
        {"[null]", "ok"},
        {R"([{"displayName":"Ann"},{"limit":"1"}])", "ok"},
        {R"({"user":"ann"})", "invalid type: string \"ann\", expected struct DriveAboutUser"},
        {R"({"user":{"displayName":1}})", "invalid type: integer `1`, expected a string"},
        {R"(["a","b","c"])", "invalid type: string \"a\", expected struct DriveAboutUser"},
    });
    EXPECT_EQ(json::parse<DriveAbout>("[null]").value(), DriveAbout{});
    const auto array_user = json::parse<DriveAbout>(R"([["Ann","ann@example.com"]])");
    ASSERT_TRUE(array_user.has_value());
    EXPECT_EQ(array_user->user, (DriveAboutUser{"Ann", "ann@example.com", std::nullopt}));
}

TEST(DropboxAccount, NameDisplayNameIsEmptyWhenMissing) {
    const auto name = json::parse<DropboxAccountName>("{}");
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, (DropboxAccountName{std::nullopt, std::nullopt, "", std::nullopt}));
    EXPECT_EQ(json::parse<DropboxAccountName>(R"(["A"])").value().given_name, "A");

    const std::string base = R"("account_id":"dbid:1","name":{"display_name":"Ann"},"email":"a@example.com")";
    const auto account = json::parse<DropboxAccount>("{" + base + R"(,"email_verified":null})");
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->name.display_name, "Ann");
    EXPECT_EQ(account->email_verified, std::nullopt);

    expect_outcomes<DropboxAccountName>({
        {R"({"display_name":null})", "invalid type: null, expected a string"},
        {R"(["a","b","c","d","e"])", "trailing characters"},
    });
    expect_outcomes<DropboxAccount>({
        {R"({"account_id":"x","name":{}})", "missing field `email`"},
        {R"({"account_id":"x","name":null,"email":"e"})", "invalid type: null, expected struct DropboxAccountName"},
        {"{" + base + R"(,"disabled":"no"})", "invalid type: string \"no\", expected a boolean"},
        {R"(["x",{},"e"])", "ok"},
        {R"(["x",{}])", "invalid length 2, expected struct DropboxAccount with 6 elements"},
    });
}

TEST(TokenResponses, PresenceAndNumberRules) {
    const auto google = json::parse<GoogleDriveTokenResponse>(R"({"access_token":"ya29.x","token_type":"Bearer"})");
    ASSERT_TRUE(google.has_value());
    EXPECT_EQ(*google, (GoogleDriveTokenResponse{"ya29.x", "Bearer", std::nullopt, std::nullopt, std::nullopt}));

    expect_outcomes<GoogleDriveTokenResponse>({
        {R"({"access_token":"a","token_type":"b","expires_in":3599})", "ok"},
        {R"({"access_token":"a","token_type":"b","expires_in":null})", "ok"},
        {R"({"access_token":"a","token_type":"b","expires_in":3599.0})",
         "invalid type: floating point `3599.0`, expected u64"},
        {R"({"access_token":"a","token_type":"b","expires_in":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"access_token":"a","token_type":"b","expires_in":"3599"})",
         "invalid type: string \"3599\", expected u64"},
        {R"({"access_token":"a","access_token":"b","token_type":"c"})", "duplicate field `access_token`"},
        {R"({"access_token":"a","token_type":"b","extra":{"n":[1]}})", "ok"},
        {R"({"access_token":"a","token_type":"b"}{})", "trailing characters"},
        {R"(["a","b"])", "invalid length 2, expected struct GoogleDriveTokenResponse with 5 elements"},
        {R"(["a","b",1,null,null])", "ok"},
    });
    expect_outcomes<DropboxTokenResponse>({
        {R"({"access_token":"sl.x"})", "missing field `token_type`"},
        {R"(["a","b"])", "ok"},
        {R"(["a"])", "invalid length 1, expected struct DropboxTokenResponse with 7 elements"},
        {R"(["a","b",60,"r","s","acct","uid","extra"])", "trailing characters"},
    });
    expect_outcomes<DeviceCodeResponse>({
        {R"({"device_code":"d","user_code":"U","verification_uri":"https://v","expires_in":900,"interval":5})", "ok"},
        {R"({"device_code":"d","user_code":"U","verification_uri":"https://v","expires_in":900})",
         "missing field `interval`"},
        {R"({"device_code":"d","user_code":"U","verification_uri":"v","expires_in":null,"interval":5})",
         "invalid type: null, expected u64"},
        {R"(["d","U","v",900])", "invalid length 4, expected struct DeviceCodeResponse with 5 elements"},
    });
    expect_outcomes<DeviceTokenResponse>({
        {"{}", "ok"},
        {"[]", "invalid length 0, expected struct DeviceTokenResponse with 8 elements"},
        {"[null,null,null,null,null,null,null,null]", "ok"},
    });
    const auto pending = json::parse<DeviceTokenResponse>(
        R"({"error":"authorization_pending","error_description":"The authorization request is still pending."})");
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->access_token, std::nullopt);
    EXPECT_EQ(pending->error, "authorization_pending");
}

TEST(ProviderRecords, CallersWrapReadErrorsInTheirOwnMessages) {
    const auto answer = [](std::string body) { return http::HttpResponse{200, {}, std::move(body), std::nullopt, ""}; };
    const auto list = read_repository_list(answer("{}"));
    EXPECT_EQ(list.error().code, ErrorCode::ProviderError);
    EXPECT_EQ(list.error().message,
              "Failed to parse repositories list: error decoding response body: invalid type: map, expected a sequence "
              "at line 1 column 0");
    EXPECT_EQ(read_repository_list(answer(" []")).value().size(), 0u);
    const auto cut = read_created_repository(http::HttpResponse{201, {}, R"({"id")", "connection reset", ""});
    EXPECT_EQ(cut.error().message, "Failed to parse created repository: error decoding response body: connection reset");

    const auto about = read_drive_about("[]");
    EXPECT_EQ(about.error().code, ErrorCode::SerializationError);
    EXPECT_EQ(about.error().message,
              "Failed to deserialize Google Drive response: invalid length 0, expected struct DriveAbout with 2 "
              "elements at line 1 column 2. Body: []");
    EXPECT_TRUE(read_drive_about(R"({"user":{"displayName":"Ann"}})").has_value());

    // Bodies in these messages reach the user and the log, so secrets in them are redacted.
    const std::string secret = "sl." + std::string(40, 'A');
    const auto account = read_dropbox_account(R"({"account_id":"x","access_token":")" + secret + R"("})");
    EXPECT_EQ(account.error().code, ErrorCode::SerializationError);
    EXPECT_THAT(account.error().message, ::testing::StartsWith("Failed to deserialize Dropbox response: missing field `name`"));
    EXPECT_THAT(account.error().message, ::testing::HasSubstr(". Body: {"));
    EXPECT_THAT(account.error().message, ::testing::Not(::testing::HasSubstr(secret)));
}

TEST(ProviderRecords, HostileBodiesFailWithoutCrashing) {
    const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
    EXPECT_EQ(read_outcome<GitHubUser>(R"({"login":"a","id":1,"x":)" + deep + "}"), "recursion limit exceeded");
    EXPECT_EQ(read_outcome<DriveAbout>(R"({"storageQuota":)" + deep + "}"), "recursion limit exceeded");
    EXPECT_NE(read_outcome<std::vector<GitHubRepo>>(deep), "ok");
    const std::string deep_objects = [] {
        std::string text;
        for (int i = 0; i < 10'000; ++i) text += R"({"a":)";
        return text;
    }();
    EXPECT_NE(read_outcome<DropboxAccount>(deep_objects), "ok");
    EXPECT_EQ(read_outcome<GitHubUser>(R"({"login":"a","id":1,"x":"unterminated)"), "EOF while parsing a string");
    EXPECT_NE(read_outcome<GitHubUser>("{\"login\":\"a\xFF\",\"id\":1}"), "ok");
}

}  // namespace
}  // namespace quillset
