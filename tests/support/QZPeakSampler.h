#pragma once
// Peaks of what a test or a benchmark watches while it loads the program: the process's resident memory and
// any other figure (a list's length, the bytes it holds), read on a thread of its own every period, so that
// a UI thread blocked most of the time still has its figures read. Shared by the starved-UI-thread test and
// benchmark.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace qztest {

// The process's resident memory in bytes; 0 when /proc does not tell.
inline int64_t ResidentBytes() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    long pages = 0, resident = 0;
    const int read = std::fscanf(file, "%ld %ld", &pages, &resident);
    std::fclose(file);
    return read == 2 ? int64_t(resident) * sysconf(_SC_PAGESIZE) : 0;
}

// Reads each figure every period from its construction until Stop (or its end) and keeps the highest value
// of each, starting from the figure's start value. Peak may be read at any time.
class PeakSampler {
  public:
    struct Figure {
        std::function<int64_t()> Read;
        int64_t Start = 0;
    };

    PeakSampler(std::chrono::milliseconds period, std::vector<Figure> figures)
        : m_figures(std::move(figures)), m_peaks(std::make_unique<std::atomic<int64_t>[]>(m_figures.size())) {
        for (size_t i = 0; i < m_figures.size(); ++i)
            m_peaks[i].store(m_figures[i].Start);
        m_thread = std::thread([this, period] {
            while (m_running.load()) {
                for (size_t i = 0; i < m_figures.size(); ++i)
                    m_peaks[i].store(std::max(m_peaks[i].load(), m_figures[i].Read()));
                std::this_thread::sleep_for(period);
            }
        });
    }
    ~PeakSampler() { Stop(); }
    PeakSampler(const PeakSampler&) = delete;
    PeakSampler& operator=(const PeakSampler&) = delete;

    // The highest value of the figure (its index in the list) read so far.
    int64_t Peak(size_t figure) const { return m_peaks[figure].load(); }
    void Stop() {
        m_running.store(false);
        if (m_thread.joinable()) m_thread.join();
    }

  private:
    std::vector<Figure> m_figures;
    std::unique_ptr<std::atomic<int64_t>[]> m_peaks;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

} // namespace qztest
