/*
 * Queries alarm events for the ticked detectors and shows them as a list, a line chart and
 * thumbnails. RunQuery checks the ticks, then either hands back a query from the event-query
 * manager or, where the server lacks the all-events command, fetches one limited answer and
 * displays it at once. For a query, ShowResult must fill the rows before ShowChart applies the
 * filters, counts the buckets and supplies the thumbnails. Each event's filters are packed into a
 * small tag, so a changed tick costs one table lookup per row and no new query.
 */
#include "search/QZAlarmQueryFrame.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "shell/events/QZMainFormCommon.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualTreeUtils.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"

namespace {
constexpr int64_t kSummaryStep = 900000; // 15 minutes
// Twenty buckets of 15 minutes cover 5 hours; for longer intervals AlarmSummaryBuckets widens the
// step.
constexpr int32_t kSummaryMaxBuckets = 20;
// Limits the direct call in QueryEventsBetweenTimes; queries through the manager are not held to
// it here.
constexpr int64_t kMaxFallbackInterval = 86400000; // one day
constexpr int kThumbnailTab = 1;
constexpr int kEventListAutoFitRow = 1000; // the 1,001st row
constexpr int kColumnFitSample = 32;

// Parent is an index into the same table, -1 for the top row. A row's position is its ef value,
// and a parent must stand before its children, because the constructor creates the nodes in table
// order.
struct TFilterRow {
    const char* Caption;
    int Parent;
    bool Checked;
};
constexpr TFilterRow kFilterRows[efCount] = {{"All events", -1, false},
                                             {"Alarm State", efAll, false},
                                             {"Alarm", efAlarmState, true},
                                             {"Non-alarm", efAlarmState, true},
                                             {"Type", efAll, false},
                                             {"Signal", efType, true},
                                             {"Event", efType, true},
                                             {"Restore", efType, false},
                                             {"Category", efAll, false},
                                             {"Normal", efCategory, true},
                                             {"Technical events", efCategory, false}};

} // namespace

namespace {

// Gives -1 for a type that belongs to no filter; such an event is shown only while "All events" is
// ticked.
int TypeFilter(TQZAlarmDetectorEventType type) {
    switch (type) {
    case detSimpleEvent:
        return efSignal;
    case detSignal:
        return efEvent;
    case detRestore:
        return efRestore;
    default:
        return -1;
    }
}

// States of the detector itself, such as initialising or being active, count as technical; states
// that report an event count as normal. Others give -1, with the same effect as in TypeFilter.
int CategoryFilter(TQZAlarmDetectorEventState state) {
    switch (state) {
    case desInitBegin:
    case desInitCompleted:
    case desInitFailed:
    case desInactive:
    case desActive:
        return efTechnical;
    case desRestored:
    case desSignal:
    case desSimpleEvent:
        return efNormal;
    default:
        return -1;
    }
}

// Bit 0 is set for a non-alarm, bits 1 and 2 hold the type and the bits from 3 on the category,
// each counted from 1 with 0 for none. Example: non-alarm, efEvent, efTechnical gives 1 + (2 << 1)
// + (2 << 3) = 21. This relies on efSignal to efRestore and efNormal to efTechnical being
// consecutive values; ShownEventFilterTags and ShowResult decode the same layout.
uint8_t FilterTag(bool alarm, int type, int category) {
    const int typeBits = type < 0 ? 0 : type - efSignal + 1;
    const int categoryBits = category < 0 ? 0 : category - efNormal + 1;
    return uint8_t((alarm ? 0 : 1) | typeBits << 1 | categoryBits << 3);
}

// The tag from the record's own fields: this runs for every event of a result.
uint8_t RecordFilterTag(const TQZEvent& record) {
    return FilterTag(record.Message && record.Message->GetEventType() == etAlarm,
                     TypeFilter(record.DetectorEventType), CategoryFilter(record.State));
}

} // namespace

// The event must not be nil. Type and category come back as -1 where no filter covers them, while
// the alarm state is one of two filters in every case.
void MatchEventFilters(const IQZEventPtr& event, int& alarmState, int& type, int& category) {
    alarmState = event->IsAlarm() ? efAlarm : efNonAlarm;
    type = TypeFilter(event->GetDetectorEventType());
    category = CategoryFilter(event->GetState());
}

// An event that has a record is read from its fields, another through its getters. Both ways have
// to yield the same tag for the same event, so a change to one belongs in the other too.
uint8_t EventFilterTag(IQZEvent& event) {
    if (const TQZEvent* record = event.GetEventObject()) return RecordFilterTag(*record);
    return FilterTag(event.IsAlarm(), TypeFilter(event.GetDetectorEventType()),
                     CategoryFilter(event.GetState()));
}

