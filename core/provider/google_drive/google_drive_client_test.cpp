// test-label: google-drive
// The Drive client against the fake Google Drive and Google's fake token host on loopback.
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/provider/google_drive/google_drive_client.hpp"
#include "testing/google_drive_test_context.hpp"

namespace quillset {
namespace {

using testing::FakeGoogleDrive;
using testing::GoogleDriveTestContext;
using testing::ScriptedResponse;
using Token = GoogleDriveTestContext;

std::vector<long> waits_ms(const testing::RecordingSleeper& sleeper) {
    std::vector<long> waits;
    for (const auto pause : sleeper.pauses()) {
        waits.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()));
    }
    return waits;
}

ScriptedResponse answer(int status, std::string body = "busy") { return ScriptedResponse::text(status, std::move(body)); }

// ---- the three request loops ---------------------------------------------

enum class Loop { Common, Download, Delete };

struct CycleCase {
    const char* name;
    Loop loop;
    std::vector<ScriptedResponse> answers;
    std::size_t sends;
    std::vector<long> waits;
    // Absent: success. Otherwise the kind and the message; a "*" in the
    // message stands for any text.
    std::optional<ErrorCode> code;
    std::string message = {};
    // The failure is the rate-limit kind: the service's allowance ran out.
    bool rate_limited = false;
};

constexpr std::string_view kRecord = R"({"id":"F1","name":"a.md"})";

ScriptedResponse ok() { return ScriptedResponse::json(200, std::string(kRecord)); }

ScriptedResponse with_header(ScriptedResponse response, std::string name, std::string value) {
    response.headers.push_back({std::move(name), std::move(value)});
    return response;
}


