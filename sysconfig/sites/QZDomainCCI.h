#pragma once
// The "Domain" page: the domain of the connected site drawn as a tree of boxes, one per site, each listing
// the site's servers, lines joining parent and child sites. A click selects a box; the user adds a child
// site to the connected site, deletes a child site, or takes the connected site out of its parent's domain,
// all through the site's domain manager ("DomainManager").
#include <QImage>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "comm/QZDomainSite.h"
#include "sysconfig/sites/QZSiteCCI.h"
#include "uikit/QZControlBarFrame.h"
#include "uikit/QZDialogCommunicator.h"

class QPainter;
class QScrollArea;
class QFontMetrics;
class TQZClientDomainManager;

QZ_EXCEPTION_CLASS(EQZDomainCCI, QZException)

// {021EF481-5474-429A-AD59-41C0CC431389}
inline constexpr TGUID IID_IQZDomainDrawSite{
    0x021EF481, 0x5474, 0x429A, {0xAD, 0x59, 0x41, 0xC0, 0xCC, 0x43, 0x13, 0x89}};

class TQZDomainDrawSite;
using TQZDomainDrawSitePtr = std::shared_ptr<TQZDomainDrawSite>;

// One site box: the site with its servers sorted by display name, its child boxes and its place in the
// picture.
class TQZDomainDrawSite : public TQZDomainSite {
  public:
    // Reads the site, its servers ("Servers", sorted by display name: locale-aware and case-sensitive, equal
    // names in arrival order) and its child sites ("Sites", each a new draw site).
    void LoadFromQZData(IQZData& data) override;

    bool GetSelected() const { return Selected; }
    void SetSelected(bool selected) { Selected = selected; }
    TQZDomainDrawSite* GetDrawSite() { return this; }
    const std::vector<TQZDomainDrawSitePtr>& DrawChildren() const { return m_children; }
    const TQZSiteServerArray& DrawServers() const { return m_servers; }
    TGUID ID();
    TGUID Parent();
    std::string Name();

    // Draws the box: gradient, shadow when asked, name, servers (ServerImages: 0 master, 1 other), border.
    void Draw(QPainter& canvas, const TQZImageList& serverImages, bool withShadow, int32_t serverPadding);
    // The border: red when hot, else maroon when selected, else dark grey.
    void DrawFrame(bool hot, QPainter& canvas);
    bool HitTest(int x, int y) const { return Left <= x && x < Right && Top <= y && y < Bottom; }

    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int BoxWidth = 0, MinWidth = 0, ChildrenWidth = 0, SubtreeWidth = 0;
    bool Selected = false;
    bool Hot = false;

  private:
    TQZSiteServerArray m_servers;
    std::vector<TQZDomainDrawSitePtr> m_children;
};

// Shortens Text with "..." until it fits Width (in the metrics' font); Offset centres what is left.
void ShortenTextToWidth(const QFontMetrics& metrics, std::string& text, int width, int& offset);

// The picture of the domain; mouse events go to the frame.
class TQZDomainImage : public QWidget {
    Q_OBJECT
  public:
    explicit TQZDomainImage(QWidget* parent = nullptr);
    QImage Picture;
    std::function<void(int x, int y)> OnMouseMove;
    std::function<void()> OnMouseLeave;
    std::function<void(int x, int y)> OnMouseDown;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

class TQZDomainFrame : public TQZControlSingleToolBarFrame {
    Q_OBJECT
  public:
    explicit TQZDomainFrame(const std::string& caption, QWidget* parent = nullptr);

    TQZImageList* CCIImageList = nullptr;
    TQZImageList* ServerImageList = nullptr;
    QScrollArea* DomainScrollBox = nullptr;
    TQZDomainImage* DomainImage = nullptr;
    QAction* RefreshAction = nullptr;
    QAction* AddSiteAction = nullptr;
    QAction* DeleteSiteAction = nullptr;
    IQZToolBarButtonPtr RefreshButton, AddSiteButton, DeleteSiteButton;
    TQZSiteConnectionSource SiteConnectionSource;
    TQZDialogFormClass AddSiteDialogClass;

    // The drawn domain; nil until loaded.
    TQZDomainDrawSitePtr Domain() const { return m_domain; }
    int32_t ServerPadding() const { return m_serverPadding; }
    // The width of the diagram as the last layout computed it.
    int32_t FullWidth() const { return m_fullWidth; }

    void RefreshRights() override;
    void DoHide() override;

    void Refresh();
    void AddSite();
    void DeleteSite();
    // Selects the box of the site (the null GUID selects nothing) and sets the buttons.
    void SelectSite(const TGUID& siteID);
    // The box under a picture point; nil when none.
    TQZDomainDrawSite* SiteAt(int x, int y);
    // Layout and drawing of the loaded domain.
    void LayoutAndDraw();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int32_t CalcFullWidth(TQZDomainDrawSite& site);
    bool CanFit(TQZDomainDrawSite& site, const QFontMetrics& metrics);
    int DrawDomain(QPainter& canvas, TQZDomainDrawSite& site, TQZDomainDrawSite& parent, int level, int x);
    void MouseMove(int x, int y);
    void MouseLeave();
    TQZDomainDrawSite* SelectedSite();
    std::shared_ptr<TQZClientDomainManager> DomainManager();

    TQZDomainDrawSitePtr m_domain;
    int32_t m_serverPadding = 20;
    int32_t m_fullWidth = 0;
};

class TQZDomainControlCenterItem : public TQZControlCenterAdvancedItem {
  public:
    explicit TQZDomainControlCenterItem(QWidget* control);
    void GetTreePath(std::string& treePath) override { treePath = "Domain"; }
    void GetDescription(std::string& description) override { description = "Structure of sites"; }
    void GetRightIDs(TQZStringArray& rightIDs) override { rightIDs = {"AllAccess/Domain/View"}; }
};
