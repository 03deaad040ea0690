#pragma once
// The foundation benchmarks' console output: each run's rate counter beside the ceiling counter measured in
// the same run, and their ratio as a third counter.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(std::string rate, std::string ceiling, std::string ratio)
        : m_rate(std::move(rate)), m_ceiling(std::move(ceiling)), m_ratio(std::move(ratio)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> adjusted = runs;
        for (Run& run : adjusted) {
            // The rate counter is final here (already divided by the run's time).
            auto rate = run.counters.find(m_rate);
            auto ceiling = run.counters.find(m_ceiling);
            if (rate == run.counters.end() || ceiling == run.counters.end() || ceiling->second.value <= 0) continue;
            run.counters[m_ratio] = rate->second.value / ceiling->second.value;
        }
        ConsoleReporter::ReportRuns(adjusted);
    }

private:
    std::string m_rate, m_ceiling, m_ratio;
};

// The benchmark program's main with that reporter.
inline int RunBenchmarksWithRatio(int argc, char** argv, const char* rate, const char* ceiling, const char* ratio) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(rate, ceiling, ratio);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