TEST(GoogleDriveClientCycle, RetriesWaitsAndMapsEveryOutcome) {
    using enum ErrorCode;
    const std::string api = "Google Drive API error (HTTP ";
    // Back-off with the context's jitter (a quarter second): 1 s, 2 s, 4 s, each plus 250 ms.
    const std::vector<long> backoff = {1250, 2250, 4250};
    const auto drive_error = [](int status, std::string_view reason) { return FakeGoogleDrive::error(status, reason); };
    const std::vector<CycleCase> cases = {
        {"503 then 200", Loop::Common, {answer(503), ok()}, 2, {1250}, std::nullopt},
        {"429 four times", Loop::Common, {answer(429, "b1"), answer(429, "b2"), answer(429, "b3"), answer(429, "b4")},
         4, backoff, ProviderError, api + "429): b4", true},
        {"503, 429, then 200: the back-off doubles", Loop::Common, {answer(503), answer(429), ok()}, 3, {1250, 2250},
         std::nullopt},
        {"429 with Retry-After", Loop::Common, {with_header(answer(429), "Retry-After", "7"), ok()}, 2, {7000},
         std::nullopt},
        {"503 with Retry-After", Loop::Common, {with_header(answer(503), "Retry-After", " 2 "), ok()}, 2, {2000},
         std::nullopt},
        {"Retry-After past the longest wait", Loop::Common, {with_header(answer(429, "slow"), "Retry-After", "600")}, 1,
         {}, ProviderError, api + "429): slow", true},
        {"Retry-After as a date backs off", Loop::Common,
         {with_header(answer(503), "Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"), ok()}, 2, {1250}, std::nullopt},
        {"403 rateLimitExceeded", Loop::Common, {drive_error(403, "rateLimitExceeded"), ok()}, 2, {1250}, std::nullopt},
        {"403 userRateLimitExceeded", Loop::Common, {drive_error(403, "userRateLimitExceeded"), ok()}, 2, {1250},
         std::nullopt},
        {"403 userRateLimitExceeded four times", Loop::Common,
         {drive_error(403, "userRateLimitExceeded"), drive_error(403, "userRateLimitExceeded"),
          drive_error(403, "userRateLimitExceeded"), drive_error(403, "userRateLimitExceeded")},
         4, backoff, ProviderError, api + "403): *", true},
        {"403 quotaExceeded", Loop::Common, {drive_error(403, "quotaExceeded"), ok()}, 2, {1250}, std::nullopt},
        {"403 storageQuotaExceeded: the Drive is full", Loop::Common, {drive_error(403, "storageQuotaExceeded")}, 1, {},
         ProviderError, "Google Drive is full: the account's storage quota is used up; free some space or add "
                        "storage, then sync again (HTTP 403): *"},
        {"403 reason in capitals", Loop::Common, {drive_error(403, "RATELIMITEXCEEDED")}, 1, {}, ProviderError,
         api + "403): *"},
        {"403 insufficientFilePermissions", Loop::Common, {drive_error(403, "insufficientFilePermissions")}, 1, {},
         ProviderError, api + "403): *"},
        {"403 whose message, not reason, names a rate limit", Loop::Common,
         {FakeGoogleDrive::error(403, "insufficientFilePermissions", "not a userRateLimitExceeded")}, 1, {},
         ProviderError, api + "403): *"},
        {"403 rate limit as plain text", Loop::Common, {answer(403, "userRateLimitExceeded")}, 1, {}, ProviderError,
         api + "403): userRateLimitExceeded"},
        {"499", Loop::Common, {answer(499)}, 1, {}, ProviderError, api + "499): busy"},
        {"500 then 200", Loop::Common, {answer(500), ok()}, 2, {1250}, std::nullopt},
        {"599 then 200", Loop::Common, {answer(599), ok()}, 2, {1250}, std::nullopt},
        {"600", Loop::Common, {answer(600)}, 1, {}, ProviderError, api + "600): busy"},
        {"401", Loop::Common, {answer(401, "nope")}, 1, {}, SecurityViolation,
         "Google Drive authentication token expired or invalid (HTTP 401): nope"},
        {"404", Loop::Common, {answer(404, "gone")}, 1, {}, NotFound, "Google Drive resource not found (HTTP 404): gone"},
        {"412", Loop::Common, {answer(412, "moved")}, 1, {}, ConflictError,
         "Google Drive concurrency token mismatch (HTTP 412 Precondition Failed): moved"},
        {"400", Loop::Common, {answer(400, "bad")}, 1, {}, ProviderError, api + "400): bad"},
        {"connection closed unanswered", Loop::Common, {ScriptedResponse::close_without_answer()}, 1, {}, ProviderError,
         "Google Drive get_file_metadata failed: *"},
        {"200 empty", Loop::Common, {ScriptedResponse::json(200, "")}, 1, {}, SerializationError,
         "Failed to deserialize Google Drive response: *. Body: "},
        {"204 empty", Loop::Common, {ScriptedResponse::json(204, "")}, 1, {}, SerializationError,
         "Failed to deserialize Google Drive response: *. Body: "},
        {"200 cut short", Loop::Common, {ScriptedResponse::truncated(200, std::string(kRecord), 8)}, 1, {},
         SerializationError, "Failed to deserialize Google Drive response: *. Body: "},
        {"not JSON", Loop::Common, {FakeGoogleDrive::not_json()}, 1, {}, SerializationError,
         "Failed to deserialize Google Drive response: *. Body: <html><body>Service temporarily unavailable</body></html>"},
        {"10,000 levels deep", Loop::Common, {FakeGoogleDrive::deep_nesting()}, 1, {}, SerializationError,
         "Failed to deserialize Google Drive response: recursion limit exceeded*"},
        {"a record without id", Loop::Common, {FakeGoogleDrive::record_without_id()}, 1, {}, SerializationError,
         "Failed to deserialize Google Drive response: missing field `id`*"},
        {"a record with an empty id", Loop::Common, {ScriptedResponse::json(200, R"({"id":"","name":"a.md"})")}, 1, {},
         ProviderError, R"(Google Drive get_file_metadata answered a file without an id: {"id":"","name":text})"},
        {"a record of another file", Loop::Common,
         {ScriptedResponse::json(200, R"({"id":"F2","name":"a.md","parents":["P"]})")}, 1, {}, ProviderError,
         R"(Google Drive get_file_metadata for file 'F1' answered file 'F2': {"id":text,"name":text,"parents":[1 × text]})"},
        {"invalid UTF-8 error body", Loop::Common, {answer(400, "bad \xff byte")}, 1, {}, ProviderError,
         api + "400): bad \xEF\xBF\xBD byte"},
        {"a token in the body is redacted", Loop::Common, {answer(400, "token ya29.a0AfH6SMBxxxxxxxxxxxxxxxxxxxxxxxx")},
         1, {}, ProviderError, api + "400): token [REDACTED]"},

        {"download 503 four times", Loop::Download, {answer(503, "1"), answer(503, "2"), answer(503, "3"), answer(503, "4")},
         4, backoff, ProviderError, "Google Drive download failed (HTTP 503): 4"},
        {"download 500 then content", Loop::Download, {answer(500), ScriptedResponse::text(200, "hello")}, 2, {1250},
         std::nullopt},
        {"download 429 with Retry-After then content", Loop::Download,
         {with_header(answer(429), "Retry-After", "3"), ScriptedResponse::text(200, "x")}, 2, {3000}, std::nullopt},
        {"download 403 userRateLimitExceeded", Loop::Download,
         {drive_error(403, "userRateLimitExceeded"), ScriptedResponse::text(200, "x")}, 2, {1250}, std::nullopt},
        {"download 403 quotaExceeded", Loop::Download, {drive_error(403, "quotaExceeded")}, 1, {}, ProviderError,
         "Google Drive download failed (HTTP 403): *"},
        {"download 401", Loop::Download, {answer(401, "no")}, 1, {}, SecurityViolation,
         "Google Drive token unauthorized (HTTP 401): no"},
        {"download 404 names the id", Loop::Download, {answer(404, "gone")}, 1, {}, NotFound,
         "Google Drive file 'F/1 ?' not found (HTTP 404)"},
        {"download 412", Loop::Download, {answer(412, "moved")}, 1, {}, ProviderError,
         "Google Drive download failed (HTTP 412): moved"},
        {"download cut short", Loop::Download, {ScriptedResponse::truncated(200, "0123456789", 4)}, 1, {},
         ProviderError, "Failed to read Google Drive download body: *"},
        {"download connection closed", Loop::Download, {ScriptedResponse::close_without_answer()}, 1, {},
         ProviderError, "Google Drive download request failed: *"},

        {"delete 204", Loop::Delete, {ScriptedResponse::text(204, "")}, 1, {}, std::nullopt},
        {"delete 404 counts as deleted", Loop::Delete, {answer(404)}, 1, {}, std::nullopt},
        {"delete 503 four times", Loop::Delete, {answer(503), answer(503), answer(503), answer(503, "last")}, 4,
         backoff, ProviderError, "Google Drive delete failed (HTTP 503): last"},
        {"delete 403 quotaExceeded", Loop::Delete, {drive_error(403, "quotaExceeded")}, 1, {}, ProviderError,
         "Google Drive delete failed (HTTP 403): *"},
        {"delete 403 rateLimitExceeded", Loop::Delete, {drive_error(403, "rateLimitExceeded"), answer(204, "")}, 2,
         {1250}, std::nullopt},
        {"delete 401", Loop::Delete, {answer(401, "no")}, 1, {}, SecurityViolation,
         "Google Drive token unauthorized (HTTP 401): no"},
        {"delete 412", Loop::Delete, {answer(412, "x")}, 1, {}, ProviderError, "Google Drive delete failed (HTTP 412): x"},
        {"delete connection closed", Loop::Delete, {ScriptedResponse::close_without_answer()}, 1, {}, ProviderError,
         "Google Drive delete request failed: *"},
    };
    GoogleDriveTestContext context;
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.name);
        context.drive().clear_requests();
        const std::size_t earlier_pauses = context.sleeper().pauses().size();
        // A fresh client: a fresh connection for every case.
        const GoogleDriveClient client = context.client();
        const std::string id = c.loop == Loop::Download ? "F/1 ?" : "F1";
        const std::string path = c.loop == Loop::Download ? "/drive/v3/files/F%2F1%20%3F" : "/drive/v3/files/F1";
        context.drive().script(c.loop == Loop::Delete ? "DELETE" : "GET", path, c.answers);

        std::optional<AppError> failure;
        switch (c.loop) {
            case Loop::Common:
                if (auto got = client.get_file_metadata(Token::kToken, id); got) {
                    EXPECT_EQ(got->id, "F1");
                } else {
                    failure = got.error();
                }
                break;
            case Loop::Download:
                if (auto got = client.download_file(Token::kToken, id); got) {
                    EXPECT_EQ(*got, c.answers.back().body);
                } else {
                    failure = got.error();
                }
                break;
            case Loop::Delete:
                if (auto got = client.delete_file(Token::kToken, id); !got) failure = got.error();
                break;
        }
        EXPECT_EQ(context.drive().requests().size(), c.sends);
        const std::vector<long> all_waits = waits_ms(context.sleeper());
        EXPECT_EQ(std::vector<long>(all_waits.begin() + static_cast<long>(earlier_pauses), all_waits.end()), c.waits);
        if (!c.code) {
            EXPECT_FALSE(failure.has_value()) << failure->to_string();
            continue;
        }
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->code, *c.code);
        EXPECT_TRUE(testing::matches_wildcard(c.message, failure->message)) << failure->message;
        EXPECT_FALSE(failure->details.has_value());
        EXPECT_EQ(failure->reason == ErrorReason::RateLimited, c.rate_limited);
    }
}

