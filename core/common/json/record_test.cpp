// test-label: helpers
#include "core/common/json/record.hpp"

#include <gtest/gtest.h>

namespace quillset::json {
namespace {

// Records of the shapes the provider answers have: required and optional
// keys, flags that default to false, a nested record, any JSON value.
struct Account {
    std::string login;
    std::uint64_t id = 0;
    std::optional<std::string> name;
    std::optional<std::string> avatar_url;
    std::optional<std::string> email;

    // Builds the description on first use and keeps it for the rest of the program. The order of
    // the calls matters twice: it gives each member its place in the array form and decides which
    // missing key is reported first.
    static const Record<Account>& json_record() {
        // The chained calls return a reference to the temporary Record. Plain `auto` copies it
        // before the temporary is destroyed; binding a reference here instead would leave it
        // dangling.
        static const auto record = Record<Account>("Account")
                                       .required("login", &Account::login)
                                       .required("id", &Account::id)
                                       .optional("name", &Account::name)
                                       .optional("avatar_url", &Account::avatar_url)
                                       .optional("email", &Account::email);
        return record;
    }
};

// Flags that a sender may leave out. A missing key keeps the false set here, but a key that is
// present must hold a boolean, so null is refused.
struct Permissions {
    bool admin = false;
    bool push = false;
    bool pull = false;

    static const Record<Permissions>& json_record() {
        static const auto record = Record<Permissions>("Permissions")
                                       .defaulted("admin", &Permissions::admin)
                                       .defaulted("push", &Permissions::push)
                                       .defaulted("pull", &Permissions::pull);
        return record;
    }
};

struct Repository {
    std::uint64_t id = 0;
    std::string full_name;
    // The JSON key is "private", which is a C++ keyword and cannot name a member.
    bool is_private = false;
    // Stays empty both when the key is missing and when it is null, so a reader of this struct
    // cannot tell the two apart.
    std::optional<Permissions> permissions;

    static const Record<Repository>& json_record() {
        static const auto record = Record<Repository>("Repository")
                                       .required("id", &Repository::id)
                                       .required("full_name", &Repository::full_name)
                                       .required("private", &Repository::is_private)
                                       .optional("permissions", &Repository::permissions);
        return record;
    }
};

// Mixes the two ways a key may be absent. In an object all three keys can be left out, but in an
// array `owner` must have a place, even if it holds null, while the two defaulted members after it
// may be cut off.
struct Quota {
    std::optional<Account> owner;
    // Holds any JSON value unconverted: an object, a string or a number is kept as it was parsed.
    std::optional<nlohmann::json> details;
    std::string label;

