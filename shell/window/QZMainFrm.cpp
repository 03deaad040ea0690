/*
 * Builds the page with the camera display, the two alarm-event lists below it and the calendar and
 * time line on its right, and offers it to the main window as a component. The installed factory
 * makes a TQZShellMainFrame, whose CreateWidget builds the TQZMainFrame that its other methods
 * pass calls on to. The frame's constructor lays out the widgets; Init then sets up the list
 * handlers, instant playback and the site-change subscription, and Done ends the last two. Site
 * changes may arrive on any thread and are queued to the UI thread, where they can empty both
 * lists.
 */
#include "shell/window/QZMainFrm.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "comm/QZConnectionManager.h"
#include "foundation/QZDebugLog.h"
#include "shell/window/MainFrm.h"
#include "shell/display/QZPaneServices.h"
#include "shell/window/QZTimeLineStandIn.h"
#include "uikit/QZVirtualTreeUtils.h"
#include "video/QZFastZoom.h"

namespace {

const QColor kTimeLinePanelColor(63, 63, 63);
constexpr int kTimeLinePanelWidth = 199;
constexpr int kAlarmListHeight = 200;
constexpr int kAlarmListMinHeight = 120;
// The list is resized only while it stays below this height.
constexpr int kAlarmListMaxHeight = 319;

// The panel that holds the screen panel: every resize (and every layout request, which a new aspect ratio
// of the screen panel makes) places the screen panel again.
class TAlignPanel : public QWidget {
  public:
    // The callback is called without a test for empty, so a real function must be passed.
    TAlignPanel(QWidget* parent, std::function<void()> onAlign)
        : QWidget(parent), m_onAlign(std::move(onAlign)) {}

  protected:
    // The base class handles the event first, so the callback already sees the panel's new size.
    bool event(QEvent* event) override {
        const bool result = QWidget::event(event);
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) m_onAlign();
        return result;
    }

  private:
    std::function<void()> m_onAlign;
};

QImage MakeRowImage(bool playing) {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; without this fill the area around the shape would
    // show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (playing) {
        painter.setPen(QColor(0, 90, 0));
        painter.setBrush(QColor(0, 170, 0));
        const QPointF triangle[] = {{4, 3}, {13, 8}, {4, 13}};
        painter.drawPolygon(triangle, 3);
    } else {
        painter.setPen(QColor(90, 90, 90));
        painter.setBrush(QColor(200, 200, 200));
        painter.drawEllipse(QRectF(4, 4, 8, 8));
    }
    return image;
}

TQZVirtualStringTree* MakeList(QWidget* page, const char* name) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tree = new TQZVirtualStringTree(page);
    tree->setObjectName(name);
    tree->setRootIsDecorated(false);
    layout->addWidget(tree);
    return tree;
}

