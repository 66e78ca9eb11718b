#include "core/provider/records/answer_shape.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillset {
namespace {

constexpr int kDeepest = 4;

void write_shape(const nlohmann::json& value, int depth, std::string& out) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: out += "null"; return;
        case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case nlohmann::json::value_t::string: out += value.get_ref<const std::string&>().empty() ? "\"\"" : "text"; return;
        case nlohmann::json::value_t::array:
            if (value.empty()) {
                out += "[]";
            } else if (depth >= kDeepest) {
                out += "[…]";
            } else {
                out += fmt::format("[{} × ", value.size());
                write_shape(value.front(), depth + 1, out);
                out += "]";
            }
            return;
        case nlohmann::json::value_t::object: {
            if (depth >= kDeepest && !value.empty()) {
                out += "{…}";
                return;
            }
            out += "{";
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ",";
                first = false;
                out += nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                out += ":";
                write_shape(member, depth + 1, out);
            }
            out += "}";
            return;
        }
        default: out += "number"; return;
    }
}

}  // namespace

std::string answer_shape(std::string_view body) {
    const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) return fmt::format("a body that is not JSON ({} bytes)", body.size());
    std::string out;
    write_shape(value, 0, out);
    return out;
}

}  // namespace quillset
