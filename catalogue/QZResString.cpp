#include "catalogue/QZResString.h"

#include <libintl.h>

#include <cstring>

#include "foundation/QZFormat.h"

namespace {

// Texts are UTF-8 whatever the client's locale, like every string of the program.
struct DomainCodeset {
    DomainCodeset() { bind_textdomain_codeset(kQZResourcesDomain, "UTF-8"); }
} const kDomainCodeset;

} // namespace

const char* LoadResString(const char* text) {
    return dgettext(kQZResourcesDomain, text);
}

std::string FormatResString(const char* format, int value) {
    const char* translated = LoadResString(format);
    try {
        return Format(translated, {value});
    } catch (const EConvertError&) {
        if (std::strcmp(translated, format) == 0) throw;
        return Format(format, {value});
    }
}