// ---- answers short of success --------------------------------------------------

TEST(GoogleDriveClientAnswers, AFileAnswerWithoutItsIdOrWithAnotherIsNoSuccess) {
    GoogleDriveTestContext context;
    const GoogleDriveClient client = context.client();
    auto& drive = context.drive();
    const std::string root = drive.root_id();
    const std::string existing = drive.add_file("a.md", root, "old");
    const ScriptedResponse no_id = ScriptedResponse::json(200, R"({"id":"","name":"x","mimeType":"text/plain"})");
    const ScriptedResponse other = ScriptedResponse::json(200, R"({"id":"1Other","name":"x"})");
    struct Case {
        const char* name;
        std::string method, path;
        ScriptedResponse answer;
        std::function<Result<DriveFile>()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"create_folder", "POST", "/drive/v3/files", no_id,
         [&] { return client.create_folder(Token::kToken, "f", std::nullopt); },
         R"(Google Drive create_folder answered a file without an id: {"id":"","mimeType":text,"name":text})"},
        {"create_file", "POST", "/upload/drive/v3/files", no_id,
         [&] { return client.create_file(Token::kToken, "b.md", root, "bytes"); },
         R"(Google Drive create_file answered a file without an id: {"id":"","mimeType":text,"name":text})"},
        {"update_file_content without an id", "PATCH", "/upload/drive/v3/files/" + existing, no_id,
         [&] { return client.update_file_content(Token::kToken, existing, "new"); },
         R"(Google Drive update_file_content answered a file without an id: {"id":"","mimeType":text,"name":text})"},
        {"update_file_content of another file", "PATCH", "/upload/drive/v3/files/" + existing, other,
         [&] { return client.update_file_content(Token::kToken, existing, "new"); },
         "Google Drive update_file_content for file '" + existing + R"(' answered file '1Other': {"id":text,"name":text})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drive.clear_requests();
        drive.script(c.method, c.path, {c.answer});
        auto got = c.call();
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().code, ErrorCode::ProviderError);
        EXPECT_EQ(got.error().message, c.message);
        // Nothing went on from the answer: no upload to a file without an id.
        EXPECT_EQ(drive.requests().size(), 1u);
    }
    EXPECT_EQ(drive.tree(), (std::map<std::string, std::string>{{"a.md", "old"}}));
}

