#pragma once
// What the foundation and the catalogue library share: the types of the catalogue's registration callbacks
// and of the exports the message registry finds by name. The foundation states the contract and the
// catalogue (catalogue/QZMessages.h) implements it, so the foundation needs nothing of the catalogue's own
// headers; it reaches the library only through dlopen.
#include <cstdint>

enum TQZEventLogMessageType : int32_t { etInfo, etWarning, etError };

// Colour classes of recognised licence plates.
enum TQZLPRColor : int32_t { lprUnknown, lprBlack, lprWhite, lprRed, lprGreen, lprBlue, lprYellow };

typedef void (*TQZMessageRegProc)(int32_t code, const char* text);
typedef void (*TQZRightRegProc)(const char* path, const char* name, const char* description);
typedef void (*TQZEventLogRegProc)(int32_t code, const char* text, TQZEventLogMessageType type);

// The exports by their names: "SetMessageRegister"; "RegisterAllMessages", "RegisterAllRights",
// "RegisterAllEventLogMessages"; "GetLPRColorName".
typedef void (*TQZSetMessageRegisterProc)(TQZMessageRegProc messageRegProc, TQZRightRegProc rightRegProc,
                                          TQZEventLogRegProc eventLogRegProc);
typedef void (*TQZRegisterAllProc)();
typedef const char* (*TQZGetLPRColorNameProc)(TQZLPRColor color);
