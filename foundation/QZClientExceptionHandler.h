#pragma once
// The client's exception handlers: each writes one debug-log line and saves the exception as a dump
// file of this run (QZExceptionHandler.h), identical ones only a few times a minute (DumpExceptionLimited).
#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "foundation/QZFormat.h"

// Installs the four handlers below with ExceptionHandlerInit: the first step of the client's start-up;
// raises QZException 0x10004 when the dump folder cannot be made, which ends the start-up.
void ClientExceptionHandlerInit();
// Near the end of the client's shut-down: ExceptionHandlerDone.
void ClientExceptionHandlerDone();

// "Exception occured: ClassName: message".
void ClientExceptionHandler(const std::exception& e);
// "Exception occured in <place>: ClassName: message".
void ClientLogExceptionES(const std::exception& e, const std::string& place);
// As ClientLogExceptionFmt without arguments.
void ClientLogExceptionESD(const std::exception& e, const std::string& place, int32_t code);
// "Exception occured in <place>: <registered text of code, formatted with args> ClassName: message". Only
// the registered text is formatted with the arguments: the place and the exception text may hold '%'.
void ClientLogExceptionFmt(const std::exception& e, const std::string& place, int32_t code,
                           std::span<const TQZFormatArg> args);
