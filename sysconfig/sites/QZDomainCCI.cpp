/*
 * Loads the connected site's domain into a tree of boxes, lays them out, paints them into one
 * QImage and reacts to the mouse on that picture. Refresh builds a new tree, LayoutAndDraw
 * measures it bottom-up with CalcFullWidth and places it top-down with DrawDomain, then SelectSite
 * sets flags and buttons. The coordinates stored in each box serve both painting and hit testing,
 * so a box must be laid out before it can be clicked. Hover and selection repaint boxes inside the
 * existing picture instead of laying out again. A null m_domain means nothing is loaded, and the
 * handlers then have no box to work on.
 */
#include "sysconfig/sites/QZDomainCCI.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "comm/QZComponentCallTimeout.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZServerWait.h"
#include "sitecomponents/QZClientDomainManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "sysconfig/sites/QZServerDialogs.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZPageControls.h"

namespace {

// Vertical distance between tree levels. A box takes 72 pixels of it (offsets 16 to 88 in
// DrawDomain), which leaves 32 between two levels for the joining line.
constexpr int kLevelHeight = 104;
// Space on each side of a 32-pixel server icon, so one server's slot is 72 pixels wide at the
// minimum and 112 at the maximum.
constexpr int kMinPadding = 20, kMaxPadding = 40;

// The bold 7-point font of the names, and the regular one of the servers.
QFont NameFont(bool bold) {
    QFont font = QApplication::font();
    font.setPointSize(7);
    font.setBold(bold);
    return font;
}

int TextWidth(const QFontMetrics& metrics, const std::string& text) {
    return metrics.horizontalAdvance(QString::fromStdString(text));
}

// Drops the last character of a UTF-8 text (a whole code point).
void DropLastCharacter(std::string& text) {
    // UTF-8 continuation bytes have the top bits 10, so the loop steps back to the lead byte: for
    // "é" (C3 A9) it moves from A9 to C3 and both bytes go. Cutting a single byte would leave
    // invalid UTF-8.
    if (text.empty()) return;
    size_t end = text.size() - 1;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80)
        --end;
    text.erase(end);
}

