/*
 * Maps a sign-in start to its JSON object, with all three members required under camelCase keys.
 */
#include "core/provider/oauth/authorization_start.hpp"

namespace quillset {

const json::Record<AuthorizationStart>& AuthorizationStart::json_record() {
    using T = AuthorizationStart;
    // Built once, on the first call, so the returned reference stays valid.
    static const auto record = json::Record<T>("AuthorizationStart")
                                   .required("authorizationUrl", &T::authorization_url)
                                   .required("codeVerifier", &T::code_verifier)
                                   .required("state", &T::state);
    return record;
}

}  // namespace quillset