    static const Record<Quota>& json_record() {
        static const auto record = Record<Quota>("Quota")
                                       .optional("owner", &Quota::owner)
                                       .defaulted("details", &Quota::details)
                                       .defaulted("label", &Quota::label);
        return record;
    }
};

// Gives the error text for a record, or a marker when the text was accepted, so that an unexpected
// success fails the comparison.
template <typename T>
std::string record_error_of(std::string_view text) {
    auto result = parse<T>(text);
    return result ? "(no error)" : result.error().to_string();
}

struct RecordCase {
    std::string text;
    std::string error;
};

// With several keys missing, the first in declared order is named: "{}" lacks both `login` and
// `id` and reports `login`. Missing keys are looked for after the last member has been read, so
// the position is that of the closing brace.
TEST(JsonRecord, ObjectFormMessages) {
    // A duplicate is reported at the end of the repeated key, column 27, before its value is
    // looked at. In the last row the faulty array belongs to an unknown key, so it is skipped
    // rather than stored; that path says "expected value" where a stored array would say "trailing
    // comma".
    const std::vector<RecordCase> cases = {
        {"{}", "missing field `login` at line 1 column 2"},
        {"{\"id\": 1}", "missing field `login` at line 1 column 9"},
        {"{\"login\":\"a\"}", "missing field `id` at line 1 column 13"},
        {"{\"login\":\"a\",\"id\":1,\"login\":\"b\"}", "duplicate field `login` at line 1 column 27"},
        {"{\"login\":\"a\",\"id\":-1}", "invalid value: integer `-1`, expected u64 at line 1 column 20"},
        {"{\"login\":\"a\",\"id\":1.0}", "invalid type: floating point `1.0`, expected u64 at line 1 column 21"},
        {"{\"login\":\"a\",\"id\":1e3}", "invalid type: floating point `1000.0`, expected u64 at line 1 column 21"},
        {"{\"login\":\"a\",\"id\":\"1\"}", "invalid type: string \"1\", expected u64 at line 1 column 21"},
        {"{\"login\":null,\"id\":1}", "invalid type: null, expected a string at line 1 column 13"},
        {"{\"login\":\"a\",\"id\":1} {}", "trailing characters at line 1 column 22"},
        {"{\"login\":\"a\",\"id\":1,}", "trailing comma at line 1 column 21"},
        {"{\"login\":\"a\",\"id\":1", "EOF while parsing an object at line 1 column 19"},
        {"\"a\"", "invalid type: string \"a\", expected struct Account at line 1 column 3"},
        {"{\"login\":\"a\",\"id\":1,\"x\":[1,]}", "expected value at line 1 column 28"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(record_error_of<Account>(c.text), c.error) << c.text;
    }
}

TEST(JsonRecord, UnknownKeysAreSkippedAndNullIsAbsent) {
    // The unknown key "x" comes twice without an error, because duplicates are tracked for
    // declared fields alone. The known keys come out of declared order, so the lookup cannot rely
    // on its guess of the next field and has to search.
    const auto account = parse<Account>(
        "{\"x\": {\"deep\": [[1, {\"y\": null}], \"\\u0041\"]}, \"login\": \"octo\", \"x\": 2,"
        " \"name\": null, \"id\": 7, \"email\": \"o@example.com\"}\n  ");
    ASSERT_TRUE(account) << account.error().to_string();
    EXPECT_EQ(account->login, "octo");
    EXPECT_EQ(account->id, 7U);
    EXPECT_EQ(account->name, std::nullopt);
    EXPECT_EQ(account->avatar_url, std::nullopt);
    EXPECT_EQ(account->email, "o@example.com");
}

TEST(JsonRecord, ArrayFormFollowsDeclaredOrder) {
    // Null takes up a position for an absent optional value, which is how "u" reaches the fourth
    // field, `avatar_url`.
    const auto account = parse<Account>("[\"a\", 1, null, \"u\", null]");
    ASSERT_TRUE(account) << account.error().to_string();
    EXPECT_EQ(account->avatar_url, "u");

    // Too few elements are counted: "[\"a\",1]" runs out at index 2, an optional field, hence
    // length 2. A sixth element is not counted when reading text; the check for the closing
    // bracket meets it and reports trailing characters at its position.
    const std::vector<RecordCase> cases = {
        {"[\"a\",1]", "invalid length 2, expected struct Account with 5 elements at line 1 column 7"},
        {"[\"a\",1,null,null,null,2]", "trailing characters at line 1 column 23"},
        {"[\"a\",1,null,null,null,]", "trailing comma at line 1 column 23"},
        {"[\"a\",1,null,null,null", "EOF while parsing a list at line 1 column 21"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(record_error_of<Account>(c.text), c.error) << c.text;
    }
    // Defaulted fields may be left out of the array; optional ones may not.
    EXPECT_EQ(record_error_of<Quota>("[]"), "invalid length 0, expected struct Quota with 3 elements at line 1 column 2");
    // The null fills `owner`, and the array then ends where the defaulted fields begin, so
    // `details` and `label` keep their initial values.
    const auto quota = parse<Quota>("[null]");
    ASSERT_TRUE(quota);
    EXPECT_FALSE(quota->owner);
    EXPECT_FALSE(quota->details);
    EXPECT_EQ(parse<Permissions>("[true]")->admin, true);
}

TEST(JsonRecord, NestedRecordsDefaultsAndAnyValues) {
    // A missing key and an explicit null must end in the same state.
    EXPECT_FALSE(parse<Repository>("{\"id\":1,\"full_name\":\"a/b\",\"private\":false}")->permissions);
    EXPECT_FALSE(parse<Repository>("{\"id\":1,\"full_name\":\"a/b\",\"private\":false,\"permissions\":null}")->permissions);
    // Giving one flag leaves its two neighbours at false, as the nested record starts from its own
    // defaults.
    const auto repo = parse<Repository>("{\"id\":1,\"full_name\":\"a/b\",\"private\":true,\"permissions\":{\"push\":true}}");
    ASSERT_TRUE(repo);
    EXPECT_TRUE(repo->permissions->push);
    EXPECT_FALSE(repo->permissions->admin);
    EXPECT_FALSE(repo->permissions->pull);
    EXPECT_EQ(record_error_of<Repository>("{\"id\":1,\"full_name\":\"a/b\"}"), "missing field `private` at line 1 column 26");
    // A default stands in for a missing key and not for null, even inside a nested record.
    EXPECT_EQ(record_error_of<Repository>("{\"id\":1,\"full_name\":\"a\",\"private\":true,\"permissions\":{\"push\":null}}"),
              "invalid type: null, expected a boolean at line 1 column 65");
    // Repeated keys are tracked separately for each object being read. The nested duplicate stops
    // reading at once, so the missing `full_name` of the outer record is not mentioned.
    EXPECT_EQ(record_error_of<Repository>("{\"permissions\":{\"admin\":true,\"admin\":true}, \"id\": 1}"),
              "duplicate field `admin` at line 1 column 36");
    // The message names the nested record, although the member is an optional of it.
    EXPECT_EQ(record_error_of<Repository>("{\"permissions\":7}"),
              "invalid type: integer `7`, expected struct Permissions at line 1 column 16");

    const auto list = parse<std::vector<Repository>>("[{\"id\":1,\"full_name\":\"a/b\",\"private\":true}]");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1U);
    EXPECT_EQ(parse<std::vector<Repository>>(" [ ] ")->size(), 0U);
    EXPECT_EQ(record_error_of<std::vector<Repository>>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
    // The first element is complete; the failure of the second fails the whole list.
    EXPECT_EQ(record_error_of<std::vector<Repository>>("[{\"id\":1,\"full_name\":\"a/b\",\"private\":true},{\"id\":2,\"private\":true}]"),
              "missing field `full_name` at line 1 column 66");

    const auto empty = parse<Quota>("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->label, "");
    // Tries an object, a string and a number, and compares with the library's own parse to show
    // that nothing was altered on the way.
    for (const char* details : {"{\"used\": 1}", "\"x\"", "12"}) {
        const auto quota = parse<Quota>(std::string("{\"details\": ") + details + "}");
        ASSERT_TRUE(quota) << details;
        EXPECT_EQ(*quota->details, nlohmann::json::parse(details));
    }
    EXPECT_EQ(record_error_of<Quota>("{\"label\": null}"), "invalid type: null, expected a string at line 1 column 14");
}

// Repeats the opening text and then the closing text. With "{\"k\":" and "}" the innermost key has
// no value, so the result is not valid JSON; it serves just to reach the depth limit, which comes
// first.
std::string nested(std::string_view open, std::string_view close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(JsonRecord, NestingIsLimitedForKeptAndSkippedValues) {
    // The record is the first level, so a kept value may hold 126 more.
    EXPECT_TRUE(parse<Quota>("{\"details\":" + nested("[", "]", 126) + "}"));
    // The prefix {"details": is 11 bytes long and the record uses one level, so the 127th bracket
    // is level 128 and stands at column 11 + 127 = 138.
    EXPECT_EQ(record_error_of<Quota>("{\"details\":" + nested("[", "]", 127) + "}"),
              "recursion limit exceeded at line 1 column 138");
    // A skipped value is counted from itself.
    EXPECT_TRUE(parse<Account>("{\"login\":\"a\",\"id\":1,\"x\":" + nested("[", "]", 127) + "}"));
    // An unknown key's value gets a full 127 levels whatever surrounds it, but a limit still
    // applies, for arrays here and for objects below.
    EXPECT_EQ(parse<Account>("{\"login\":\"a\",\"id\":1,\"x\":" + nested("[", "]", 10'000) + "}").error().message(),
              "recursion limit exceeded");
    EXPECT_EQ(parse<Account>("{\"login\":\"a\",\"id\":1,\"x\":" + nested("{\"k\":", "}", 10'000) + "}").error().message(),
              "recursion limit exceeded");
}

// Values that are already parsed have no line or column, so the messages end without a position.
// Here surplus elements are counted to the end of the array, which gives length 6, where the text
// form stops at the first one.
TEST(JsonRecord, ParsedValuesReportWithoutPositionAndRefuseExtraElements) {
    EXPECT_EQ(from_value<Account>(nlohmann::json::parse("[\"a\",1,null,null,null,2]")).error().to_string(),
              "invalid length 6, expected fewer elements in array");
    EXPECT_EQ(from_value<Account>(nlohmann::json::parse("[\"a\",1]")).error().to_string(),
              "invalid length 2, expected struct Account with 5 elements");
    EXPECT_EQ(from_value<Account>(nlohmann::json::parse("{\"login\":\"a\"}")).error().to_string(), "missing field `id`");
    // The null pointer converts to a JSON null, which is refused as a type before any field is
    // considered.
    EXPECT_EQ(from_value<Account>(nullptr).error().to_string(), "invalid type: null, expected struct Account");
    EXPECT_EQ(from_value<Account>(nlohmann::json::parse("{\"login\":\"a\",\"id\":5}"))->id, 5U);
}

struct Plain {
    std::string a;
    static const Record<Plain>& json_record() {
        // `without_array_form` also returns the Record by reference, so it can end the chain and
        // its setting is part of the copy kept here.
        static const auto record = Record<Plain>("Plain").required("a", &Plain::a).without_array_form();
        return record;
    }
};

TEST(JsonRecord, ArrayFormCanBeRefused) {
    // With the array form off, the opening bracket is not consumed, which leaves the column at 0.
    EXPECT_EQ(record_error_of<Plain>("[\"x\"]"), "invalid type: sequence, expected struct Plain at line 1 column 0");
}

}  // namespace
}  // namespace quillset::json
