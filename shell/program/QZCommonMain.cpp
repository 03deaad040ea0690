#include "shell/program/QZCommonMain.h"

#include "foundation/QZDebugLog.h"
#include "video/QZClientOEMHandler.h"

std::string CompanyNameForKind(TQZAppKind applicationKind) {
    if (applicationKind != akClient) return kDefaultCompanyName;
    std::string name;
    try {
        if (TQZClientOEMHandler* branding = QZClientOEMHandler()) branding->GetText("CompanyName", name);
    } catch (const std::exception& e) {
        // A missing or unreadable branding file is no error: the name stays empty.
        DebugPrintProcException(e);
    }
    return name;
}

void CommonInit(TQZAppKind applicationKind) {
    CommonStartup(applicationKind, CompanyNameForKind(applicationKind));
}

void CommonDone() {
    CommonShutdown();
}