// The panel's width is fixed: the calendar, week numbers and all seven days, gets a smaller font until its
// columns fit.
void FitCalendarToWidth(QCalendarWidget* calendar, int width) {
    // The style's smallest section would keep eight columns wider than the panel whatever the font.
    if (auto* view = calendar->findChild<QTableView*>()) view->horizontalHeader()->setMinimumSectionSize(0);
    // A font set in pixels reports a point size of -1, so the unit in use is found first and all
    // steps stay in it: half a point down to 6 points, or one pixel down to 8.
    const QFont start = calendar->font();
    const bool points = start.pointSizeF() > 0;
    const double smallest = points ? 6 : 8;
    // Makes widget's font one step smaller while `tooWide` holds; the font reached is returned.
    const auto shrink = [&](QWidget* widget, QFont font, const std::function<bool(const QFont&)>& tooWide) {
        double size = points ? font.pointSizeF() : font.pixelSize();
        // Stops at the smallest size even if the text is still too wide. A font that fits at once
        // is returned unchanged and never set on the widget.
        while (tooWide(font) && size > smallest) {
            size -= points ? 0.5 : 1;
            if (points)
                font.setPointSizeF(size);
            else
                font.setPixelSize(int(size));
            // Set on every step, not just at the end, because the navigation bar's test ignores
            // the font passed to it and measures the calendar itself.
            widget->setFont(font);
        }
        return font;
    };
    // Eight columns (week number and seven days), each as wide as the widest day's name with the focus
    // margins.
    const QFont grid = shrink(calendar, start, [&](const QFont& f) {
        const QFontMetrics metrics(f);
        int widest = metrics.horizontalAdvance(QStringLiteral("53"));
        for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
            widest = std::max(
                widest, metrics.horizontalAdvance(calendar->locale().dayName(day, QLocale::ShortFormat)));
        // With the 199-pixel panel the widest text may take 18 pixels: 8 * (18 + 6) + 1 = 193
        // fits, while 19 gives 201 and shrinks the font again.
        return 8 * (widest + 6) + 1 > width;
    });
    // The month and year above the grid may still want more: they alone get smaller.
    auto* bar = calendar->findChild<QWidget*>("qt_calendar_navigationbar");
    // The bar starts from the font the grid ended with, so it is never larger than the grid's.
    if (bar) shrink(bar, grid, [&](const QFont&) { return calendar->minimumSizeHint().width() > width; });
    // The rows keep the digits' height with a pixel above and below: the panel's layout gives the timeline
    // below all the height it can take, and rows of no smaller size than nothing would clip the digits.
    if (auto* view = calendar->findChild<QTableView*>()) {
        // A font 13 pixels high gives rows of 15, so seven rows ask for 105 pixels, to which the
        // bar's height and the view's frame are added.
        const int row = QFontMetrics(view->font()).height() + 2;
        view->verticalHeader()->setMinimumSectionSize(row);
        const int rows = view->model() ? view->model()->rowCount() : 7;
        calendar->setMinimumHeight((bar ? bar->sizeHint().height() : 0) + rows * row +
                                   2 * view->frameWidth());
    }
}

} // namespace

// Returns where the screen panel goes inside an area of width by height. With fitLayout the
// picture may be stretched within limits around the aspect ratio to use more of the area; without
// it the ratio is kept exactly, up to rounding. Whatever is left over is split evenly on both
// sides.
QRect ComputeScreenPanelRect(int width, int height, float aspect, bool fitLayout) {
    // A broken layout ratio must not become a division by zero or an undefined conversion.
    if (!std::isfinite(aspect) || aspect <= 0) aspect = 4.0f / 3.0f;
    if (fitLayout) {
        // Leaves before the division by height below, and never returns a negative height.
        if (height <= 0) return QRect(0, 0, width, std::max(0, height));
        float own = float(width) / float(height);
        // For 4:3 the limits are about 0.89 and 1.87, so an area of 1600 by 900 (1.78) is filled
        // completely.
        if (own > aspect / 1.5f && own < aspect * 1.4f) return QRect(0, 0, width, height);
        // Outside the limits the nearest one is used: 1920 by 800 is 2.4, clamped to 1.87, which
        // gives a panel 1493 wide at x = 213.
        own = std::clamp(own, aspect / 1.5f, aspect * 1.4f);
        if (height < width) {
            const int w = int(std::nearbyint(height * own));
            return QRect((width - w) / 2, 0, w, height);
        }
        // A tall area keeps its full width: 400 by 800 is clamped to 0.89 and gives a height of
        // 450 at y = 175.
        const int h = int(std::nearbyint(width / own));
        return QRect(0, (height - h) / 2, width, h);
    }
    // The full width is tried first. At 4:3 an area of 1001 by 800 gives a height of 750 at y =
    // 25; with only 600 of height the 750 does not fit, so the width follows from the height
    // instead: 800 at x = 100.
    const int h = int(std::nearbyint((width - 1) / aspect));
    if (height < h) {
        const int w = int(std::nearbyint(aspect * height));
        return QRect((width - w) / 2, 0, w, height);
    }
    return QRect(0, (height - h) / 2, width - 1, h);
}

// ---------------------------------------------------------------------------------------------------------

