#pragma once
// The runtime's locale record, read by the system utilities (the program's language) and shown in the
// communication log's dumps.
#include <cstdint>

// The runtime's locale record; on this platform taken from the message locale (LC_ALL, LC_MESSAGES,
// LANG) and mapped onto the language identifiers dumps have always carried.
struct TQZLocale {
    int32_t DefaultLCID = 0x0409;
    int32_t PriLangID = 0x09;
    int32_t SubLangID = 0x01;
    bool FarEast = false;
    bool MiddleEast = false;
};
TQZLocale GetSysLocale();
