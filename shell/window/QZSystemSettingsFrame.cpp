/*
 * Builds the System Configuration frame, publishes the control centre made for it, and carries the
 * base behaviour of the items shown as its pages. The frame's constructor lays out the tree and
 * page panels, calls the installed maker or falls back to the empty centre, publishes the result
 * and then has it register its items; the destructor withdraws it. An item moves its control into
 * and out of a parent widget with hooks on either side, and holds the site connection and tree
 * path only while active. The maker, the registration procedures and the published centre share
 * one mutex, which is released before the maker or the registration runs.
 */
#include "shell/window/QZSystemSettingsFrame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <mutex>

#include <QApplication>
#include <QCursor>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include "comm/QZSiteConnection.h"
#include "foundation/QZCommunicationLog.h"
#include "foundation/QZDebugLog.h"
#include "shell/window/QZNullControlCenter.h"
#include "uikit/QZDialogs.h"
#include "video/QZClientOEMHandler.h"
#include "uikit/QZFrameServices.h"
#include "video/QZDrawUtils.h"

namespace {
constexpr int32_t kDefaultTreeWidth = 185;
constexpr int32_t kMinTreeWidth = 120;
constexpr int32_t kMaxTreeWidth = 399; // a resize is taken only below 400

// A round mark of one colour for the tree's site pictures.
QIcon Mark(QColor color) {
    QPixmap pixmap(16, 16);
    // A new pixmap's content is undefined, so it is cleared before the circle is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(color.darker(150));
    painter.setBrush(color);
    // 2.5 + 11 + 2.5 makes 16, so the circle sits in the middle of the picture.
    painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return QIcon(pixmap);
}

std::map<int32_t, TQZControlCenterRegistrationProc> g_registrationProcs;
// Guards the three variables around it. It is not recursive: code that runs with it held must not
// call ControlCenter() or the getters and setters below.
std::mutex g_lockSystemSettingsFrame;
TQZCreateControlCenterProc g_create;
// The published centre lives as long as its frame, which lets it go. A holder that is never destroyed: a
// program ended by exit() from inside its event loop (Qt does so when the X display goes away) runs the
// statics' destructors while the windows still stand and Qt's own statics are gone, and a centre let go
// there would take down its page's widgets through Qt and crash.
IQZControlCenterPtr& g_controlCenter = *new IQZControlCenterPtr;
} // namespace

void SetCreateControlCenterProc(TQZCreateControlCenterProc proc) {
    std::lock_guard guard(g_lockSystemSettingsFrame);
    g_create = std::move(proc);
}

TQZCreateControlCenterProc GetCreateControlCenterProc() {
    std::lock_guard guard(g_lockSystemSettingsFrame);
    // The caller gets a copy and can run the maker after the lock is gone.
    return g_create;
}

IQZControlCenterPtr ControlCenter() {
    std::lock_guard guard(g_lockSystemSettingsFrame);
    // The returned copy keeps the centre alive for the caller even if the frame withdraws it in
    // the meantime.
    return g_controlCenter;
}

void SetControlCenterRegistrationProc(TQZControlCenterRegistrationSlot slot,
                                      TQZControlCenterRegistrationProc proc) {
    std::lock_guard guard(g_lockSystemSettingsFrame);
    // A nil procedure is never stored, so a slot found in the map has something to call.
    if (proc)
        g_registrationProcs[slot] = std::move(proc);
    else
        g_registrationProcs.erase(slot);
}