// Counts code points, not bytes, by skipping the continuation bytes.
size_t CharacterCount(const std::string& text) {
    return size_t(
        std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// Visits a parent before its children, in drawing order.
void ForEachSite(TQZDomainDrawSite& site, const std::function<void(TQZDomainDrawSite&)>& visit) {
    visit(site);
    for (const TQZDomainDrawSitePtr& child : site.DrawChildren())
        ForEachSite(*child, visit);
}

// The result points into the tree and is valid only while that tree lives; Refresh and DoHide let
// go of the frame's tree.
TQZDomainDrawSite* FindDrawSite(TQZDomainDrawSite& site, const TGUID& siteID) {
    if (site.ID() == siteID) return &site;
    for (const TQZDomainDrawSitePtr& child : site.DrawChildren())
        if (TQZDomainDrawSite* found = FindDrawSite(*child, siteID)) return found;
    return nullptr;
}

} // namespace

// The text must leave a margin of at least one pixel on each side: at width 68 a 66-pixel text
// gives offset 1 and stays, while a 67-pixel text gives 0 after integer division and is cut. The
// last character is never dropped, so in a very narrow width Offset can come out zero or negative.
void ShortenTextToWidth(const QFontMetrics& metrics, std::string& text, int width, int& offset) {
    offset = (width - TextWidth(metrics, text)) / 2;
    bool dropped = false;
    while (offset < 1 && CharacterCount(text) > 1) {
        DropLastCharacter(text);
        dropped = true;
        // Measured with the dots included, although they are appended only once after the loop;
        // otherwise the final text would be wider than the space checked.
        offset = (width - TextWidth(metrics, text + "...")) / 2;
    }
    if (dropped) text += "...";
}

// ---------------------------------------------------------------------------------------------------------

void TQZDomainDrawSite::LoadFromQZData(IQZData& data) {
    // The base class reads the site's own fields first. Clearing both lists afterwards lets the
    // same object be loaded again without doubling its servers and children.
    TQZDomainSite::LoadFromQZData(data);
    m_servers.clear();
    m_children.clear();
    if (data.Exists("Servers")) {
        IQZDataPtr servers = data.GetQZData("Servers");
        for (int32_t i = 0; i < servers->GetCount(); ++i) {
            IQZDataPtr record = servers->GetQZDataByIndex(i);
            if (!record) continue;
            IQZDomainSiteServerPtr server = TQZDomainSiteServer::CreateFromQZData(*record);
            std::string name;
            server->GetDisplayName(name);
            const QString key = QString::fromStdString(name);
            // Before the first server whose name is greater; equal names keep their arrival order.
            auto place =
                std::find_if(m_servers.begin(), m_servers.end(), [&](const IQZDomainSiteServerPtr& other) {
                    std::string otherName;
                    other->GetDisplayName(otherName);
                    return QString::localeAwareCompare(QString::fromStdString(otherName), key) > 0;
                });
            m_servers.insert(place, server);
        }
    }
    if (data.Exists("Sites")) {
        IQZDataPtr sites = data.GetQZData("Sites");
        for (int32_t i = 0; i < sites->GetCount(); ++i) {
            IQZDataPtr record = sites->GetQZDataByIndex(i);
            if (!record) continue;
            auto child = std::make_shared<TQZDomainDrawSite>();
            // Recursion reads the whole subtree. Child sites keep the order of the data; unlike
            // the servers they are not sorted, and this order is the left-to-right order in the
            // picture.
            child->LoadFromQZData(*record);
            m_children.push_back(child);
        }
    }
}

TGUID TQZDomainDrawSite::ID() {
    TGUID id;
    GetSiteID(id);
    return id;
}

// SelectSite and DeleteSite take a null parent ID to mean that the site has no domain to be
// extracted from.
TGUID TQZDomainDrawSite::Parent() {
    TGUID id;
    GetParentID(id);
    return id;
}

std::string TQZDomainDrawSite::Name() {
    std::string name;
    GetDisplayName(name);
    return name;
}

// Can be called again over an existing picture, because the opaque gradient covers the old name,
// icons and frame. ServerPadding must be the value CalcFullWidth last used: the slots fill
// BoxWidth exactly only then.
void TQZDomainDrawSite::Draw(QPainter& canvas, const TQZImageList& serverImages, bool withShadow,
                             int32_t serverPadding) {
    canvas.save();
    QLinearGradient fill(Left, Top, Right + BoxWidth / 50, Bottom);
    fill.setColorAt(0, QColor::fromRgba(Selected ? 0xFFFF4040 : 0xFF40FF40));
    fill.setColorAt(1, Qt::white);
    canvas.fillRect(QRect(Left, Top, Right - Left, Bottom - Top), fill);
    // The shadow is translucent and lies outside the box, so drawing it twice on one picture would
    // darken it. LayoutAndDraw asks for it on a fresh picture; SelectSite does not when it
    // repaints.
    if (withShadow) {
        const QColor shadow(0, 0, 0, 100);
        canvas.fillRect(QRect(Right, Top + 5, 5, Bottom - Top), shadow);
        canvas.fillRect(QRect(Left + 5, Bottom, Right - Left - 5, 5), shadow);
    }
    canvas.setPen(Qt::black);
    canvas.setFont(NameFont(true));
    std::string name = Name();
    int offset = 0;
    ShortenTextToWidth(QFontMetrics(canvas.font()), name, BoxWidth - 4, offset);
    const int lineHeight = QFontMetrics(canvas.font()).height();
    canvas.drawText(QRect(Left + 2 + offset, Top + 3, std::max(0, BoxWidth - 4 - offset), lineHeight),
                    Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(name));
    canvas.setFont(NameFont(false));
    const QFontMetrics metrics(canvas.font());
    // With padding 20 a slot is 72 wide: the first icon starts at Left + 20, the second at Left +
    // 92, and each server name is centred in its whole slot, not just under the icon.
    const int slot = 2 * serverPadding + 32;
    for (size_t i = 0; i < m_servers.size(); ++i) {
        const int x = Left + serverPadding + int(i) * slot;
        const QIcon icon = serverImages.Icon(m_servers[i]->IsMaster() ? 0 : 1);
        icon.paint(&canvas, QRect(x, Top + 20, 32, 32), Qt::AlignCenter,
                   Selected ? QIcon::Selected : QIcon::Normal);
        std::string serverName;
        m_servers[i]->GetDisplayName(serverName);
        int serverOffset = 0;
        ShortenTextToWidth(metrics, serverName, slot, serverOffset);
        canvas.drawText(
            QRect(x - serverPadding + serverOffset, Top + 53, slot - serverOffset, metrics.height()),
            Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(serverName));
    }
    canvas.restore();
    // Also resets Hot, so a repainted box loses its hover border until the next mouse move.
    DrawFrame(false, canvas);
}

void TQZDomainDrawSite::DrawFrame(bool hot, QPainter& canvas) {
    // Hot records which border is in the picture; MouseMove compares against it to repaint only
    // borders that change.
    Hot = hot;
    canvas.save();
    const QColor colour = hot ? QColor(Qt::red) : Selected ? QColor(0x80, 0, 0) : QColor(0x40, 0x40, 0x40);
    // A 2-pixel pen inside the box.
    canvas.setPen(QPen(colour, 2));
    canvas.setBrush(Qt::NoBrush);
    // The inset of one pixel keeps the pen within the box, so a new border fully covers the old
    // one and leaves the shadow and background alone.
    canvas.drawRect(QRect(Left + 1, Top + 1, std::max(0, Right - Left - 2), std::max(0, Bottom - Top - 2)));
    canvas.restore();
}

// ---------------------------------------------------------------------------------------------------------

TQZDomainImage::TQZDomainImage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DomainImage"));
    // Without tracking, Qt reports moves only while a button is held, and hovering would not
    // highlight boxes.
    setMouseTracking(true);
}

void TQZDomainImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // Drawn unscaled at the origin, which makes widget coordinates equal to picture coordinates,
    // as HitTest expects.
    if (!Picture.isNull()) painter.drawImage(0, 0, Picture);
}

void TQZDomainImage::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(event->position().toPoint().x(), event->position().toPoint().y());
}

void TQZDomainImage::leaveEvent(QEvent*) {
    if (OnMouseLeave) OnMouseLeave();
}

void TQZDomainImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && OnMouseDown)
        OnMouseDown(event->position().toPoint().x(), event->position().toPoint().y());
}

// ---------------------------------------------------------------------------------------------------------

TQZDomainFrame::TQZDomainFrame(const std::string& caption, QWidget* parent)
    : TQZControlSingleToolBarFrame(caption, parent) {
    AddSiteDialogClass = DialogFormClass<TQZAddServerDialog>("TQZAddServerDialog");
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    CCIImageList->Add(style()->standardIcon(QStyle::SP_DirLinkIcon));
    ServerImageList = new TQZImageList(this, QStringLiteral("ServerImageList"));
    // The order matters: Draw picks the icons by index.
    ServerImageList->Add(style()->standardIcon(QStyle::SP_ComputerIcon));
    ServerImageList->Add(style()->standardIcon(QStyle::SP_DriveNetIcon));

    DomainScrollBox = new QScrollArea(this);
    DomainScrollBox->setObjectName(QStringLiteral("DomainScrollBox"));
    // The image keeps the size LayoutAndDraw gives it, and the scroll area shows scroll bars when
    // that is larger than the viewport.
    DomainScrollBox->setWidgetResizable(false);
    DomainImage = new TQZDomainImage();
    DomainScrollBox->setWidget(DomainImage);
    // The layout depends on the viewport's size, not the frame's, so that is the widget whose
    // resizing is watched.
    DomainScrollBox->viewport()->installEventFilter(this);
    FrameLayout()->addWidget(DomainScrollBox, 1);
    DomainImage->OnMouseMove = [this](int x, int y) { MouseMove(x, y); };
    DomainImage->OnMouseLeave = [this] { MouseLeave(); };
    DomainImage->OnMouseDown = [this](int x, int y) {
        TQZDomainDrawSite* site = SiteAt(x, y);
        // A click outside the boxes clears the selection.
        SelectSite(site ? site->ID() : GUID_NULL);
    };

    RefreshAction = NewPageAction(MainActionList, "Refresh", QKeySequence(Qt::Key_F5));
    AddSiteAction = NewPageAction(MainActionList, "Add Site", QKeySequence(Qt::CTRL | Qt::Key_A));
    DeleteSiteAction = NewPageAction(MainActionList, "Delete Site", QKeySequence(Qt::Key_Delete));
    // A QAction's shortcut works only through a widget that holds the action, so the frame takes
    // them as well.
    for (QAction* action : {RefreshAction, AddSiteAction, DeleteSiteAction})
        addAction(action);
    SetActionExecute(RefreshAction, ActionExecuteOf<&TQZDomainFrame::Refresh>(this));
    SetActionExecute(AddSiteAction, ActionExecuteOf<&TQZDomainFrame::AddSite>(this));
    SetActionExecute(DeleteSiteAction, ActionExecuteOf<&TQZDomainFrame::DeleteSite>(this));
    RefreshButton = AddActionButtonWithRight(RefreshAction, "AllAccess/Domain/View");
    AddSiteButton = AddActionButtonWithRight(AddSiteAction, "AllAccess/Domain/Change/Add");
    DeleteSiteButton = AddActionButtonWithRight(DeleteSiteAction, "AllAccess/Domain/Change/Delete");
}

