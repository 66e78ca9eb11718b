#include "core/platform/system_info.hpp"

#include <sys/utsname.h>

namespace quillset {

std::string machine_architecture() {
    struct utsname names {};
    if (uname(&names) != 0) return {};
    return names.machine;
}

}  // namespace quillset