// Works out the answer for every possible tag once, so filtering a row needs no look at its event.
// A tag is shown when its alarm state, its type and its category are all selected.
std::vector<uint8_t> ShownEventFilterTags(const std::array<bool, efCount>& selected) {
    std::vector<uint8_t> shown(kEventFilterTags, 0);
    for (int tag = 0; tag < kEventFilterTags; ++tag) {
        const int alarm = tag & 1 ? efNonAlarm : efAlarm;
        // Undoes FilterTag: 21 gives (21 >> 1) & 3 = 2, which is efEvent, and 21 >> 3 = 2, which
        // is efTechnical.
        const int typeBits = (tag >> 1) & 3, categoryBits = tag >> 3;
        // The tests for 0 come before the lookups: without a type the index would be efSignal - 1,
        // which is a different filter.
        shown[size_t(tag)] = selected[size_t(alarm)] && typeBits > 0 &&
                             selected[size_t(efSignal + typeBits - 1)] && categoryBits > 0 &&
                             selected[size_t(efNormal + categoryBits - 1)];
    }
    return shown;
}

// Keeps the 15-minute step while 20 buckets suffice, else joins k steps into one. Example: one day
// has 96 steps, so k = (96 + 19) / 20 = 5, n = (96 + 4) / 5 = 20 and step = 75 minutes. An end
// before the start gives a count of 0.
void AlarmSummaryBuckets(TUTCTime start, TUTCTime end, int32_t& count, int64_t& step) {
    int64_t n = (end - start) / kSummaryStep;
    step = kSummaryStep;
    if (n > kSummaryMaxBuckets) {
        const int64_t k = (n + kSummaryMaxBuckets - 1) / kSummaryMaxBuckets;
        n = (n + k - 1) / k;
        step = k * kSummaryStep;
    }
    count = int32_t(std::max<int64_t>(n, 0));
}

TQZAlarmQueryFrame::TQZAlarmQueryFrame(const std::string& caption, QWidget* parent)
    : TQZBaseEventQueryFrame(caption, parent) {
    AlarmDetectorsVST = new TQZVirtualStringTree;
    AlarmDetectorsVST->AddColumn({"Name", 200, 10, kDefaultColumnOptions, 0x00FFFFFF});
    AlarmDetectorsVST->AddColumn({"Description", 150, 10, kDefaultColumnOptions, 0x00FFFFFF});
    AlarmDetectorsVST->SetHeaderVisible(true);
    InitAlarmCameraVST(AlarmDetectorsVST, true);
    AlarmDetectorsVST->OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int column,
                                      std::string& text) {
        if (const TAlarmQueryVSTItem* item = GetVSTRecord<TAlarmQueryVSTItem>(node))
            text = column == 0 ? item->Name : column == 1 ? item->Description : "";
    };
    // Kinds below 4 are the headings (site, category, camera group); cameras and detectors stay in
    // the normal font.
    AlarmDetectorsVST->OnPaintText = [](TQZVirtualStringTree*, PVirtualNode node, int, QFont& font) {
        if (const TAlarmQueryVSTItem* item = GetVSTRecord<TAlarmQueryVSTItem>(node); item && item->Kind < 4)
            font.setBold(true);
    };

    EventTypeVST = new TQZVirtualStringTree;
    EventTypeVST->AddColumn({"Event type", 150, 10, kDefaultColumnOptions, 0x00FFFFFF});
    EventTypeVST->AddColumn({"Count", 60, 10, kDefaultColumnOptions, 0x00FFFFFF});
    EventTypeVST->SetHeaderVisible(true);
    InitVirtualTree(EventTypeVST, int(sizeof(TQZEventFilterTypeVSTItem)));
    // FilterNodes is filled in table order, so the parent's node exists when a child asks for it.
    // FilterSelected later finds a node by its ef value.
    for (int i = 0; i < efCount; ++i) {
        const TFilterRow& row = kFilterRows[i];
        FilterNodes[size_t(i)] = InsertVSTCheckNode(
            EventTypeVST, row.Checked, row.Parent < 0 ? nullptr : FilterNodes[size_t(row.Parent)],
            amAddChildLast, TQZEventFilterTypeVSTItem{uint8_t(i), row.Caption, 0});
    }
    EventTypeVST->expandAll();
    EventTypeVST->header()->resizeSection(0, 160);
    // There is nothing to count yet: ShowResult makes the column visible and ClearResult hides it
    // again.
    EventTypeVST->Column(1).Options &= ~coVisible;
    EventTypeVST->UpdateColumn(1);
    EventTypeVST->OnChecking = &TQZVirtualTreeEvents::VSTChecking;
    // The common handler runs first, so whatever tick states it changes are in place before the
    // filters are read.
    EventTypeVST->OnChecked = [this](TQZVirtualStringTree* tree, PVirtualNode node) {
        TQZVirtualTreeEvents::VSTChecked(tree, node);
        EventTypeVSTChecked();
    };
    EventTypeVST->OnGetText = [this](TQZVirtualStringTree*, PVirtualNode node, int column,
                                     std::string& text) { text = EventTypeVSTGetText(node, column); };
    EventTypeVST->OnPaintText = [this](TQZVirtualStringTree*, PVirtualNode node, int, QFont& font) {
        if (node == FilterNodes[efAll]) font.setBold(true);
    };
    ServerFilterCheckBox = new QCheckBox("Filter on server-side");

    Chart = NewEventLineChart();
    Chart->SetShowLegend(false);
    Chart->setMinimumSize(120, 80);
    Chart->setVisible(false);
    ThumbnailScreenPanel = new TQZScreenPanel;
    // Stands in for the browser on the same panel: CreateBrowser releases it before a browser is
    // made, and ClearResult restores it after the browser is gone.
    EmptyPanel = std::make_unique<TQZEmptyThumbnailPanel>(ThumbnailScreenPanel);
    DiagramPage = new QWidget;
    (new QVBoxLayout(DiagramPage))->addWidget(Chart);
    ThumbnailsPage = new QWidget;
    (new QVBoxLayout(ThumbnailsPage))->addWidget(ThumbnailScreenPanel);
    for (QWidget* page : {DiagramPage, ThumbnailsPage})
        page->layout()->setContentsMargins(0, 0, 0, 0);
    PageList = new QStackedWidget;
    PageList->addWidget(DiagramPage);
    PageList->addWidget(ThumbnailsPage);
    TabBar = new QTabBar;
    TabBar->addTab("Diagram");
    TabBar->addTab("Thumbnails");
    // Connected after both tabs were added, because the first addTab already makes its tab current
    // and would call back into a half-built frame.
    connect(TabBar, &QTabBar::currentChanged, this, [this](int index) {
        PageList->setCurrentIndex(index);
        TabBarTabSelected();
    });

    AlarmEventsVST = new TQZAlarmEventList;
    // A press goes to the thumbnail browser, a change of the current row to the detector tree.
    // When the browser itself moves the row through SelectEventRow there is no press, so the
    // choice does not come back to it.
    connect(AlarmEventsVST, &QAbstractItemView::pressed, this,
            [this](const QModelIndex& index) { AlarmEventsVSTMouseDown(index); });
    // By mouse or keyboard: the event's detector is selected.
    if (QItemSelectionModel* selection = AlarmEventsVST->selectionModel())
        connect(selection, &QItemSelectionModel::currentChanged, this, [this] { AlarmEventsVSTChange(); });

    auto* left = new QSplitter(Qt::Vertical);
    left->addWidget(AlarmDetectorsVST);
    auto* filters = new QWidget;
    auto* filterLayout = new QVBoxLayout(filters);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    filterLayout->addWidget(EventTypeVST, 1);
    filterLayout->addWidget(ServerFilterCheckBox);
    left->addWidget(filters);
    auto* result = new QWidget;
    auto* resultLayout = new QVBoxLayout(result);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->setSpacing(0);
    resultLayout->addWidget(TabBar);
    resultLayout->addWidget(PageList, 1);
    BuildQueryLayout(left, result, AlarmEventsVST, {});

    ExportAction = new QAction("Export", MainActionList);
    connect(ExportAction, &QAction::triggered, this, [this] { ExportActionExecute(); });
    AddActionButton(ExportAction, kButtonKeepHandler | kButtonSeparator);
    CreateResolutionCombo();
    // No browser has been given any events so far.
    BrowserNeedsSource = true;
    TabBar->setCurrentIndex(0);
}

