#pragma once

#include <cstdint>

namespace quillset::testing {

// How a fake cloud service answers when the real one is under load; the
// default leaves it answering at once.
struct ServiceLoad {
    // About one answer in `one_in` is a rate limit, at points drawn from `seed`.
    unsigned one_in = 0;
    std::uint32_t seed = 0;

    // One answer in ten turned away, at points from a fixed seed so that a failure can be run again.
    static ServiceLoad throttled() { return {10, 4242}; }
};

}  // namespace quillset::testing
