/*
 * Runs the client's main window: it builds the bars, pages and timers, starts the client's
 * components once the window is shown, and switches between live, playback, alarm and
 * configuration modes. The constructor makes plain controls; DeferredStart makes the components
 * through factories and sets the first mode, and DoneMainForm takes them down again. A mode button
 * leads to SetMode, which has SetModeSteps leave the old mode, change Mode and enter the new one.
 * Full screen, the hidden cursor and the escape filter depend on Mode and FullScreen. Components
 * may be null, so the code tests them before use.
 */
#include "shell/window/QZAboutFrm.h"
#include "shell/window/MainFrm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractSpinBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZDesktopSession.h"
#include "shell/program/QZSessionLockSource.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZFastZoom.h"

// The first window constructed claims this pointer and its destructor clears it. The two functions
// below go through it, so without a window they do nothing.
TMainForm* MainForm = nullptr;

// Without a main window the handle is null. It can still be passed to UnRegisterMainFormEvents,
// because no record has that address.
TQZMainFormEventsHandle RegisterMainFormEvents(const TQZMainFormEvents& events) {
    return MainForm ? MainForm->AddEventHandlers(events) : nullptr;
}

void UnRegisterMainFormEvents(TQZMainFormEventsHandle handle) {
    if (MainForm) MainForm->RemoveEventHandlers(handle);
}

namespace {

// Leaves 9 pixels beyond the 48 pixel image, shared by its two sides.
constexpr int kToolButtonSize = 57;
constexpr int kToolImageSize = 48;
// Without live monitoring the mode tool bar leaves this much of the control bar to the others.
constexpr int kToolBarNarrowing = 85;

// Tells whether a widget takes typed text. qobject_cast of a null pointer gives null, so with no
// focus widget the answer is false.
bool IsEditControl(QWidget* widget) {
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
           qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget);
}

QAction* MakeAction(QObject* owner, const char* caption, const char* hint, QKeySequence key = {}) {
    auto* action = new QAction(QString::fromUtf8(caption), owner);
    action->setToolTip(QString::fromUtf8(hint));
    // An action without a key gets no shortcut; the default argument is an empty sequence.
    if (!key.isEmpty()) action->setShortcut(key);
    return action;
}

// Runs what an action does; a failure is shown (nothing raises into the event loop).
template <class F> void Shown(F&& step, std::source_location loc = std::source_location::current()) {
    try {
        step();
    } catch (const std::exception& e) {
        ShowException(e, loc);
    }
}

// Runs a step of the start whose failure is logged and otherwise ignored.
template <class F> void Quietly(F&& step, std::source_location loc = std::source_location::current()) {
    try {
        step();
    } catch (const std::exception& e) {
        DebugPrintProcException(e, loc);
    }
}

} // namespace

// Escape leaves full screen wherever the focus is: an application event filter, installed only while the
// window is at full screen.
class TQZEscapeFilter : public QObject {
  public:
    // The form is also the QObject parent and deletes the filter with its other children. That
    // happens after the form's own members are gone, so the form's destructor takes the filter off
    // the application first.
    explicit TQZEscapeFilter(TMainForm* form) : QObject(form), m_form(form) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The type is tested before the cast, since the event is a QKeyEvent only then. FullScreen
        // is still false while SetFullScreen(true) is at work, so Escape has no effect until the
        // switch is complete.
        if (!m_form->FullScreen || event->type() != QEvent::KeyPress ||
            static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        // Qt hands a key to the native QWindow before it reaches a widget. An application filter
        // sees both steps; the first is let through here, so one press triggers the action once.
        QWidget* widget = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
        // A dialog is a window of its own, so Escape still closes it instead of leaving full
        // screen.
        if (!widget || widget->window() != m_form) return false;
        // Goes through the action, so Escape and F11 share one path; as FullScreen is true here,
        // the toggle switches it off. Returning true then consumes the key.
        m_form->FullscreenAction->trigger();
        return true;
    }

  private:
    TMainForm* m_form;
};

TMainForm::TMainForm(bool monitoringAllowed, std::vector<std::string> arguments, QWidget* parent)
    : QMainWindow(parent), MonitoringAllowed(monitoringAllowed), Arguments(std::move(arguments)) {
    setObjectName("MainForm");
    setWindowTitle("Quorvane Client");
    setMinimumSize(1024, 768);
    // HideCursor and CheckMouseMoved both read the position through this function, so replacing it
    // changes the source for both.
    CursorPosProc = [] { return QCursor::pos(); };
    WorkingServices = UIKitServices();
    CreateActions();
    CreateControls();
    CreateStatusBar();

    // What the window sets up before anything of its start runs.
    DebugPrint("Main Form Start.");
    // With mmNone the first SetMode call always finds a different mode. It also skips showing the
    // cursor and, for live mode, the working box.
    Mode = mmNone;
    FullScreen = false;
    PlaybackFromCommandLine = false;
    FullscreenAction->setToolTip("Fullscreen Mode");
    // The window is the context object of the connection, so Qt drops it together with the window.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationInactive) OnApplicationDeactivate();
    });
    // A second window leaves the pointer with the first one, and the destructor clears it only if
    // it is its own.
    if (!MainForm) MainForm = this;
}

