#pragma once
// The catalogue package: every message text and right of the system, handed to the client through the
// three registration callbacks it installs with SetMessageRegister. The package keeps no table itself.
//
// Exports are plain C functions with C types. A client either links libQZResources.so or opens it with
// dlopen and finds each export by its name. The callbacks may throw (the registry refuses a duplicate that
// way); the package catches nothing, so the exception ends the running RegisterAll call and reaches the
// caller.
#include <cstdint>
#include <string>

#include "catalogue/qzres_export.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZCatalogueInterface.h" // the callbacks' and the exports' types

// Raised when a registration runs before its callback was installed.
QZ_EXCEPTION_CLASS(EQZResources, Exception)

extern "C" {

// Stores the three callbacks; null clears one.
QZRES_EXPORT void SetMessageRegister(TQZMessageRegProc messageRegProc, TQZRightRegProc rightRegProc,
                                     TQZEventLogRegProc eventLogRegProc);

// Run every unit's registration procedure in the package's unit order. Each raises EQZResources when its
// callback is missing.
QZRES_EXPORT void RegisterAllMessages(void);
QZRES_EXPORT void RegisterAllRights(void);
QZRES_EXPORT void RegisterAllEventLogMessages(void);

// Hand one text to its callback.
QZRES_EXPORT void RegisterMessage(int32_t code, const char* text);
QZRES_EXPORT void RegisterRight(const char* path, const char* name, const char* description);
QZRES_EXPORT void RegisterEventLog(int32_t code, const char* text, TQZEventLogMessageType type);

// The display name of a plate colour in the current language; "No color" for an ordinal outside the
// enumeration.
QZRES_EXPORT const char* GetLPRColorName(TQZLPRColor color);
}

// Registers the codes first..last with the format text filled with k, k + 1 ... (k = firstK for first).
void RegisterMessageRun(int32_t first, int32_t last, int firstK, const char* format);
