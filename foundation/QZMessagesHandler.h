#pragma once
// The message and right registry: message code -> text, right path -> display name and description.
// Empty until InitMessages lets the catalogue library fill it through three registration callbacks; from
// then on any thread may read it. Each table locks itself per operation; a lookup followed by a read or a
// replacement is not atomic as a whole.
//
// A message code is (module << 16) | number; the registry stores and compares the whole code. Right paths
// are compared exactly (case-sensitive) and literally: a path ending in "/*" ("any right below") is the
// caller's business and is not registered.
#include <cstdint>
#include <span>
#include <string>

#include "foundation/QZCatalogueInterface.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"
#include "foundation/QZMessageLookup.h"

// Registration errors of the registry: a plain text, code 0.
QZ_EXCEPTION_CLASS(EQZMessages, QZException)

// Creates the tables when they do not exist yet, installs the three callbacks with the catalogue's
// SetMessageRegister and runs RegisterAllMessages, RegisterAllRights and RegisterAllEventLogMessages.
// The catalogue library is libQZResources.so beside the program (else found by the loader's search).
// Registration errors propagate: start-up ends on them.
void InitMessages();
// The shut-down counterpart: leaves the tables in place.
void DoneMessages();
// Releases the tables, as the program's end does; the registry is then as before InitMessages.
void FinalizeMessages();

// The registration callbacks (their signatures are the catalogue's).
void DoRegisterMessage(int32_t code, const char* text);
void DoRegisterRight(const char* path, const char* name, const char* description);
// The type is not stored: event-log texts share the message table.
void DoRegisterEventLog(int32_t code, const char* text, TQZEventLogMessageType type);

// Replaces the text of a registered code; false when the code is not registered.
bool SetMessage(int32_t code, const std::string& text);
// True when the path has a non-empty registered name.
bool GetRightNameAndDescription(const std::string& path, std::string& name, std::string& description);

// How many codes and right paths are registered (0 before InitMessages).
int32_t GetMessageCount();
int32_t GetRightCount();

// One of the catalogue's exported texts, loaded by its export name in the current language; empty when
// the catalogue or the export is missing.
std::string LoadCatalogueText(const char* exportName);
// The same; Fallback (the English text) when the catalogue is not loaded or the text is empty.
std::string LoadCatalogueText(const char* exportName, const char* fallback);
// The address of one of the catalogue's other exports (GetLPRColorName ...); nullptr when the catalogue or
// the export is missing.
void* FindCatalogueExport(const char* exportName);
