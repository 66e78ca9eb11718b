#pragma once

namespace quillset::bench {

// The machine's one-minute load average (/proc/loadavg); 0 when unreadable.
// Start-up and round-trip figures only compare at a similar load.
double load_average_1m();

}  // namespace quillset::bench
