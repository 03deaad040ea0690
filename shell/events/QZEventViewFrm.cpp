/*
 * Runs event queries for one selected site and passes a valid result to the page that started the
 * query. The header supplies interval, compression and site; StartQuery hands them to the active
 * tab's page, which may return a running query. Query and site notices are queued to the UI thread
 * before they touch a widget. RefreshSites rebuilds the site list, then SiteSelectionChanged loads
 * the pages, remembering the last site to avoid repeated loads. The running query sits behind a
 * lock, and QueryFinished checks its result before handing it over.
 */
#include "shell/events/QZEventViewFrm.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "comm/QZConnectionManager.h"
#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "video/QZDrawUtils.h"

namespace {
constexpr int kSiteKind = 1;
// The site ID travels as text in the data of column 0, so a row holds no connection and has to be
// resolved again when it is used.
constexpr int kSiteIDRole = Qt::UserRole + 1;

// A null item gives the zero GUID, which callers treat as "no site".
TGUID ItemSiteID(const QTreeWidgetItem* item) {
    TGUID id{};
    if (item) TryStrToGUID(item->data(0, kSiteIDRole).toString().toStdString(), id);
    return id;
}

// The program's connection manager and live engine.
class TProgramSites : public IQZEventViewSites {
  public:
    // The subscription refers to this object by raw pointer, so it has to end before the object
    // does.
    ~TProgramSites() override { Unsubscribe(); }
    std::vector<IQZSiteConnectionPtr> GetConnectedSiteConnections() override {
        auto manager = GetConnectionManager();
        if (!manager) return {};
        const TQZSiteConnectionArray sites = manager->GetConnectedSiteConnections();
        return {sites.begin(), sites.end()};
    }
    IQZSiteConnectionPtr GetSiteConnection(const TGUID& siteID) override {
        auto manager = GetConnectionManager();
        return manager ? manager->GetSiteConnection(siteID) : nullptr;
    }
    void Subscribe(std::function<void(const TGUID&, uint8_t)> handler) override {
        auto manager = GetConnectionManager();
        if (!manager) return;
        // Stored before subscribing, so a notice that arrives at once already finds its handler.
        m_handler = std::move(handler);
        manager->SubscribeSiteChangeEvent(SiteChangeHandler(this, &TProgramSites::Changed));
        m_subscribed = true;
    }
    void Unsubscribe() override {
        // The flag makes a second call do nothing: the frame's destructor unsubscribes, and this
        // object's own destructor calls again.
        if (!m_subscribed) return;
        m_subscribed = false;
        if (auto manager = GetConnectionManager())
            manager->UnsubscribeSiteChangeEvent(SiteChangeHandler(this, &TProgramSites::Changed));
    }
    int32_t GetBandwidthLimit() override {
        IQZVideoMonitoringPtr engine = GetVideoMonitoring();
        // Without an engine the answer is -1, the value RefreshSites takes as "leave compression
        // off".
        return engine ? engine->GetBandwidthLimit() : -1;
    }

  private:
    void Changed(const TGUID& siteID, uint8_t kind) {
        if (m_handler) m_handler(siteID, kind);
    }
    std::function<void(const TGUID&, uint8_t)> m_handler;
    bool m_subscribed = false;
};
} // namespace

// Returns the error text for a finished query, empty when the result is good. The interval is half
// open: for start 1000 and end 2000, events at 1000 and 1999 pass, while 999 or 2000 gives
// "Invalid event time". Both bounds are tested before returning, so the log names each one that
// failed.
std::string CheckEventQueryResult(int32_t count, TUTCTime first, TUTCTime last, TUTCTime start,
                                  TUTCTime end) {
    if (count <= 0) return "Could not find any event.";
    bool invalid = false;
    if (first < start) {
        DebugPrint("Invalid FirstDataTime");
        invalid = true;
    }
    if (last >= end) {
        DebugPrint("Invalid LastDataTime");
        invalid = true;
    }
    return invalid ? "Invalid event time" : "";
}

IQZEventViewSitesPtr CreateProgramEventViewSites() {
    return std::make_shared<TProgramSites>();
}