TQZMainFrame::TQZMainFrame(QWidget* parent, TQZMainFrameLinks links)
    : QWidget(parent), m_links(std::move(links)) {
    // Only builds and arranges the widgets. The lists have no handlers and the time line has not
    // been started until Init runs.
    setObjectName("QZMainFrame");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    DisplayPanel = new QWidget(this);
    DisplayPanel->setObjectName("DisplayPanel");
    auto* displayLayout = new QVBoxLayout(DisplayPanel);
    displayLayout->setContentsMargins(0, 0, 0, 0);
    AlarmSplitter = new QSplitter(Qt::Vertical, DisplayPanel);
    AlarmSplitter->setObjectName("AlarmSplitter");
    // Keeps a drag of the splitter handle from squeezing either part down to nothing.
    AlarmSplitter->setChildrenCollapsible(false);
    displayLayout->addWidget(AlarmSplitter);

    AlignPanel = new TAlignPanel(AlarmSplitter, [this] { AlignScreenPanel(); });
    AlignPanel->setObjectName("AlignPanel");
    AlignPanel->setAutoFillBackground(true);
    QPalette grey = AlignPanel->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    AlignPanel->setPalette(grey);
    // AlignPanel has no layout, so this child stays where AlignScreenPanel puts it.
    ScreenPanel = new TQZScreenPanel(AlignPanel);
    ScreenPanel->setObjectName("ScreenPanel");
    AlarmSplitter->addWidget(AlignPanel);

    // The box holds both the tab bar and the lists, so hiding it removes both, while hiding the
    // page list alone leaves the tab to click.
    auto* alarmBox = new QWidget(AlarmSplitter);
    AlarmBox = alarmBox;
    auto* alarmLayout = new QVBoxLayout(alarmBox);
    alarmLayout->setContentsMargins(0, 1, 0, 0);
    alarmLayout->setSpacing(1);
    AlarmTabSet = new QTabBar(alarmBox);
    AlarmTabSet->setObjectName("AlarmTabSet");
    AlarmTabSet->addTab("Alarms");
    AlarmTabSet->setShape(QTabBar::RoundedNorth);
    // tabBarClicked also fires for the tab that is already current, which currentChanged would
    // not; with a single tab that is what makes each click toggle the list. The index is -1 for a
    // click beside the tab.
    connect(AlarmTabSet, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0) AlarmTabClick();
    });
    alarmLayout->addWidget(AlarmTabSet, 0, Qt::AlignLeft);
    AlarmEventBoxPageList = new QStackedWidget(alarmBox);
    AlarmEventBoxPageList->setObjectName("AlarmEventBoxPageList");
    AlarmEventBoxPageList->setMinimumHeight(kAlarmListMinHeight);
    AlarmEventBoxPageList->setMaximumHeight(kAlarmListMaxHeight);
    AlarmEventBoxPageList->resize(AlarmEventBoxPageList->width(), kAlarmListHeight);
    MonitoringAlarmEventPage = new QWidget(AlarmEventBoxPageList);
    MonitoringAlarmEventsBoxVST = MakeList(MonitoringAlarmEventPage, "MonitoringAlarmEventsBoxVST");
    PlaybackAlarmEventPage = new QWidget(AlarmEventBoxPageList);
    PlaybackAlarmEventsBoxVST = MakeList(PlaybackAlarmEventPage, "PlaybackAlarmEventsBoxVST");
    AlarmEventBoxPageList->addWidget(MonitoringAlarmEventPage);
    AlarmEventBoxPageList->addWidget(PlaybackAlarmEventPage);
    alarmLayout->addWidget(AlarmEventBoxPageList);
    // The order matters: SetAlarmListHeight takes splitter entry 0 as the display and entry 1 as
    // this box.
    AlarmSplitter->addWidget(alarmBox);
    // Height gained when the window grows goes to the display, and the alarm box keeps its own.
    AlarmSplitter->setStretchFactor(0, 1);
    AlarmSplitter->setStretchFactor(1, 0);
    layout->addWidget(DisplayPanel, 1);

    TimeLinePanel = new QWidget(this);
    TimeLinePanel->setObjectName("TimeLinePanel");
    TimeLinePanel->setFixedWidth(kTimeLinePanelWidth);
    TimeLinePanel->setAutoFillBackground(true);
    QPalette dark = TimeLinePanel->palette();
    dark.setColor(QPalette::Window, kTimeLinePanelColor);
    TimeLinePanel->setPalette(dark);
    auto* timeLayout = new QVBoxLayout(TimeLinePanel);
    timeLayout->setContentsMargins(0, 0, 0, 0);
    MonthCalendar = new QCalendarWidget(TimeLinePanel);
    MonthCalendar->setObjectName("MonthCalendar");
    MonthCalendar->setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
    MonthCalendar->setGridVisible(false);
    timeLayout->addWidget(MonthCalendar);
    if (const auto& factory = MainFormFactories().TimeLine) QZTimeLine = factory(TimeLinePanel);
    if (!QZTimeLine) QZTimeLine = new TQZTimeLineStandIn(TimeLinePanel);
    QZTimeLine->GetWidget()->setObjectName("QZTimeLine");
    QZTimeLine->SetEnableAutomaticRefresh(true);
    QZTimeLine->SetVisibleChannelCount(8);
    timeLayout->addWidget(QZTimeLine->GetWidget(), 1);
    layout->addWidget(TimeLinePanel);
}