TQZControlCenterRegistrationProc GetControlCenterRegistrationProc(TQZControlCenterRegistrationSlot slot) {
    std::lock_guard guard(g_lockSystemSettingsFrame);
    auto it = g_registrationProcs.find(slot);
    return it == g_registrationProcs.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------------------
// TQZImageList

TQZImageList::TQZImageList(QObject* parent, const QString& name) : QObject(parent) {
    if (!name.isEmpty()) setObjectName(name);
}

int32_t TQZImageList::Add(const QIcon& icon) {
    m_icons.push_back(icon);
    // The size after the push less one: the first picture gets 0, the third 2.
    return int32_t(m_icons.size()) - 1;
}

QIcon TQZImageList::Icon(int32_t index) const {
    return index >= 0 && index < Count() ? m_icons[size_t(index)] : QIcon();
}

// ---------------------------------------------------------------------------------------------------------
// TQZControlCenterItem

namespace {
// Shows the hour-glass until the scope ends, also on errors.
class TWaitCursorSystemSettingsFrame {
  public:
    TWaitCursorSystemSettingsFrame() {
        // Qt keeps override cursors on a stack, so every set needs its one restore; nested scopes
        // then unwind correctly. Without an application object there is no cursor to change.
        if (qApp) QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~TWaitCursorSystemSettingsFrame() {
        if (qApp) QApplication::restoreOverrideCursor();
    }
};

// Runs one activation hook: an exception is shown and the activation goes on.
template <class F> void RunHook(F&& hook, std::source_location loc = std::source_location::current()) {
    try {
        hook();
    } catch (const std::exception& e) {
        // Only exceptions derived from std::exception end here; others pass on to the caller. The
        // location is a default argument, so it names the place that called RunHook.
        ShowException(e, loc);
    }
}
} // namespace

TQZControlCenterItem::TQZControlCenterItem(QWidget* control) : m_control(control) {
    if (control) {
        // Ownership is settled once, at construction: DoActivate and Deactivate change the parent
        // later, so it could not be told from the parent afterwards.
        m_ownsControl = control->parent() == nullptr;
        control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
}

TQZControlCenterItem::~TQZControlCenterItem() {
    LogCall();
    // A control that still has a parent, such as the page of an item that is still active, is left
    // to that parent. The guarded pointer is null if Qt has already deleted the control.
    if (m_control && m_ownsControl && !m_control->parent()) delete m_control.data();
}

// The default argument is evaluated at the call, so each method logs under its own name without
// passing it.
void TQZControlCenterItem::LogCall(std::source_location loc) {
    std::string name = loc.function_name();
    // "void TQZX::Name(args)" -> "Name"
    const size_t paren = name.find('(');
    // The arguments are cut off first: a parameter type such as std::string contains "::", and the
    // search from the end would stop there instead of before the method's name.
    if (paren != std::string::npos) name.resize(paren);
    const size_t colon = name.rfind("::");
    if (colon != std::string::npos) name.erase(0, colon + 2);
    DebugPrint(ClassName() + "(" + m_treePath + ")." + name);
}

void TQZControlCenterItem::GetDebugInfo(IQZDataPtr& data) {
    TQZInterfacedObject::GetDebugInfo(data);
    data->SetString("TreePath", m_treePath);
    if (m_control) {
        // A control frame contributes its saved state, passed through CopyQZDataWithoutPasswords;
        // any other control only its Qt class name.
        if (auto* frame = qobject_cast<TQZControlFrame*>(m_control.data()))
            data->SetQZData("ControlFrame", CopyQZDataWithoutPasswords(frame->SaveStateToQZData()));
        else
            data->SetString("FrameClassName", m_control->metaObject()->className());
    }
    if (m_siteConnection)
        data->SetQZData("SiteConnection", CopyQZDataWithoutPasswords(m_siteConnection->GetDebugInfo()));
    if (!IsNullGUID(m_componentID)) data->SetGUID("ComponentID", m_componentID);
}

void TQZControlCenterItem::CanDeactivate(bool& allow) {
    // The base overwrites whatever came in, so an override calls it first and refuses afterwards.
    allow = true;
    LogCall();
}
void TQZControlCenterItem::CanExpand(bool& allow) {
    allow = true;
    LogCall();
}
void TQZControlCenterItem::Expanded() {
    LogCall();
}
void TQZControlCenterItem::CanCollapse(bool& allow) {
    allow = true;
    LogCall();
}
void TQZControlCenterItem::Collapsed() {
    LogCall();
}

bool TQZControlCenterItem::IsAvailableFor(const IQZSiteConnectionPtr& siteConnection) {
    return siteConnection != nullptr;
}

void TQZControlCenterItem::GetSiteConnection(IQZSiteConnectionPtr& siteConnection) {
    siteConnection = m_siteConnection;
}

IQZSiteConnectionPtr TQZControlCenterItem::GetSiteConnection() {
    return m_siteConnection;
}

QWidget* TQZControlCenterItem::GetControl() {
    return m_control.data();
}

QWidget* TQZControlCenterItem::GetControlChecked() {
    if (!m_control) throw EQZControlCenter("Invalid ControlCenterItem frame in " + ClassName());
    return m_control.data();
}

TQZImageList* TQZControlCenterItem::GetImageList() {
    std::string name;
    // The name comes from a virtual method, so a page with a differently named list overrides that
    // and not the search.
    GetImageListName(name);
    QWidget* control = GetControlChecked();
    // Looks through all descendants, not just direct children; both the type and the object name
    // must match.
    auto* list = control->findChild<TQZImageList*>(QString::fromStdString(name));
    if (!list) throw EQZControlCenter("Invalid ImageList name (" + name + ") in " + ClassName());
    return list;
}

void TQZControlCenterItem::Activate(const IQZSiteConnectionPtr& siteConnection, const std::string& treePath,
                                    QWidget* parent) {
    // Deactivate leaves the component ID in place, so a plain activation clears it. Otherwise
    // GetComponentID would still report the component of an earlier ActivateForComponent.
    m_componentID = TGUID{};
    DoActivate(siteConnection, treePath, parent);
}

void TQZControlCenterItem::ActivateForComponent(const TGUID& componentID,
                                                const IQZSiteConnectionPtr& siteConnection,
                                                const std::string& treePath, QWidget* parent) {
    // Set before DoActivate, so the activation hooks can already ask for it.
    m_componentID = componentID;
    DoActivate(siteConnection, treePath, parent);
}

void TQZControlCenterItem::DoActivate(const IQZSiteConnectionPtr& siteConnection, const std::string& treePath,
                                      QWidget* parent) {
    // Connection and path are in place before the first hook, because a frame's connection
    // provider reads the item's connection and the debug line prints the path.
    m_siteConnection = siteConnection;
    m_treePath = treePath;
    LogCall();
    TWaitCursorSystemSettingsFrame wait;
    RunHook([&] { BeforeActivate(); });
    if (m_control) {
        // Changing the parent hides a widget, so show() has to come after it. The layout is what
        // makes the control fill the parent; without one it keeps its own geometry.
        m_control->setParent(parent);
        if (parent && parent->layout()) parent->layout()->addWidget(m_control);
        m_control->show();
    }
    RunHook([&] { AfterActivate(); });
}

void TQZControlCenterItem::Deactivate() {
    LogCall();
    // Runs while the control is still visible and in its parent, the mirror image of
    // AfterActivate.
    RunHook([&] { BeforeDeactivate(); });
    if (m_control) {
        m_control->hide();
        if (QWidget* parent = m_control->parentWidget())
            if (parent->layout()) parent->layout()->removeWidget(m_control);
        // Without a parent the control is no longer deleted along with the page panel, and can be
        // shown again by the next activation.
        m_control->setParent(nullptr);
    }
    RunHook([&] { AfterDeactivate(); });
    // Dropped last, so both deactivation hooks still see the connection and path of the node being
    // left.
    m_siteConnection = nullptr;
    m_treePath.clear();
}

// ---------------------------------------------------------------------------------------------------------
// Frame items

namespace {
// The frames' view of the active node's connection.
TQZSiteConnectionProvider ItemConnectionProvider(TQZControlCenterItem* item) {
    // Asks the item on each call instead of capturing a connection, so one frame follows the item
    // from node to node. Between activations the item's connection is null.
    return [item]() -> IQZFrameSiteConnectionPtr {
        return CreateFrameSiteConnection(item->GetSiteConnection());
    };
}
} // namespace

TQZControlCenterControlFrameItem::TQZControlCenterControlFrameItem(QWidget* control)
    : TQZControlCenterItem(control) {
    // A control of another kind is accepted here without a provider; the error comes when GetFrame
    // is first called.
    if (auto* frame = qobject_cast<TQZControlFrame*>(control))
        frame->SetSiteConnectionProvider(ItemConnectionProvider(this));
}

void TQZControlCenterControlFrameItem::GetDebugInfo(IQZDataPtr& data) {
    TQZControlCenterItem::GetDebugInfo(data);
    std::string caption, description;
    GetCaption(caption);
    GetDescription(description);
    data->SetString("Caption", caption);
    data->SetString("Description", description);
}

TQZControlFrame* TQZControlCenterControlFrameItem::GetFrame() {
    // Two different errors are possible: EQZControlCenter when the control is missing or already
    // destroyed, EConvertError when it is there but is no control frame.
    auto* frame = qobject_cast<TQZControlFrame*>(GetControlChecked());
    if (!frame) throw EConvertError("Invalid class typecast");
    return frame;
}

void TQZControlCenterControlFrameItem::BeforeActivate() {
    // The four hooks frame the move of the control: rights are refreshed before it is shown,
    // DoShow follows once it is in place, DoDeactivate comes while it is still there, and DoHide
    // after it has been taken out. DoActivate and Deactivate run them through RunHook, so a
    // failing GetFrame is shown and the move still happens.
    GetFrame()->RefreshRights();
}
void TQZControlCenterControlFrameItem::AfterActivate() {
    GetFrame()->DoShow();
}
void TQZControlCenterControlFrameItem::BeforeDeactivate() {
    GetFrame()->DoDeactivate();
}
void TQZControlCenterControlFrameItem::AfterDeactivate() {
    GetFrame()->DoHide();
}

void TQZControlCenterControlFrameItem::CanDeactivate(bool& allow) {
    TQZControlCenterItem::CanDeactivate(allow);
    // The base has just set allow to true, so the frame's CloseQuery has the last word. This is
    // not run through RunHook: an exception reaches the caller.
    if (allow) GetFrame()->CloseQuery(allow);
}

void TQZControlCenterControlFrameItem::GetCaption(std::string& caption) {
    caption = GetFrame()->PlainCaption();
}

void TQZControlCenterAdvancedItem::GetDebugInfo(IQZDataPtr& data) {
    TQZControlCenterControlFrameItem::GetDebugInfo(data);
    std::string treePath;
    GetTreePath(treePath);
    TQZStringArray rights;
    GetRightIDs(rights);
    // The base uses the same name for the active path, which is empty while the item is not shown;
    // this is the path the item states for itself.
    data->SetString("TreePath", treePath);
    IQZDataPtr list = data->SetNewQZData("RightIDs");
    for (const auto& right : rights)
        list->AddString(right);
    data->SetInteger("CCIImageIndex", GetImageIndex());
}

bool TQZControlCenterAdvancedItem::IsAvailableFor(const IQZSiteConnectionPtr& siteConnection) {
    // Must come first: it rejects a null connection, which is dereferenced below.
    if (!TQZControlCenterControlFrameItem::IsAvailableFor(siteConnection)) return false;
    TQZStringArray rights;
    GetRightIDs(rights);
    if (!siteConnection->HasAnyRight(rights)) return false;
    return GetFrame()->IsAvailable();
}

void TQZControlCenterAdvancedItem::ActivateOwn(const IQZSiteConnectionPtr& siteConnection, QWidget* parent) {
    std::string treePath;
    GetTreePath(treePath);
    // Goes through Activate, which also clears a component ID left from before.
    Activate(siteConnection, treePath, parent);
}

void TQZControlCenterAdvancedItem::ActivateOwnForComponent(const TGUID& componentID,
                                                           const IQZSiteConnectionPtr& siteConnection,
                                                           QWidget* parent) {
    std::string treePath;
    GetTreePath(treePath);
    ActivateForComponent(componentID, siteConnection, treePath, parent);
}

void TQZControlCenterAdvancedControlTabItem::GetRightIDs(TQZStringArray& rightIDs) {
    // IsAvailableFor gets its rights through this method, so for a control that is no tab frame it
    // throws instead of answering false.
    rightIDs = GetTabFrame()->GetRightIDs();
}

TQZControlTabFrame* TQZControlCenterAdvancedControlTabItem::GetTabFrame() {
    auto* frame = qobject_cast<TQZControlTabFrame*>(GetControlChecked());
    if (!frame) throw EConvertError("Invalid class typecast");
    return frame;
}

TQZSystemSettingsFrame::TQZSystemSettingsFrame(const std::string& caption, QWidget* parent)
    : TQZControlFrame(caption, parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ControlSplitter = new QSplitter(Qt::Horizontal);
    layout->addWidget(ControlSplitter);
    // The panels are made without a parent; the splitter takes them over when they are added, and
    // the layouts do the same for the widgets inside.
    ControlTreePanel = new QWidget;
    auto* treeLayout = new QVBoxLayout(ControlTreePanel);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    ControlVST = new QTreeView;
    ControlVST->setObjectName("ControlVST");
    ControlVST->setHeaderHidden(true);
    treeLayout->addWidget(ControlVST);
    // The same limits as in SetTreePanelWidth, set on the panel so that dragging the splitter
    // handle keeps to them too.
    ControlTreePanel->setMinimumWidth(kMinTreeWidth);
    ControlTreePanel->setMaximumWidth(kMaxTreeWidth);
    ControlControlPanel = new QWidget;
    auto* pageLayout = new QVBoxLayout(ControlControlPanel);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    ControlHeaderImage = new QLabel;
    ControlHeaderImage->setFixedHeight(64);
    pageLayout->addWidget(ControlHeaderImage);
    ControlFramePanel = new QWidget;
    pageLayout->addWidget(ControlFramePanel, 1);
    ControlSplitter->addWidget(ControlTreePanel);
    ControlSplitter->addWidget(ControlControlPanel);
    // Only the page side has a stretch factor, so it takes the extra room when the window grows
    // and the tree keeps its width.
    ControlSplitter->setStretchFactor(1, 1);
    // A splitter may otherwise collapse a child to nothing in spite of its minimum width.
    ControlSplitter->setChildrenCollapsible(false);
    SetTreePanelWidth(kDefaultTreeWidth);
    if (std::optional<uint32_t> color = GetBrandingColor("Splitter"))
        ControlSplitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: %1; }")
                                           .arg(VCLColorToQColor(*color).name()));
    try {
        TQZClientOEMHandler* branding = QZClientOEMHandler();
        branding->AssignPicture(ControlHeaderImage, "CompanyHeader64");
    } catch (const std::exception& e) {
        DebugPrintProcException(e); // no branding: the plain look
    }
    // Without the branding's header picture the band stays empty: it is left out, and the pages start
    // right under the window's tool bar.
    ControlHeaderImage->setVisible(!ControlHeaderImage->pixmap().isNull());
    // DoActivate adds a page to its parent's layout, so a page activated on this panel needs this
    // one to fill it.
    auto* framePanelLayout = new QVBoxLayout(ControlFramePanel);
    framePanelLayout->setContentsMargins(0, 0, 0, 0);
    ControlCenterTreeImageList = new TQZImageList(this, QStringLiteral("ControlCenterTreeImageList"));
    // The order of the three calls fixes the indices 0, 1 and 2, and all three must be in before
    // the maker receives the list.
    ControlCenterTreeImageList->Add(Mark(QColor(0x2E, 0xA0, 0x43)));
    ControlCenterTreeImageList->Add(Mark(QColor(0xA0, 0xA0, 0xA0)));
    ControlCenterTreeImageList->Add(style()->standardIcon(QStyle::SP_BrowserReload));
    TQZCreateControlCenterProc create;
    {
        std::lock_guard guard(g_lockSystemSettingsFrame);
        // Copied under the lock and called outside it, since a maker that calls ControlCenter()
        // would otherwise wait for itself.
        create = g_create;
    }
    IQZControlCenterPtr centre =
        create ? create(ControlVST, ControlCenterTreeImageList, ControlFramePanel) : nullptr;
    // Covers both no maker and a maker that returned null, so the centre can be used below without
    // a test.
    if (!centre) centre = std::make_shared<TQZNullControlCenter>();
    {
        std::lock_guard guard(g_lockSystemSettingsFrame);
        // Published before the registration, so that registration code calling ControlCenter()
        // finds this centre.
        g_controlCenter = centre;
    }
    try {
        centre->RegisterAllItems();
    } catch (...) {
        // A registration error is a programming error of a page: the frame is not made.
        std::lock_guard guard(g_lockSystemSettingsFrame);
        // The destructor does not run for a constructor that throws, so the centre is withdrawn
        // here. The local reference still holds it until the lock has been released.
        g_controlCenter = nullptr;
        throw;
    }
}

TQZSystemSettingsFrame::~TQZSystemSettingsFrame() {
    // The reference goes before the frame's widgets, which the centre's pages live on.
    IQZControlCenterPtr centre;
    {
        std::lock_guard guard(g_lockSystemSettingsFrame);
        // Only moved out under the lock. The reset below may run the centre's destructor, which
        // can then call ControlCenter() and gets null.
        centre = std::move(g_controlCenter);
        g_controlCenter = nullptr;
    }
    centre.reset();
}

int32_t TQZSystemSettingsFrame::GetTreePanelWidth() const {
    const QList<int> sizes = ControlSplitter->sizes();
    // The splitter may report no size or 0 for the tree, for instance while the panel is hidden;
    // the panel's own width then stands in.
    return sizes.isEmpty() || sizes[0] <= 0 ? ControlTreePanel->width() : sizes[0];
}

void TQZSystemSettingsFrame::SetTreePanelWidth(int32_t width) {
    // For example, 90 becomes 120, 500 becomes 399, and 185 stays.
    width = std::clamp(width, kMinTreeWidth, kMaxTreeWidth);
    ControlTreePanel->resize(width, ControlTreePanel->height());
    // In a splitter 1000 wide, 185 leaves 815 for the page. When the splitter is narrower than the
    // tree, the difference would be zero or negative, so the page gets at least 1.
    ControlSplitter->setSizes({width, std::max(1, ControlSplitter->width() - width)});
}

TQZSystemSettingsFrame* CreateSystemFrame(QWidget* panel) {
    return CreateControlFrame<TQZSystemSettingsFrame>(panel, "&System panel");
}

#include "moc_QZSystemSettingsFrame.cpp"
