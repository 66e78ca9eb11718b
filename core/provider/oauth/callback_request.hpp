#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillset {

// What the provider's redirect request carries back.
struct OAuthCallbackParams {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
    std::optional<std::string> error_description;

    bool operator==(const OAuthCallbackParams&) const = default;
};

// The pieces of a form-encoded text split at every "&", in order. A key is
// the text before the first "=" as it stands; a piece without "=" is a key
// with an empty value. A value is form-decoded ("+" is a blank, "%XX" a
// byte, any other "%" stays) unless the decoded bytes are not UTF-8, in which
// case it keeps its undecoded text.
std::vector<std::pair<std::string, std::string>> decode_form_pairs(std::string_view text);

// Reads the request line of the browser's redirect: none unless the method is
// exactly "GET" and the target holds a "?". The query ends at a second "?";
// the path is not examined. The last of a repeated key wins.
std::optional<OAuthCallbackParams> parse_callback_request(std::string_view request_line);

}  // namespace quillset
