/*
 * Reads the first number of /proc/loadavg, opening the file afresh on each call.
 */
#include "bench/load_average.hpp"

#include <fstream>

namespace quillset::bench {

double load_average_1m() {
    std::ifstream in("/proc/loadavg");
    double one_minute = 0;
    in >> one_minute;
    return one_minute;
}

}  // namespace quillset::bench
