#pragma once

#include <cstdint>
#include <string_view>

namespace quillset {

enum class SecretFileMatch : std::uint8_t { Secret, SecretTemplate, NoMatch };

// Judges a path by its file name alone (lower-cased): environment files, keys and
// key stores, SSH keys, credential files and names with key words are secrets;
// samples and templates of them are secret templates. Nothing is read.
SecretFileMatch is_potential_secret_file(std::string_view relative_path);

}  // namespace quillset
