#pragma once
// The exception handler: no exception of the client ends in a default error box or unnoticed. Once
// ExceptionHandlerInit has run, an unhandled exception, and any exception that a component reports with
// LogException, goes to four handlers installed by the program (the client's set is in
// QZClientExceptionHandler.h); they log it and save it as an encrypted dump (.qze, key CrypKey2) in this
// run's dump folder: <base>/Dumps/From yy-mm-dd_hh-nn-ss/yymmdd_hh-nn-ss[(n)].qze.
//
// While the handler is installed every throw records its call stack (backtrace), so that a dump can carry
// the stack of the exception, not the one of the place that caught it.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "foundation/QZData.h"
#include "foundation/QZFormat.h"
#include "foundation/QZScopedOverride.h"

using TQZOnException = std::function<void(const std::exception& e)>;
using TQZOnLogException = std::function<void(const std::exception& e, const std::string& place)>;
using TQZOnLogExceptionCode =
    std::function<void(const std::exception& e, const std::string& place, int32_t code)>;
using TQZOnLogExceptionFmt = std::function<void(const std::exception& e, const std::string& place,
                                                int32_t code, std::span<const TQZFormatArg> args)>;

// Makes the dump root (all missing levels) and remembers this run's folder; raises QZException 0x10004
// naming the dump root when it cannot be made. Switches stack recording on, takes over the unhandled-
// exception event and the terminate handler, stores the handlers and logs
// "[ExceptionHandler initialized (path: <run folder>)]".
void ExceptionHandlerInit(TQZOnException onException, TQZOnLogException onLogException,
                          TQZOnLogExceptionCode onLogExceptionCode, TQZOnLogExceptionFmt onLogExceptionFmt);
// Stack recording off, the events given back, the handlers cleared; logs "[ExceptionHandler finalized]".
void ExceptionHandlerDone();

// The folder the dump root goes into: beside the program when that folder is writable, else the per-user
// state folder. A test names another one (empty: the default) before ExceptionHandlerInit for the life of
// the object; the previous one comes back when it goes.
class TQZScopedExceptionHandlerBaseFolder : TQZScopedOverride<std::string> {
  public:
    explicit TQZScopedExceptionHandlerBaseFolder(const std::string& folder);
    ~TQZScopedExceptionHandlerBaseFolder();
};
// <base>/Dumps and this run's folder below it (both empty before ExceptionHandlerInit).
std::string GetExceptionHandlerDumpRoot();
std::string GetExceptionHandlerDumpDir();
// The program's description and version written into every dump: the program's version information
// (GetFileDescription/GetFileVersion, with the product fallback "Quorvane Video System Client" or
// "... Server" when the program carries none).

// The unhandled-exception event: the application's event loop (and any thread body that has nothing
// better to do) passes an exception that nobody caught. Calls OnException; an exception raised there is
// logged. Never raises; the program goes on running.
void HandleUnhandledException(const std::exception& e);
// Passes E and Place to OnLogException when set; an exception raised there is logged. Never raises.
void LogException(const std::exception& e, const std::string& place);

// The limits of the dumps: identical dumps per window (DumpExceptionLimited), and the dump folder's size:
// after each dump the oldest dump files of every run are removed until at most MaxFiles and MaxBytes remain
// (the new dump always stays), and run folders left empty go with them. The program's dumps keep these
// defaults; a test passes smaller ones.
struct TQZDumpLimits {
    int32_t IdenticalPerWindow = 3;
    int64_t WindowMs = 60000;
    int32_t MaxFiles = 200;
    int64_t MaxBytes = 64 << 20;
};

// Writes the dump of E to FileName; nothing at all when E is null or FileName is empty. Failures are
// logged, never raised.
void DumpException(const std::exception* e, const std::string& fileName);
// Creates the next free dump file of this run (exclusively, so two dumps never share a file), writes the
// dump into it, keeps the dump folder within Limits and returns the dump's name; empty when no file could
// be made. Never raises.
std::string DumpException(const std::exception* e, const TQZDumpLimits& limits = TQZDumpLimits{});

// The dump of an exception that a component reports, limited: dumps of one kind (the same exception class
// and text reported from the same place) are written at most IdenticalPerWindow times in each window of
// WindowMs (on GetUTCNow); the rest are counted, and the count goes to the debug log when the kind is
// dumped again, forgotten, or the handler shuts down. Returns the dump's file name; empty when it was
// held back or could not be written. Never raises.
std::string DumpExceptionLimited(const std::exception& e, const std::string& place,
                                 const TQZDumpLimits& limits = TQZDumpLimits{});

// The next dump file name of this run, created empty and exclusively; empty when the run folder is unset
// or cannot be created.
std::string CreateDumpFileName();
// Creates Base + Ext, else Base + Format(numberFormat, n) + Ext for n = 2, 3, ..., whichever is first
// free, exclusively (O_EXCL), and returns the name. numberFormat holds one %d. Raises EOSError when a file
// cannot be created for another reason than existing already.
std::string CreateNumberedFile(const std::string& base, const char* numberFormat, const std::string& ext);

// Stack recording of throws (on while the handler is installed). The stack of the last exception this
// thread raised, one line per frame: "[module] Namespace.Class.Method + $offset".
void SetThrowStackRecording(bool enabled);
bool IsThrowStackRecording();
// A number that changes with every recorded throw of this thread (0: nothing recorded yet).
uint64_t LastThrowStackSerial();
std::vector<std::string> LastThrowStackLines();
