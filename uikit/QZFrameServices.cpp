#include "uikit/QZFrameServices.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

#include "foundation/QZDebugLog.h"
#include "video/QZClientOEMHandler.h"

namespace {
TQZSiteConnectionProvider& PrimarySource() {
    static TQZSiteConnectionProvider source;
    return source;
}
TQZBrandingColorSource& ColorSource() {
    static TQZBrandingColorSource source;
    return source;
}
} // namespace

void SetPrimarySiteConnectionSource(TQZSiteConnectionProvider source) { PrimarySource() = std::move(source); }

IQZFrameSiteConnectionPtr GetPrimarySiteConnection() {
    return PrimarySource() ? PrimarySource()() : nullptr;
}

void SetBrandingColorSource(TQZBrandingColorSource source) { ColorSource() = std::move(source); }

std::optional<uint32_t> GetBrandingColor(const std::string& name) {
    try {
        if (ColorSource()) return ColorSource()(name);
        // The program's branding file, when it names the colour.
        const TQZClientOEMHandler* branding = QZClientOEMHandler();
        if (branding && branding->HasColor(name)) return uint32_t(branding->GetColor(name));
        return std::nullopt;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return std::nullopt;
    }
}

void ApplyDialogBranding(QWidget* footer) {
    if (!footer) return;
    if (std::optional<uint32_t> color = GetBrandingColor("Footer")) {
        QPalette palette = footer->palette();
        palette.setColor(QPalette::Window,
                         QColor(int(*color & 0xFF), int((*color >> 8) & 0xFF), int((*color >> 16) & 0xFF)));
        footer->setPalette(palette);
        footer->setAutoFillBackground(true);
    }
}
