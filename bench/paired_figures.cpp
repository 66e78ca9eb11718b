/*
 * Sums both sides' timings round by round through add, then report turns the totals into counters
 * on the benchmark's state.
 */
#include "bench/paired_figures.hpp"

#include <utility>

#include "bench/load_average.hpp"

namespace quillset::bench {

PairedFigures::PairedFigures(std::string measured, std::string reference)
    : measured_(std::move(measured)), reference_(std::move(reference)), load_at_start_(load_average_1m()) {}

void PairedFigures::add(double measured, double reference) {
    measured_total_ += measured;
    reference_total_ += reference;
    ++rounds_;
}

void PairedFigures::report(benchmark::State& state) const {
    if (rounds_ == 0) return;
    state.counters[measured_] = measured_total_ / rounds_;
    state.counters[reference_] = reference_total_ / rounds_;
    // A ratio of totals, so longer rounds weigh more: rounds of 2 against 1 and 4 against 4 give 6
    // / 5 = 1.2, not the 1.5 that averaging per-round ratios would.
    state.counters["ratio"] = measured_total_ / reference_total_;
    state.counters["load_1m_start"] = load_at_start_;
    state.counters["load_1m_end"] = load_average_1m();
}

}  // namespace quillset::bench
