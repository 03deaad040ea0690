/*
 * Holds the display names of the right's kind and origin and, at start-up, overwrites each English
 * default in place with the catalogue's text; an empty text is skipped, so the default stays.
 */
#include "foundation/QZSecurityCommon.h"

#include "foundation/QZMessagesHandler.h"

std::string SecurityObjectTypeText[2] = {"Local", "Global"};
std::string SecurityOriginTypeText[2] = {"Own", "Inherited"};

namespace {
void LoadText(std::string& target, const char* exportName) {
    std::string text = LoadCatalogueText(exportName);
    if (!text.empty()) target = std::move(text);
}
} // namespace

void InitSecurityCommon() {
    LoadText(SecurityObjectTypeText[otLocal], "_rsObjectTypeLocal");
    LoadText(SecurityObjectTypeText[otGlobal], "_rsObjectTypeGlobal");
    LoadText(SecurityOriginTypeText[otOwn], "_rsOriginTypeOwn");
    LoadText(SecurityOriginTypeText[otInherited], "_rsOriginTypeInherited");
}
