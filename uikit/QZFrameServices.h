#pragma once
// What the control frames and the server folder dialog need of the layers that supply sites and
// branding: a site connection's right test, server names and component calls on one server, the
// connection manager's primary site connection, and the branding colours. The program installs the
// real sources at start-up; tests install doubles.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZScopedOverride.h"

class IQZFrameSiteConnection {
  public:
    virtual ~IQZFrameSiteConnection() = default;
    // An empty right path is always granted.
    virtual bool HasRight(const std::string& rightPath) = 0;
    // The display name of one of the site's servers; empty when unknown.
    virtual std::string GetServerName(const TGUID& serverID) = 0;
    // A component procedure on one named server; raises on failure.
    virtual IQZDataPtr CallServerComponentProc(const TGUID& serverID, const std::string& componentID,
                                               const std::string& procName, const IQZDataPtr& data,
                                               int32_t timeoutSeconds) = 0;
};
using IQZFrameSiteConnectionPtr = std::shared_ptr<IQZFrameSiteConnection>;

// Hands a frame (or a control wrapper) the site connection it works on; may yield nothing.
using TQZSiteConnectionProvider = std::function<IQZFrameSiteConnectionPtr()>;

// The frames' view of a real site connection: its right tests, server names and component calls on one
// server. Nil for nil.
class IQZSiteConnection;
IQZFrameSiteConnectionPtr CreateFrameSiteConnection(const std::shared_ptr<IQZSiteConnection>& siteConnection);
// A provider over a source of real site connections (the connection manager's primary one, a page's own).
TQZSiteConnectionProvider
FrameSiteConnectionProvider(std::function<std::shared_ptr<IQZSiteConnection>()> source);

// The connection manager's primary site connection (nothing until a source is installed). The setter returns
// the source it replaced.
TQZSiteConnectionProvider SetPrimarySiteConnectionSource(TQZSiteConnectionProvider source);
IQZFrameSiteConnectionPtr GetPrimarySiteConnection();

// Branding colours by name ("Footer", "Splitter"), as system colours 0x00BBGGRR; nothing when the branding
// has no such colour. Without a source of its own, the program's branding handler answers.
using TQZBrandingColorSource = std::function<std::optional<uint32_t>(const std::string& name)>;
// A test's source held for the life of the object (nil: the program's branding); the previous one comes back
// when it goes.
class TQZScopedBrandingColorSource : TQZScopedOverride<TQZBrandingColorSource> {
  public:
    explicit TQZScopedBrandingColorSource(TQZBrandingColorSource source);
    ~TQZScopedBrandingColorSource();
};
std::optional<uint32_t> GetBrandingColor(const std::string& name);

class QWidget;
// The branding of the system's dialogs: the footer takes the branding colour "Footer" only when the branding
// names one, otherwise it keeps its own look.
void ApplyDialogBranding(QWidget* footer);