TMainForm::~TMainForm() {
    // The filter reads members of this window on every application event, so it has to come off
    // before they are destroyed.
    if (m_escapeFilter) qApp->removeEventFilter(m_escapeFilter);
    // Override cursors are a stack belonging to the application; a blank one left on it would
    // outlive the window.
    if (m_cursorHidden) QGuiApplication::restoreOverrideCursor();
    // The session and power sources call back into this window, so they go while its members still
    // exist.
    delete SessionLock;
    SessionLock = nullptr;
    PowerManagement.reset();
    m_eventHandlers.clear();
    DebugPrint("Main Form Stop.");
    if (MainForm == this) MainForm = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Controls and actions.

void TMainForm::CreateActions() {
    ExitAction = MakeAction(this, "Exit", "Exit");
    LiveButtonAction = MakeAction(this, "Live Mode", "Live Mode", Qt::Key_F1);
    PlaybackButtonAction = MakeAction(this, "Playback Mode", "Playback Mode", Qt::Key_F2);
    AlarmEventsAction = MakeAction(this, "Alarm Events", "Alarm Events", Qt::Key_F3);
    ControlCenterButtonAction = MakeAction(this, "System Configuration", "System Configuration", Qt::Key_F4);
    FullscreenAction = MakeAction(this, "Fullscreen", "Fullscreen Mode", Qt::Key_F11);
    DisplayMgrOptionsAction = MakeAction(this, "Display Settings", "Display Settings");
    ChangeViewAction = MakeAction(this, "Change View", "Select a view to load");
    LoadViewAction = MakeAction(this, "Load View", "Load View");
    SaveViewAction = MakeAction(this, "Save View", "Save View");
    ConfigureDisplayTourAction = MakeAction(this, "ConfigureDisplayTour", "Configure sequence of views");
    StartDisplayTourAction = MakeAction(this, "StartDisplayTour", "Start / Stop sequence of views");
    SaveFrameToFileAction = MakeAction(this, "Save Frame", "Save image from the selected camera");
    SaveFramesToFileAction = MakeAction(this, "Save Video", "Create video from the selected camera");
    ConnectAction = MakeAction(this, "Connect", "Connect");
    DisconnectAction = MakeAction(this, "Disconnect", "Disconnect");
    AboutAction = MakeAction(this, "About", "About");
    AcknowledgeAction = MakeAction(this, "Acknowledge", "Acknowledge alarm events");
    // An enabled DisconnectAction is what the exit and close code takes as a sign that there is a
    // connection to end first.
    DisconnectAction->setEnabled(false);
    // Shown later through SetSaveFrameVisible and SetSaveVideoVisible; SetModeSteps hides both
    // again at a mode change.
    SaveFrameToFileAction->setVisible(false);
    SaveFramesToFileAction->setVisible(false);
    SaveFramesToFileAction->setCheckable(true);
    AboutAction->setVisible(false);
    // Pictures from the style until the client ships its own.
    const std::pair<QAction*, QStyle::StandardPixmap> pictures[] = {
        {LiveButtonAction, QStyle::SP_MediaPlay},
        {PlaybackButtonAction, QStyle::SP_MediaSeekBackward},
        {AlarmEventsAction, QStyle::SP_MessageBoxWarning},
        {ControlCenterButtonAction, QStyle::SP_FileDialogDetailedView},
        {FullscreenAction, QStyle::SP_TitleBarMaxButton},
        {DisplayMgrOptionsAction, QStyle::SP_DesktopIcon},
        {ChangeViewAction, QStyle::SP_FileDialogListView},
        {ConnectAction, QStyle::SP_DialogApplyButton},
        {DisconnectAction, QStyle::SP_DialogCancelButton},
        {SaveViewAction, QStyle::SP_DialogSaveButton},
        {ConfigureDisplayTourAction, QStyle::SP_FileDialogContentsView},
        {StartDisplayTourAction, QStyle::SP_BrowserReload},
        {SaveFrameToFileAction, QStyle::SP_DriveFDIcon},
        {SaveFramesToFileAction, QStyle::SP_DriveDVDIcon},
        {AcknowledgeAction, QStyle::SP_DialogYesButton},
    };
    for (const auto& [action, picture] : pictures)
        action->setIcon(style()->standardIcon(picture));

    ModeGroup = new QActionGroup(this);
    // Exclusive, so checking one mode button clears the one before it. SetModeButtonChecked relies
    // on that and checks a single action.
    ModeGroup->setExclusive(true);
    const std::pair<QAction*, TQZMainFormMode> modes[] = {{LiveButtonAction, mmLive},
                                                          {PlaybackButtonAction, mmPlayback},
                                                          {AlarmEventsAction, mmAlarmEvents},
                                                          {ControlCenterButtonAction, mmSystemConfiguration}};
    for (const auto& [action, mode] : modes) {
        action->setCheckable(true);
        ModeGroup->addAction(action);
        // The mode is copied into the lambda, because the modes array is gone when the button is
        // pressed.
        connect(action, &QAction::triggered, this, [this, mode = mode] {
            SetMode(mode, true);
            // The click has already checked the new button. If the mode was refused, Mode is still
            // the old one, and this puts the mark back where it belongs.
            SetModeButtonChecked(Mode);
        });
    }
    // Attached to the window itself as well, because Qt ignores the shortcuts of an action whose
    // widgets are all hidden. Full screen hides the control bar, and F1 to F4 and F11 must still
    // work there.
    for (QAction* action : {ExitAction, LiveButtonAction, PlaybackButtonAction, AlarmEventsAction,
                            ControlCenterButtonAction, FullscreenAction})
        addAction(action);

    connect(ExitAction, &QAction::triggered, this, [this] {
        // A Disconnect that returns false cancels the exit before the window starts to close.
        // closeEvent makes the same test for a window closed in another way.
        if (DisconnectAction->isEnabled() && !Disconnect()) return;
        close();
    });
    connect(FullscreenAction, &QAction::triggered, this, [this] { SetFullScreen(!FullScreen); });
    // Actions that hand over to the display manager (nothing without one).
    using TDisplayManagerCall = void (IQZShellDisplayManager::*)();
    // A table of member function pointers, so one connection loop serves actions that differ only
    // in the call. An entry must be a method without arguments and without a result.
    const std::pair<QAction*, TDisplayManagerCall> forwarded[] = {
        {DisplayMgrOptionsAction, &IQZShellDisplayManager::ShowSettingsDialog},
        {SaveViewAction, &IQZShellDisplayManager::SaveCurrentView},
        {ConfigureDisplayTourAction, &IQZShellDisplayManager::ConfigureTours},
        {StartDisplayTourAction, &IQZShellDisplayManager::StopTour},
        {SaveFrameToFileAction, &IQZShellDisplayManager::SaveSelectedFrame},
        {SaveFramesToFileAction, &IQZShellDisplayManager::ToggleSelectedExport},
    };
    for (const auto& [action, call] : forwarded)
        connect(action, &QAction::triggered, this, [this, call = call] {
            // An exception must not leave a slot and run through Qt's event loop, so the call is
            // made inside Shown.
            Shown([&] {
                if (DisplayManager) (DisplayManager.get()->*call)();
            });
        });
    connect(LoadViewAction, &QAction::triggered, this, [this] { Shown([&] { LoadSelectedView(); }); });
    connect(ConnectAction, &QAction::triggered, this, [this] { ConnectActionExecute(); });
    connect(DisconnectAction, &QAction::triggered, this, [this] { Disconnect(); });
    connect(AcknowledgeAction, &QAction::triggered, this, [this] { AcknowledgeActionExecute(); });
    connect(AboutAction, &QAction::triggered, this, [this] { Shown([] { TQZAboutForm::Execute(); }); });
}

void TMainForm::CreateControls() {
    // The control bar with its three tool bars; nothing in it moves.
    SimpleControlBar = new QToolBar("SimpleControlBar", this);
    SimpleControlBar->setObjectName("SimpleControlBar");
    SimpleControlBar->setMovable(false);
    SimpleControlBar->setFloatable(false);
    addToolBar(Qt::TopToolBarArea, SimpleControlBar);
    auto* bands = new QWidget(SimpleControlBar);
    auto* bandsLayout = new QHBoxLayout(bands);
    bandsLayout->setContentsMargins(0, 0, 0, 0);
    bandsLayout->setSpacing(2);
    auto makeBar = [&](const char* name) {
        auto* bar = new QToolBar(QString::fromUtf8(name), bands);
        bar->setObjectName(name);
        bar->setMovable(false);
        bar->setIconSize(QSize(kToolImageSize, kToolImageSize));
        bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        bandsLayout->addWidget(bar);
        return bar;
    };
    SimpleToolBar = makeBar("SimpleToolBar");
    SimpleExtendToolBar = makeBar("SimpleExtendToolBar");
    SimpleAlarmToolBar = makeBar("SimpleAlarmToolBar");
    bandsLayout->addStretch(1);
    SimpleControlBar->addWidget(bands);
    for (QAction* action : {LiveButtonAction, PlaybackButtonAction, AlarmEventsAction,
                            ControlCenterButtonAction, FullscreenAction, DisplayMgrOptionsAction,
                            ChangeViewAction, ConnectAction, DisconnectAction, AboutAction})
        SimpleToolBar->addAction(action);
    for (QAction* action : {SaveViewAction, ConfigureDisplayTourAction, StartDisplayTourAction,
                            SaveFrameToFileAction, SaveFramesToFileAction})
        SimpleExtendToolBar->addAction(action);
    SimpleAlarmToolBar->addAction(AcknowledgeAction);
    // widgetForAction finds the button that the tool bar made for an action, so the actions have
    // to be added before this loop. The casts skip a widget that is not a tool button.
    for (QToolBar* bar : {SimpleToolBar, SimpleExtendToolBar, SimpleAlarmToolBar})
        for (QAction* action : bar->actions())
            if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action)))
                button->setMinimumSize(kToolButtonSize, kToolButtonSize);

    ChangeViewPopup = new QMenu(this);
    ChangeViewAction->setMenu(ChangeViewPopup);
    // InstantPopup opens the menu wherever the button is pressed, so the button itself does not
    // trigger the action.
    if (auto* button = qobject_cast<QToolButton*>(SimpleToolBar->widgetForAction(ChangeViewAction)))
        button->setPopupMode(QToolButton::InstantPopup);
    StartDisplayTourPopup = new QMenu(this);
    // The menu is filled each time it opens, so it follows changes to the tours without being told
    // of them.
    connect(StartDisplayTourPopup, &QMenu::aboutToShow, this, [this] { FillTourPopup(); });
    if (auto* button =
            qobject_cast<QToolButton*>(SimpleExtendToolBar->widgetForAction(StartDisplayTourAction))) {
        button->setMenu(StartDisplayTourPopup);
        // Splits the button: the main part triggers the action and the arrow opens the list of
        // tours.
        button->setPopupMode(QToolButton::MenuButtonPopup);
    }

    // The context panels: the system pages (modes 3 and 4) and the camera pages (modes 1 and 2).
    ContextPanels = new QStackedWidget(this);
    ContextPanels->setObjectName("ContextPanels");
    setCentralWidget(ContextPanels);
    // Kept hidden until the end of DeferredStart, so the pages do not show while they are being
    // filled.
    ContextPanels->hide();
    SystemPanel = new QStackedWidget(ContextPanels);
    AlarmEventsPanel = new QWidget(SystemPanel);
    new QVBoxLayout(AlarmEventsPanel);
    ControlCenterPanel = new QWidget(SystemPanel);
    new QVBoxLayout(ControlCenterPanel);
    SystemPanel->addWidget(AlarmEventsPanel);
    SystemPanel->addWidget(ControlCenterPanel);
    CameraPanel = new QWidget(ContextPanels);
    ContextPanels->addWidget(SystemPanel);
    ContextPanels->addWidget(CameraPanel);

    auto* cameraLayout = new QHBoxLayout(CameraPanel);
    cameraLayout->setContentsMargins(0, 0, 0, 0);
    cameraLayout->setSpacing(1);
    // Children created with the splitter as parent are added to it in order of creation:
    // PropertiesPanel becomes index 0 and the display side index 1, which the stretch factor and
    // the sizes below count on.
    PropertiesSplitter = new QSplitter(Qt::Horizontal, CameraPanel);
    // Neither side can be dragged down to nothing; hiding the properties is left to the
    // "Properties" tab.
    PropertiesSplitter->setChildrenCollapsible(false);
    cameraLayout->addWidget(PropertiesSplitter);
    PropertiesPanel = new QWidget(PropertiesSplitter);
    PropertiesPanel->setObjectName("PropertiesPanel");
    PropertiesPanel->resize(185, PropertiesPanel->height());
    auto* propertiesLayout = new QVBoxLayout(PropertiesPanel);
    propertiesLayout->setContentsMargins(0, 0, 0, 0);

    MonitorModulePanel = new QWidget(PropertiesPanel);
    auto* monitorLayout = new QVBoxLayout(MonitorModulePanel);
    MonitorModuleScreenPanel = new QWidget(MonitorModulePanel);
    monitorLayout->addWidget(MonitorModuleScreenPanel);
    auto* monitorButtons = new QHBoxLayout;
    auto* snapshot = new QToolButton(MonitorModulePanel);
    snapshot->setText("Snapshot");
    auto* closeButton = new QToolButton(MonitorModulePanel);
    closeButton->setText("Close");
    monitorButtons->addWidget(snapshot);
    monitorButtons->addWidget(closeButton);
    monitorLayout->addLayout(monitorButtons);
    connect(closeButton, &QToolButton::clicked, this, [this] { ShowMonitorModulePanel(false); });
    connect(snapshot, &QToolButton::clicked, this, [this] {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // The call is wrapped so that a failing snapshot is logged and the wait cursor set above
        // is still taken off the stack below.
        Quietly([&] {
            if (MonitorModuleFrame) MonitorModuleFrame->TakeSnapshot();
        });
        QGuiApplication::restoreOverrideCursor();
    });
    MonitorModulePanel->hide();
    propertiesLayout->addWidget(MonitorModulePanel);

    NavigationPanel = new QTabWidget(PropertiesPanel);
    NavigationPanel->setObjectName("NavigationPanel");
    propertiesLayout->addWidget(NavigationPanel, 1);
    // The page is made without a parent, and addTab gives it to the tab widget. Its layout is
    // empty, ready for the widget that a component creates later.
    auto makePage = [&](const char* caption) {
        auto* page = new QWidget;
        new QVBoxLayout(page);
        page->setProperty("caption", QString::fromUtf8(caption));
        NavigationPanel->addTab(page, QString::fromUtf8(caption));
        return page;
    };
    CamerasPage = makePage("Cameras");
    ViewsPage = makePage("Views");
    LayoutsPage = makePage("Layouts");
    MonitorsPage = makePage("Monitors");
    OptionsPanel = makePage("Options");
    MapsPage = makePage("Maps");
    PTZPage = makePage("PTZ Control");
    ViewsTree = new QTreeWidget(ViewsPage);
    ViewsTree->setHeaderHidden(true);
    ViewsPage->layout()->addWidget(ViewsTree);
    // Rows at the top level have no parent and are not loaded; only rows below them stand for
    // something to load.
    connect(ViewsTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item && item->parent()) LoadViewAction->trigger();
    });
    // Connected after the pages were added, because QTabWidget reports a change of page when it
    // gets its first tab.
    connect(NavigationPanel, &QTabWidget::currentChanged, this, [this] { NavigationPageChanged(); });
    CreateViewsPopup();

    auto* displaySide = new QWidget(PropertiesSplitter);
    auto* displaySideLayout = new QHBoxLayout(displaySide);
    displaySideLayout->setContentsMargins(0, 0, 0, 0);
    displaySideLayout->setSpacing(1);
    PropertiesTabSet = new QTabBar(displaySide);
    PropertiesTabSet->setShape(QTabBar::RoundedWest);
    PropertiesTabSet->addTab("Properties");
    displaySideLayout->addWidget(PropertiesTabSet, 0, Qt::AlignTop);
    // With a single tab the current index does not change, so the click signal is used. isHidden
    // looks at the panel's own flag, and each click turns it round.
    connect(PropertiesTabSet, &QTabBar::tabBarClicked, this,
            [this](int) { PropertiesPanel->setVisible(PropertiesPanel->isHidden()); });

    MainDisplayPanel = new QWidget(displaySide);
    MainDisplayPanel->setObjectName("MainDisplayPanel");
    displaySideLayout->addWidget(MainDisplayPanel, 1);
    auto* displayLayout = new QVBoxLayout(MainDisplayPanel);
    displayLayout->setContentsMargins(0, 0, 0, 0);
    PlaybackTabSet = new QTabBar(MainDisplayPanel);
    PlaybackTabSet->addTab("Playback");
    PlaybackTabSet->addTab("Slideshow");
    PlaybackTabSet->hide();
    displayLayout->addWidget(PlaybackTabSet);
    // Index 1 is "Slideshow". SetPlaybackTab blocks this signal, so changes made there do not come
    // back through the display manager.
    connect(PlaybackTabSet, &QTabBar::currentChanged, this, [this](int index) {
        Quietly([&] {
            if (DisplayManager) DisplayManager->SetSlideShowActive(index == 1);
        });
    });
    DisplayPageList = new QStackedWidget(MainDisplayPanel);
    PlaybackPage = new QWidget(DisplayPageList);
    new QVBoxLayout(PlaybackPage);
    PlaybackPage->layout()->setContentsMargins(0, 0, 0, 0);
    SlideShowPage = new QWidget(DisplayPageList);
    new QVBoxLayout(SlideShowPage);
    DisplayPageList->addWidget(PlaybackPage);
    DisplayPageList->addWidget(SlideShowPage);
    displayLayout->addWidget(DisplayPageList, 1);
    // Extra width goes to the display side when the window grows; the properties keep theirs.
    PropertiesSplitter->setStretchFactor(1, 1);
    // The two widths add up to 1024, the minimum width of the window.
    PropertiesSplitter->setSizes({185, 839});

    // Timers.
    RefreshStatusBarTimer = new QTimer(this);
    RefreshStatusBarTimer->setInterval(1000);
    connect(RefreshStatusBarTimer, &QTimer::timeout, this, [this] { RefreshStatusBar(); });
    HideMouseTimer = new QTimer(this);
    // Ten seconds without a restart hide the cursor; see RestartHideMouseTimer for when it runs.
    HideMouseTimer->setInterval(10000);
    connect(HideMouseTimer, &QTimer::timeout, this, [this] { HideCursor(); });
    CheckMouseMovedTimer = new QTimer(this);
    // Polls the position while the cursor is hidden, so it comes back within about 0.3 seconds of
    // a movement.
    CheckMouseMovedTimer->setInterval(300);
    connect(CheckMouseMovedTimer, &QTimer::timeout, this, [this] { CheckMouseMoved(); });
    SizeMoveTimer = new QTimer(this);
    // Every move or resize starts this timer again, so it fires once, 200 ms after the last of
    // them, and ends the size-move phase.
    SizeMoveTimer->setSingleShot(true);
    SizeMoveTimer->setInterval(200);
    connect(SizeMoveTimer, &QTimer::timeout, this, [this] { EndSizeMove(); });
    CPUPanelTimer = new QTimer(this);
    CPUPanelTimer->setInterval(1000);
    // CPUUsage is null until DeferredStart has made it and again after DoneMainForm.
    connect(CPUPanelTimer, &QTimer::timeout, this, [this] {
        if (CPUUsage) UpdateCPUPanel(CPUUsage->LastUsage());
    });
}