// Done runs here too, for a frame whose owner did not end it. An exception leaving a destructor
// would terminate the program, so it is logged instead.
TQZMainFrame::~TQZMainFrame() {
    try {
        Done();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// A manager supplied through the links goes before the shared one. The result can be null and
// callers test it. It is fetched on each use, so a manager replaced later is picked up.
IQZShellPlaybackManagerPtr TQZMainFrame::PlaybackManager() {
    return m_links.PlaybackManager ? m_links.PlaybackManager() : ShellPlaybackManager();
}

void TQZMainFrame::Init(IQZShellMainFrame::TAlarmHandler onAlarm,
                        IQZShellMainFrame::TAcknowledgeChange onAcknowledgeChange) {
    // The calendar's own colours: dark panel, white text, lighter title and trailing days.
    MonthCalendar->setStyleSheet(
        "QCalendarWidget QWidget { background-color: rgb(63, 63, 63); color: white; }"
        "QCalendarWidget QWidget#qt_calendar_navigationbar { background-color: "
        "rgb(100, 100, 100); }");
    // Week numbers and day names in the calendar's own text colour.
    QTextCharFormat header;
    header.setForeground(Qt::white);
    header.setBackground(kTimeLinePanelColor);
    MonthCalendar->setHeaderTextFormat(header);
    FitCalendarToWidth(MonthCalendar, kTimeLinePanelWidth);
    // No mouse position inside the list equals this, so the first move is not taken for a repeat.
    LastMousePos = QPoint(-1, -1);
    NextEventNumber = 0;
    AlarmEventBoxPageList->show();
    AlarmEventBoxPageList->setCurrentWidget(MonitoringAlarmEventPage);
    InstantPlayback =
        std::make_unique<TQZInstantPlayback>(MonitoringAlarmEventsBoxVST, m_links.InstantPlayback);
    QZTimeLine->Init(GetUTCNow());

    // The frame's own handlers first, so the common ones leave them.
    TQZAlarmEventsVSTEvents* events = AlarmEventsVSTEvents(MonitoringAlarmEventsBoxVST);
    // The order is fixed by OnGetImageIndex below: 0 is the grey dot, 1 the green triangle of the
    // row that instant playback shows.
    events->Images = {MakeRowImage(false), MakeRowImage(true)};
    events->OnGetImageIndex = [this](TQZVirtualStringTree*, PVirtualNode node, int column, int& image) {
        if (column != kAlarmColumnIcon) return;
        image = InstantPlayback && node == InstantPlayback->ShownItem ? 1 : 0;
    };
    events->OnMouseMove = [this](TQZVirtualStringTree*, QPoint at) { MonitoringMouseMove(at); };
    events->OnHotChange = [this](TQZVirtualStringTree* tree, PVirtualNode, PVirtualNode hot) {
        // Acts only when the mouse has left all rows; moves from one row to another go through
        // MonitoringMouseMove to HotTrack. InstantPlayback is null after Done, while these
        // handlers stay installed.
        if (hot || !InstantPlayback) return;
        InstantPlayback->StopThread();
        InstantPlayback->HoverNode = nullptr;
        tree->viewport()->update();
    };
    InitAlarmEventsVST(MonitoringAlarmEventsBoxVST);
    InitAlarmEventsVST(PlaybackAlarmEventsBoxVST);
    // Instant playback works on the monitoring list only, so the playback list has no use for the
    // icon.
    HideVSTColumn(PlaybackAlarmEventsBoxVST, kAlarmColumnIcon);
    // A double click on a playback row moves the playback there.
    AlarmEventsVSTEvents(PlaybackAlarmEventsBoxVST)->OnDblClick = [this](TQZVirtualStringTree* tree) {
        const TEventVSTItem* item = GetEventVSTItem(tree->FocusedNode());
        const IQZShellPlaybackManagerPtr manager = PlaybackManager();
        if (item && item->Event && manager) manager->GotoTime(true, true, item->Event->GetEventTime());
    };
    OnAlarm = std::move(onAlarm);
    OnAcknowledgeChange = std::move(onAcknowledgeChange);

    // The queued call can run after the frame is gone. The QPointer is null by then, where a
    // captured this would dangle.
    QPointer<TQZMainFrame> self(this);
    auto handler = [self](const TGUID& siteID, uint8_t kind) {
        // Reported on any thread; the lists are the UI thread's.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, siteID, kind] {
                // Tested on the UI thread, where widgets are destroyed, so the frame cannot vanish
                // between the test and the call.
                if (self) self->SiteChanged(siteID, kind);
            },
            Qt::QueuedConnection);
    };
    // The links take the place of the connection manager when they offer a subscription. With
    // neither at hand m_subscribed stays as it was and the lists are not told of site changes.
    if (m_links.SubscribeSiteChanges) {
        m_links.SubscribeSiteChanges(handler);
        m_subscribed = true;
    } else if (const auto connections = GetConnectionManager()) {
        TQZSiteChangeHandler siteHandler;
        // Done unsubscribes with the same Object and Procedure and without Call, so a change to
        // either must be made in both places.
        siteHandler.Object = this;
        siteHandler.Procedure = "TQZMainFrame.SiteChanged";
        siteHandler.Call = handler;
        connections->SubscribeSiteChangeEvent(siteHandler);
        m_subscribed = true;
    }
    m_initialized = true;
}