// The browser goes first: its callback captures this frame, and it draws on ThumbnailScreenPanel,
// which has to outlive it.
TQZAlarmQueryFrame::~TQZAlarmQueryFrame() {
    BrowserNeedsSource = false;
    Thumbnails.reset();
    EmptyPanel.reset();
}

// Any state other than csUncheckedNormal counts as selected; a node that does not exist counts as
// not selected.
bool TQZAlarmQueryFrame::FilterSelected(int index) const {
    PVirtualNode node = FilterNodes[size_t(index)];
    return node && node->CheckState != csUncheckedNormal;
}

std::string TQZAlarmQueryFrame::EventTypeVSTGetText(PVirtualNode node, int column) {
    const TQZEventFilterTypeVSTItem* item = GetVSTRecord<TQZEventFilterTypeVSTItem>(node);
    if (!item) return {};
    if (column == 0) return item->Caption;
    // Numbers appear on the leaves and on "All events"; the group rows between them stay blank.
    if (column == 1 && (node->ChildCount() == 0 || item->FilterIndex == efAll))
        return std::to_string(item->Count);
    return {};
}

// Loads what FillDetectorTree reads afterwards. The detectors are loaded even when the camera
// registry has no data for the site.
void TQZAlarmQueryFrame::ReloadSiteLists(const IQZSiteConnectionPtr& site) {
    if (!site) return;
    TQZClientCameraMgrPtr cameras = ClientCameraMgr();
    TQZSiteDataPtr data = cameras ? cameras->GetSiteData(site->GetSiteID()) : nullptr;
    if (data) {
        // The cameras and, with the right to view them, the devices; errors are logged there.
        data->LoadCameras();
    }
    GetSiteComponentAs<TQZClientAlarmManager>(site, "AlarmManager")->LoadDetectors(false);
}

