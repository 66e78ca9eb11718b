// test-label: helpers
#include "core/common/json/enums.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace quillset::json {
namespace {

// Four values, enough to show the "expected one of" wording of the unknown-variant message.
enum class Provider { github, google_drive, icloud_drive, dropbox };
// Two values, for which that message reads "expected `app` or `global`" instead.
enum class Scope { app, global };
enum class Ingest { prompt_always, apply_to_local, app_preview_only };

// Found by argument-dependent lookup through EnumTag<Provider>, so it has to stand in the
// namespace of the enumeration. The static table is built on the first call and outlives it, which
// the returned reference needs.
const EnumTexts<Provider>& json_enum_texts(EnumTag<Provider>) {
    static const EnumTexts<Provider> texts{{Provider::github, "github"},
                                           {Provider::google_drive, "google_drive"},
                                           {Provider::icloud_drive, "icloud_drive"},
                                           {Provider::dropbox, "dropbox"}};
    return texts;
}

const EnumTexts<Scope>& json_enum_texts(EnumTag<Scope>) {
    static const EnumTexts<Scope> texts{{Scope::app, "app"}, {Scope::global, "global"}};
    return texts;
}

// The first list gives the one text written for a value, the second the texts accepted on reading.
// The second list's order is also the order in which the unknown-variant message names them.
const EnumTexts<Ingest>& json_enum_texts(EnumTag<Ingest>) {
    static const EnumTexts<Ingest> texts{
        {{Ingest::prompt_always, "prompt_always"},
         {Ingest::apply_to_local, "apply_to_local"},
         {Ingest::app_preview_only, "app_preview_only"}},
        {{Ingest::prompt_always, "PromptAlways"}, {Ingest::prompt_always, "promptAlways"},
         {Ingest::prompt_always, "prompt_always"}, {Ingest::apply_to_local, "ApplyToLocal"},
         {Ingest::apply_to_local, "applyToLocal"}, {Ingest::apply_to_local, "apply_to_local"},
         {Ingest::app_preview_only, "AppPreviewOnly"}, {Ingest::app_preview_only, "appPreviewOnly"},
         {Ingest::app_preview_only, "app_preview_only"}}};
    return texts;
}

// A policy tagged by "type", one variant carrying a field.
struct Policy {
    // The order must match the name lists in Codec<Policy>, which converts between a position and
    // a Kind by casting.
    enum class Kind { manual, interval, immediate };
    Kind kind = Kind::manual;
    std::uint64_t seconds = 0;
    bool operator==(const Policy&) const = default;
};

// A kind with six unit values and one carrying its own text.
struct Kind {
    // The active alternative is part of the value: a unit "rule" and a custom text "rule" compare
    // unequal. The view refers to a string literal from kKindNames, so it does not dangle.
    std::variant<std::string_view, std::string> value;  // unit text, or the custom text
    bool operator==(const Kind&) const = default;
};

const std::vector<std::string_view> kKindNames = {"file", "rule", "prompt", "skill", "session", "conversation", "custom"};

}  // namespace

// The unnamed namespace is closed around the specialization because it must be declared in a
// namespace that encloses the Codec template. It also has to come before the first use of
// Codec<Policy>.
template <>
struct Codec<Policy> {
    static bool read(Reader& reader, Policy& out) {
        return read_tagged(reader, "Policy", {"manual", "interval", "immediate"},
                           [&](std::size_t variant, const VariantContent& content) {
                               out.kind = static_cast<Policy::Kind>(variant);
                               // The other variants return without looking at the content, so
                               // extra keys or elements are accepted and seconds keeps the value
                               // it had, 0 for a fresh Policy.
                               if (out.kind != Policy::Kind::interval) return true;
                               // For an object the key is looked up by name; for an array the
                               // single element after the tag is taken, and the expectation text
                               // is used if there are more or fewer.
                               return content.read_field(reader, "seconds", "struct variant Policy::Interval with 1 element",
                                                         out.seconds);
                           });
    }
    static void write(Writer& writer, const Policy& value) {
        writer.begin_object();
        writer.key("type");
        // Indexed by the numeric value of kind, so the texts must stay in the order of
        // Policy::Kind and of the names used for reading.
        writer.string(std::array{"manual", "interval", "immediate"}[static_cast<int>(value.kind)]);
        if (value.kind == Policy::Kind::interval) {
            writer.key("seconds");
            writer.unsigned_integer(value.seconds);
        }
        writer.end_object();
    }
};