// May be called more than once, by the component and again by the destructor: m_initialized is
// cleared first, so the second call returns at once. Before Init it does nothing.
void TQZMainFrame::Done() {
    if (!m_initialized) return;
    m_initialized = false;
    InstantPlayback.reset();
    QZTimeLine->Done();
    if (!m_subscribed) return;
    m_subscribed = false;
    // Links that offer SubscribeSiteChanges must offer this one too; otherwise the connection
    // manager would be asked to drop a handler it was never given.
    if (m_links.UnsubscribeSiteChanges) {
        m_links.UnsubscribeSiteChanges();
    } else if (const auto connections = GetConnectionManager()) {
        TQZSiteChangeHandler siteHandler;
        siteHandler.Object = this;
        siteHandler.Procedure = "TQZMainFrame.SiteChanged";
        connections->UnsubscribeSiteChangeEvent(siteHandler);
    }
}

// The site ID is not looked at: a change of kind 0 or 4 on one site empties both lists, including
// rows of other sites. Other kinds leave the rows alone.
void TQZMainFrame::SiteChanged(const TGUID&, uint8_t kind) {
    if (kind != 0 && kind != 4) return;
    ClearMonitoringEvents();
    ClearPlaybackEvents();
}

// ---------------------------------------------------------------------------------------------------------
// Modes

void TQZMainFrame::EnterLive() {
    // The display takes over the width of the hidden panel. Rows in the playback list are kept,
    // only their page is covered.
    TimeLinePanel->hide();
    AlarmEventBoxPageList->setCurrentWidget(MonitoringAlarmEventPage);
}

void TQZMainFrame::LeaveLive() {
    // The display-manager component pauses the tour when live monitoring is left and resumes it on return.
}

void TQZMainFrame::EnterPlayback() {
    TimeLinePanel->show();
    TimeLinePanel->update();
    // Each entry starts at the present time, not where the last playback was left.
    QZTimeLine->SetTime(GetUTCNow());
    AlarmEventBoxPageList->setCurrentWidget(PlaybackAlarmEventPage);
}

void TQZMainFrame::LeavePlayback() {
    if (const IQZShellPlaybackManagerPtr manager = PlaybackManager()) manager->Stop();
}

// ---------------------------------------------------------------------------------------------------------
// The monitoring list

