#pragma once
// The process's memory as the memory benchmarks sample it: resident size (from /proc) and the allocator's
// bytes in use (mallinfo2: the arenas' used chunks and the mapped blocks), in MiB.
#include <malloc.h>
#include <unistd.h>

#include <fstream>

inline double BenchResidentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

inline double BenchInUseMB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1048576.0;
}
