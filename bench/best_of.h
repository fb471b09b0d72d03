#pragma once

// Timing and shell helpers shared by the benchmarks that time a loop against a peer program.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace bench_timing {

// The best of `rounds` runs, in seconds: the run least disturbed by the rest of the machine.
// -1 when a run failed.
inline double best_seconds(int rounds, const std::function<bool()>& run) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!run()) return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// A text as one word for /bin/sh, for the peer commands.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out.append("'\\''");
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

}  // namespace bench_timing