TQZEventViewFrame::TQZEventViewFrame(const std::string& caption, QWidget* parent, IQZEventViewSitesPtr sites)
    : TQZControlTabFrame(caption, parent), m_sites(sites ? std::move(sites) : CreateProgramEventViewSites()) {
    // The header: interval, cache count, compression, the site list and the buttons.
    auto* header = new QWidget;
    auto* headerLayout = new QHBoxLayout(header);
    auto* times = new QVBoxLayout;
    // Has to be set before ResetInterval below, which reads the clock through it.
    NowProc = [] { return QDateTime::currentDateTime(); };
    StartDatePicker = new QDateEdit;
    StartTimePicker = new QTimeEdit;
    EndDatePicker = new QDateEdit;
    EndTimePicker = new QTimeEdit;
    for (QTimeEdit* edit : {StartTimePicker, EndTimePicker})
        edit->setDisplayFormat("HH:mm");
    ResetInterval();
    // A change counts as the user's unless ResetInterval is making it, which m_settingInterval
    // tells. Once set, IntervalTouched stops showEvent from moving the interval.
    for (QDateEdit* date : {StartDatePicker, EndDatePicker})
        connect(date, &QDateEdit::dateChanged, this, [this] { IntervalTouched |= !m_settingInterval; });
    for (QTimeEdit* time : {StartTimePicker, EndTimePicker})
        connect(time, &QTimeEdit::timeChanged, this, [this] { IntervalTouched |= !m_settingInterval; });
    auto row = [&](const char* caption, QWidget* date, QWidget* time) {
        auto* line = new QHBoxLayout;
        auto* label = new QLabel(caption);
        label->setBuddy(date);
        line->addWidget(label);
        line->addWidget(date);
        line->addWidget(time);
        times->addLayout(line);
    };
    row("&Start:", StartDatePicker, StartTimePicker);
    row("&End:", EndDatePicker, EndTimePicker);
    StartControls = CreateQZDateTimeControls(nullptr, StartDatePicker, StartTimePicker);
    EndControls = CreateQZDateTimeControls(nullptr, EndDatePicker, EndTimePicker);
    auto* cacheLabel = new QLabel("Cac&he event count:");
    CacheEventCountSpinEdit = new QSpinBox;
    CacheEventCountSpinEdit->setRange(1, 1000);
    CacheEventCountSpinEdit->setValue(100);
    cacheLabel->setBuddy(CacheEventCountSpinEdit);
    // The count is hidden but still in use: StartQuery passes the spin box's value, 100 unless
    // something sets it.
    cacheLabel->setVisible(false);
    CacheEventCountSpinEdit->setVisible(false);
    times->addWidget(cacheLabel);
    times->addWidget(CacheEventCountSpinEdit);
    CompressionCheckBox = new QCheckBox("&Compression");
    times->addWidget(CompressionCheckBox);
    headerLayout->addLayout(times);

    auto* siteColumn = new QVBoxLayout;
    auto* siteLabel = new QLabel("&Site:");
    SitesVST = new QTreeWidget;
    SitesVST->setColumnCount(2);
    SitesVST->setHeaderLabels({"Name", "Description"});
    SitesVST->setRootIsDecorated(false);
    SitesVST->setSelectionBehavior(QAbstractItemView::SelectRows);
    siteLabel->setBuddy(SitesVST);
    siteColumn->addWidget(siteLabel);
    siteColumn->addWidget(SitesVST);
    headerLayout->addLayout(siteColumn, 1);

    auto* buttons = new QVBoxLayout;
    RefreshSitesAction = new QAction("&Refresh", this);
    StartQueryAction = new QAction("&Query", this);
    StopQueryAction = new QAction("Stop", this);
    // Stop is left out here because its button sits in ProgressPanel, which is visible only while
    // a query is awaited.
    for (QAction* action : {RefreshSitesAction, StartQueryAction}) {
        auto* button = new QToolButton;
        button->setDefaultAction(action);
        buttons->addWidget(button);
    }
    headerLayout->addLayout(buttons);

    ProgressPanel = new QWidget;
    auto* progressLayout = new QHBoxLayout(ProgressPanel);
    auto* stopButton = new QToolButton;
    stopButton->setDefaultAction(StopQueryAction);
    ProgressBar = new QProgressBar;
    progressLayout->addWidget(stopButton);
    progressLayout->addWidget(ProgressBar, 1);
    ProgressPanel->setVisible(false);

    // The header above the tab pages, split.
    auto* splitter = new QSplitter(Qt::Vertical);
    auto* top = new QWidget;
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(header);
    topLayout->addWidget(ProgressPanel);
    // ControlPages is already in the layout of the base frame. It is taken out first, then put
    // into the splitter, and the splitter takes its place in that layout.
    if (QLayout* own = layout()) {
        own->removeWidget(ControlPages);
        splitter->addWidget(top);
        splitter->addWidget(ControlPages);
        own->addWidget(splitter);
    } else {
        auto* own2 = new QVBoxLayout(this);
        splitter->addWidget(top);
        splitter->addWidget(ControlPages);
        own2->addWidget(splitter);
    }
    ControlPages->setMinimumHeight(70);

    // The eight pages; each asks this page for its site connection.
    for (const TQZEventQueryPageClass& pageClass : EventQueryPageClasses()) {
        TQZControlFrame* frame = pageClass.FrameClass(nullptr, pageClass.Caption);
        AddPage(frame, pageClass.Caption, "");
        // A frame of another class still gets its tab, but it is not in Pages, so it hears nothing
        // of site changes and clearing, and StartQuery refuses it.
        if (auto* page = qobject_cast<TQZEventQueryPage*>(frame)) Pages.push_back(page);
    }
    // Pages keep their own look unless the branding names a splitter colour.
    if (std::optional<uint32_t> color = GetBrandingColor("Splitter"))
        for (QSplitter* each : findChildren<QSplitter*>())
            each->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: %1; }")
                                    .arg(VCLColorToQColor(*color).name()));

    connect(RefreshSitesAction, &QAction::triggered, this, [this] { RefreshSites(); });
    connect(StartQueryAction, &QAction::triggered, this, [this] { StartQuery(); });
    connect(StopQueryAction, &QAction::triggered, this, [this] { StopQuery(); });
    // Qt emits clicked for user action and not for setChecked, so the default that RefreshSites
    // sets does not count as the user's choice.
    connect(CompressionCheckBox, &QCheckBox::clicked, this, [this] { CompressionTouched = true; });
    connect(SitesVST, &QTreeWidget::currentItemChanged, this, [this] { SiteSelectionChanged(); });

    // The running query's notices come on its sessions' threads: queued to this page, dropped once it went.
    QPointer<TQZEventViewFrame> self(this);
    // The query start holds its receiver weakly, so this member keeps it alive. The frame pointer
    // is tested twice: when the notice arrives, and again when the queued call runs, since the
    // frame may be destroyed in between. Notices of other kinds are dropped.
    m_receiver =
        std::make_shared<TQZEventQueryCallbackReceiver>([self](TQZEventQueryNotice kind, int32_t value) {
            QObject* target = self.data();
            if (!target) return;
            QMetaObject::invokeMethod(
                target,
                [self, kind, value] {
                    if (!self) return;
                    if (kind == eqnFinished)
                        self->QueryFinished();
                    else if (kind == eqnProgress)
                        self->QueryProgress(value);
                },
                Qt::QueuedConnection);
        });
    // Subscribing comes last, when the widgets and Pages exist, because SiteChanged uses both.
    m_sites->Subscribe([self](const TGUID& siteID, uint8_t kind) {
        QObject* target = self.data();
        if (!target) return;
        QMetaObject::invokeMethod(
            target,
            [self, siteID, kind] {
                if (self) self->SiteChanged(siteID, kind);
            },
            Qt::QueuedConnection);
    });
}

