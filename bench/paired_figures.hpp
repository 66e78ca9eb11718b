#pragma once

#include <string>

#include <benchmark/benchmark.h>

namespace quillset::bench {

// Two sides timed in turn, round by round, so a change in the machine's load
// falls on both alike. The load is read when the pair is made and again at
// the report.
class PairedFigures {
public:
    PairedFigures(std::string measured, std::string reference);

    void add(double measured, double reference);
    // The mean of each side, their ratio and the load at start and end; nothing without a round.
    void report(benchmark::State& state) const;

private:
    std::string measured_;
    std::string reference_;
    double load_at_start_;
    double measured_total_ = 0;
    double reference_total_ = 0;
    int rounds_ = 0;
};

}  // namespace quillset::bench