// Looked up through the connection source on each call and not kept, so the frame follows a change
// of connection.
std::shared_ptr<TQZClientDomainManager> TQZDomainFrame::DomainManager() {
    return GetDomainManager(RequireSiteConnection(SiteConnectionSource, ClassName()));
}

bool TQZDomainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == DomainScrollBox->viewport() && event->type() == QEvent::Resize && m_domain)
        SafeExecuteMethod([this] { LayoutAndDraw(); });
    // The resize event is passed on, not consumed; the viewport still needs it.
    return TQZControlSingleToolBarFrame::eventFilter(watched, event);
}

void TQZDomainFrame::RefreshRights() {
    TQZControlSingleToolBarFrame::RefreshRights();
    // The rights must be current before Refresh, because SelectSite reads them to decide on the
    // buttons.
    for (const IQZToolBarButtonPtr& button : {RefreshButton, AddSiteButton, DeleteSiteButton})
        button->RefreshRight();
    SafeExecuteMethod([this] { Refresh(); });
}

void TQZDomainFrame::DoHide() {
    TQZControlSingleToolBarFrame::DoHide();
    // The next showing reads the domain again; nothing is drawn while hidden.
    m_domain = nullptr;
    DomainImage->Picture = QImage();
    DomainImage->update();
}

// The new tree is loaded completely before it replaces m_domain, so a failed call or load leaves
// the old diagram in place. Selecting nothing comes last: it needs the new picture and switches
// off the add and delete buttons, whose selection went with the old tree.
void TQZDomainFrame::Refresh() {
    auto manager = DomainManager();
    IQZDataPtr answer = manager->CallProc("GetSites", CreateQZData(), kQZComponentCallTimeout);
    if (!answer) throw EQZDomainCCI("Invalid domain.");
    auto domain = std::make_shared<TQZDomainDrawSite>();
    domain->LoadFromQZData(*answer);
    m_domain = domain;
    LayoutAndDraw();
    SelectSite(GUID_NULL);
}

// Works from the leaves up and stores the widths DrawDomain needs, so it must run again after each
// change of m_serverPadding. At padding 20 a site with two servers has BoxWidth 144 and MinWidth
// 176; two children with one server each need 104 apiece, so ChildrenWidth and SubtreeWidth become
// 208.
int32_t TQZDomainFrame::CalcFullWidth(TQZDomainDrawSite& site) {
    site.BoxWidth = int(site.DrawServers().size()) * (2 * m_serverPadding + 32);
    site.MinWidth = site.BoxWidth + 32;
    site.ChildrenWidth = 0;
    for (const TQZDomainDrawSitePtr& child : site.DrawChildren())
        site.ChildrenWidth += CalcFullWidth(*child);
    site.SubtreeWidth = std::max(site.ChildrenWidth, site.MinWidth);
    return site.SubtreeWidth;
}

