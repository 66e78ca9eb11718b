/*
 * Swaps an environment variable in the constructor and puts the old state back in the destructor,
 * unsetting it if it was not set before.
 */
#include "testing/scoped_env.hpp"

#include <cstdlib>

namespace quillset::testing {

namespace {

void set_or_unset(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        // Copied now, because setenv may invalidate the pointer from getenv.
        previous_ = old;
    }
    set_or_unset(name_, value);
}

ScopedEnv::~ScopedEnv() { set_or_unset(name_, previous_); }

}  // namespace quillset::testing
