#pragma once

#include <optional>
#include <string>

namespace quillset::testing {

// Sets (or with nullopt unsets) an environment variable for the lifetime of
// the object and restores the previous value afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace quillset::testing
