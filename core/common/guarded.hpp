#pragma once

#include <mutex>

namespace quillset {

// A value behind a mutex of its own; holders share it through a pointer.
template <typename T>
struct Guarded {
    std::mutex mutex;
    T value{};
};

}  // namespace quillset
