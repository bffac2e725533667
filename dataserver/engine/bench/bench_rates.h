// Per-case throughput lines of a benchmark program: each case's engine
// ("ours") and peer runs record its items per second, and at the end of the
// program every case with both sides prints
//   <case>  engine N rows/s  sqlite M rows/s  ratio R
// where R is the engine's throughput over the peer's (above 1: faster).
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace bench_rates {

struct Side {
    double rate = 0;
    std::string unit, peer;
};

class Lines {
public:
    void record(const std::string &kase, bool ours, double items, double seconds, const char *unit, const char *peer)
    {
        if (seconds <= 0)
            return;
        Side &s = ours ? cases_[kase].first : cases_[kase].second;
        s = Side{items / seconds, unit, peer};
    }
    ~Lines()
    {
        std::printf("\n");
        for (const auto &[kase, sides] : cases_) {
            const Side &o = sides.first, &p = sides.second;
            if (o.rate <= 0 || p.rate <= 0)
                continue;
            std::printf("%-24s engine %.3g %s/s  %s %.3g %s/s  ratio %.2f\n", kase.c_str(), o.rate, o.unit.c_str(),
                        p.peer.c_str(), p.rate, p.unit.c_str(), o.rate / p.rate);
        }
    }

private:
    std::map<std::string, std::pair<Side, Side>> cases_;
};

inline Lines &lines()
{
    static Lines l;
    return l;
}

// Times a benchmark's loop: started where it is made, recorded by done()
// with the items processed per iteration.
class Timer {
public:
    Timer() : start_(std::chrono::steady_clock::now()) {}
    void done(benchmark::State &state, const std::string &kase, bool ours, double itemsPerIteration,
              const char *unit = "rows", const char *peer = "sqlite")
    {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        lines().record(kase, ours, itemsPerIteration * (double)state.iterations(), seconds, unit, peer);
    }

private:
    std::chrono::steady_clock::time_point start_;
};

} // namespace bench_rates