// Kinds in use are 1 site, 2 category, 3 camera group, 5 camera and 6 detector. Detector nodes
// also go into DetectorNodes, the flat list from which RunQuery reads the ticks and in which
// AlarmEventsVSTChange looks for an event's detector.
PVirtualNode TQZAlarmQueryFrame::AddDetectorNode(PVirtualNode parent, uint8_t kind, const TGUID& id,
                                                 const std::string& caption, const std::string& secondText) {
    PVirtualNode node = InsertVSTCheckNode(AlarmDetectorsVST, false, parent, amAddChildLast,
                                           TAlarmQueryVSTItem{kind, id, caption, secondText});
    if (kind == 6) DetectorNodes.push_back(node);
    return node;
}

void TQZAlarmQueryFrame::FillDetectorTree(const IQZSiteConnectionPtr& site) {
    AlarmDetectorsVST->BeginUpdate();
    try {
        AlarmDetectorsVST->Clear();
        // The list holds plain pointers to the tree's nodes, so it must be emptied whenever the
        // tree is.
        DetectorNodes.clear();
        TQZClientCameraMgrPtr cameras = ClientCameraMgr();
        // Without the camera registry's data for the site the tree stays empty.
        if (site && cameras && cameras->GetSiteData(site->GetSiteID())) {
            auto alarms = GetSiteComponentAs<TQZClientAlarmManager>(site, "AlarmManager");
            PVirtualNode siteNode = AddDetectorNode(nullptr, 1, site->GetSiteID(), site->GetDisplayName(),
                                                    site->GetDescription());
            auto addDetectors = [&](PVirtualNode parent, const TQZAlarmDetectorArray& detectors) {
                for (const IQZAlarmDetectorPtr& detector : detectors)
                    AddDetectorNode(parent, 6, detector->GetID(), detector->GetDisplayName(),
                                    detector->GetDescription());
            };
            // Cameras with detectors: by the camera groups when the site has any, else in the order the alarm
            // component lists them.
            PVirtualNode cameraCategory = nullptr;
            // Passes over a camera that has no detectors or that the registry does not know, so no
            // empty camera nodes appear.
            auto addCamera = [&](PVirtualNode parent, const TGUID& id) {
                const TQZAlarmDetectorArray detectors = alarms->GetDetectorsOfCamera(id);
                TQZBaseClientCameraPtr camera = cameras->GetCamera(id);
                if (detectors.empty() || !camera) return;
                // Without groups the category is made by the first camera that has something to
                // show. It is stored in cameraCategory, which the caller passes in from then on,
                // so there is just one.
                if (!parent)
                    parent = cameraCategory = AddDetectorNode(siteNode, 2, {}, "Camera detectors", "");
                addDetectors(
                    AddDetectorNode(parent, 5, id, camera->GetDisplayName(), camera->GetDescription()),
                    detectors);
            };
            // A group may hold camera IDs and named subgroups, which are filled by the same
            // function; it is a std::function because it has to call itself. A subgroup's node is
            // made before its contents are read, so an empty group still shows.
            std::function<void(const IQZDataPtr&, PVirtualNode)> fillGroup = [&](const IQZDataPtr& group,
                                                                                 PVirtualNode parent) {
                if (const IQZDataPtr ids = FindQZData(group, "CameraIDs"))
                    for (int32_t i = 0; i < ids->GetCount(); ++i)
                        if (ids->GetDataTypeByIndex(i) == dtGUID) addCamera(parent, ids->GetGUIDByIndex(i));
                if (const IQZDataPtr groups = FindQZData(group, "Groups"))
                    for (int32_t i = 0; i < groups->GetCount(); ++i) {
                        const std::string name = groups->GetName(i);
                        // Entries without a name or of another type are not groups.
                        if (name.empty() || groups->GetDataTypeByIndex(i) != dtQZData) continue;
                        fillGroup(groups->GetQZDataByIndex(i), AddDetectorNode(parent, 3, {}, name, ""));
                    }
            };
            const IQZDataPtr groups = cameras->GetSiteData(site->GetSiteID())->GetListedGroups();
            const IQZDataPtr groupList = FindQZData(groups, "Groups");
            if (groupList && groupList->GetCount() > 0) {
                cameraCategory = AddDetectorNode(siteNode, 2, {}, "Camera detectors", "");
                fillGroup(groupList, cameraCategory);
            } else {
                // Cameras already handled, in the order they first appear. A camera with three
                // detectors is met three times but must get one node; an empty ID marks a detector
                // without a camera.
                std::vector<TGUID> cameraIDs;
                for (const IQZAlarmDetectorPtr& detector : alarms->GetDetectors()) {
                    const TGUID id = detector->GetCameraID();
                    if (id == TGUID{} || std::find(cameraIDs.begin(), cameraIDs.end(), id) != cameraIDs.end())
                        continue;
                    cameraIDs.push_back(id);
                    addCamera(cameraCategory, id);
                }
            }
            // Devices with on-board detectors.
            PVirtualNode deviceCategory = nullptr;
            // The category node is made with the first device detector, so a site without any gets
            // no empty heading.
            for (const IQZAlarmDetectorPtr& detector : alarms->GetDetectorsOfClassType(ctOnBoard)) {
                if (!deviceCategory)
                    deviceCategory = AddDetectorNode(siteNode, 2, {}, "Device detectors", "");
                AddDetectorNode(deviceCategory, 6, detector->GetID(), detector->GetDisplayName(),
                                detector->GetDescription());
            }
            const TQZAlarmDetectorArray system = alarms->GetDetectorsOfClassType(ctSystem);
            if (!system.empty())
                addDetectors(AddDetectorNode(siteNode, 2, {}, "System detectors", ""), system);
        }
        if (AlarmDetectorsVST->TotalCount() > 0) {
            AlarmDetectorsVST->expandAll();
            AlarmDetectorsVST->header()->resizeSections(QHeaderView::ResizeToContents);
        }
    } catch (...) {
        // BeginUpdate needs its EndUpdate also when a component throws; the error then goes on to
        // the caller.
        AlarmDetectorsVST->EndUpdate();
        throw;
    }
    AlarmDetectorsVST->EndUpdate();
}

