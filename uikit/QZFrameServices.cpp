/*
 * Gives dialogs and frames narrow access to a site connection and to the branding colours. Both
 * come from replaceable sources kept in function-local statics, which callers can swap and
 * restore. Connections are wrapped in an adapter that forwards to the full site connection, while
 * colours fall back to the branding file when no source is set.
 */
#include "uikit/QZFrameServices.h"

#include <QColor>
#include <QPalette>
#include <QWidget>
#include <utility>

#include "comm/QZSiteConnection.h"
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

namespace {
class TQZFrameSiteConnectionAdapter : public IQZFrameSiteConnection {
  public:
    explicit TQZFrameSiteConnectionAdapter(std::shared_ptr<IQZSiteConnection> site)
        : m_site(std::move(site)) {}
    bool HasRight(const std::string& rightPath) override {
        // An empty path means that no right is required, so the site is not asked.
        return rightPath.empty() || m_site->HasRight(rightPath);
    }
    std::string GetServerName(const TGUID& serverID) override { return m_site->GetServerName(serverID); }
    IQZDataPtr CallServerComponentProc(const TGUID& serverID, const std::string& componentID,
                                       const std::string& procName, const IQZDataPtr& data,
                                       int32_t timeoutSeconds) override {
        return m_site->CallServerComponentProc(serverID, componentID, procName, data, timeoutSeconds);
    }

  private:
    std::shared_ptr<IQZSiteConnection> m_site;
};
} // namespace

IQZFrameSiteConnectionPtr
CreateFrameSiteConnection(const std::shared_ptr<IQZSiteConnection>& siteConnection) {
    // Null stays null, so the adapter can use m_site without testing it.
    if (!siteConnection) return nullptr;
    return std::make_shared<TQZFrameSiteConnectionAdapter>(siteConnection);
}

TQZSiteConnectionProvider
FrameSiteConnectionProvider(std::function<std::shared_ptr<IQZSiteConnection>()> source) {
    if (!source) return nullptr;
    // source runs on each request, so the provider follows a connection that changes later.
    return [source = std::move(source)] { return CreateFrameSiteConnection(source()); };
}

// Returns the previous source, so that the caller can put it back.
TQZSiteConnectionProvider SetPrimarySiteConnectionSource(TQZSiteConnectionProvider source) {
    return std::exchange(PrimarySource(), std::move(source));
}

IQZFrameSiteConnectionPtr GetPrimarySiteConnection() {
    return PrimarySource() ? PrimarySource()() : nullptr;
}

TQZScopedBrandingColorSource::TQZScopedBrandingColorSource(TQZBrandingColorSource source) {
    m_previous = std::exchange(ColorSource(), std::move(source));
}

// Nested objects must go in reverse order of creation, or an older source would replace a newer
// one.
TQZScopedBrandingColorSource::~TQZScopedBrandingColorSource() {
    ColorSource() = std::move(m_previous);
}

std::optional<uint32_t> GetBrandingColor(const std::string& name) {
    try {
        // A set source decides alone: when it has no colour, the branding file is not consulted.
        if (ColorSource()) return ColorSource()(name);
        // The program's branding file, when it names the colour.
        const TQZClientOEMHandler* branding = QZClientOEMHandler();
        if (branding && branding->HasColor(name)) return uint32_t(branding->GetColor(name));
        return std::nullopt;
    } catch (const std::exception& e) {
        // A failure is logged and counts as no colour, so the dialog keeps its normal palette.
        DebugPrintProcException(e);
        return std::nullopt;
    }
}

void ApplyDialogBranding(QWidget* footer) {
    if (!footer) return;
    if (std::optional<uint32_t> color = GetBrandingColor("Footer")) {
        QPalette palette = footer->palette();
        // Red is in the lowest byte: 0x00336699 gives red 0x99, green 0x66 and blue 0x33.
        palette.setColor(QPalette::Window,
                         QColor(int(*color & 0xFF), int((*color >> 8) & 0xFF), int((*color >> 16) & 0xFF)));
        footer->setPalette(palette);
        // A plain child widget does not paint its own Window colour without this.
        footer->setAutoFillBackground(true);
    }
}