void TQZMainFrame::DeleteMonitoringRow(PVirtualNode node) {
    // A row the instant playback shows or hovers is let go before it is freed.
    if (InstantPlayback) InstantPlayback->ForgetRow(node);
    // The hot row is kept as a pointer as well; both holders must let go before DeleteNode frees
    // the node.
    AlarmEventsVSTEvents(MonitoringAlarmEventsBoxVST)->ForgetHotNode(node);
    MonitoringAlarmEventsBoxVST->DeleteNode(node);
}

void TQZMainFrame::AddMonitoringEvent(const IQZEventPtr& event) {
    if (!event) return;
    {
        // Covers only the list work. The scope ends before the callbacks at the bottom.
        std::lock_guard guard(m_eventsLock);
        TQZVirtualStringTree* tree = MonitoringAlarmEventsBoxVST;
        tree->BeginUpdate();
        // BeginUpdate must be matched by EndUpdate even when filling or inserting throws, or the
        // list would be left in its update state.
        try {
            PVirtualNode root = tree->RootNode();
            // New rows go in at the top, so the last child is the oldest. One row is added per
            // call, so dropping one is enough to hold the list at kMonitoringListLimit.
            if (root->ChildCount() > kMonitoringListLimit - 1)
                DeleteMonitoringRow(root->Children.back().get());
            // Counts on when old rows are dropped or the list is cleared, so a number is not given
            // out twice between two calls of Init. The first event gets 1.
            ++NextEventNumber;
            TEventVSTItem item;
            FillEventVSTItem(item, event, false);
            item.Number = NextEventNumber;
            InsertVSTNode(tree, nullptr, amAddChildFirst, std::move(item));
        } catch (...) {
            tree->EndUpdate();
            throw;
        }
        tree->EndUpdate();
        tree->viewport()->update();
    }
    // Called with the lock released, so a handler can call ClearMonitoringEvents, which takes the
    // same lock. The acknowledge button is offered for every event, alarm or not.
    if (OnAcknowledgeChange) OnAcknowledgeChange(true, true);
    if (OnAlarm) OnAlarm(event->IsAlarm());
}

void TQZMainFrame::ClearMonitoringEvents() {
    std::lock_guard guard(m_eventsLock);
    // Instant playback and the hot row let go of their nodes before Clear frees them.
    if (InstantPlayback) {
        InstantPlayback->StopThread();
        InstantPlayback->HoverNode = nullptr;
    }
    AlarmEventsVSTEvents(MonitoringAlarmEventsBoxVST)->ForgetHotNode(nullptr);
    MonitoringAlarmEventsBoxVST->Clear();
}

// Acknowledged rows stay in the list and are only drawn differently.
void TQZMainFrame::DimMonitoringEvents() {
    TQZVirtualStringTree* tree = MonitoringAlarmEventsBoxVST;
    tree->BeginUpdate();
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node))
        if (TEventVSTItem* item = GetEventVSTItem(node)) item->Dimmed = true;
    tree->EndUpdate();
    tree->viewport()->update();
}

void TQZMainFrame::MonitoringMouseMove(QPoint at) {
    // A repeated report of the same position is dropped, so a resting mouse does not restart the
    // hover handling.
    if (at == LastMousePos || !InstantPlayback) return;
    LastMousePos = at;
    TQZVirtualStringTree* tree = MonitoringAlarmEventsBoxVST;
    PVirtualNode node = tree->GetNodeAt(at);
    const int column = node ? tree->indexAt(at).column() : NoColumn;
    tree->viewport()->update();
    // Also called over the empty area below the rows, with a null node and NoColumn, so that
    // instant playback learns the mouse is on no row.
    InstantPlayback->HotTrack(at.x(), at.y(), node, column);
}

// ---------------------------------------------------------------------------------------------------------
// The playback list

void TQZMainFrame::SetCurrentPlaybackEvent(const IQZEventPtr& event) {
    // Rows are matched by time, not by identity. With rows at 10:00, 10:05, 10:05 and 10:09 and an
    // event at 10:05, both middle rows are lit and the second of them is scrolled into view. A
    // null event dims every row and scrolls nowhere.
    TQZVirtualStringTree* tree = PlaybackAlarmEventsBoxVST;
    PVirtualNode last = nullptr;
    tree->BeginUpdate();
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node)) {
        TEventVSTItem* item = GetEventVSTItem(node);
        if (!item) continue;
        item->Dimmed = !event || GetEventVSTItemTime(*item) != event->GetEventTime();
        if (!item->Dimmed) last = node;
    }
    tree->EndUpdate();
    if (last) tree->ScrollIntoView(last);
    tree->viewport()->update();
}

