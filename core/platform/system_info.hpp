#pragma once

#include <string>

namespace quillset {

// The machine's architecture as the kernel names it ("x86_64", "aarch64");
// empty when it cannot be read.
std::string machine_architecture();

}  // namespace quillset
