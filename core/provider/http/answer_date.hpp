#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/time.hpp"
#include "core/provider/http/http_types.hpp"

namespace quillset::http {

// An HTTP-date in its preferred form, IMF-fixdate ("Sun, 06 Nov 1994
// 08:49:37 GMT"); none for any other text. The obsolete forms are not read:
// servers send this one.
std::optional<Timestamp> parse_http_date(std::string_view text);

// The same form of a time, to the second.
std::string format_http_date(Timestamp time);

// When the server answered, by its clock: the answer's Date header, if it reads.
std::optional<Timestamp> answer_date(const HttpResponse& response);

}  // namespace quillset::http
