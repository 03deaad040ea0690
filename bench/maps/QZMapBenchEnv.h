#pragma once
// The map benches' environment knobs, read one way: QZ_BENCH_SECONDS (a measured turn, at least 1 s),
// QZ_BENCH_PASSES (frames a turn, at least 1) and QZ_BENCH_SIZE (the pane's width, at least 64 pixels; each
// bench keeps its own aspect). A knob that is not set gives the bench's own default. Also the pane benches'
// window application.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>

inline double MapBenchSeconds(double fallback) {
    const char* text = std::getenv("QZ_BENCH_SECONDS");
    return text ? std::max(1.0, std::atof(text)) : fallback;
}

inline int MapBenchPasses(int fallback) {
    const char* text = std::getenv("QZ_BENCH_PASSES");
    return text ? std::max(1, std::atoi(text)) : fallback;
}

inline int MapBenchWidth(int fallback) {
    const char* text = std::getenv("QZ_BENCH_SIZE");
    return text ? std::max(64, std::atoi(text)) : fallback;
}

// The widgets application a pane bench draws in, made once; false (and the bench skipped) without an X
// server, since the pane needs a window of its own.
inline bool MapBenchWindowApplication(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
    if (QGuiApplication::platformName() == "xcb") return true;
    state.SkipWithError("needs an X server for the pane's window (run under xvfb-run -a)");
    return false;
}