TQZEventViewFrame::~TQZEventViewFrame() {
    try {
        // Site notices end before the query is stopped. Exceptions are logged here because one
        // leaving a destructor would terminate the program.
        m_sites->Unsubscribe();
        if (IQZEventQueryPtr query = GetRunningQuery()) query->StopIfActive();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Sets the pickers to the last 24 hours, from one clock reading and cut to the minute: at 14:37:52
// on the 10th they show the 9th 14:37 to the 10th 14:37. The flag around the setters keeps their
// change signals from marking the interval as touched.
void TQZEventViewFrame::ResetInterval() {
    const QDateTime now = NowProc();
    const QTime minute(now.time().hour(), now.time().minute());
    m_settingInterval = true;
    StartDatePicker->setDate(now.date().addDays(-1));
    StartTimePicker->setTime(minute);
    EndDatePicker->setDate(now.date());
    EndTimePicker->setTime(minute);
    m_settingInterval = false;
}

void TQZEventViewFrame::showEvent(QShowEvent* event) {
    // Until the interval is changed, each showing moves it up to the present, so a frame built
    // hours ago does not offer an old interval.
    if (!IntervalTouched) ResetInterval();
    TQZControlTabFrame::showEvent(event);
}

// Returns a shared copy taken under the lock, so the caller's query stays alive even if StartQuery
// replaces the member.
IQZEventQueryPtr TQZEventViewFrame::GetRunningQuery() {
    std::lock_guard guard(m_queryLock);
    return m_runningQuery;
}

void TQZEventViewFrame::ClearResults() {
    // The try sits inside the loop, so a page that fails does not keep the rest from being
    // cleared.
    for (TQZEventQueryPage* page : Pages)
        try {
            page->ClearResult();
        } catch (const std::exception& e) {
            ShowException(e);
        }
}

// Looks the connection up anew on each call, so it follows the site's present state; null when no
// row is current.
IQZSiteConnectionPtr TQZEventViewFrame::GetSelectedSiteConnection() {
    QTreeWidgetItem* item = SitesVST->currentItem();
    return item ? m_sites->GetSiteConnection(ItemSiteID(item)) : nullptr;
}

void TQZEventViewFrame::RefreshSites(bool reloadPages) {
    try {
        // 1. Until the user decides, compression follows the live bandwidth limit.
        if (!CompressionTouched) CompressionCheckBox->setChecked(m_sites->GetBandwidthLimit() != -1);
        // The selected site, kept across the refill.
        const TGUID selected = ItemSiteID(SitesVST->currentItem());
        // The site list filled again.
        SitesVST->setUpdatesEnabled(false);
        {
            // Clearing and refilling would otherwise emit currentItemChanged and load the pages
            // for a passing selection.
            const QSignalBlocker block(SitesVST);
            SitesVST->clear();
            for (const IQZSiteConnectionPtr& site : m_sites->GetConnectedSiteConnections()) {
                if (!site) continue;
                auto* item = new QTreeWidgetItem(SitesVST, kSiteKind);
                item->setText(0, QString::fromStdString(site->GetDisplayName()));
                item->setText(1, QString::fromStdString(site->GetDescription()));
                item->setData(0, kSiteIDRole, QString::fromStdString(GUIDToName(site->GetSiteID())));
                QFont bold = item->font(0);
                bold.setBold(true);
                item->setFont(0, bold);
                item->setFont(1, bold);
            }
        }
        if (SitesVST->topLevelItemCount() > 0)
            for (int column = 0; column < 2; ++column)
                SitesVST->resizeColumnToContents(column);
        SitesVST->setUpdatesEnabled(true);
        // 4. The remembered site, else the first.
        QTreeWidgetItem* target = SitesVST->topLevelItemCount() > 0 ? SitesVST->topLevelItem(0) : nullptr;
        // With rows A, B and C and B remembered, target starts at A and moves to B; if B has gone,
        // A stays. The zero GUID is excluded because it means that nothing was selected before.
        for (int i = 0; i < SitesVST->topLevelItemCount(); ++i)
            if (ItemSiteID(SitesVST->topLevelItem(i)) == selected && !(selected == TGUID{}))
                target = SitesVST->topLevelItem(i);
        {
            // The pages hear of the selection once, below.
            const QSignalBlocker block(SitesVST);
            SitesVST->setCurrentItem(target);
        }
        if (target) SitesVST->scrollToItem(target);
        // The signals were blocked, so the pages are told here. With reloadPages true they load
        // again even for the same site; with false an unchanged site is skipped.
        SiteSelectionChanged(reloadPages);
    } catch (const std::exception& e) {
        // The exception may have come while updates were off, and the list would then stay frozen.
        SitesVST->setUpdatesEnabled(true);
        ShowException(e);
    }
}

void TQZEventViewFrame::SiteSelectionChanged(bool again) {
    IQZSiteConnectionPtr site = GetSelectedSiteConnection();
    if (!site) {
        // Forgetting the site makes the pages load again when the same site returns. They are not
        // told that the selection is empty.
        m_pagesSiteID = TGUID{};
        return;
    }
    const TGUID siteID = ItemSiteID(SitesVST->currentItem());
    if (!again && siteID == m_pagesSiteID) return;
    // Recorded before loading, so a site whose load failed is not tried again until another site
    // is selected or a reload is forced.
    m_pagesSiteID = siteID;
    // The pages ask the site's detectors one after another: one server call answers them all, and a refused
    // one is logged there instead of stopping the trees.
    TQZSharedDetectorLoads sharedLoads;
    // A page whose lists fail is only logged; the first page whose tree fails stops the rest.
    for (TQZEventQueryPage* page : Pages)
        try {
            page->ReloadSiteLists(site);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    try {
        for (TQZEventQueryPage* page : Pages)
            page->FillDetectorTree(site);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZEventViewFrame::SiteChanged(const TGUID& siteID, uint8_t kind) {
    try {
        // For kind 5 a listed site only has its row texts renewed, without touching the pages;
        // with no connection the old texts stay. A site not yet listed falls through to the
        // refresh below.
        if (kind == 5)
            for (int i = 0; i < SitesVST->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = SitesVST->topLevelItem(i);
                if (!(ItemSiteID(item) == siteID)) continue;
                if (IQZSiteConnectionPtr site = m_sites->GetSiteConnection(siteID)) {
                    item->setText(0, QString::fromStdString(site->GetDisplayName()));
                    item->setText(1, QString::fromStdString(site->GetDescription()));
                }
                return;
            }
        // Kinds 1 and 4 drop the results of every page, whichever site the notice names, before
        // the list is rebuilt.
        if (kind == 1 || kind == 4) ClearResults();
        if (kind == 1 || kind == 4 || kind == 5) RefreshSites(false);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// Starts the active page's query and leaves the Query action disabled while there is an end to
// wait for. QueryFinished enables it again; the nil query and the exception path do so here, as no
// notice is expected for them.
void TQZEventViewFrame::StartQuery() {
    try {
        // 1.-3.
        IQZSiteConnectionPtr site = GetSelectedSiteConnection();
        if (!site) throw EQZEventViewFrame("You have to select a site.");
        auto* page = qobject_cast<TQZEventQueryPage*>(GetActiveFrame());
        if (!page) throw EQZEventViewFrame("Invalid ActiveTabControlFrame");
        // No second query while this one starts.
        StartQueryAction->setEnabled(false);
        // 5. The page checks the interval (after its rounding) and writes the rounded values back.
        IQZEventQueryPtr query;
        page->StartQuery(StartControls, EndControls, site, m_receiver, CacheEventCountSpinEdit->value(),
                         CompressionCheckBox->isChecked(), query);
        {
            // Stored only after the page has returned. An early finish notice still finds it,
            // since notices are queued and wait for the event loop.
            std::lock_guard guard(m_queryLock);
            m_runningQuery = query;
        }
        // The user may change tabs while the query runs, so the result goes to this page and not
        // to the one active at the end.
        m_queryPage = page;
        // 6. A query with nothing to wait for ends at once and still reports its end.
        if (!query) {
            StartQueryAction->setEnabled(true);
        } else if (query->GetSessionCount() == 0) {
            // The progress panel is not shown; the finish notice that follows runs QueryFinished,
            // which enables the Query action.
            query->Stop();
        } else {
            ProgressBar->setValue(0);
            ProgressPanel->setVisible(true);
        }
    } catch (const std::exception& e) {
        StartQueryAction->setEnabled(true);
        ShowException(e);
    }
}

// Only asks the query to stop. The panel and the Query action change when its finish notice
// reaches QueryFinished.
void TQZEventViewFrame::StopQuery() {
    try {
        if (IQZEventQueryPtr query = GetRunningQuery()) query->StopIfActive();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZEventViewFrame::QueryFinished() {
    // The controls are restored before the result is examined, so an invalid result cannot leave
    // the Query action disabled.
    ProgressPanel->setVisible(false);
    StartQueryAction->setEnabled(true);
    update();
    try {
        IQZEventQueryPtr query = GetRunningQuery();
        // Null when the latest start gave no query, for example when a notice of an earlier one
        // arrives late.
        if (!query) return;
        TQZEventListPtr events = query->GetEventList();
        const std::string error =
            CheckEventQueryResult(events ? events->GetCount() : 0, query->GetMinRecentTime(),
                                  query->GetMaxRecentTime(), query->GetStartTime(), query->GetEndTime());
        // Raising here skips SetQueryResult, so the page keeps what it had. A missing event list
        // counts as 0 events and ends here too.
        if (!error.empty()) throw EQZEventViewFrame(error);
        if (m_queryPage) m_queryPage->SetQueryResult(query);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZEventViewFrame::QueryProgress(int32_t position) {
    ProgressBar->setValue(position);
}

// Errors during creation are shown to the user and turned into a null result, so callers have to
// test for it. AfterConstruction runs as a separate step once the constructor is complete.
TQZEventViewFrame* CreateEventViewFrame(QWidget* panel, IQZEventViewSitesPtr sites) {
    try {
        auto* frame = new TQZEventViewFrame("&Events", panel, std::move(sites));
        frame->AfterConstruction();
        return frame;
    } catch (const std::exception& e) {
        ShowException(e);
        return nullptr;
    }
}

#include "moc_QZEventViewFrm.cpp"