TEST(GoogleDriveClientAnswers, ListingsReadOnThroughShortAndEmptyPagesToTheEnd) {
    GoogleDriveTestContext context;
    const GoogleDriveClient client = context.client();
    auto& drive = context.drive();
    const std::string folder = drive.add_folder("box");
    std::vector<std::string> expected;
    for (int i = 0; i < 45; ++i) {
        expected.push_back(fmt::format("f{:02}", i));
        drive.add_file(expected.back(), folder, "x");
    }
    const std::string query = "'" + folder + "' in parents and trashed = false";
    const auto names = [&]() -> std::vector<std::string> {
        auto listed = client.list_all_files(Token::kToken, query, "createdTime asc", 10);
        if (!listed) return {listed.error().to_string()};
        std::vector<std::string> seen;
        for (const DriveFile& file : *listed) seen.push_back(file.name);
        return seen;
    };

    // An empty first page with a next-page token, then a short one: neither is the end.
    drive.script("GET", "/drive/v3/files",
                 {ScriptedResponse::json(200, R"({"files":[],"nextPageToken":"page~0"})"),
                  ScriptedResponse::json(200, R"({"files":[],"nextPageToken":"page~0"})")});
    EXPECT_EQ(names(), expected);
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        drive.answer_uneven_pages(seed);
        drive.clear_requests();
        EXPECT_EQ(names(), expected);
        EXPECT_GT(drive.requests().size(), 5u);
    }

    // A service that never ends its pages is given up on.
    drive.script("GET", "/drive/v3/files",
                 std::vector<ScriptedResponse>(100, ScriptedResponse::json(200, R"({"nextPageToken":"again"})")));
    auto endless = client.list_all_files(Token::kToken, query, std::nullopt, 10);
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error().code, ErrorCode::ProviderError);
    EXPECT_TRUE(endless.error().message.starts_with("Google Drive kept answering pages of the listing ")) << endless.error().message;

    drive.script("GET", "/drive/v3/files", {ScriptedResponse::json(200, R"({"files":[{"id":"","name":"x"}]})")});
    auto without_id = client.list_all_files(Token::kToken, query, std::nullopt, 10);
    ASSERT_FALSE(without_id.has_value());
    EXPECT_EQ(without_id.error().message, "Google Drive list_files answered a file without an id: 'x'");
}