// ---------------------------------------------------------------------------------------------------
// Start.

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window can be shown many times, for example after being hidden; the start must be queued
    // for the first time only.
    if (m_shown) return;
    m_shown = true;
    // The native window exists by now. Filtering it lets eventFilter see keys and the wheel before
    // they reach a control.
    if (QWindow* handle = windowHandle()) handle->installEventFilter(this);
    // Queued, so the show event returns first and the components are made from the event loop with
    // the window already on its way to the screen.
    QMetaObject::invokeMethod(
        this, [this] { DeferredStart(); }, Qt::QueuedConnection);
}

// Without permission to monitor, the buttons are disabled as well as hidden, because the shortcuts
// F1 and F2 belong to the window and would otherwise still reach the modes.
void TMainForm::HideLiveFeatures() {
    MainDisplayPanel->hide();
    PropertiesPanel->hide();
    SimpleExtendToolBar->hide();
    for (QAction* action :
         {DisplayMgrOptionsAction, LiveButtonAction, PlaybackButtonAction, SaveViewAction}) {
        action->setVisible(false);
        action->setEnabled(false);
    }
    ConfigureDisplayTourAction->setVisible(false);
    StartDisplayTourAction->setVisible(false);
}

void TMainForm::DeferredStart() {
    if (DeferredStartDone) return;
    // Set before the work and not after it, so that a step which runs the event loop cannot start
    // everything a second time.
    DeferredStartDone = true;
    VersionLabel->setText(QString::fromStdString("v" + GetFileVersion()));
    auto& factories = MainFormFactories();
    ConnectionManager = MakeMainFormComponent<IQZShellConnectionManager>(factories.ConnectionManager);
    SessionServices = MakeMainFormComponent<IQZShellSessionServices>(factories.SessionServices);
    // The pages every mode shows, made before the live objects that refer to them.
    MainFrame = MakeMainFormComponent<IQZShellMainFrame>(factories.MainFrame);
    // The widget is remembered because CreateScreenPanel may have to hide it.
    m_mainFrameWidget = MainFrame->CreateWidget(PlaybackPage);
    if (m_mainFrameWidget) PlaybackPage->layout()->addWidget(m_mainFrameWidget);
    CameraTree = MakeMainFormComponent<IQZShellCameraTree>(factories.CameraTree);
    if (QWidget* w = CameraTree->CreateWidget(CamerasPage)) CamerasPage->layout()->addWidget(w);
    MapsTree = MakeMainFormComponent<IQZShellMapsTree>(factories.MapsTree);
    if (QWidget* w = MapsTree->CreateWidget(MapsPage)) MapsPage->layout()->addWidget(w);
    PTZPad = MakeMainFormComponent<IQZShellPTZPad>(factories.PTZPad);
    if (QWidget* w = PTZPad->CreateWidget(PTZPage)) PTZPage->layout()->addWidget(w);
    MonitorModuleFrame = MakeMainFormComponent<IQZShellMonitorModuleFrame>(factories.MonitorModuleFrame);
    if (QWidget* w = MonitorModuleFrame->CreateWidget(MonitorsPage)) MonitorsPage->layout()->addWidget(w);
    SlideShowFrame = MakeMainFormComponent<IQZShellSlideShow>(factories.SlideShow);
    if (QWidget* w = SlideShowFrame->CreateWidget(SlideShowPage)) SlideShowPage->layout()->addWidget(w);

    if (MonitoringAllowed) {
        // A failure here is shown and the start goes on. What was not reached stays null, which is
        // why the mode code tests each component before using it.
        try {
            PowerManagement = std::make_unique<TQZAdvancedPowerManagement>(
                [this](TQZAdvancedPowerManagement*, uint32_t code, intptr_t& result) {
                    // The outcome goes back twice, as result (1 or 0) and as the return value, and
                    // the two must agree.
                    const bool handled = PowerEvent(code);
                    result = handled ? 1 : 0;
                    return handled;
                });
            SessionLock = new TQZSessionLockSource([this](uint32_t code) { SessionChange(code); });
            BandwidthFrame = MakeMainFormComponent<IQZShellBandwidthFrame>(factories.BandwidthFrame);
            if (QWidget* w = BandwidthFrame->CreateWidget(OptionsPanel)) OptionsPanel->layout()->addWidget(w);
            BandwidthFrame->Init();
            DragObjects = MakeMainFormComponent<IQZShellDragObjects>(factories.DragObjects);
            LayoutCatalogue = MakeMainFormComponent<IQZShellLayoutCatalogue>(factories.LayoutCatalogue);
            if (QWidget* w = LayoutCatalogue->CreateWidget(LayoutsPage)) LayoutsPage->layout()->addWidget(w);
            // The display manager needs a panel to draw on. The frame's own is preferred;
            // otherwise CreateScreenPanel makes one on the playback page.
            QWidget* screenPanel = MainFrame->GetScreenPanel();
            if (screenPanel)
                ScreenPanel = qobject_cast<TQZScreenPanel*>(screenPanel);
            else
                screenPanel = CreateScreenPanel();
            DisplayManager =
                MakeMainFormComponent<IQZShellDisplayManager>(factories.DisplayManager, screenPanel);
            // The links come from the display manager, so the tree cannot get them before this
            // point, although it was made earlier.
            CameraTree->SetDragLinks(DisplayManager->CameraTreeDragLinks());
            // Failing to come to the front is no reason to give up the rest of the live start.
            Quietly([&] { activateWindow(); });
            DisplayManager->SetLayoutOnAllDisplays(LayoutCatalogue->GetSinglePaneLayoutID(), true);
            PropertiesPanel->setProperty("tag", !PropertiesPanel->isHidden());
            PropertiesPanel->hide();
            MonitorModuleFrame->Bind(MonitorModuleScreenPanel);
        } catch (const std::exception& e) {
            ShowException(e);
        }
        // Outside the try block, so the window leaves mmNone even when a live component could not
        // be made.
        SetMode(mmLive, true);
    } else {
        HideLiveFeatures();
        // The one mode with a button that needs no live picture and is worth opening first when
        // monitoring is not allowed, so the window does not stay in mmNone.
        SetMode(mmSystemConfiguration, true);
    }

    try {
        // Has its counterpart in DoneMainForm, which calls RestoreSystemParameters.
        DisableSystemParameters();
        // The renderer offers image export on every card it accepts, so "Save Frame" and "Save Video" stay.
        CursorVisible = true;
        Displays = nullptr;
        SlideShowChannels = nullptr;
        // The frame reports alarms and the state of the acknowledge button through these
        // callbacks, which hold the window; Done in DoneMainForm is the matching end.
        MainFrame->Init([this](bool isAlarm) { OnAlarm(isAlarm); },
                        [this](bool visible, bool enabled) { OnAcknowledgeChange(visible, enabled); });
        MonitorModuleFrame->Init();
        CameraTree->InitFrame(true);
        MapsTree->Init();
        EventViewPage = MakeMainFormComponent<IQZShellEventViewPage>(factories.EventViewPage);
        m_eventViewWidget = EventViewPage->CreateWidget(AlarmEventsPanel);
        if (m_eventViewWidget) AlarmEventsPanel->layout()->addWidget(m_eventViewWidget);
        SystemPage = MakeMainFormComponent<IQZShellControlCentre>(factories.ControlCentre);
        m_systemPageWidget = SystemPage->CreateWidget(ControlCenterPanel);
        if (m_systemPageWidget) ControlCenterPanel->layout()->addWidget(m_systemPageWidget);
        // Comes after the frame, the trees and the system pages have been made, so they exist when
        // the stored configuration is applied.
        RestoreClientConfig();
        CPUUsage = std::make_unique<TQZPUUsageMeter>();
        // The timer object keeps working with the meter passed here, so DoneMainForm has to delete
        // CPUMeter before it resets CPUUsage.
        CPUMeter = new TQZPUUsageTimer(*CPUUsage, 1000, this);
        CPUPanelTimer->start();
    } catch (const std::exception& e) {
        ShowException(e);
    }
    // From here on the start also runs after a failure above: the panels appear and a connection
    // is attempted in any case.
    ContextPanels->show();
    Disconnect();
    AdjustToolBar();
    // Started through the action, the same way as a click on "Connect".
    ConnectAction->trigger();
    RefreshStatusBarTimer->start();
}

