#pragma once
// The benchmarks' console output: each run's rate counter beside the ceiling counter measured in the same
// run, and their ratio as a third counter (or several such triples).
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Which counter is divided by which, and the name of the quotient.
    struct Ratio {
        std::string rate, ceiling, ratio;
    };

    RatioReporter(std::string rate, std::string ceiling, std::string ratio)
        : m_ratios{{std::move(rate), std::move(ceiling), std::move(ratio)}} {}
    explicit RatioReporter(std::vector<Ratio> ratios) : m_ratios(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> adjusted = runs;
        for (Run& run : adjusted) {
            for (const Ratio& r : m_ratios) {
                // The rate counter is final here (already divided by the run's time).
                auto rate = run.counters.find(r.rate);
                auto ceiling = run.counters.find(r.ceiling);
                if (rate == run.counters.end() || ceiling == run.counters.end() || ceiling->second.value <= 0)
                    continue;
                run.counters[r.ratio] = rate->second.value / ceiling->second.value;
            }
        }
        ConsoleReporter::ReportRuns(adjusted);
    }

  private:
    std::vector<Ratio> m_ratios;
};

// The benchmark program's main with that reporter.
inline int RunBenchmarksWithRatios(int argc, char** argv, std::vector<RatioReporter::Ratio> ratios) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
inline int RunBenchmarksWithRatio(int argc, char** argv, const char* rate, const char* ceiling,
                                  const char* ratio) {
    return RunBenchmarksWithRatios(argc, argv, {{rate, ceiling, ratio}});
}