// ---- exact requests -------------------------------------------------------

TEST(GoogleDriveClientRequests, ListingAddressesCarryTheirValuesPercentEncoded) {
    GoogleDriveTestContext context;
    const GoogleDriveClient client = context.client();
    const std::string fixed =
        "/drive/v3/files?fields=files(id,name,parents,mimeType,version,md5Checksum,headRevisionId,createdTime,"
        "modifiedTime,size,trashed),nextPageToken&spaces=drive";
    struct ListCase {
        std::optional<std::string_view> query, order, token;
        std::optional<std::uint32_t> size;
        std::string suffix;
    };
    const std::vector<ListCase> cases = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
        {std::nullopt, std::nullopt, std::nullopt, 0u, "&pageSize=0"},
        {"", "", "", std::nullopt, "&q=&orderBy=&pageToken="},
        {"name = 'a+b é'", "createdTime asc", "page~20", 20u,
         "&q=name%20%3D%20%27a%2Bb%20%C3%A9%27&orderBy=createdTime%20asc&pageToken=page~20&pageSize=20"},
        {R"(name = 'Team\'s Notes')", std::nullopt, "Ab-_9", std::nullopt,
         "&q=name%20%3D%20%27Team%5C%27s%20Notes%27&pageToken=Ab-_9"},
    };
    for (const ListCase& c : cases) {
        context.drive().clear_requests();
        (void)client.list_files(Token::kToken, c.query, c.order, c.token, c.size);
        const auto requests = context.drive().requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, fixed + c.suffix);
        EXPECT_EQ(requests[0].body, "");
    }
    // The fake reads "+" as a space, as Drive does: only the encoded form finds the name.
    context.drive().add_folder("a+b é");
    auto found = client.list_files(Token::kToken, "name = 'a+b é'", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    ASSERT_EQ(found->files.size(), 1u);
    EXPECT_EQ(found->files[0].name, "a+b é");
}

TEST(GoogleDriveClientRequests, FolderAndFileBodiesAreCompactWithSortedKeys) {
    GoogleDriveTestContext context;
    const GoogleDriveClient client = context.client();
    const std::string root = context.drive().root_id();
    const std::string tricky = "q\"b\\é";

    ASSERT_TRUE(client.create_folder(Token::kToken, "top", std::nullopt).has_value());
    (void)client.create_folder(Token::kToken, "x", "");
    auto nested = client.create_folder(Token::kToken, tricky, root);
    ASSERT_TRUE(nested.has_value()) << nested.error().to_string();
    auto created = client.create_file(Token::kToken, tricky, nested->id, "a line\r\n--not the boundary\r\n");
    ASSERT_TRUE(created.has_value()) << created.error().to_string();

    const auto requests = context.drive().requests();
    ASSERT_EQ(requests.size(), 4u);  // a file is made with its content in one request
    const std::string folder_target = "/drive/v3/files?fields=id,name,parents,mimeType,version,headRevisionId,modifiedTime";
    EXPECT_EQ(requests[0].target, folder_target);
    EXPECT_EQ(requests[0].body, R"({"mimeType":"application/vnd.google-apps.folder","name":"top"})");
    EXPECT_EQ(requests[1].body, R"({"mimeType":"application/vnd.google-apps.folder","name":"x","parents":[""]})");
    EXPECT_EQ(requests[2].body, R"({"mimeType":"application/vnd.google-apps.folder","name":"q\"b\\é","parents":[")" +
                                    root + R"("]})");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
    }
    EXPECT_EQ(requests[3].method, "POST");
    EXPECT_EQ(requests[3].target,
              "/upload/drive/v3/files?uploadType=multipart&fields=id,name,parents,mimeType,version,md5Checksum,"
              "headRevisionId,modifiedTime,size");
    const std::string type(requests[3].header("Content-Type").value_or(""));
    ASSERT_TRUE(type.starts_with("multipart/related; boundary=")) << type;
    const std::string boundary = type.substr(type.find('=') + 1);
    EXPECT_EQ(requests[3].body, "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                                    R"({"mimeType":"text/plain","name":"q\"b\\é","parents":[")" + nested->id +
                                    R"("]})" + "\r\n--" + boundary +
                                    "\r\nContent-Type: text/plain\r\n\r\na line\r\n--not the boundary\r\n\r\n--" +
                                    boundary + "--");
    EXPECT_EQ(created->name, tricky);
    EXPECT_FALSE(created->createdTime.has_value());
    EXPECT_EQ(context.drive().item(created->id)->revisions.size(), 1u);
    EXPECT_EQ(client.download_file(Token::kToken, created->id).value_or(""), "a line\r\n--not the boundary\r\n");
}

