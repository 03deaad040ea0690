#include "codec/QZCodecDebug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "analytics/QZDirectXObjectRenderer.h"

namespace {

std::atomic<bool> g_enabled{false};
std::mutex g_sinkLock;
TQZDebugOutputSink g_sink;

// The object renderers of the driver's papers and overlays write to the debugger output.
[[maybe_unused]] const bool g_rendererLogInstalled = [] {
    SetObjectRendererLog([](const std::string& text) { OutputDebugString(text); });
    return true;
}();

} // namespace

void ReadCodecDebugSetting() {
    const char* value = std::getenv("QZ_CODEC_DEBUG");
    g_enabled.store(value && *value && std::strcmp(value, "0") != 0, std::memory_order_relaxed);
}

bool CodecDebugEnabled() {
    return g_enabled.load(std::memory_order_relaxed);
}

void OutputDebugString(const std::string& text) {
    {
        std::lock_guard guard(g_sinkLock);
        if (g_sink) g_sink(text);
    }
    if (!CodecDebugEnabled()) return;
    // One write per line, so that lines of several threads do not interleave.
    const std::string line = "QuorvaneVideoCodec: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

TQZScopedDebugOutputSink::TQZScopedDebugOutputSink(TQZDebugOutputSink sink) {
    std::lock_guard guard(g_sinkLock);
    m_previous = std::exchange(g_sink, std::move(sink));
}

TQZScopedDebugOutputSink::~TQZScopedDebugOutputSink() {
    std::lock_guard guard(g_sinkLock);
    g_sink = std::move(m_previous);
}