QWidget* TMainForm::CreateScreenPanel() {
    // While the main frame offers no screen panel of its own, the window's playback page carries one in
    // place of the frame's stand-in.
    if (!ScreenPanel) {
        ScreenPanel = new TQZScreenPanel(PlaybackPage);
        ScreenPanel->setObjectName("ScreenPanel");
        ScreenPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        PlaybackPage->layout()->addWidget(ScreenPanel);
        // The two would share the page, so the frame's widget makes room; it is hidden and not
        // deleted.
        if (m_mainFrameWidget) m_mainFrameWidget->hide();
    }
    // Calls after the first return the same panel, because it is created only while ScreenPanel is
    // null.
    return ScreenPanel;
}

void TMainForm::AdjustToolBar() {
    if (MonitoringAllowed) return;
    // A control bar of 1024 pixels gives 1024 - 85 = 939. max keeps the width from going negative
    // while the bar is still narrower than that margin.
    SimpleToolBar->setFixedWidth(std::max(0, SimpleControlBar->width() - kToolBarNarrowing));
}

// Takes down what DeferredStart built. The order matters: configuration first, while the
// components still exist, then the pages, the frames, the display manager and last the processor
// meter.
void TMainForm::DoneMainForm() {
    if (m_done) return;
    // A second call does nothing, so more than one shutdown path may call this.
    m_done = true;
    DebugPrint("DoneMainForm");
    RefreshStatusBarTimer->stop();
    // Stored before anything is released, because the values come from components that are gone a
    // few lines below.
    StoreClientConfig();
    RestoreSystemParameters();
    try {
        // The component goes before the widget it created. Deleting the widget also takes it out
        // of its parent and layout, and deleting a null pointer is harmless if none was made.
        EventViewPage.reset();
        delete m_eventViewWidget;
        m_eventViewWidget = nullptr;
        SystemPage.reset();
        delete m_systemPageWidget;
        m_systemPageWidget = nullptr;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Tested one by one, since the window may end without DeferredStart having run or with part of
    // it failed.
    if (MapsTree) MapsTree->Done();
    if (CameraTree) CameraTree->DoneFrame();
    if (MainFrame) MainFrame->Done();
    if (SlideShowFrame) SlideShowFrame->Leave();
    LayoutCatalogue.reset();
    DisplayManager.reset();
    DragObjects.reset();
    // The panel timer reads CPUUsage and CPUMeter works on it, so both stop before the meter is
    // released.
    CPUPanelTimer->stop();
    delete CPUMeter;
    CPUMeter = nullptr;
    CPUUsage.reset();
}

// ---------------------------------------------------------------------------------------------------
// Modes.

void TMainForm::SetModeButtonChecked(TQZMainFormMode mode) {
    switch (mode) {
    case mmLive:
        LiveButtonAction->setChecked(true);
        break;
    case mmPlayback:
        PlaybackButtonAction->setChecked(true);
        break;
    case mmAlarmEvents:
        AlarmEventsAction->setChecked(true);
        break;
    case mmSystemConfiguration:
        ControlCenterButtonAction->setChecked(true);
        break;
    default:
        // mmNone has no button, so whichever one is checked is cleared.
        if (QAction* checked = ModeGroup->checkedAction()) checked->setChecked(false);
        break;
    }
}

// Adds or removes the tab while the operator stays on the page in use. Asking for the state it
// already has changes nothing.
void TMainForm::ShowMonitorsPage(bool shown) {
    const int index = NavigationPanel->indexOf(MonitorsPage);
    if (shown && index < 0) {
        QWidget* active = NavigationPanel->currentWidget();
        // Inserted in front of "Options", which restores its old place: with Cameras, Views and
        // Layouts before it the index is 3 again. removeTab does not delete the page, so the same
        // widget can return.
        NavigationPanel->insertTab(NavigationPanel->indexOf(OptionsPanel), MonitorsPage, "Monitors");
        NavigationPanel->setCurrentWidget(active);
    } else if (!shown && index >= 0) {
        QWidget* active = NavigationPanel->currentWidget();
        NavigationPanel->removeTab(index);
        // If the removed page was the active one, there is nothing to go back to and the tab
        // widget picks the next page itself.
        if (active != MonitorsPage) NavigationPanel->setCurrentWidget(active);
    }
}

// Frames the change with BeginModeChange and EndModeChange and shows errors instead of passing
// them on. A refused or failed change is recognised by Mode, which tells what was reached, so the
// button at the end is marked from Mode and not from newMode.
void TMainForm::SetMode(TQZMainFormMode newMode, bool showProgress) {
    if (newMode == Mode) return;
    // Brings back a hidden cursor and stops its timers; RestartHideMouseTimer below starts them
    // again if the new mode calls for it.
    if (Mode != mmNone) ShowCursorNow();
    if (DisplayManager) DisplayManager->BeginModeChange(newMode);
    try {
        bool keep = false;
        SetModeSteps(newMode, showProgress, keep);
    } catch (const std::exception& e) {
        ShowException(e);
    }
    // A try block of its own, so that the display manager gets its EndModeChange even after a step
    // above threw.
    try {
        if (DisplayManager) DisplayManager->EndModeChange();
    } catch (const std::exception& e) {
        ShowException(e);
    }
    RestartHideMouseTimer();
    SetModeButtonChecked(Mode);
}

// Leaves the old mode while Mode still holds it, then sets Mode and enters the new one. An
// exception while leaving keeps the old mode; one while entering leaves Mode at the new one.
void TMainForm::SetModeSteps(TQZMainFormMode newMode, bool showProgress, bool& keep) {
    const TQZMainFormMode oldMode = Mode;
    switch (oldMode) {
    case mmPlayback:
        if (CameraTree) CameraTree->RemoveCheckedFromPlayback();
        if (MainFrame) MainFrame->LeavePlayback();
        break;
    case mmLive:
        if (MainFrame) MainFrame->LeaveLive();
        break;
    case mmSystemConfiguration:
        // The configuration page may refuse to be left. Returning here, before Mode changes, keeps
        // the window where it is, and SetMode marks the old button again.
        if (SystemPage && !SystemPage->LeaveCurrentPage()) {
            keep = true;
            return;
        }
        break;
    case mmAlarmEvents:
        if (EventViewPage) EventViewPage->Leave();
        break;
    default:
        break;
    }
    const bool cameraMode = newMode == mmLive || newMode == mmPlayback;
    // Asked before the display manager is switched further down, while it still answers for
    // playback.
    if (cameraMode && oldMode == mmPlayback && DisplayManager)
        SlideShowWasActive = DisplayManager->IsSlideShowActive();

    Mode = newMode;
    switch (newMode) {
    case mmLive: {
        // optional lets the working box be made on a condition and still live to the end of the
        // case. At the start, coming from mmNone, there is none.
        std::optional<TQZUIWorking> working;
        if (oldMode != mmNone) working.emplace(WorkingServices, "Working...", "Entering to Live Mode...");
        PlaybackTabSet->hide();
        // The tab row is hidden in live mode, so the page behind it is put back to the playback
        // page, where the live picture is shown too.
        SetPlaybackTab(0, false);
        if (MainFrame) MainFrame->EnterLive();
        if (MapsTree) MapsTree->RefreshMaps();
        // The monitor modules belong to live mode; the playback case takes the tab away again.
        ShowMonitorsPage(true);
        ContextPanels->setCurrentWidget(CameraPanel);
        if (DisplayManager) DisplayManager->SwitchMode(mmLive);
        break;
    }
    case mmPlayback: {
        TQZUIWorking working(WorkingServices, "Working...", "Entering to Playback Mode...");
        SetPlaybackTab(SlideShowWasActive ? 1 : 0, false);
        if (MainFrame) MainFrame->EnterPlayback();
        ShowMonitorsPage(false);
        ContextPanels->setCurrentWidget(CameraPanel);
        PlaybackTabSet->show();
        PlaybackTabSet->setCurrentIndex(0);
        if (DisplayManager) DisplayManager->SetMode(mmPlayback, false, showProgress);
        // The time line gets the focus unless the slide show is active. Failing to set the focus
        // is logged and does not spoil the change of mode.
        if (!DisplayManager || !DisplayManager->IsSlideShowActive())
            Quietly([&] {
                if (MainFrame) MainFrame->FocusTimeLine();
            });
        break;
    }
    case mmAlarmEvents:
        SystemPanel->setCurrentWidget(AlarmEventsPanel);
        ContextPanels->setCurrentWidget(SystemPanel);
        if (DisplayManager) DisplayManager->SetMode(mmAlarmEvents, false, false);
        break;
    case mmSystemConfiguration:
        if (DisplayManager) DisplayManager->SetMode(mmSystemConfiguration, false, false);
        if (SystemPage) SystemPage->ReselectPage();
        SystemPanel->setCurrentWidget(ControlCenterPanel);
        ContextPanels->setCurrentWidget(SystemPanel);
        break;
    default:
        break;
    }
    // These actions work on camera pictures and views, so they are enabled in live and playback
    // mode and disabled in the two system modes.
    for (QAction* action : {ChangeViewAction, SaveViewAction, ConfigureDisplayTourAction,
                            StartDisplayTourAction, SaveFrameToFileAction, SaveFramesToFileAction})
        action->setEnabled(cameraMode);
    // Both start hidden after every change of mode and come back through SetSaveFrameVisible and
    // SetSaveVideoVisible.
    SaveFrameToFileAction->setVisible(false);
    SaveFramesToFileAction->setVisible(false);
    AdjustToolBar();
}

void TMainForm::SetPlaybackTab(int32_t tab, bool showProgress) {
    // Without the block, setting the tab would call SetSlideShowActive through currentChanged, and
    // the display manager would be asked to do what is being done here.
    const QSignalBlocker block(PlaybackTabSet);
    if (tab == 1) {
        // The working box lives until the end of the branch, so it covers the page change and the
        // Enter or Leave of the slide show.
        std::optional<TQZUIWorking> working;
        if (showProgress) working.emplace(WorkingServices, "Working...", "Entering to SlideShow...");
        PlaybackTabSet->setCurrentIndex(1);
        DisplayPageList->setCurrentWidget(SlideShowPage);
        if (SlideShowFrame) SlideShowFrame->Enter(true);
    } else {
        std::optional<TQZUIWorking> working;
        if (showProgress) working.emplace(WorkingServices, "Working...", "Entering to Playback Mode...");
        PlaybackTabSet->setCurrentIndex(0);
        DisplayPageList->setCurrentWidget(PlaybackPage);
        if (SlideShowFrame) SlideShowFrame->Leave();
    }
}

// ---------------------------------------------------------------------------------------------------
// Full screen and the hidden cursor.

void TMainForm::PlaceAlarmList(bool visible) {
    if (MainFrame) MainFrame->SetAlarmListVisible(visible);
}

// Entering saves what it is about to hide, and leaving restores from those values. FullScreen
// changes at the end, so code called in between still sees the old state.
void TMainForm::SetFullScreen(bool on) {
    if (on == FullScreen) return;
    if (on) {
        SavedMaximized = isMaximized();
        // For a maximized window geometry() would be the maximized rectangle; normalGeometry keeps
        // the size to return to.
        SavedBounds = SavedMaximized ? normalGeometry() : geometry();
        StatusBar->hide();
        SimpleControlBar->hide();
        PropertiesTabSet->hide();
        // isHidden asks for the panel's own flag. isVisible would also be false when the camera
        // pages are not in front, as in alarm mode, and the panel would then stay hidden
        // afterwards.
        SavedPropertiesVisible = !PropertiesPanel->isHidden();
        PropertiesPanel->hide();
        SavedAlarmListVisible = MainFrame && MainFrame->IsAlarmListVisible();
        PlaceAlarmList(false);
        if (MainFrame) MainFrame->SetAlarmTabsVisible(false);
        FullscreenAction->setToolTip("Return to windowed mode");
        if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->geometry());
        showFullScreen();
        // Made once and used again; installing and removing it follows the full screen state.
        if (!m_escapeFilter) m_escapeFilter = new TQZEscapeFilter(this);
        qApp->installEventFilter(m_escapeFilter);
    } else {
        if (m_escapeFilter) qApp->removeEventFilter(m_escapeFilter);
        // The cursor may be hidden at this moment, and in a window it has to be seen. The timer
        // that hides it is stopped too.
        ShowCursorNow();
        StatusBar->show();
        SimpleControlBar->show();
        if (SavedMaximized) {
            showMaximized();
        } else {
            showNormal();
            // Set after showNormal, because the saved bounds apply to the normal window state.
            setGeometry(SavedBounds);
        }
        PropertiesPanel->setVisible(SavedPropertiesVisible);
        PropertiesTabSet->show();
        if (MainFrame) MainFrame->SetAlarmTabsVisible(true);
        PlaceAlarmList(SavedAlarmListVisible);
        FullscreenAction->setToolTip("Fullscreen Mode");
    }
    FullScreen = on;
    PropertiesPanel->setProperty("tag", !PropertiesPanel->isHidden());
    // Needs the new value of FullScreen, so it stands below the assignment.
    RestartHideMouseTimer();
    Quietly([&] { activateWindow(); });
}

