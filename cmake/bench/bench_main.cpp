// Main routine of every benchmark program. Benchmarks come in pairs named
// "<case>/ours" and "<case>/peer"; after the run each pair's time ratio is
// printed, so one run shows how the system compares with its peer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            // The side is one segment of the name ("udp_rr/ours/64/real_time"):
            // the case is the name without it.
            std::string name = r.benchmark_name();
            bool ours = false;
            size_t at = std::string::npos;
            for (const char *side : {"/ours", "/peer"}) {
                size_t p = name.find(side);
                size_t end = p == std::string::npos ? p : p + 5;
                if (p != std::string::npos && (end == name.size() || name[end] == '/')) {
                    at = p;
                    ours = side[1] == 'o';
                    break;
                }
            }
            if (at == std::string::npos)
                continue;
            std::string kase = name.substr(0, at) + name.substr(at + 5);
            double ns = r.GetAdjustedRealTime();
            (ours ? times_[kase].first : times_[kase].second) = ns;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-48s %12s %12s %8s\n", "case", "ours", "peer", "ratio");
        for (const auto &[kase, t] : times_) {
            if (t.first <= 0 || t.second <= 0)
                continue;
            std::printf("%-48s %12.2f %12.2f %8.2f\n", kase.c_str(), t.first, t.second, t.first / t.second);
        }
    }

private:
    std::map<std::string, std::pair<double, double>> times_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
