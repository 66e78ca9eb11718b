#pragma once

// Moved beside the writers that share it; kept until the sync run's headers include it from there.
#include "core/service/local_write_hooks.hpp"