// Throws EQZAlarmQuery when a needed tick is missing. On return query holds the manager's query,
// or is still nil when the direct call has already filled the list and chart; ShowResult and
// ShowChart do nothing with nil.
void TQZAlarmQueryFrame::RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                                  IQZEventQueryPtr& query) {
    query = nullptr;
    // The checked detectors.
    std::vector<TGUID> detectors;
    // A camera may hang under several groups, so the same detector can be ticked in more than one
    // node; its ID is sent once.
    for (PVirtualNode node : DetectorNodes) {
        const TAlarmQueryVSTItem* item = GetVSTRecord<TAlarmQueryVSTItem>(node);
        if (item && node->CheckState != csUncheckedNormal &&
            std::find(detectors.begin(), detectors.end(), item->ID) == detectors.end())
            detectors.push_back(item->ID);
    }
    if (detectors.empty()) throw EQZAlarmQuery("No detectors have been selected.");
    // At least one of the alarm filters.
    if (!FilterSelected(efAlarm) && !FilterSelected(efNonAlarm))
        throw EQZAlarmQuery("Alarm filter not checked");
    // Each of the three filter groups needs a tick, since an event must match in all of them to
    // pass ShownEventFilterTags. The checks come before anything is sent to the server.
    if (!FilterSelected(efSignal) && !FilterSelected(efEvent) && !FilterSelected(efRestore))
        throw EQZAlarmQuery("Event type filter not checked");
    if (!FilterSelected(efNormal) && !FilterSelected(efTechnical))
        throw EQZAlarmQuery("Event category filter not checked");
    // The query, through the all-events command when the server has it.
    auto manager = GetSiteComponentAs<TQZClientEventQueryManager>(site, "EventQueryManager");
    if (manager->IsCommandSupported("AllEvents")) {
        // The ticks go along as one subtree per filter group. The client's own filters still work
        // on the answer, but a filter ticked afterwards can show no more than the answer holds.
        if (ServerFilterCheckBox->isChecked()) {
            IQZDataPtr filters = CreateQZData();
            filters->SetBoolean("All", FilterSelected(efAll));
            IQZDataPtr alarm = filters->SetNewQZData("Alarm");
            alarm->SetBoolean("Alarm", FilterSelected(efAlarm));
            alarm->SetBoolean("NonAlarm", FilterSelected(efNonAlarm));
            IQZDataPtr type = filters->SetNewQZData("Type");
            type->SetBoolean("Signal", FilterSelected(efSignal));
            type->SetBoolean("Event", FilterSelected(efEvent));
            type->SetBoolean("Restore", FilterSelected(efRestore));
            IQZDataPtr category = filters->SetNewQZData("Category");
            category->SetBoolean("Normal", FilterSelected(efNormal));
            category->SetBoolean("Technical", FilterSelected(efTechnical));
            manager->QueryFilteredEvents(params, detectors, filters, query);
        } else {
            manager->QueryAllEvents(params, detectors, query);
        }
        // An earlier query by the direct call may have left the tree disabled.
        EventTypeVST->setEnabled(true);
        return;
    }
    // The event type tree is locked while the query runs.
    EventTypeVST->setEnabled(false);
    QueryEventsBetweenTimes(params, site, detectors);
}

