// The support library's frame: error translation, CException, the guard check, the log, the allocator, the
// frame's exports and what the library builds when it is loaded and tears down when it is unloaded.
#include "supportlib/base_exports.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <ostream>

#include "supportlib/alarmmgr.h"
#include "supportlib/lib/base/mutex.h"
#include "supportlib/lib/base/pools.h"

namespace kcr {

namespace {

constexpr int kScratchSize = 1024;
constexpr int kLongScratchSize = 5120;

std::atomic<AllocatorFunction> g_allocator{nullptr};
CMutex* g_loggerLock = nullptr;
std::atomic<CLogger*> g_logger{nullptr};

// Holds "LoggerLock" while it exists (between load and unload).
std::optional<CMutexLock> LockLog() {
    if (!g_loggerLock) return std::nullopt;
    return std::optional<CMutexLock>(std::in_place, *g_loggerLock);
}

// Set while this thread composes a CException: a pool that fails to grow composes one of its own, which
// must not go back to the pools.
thread_local bool t_composing = false;

// Takes a scratch block from the pools without ever throwing: composing an exception must not fail because
// the pools are exhausted.
void* TryPoolAlloc(int size) {
    if (t_composing) return nullptr;
    t_composing = true;
    void* block = nullptr;
    try {
        block = PoolAlloc(size, 10);
    } catch (...) {
    }
    t_composing = false;
    return block;
}

} // namespace

// ---- Allocator ----

void* LibMalloc(size_t size) {
    const AllocatorFunction allocator = g_allocator.load();
    return allocator ? allocator(size) : std::malloc(size);
}

void LibFree(void* ptr) {
    std::free(ptr);
}

TQZScopedLibraryAllocator::TQZScopedLibraryAllocator(AllocatorFunction allocator)
    : m_previous(g_allocator.exchange(allocator)) {}

TQZScopedLibraryAllocator::~TQZScopedLibraryAllocator() {
    g_allocator.store(m_previous);
}

bool IsLibraryAllocatorReplaced() {
    return g_allocator.load() != nullptr;
}

// ---- Errors ----

void RaiseLibraryError(const char* text) {
    LibraryError error;
    const size_t length = std::strlen(text);
    error.message = static_cast<char*>(LibMalloc(length + 1));
    if (error.message) std::memcpy(error.message, text, length + 1);
    throw error;
}

std::string SourceName(const char* fileName) {
    std::string_view name(fileName ? fileName : "");
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (const size_t dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    return std::string(name);
}

CException::CException(std::string_view message, const char* sourceName, int line) {
    const std::string messageText(message);
    const int scratchSize = message.size() >= kScratchSize ? kLongScratchSize : kScratchSize;
    auto* scratch = static_cast<char*>(TryPoolAlloc(scratchSize));
    std::string fallback;
    if (!scratch) {
        fallback.resize(static_cast<size_t>(scratchSize));
        scratch = fallback.data();
    }
    std::snprintf(scratch, static_cast<size_t>(scratchSize), "Exception [%s:%d] - %s",
                  sourceName ? sourceName : "", line, messageText.c_str());
    m_text = scratch;
    if (fallback.empty()) {
        try {
            PoolFree(scratch, scratchSize);
        } catch (...) {
        }
    }
    // Logged once, when made, whether or not anybody catches it. The pool mutex is not held here.
    GetLogger()->Print(2, "%s", m_text.c_str());
}

CException::CException(std::string_view message, std::source_location where)
    : CException(message, SourceName(where.file_name()).c_str(), static_cast<int>(where.line())) {}

void GuardFalse(bool condition, const char* conditionText, std::source_location where) {
    if (!condition) return;
    GetLogger()->Print(2, "guard condition should be false: %s", conditionText ? conditionText : "");
    throw CException("guard condition should be false", where);
}

// ---- Log ----

CLogger* GetLogger() {
    if (CLogger* logger = g_logger.load(std::memory_order_acquire)) return logger;
    // Outside load..unload there is no lock, and no other thread of the library.
    if (!g_loggerLock) {
        auto* logger = new CLogger;
        g_logger.store(logger, std::memory_order_release);
        return logger;
    }
    CMutexLock lock(*g_loggerLock);
    CLogger* logger = g_logger.load(std::memory_order_acquire);
    if (!logger) {
        logger = new CLogger;
        g_logger.store(logger, std::memory_order_release);
    }
    return logger;
}

void CLogger::Print(int level, const char* format, ...) {
    if (level > 5) level = 5;
    const auto lock = LockLog();
    if (m_level < 1 || level > m_level) return;
    char line[kLineBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // A stream that cannot be written just loses the line.
    std::ostream& out = m_stream ? *m_stream : std::cout;
    out << line << '\n';
    out.flush();
}

int CLogger::GetLevel() const {
    const auto lock = LockLog();
    return m_level;
}

void CLogger::SetLevel(int level) {
    const auto lock = LockLog();
    m_level = level;
}

std::ostream* CLogger::SetOutput(std::ostream* stream) {
    const auto lock = LockLog();
    std::ostream* previous = m_stream;
    m_stream = stream;
    return previous;
}

// ---- Exports ----

void* D_Malloc(int size) {
    return TranslateExceptions([&] {
        // A negative size is refused before any allocator sees it.
        void* ptr = size < 0 ? nullptr : LibMalloc(static_cast<size_t>(size));
        if (!ptr) throw CException("Using null-pointer", "base_exports", __LINE__);
        return ptr;
    });
}

void D_Free(void* ptr) {
    LibFree(ptr);
}

int GetUsedBlockCount() {
    return 0;
}

int GetUsedBlockSize() {
    return 0;
}

// ---- Load and unload ----
// Run before (and after) every other static object of the library, in the shared and in the static build.

namespace {

__attribute__((constructor(101))) void LibraryLoad() {
    g_loggerLock = new CMutex("LoggerLock");
    // The empty option tree is built here, after the log lock and before the pools.
    InitPools();
    // The alarm-manager root node is built here, last.
    CreateAlarmRootNode();
}

__attribute__((destructor(101))) void LibraryUnload() {
    // The alarm-manager root node is destroyed here, first.
    DestroyAlarmRootNode();
    DonePools();
    // The empty option tree is freed here.
    CMutex* loggerLock = g_loggerLock;
    {
        CMutexLock lock(*loggerLock);
        delete g_logger.exchange(nullptr);
    }
    g_loggerLock = nullptr;
    delete loggerLock;
}

} // namespace

} // namespace kcr