void TMainForm::RestartHideMouseTimer() {
    // The cursor is hidden in live mode at full screen and nowhere else. start() on a running
    // timer begins the ten seconds again.
    if (Mode == mmLive && FullScreen) HideMouseTimer->start();
}

void TMainForm::HideCursor() {
    // The position is noted first, as the value that CheckMouseMoved compares with 300 ms later.
    LastCursorPos = CursorPosProc();
    HideMouseTimer->stop();
    CheckMouseMovedTimer->start();
    if (CursorVisible) {
        // Override cursors are stacked, so a second push would need a second restore.
        // m_cursorHidden makes sure there is one push for one restore.
        if (!m_cursorHidden) QGuiApplication::setOverrideCursor(Qt::BlankCursor);
        m_cursorHidden = true;
        CursorVisible = false;
    }
    // The pane selection is cleared together with the cursor, also when the cursor was already
    // hidden.
    if (DisplayManager) DisplayManager->DeselectAllPanes();
}

void TMainForm::CheckMouseMoved() {
    const QPoint position = CursorPosProc();
    // Compared with the previous poll. A difference brings the cursor back, ends the polling and
    // starts the waiting time again.
    if (position != LastCursorPos) {
        CheckMouseMovedTimer->stop();
        if (m_cursorHidden) {
            QGuiApplication::restoreOverrideCursor();
            m_cursorHidden = false;
            CursorVisible = true;
        }
        RestartHideMouseTimer();
    }
    LastCursorPos = position;
}