TEST(GoogleDriveClientRequests, UploadSendsNoPreconditionAndTheSameBodyOnARetry) {
    GoogleDriveTestContext context;
    const GoogleDriveClient client = context.client();
    const std::string id = context.drive().add_file("a.md", context.drive().root_id(), "old");
    context.drive().script("PATCH", "/upload/drive/v3/files/" + id, {answer(429)});

    const std::string content("new\0bytes\xff", 10);
    auto uploaded = client.update_file_content(Token::kToken, id, content);
    ASSERT_TRUE(uploaded.has_value()) << uploaded.error().to_string();
    EXPECT_EQ(uploaded->headRevisionId, context.drive().item(id)->head_revision);
    EXPECT_FALSE(uploaded->trashed.has_value());

    const auto requests = context.drive().requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.target, "/upload/drive/v3/files/" + id +
                                      "?uploadType=media&fields=id,name,parents,mimeType,version,md5Checksum,"
                                      "headRevisionId,modifiedTime,size");
        EXPECT_EQ(request.body, content);
        EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
        EXPECT_FALSE(request.header("If-Match").has_value());
    }
    EXPECT_EQ(context.drive().tree().at("a.md"), content);
}

TEST(GoogleDriveClientRequests, IdsAreOneEncodedPathSegment) {
    GoogleDriveTestContext context;
    const GoogleDriveClient client = context.client();
    (void)client.get_file_metadata(Token::kToken, "a/b c?d");
    (void)client.download_file(Token::kToken, "a/b c?d");
    (void)client.delete_file(Token::kToken, "a/b c?d");
    const auto requests = context.drive().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target,
              "/drive/v3/files/a%2Fb%20c%3Fd?fields=id,name,parents,mimeType,version,md5Checksum,headRevisionId,"
              "modifiedTime,size,trashed");
    EXPECT_EQ(requests[1].target, "/drive/v3/files/a%2Fb%20c%3Fd?alt=media");
    EXPECT_EQ(requests[2].target, "/drive/v3/files/a%2Fb%20c%3Fd");
    EXPECT_EQ(requests[2].method, "DELETE");
}

TEST(GoogleDriveClientRequests, ATokenWithAControlByteSendsNoAuthorization) {
    GoogleDriveTestContext context;
    const GoogleDriveClient client = context.client();
    auto about = client.get_about("abc\ndef");
    ASSERT_FALSE(about.has_value());
    EXPECT_EQ(about.error().code, ErrorCode::SecurityViolation);
    const auto requests = context.drive().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/drive/v3/about?fields=user,storageQuota");
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
    EXPECT_EQ(requests[0].header("User-Agent"), "Quillset/1.0 (Desktop Context Sync)");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");

    const auto headers = drive_auth_headers("tok\xC3\xA9n");
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[2].value, "Bearer tok\xC3\xA9n");
    EXPECT_EQ(drive_auth_headers("a\tb").size(), 3u);
    EXPECT_EQ(drive_auth_headers(std::string("a\x7f", 2)).size(), 2u);
}

// ---- sign-in address and token refresh ------------------------------------