void TQZMainFrame::DeletePlaybackEvents(int count, bool fromStart) {
    TQZVirtualStringTree* tree = PlaybackAlarmEventsBoxVST;
    tree->BeginUpdate();
    PVirtualNode root = tree->RootNode();
    // A count above the number of rows just empties the list: 5 asked of 3 rows stops after 3.
    // Zero or less removes nothing. The end node is fetched anew each time, since the previous one
    // has been freed.
    for (int i = 0; i < count && root->ChildCount() > 0; ++i) {
        PVirtualNode node = fromStart ? root->Children.front().get() : root->Children.back().get();
        AlarmEventsVSTEvents(tree)->ForgetHotNode(node);
        tree->DeleteNode(node);
    }
    tree->EndUpdate();
    tree->viewport()->update();
}

void TQZMainFrame::AddPlaybackEvents(const std::vector<IQZEventPtr>& events, bool atStart) {
    TQZVirtualStringTree* tree = PlaybackAlarmEventsBoxVST;
    tree->BeginUpdate();
    for (const IQZEventPtr& event : events) {
        TEventVSTItem item;
        FillEventVSTItem(item, event, false);
        // At the start each event goes in front of the one before, so A, B, C ends up as C, B, A
        // above the old rows; at the end the order is kept. No limit applies here;
        // DeletePlaybackEvents is the way to trim.
        InsertVSTNode(tree, nullptr, atStart ? amAddChildFirst : amAddChildLast, std::move(item));
    }
    tree->EndUpdate();
    tree->viewport()->update();
}

void TQZMainFrame::ClearPlaybackEvents() {
    AlarmEventsVSTEvents(PlaybackAlarmEventsBoxVST)->ForgetHotNode(nullptr);
    PlaybackAlarmEventsBoxVST->Clear();
}

// ---------------------------------------------------------------------------------------------------------
// Layout

void TQZMainFrame::AlignScreenPanel() {
    if (!ScreenPanel || !AlignPanel) return;
    const IQZPaneServicesPtr services = PaneServices();
    // The links decide first, then the pane services; with neither, the layout is fitted.
    const bool fitLayout = m_links.FitLayout ? m_links.FitLayout() : (!services || services->GetFitLayout());
    const QRect target = ComputeScreenPanelRect(AlignPanel->width(), AlignPanel->height(),
                                                ScreenPanel->AspectRatio(), fitLayout);
    // Only a changed rectangle is set, so a layout request that alters nothing moves nothing.
    if (ScreenPanel->geometry() != target) ScreenPanel->setGeometry(target);
}

void TQZMainFrame::AlarmTabClick() {
    SetAlarmListVisible(!IsAlarmListVisible());
}

void TQZMainFrame::SetAlarmListVisible(bool visible) {
    AlarmEventBoxPageList->setVisible(visible);
}

bool TQZMainFrame::IsAlarmListVisible() const {
    // isHidden tells whether the list itself was hidden. isVisible would also say no while the
    // alarm box or the window is hidden, and the tab click would then toggle the wrong way.
    return !AlarmEventBoxPageList->isHidden();
}

// ---------------------------------------------------------------------------------------------------------
// The component

TQZShellMainFrame::TQZShellMainFrame(TQZMainFrameLinks links) : m_links(std::move(links)) {}

// Nothing is freed here: the frame is a child of the widget given to CreateWidget and is deleted
// with it.
TQZShellMainFrame::~TQZShellMainFrame() = default;

// Must come before the other calls: without a frame they do nothing or return null, false or 0.
// The links are copied, so they remain here for another call.
QWidget* TQZShellMainFrame::CreateWidget(QWidget* parent) {
    m_frame = new TQZMainFrame(parent, m_links);
    return m_frame;
}

// Without a frame both handlers are dropped silently, and a later CreateWidget does not bring them
// back.
void TQZShellMainFrame::Init(TAlarmHandler onAlarm, TAcknowledgeChange onAcknowledgeChange) {
    if (m_frame) m_frame->Init(std::move(onAlarm), std::move(onAcknowledgeChange));
}

