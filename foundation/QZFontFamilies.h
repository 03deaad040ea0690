#pragma once
// The font families the program draws its own texts with: labels burnt into exported and recorded
// pictures, overlays, the drag and preview pictures, the codec's label. They are named rather than left to
// what a machine makes of a face name ("Arial" is an alias that fontconfig resolves to whichever
// metric-compatible font happens to be installed) or of the generic "sans-serif" and "monospace", so that a
// label looks the same on every machine. tools/install-deps.sh installs them (fonts-dejavu-core).
#include <cctype>
#include <string>
#include <string_view>

inline constexpr const char* kQZSansFontFamily = "DejaVu Sans";
inline constexpr const char* kQZMonoFontFamily = "DejaVu Sans Mono";

// The family a face name is drawn with, whether the name comes from the program ("Arial", "Tahoma") or from a
// record: fixed-pitch faces ("Courier New", "Lucida Console", "Consolas", "monospace", ...) with the mono
// family, every other face with the sans family.
inline const char* QZDrawingFontFamily(std::string_view faceName) {
    std::string lower(faceName);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* fixed : {"mono", "courier", "consol", "fixed", "terminal", "typewriter"})
        if (lower.find(fixed) != std::string::npos) return kQZMonoFontFamily;
    return kQZSansFontFamily;
}
