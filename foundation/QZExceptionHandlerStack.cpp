// Stack recording of throws for the exception handler: every C++ throw of the program passes through
// __cxa_throw, which this unit puts in front of the runtime's own. While recording is on, the thread's
// stack at the throw is kept (raw return addresses, resolved only when a dump asks for them), so a dump
// carries the stack of the place that raised the exception. While it is off the throw goes straight on.
//
// Not in the codec driver's build (a shared library must not take over its host's throws) nor in
// AddressSanitizer builds (their runtime puts its own __cxa_throw in front already). The thread checker's
// runtime leaves __cxa_throw alone but puts its own backtrace in front of the C library's.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptionHandler.h"
#include "foundation/QZFormat.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_NO_THROW_HOOK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QZ_CODEC_DRIVER)
#define QZ_NO_THROW_HOOK 1
#endif

namespace {

constexpr int kMaxFrames = 64;

std::atomic<bool> g_recording{false};

struct TThrowStack {
    uint64_t Serial = 0;
    int Count = 0;
    void* Frames[kMaxFrames];
};
thread_local TThrowStack t_throwStack;
thread_local uint64_t t_serialCounter = 0;

// Called by the hook only, with the hook's return address (the throwing procedure's resume point): the
// recorded stack starts there. The frames above it are this procedure, the hook, and any that stand between
// the caller and the C library's backtrace (the thread checker's runtime puts its own backtrace in front), so
// they are found by that address rather than counted.
[[maybe_unused]] __attribute__((noinline)) void RecordThrowStack(void* thrower) noexcept {
    if (!g_recording.load(std::memory_order_relaxed)) return;
    TThrowStack& s = t_throwStack;
    constexpr int kAbove = 4; // this procedure, the hook, and room for an interposed backtrace
    void* frames[kMaxFrames + kAbove];
    const int count = backtrace(frames, kMaxFrames + kAbove);
    int first = 0;
    while (first < count && frames[first] != thrower)
        ++first;
    if (first == count) first = std::min(2, count); // not found: the C library's own layout
    s.Count = 0;
    for (int i = first; i < count && s.Count < kMaxFrames; ++i)
        s.Frames[s.Count++] = frames[i];
    s.Serial = ++t_serialCounter;
}

std::string ModuleName(void* address) {
    Dl_info dl{};
    if (!dladdr(address, &dl) || !dl.dli_fname) return {};
    const std::string path = dl.dli_fname;
    return path.substr(path.find_last_of('/') + 1);
}

} // namespace

#ifndef QZ_NO_THROW_HOOK
namespace __cxxabiv1 {
using TCxaThrow = void (*)(void*, std::type_info*, void(_GLIBCXX_CDTOR_CALLABI*)(void*));

extern "C" void __cxa_throw(void* thrownException, std::type_info* typeInfo,
                            void(_GLIBCXX_CDTOR_CALLABI* destructor)(void*)) {
    static const TCxaThrow next = reinterpret_cast<TCxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    RecordThrowStack(__builtin_extract_return_addr(__builtin_return_address(0)));
    next(thrownException, typeInfo, destructor);
    __builtin_unreachable();
}
} // namespace __cxxabiv1
#endif

void SetThrowStackRecording(bool enabled) {
    if (enabled) {
        // backtrace loads its unwinder on first use; do that now rather than inside the first throw.
        void* frame[1];
        backtrace(frame, 1);
    }
    g_recording = enabled;
}

bool IsThrowStackRecording() {
    return g_recording;
}

uint64_t LastThrowStackSerial() {
    return t_throwStack.Serial;
}

std::vector<std::string> LastThrowStackLines() {
    std::vector<std::string> lines;
    const TThrowStack& s = t_throwStack;
    for (int i = 0; i < s.Count; ++i) {
        TQZCallStackLocationInfo info;
        if (ResolveCallStackAddress(s.Frames[i], info))
            lines.push_back(
                Format("[%s] %s + $%x", {info.UnitName, info.ProcedureName, info.OffsetFromProcName}));
        else
            lines.push_back("[" + ModuleName(s.Frames[i]) + "] Invalid proc location");
    }
    return lines;
}
