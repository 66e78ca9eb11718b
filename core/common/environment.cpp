#include "core/common/environment.hpp"

#include <cstdlib>

#include "core/common/unicode.hpp"

namespace quillset {

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !unicode::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace quillset
