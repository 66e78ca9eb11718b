#include "desktop/bridge/arguments.hpp"

namespace quillset::bridge {

Arguments Arguments::from_text(std::string text) {
    Arguments arguments;
    arguments.text_ = std::move(text);
    json::Reader reader(arguments.text_, json::Reader::Source::value);
    if (reader.peek_value_start() != '{') return arguments;
    std::vector<Member> members;
    const bool ok = reader.in_object([&] {
        bool first = true;
        while (true) {
            std::optional<std::string_view> key;
            if (!reader.next_key(first, key)) return false;
            if (!key) return true;
            Member member{std::string(*key)};
            if (!reader.key_colon()) return false;
            reader.peek_value_start();
            member.offset = reader.offset();
            if (!reader.skip_value()) return false;
            member.length = reader.offset() - member.offset;
            members.push_back(std::move(member));
        }
    });
    // Text that is no JSON object at all reads as an empty one, like any other non-object.
    if (ok && reader.end_of_input()) arguments.members_ = std::move(members);
    return arguments;
}

Arguments Arguments::from_value(const nlohmann::json& value) {
    json::Writer writer;
    writer.any(value);
    return from_text(std::move(writer).finish().value_or(std::string()));
}

std::optional<std::string_view> Arguments::member(std::string_view key) const {
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (it->key == key) return std::string_view(text_).substr(it->offset, it->length);
    }
    return std::nullopt;
}

}  // namespace quillset::bridge
