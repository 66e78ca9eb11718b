#pragma once

#include <memory>
#include <string_view>

#include "core/domain/store_look.hpp"

namespace quillset {

// Where a provider keeps what the store answered at its last look at a
// project, for the next look through the same connection, by any provider
// object and after a restart. Safe from several threads.
class StoreLooks {
public:
    virtual ~StoreLooks() = default;
    // The look kept for the project; null when there is none.
    virtual std::shared_ptr<const StoreLook> recall(std::string_view project_key) = 0;
    // Keeps `look` in place of the one before. A failure to keep it costs the
    // next look the requests this one made, nothing else.
    virtual void keep(std::string_view project_key, StoreLook look) = 0;
};

}  // namespace quillset