TEST(GoogleDriveClientOAuth, AuthorizationAddressIsExact) {
    const GoogleDriveClient client("https://api.example", "https://token.example",
                                   "https://accounts.example/o/oauth2/v2/auth");
    const PkcePair pair{"verifier-not-sent", "chal-LENGE_09", "st-ate_1"};
    EXPECT_EQ(client.authorization_url("id é", "http://127.0.0.1:5173/callback", pair),
              "https://accounts.example/o/oauth2/v2/auth?client_id=id%20%C3%A9"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5173%2Fcallback&response_type=code"
              "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file%20https%3A%2F%2Fwww.googleapis.com%2Fauth"
              "%2Fuserinfo.email%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.profile"
              "&code_challenge=chal-LENGE_09&code_challenge_method=S256&state=st-ate_1"
              "&access_type=offline&prompt=consent");
    EXPECT_EQ(client.authorization_url("", "", PkcePair{}, std::vector<std::string>{}),
              "https://accounts.example/o/oauth2/v2/auth?client_id=&redirect_uri=&response_type=code&scope="
              "&code_challenge=&code_challenge_method=S256&state=&access_type=offline&prompt=consent");
}

TEST(GoogleDriveClientOAuth, RefreshSendsOneFormAndReadsTheAnswer) {
    GoogleDriveTestContext context;
    const GoogleDriveClient client = context.client();
    const std::string refresh = context.oauth().issue_refresh_token();
    const std::string client_id = context.oauth().options().client_id;

    auto renewed = client.request_token_refresh(client_id, context.oauth().options().client_secret, refresh);
    ASSERT_TRUE(renewed.has_value()) << renewed.error().to_string();
    EXPECT_EQ(renewed->token_type, "Bearer");
    EXPECT_EQ(renewed->expires_in, 3599u);
    EXPECT_FALSE(renewed->refresh_token.has_value());
    EXPECT_TRUE(client.get_about(renewed->access_token).has_value());

    struct FormCase {
        std::optional<std::string> secret;
        std::string body;
    };
    for (const FormCase& c : {FormCase{std::nullopt, "client_id=cid&refresh_token=r+1%2F&grant_type=refresh_token"},
                              FormCase{"s&t", "client_id=cid&refresh_token=r+1%2F&grant_type=refresh_token"
                                              "&client_secret=s%26t"}}) {
        context.oauth().clear_requests();
        context.oauth().script_token_response(ScriptedResponse::json(500, R"({"error":"internal"})"));
        auto failed = client.request_token_refresh("cid", c.secret, "r 1/");
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().code, ErrorCode::SecurityViolation);
        EXPECT_EQ(failed.error().message, R"(Google token refresh failed (HTTP 500): {"error":"internal"})");
        const auto sent = context.oauth().requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].raw.target, "/token");
        EXPECT_EQ(sent[0].raw.body, c.body);
        EXPECT_EQ(sent[0].raw.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(sent[0].raw.header("Accept"), "application/json");
        EXPECT_FALSE(sent[0].raw.header("Authorization").has_value());
    }
    EXPECT_TRUE(context.sleeper().pauses().empty());
}

