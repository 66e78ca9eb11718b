#pragma once

#include <string>

#include "core/common/json/record.hpp"

namespace quillset {

// The start of a browser sign-in the front end completes itself: the page
// to open, the verifier it hands back with the code, and the state the
// redirect must carry. Nothing of it is kept by the back end.
struct AuthorizationStart {
    std::string authorization_url;
    std::string code_verifier;
    std::string state;

    // {"authorizationUrl", "codeVerifier", "state"}.
    static const json::Record<AuthorizationStart>& json_record();

    bool operator==(const AuthorizationStart&) const = default;
};

}  // namespace quillset
