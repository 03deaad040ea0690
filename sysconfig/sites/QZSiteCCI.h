#pragma once
// The "Site/Site" page: the site's name, description and automatic time synchronization, saved with the
// site manager's "ModifySite". Editable only with "AllAccess/SiteMgr/Site/Modify". Also the way every site
// page reaches the real site connection of the node it is shown for.
#include <functional>
#include <memory>
#include <string>

#include "shell/window/QZSystemSettingsFrame.h"

class QAction;
class QBoxLayout;
class QCheckBox;
class QLineEdit;
class QPushButton;
class IQZSiteConnection;
using IQZSiteConnectionPtr = std::shared_ptr<IQZSiteConnection>;
class TQZClientSiteManager;

// The site connection a site page works on (the item hands the active node's; tests a connected site).
using TQZSiteConnectionSource = std::function<IQZSiteConnectionPtr()>;
// The source's connection; EQZControlFrame "Invalid SiteConnection in <class>" without one.
IQZSiteConnectionPtr RequireSiteConnection(const TQZSiteConnectionSource& source,
                                           const std::string& className);
// The site manager of that connection.
std::shared_ptr<TQZClientSiteManager> RequireSiteManager(const TQZSiteConnectionSource& source,
                                                         const std::string& className);

// The footer of a page that saves: "&Save" as an action (Ctrl+S while the page has the focus) and a button
// that follows the action's enabled state, branded, appended to the page's layout.
struct TQZSaveFooter {
    QWidget* Footer = nullptr;
    QAction* SaveAction = nullptr;
    QPushButton* SaveButton = nullptr;
};
TQZSaveFooter AddSaveFooter(QWidget* page, QBoxLayout* layout);

// A page's "AutoHideSettingsFrame" in the local settings' "DialogSettings" tree under pageKey: false when not
// stored or unreadable; stored and saved at once. Failures are logged as "Loading/Saving <what> settings: ".
bool LoadPageAutoHide(const std::string& pageKey, const std::string& what);
void SavePageAutoHide(const std::string& pageKey, bool value, const std::string& what);

class TQZSiteFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    explicit TQZSiteFrame(const std::string& caption, QWidget* parent = nullptr);

    TQZImageList* CCIImageList = nullptr;
    QLineEdit* SiteNameEdit = nullptr;
    QLineEdit* SiteDescriptionEdit = nullptr;
    QCheckBox* TimeSynchronizationCheckBox = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* SaveButton = nullptr;
    QAction* SaveAction = nullptr;
    TQZSiteConnectionSource SiteConnectionSource;

    // After the frame's own right refresh: loads the site information into the fields; the fields are
    // editable only with the modify right (read-only after a load error, which is shown).
    void RefreshRights() override;
    // {SiteID, DisplayName, Description, TimeSynchronization} -> "ModifySite"; the answer becomes the site
    // manager's site information (which renames the site's node).
    void Save();

  private:
    void LoadSite();
    bool m_loading = false;
};

class TQZSiteControlCenterItem : public TQZControlCenterAdvancedItem {
  public:
    explicit TQZSiteControlCenterItem(QWidget* control);
    void GetTreePath(std::string& treePath) override { treePath = "Site/Site"; }
    void GetDescription(std::string& description) override { description = "Site name and description"; }
    void GetRightIDs(TQZStringArray& rightIDs) override { rightIDs = {"AllAccess/SiteMgr/Site/View"}; }
};
