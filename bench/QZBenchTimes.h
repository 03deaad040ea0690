#pragma once
// Timing of the benchmarks that compare a path with its ceiling in turns: wall and process CPU seconds
// (every thread of the process) summed over the timed stretches, wall seconds of single steps, and the
// calling thread's CPU seconds.
#include <time.h>

#include <chrono>

inline double BenchWallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double BenchCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline double BenchThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct TTimes {
    double Wall = 0, Cpu = 0;
};

// Adds the wall and CPU time from its making to its end to a sum.
class TStretch {
  public:
    explicit TStretch(TTimes& times) : m_times(times), m_wall(BenchWallSeconds()), m_cpu(BenchCpuSeconds()) {}
    ~TStretch() {
        m_times.Wall += BenchWallSeconds() - m_wall;
        m_times.Cpu += BenchCpuSeconds() - m_cpu;
    }
    TStretch(const TStretch&) = delete;
    TStretch& operator=(const TStretch&) = delete;

  private:
    TTimes& m_times;
    double m_wall, m_cpu;
};

// Adds the wall time from its making to its end to a sum.
class TStep {
  public:
    explicit TStep(double& sum) : m_sum(sum), m_start(BenchWallSeconds()) {}
    ~TStep() { m_sum += BenchWallSeconds() - m_start; }
    TStep(const TStep&) = delete;
    TStep& operator=(const TStep&) = delete;

  private:
    double& m_sum;
    double m_start;
};
