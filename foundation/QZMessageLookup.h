#pragma once
// The reading side of the message registry (defined with it in QZMessagesHandler.cpp): what the coded
// exceptions need to build their texts, declared apart so that the exceptions' unit does not include the
// registry that raises them.
#include <cstdint>
#include <span>
#include <string>

#include "foundation/QZFormat.h"

// The registered text, or "[Unknown message (%.8x)]" with the code.
std::string GetMessage(int32_t code);
// True and the text when the code is registered; false and an empty text otherwise.
bool GetMessage(int32_t code, std::string& text);
// Format(GetMessage(code), args). A text that does not fit the arguments is returned unformatted, and
// the failure is logged.
std::string GetFormattedMessage(int32_t code, std::span<const TQZFormatArg> args);
std::string GetFormattedMessage(int32_t code, TQZFormatArgs args = {});
bool IsMessageCodeValid(int32_t code);