// Unlike CheckMouseMoved this does not wait for a movement, and it leaves both timers stopped. A
// caller that wants the cursor hidden again later calls RestartHideMouseTimer.
void TMainForm::ShowCursorNow() {
    CheckMouseMovedTimer->stop();
    if (m_cursorHidden) {
        QGuiApplication::restoreOverrideCursor();
        m_cursorHidden = false;
        CursorVisible = true;
    }
    HideMouseTimer->stop();
}

// ---------------------------------------------------------------------------------------------------
// Event hooks, keyboard, mouse and window events.

TQZMainFormEventsHandle TMainForm::AddEventHandlers(const TQZMainFormEvents& events) {
    // Each record is a heap object of its own, so its address stays valid as a handle while others
    // are added or removed. The events are copied; the caller need not keep its own.
    m_eventHandlers.push_back(std::make_unique<TQZMainFormEvents>(events));
    return m_eventHandlers.back().get();
}

void TMainForm::RemoveEventHandlers(TQZMainFormEventsHandle handle) {
    // An unknown or null handle matches no record and changes nothing. A handler must not remove
    // its own record while it is being called, because the loop calling it still stands on that
    // record.
    m_eventHandlers.remove_if([handle](const auto& record) { return record.get() == handle; });
}

bool TMainForm::RoutedToThisWindow(QObject* watched) const {
    // Before the native window exists windowHandle() is null and no watched object matches.
    return watched == windowHandle();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (!RoutedToThisWindow(watched)) return QMainWindow::eventFilter(watched, event);
    // The window's own input, seen once before any control gets it.
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool down = type == QEvent::KeyPress;
        // Key handlers only listen: the registered ones are called in order of registration and
        // cannot hold the key back.
        for (const auto& record : m_eventHandlers) {
            const auto& handler = down ? record->KeyDown : record->KeyUp;
            if (handler) handler(key->key(), key->modifiers());
        }
        // Shortcuts go to the system page on a press only, and not while the operator types into
        // an edit control. When the page takes the key, returning true keeps it from the controls.
        if (down && Mode == mmSystemConfiguration && SystemPage &&
            !IsEditControl(QApplication::focusWidget()) &&
            SystemPage->OfferShortcut(key->key(), key->modifiers()))
            return true;
    } else if (type == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        for (const auto& record : m_eventHandlers) {
            if (!record->MouseWheel) continue;
            // Starts false for each handler. The first one that sets it ends the round, and later
            // handlers and the controls do not see the wheel.
            bool handled = false;
            record->MouseWheel(wheel->angleDelta().y(), handled);
            if (handled) return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::OnApplicationDeactivate() {
    for (const auto& record : m_eventHandlers)
        if (record->Deactivate) record->Deactivate(this);
}

void TMainForm::StartSizeMove() {
    // Moves and sizes from before the first show are part of the construction and are not
    // reported.
    if (!m_shown) return;
    // Qt reports single moves, not the start and end of a drag. The first one opens the phase and
    // calls EnterSizeMove once; the ones that follow just restart the 200 ms timer, whose end
    // closes it.
    if (!m_inSizeMove) {
        m_inSizeMove = true;
        for (const auto& record : m_eventHandlers)
            if (record->EnterSizeMove) record->EnterSizeMove(this);
    }
    SizeMoveTimer->start();
}

void TMainForm::EndSizeMove() {
    SizeMoveTimer->stop();
    // Pairs the calls: ExitSizeMove is sent only after an EnterSizeMove.
    if (!m_inSizeMove) return;
    m_inSizeMove = false;
    for (const auto& record : m_eventHandlers)
        if (record->ExitSizeMove) record->ExitSizeMove(this);
}

void TMainForm::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    StartSizeMove();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    StartSizeMove();
    AdjustToolBar();
    if (VersionLabel) VersionLabel->setVisible(true);
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const bool minimized = windowState() & Qt::WindowMinimized;
    const bool wasMinimized = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
    // Looks at the minimized bit alone, so going from maximized to full screen does not touch the
    // frames. A minimized window takes none, and restoring it turns them on again.
    if (minimized != wasMinimized && DisplayManager) DisplayManager->SetAcceptFrames(!minimized);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A Disconnect that returns false keeps the window open; the event has to be ignored
    // explicitly for that.
    if (DisconnectAction->isEnabled() && !Disconnect()) {
        event->ignore();
        return;
    }
    event->accept();
}

// ---------------------------------------------------------------------------------------------------
// Forwarding operations.

QWidget* TMainForm::GetTimeLine() {
    return MainFrame ? MainFrame->GetTimeLine() : nullptr;
}

QWidget* TMainForm::GetMonthCalendar() {
    return MainFrame ? MainFrame->GetMonthCalendar() : nullptr;
}

void TMainForm::RefreshCameraTree(const std::vector<TGUID>& checkedDetectors) {
    if (CameraTree) CameraTree->FillTree(Mode, checkedDetectors, true);
}

void TMainForm::RefillCameraTree() {
    // Stops before anything is taken: without a display manager there is no list of checked
    // detectors to fill the tree from.
    if (!DisplayManager) return;
    RefreshCameraTree(DisplayManager->TakeCheckedDetectors());
}

void TMainForm::MarkCameraInUse(const TGUID& cameraID, bool inUse) {
    if (CameraTree) CameraTree->MarkCameraInUse(cameraID, inUse);
}

std::vector<TGUID> TMainForm::GetCheckedDetectors() {
    return CameraTree ? CameraTree->GetCheckedDetectors() : std::vector<TGUID>{};
}

void TMainForm::SetPTZCamera(const TGUID& siteID, const TGUID& cameraID) {
    if (PTZPad) PTZPad->SetPTZCamera(siteID, cameraID);
}

int32_t TMainForm::GetBandwidthSetting(int32_t kind) {
    // Kind 0 is monitoring and kind 1 playback; another kind answers 0, even without a bandwidth
    // frame.
    if (kind != 0 && kind != 1) return 0;
    // Without a bandwidth frame nothing is chosen: the frame's own answer for that.
    if (!BandwidthFrame) return -1;
    return kind == 0 ? BandwidthFrame->GetMonitoringBandwidth() : BandwidthFrame->GetPlaybackBandwidth();
}

int32_t TMainForm::AddBandwidthChangeHandler(IQZShellBandwidthFrame::THandler handler) {
    if (BandwidthFrame) return BandwidthFrame->AddBandwidthChangeHandler(std::move(handler));
    // Kept (so that the caller's removal finds it) but never called: nothing can change the bandwidth.
    const int32_t handle = -(m_nextBandwidthHandle++);
    m_bandwidthHandlers.emplace_back(handle, std::move(handler));
    return handle;
}

void TMainForm::RemoveBandwidthChangeHandler(int32_t handle) {
    if (handle < 0) {
        std::erase_if(m_bandwidthHandlers, [handle](const auto& entry) { return entry.first == handle; });
        return;
    }
    if (BandwidthFrame) BandwidthFrame->RemoveBandwidthChangeHandler(handle);
}

void TMainForm::SetSaveFrameVisible(bool visible) {
    SaveFrameToFileAction->setVisible(visible);
}

void TMainForm::SetSaveVideoVisible(bool visible) {
    SaveFramesToFileAction->setVisible(visible);
}

void TMainForm::SetVideoExportIdle(bool idle) {
    // setChecked does not emit triggered, so following the state of the export does not toggle the
    // export again.
    SaveFramesToFileAction->setChecked(!idle);
}

void TMainForm::ShowMonitorModulePanel(bool visible) {
    MonitorModulePanel->setVisible(visible);
    const int width = PropertiesPanel->width();
    // A picture of 4:3 across the panel: a width of 185 gives 138.75, rounded to 139, and the
    // panel is 139 + 28 = 167 high with the row of buttons.
    const int screenHeight = int(std::nearbyint(width * 0.75));
    MonitorModuleScreenPanel->setFixedHeight(screenHeight);
    MonitorModulePanel->setFixedHeight(screenHeight + 28);
}

void TMainForm::NavigationPageChanged() {
    // The view actions appear while the "Views" page is in front. Without a display manager they
    // stay hidden, since they would have nobody to act on them.
    const bool views = DisplayManager && NavigationPanel->currentWidget() == ViewsPage;
    SaveViewAction->setVisible(views);
    ConfigureDisplayTourAction->setVisible(views);
    StartDisplayTourAction->setVisible(views);
}

void TMainForm::OnAlarm(bool isAlarm) {
    // Without a sound thread there is nobody to play the sound, so the report ends here.
    if (!SessionServices || !SessionServices->HasSoundThread()) return;
    if (isAlarm)
        SessionServices->SoundAlarm();
    else
        SessionServices->SoundSignal();
}

void TMainForm::AddMonitoringAlarmEvent(const IQZEventPtr& event) {
    if (MainFrame) MainFrame->AddMonitoringEvent(event);
}

void TMainForm::OnAcknowledgeChange(bool visible, bool enabled) {
    AcknowledgeAction->setVisible(visible);
    AcknowledgeAction->setEnabled(enabled);
}

void TMainForm::AcknowledgeActionExecute() {
    try {
        // The sound is acknowledged first and whether or not a site is connected, so the operator
        // can silence it even when the events themselves cannot be acknowledged.
        if (SessionServices && SessionServices->HasSoundThread()) SessionServices->SoundAcknowledge();
        TQZShellSiteConnection primary;
        if (ConnectionManager && ConnectionManager->GetPrimarySite(primary)) {
            ConnectionManager->AcknowledgeAllEvents();
            // Disabled after the call went through: if AcknowledgeAllEvents throws, the button
            // stays usable for another try and the list is not marked.
            AcknowledgeAction->setEnabled(false);
            if (MainFrame) MainFrame->MarkMonitoringAlarmsAcknowledged();
        } else {
            ShowWarning("Unable to acknowledge events, not connected to site.");
        }
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

#include "moc_MainFrm.cpp"
