/*
 * Turns a caught exception into a debug-log line and then a dump, in that order, so the line is
 * written before the dump is tried. The init call registers the four procedures with the general
 * exception handler, and the done call shuts that handler down.
 */
#include "foundation/QZClientExceptionHandler.h"

#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptionHandler.h"
#include "foundation/QZMessagesHandler.h"

void ClientExceptionHandlerInit() {
    ExceptionHandlerInit(ClientExceptionHandler, ClientLogExceptionES, ClientLogExceptionESD,
                         ClientLogExceptionFmt);
}

void ClientExceptionHandlerDone() {
    ExceptionHandlerDone();
}

void ClientExceptionHandler(const std::exception& e) {
    DebugPrint("Exception occured: " + ExceptionMsg(e));
    DumpExceptionLimited(e, "");
}

void ClientLogExceptionES(const std::exception& e, const std::string& place) {
    DebugPrint("Exception occured in " + place + ": " + ExceptionMsg(e));
    DumpExceptionLimited(e, place);
}

void ClientLogExceptionESD(const std::exception& e, const std::string& place, int32_t code) {
    // The empty argument list still goes through the message lookup, so the registered text of
    // code appears in the line.
    ClientLogExceptionFmt(e, place, code, {});
}

void ClientLogExceptionFmt(const std::exception& e, const std::string& place, int32_t code,
                           std::span<const TQZFormatArg> args) {
    // A text that does not fit its arguments comes back unformatted (and the mismatch is logged).
    const std::string text = GetFormattedMessage(code, args);
    // The separating space is dropped when the code yields no text, which avoids a double space
    // before the exception message.
    DebugPrint("Exception occured in " + place + ": " + text + (text.empty() ? "" : " ") + ExceptionMsg(e));
    DumpExceptionLimited(e, place);
}