// One blocking call brings events and summary together, and both are displayed before it returns.
// No query object is made, so later steps that need one are skipped.
void TQZAlarmQueryFrame::QueryEventsBetweenTimes(const TQZEventQueryParams& params,
                                                 const IQZSiteConnectionPtr& site,
                                                 const std::vector<TGUID>& detectors) {
    int32_t n = 0;
    int64_t step = 0;
    // The count goes to the server as SummaryCount; the step stays here and serves for the chart's
    // labels.
    AlarmSummaryBuckets(params.StartTime, params.EndTime, n, step);
    if (params.EndTime - params.StartTime > kMaxFallbackInterval)
        throw EQZAlarmQuery("Too long time interval.");
    IQZDataPtr request = CreateQZData();
    request->SetUTCTime("StartTime", params.StartTime);
    request->SetUTCTime("EndTime", params.EndTime);
    request->SetInteger("SummaryCount", n);
    request->SetInteger("MaxEventCount", 1000);
    IQZDataPtr sub = request->SetNewQZData("SubDevices");
    for (const TGUID& id : detectors)
        sub->AddGUID(id);
    const IQZDataPtr answer = site->CallComponentProcCompressed("PlaybackManager", "GetEventsBetweenTimes",
                                                                request, kQZComponentCallTimeout);
    // A missing answer is reported in the same way as one without events.
    if (!answer) throw EQZAlarmQuery("Could not find any event.");
    const auto tree = [&](const char* name) { return FindQZData(answer, name); };
    // The alarm summary is preferred, the general one is second choice. With neither, summary
    // stays nil and the chart has no values.
    IQZDataPtr summary = tree("AlarmSummary");
    if (!summary) summary = tree("Summary");
    IQZDataPtr eventsTree = tree("Events");
    // An answer without an "Events" part is taken as the list of events itself; entries that are
    // not subtrees are ignored.
    if (!eventsTree) eventsTree = answer;
    std::vector<IQZDataPtr> records;
    for (int32_t i = 0; i < eventsTree->GetCount(); ++i)
        if (eventsTree->GetDataTypeByIndex(i) == dtQZData) records.push_back(eventsTree->GetQZDataByIndex(i));
    if (records.empty()) throw EQZAlarmQuery("Could not find any event.");
    // The rows: each record first, so the list shows the answer in reverse order.
    std::vector<IQZEventPtr> rows;
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        // A record that cannot be turned into an event is logged and left out, so the others still
        // appear.
        try {
            rows.push_back(std::make_shared<TQZEvent>(**record));
        } catch (const std::exception& e) {
            DebugPrintException("An event of the answer: ", e);
        }
    }
    TQZDetectorNameFiller names;
    for (const IQZEventPtr& event : rows)
        names.Fill(*event->GetEventObject());
    // No tags are passed, so each row gets tag 0; this path shows all rows and does not call
    // ShowTags.
    AlarmEventsVST->Model()->SetEvents(rows);
    // The chart of the summary.
    int64_t total = 0;
    std::vector<int64_t> counts;
    for (int32_t i = 0; summary && i < summary->GetCount(); ++i) {
        // An entry of another type counts as 0 but keeps its place, so the later counts stay under
        // their own time labels.
        const int64_t count = summary->GetDataTypeByIndex(i) == dtInt64     ? summary->GetInt64ByIndex(i)
                              : summary->GetDataTypeByIndex(i) == dtInteger ? summary->GetIntegerByIndex(i)
                                                                            : 0;
        counts.push_back(count);
        total += count;
    }
    Chart->ClearChart();
    // The total is that of the summary and may be higher than the number of rows, for which at
    // most 1000 events were requested.
    Chart->SetCaption(ChartIntervalCaption(Format("Event Statistics (%d events)", {total}), params.StartTime,
                                           params.EndTime));
    const int series = Chart->AddSeries("X");
    Chart->SetLabelAxisRes(int(counts.size()));
    for (size_t i = 0; i < counts.size(); ++i) {
        // The labels use the step worked out above, so they fit as long as the server cuts the
        // interval into the requested number of buckets.
        Chart->SetLabel(int(i), BucketLabel(params.StartTime, params.EndTime, step, int32_t(i)));
        Chart->AddValue(series, double(counts[i]));
    }
    Chart->setVisible(true);
    Chart->Repaint();
}

// Does the part that does not depend on the ticks: rows, counts and a new browser. All rows are
// visible afterwards, until ShowChart applies the filters.
void TQZAlarmQueryFrame::ShowResult(const IQZEventQueryPtr& query) {
    if (!query) return;
    // 1. and 2. One pass: each event's filters are its row's tag and go into the counts.
    // The rows are places in the query's own list. Each event is read once here (a result of 100,000 does
    // not fit the caches): its names completed as a filled row's are, its filters and its time.
    TQZEventListPtr list = query->GetEventList();
    const int32_t count = list ? list->GetCount() : 0;
    std::vector<int32_t> places;
    std::vector<uint8_t> tags;
    std::vector<TUTCTime> times;
    places.reserve(size_t(count));
    tags.reserve(size_t(count));
    times.reserve(size_t(count));
    std::array<int32_t, kEventFilterTags> tagCounts{};
    TQZDetectorNameFiller names;
    for (int32_t i = 0; i < count; ++i) {
        const IQZEventPtr event = list->GetValue(i);
        // A nil entry is skipped without shifting the others, since places keeps positions in the
        // list: four entries with the second nil give {0, 2, 3}.
        if (!event) continue;
        places.push_back(i);
        // Both branches add one tag and one time, which keeps the arrays in step with places.
        if (TQZEvent* record = event->GetEventObject()) {
            names.Fill(*record);
            tags.push_back(RecordFilterTag(*record));
            times.push_back(record->EventTime);
        } else {
            tags.push_back(EventFilterTag(*event));
            times.push_back(event->GetEventTime());
        }
        ++tagCounts[tags.back()];
    }
    // Taken now, because places is moved into the model below.
    const int32_t total = int32_t(places.size());
    std::array<int32_t, efCount> counts{};
    // Folds the counts per tag into counts per filter: 7 events with tag 21 add 7 each to
    // efNonAlarm, efEvent and efTechnical. An event without a type or category is missing there,
    // so the counts of a group can add up to less than the total.
    for (int tag = 0; tag < kEventFilterTags; ++tag) {
        const int typeBits = (tag >> 1) & 3, categoryBits = tag >> 3;
        counts[tag & 1 ? efNonAlarm : efAlarm] += tagCounts[size_t(tag)];
        if (typeBits > 0) counts[size_t(efSignal + typeBits - 1)] += tagCounts[size_t(tag)];
        if (categoryBits > 0) counts[size_t(efNormal + categoryBits - 1)] += tagCounts[size_t(tag)];
    }
    AlarmEventsVST->Model()->SetEvents(std::move(list), std::move(places), std::move(tags), std::move(times));
    // The columns are fitted once the list has more than 1,000 rows, to a sample of its first 1,001.
    if (total > kEventListAutoFitRow) {
        AlarmEventsVST->FitColumnsToSample(kEventListAutoFitRow + 1, kColumnFitSample);
        ++AutoFitCount;
    }
    // The ticked event filters.
    for (int i = 0; i < efCount; ++i)
        if (TQZEventFilterTypeVSTItem* item = GetVSTRecord<TQZEventFilterTypeVSTItem>(FilterNodes[size_t(i)]))
            item->Count = FilterNodes[size_t(i)]->ChildCount() > 0 ? total : counts[size_t(i)];
    EventTypeVST->Column(1).Options |= coVisible;
    EventTypeVST->UpdateColumn(1);
    EventTypeVST->viewport()->update();
    // The image browser.
    CreateBrowser();
}