void TQZShellMainFrame::Done() {
    if (m_frame) m_frame->Done();
}

void TQZShellMainFrame::EnterLive() {
    if (m_frame) m_frame->EnterLive();
}

void TQZShellMainFrame::LeaveLive() {
    if (m_frame) m_frame->LeaveLive();
}

void TQZShellMainFrame::EnterPlayback() {
    if (m_frame) m_frame->EnterPlayback();
}

void TQZShellMainFrame::LeavePlayback() {
    if (m_frame) m_frame->LeavePlayback();
}

QWidget* TQZShellMainFrame::GetTimeLine() {
    return m_frame ? m_frame->QZTimeLine->GetWidget() : nullptr;
}

QWidget* TQZShellMainFrame::GetMonthCalendar() {
    return m_frame ? m_frame->MonthCalendar : nullptr;
}

QWidget* TQZShellMainFrame::GetScreenPanel() {
    return m_frame ? m_frame->ScreenPanel : nullptr;
}

void TQZShellMainFrame::HideTimeLineExportButton() {
    if (m_frame) m_frame->QZTimeLine->SetShowExportButton(false);
}

void TQZShellMainFrame::FocusTimeLine() {
    if (m_frame) m_frame->QZTimeLine->GetWidget()->setFocus();
}

bool TQZShellMainFrame::IsAlarmListVisible() {
    return m_frame && m_frame->IsAlarmListVisible();
}

void TQZShellMainFrame::SetAlarmListVisible(bool visible) {
    if (m_frame) m_frame->SetAlarmListVisible(visible);
}

bool TQZShellMainFrame::IsAlarmTabsVisible() {
    // Reads the box's own hidden flag, so the answer holds while the window is not shown.
    return m_frame && !m_frame->AlarmBox->isHidden();
}

void TQZShellMainFrame::SetAlarmTabsVisible(bool visible) {
    if (m_frame) m_frame->AlarmBox->setVisible(visible);
}

int32_t TQZShellMainFrame::GetAlarmListHeight() {
    return m_frame ? m_frame->AlarmEventBoxPageList->height() : 0;
}

void TQZShellMainFrame::SetAlarmListHeight(int32_t height) {
    if (!m_frame) return;
    // Same limits as the page list's minimum and maximum: 400 becomes 319 and 50 becomes 120.
    const int h = std::clamp(height, kAlarmListMinHeight, kAlarmListMaxHeight);
    QList<int> sizes = m_frame->AlarmSplitter->sizes();
    if (sizes.size() == 2) {
        // The splitter's second entry is the whole box with its tab bar, so the difference is
        // applied instead of the height itself. Going from 200 to 300 turns sizes of 600 and 224
        // into 500 and 324; the sum stays the same.
        const int delta = h - m_frame->AlarmEventBoxPageList->height();
        sizes[0] -= delta;
        sizes[1] += delta;
        m_frame->AlarmSplitter->setSizes(sizes);
    }
    // Set directly as well, so GetAlarmListHeight gives the new value at once.
    m_frame->AlarmEventBoxPageList->resize(m_frame->AlarmEventBoxPageList->width(), h);
}

void TQZShellMainFrame::ClearMonitoringAlarmList() {
    if (m_frame) m_frame->ClearMonitoringEvents();
}

void TQZShellMainFrame::MarkMonitoringAlarmsAcknowledged() {
    if (m_frame) m_frame->DimMonitoringEvents();
}

void TQZShellMainFrame::AddMonitoringEvent(const IQZEventPtr& event) {
    if (m_frame) m_frame->AddMonitoringEvent(event);
}

// Keep must see the table before the new factory is assigned, since it is the earlier one that the
// returned procedure is to put back. Install before the window makes its main frame; a frame
// already made is not replaced.
TQZUndoProc InstallMainFrameComponent() {
    TQZUndoList undo;
    undo.Keep(MainFormFactories().MainFrame);
    MainFormFactories().MainFrame = [] { return std::make_shared<TQZShellMainFrame>(); };
    return undo.Release();
}

#include "moc_QZMainFrm.cpp"