TEST(GoogleDriveClientOAuth, RefreshFailuresKeepTokensOutOfMessages) {
    GoogleDriveTestContext context;
    const GoogleDriveClient client = context.client();
    struct FailureCase {
        ScriptedResponse answer;
        ErrorCode code;
        std::string message;
    };
    const std::vector<FailureCase> cases = {
        {ScriptedResponse::json(400, R"({"error":"invalid_grant","refresh_token":"1//0gSecretRefreshValue"})"),
         ErrorCode::SecurityViolation,
         R"(Google token refresh failed (HTTP 400): {"error":"invalid_grant","refresh_token":"[REDACTED]"})"},
        {ScriptedResponse::text(200, "<html>ok</html>"), ErrorCode::SerializationError,
         "Failed to parse Google token refresh response: *. Body: <html>ok</html>"},
        {ScriptedResponse::json(200, R"(["ya29.a0AfH6SMBxxxxxxxxxxxxxxxxxxxxxxxx","Bearer",3599,null])"),
         ErrorCode::SerializationError,
         "Failed to parse Google token refresh response: invalid length 4, expected struct GoogleDriveTokenResponse "
         "with 5 elements*. Body: [\"[REDACTED]\",\"Bearer\",3599,null]"},
        {ScriptedResponse::json(200, R"({"access_token":"","token_type":"Bearer","expires_in":3599,)"
                                     R"("refresh_token":"1//0gSecretRefreshValue"})"),
         ErrorCode::ProviderError,
         R"(Google token refresh response carries no access token: )"
         R"({"access_token":"","expires_in":number,"refresh_token":text,"token_type":text})"},
    };
    for (const FailureCase& c : cases) {
        context.oauth().script_token_response(c.answer);
        auto failed = client.request_token_refresh("cid", std::nullopt, "r");
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().code, c.code);
        EXPECT_TRUE(testing::matches_wildcard(c.message, failed.error().message)) << failed.error().message;
    }
    context.oauth().script_token_response(
        ScriptedResponse::json(200, R"(["tok","Bearer",3599,null,"scope"])"));
    auto five = client.request_token_refresh("cid", std::nullopt, "r");
    ASSERT_TRUE(five.has_value()) << five.error().to_string();
    EXPECT_EQ(five->scope, "scope");
}

// ---- the fake through the client -------------------------------------------

TEST(FakeGoogleDriveThroughTheClient, ClientsShareOneDrive) {
    GoogleDriveTestContext context;
    const GoogleDriveClient first = context.client();
    const GoogleDriveClient second = context.drive().client();
    auto folder = first.create_folder(Token::kToken, "shared", std::nullopt);
    ASSERT_TRUE(folder.has_value());
    auto file = second.create_file(Token::kToken, "a.md", folder->id, "hello");
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    EXPECT_EQ(first.download_file(Token::kToken, file->id).value_or(""), "hello");
    EXPECT_EQ(context.drive().tree(), (std::map<std::string, std::string>{{"shared/a.md", "hello"}}));
}

TEST(FakeGoogleDriveThroughTheClient, ListingsContinueByTokenAndHonourFieldsAndClauses) {
    GoogleDriveTestContext context;
    const GoogleDriveClient client = context.client();
    auto& drive = context.drive();
    const std::string folder = drive.add_folder("box");
    for (int i = 0; i < 5; ++i) drive.add_file(fmt::format("f{}", i), folder, "x");
    const std::string trashed = drive.add_file("f-trashed", folder, "x");
    drive.trash(trashed);

    std::vector<std::string> names;
    std::optional<std::string> token;
    const std::string query = "'" + folder + "' in parents and trashed = false";
    do {
        auto page = client.list_files(Token::kToken, query, "createdTime asc", token, 2u);
        ASSERT_TRUE(page.has_value()) << page.error().to_string();
        for (const auto& file : page->files) {
            names.push_back(file.name);
            EXPECT_FALSE(file.etag.has_value());
            EXPECT_TRUE(file.createdTime.has_value());
        }
        token = page->nextPageToken;
    } while (token);
    EXPECT_EQ(names, (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4"}));

    drive.add_foreign_folder("Quillset");
    drive.add_folder("Quillset");
    auto mine = client.list_files(Token::kToken,
                                  "name = 'Quillset' and mimeType = 'application/vnd.google-apps.folder' and "
                                  "'me' in owners",
                                  std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(mine.has_value());
    EXPECT_EQ(mine->files.size(), 1u);
    auto everyone = client.list_files(Token::kToken, "name = 'Quillset'", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(everyone.has_value());
    EXPECT_EQ(everyone->files.size(), 2u);
    auto in_trash = client.list_files(Token::kToken, "'" + folder + "' in parents and trashed = true", std::nullopt,
                                      std::nullopt, std::nullopt);
    ASSERT_TRUE(in_trash.has_value());
    ASSERT_EQ(in_trash->files.size(), 1u);
    EXPECT_EQ(in_trash->files[0].trashed, true);

    for (const std::string bad : {"fullText contains 'x'", "name = 'a\\b'", "name = 'open", "name = 'a' or name = 'b'"}) {
        auto refused = client.list_files(Token::kToken, bad, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_TRUE(refused.error().message.starts_with("Google Drive API error (HTTP 400): ")) << bad;
    }
}

TEST(FakeGoogleDriveThroughTheClient, AFileWhoseCreationFailsIsNeverThere) {
    GoogleDriveTestContext context;
    const GoogleDriveClient client = context.client();
    const std::string root = context.drive().root_id();
    context.drive().script("POST", "/upload/drive/v3/files",
                           {answer(500, "a"), answer(500, "b"), answer(500, "c"), answer(500, "d")});

    auto created = client.create_file(Token::kToken, "manifest.json", root, "{}");
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().code, ErrorCode::ProviderError);
    EXPECT_EQ(created.error().message, "Google Drive API error (HTTP 500): d");
    EXPECT_EQ(context.drive().requests().size(), 4u);
    EXPECT_TRUE(context.drive().named("manifest.json").empty());
}

}  // namespace
}  // namespace quillset
