#pragma once
// The support library's frame: what every export shares.
//
// Outside callers see only the exports (functions of namespace kcr with default visibility, exported under
// their mangled names) and LibraryError, the one way a failure leaves the library. Everything else in this
// header is the library's own toolbox: CException, the guard check, the log and the error translation that
// every export which can fail wraps its body in.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <source_location>
#include <string>
#include <string_view>

#include "supportlib/qzlib_export.h"

namespace kcr {

// A failure of an export, as the caller receives it. The message is a zero-terminated text allocated by the
// library for this one failure (null when even that allocation failed); the receiver owns it and releases it
// with D_Free. The caller cannot resume the failed call.
struct QZLIB_EXPORT LibraryError {
    static constexpr uint32_t kCode = 0xEF00FFFF;
    uint32_t code = kCode;
    char* message = nullptr;
};

// ---- Exports of the frame ----

// Allocates size bytes with the library's allocator; fails with "Using null-pointer" when it returns null.
QZLIB_EXPORT void* D_Malloc(int size);
// Releases memory of D_Malloc or the message of a LibraryError; null is ignored.
QZLIB_EXPORT void D_Free(void* ptr);
// Kept for callers that bind them; blocks are not counted, so both are always 0.
QZLIB_EXPORT int GetUsedBlockCount();
QZLIB_EXPORT int GetUsedBlockSize();

// ---- Inside the library ----

// The library's exception: its text is "Exception [<source>:<line>] - <message>", cut to 1023 characters
// (5119 when the message itself has 1024 or more). Every CException is logged at level 2 when it is made.
class CException : public std::exception {
  public:
    CException(std::string_view message, const char* sourceName, int line);
    // The source name is taken from the caller's file (without folder and extension).
    explicit CException(std::string_view message,
                        std::source_location where = std::source_location::current());
    const char* what() const noexcept override { return m_text.c_str(); }

  private:
    std::string m_text;
};

// "foo/bar/qzmem.cpp" -> "qzmem": the source name used in CException texts.
std::string SourceName(const char* fileName);

// Guard check: the condition must be false. When it holds, logs "guard condition should be false: <text>" at
// level 2 and throws CException "guard condition should be false" naming the caller's source and line.
void GuardFalse(bool condition, const char* conditionText,
                std::source_location where = std::source_location::current());
#define QZ_GUARD_FALSE(condition) ::kcr::GuardFalse(static_cast<bool>(condition), #condition)

// The process-wide log: standard output, levels 1 (most important) to 5, initial level 4, at most 511
// characters per line, no time stamp. Guarded by the recursive mutex "LoggerLock".
class CLogger {
  public:
    static constexpr int kInitialLevel = 4;
    static constexpr int kLineBufferSize = 512;

    // Writes one line when level <= the log level (a level above 5 counts as 5; a log level below 1 writes
    // nothing). The format is always one of the library's own texts.
    void Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    int GetLevel() const;
    void SetLevel(int level);
    // Redirects the output (tests); returns the previous stream. Null restores standard output.
    std::ostream* SetOutput(std::ostream* stream);

  private:
    int m_level = kInitialLevel;
    std::ostream* m_stream = nullptr; // null: standard output
};

// The log, created on first use.
CLogger* GetLogger();

// The library's allocator (the C heap). Everything the library allocates on its own behalf (D_Malloc, error
// texts, block storage, pool chunks) goes through LibMalloc, so a test can make it fail.
void* LibMalloc(size_t size);
void LibFree(void* ptr);
using AllocatorFunction = void* (*)(size_t size);
// A test's allocator (a failing or a recording one): LibMalloc goes to it while the object lives (null:
// malloc), then to the allocator before it again, so nested replacements unwind in order.
class TQZScopedLibraryAllocator {
  public:
    explicit TQZScopedLibraryAllocator(AllocatorFunction allocator);
    ~TQZScopedLibraryAllocator();
    TQZScopedLibraryAllocator(const TQZScopedLibraryAllocator&) = delete;
    TQZScopedLibraryAllocator& operator=(const TQZScopedLibraryAllocator&) = delete;

  private:
    AllocatorFunction m_previous = nullptr;
};
// Whether a replacement allocator is installed.
bool IsLibraryAllocatorReplaced();

// Copies text into a buffer of the library's allocator and throws it as LibraryError (message null when the
// copy could not be allocated).
[[noreturn]] void RaiseLibraryError(const char* text);

// The error translation of every export that can fail: runs body and turns whatever escapes it into exactly
// one LibraryError. Handlers in order: CException (its text), any standard exception (what(), so the
// runtime's "bad allocation" arrives as such), anything else ("External or C++ exception\n"). A LibraryError
// of a nested export passes unchanged, so one failure never makes two messages.
template <typename Body> decltype(auto) TranslateExceptions(Body&& body) {
    try {
        return body();
    } catch (const LibraryError&) {
        throw;
    } catch (const CException& e) {
        RaiseLibraryError(e.what());
    } catch (const std::exception& e) {
        RaiseLibraryError(e.what());
    } catch (...) {
        RaiseLibraryError("External or C++ exception\n");
    }
}

} // namespace kcr
