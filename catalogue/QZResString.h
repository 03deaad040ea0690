#pragma once
// Loading of the catalogue's texts. Every text is a translatable resource string of the "QZResources"
// domain, looked up at the moment it is loaded, so the language the client chose at that time applies.
#include <string>

inline constexpr const char* kQZResourcesDomain = "QZResources";

// The text in the current language; the given default when no translation exists. The result stays valid
// while the library is loaded.
const char* LoadResString(const char* text);

// Formats a translated format text taking one integer. A translation whose placeholders do not fit the
// argument falls back to the default text, so a faulty translation file cannot stop the program.
std::string FormatResString(const char* format, int value);