// The old browser is destroyed and the placeholder released before the new browser takes the
// panel. It starts without events; ShowChart or a change of tab supplies them. Its callback
// delivers a position in ShownEvents, not a row of the list.
void TQZAlarmQueryFrame::CreateBrowser() {
    Thumbnails.reset();
    EmptyPanel->Release();
    BrowserNeedsSource = true;
    TQZDirectX* directX = QZDirectXManager ? QZDirectXManager->Primary : nullptr;
    Thumbnails = std::make_unique<TQZThumbnails>(
        directX, [this](int32_t index) { SelectEventRow(index); }, nullptr, ThumbnailScreenPanel);
}

// Runs after ShowResult and again for every changed tick, each time from the rows the model
// already has.
void TQZAlarmQueryFrame::ShowChart(const IQZEventQueryPtr& query) {
    if (!query) return;
    // The selected filters.
    std::array<bool, efCount> selected{};
    for (int i = 0; i < efCount; ++i)
        selected[size_t(i)] = FilterSelected(i);
    TQZAlarmEventListModel& rows = *AlarmEventsVST->Model();
    // 2. and 3. The list shows the rows itself. The shown events' own list is made when it is first asked
    // for (see ShownEvents).
    if (selected[efAll]) {
        // "All events" overrides the other ticks, and the query's own list can be used as it is,
        // without building a second one.
        rows.ShowAll();
        m_shownEvents = query->GetEventList();
    } else {
        rows.ShowTags(ShownEventFilterTags(selected));
        m_shownEvents = nullptr;
    }
    // Also set when the query has no list; ShownEvents then builds one from the rows.
    m_shownEventsPending = !m_shownEvents;
    ShownCount = rows.ShownCount();
    // The buckets of the query's interval.
    const int32_t n = GetBucketCount(query);
    const int64_t r = GetResolution();
    const TUTCTime start = query->GetStartTime(), end = query->GetEndTime();
    std::vector<int32_t> buckets(size_t(std::max(n, 0)), 0);
    // Uses the times kept by the model, so the events themselves are not touched.
    for (const int32_t row : rows.ShownRows()) {
        const int32_t b = BucketIndex(rows.Time(row), start, end, r);
        // A time outside the buckets is left out of the chart, while the caption's number still
        // includes its event.
        if (b >= 0 && b < n) ++buckets[size_t(b)];
    }
    // The chart.
    Chart->ClearChart();
    Chart->SetCaption(
        ChartIntervalCaption(Format("Event Statistics (%d events)", {int64_t(ShownCount)}), start, end));
    const int series = Chart->AddSeries("X");
    Chart->SetLabelAxisRes(n);
    for (int32_t k = 0; k < n; ++k) {
        Chart->SetLabel(k, BucketLabel(start, end, r, k));
        Chart->AddValue(series, double(buckets[size_t(k)]));
    }
    Chart->setVisible(true);
    Chart->Repaint();
    // The browser is handed the events unless its tab is shown.
    BrowserNeedsSource = TabBar->currentIndex() != kThumbnailTab;
    // On the diagram tab the hand-over waits for TabBarTabSelected, which saves building the list
    // of shown events for a tab nobody looks at.
    if (!BrowserNeedsSource) HandSourceToBrowser();
}

