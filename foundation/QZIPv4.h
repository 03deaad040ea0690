#pragma once
// The strict form of a dotted IPv4 address, as the device dialogs check what the operator typed and the
// test server checks what a device request names.
#include <string_view>

// Four "."-separated numbers 0..255 of at most three digits each, and nothing else (no blanks, no fifth
// part, no empty part).
bool IsStrictIPv4(std::string_view text);
