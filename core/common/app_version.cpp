/*
 * Hands out the build's QUILLSET_VERSION text as a string view.
 */
#include "core/common/app_version.hpp"

namespace quillset {

std::string_view app_version() { return QUILLSET_VERSION; }

}  // namespace quillset