// Builds the list at the first call after a filter change and returns the same one until ShowChart
// or ClearResult replaces it. Positions in it are the numbers exchanged with the browser.
TQZEventListPtr TQZAlarmQueryFrame::ShownEvents() {
    if (!m_shownEventsPending) return m_shownEvents;
    m_shownEventsPending = false;
    // The shown rows' events in one merge, in time order (the rows may be sorted otherwise), equal times in
    // row order.
    const TQZAlarmEventListModel& rows = *AlarmEventsVST->Model();
    std::vector<TQZEventList::Pair> shownPairs;
    shownPairs.reserve(size_t(rows.ShownCount()));
    // A row whose event is gone is left out, so a position here need not equal the view row.
    for (const int32_t row : rows.ShownRows())
        if (IQZEventPtr event = rows.Event(row)) shownPairs.push_back({rows.Time(row), std::move(event)});
    auto earlier = [](const TQZEventList::Pair& a, const TQZEventList::Pair& b) { return a.Key < b.Key; };
    // Rows often stand in time order already, and this check costs one pass where a sort would
    // cost more.
    if (!std::is_sorted(shownPairs.begin(), shownPairs.end(), earlier))
        std::stable_sort(shownPairs.begin(), shownPairs.end(), earlier);
    m_shownEvents = std::make_shared<TQZEventList>();
    m_shownEvents->AddSorted(std::move(shownPairs));
    return m_shownEvents;
}

// Does nothing between ClearResult and the next CreateBrowser, when there is no browser.
void TQZAlarmQueryFrame::HandSourceToBrowser() {
    if (!Thumbnails) return;
    if (TQZEventListPtr shown = ShownEvents()) Thumbnails->SetSource(shown);
}

// Puts the frame back to its state without a result. The browser is destroyed before the
// placeholder returns to the same panel.
void TQZAlarmQueryFrame::ClearResult() {
    TQZBaseEventQueryFrame::ClearResult();
    EventTypeVST->Column(1).Options &= ~coVisible;
    EventTypeVST->UpdateColumn(1);
    AlarmEventsVST->Model()->Clear();
    m_shownEvents = nullptr;
    // Cleared together with the list; otherwise ShownEvents would build an empty list from the
    // emptied model instead of returning nil.
    m_shownEventsPending = false;
    Chart->setVisible(false);
    Thumbnails.reset();
    BrowserNeedsSource = false;
    EmptyPanel->Restore();
}

// Without a result the ticks just wait for the next query.
void TQZAlarmQueryFrame::EventTypeVSTChecked() {
    if (QueryResult) ShowChart(QueryResult);
}

// Selects the first node of the event's detector; further nodes of the same detector under other
// groups are left alone. A detector that is not in the tree changes nothing.
void TQZAlarmQueryFrame::AlarmEventsVSTChange() {
    const IQZEventPtr event = AlarmEventsVST->FocusedEvent();
    if (!event) return;
    const TGUID id = event->GetDetectorID();
    for (PVirtualNode node : DetectorNodes)
        if (const TAlarmQueryVSTItem* item = GetVSTRecord<TAlarmQueryVSTItem>(node); item && item->ID == id) {
            AlarmDetectorsVST->ScrollIntoView(node);
            AlarmDetectorsVST->SetSelected(node, true);
            AlarmDetectorsVST->SetFocusedNode(node);
            return;
        }
}

void TQZAlarmQueryFrame::AlarmEventsVSTMouseDown(const QModelIndex& index) {
    if (!Thumbnails) return;
    // The browser numbers the shown events: a row's position there, not among all rows.
    const IQZEventPtr event = AlarmEventsVST->Model()->EventAt(index);
    const TQZEventListPtr shown = event ? ShownEvents() : nullptr;
    // -1 tells the browser that the press hit no event.
    Thumbnails->SelectEvent(shown ? shown->IndexOfValue(event) : -1);
}

// The way back from the browser: its number is a position in ShownEvents, which is in time order,
// so it is turned into an event first and that event is then looked up among the rows, whatever
// their order. A number out of range is ignored.
void TQZAlarmQueryFrame::SelectEventRow(int32_t index) {
    const TQZEventListPtr shown = ShownEvents();
    if (!shown || index < 0 || index >= shown->GetCount()) return;
    const IQZEventPtr event = shown->GetValue(index);
    AlarmEventsVST->SelectEvent(event, QAbstractItemView::EnsureVisible);
}

void TQZAlarmQueryFrame::TabBarTabSelected() {
    if (BrowserNeedsSource && Thumbnails && TabBar->currentIndex() == kThumbnailTab) {
        // Cleared first, so going back and forth between the tabs does not hand over the same
        // events again.
        BrowserNeedsSource = false;
        HandSourceToBrowser();
    }
}

void TQZAlarmQueryFrame::DoDeactivate() {
    TQZBaseEventQueryFrame::DoDeactivate();
    // The next change to the thumbnail tab hands the events over again.
    BrowserNeedsSource = true;
    if (Thumbnails) Thumbnails->PageLeft();
}

void TQZAlarmQueryFrame::ExportActionExecute() {
    // Every row, also those the filters hide.
    if (AlarmEventsVST->Model()->EventCount() == 0) return;
    // The text is passed as a function, so it is put together when ExportListFile calls for it and
    // not before.
    ExportListFile([this] { return AlarmEventsVST->ExportText(); }, this);
}

#include "moc_QZAlarmQueryFrame.cpp"