// True when no site name would be shortened. The test matches the one in Draw: a margin above 2 in
// BoxWidth is the same as an offset of at least 1 in BoxWidth - 4.
bool TQZDomainFrame::CanFit(TQZDomainDrawSite& site, const QFontMetrics& metrics) {
    if ((site.BoxWidth - TextWidth(metrics, site.Name())) / 2 <= 2) return false;
    for (const TQZDomainDrawSitePtr& child : site.DrawChildren())
        if (!CanFit(*child, metrics)) return false;
    return true;
}

void TQZDomainFrame::LayoutAndDraw() {
    if (!m_domain) return;
    const int clientWidth = DomainScrollBox->viewport()->width();
    const int clientHeight = DomainScrollBox->viewport()->height();
    const QFontMetrics bold(NameFont(true));
    m_serverPadding = kMinPadding;
    int width = CalcFullWidth(*m_domain);
    // Widens the slots only while there is spare width and some site name is still cut. For a
    // single site with one server, an 80-pixel name and an 800-pixel viewport, padding stops at
    // 27: the box is then 86 wide and the margin 3.
    if (width < clientWidth && !CanFit(*m_domain, bold)) {
        while (m_serverPadding < kMaxPadding && width < clientWidth && !CanFit(*m_domain, bold)) {
            ++m_serverPadding;
            width = CalcFullWidth(*m_domain);
        }
        // The last step went too far, so it is undone. The loop ran at least once to get here, so
        // padding stays at or above the minimum, and the widths in the tree are computed again to
        // match it.
        if (width >= clientWidth) {
            --m_serverPadding;
            width = CalcFullWidth(*m_domain);
        }
    }
    m_fullWidth = width;
    const int height = std::max(clientHeight, m_domain->GetTreeDepth() * kLevelHeight);
    // Covers at least the viewport, so the background has no bare edge. The height is kept above
    // zero because a QImage without area cannot be painted on.
    QImage picture(std::max(clientWidth, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    {
        // The painter ends with this block, before the finished picture is handed to the widget.
        QPainter canvas(&picture);
        QLinearGradient background(0, 0, picture.width() + picture.width() / 50,
                                   picture.height() + picture.height() / 50);
        background.setColorAt(0, QColor::fromRgba(0xFFCCCCCC));
        background.setColorAt(1, Qt::white);
        canvas.fillRect(picture.rect(), background);
        canvas.setFont(NameFont(false));
        // The root is passed as its own parent, which tells DrawDomain to draw no joining line. A
        // diagram narrower than the viewport is centred.
        DrawDomain(canvas, *m_domain, *m_domain, 0, std::max(0, (clientWidth - width) / 2));
    }
    DomainImage->Picture = picture;
    DomainImage->resize(picture.size());
    DomainImage->update();
}

// Places the site in the middle of the strip that starts at x and is SubtreeWidth wide, draws it,
// then gives its children parts of the same strip. Returns the strip's right end, where the next
// sibling may start. The parent is placed before its children because the joining line reads its
// coordinates.
int TQZDomainFrame::DrawDomain(QPainter& canvas, TQZDomainDrawSite& site, TQZDomainDrawSite& parent,
                               int level, int x) {
    site.Left = x + (site.SubtreeWidth - site.BoxWidth) / 2;
    site.Right = site.Left + site.BoxWidth;
    site.Top = level * kLevelHeight + 16;
    site.Bottom = level * kLevelHeight + 88;
    if (&site != &parent) {
        canvas.save();
        canvas.setRenderHint(QPainter::Antialiasing, true);
        canvas.setPen(QPen(QColor::fromRgba(0xFF80FFC0), 3));
        canvas.drawLine(QPoint((parent.Left + parent.Right) / 2, parent.Bottom + 2),
                        QPoint((site.Left + site.Right) / 2, site.Top - 3));
        canvas.restore();
    }
    site.Draw(canvas, *ServerImageList, true, m_serverPadding);
    // Children narrower than their parent's minimum are spread evenly, with half a space on each
    // side of each child. For four servers at padding 20 MinWidth is 320; two children of 104
    // leave 112, so gap is 112 / 4 = 28 and they start at x + 28 and x + 188.
    const int childCount = int(site.DrawChildren().size());
    // A leaf has no gap to share out.
    const int gap = childCount > 0 && site.ChildrenWidth < site.MinWidth
                        ? (site.MinWidth - site.ChildrenWidth) / (2 * childCount)
                        : 0;
    int current = x;
    for (const TQZDomainDrawSitePtr& child : site.DrawChildren())
        current = DrawDomain(canvas, *child, site, level + 1, current + gap) + gap;
    return x + site.SubtreeWidth;
}

TQZDomainDrawSite* TQZDomainFrame::SiteAt(int x, int y) {
    TQZDomainDrawSite* hit = nullptr;
    if (m_domain)
        ForEachSite(*m_domain, [&](TQZDomainDrawSite& site) {
            if (!hit && site.HitTest(x, y)) hit = &site;
        });
    return hit;
}

void TQZDomainFrame::MouseMove(int x, int y) {
    if (!m_domain || DomainImage->Picture.isNull()) return;
    bool over = false;
    {
        QPainter canvas(&DomainImage->Picture);
        ForEachSite(*m_domain, [&](TQZDomainDrawSite& site) {
            const bool hot = site.HitTest(x, y);
            over = over || hot;
            // Most moves change no box, so only the one left and the one entered get a new border.
            if (hot != site.Hot) site.DrawFrame(hot, canvas);
        });
    }
    DomainImage->setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    DomainImage->update();
}

void TQZDomainFrame::MouseLeave() {
    if (m_domain && !DomainImage->Picture.isNull()) {
        QPainter canvas(&DomainImage->Picture);
        ForEachSite(*m_domain, [&](TQZDomainDrawSite& site) {
            if (site.Hot) site.DrawFrame(false, canvas);
        });
    }
    DomainImage->setCursor(Qt::ArrowCursor);
    DomainImage->update();
}

// Add is enabled only on the connected site, since new sites go under it. Delete is enabled on a
// direct child of the connected site, or on the connected site itself if it has a parent to be
// taken out of. On the connected site's parent or a grandchild both stay off.
void TQZDomainFrame::SelectSite(const TGUID& siteID) {
    TQZDomainDrawSite* site = m_domain && !IsNullGUID(siteID) ? FindDrawSite(*m_domain, siteID) : nullptr;
    if (site) {
        TGUID connected;
        if (IQZSiteConnectionPtr connection = SiteConnectionSource ? SiteConnectionSource() : nullptr)
            connected = connection->GetSiteID();
        const bool isConnected = !IsNullGUID(connected) && site->ID() == connected;
        // A button whose right is missing is left as it is, so a selection cannot enable it.
        if (AddSiteButton->GetHasRightForThisItem()) AddSiteButton->SetEnabled(isConnected);
        if (DeleteSiteButton->GetHasRightForThisItem())
            DeleteSiteButton->SetEnabled((!IsNullGUID(connected) && site->Parent() == connected) ||
                                         (isConnected && !IsNullGUID(site->Parent())));
    } else {
        AddSiteButton->SetEnabled(false);
        DeleteSiteButton->SetEnabled(false);
    }
    if (!m_domain) return;
    // With no picture to repaint, only the flags are set; the next LayoutAndDraw paints from them.
    if (DomainImage->Picture.isNull()) {
        ForEachSite(*m_domain, [&](TQZDomainDrawSite& each) { each.Selected = each.ID() == siteID; });
        return;
    }
    QPainter canvas(&DomainImage->Picture);
    ForEachSite(*m_domain, [&](TQZDomainDrawSite& each) {
        each.Selected = !IsNullGUID(siteID) && each.ID() == siteID;
        // Every box is repainted, so the one selected before gets its normal colours back.
        each.Draw(canvas, *ServerImageList, false, m_serverPadding);
    });
    DomainImage->update();
}

TQZDomainDrawSite* TQZDomainFrame::SelectedSite() {
    TQZDomainDrawSite* selected = nullptr;
    if (m_domain)
        ForEachSite(*m_domain, [&](TQZDomainDrawSite& site) {
            if (!selected && site.Selected) selected = &site;
        });
    return selected;
}

void TQZDomainFrame::AddSite() {
    IQZSiteConnectionPtr site = RequireSiteConnection(SiteConnectionSource, ClassName());
    IQZDialogCommunicatorPtr communicator = ShowAddServerDialog(
        AddSiteDialogClass, GetDomainManager(site), "AddSubSite", "Add Site", site->GetLoginName());
    // The diagram is read again only after the dialog ended with OK.
    if (communicator->GetModalOK()) Refresh();
}

void TQZDomainFrame::DeleteSite() {
    TQZDomainDrawSite* selected = SelectedSite();
    if (!selected) throw EQZDomainCCI("You have to select a site before deleting.");
    IQZSiteConnectionPtr site = RequireSiteConnection(SiteConnectionSource, ClassName());
    const TGUID connected = site->GetSiteID();
    // The values are copied out of the box before any dialog or call, so the rest of the operation
    // does not depend on the drawn tree.
    const TGUID siteID = selected->ID(), parentID = selected->Parent();
    const std::string name = selected->Name();
    IQZDataPtr data = CreateQZData();
    data->SetGUID("SiteID", siteID);
    data->SetGUID("ParentID", parentID);
    auto manager = DomainManager();
    // The notification of the other site may fail; only the operator's No stops the operation then. An
    // operator who cancelled the notification's wait stopped the whole operation: nothing is deleted.
    const auto notified = [&](const char* procName) {
        try {
            IQZDataPtr answer = manager->CallProc(procName, data, kQZComponentCallTimeout);
            // A missing answer or a missing "Success" value counts as not notified, and the
            // operator is then asked whether to go on.
            return answer && answer->GetBoolean("Success", false);
        } catch (const EQZUserCancelled&) {
            throw;
        } catch (const std::exception& e) {
            DebugPrintException(std::string("Error in ") + ClassName() + "." + procName + ": ", e);
            return false;
        }
    };
    if (!IsNullGUID(connected) && parentID == connected) {
        if (!ConfirmFmt("Are you sure you want to delete the selected child site?\r\n(%s)", {name}, mbNo,
                        mbYesNo, mrYes))
            return;
        if (!notified("RemoteDeleteSubSite") &&
            !ConfirmFmt("Unable to notify child site. Do you want to delete from configuration?\r\n(%s)",
                        {name}, mbNo, mbYesNo, mrYes))
            return;
        // Unlike the notification, this call is not guarded: if it throws, the error leaves the
        // method and Refresh is not reached.
        manager->CallProc("DeleteSubSite", data, kQZComponentCallTimeout);
    } else if (!IsNullGUID(connected) && siteID == connected) {
        // Without a parent the connected site is not part of a larger domain, so there is nothing
        // to extract it from.
        if (IsNullGUID(parentID)) {
            ShowError("Invalid site selection");
        } else {
            if (!ConfirmFmt("Are you sure you want to extract this site from domain?\r\n(%s)", {name}, mbNo,
                            mbYesNo, mrYes))
                return;
            if (!notified("RemoteExtractFromParentSite") &&
                !ConfirmFmt(
                    "Unable to notify parent site. Do you want to extract this site from configuration?\r\n(%s)",
                    {name}, mbNo, mbYesNo, mrYes))
                return;
            manager->CallProc("ExtractFromParentSite", data, kQZComponentCallTimeout);
        }
    } else {
        ShowError("Invalid site selection");
    }
    // Also reached after an invalid selection, but not when the operator answered No; it clears
    // the selection along with the old tree.
    Refresh();
}

TQZDomainControlCenterItem::TQZDomainControlCenterItem(QWidget* control)
    : TQZControlCenterAdvancedItem(control) {
    // The frame gets its connection through this item, so the item must live as long as the frame
    // may call the source. A control of another type is left untouched.
    if (auto* frame = qobject_cast<TQZDomainFrame*>(control))
        frame->SiteConnectionSource = [this] { return GetSiteConnection(); };
}

#include "moc_QZDomainCCI.cpp"