template <>
struct Codec<Kind> {
    static bool read(Reader& reader, Kind& out) {
        std::size_t index = 0;
        std::optional<nlohmann::json> content;
        if (!read_external_variant(reader, kKindNames, index, content)) return false;
        // Compared by text rather than position, so reordering kKindNames does not break the
        // choice. A unit name stores its view and then accepts absent or null content.
        if (kKindNames[index] != "custom") {
            out.value = kKindNames[index];
            return expect_unit_content(reader, content);
        }
        std::string custom;
        // The bare string "custom" has no content and fails here; the object form must hold a
        // string.
        if (!read_newtype_content(reader, content, custom)) return false;
        out.value = std::move(custom);
        return true;
    }
    static void write(Writer& writer, const Kind& value) {
        // The alternative held decides the form: a unit is written as a plain string, a custom
        // text as an object with one key.
        if (const auto* unit = std::get_if<std::string_view>(&value.value)) {
            writer.string(*unit);
            return;
        }
        writer.begin_object();
        writer.key("custom");
        writer.string(std::get<std::string>(value.value));
        writer.end_object();
    }
};

namespace {

// Returns the message without its position, so the tables below need not count columns. An input
// that is unexpectedly accepted yields "(no error)", which matches none of the expected messages.
template <typename T>
std::string enum_error_of(std::string_view text) {
    auto result = parse<T>(text);
    return result ? "(no error)" : result.error().message();
}

TEST(JsonEnums, UnitValuesReadFromTextOrSingleKeyObject) {
    EXPECT_EQ(parse<Provider>("\"google_drive\"").value(), Provider::google_drive);
    EXPECT_EQ(parse<Provider>("{\"github\": null}").value(), Provider::github);
    EXPECT_EQ(*write_compact(Provider::icloud_drive), "\"icloud_drive\"");
    EXPECT_EQ(enum_text(Scope::global), "global");

    // Covers a wrong name in both forms, content on a unit variant, objects with zero and two
    // keys, and values that are neither string nor object.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"GitHub\"", "unknown variant `GitHub`, expected one of `github`, `google_drive`, `icloud_drive`, `dropbox`"},
        {"{\"GitHub\": null}", "unknown variant `GitHub`, expected one of `github`, `google_drive`, `icloud_drive`, `dropbox`"},
        {"{\"github\": 1}", "invalid type: integer `1`, expected unit"},
        {"{}", "invalid value: map, expected map with a single key"},
        {"{\"github\": null, \"dropbox\": null}", "invalid value: map, expected map with a single key"},
        {"1", "invalid type: integer `1`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
        {"[\"github\"]", "invalid type: sequence, expected string or map"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(enum_error_of<Provider>(text), message) << text;
    }
    EXPECT_EQ(enum_error_of<Scope>("\"Global\""), "unknown variant `Global`, expected `app` or `global`");
    EXPECT_EQ(parse<Scope>(" \"app\" ").value(), Scope::app);
    // The position is that of the closing quote: two quotes and six letters make column 8.
    EXPECT_EQ(parse<Provider>("\"GitHub\"").error().to_string(),
              "unknown variant `GitHub`, expected one of `github`, `google_drive`, `icloud_drive`, `dropbox` at line 1 column 8");
}

TEST(JsonEnums, AcceptedAliasesAreReadButNeverWritten) {
    for (const char* text : {"\"PromptAlways\"", "\"promptAlways\"", "\"prompt_always\""}) {
        EXPECT_EQ(parse<Ingest>(text).value(), Ingest::prompt_always) << text;
    }
    // Reads an alias and writes the value back, which gives the canonical text and not the alias.
    EXPECT_EQ(*write_compact(parse<Ingest>("\"appPreviewOnly\"").value()), "\"app_preview_only\"");
    // Listed aliases are the only other spellings; there is no general case folding.
    EXPECT_EQ(enum_error_of<Ingest>("\"PROMPT_ALWAYS\""),
              "unknown variant `PROMPT_ALWAYS`, expected one of `PromptAlways`, `promptAlways`, `prompt_always`, "
              "`ApplyToLocal`, `applyToLocal`, `apply_to_local`, `AppPreviewOnly`, `appPreviewOnly`, `app_preview_only`");
}

TEST(JsonEnums, TaggedValuesReadTheirTagAndContent) {
    // The unknown key label is ignored, while seconds is converted and kept.
    EXPECT_EQ(parse<Policy>("{\"type\":\"interval\",\"seconds\":900,\"label\":\"x\"}").value(),
              (Policy{Policy::Kind::interval, 900}));
    // The tag comes last here, so seconds is read before the variant is known. Comparing with
    // Policy{} shows that the 900 was dropped and not stored.
    EXPECT_EQ(parse<Policy>("{\"seconds\":900,\"type\":\"manual\"}").value(), Policy{});
    // The string would be refused as a u64, but an immediate policy never converts it.
    EXPECT_EQ(parse<Policy>("{\"type\":\"immediate\",\"seconds\":\"ignored\"}")->kind, Policy::Kind::immediate);
    EXPECT_EQ(parse<Policy>("[\"interval\", 300]").value(), (Policy{Policy::Kind::interval, 300}));
    EXPECT_EQ(parse<Policy>("[\"manual\", 1, 2]").value(), Policy{});
    // Repeated keys other than the tag pass for a variant that reads no field; the table below has
    // the same repeat failing for interval.
    EXPECT_EQ(parse<Policy>("{\"type\":\"manual\",\"seconds\":1,\"seconds\":2,\"x\":1,\"x\":2}").value(), Policy{});

    // The lengths in the array messages count the elements after the tag, so ["interval"] has
    // length 0 and ["interval", 1, 2] has length 2. Both an empty object and an empty array report
    // the tag as missing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"type\":\"Manual\"}", "unknown variant `Manual`, expected one of `manual`, `interval`, `immediate`"},
        {"{\"type\":\"interval\"}", "missing field `seconds`"},
        {"{\"type\":\"interval\",\"seconds\":-1}", "invalid value: integer `-1`, expected u64"},
        {"{\"type\":\"interval\",\"seconds\":1.5}", "invalid type: floating point `1.5`, expected u64"},
        {"[\"interval\"]", "invalid length 0, expected struct variant Policy::Interval with 1 element"},
        {"[\"interval\", 1, 2]", "invalid length 2, expected struct variant Policy::Interval with 1 element"},
        {"{}", "missing field `type`"},
        {"[]", "missing field `type`"},
        {"{\"type\":\"manual\",\"type\":\"manual\"}", "duplicate field `type`"},
        {"{\"type\":\"interval\",\"seconds\":1,\"seconds\":2}", "duplicate field `seconds`"},
        {"{\"type\":1}", "invalid type: integer `1`, expected variant identifier"},
        {"null", "invalid type: null, expected internally tagged enum Policy"},
        {"\"manual\"", "invalid type: string \"manual\", expected internally tagged enum Policy"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(enum_error_of<Policy>(text), message) << text;
    }
    // A failure of the content is placed after the whole value.
    EXPECT_EQ(parse<Policy>("{\"type\":\"interval\"}").error().to_string(), "missing field `seconds` at line 1 column 19");
    // The same failure through from_value has no line or column, because the input is an already
    // parsed value and not the caller's text.
    EXPECT_EQ(from_value<Policy>(nlohmann::json::parse("{\"type\":\"interval\"}")).error().to_string(),
              "missing field `seconds`");

    // Written and read back, an interval keeps its seconds, and the tag is written before the
    // field.
    const Policy interval{Policy::Kind::interval, 300};
    EXPECT_EQ(*write_compact(interval), "{\"type\":\"interval\",\"seconds\":300}");
    EXPECT_EQ(parse<Policy>(*write_compact(interval)).value(), interval);
}

TEST(JsonEnums, NewtypeVariantCarriesItsOwnText) {
    const Kind custom{std::string("team notes")};
    EXPECT_EQ(*write_compact(custom), "{\"custom\":\"team notes\"}");
    EXPECT_EQ(parse<Kind>(*write_compact(custom)).value(), custom);
    // A custom text equal to a unit name stays custom, because the key and not the text selects
    // the variant.
    EXPECT_EQ(parse<Kind>("{\"custom\":\"rule\"}").value(), Kind{std::string("rule")});
    EXPECT_EQ(parse<Kind>("\"rule\"").value(), Kind{std::string_view("rule")});
    // The object form with null content gives the same value as the plain string.
    EXPECT_EQ(parse<Kind>("{\"rule\":null}").value(), Kind{std::string_view("rule")});

    // The two kinds of variant fail in opposite ways: custom without content is refused, and so is
    // a unit variant with content that is not null.
    EXPECT_EQ(enum_error_of<Kind>("\"custom\""), "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(enum_error_of<Kind>("{\"custom\":1}"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(enum_error_of<Kind>("{\"rule\":\"x\"}"), "invalid type: string \"x\", expected unit");
    EXPECT_EQ(enum_error_of<Kind>("\"notes\""),
              "unknown variant `notes`, expected one of `file`, `rule`, `prompt`, `skill`, `session`, `conversation`, `custom`");
}

}  // namespace
}  // namespace quillset::json
