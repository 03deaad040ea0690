#include "uikit/QZFrameServices.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

#include "foundation/QZDebugLog.h"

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
        return ColorSource() ? ColorSource()(name) : std::nullopt;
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
