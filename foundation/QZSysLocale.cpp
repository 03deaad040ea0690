/*
 * Builds the locale record from the environment: the first non-empty locale variable supplies a
 * name, its first two letters select a table row, and that row overwrites the record's English
 * defaults, which stay when no row matches, as for "C" or no name at all.
 */
#include "foundation/QZSysLocale.h"

#include <cstdlib>
#include <string>

TQZLocale GetSysLocale() {
    // Primary language identifiers of the languages the client ships texts for, and a few neighbours.
    static const struct {
        const char* code;
        int32_t priLangID;
        bool farEast, middleEast;
    } kLanguages[] = {
        {"ar", 0x01, false, true},  {"cs", 0x05, false, false}, {"da", 0x06, false, false},
        {"de", 0x07, false, false}, {"el", 0x08, false, false}, {"en", 0x09, false, false},
        {"es", 0x0A, false, false}, {"fi", 0x0B, false, false}, {"fr", 0x0C, false, false},
        {"he", 0x0D, false, true},  {"hu", 0x0E, false, false}, {"it", 0x10, false, false},
        {"ja", 0x11, true, false},  {"ko", 0x12, true, false},  {"nl", 0x13, false, false},
        {"nb", 0x14, false, false}, {"pl", 0x15, false, false}, {"pt", 0x16, false, false},
        {"ro", 0x18, false, false}, {"ru", 0x19, false, false}, {"sk", 0x1B, false, false},
        {"sv", 0x1D, false, false}, {"tr", 0x1F, false, false}, {"fa", 0x29, false, true},
        {"zh", 0x04, true, false},
    };
    TQZLocale locale;
    std::string name;
    // The search ends at the first variable with text, even if its language is not in the table,
    // so LANG does not stand in for an unknown LC_ALL.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value && *value) {
            name = value;
            break;
        }
    for (const auto& language : kLanguages)
        if (name.compare(0, 2, language.code) == 0) {
            locale.PriLangID = language.priLangID;
            locale.FarEast = language.farEast;
            locale.MiddleEast = language.middleEast;
        }
    locale.SubLangID = 0x01;
    // The region is ignored: "de_DE" and "de_AT" both give (0x01 << 10) | 0x07 = 0x0407.
    locale.DefaultLCID = (locale.SubLangID << 10) | locale.PriLangID;
    return locale;
}
