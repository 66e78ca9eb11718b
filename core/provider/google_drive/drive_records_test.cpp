// test-label: google-drive
#include <gtest/gtest.h>

#include "core/provider/google_drive/drive_records.hpp"
#include "core/provider/records/answer_reading.hpp"

namespace quillset {
namespace {

struct FileCase {
    const char* name;
    std::string body;
    // Empty: the read must fail.
    std::optional<DriveFile> expected;
    // A part of the failure's message, when it fails.
    std::string failure = {};
};

DriveFile file(std::string id, std::string name) { return DriveFile{.id = std::move(id), .name = std::move(name)}; }

DriveFile with(DriveFile base, auto change) {
    change(base);
    return base;
}

TEST(DriveFileRecord, ReadsTheTableOfAnswers) {
    const std::vector<FileCase> cases = {
        {"only id and name", R"({"id":"a","name":"b"})", file("a", "b")},
        {"every field",
         R"({"id":"a","name":"b","mimeType":"text/plain","parents":["p1","p2"],"etag":"e","version":"7",)"
         R"("md5Checksum":"m","headRevisionId":"r","createdTime":"c","modifiedTime":"t","size":"3","trashed":false})",
         DriveFile{"a", "b", "text/plain", std::vector<std::string>{"p1", "p2"}, "e", LenientText{"7"}, "m", "r", "c",
                   "t", LenientText{"3"}, false}},
        {"size as a string", R"({"id":"a","name":"b","size":"1024"})",
         with(file("a", "b"), [](DriveFile& f) { f.size = LenientText{"1024"}; })},
        {"size as a number", R"({"id":"a","name":"b","size":1024})",
         with(file("a", "b"), [](DriveFile& f) { f.size = LenientText{"1024"}; })},
        {"negative integer", R"({"id":"a","name":"b","version":-5})",
         with(file("a", "b"), [](DriveFile& f) { f.version = LenientText{"-5"}; })},
        {"number with exponent", R"({"id":"a","name":"b","version":1e3})",
         with(file("a", "b"), [](DriveFile& f) { f.version = LenientText{"1000.0"}; })},
        {"size as true", R"({"id":"a","name":"b","size":true})",
         with(file("a", "b"), [](DriveFile& f) { f.size = LenientText{"true"}; })},
        {"size as an object", R"({"id":"a","name":"b","size":{"x": [1, 2]}})",
         with(file("a", "b"), [](DriveFile& f) { f.size = LenientText{R"({"x":[1,2]})"}; })},
        {"version null", R"({"id":"a","name":"b","version":null,"parents":null,"trashed":null})", file("a", "b")},
        {"empty parents", R"({"id":"a","name":"b","parents":[]})",
         with(file("a", "b"), [](DriveFile& f) { f.parents = std::vector<std::string>{}; })},
        {"unknown keys, nested and repeated", R"({"x":{"y":[1,{"z":null}]},"id":"a","x":1,"name":"b","Name":"c"})",
         file("a", "b")},
        {"array of two strings", R"(["a","b"])", file("a", "b")},
        {"trailing white space", "{\"id\":\"a\",\"name\":\"b\"} \r\n\t", file("a", "b")},
        {"missing both", R"({"mimeType":"x"})", std::nullopt, "missing field `id`"},
        {"missing name", R"({"id":"a"})", std::nullopt, "missing field `name`"},
        {"ID in capitals", R"({"ID":"a","name":"b"})", std::nullopt, "missing field `id`"},
        {"id twice with one value", R"({"id":"a","id":"a","name":"b"})", std::nullopt, "duplicate field `id`"},
        {"id null", R"({"id":null,"name":"b"})", std::nullopt, "invalid type"},
        {"name as a number", R"({"id":"a","name":5})", std::nullopt, "invalid type"},
        {"parents holding a number", R"({"id":"a","name":"b","parents":["p",1]})", std::nullopt, "invalid type"},
        {"parents holding null", R"({"id":"a","name":"b","parents":[null]})", std::nullopt, "invalid type"},
        {"trashed as text", R"({"id":"a","name":"b","trashed":"no"})", std::nullopt, "invalid type"},
        {"malformed unknown value", R"({"x":[1,,2],"id":"a","name":"b"})", std::nullopt, ""},
        {"array of one", R"(["a"])", std::nullopt, "invalid length 1, expected struct DriveFile with 12 elements"},
        {"empty array", R"([])", std::nullopt, "invalid length 0, expected struct DriveFile with 12 elements"},
        {"thirteen elements", R"(["a","b",null,null,null,null,null,null,null,null,null,null,null])", std::nullopt, ""},
        {"a string", R"("a")", std::nullopt, "expected struct DriveFile"},
        {"other trailing characters", R"({"id":"a","name":"b"} x)", std::nullopt, "trailing characters"},
        {"empty body", "", std::nullopt, "EOF"},
        {"deep nesting under an unknown key", R"({"id":"a","name":"b","x":)" + std::string(200, '[') +
                                                  std::string(200, ']') + "}",
         std::nullopt, "recursion limit exceeded"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_drive_answer<DriveFile>(c.body);
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << read.error().message;
            EXPECT_EQ(*read, *c.expected);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().code, ErrorCode::SerializationError);
            EXPECT_TRUE(read.error().message.starts_with("Failed to deserialize Google Drive response: "));
            EXPECT_NE(read.error().message.find(c.failure), std::string::npos) << read.error().message;
        }
    }
}

TEST(DriveFileListRecord, ReadsPagesAndRefusesNullFiles) {
    auto missing = read_drive_answer<DriveFileList>(R"({"nextPageToken":null})");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, DriveFileList{});

    auto page = read_drive_answer<DriveFileList>(R"({"files":[{"id":"1","name":"a"},["2","b"]],"nextPageToken":"n"})");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, (DriveFileList{{file("1", "a"), file("2", "b")}, "n"}));

    for (const std::string body : {R"({"files":null})", R"({"files":[{"id":"1","name":"a"},"x"]})",
                                   R"({"files":[],"files":[]})", R"({"files":[{"id":"1"}]})"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(read_drive_answer<DriveFileList>(body).has_value());
    }
}

}  // namespace
}  // namespace quillset
