#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/provider/http/http_types.hpp"

namespace quillset::http {

// The target of the link with the given relation in the answer's Link header
// (`<https://host/path?page=2>; rel="next", <...>; rel="last"`); none when
// the answer has no such link. A relation list ("next last") counts for each.
std::optional<std::string> link_with_relation(const HttpResponse& response, std::string_view relation);

// The rel="next" link: where a paginated listing goes on.
inline std::optional<std::string> next_page_link(const HttpResponse& response) {
    return link_with_relation(response, "next");
}

}  // namespace quillset::http
