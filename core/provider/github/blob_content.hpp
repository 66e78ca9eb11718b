#pragma once

#include <string>

#include "core/common/error.hpp"
#include "core/provider/github/git_records.hpp"

namespace quillset {

// A blob's content as bytes, by its encoding: "utf8" or "utf-8" as given,
// "base64" (any case) decoded strictly after every white-space character,
// such as GitHub's line breaks, is removed.
Result<std::string> decode_blob_content(const GitBlob& blob);

}  // namespace quillset
