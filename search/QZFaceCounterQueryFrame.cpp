/*
 * Counts the face events of the ticked detectors per time bucket, by gender and by age group, and
 * draws them as a summary or as a comparison of partitions or detectors. FillDetectorTree records
 * which partitions each detector belongs to, RunQuery fetches the events, ShowResult sorts them
 * into partition and detector lists, and DrawCharts does the counting. The mode combo decides
 * which rows can be ticked and which page is drawn. Editing the age limits redraws from the stored
 * result without a new query, but ShowResult must have run for that result first, since the
 * comparison reads its lists.
 */
#include "search/QZFaceCounterQueryFrame.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "search/QZLPRGroupEditorDialog.h"
#include "uikit/QZDialogs.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "sitecomponents/QZGenderNames.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {
// These values index the Summary array and are also the row records of SummaryVST, so table rows
// and totals stay matched.
enum { kTotalRow, kMaleRow, kFemaleRow };

void LabelChartFaceCounterQueryFrame(TQZLineChart* chart, int32_t n, TUTCTime start, TUTCTime end,
                                     int64_t r) {
    // The axis gets as many marks as there are buckets, and label k belongs to the k-th value of
    // each series.
    chart->SetLabelAxisRes(n);
    for (int32_t k = 0; k < n; ++k)
        chart->SetLabel(k, BucketLabel(start, end, r, k));
}

// The age and gender an event carries; age 0 when it has none.
void FaceData(const IQZEventPtr& event, int32_t& age, int32_t& gender, bool& hasInfo) {
    age = 0;
    gender = ZUV_GENDER_UNIDENTIFIED;
    const IQZDataPtr info = event ? event->GetEventInfo() : nullptr;
    // Tells the caller apart an event without any info from one whose info merely lacks age or
    // gender.
    hasInfo = bool(info);
    if (!info) return;
    // Only an integer age is read; any other stored type leaves it at 0, which FaceAgeGroupIndex
    // treats as unknown.
    if (info->Exists("Age") && info->GetDataTypeByName("Age") == dtInteger) age = info->GetInteger("Age", 0);
    if (info->Exists("Gender"))
        gender = info->GetEnumSafe("Gender", TypeInfo_TIFTGender, ZUV_GENDER_UNIDENTIFIED);
}

// Per bucket counts of all, male and female events and of every age group.
struct TCounts {
    // All vectors here have one entry per bucket and start at zero; Ages holds one such vector per
    // age group, addressed as Ages[group][bucket].
    std::vector<int64_t> All, Male, Female;
    std::vector<std::vector<int64_t>> Ages;
    TCounts(size_t n, size_t groups) : All(n), Male(n), Female(n), Ages(groups, std::vector<int64_t>(n)) {}
};

int64_t Sum(const std::vector<int64_t>& values) {
    int64_t sum = 0;
    for (int64_t v : values)
        sum += v;
    return sum;
}
} // namespace

bool TQZGuidLess::operator()(const TGUID& a, const TGUID& b) const {
    // Compares the raw bytes. The order has no meaning of its own, but it is consistent, which is
    // all that map and set keys need.
    return std::memcmp(&a, &b, sizeof(TGUID)) < 0;
}

bool IsFaceDetectorClass(const std::string& className) {
    // Both spellings are accepted; dropping one would hide the detectors that report it.
    return className == "AlaramDetectorFaceTracker" || className == "AlarmDetectorFaceTracker";
}

// Gives the group as the number of limits the age has reached. The limits must be ascending,
// because the loop stops at the first one above the age. With 18, 30 and 50, age 17 gives 0, 18
// gives 1, 30 gives 2 and 50 gives 3. There is thus one group more than there are limits, matching
// FaceAgeGroupNames. An age of 0 or less is unknown and gives -1.
int32_t FaceAgeGroupIndex(const std::vector<int32_t>& limits, int32_t age) {
    if (age <= 0) return -1;
    int32_t group = 0;
    while (size_t(group) < limits.size() && age >= limits[size_t(group)])
        ++group;
    return group;
}

// Yields one name per index that FaceAgeGroupIndex can return: 18, 30 and 50 give "0-18", "18-30",
// "30-50" and "50+". The upper number of a name is exclusive, so age 30 is counted under "30-50".
// A limit entered twice gives a group such as "18-18", which stays empty since an age that reaches
// the first also reaches the second.
std::vector<std::string> FaceAgeGroupNames(const std::vector<int32_t>& limits) {
    if (limits.empty()) return {"0+"};
    std::vector<std::string> names{Format("0-%d", {limits.front()})};
    for (size_t j = 1; j < limits.size(); ++j)
        names.push_back(Format("%d-%d", {limits[j - 1], limits[j]}));
    names.push_back(Format("%d+", {limits.back()}));
    return names;
}

TQZFaceCounterQueryFrame::TQZFaceCounterQueryFrame(const std::string& caption, QWidget* parent)
    : TQZBaseEventQueryFrame(caption, parent) {
    DetectorsVST = new TQZVirtualStringTree;
    for (const char* column : {"Name", "Description"})
        DetectorsVST->AddColumn({column, 150, 10, kDefaultColumnOptions, 0x00FFFFFF});
    DetectorsVST->SetHeaderVisible(true);
    DetectorsVST->OnChecking = &TQZVirtualTreeEvents::VSTChecking;
    DetectorsVST->OnChecked = &TQZVirtualTreeEvents::VSTChecked;
    DetectorsVST->OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        const TQZFaceCounterVSTItem* item = GetVSTRecord<TQZFaceCounterVSTItem>(node);
        if (!item) return;
        // The detector is tested before the partition because a detector row below a partition
        // carries both; the root carries neither.
        if (item->Detector)
            text = column == 0 ? item->Detector->GetDisplayName() : item->Detector->GetDescription();
        else if (item->Partition)
            text = column == 0 ? item->Partition->GetDisplayName() : item->Partition->GetDescription();
        else
            text = column == 0 ? "Face Counter detectors" : "";
    };
    DetectorsVST->OnPaintText = [](TQZVirtualStringTree*, PVirtualNode node, int, QFont& font) {
        // Root and partition rows are headings in bold; only detector rows are drawn normally.
        if (const TQZFaceCounterVSTItem* item = GetVSTRecord<TQZFaceCounterVSTItem>(node);
            item && !item->Detector)
            font.setBold(true);
    };
    InitVirtualTree(DetectorsVST, int(sizeof(TQZFaceCounterVSTItem)));

    AgeGroupsVST = new TQZVirtualStringTree;
    AgeGroupsVST->AddColumn({"Age Groups", 100, 10, kDefaultColumnOptions, 0x00FFFFFF});
    AgeGroupsVST->SetHeaderVisible(true);
    AgeGroupsVST->HeaderOptions |= hoShowSortGlyphs;
    AgeGroupsVST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    AgeGroupsVST->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Compares the limits as numbers, so 5 comes before 18, which a comparison of the texts would
    // reverse.
    AgeGroupsVST->OnCompareNodes = [](TQZVirtualStringTree*, PVirtualNode a, PVirtualNode b, int,
                                      int& result) {
        const int32_t* x = GetVSTRecord<int32_t>(a);
        const int32_t* y = GetVSTRecord<int32_t>(b);
        const int32_t u = x ? *x : 0, v = y ? *y : 0;
        result = u < v ? -1 : u > v ? 1 : 0;
    };
    InitVirtualTree(AgeGroupsVST, int(sizeof(int32_t)));
    AgeGroupsVST->SetSortColumn(0);
    AgeGroupsVST->SetSortDirection(sdAscending);
    AgeGroupsVST->OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int, std::string& text) {
        const int32_t* value = GetVSTRecord<int32_t>(node);
        text = value ? std::to_string(*value) : "";
    };
    // These start limits make four groups: below 18, 18 to 29, 30 to 49, and 50 or more.
    for (int32_t limit : {18, 30, 50})
        InsertVSTRecord<int32_t>(AgeGroupsVST, nullptr, amAddChildLast, limit);
    // Both objects are watched because key presses are handled on the tree itself, while mouse
    // releases arrive at its viewport.
    AgeGroupsVST->installEventFilter(this);
    AgeGroupsVST->viewport()->installEventFilter(this);
    AgeGroupAddButton = new QPushButton("Add");
    AgeGroupDeleteButton = new QPushButton("Delete");
    connect(AgeGroupAddButton, &QPushButton::clicked, this, [this] { AgeGroupAddButtonClick(); });
    connect(AgeGroupDeleteButton, &QPushButton::clicked, this, [this] { AgeGroupDeleteButtonClick(); });

    SummaryVST = new TQZVirtualStringTree;
    for (const char* column : {"Summary", "Share", "Count", "Avg. Age", "Avg. Count/hour"})
        SummaryVST->AddColumn({column, 90, 10, kDefaultColumnOptions, 0x00FFFFFF});
    SummaryVST->SetHeaderVisible(true);
    InitVirtualTree(SummaryVST, int(sizeof(int32_t)));
    // The rows store only their row number and fetch the text from Summary when painted. New
    // totals therefore need a repaint, not a refill.
    SummaryVST->OnGetText = [this](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        const int32_t* row = GetVSTRecord<int32_t>(node);
        text = row ? SummaryVSTGetText(*row, column) : "";
    };
    Summary[kTotalRow].Caption = "Total";
    Summary[kMaleRow].Caption = "Male";
    Summary[kFemaleRow].Caption = "Female";
    for (int32_t row : {kTotalRow, kMaleRow, kFemaleRow})
        InsertVSTRecord<int32_t>(SummaryVST, nullptr, amAddChildLast, row);

    // Summary page: gender charts over age charts.
    SummaryGenderTimeChart = NewEventLineChart();
    SummaryGenderRoundChart = new TQZChart;
    SummaryGenderRoundChart->SetCaption("Gender summary");
    SummaryAgeTimeChart = NewEventLineChart();
    SummaryAgeRoundChart = new TQZChart;
    SummaryAgeRoundChart->SetCaption("Age summary");
    SummaryPage = new QWidget;
    auto* summaryLayout = new QVBoxLayout(SummaryPage);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    // Each pass builds one horizontal splitter with the line chart at three times the stretch of
    // the round one.
    for (auto [line, round] :
         {std::pair<TQZLineChart*, TQZChart*>{SummaryGenderTimeChart, SummaryGenderRoundChart},
          {SummaryAgeTimeChart, SummaryAgeRoundChart}}) {
        line->SetShowLegend(true);
        line->setMinimumSize(120, 80);
        round->setMinimumSize(80, 80);
        auto* split = new QSplitter(Qt::Horizontal);
        split->addWidget(line);
        split->addWidget(round);
        split->setStretchFactor(0, 3);
        split->setStretchFactor(1, 1);
        summaryLayout->addWidget(split, 1);
    }

    // Compare page: "&Gender" with three sets, "&Age" with one set per age group.
    ComparePage = new QWidget;
    ComparePageControl = new QTabWidget;
    (new QVBoxLayout(ComparePage))->addWidget(ComparePageControl);
    for (auto [title, layout] :
         {std::pair<const char*, QVBoxLayout**>{"&Gender", &m_genderLayout}, {"&Age", &m_ageLayout}}) {
        // The address of the layout member serves as the key here: it tells which of the two
        // scroll box members this pass has to set.
        auto* scroll = new QScrollArea;
        (layout == &m_genderLayout ? CompareGenderScrollBox : CompareAgeScrollBox) = scroll;
        scroll->setWidgetResizable(true);
        scroll->viewport()->installEventFilter(this);
        auto* inner = new QWidget;
        *layout = new QVBoxLayout(inner);
        scroll->setWidget(inner);
        ComparePageControl->addTab(scroll, title);
    }
    // The gender sets are fixed at three and drawn as total, males and females. The age sets are
    // made in DrawCharts instead, since their number depends on the age limits.
    for (int i = 0; i < 3; ++i)
        GenderSets.push_back(MakeSet(m_genderLayout));
    ComparePageControl->setCurrentIndex(0);

    EmptyPage = new QWidget;
    DiagramPageList = new QStackedWidget;
    for (QWidget* w : {EmptyPage, SummaryPage, ComparePage})
        DiagramPageList->addWidget(w);

    auto* ageButtons = new QHBoxLayout;
    ageButtons->addWidget(AgeGroupAddButton);
    ageButtons->addWidget(AgeGroupDeleteButton);
    auto* ages = new QWidget;
    auto* agesLayout = new QVBoxLayout(ages);
    agesLayout->setContentsMargins(0, 0, 0, 0);
    agesLayout->addWidget(AgeGroupsVST, 1);
    agesLayout->addLayout(ageButtons);
    auto* left = new QSplitter(Qt::Vertical);
    left->addWidget(DetectorsVST);
    left->addWidget(ages);
    // The summary table over the diagrams, which take the height.
    BuildQueryLayout(left, SummaryVST, DiagramPageList,
                     {.LeftStretch = 0, .TopStretch = 0, .BottomStretch = 4});

    CreateResolutionCombo();
    // Mode() casts the chosen index to TMode, so the entries have to stay in the order of that
    // enum.
    ModeCombo = AddComboBoxWithEvent(
        {"Summary", "Partition compare", "Detector compare"}, [this](QObject*) { ModeChanged(); }, 0, 150,
        kComboSeparator);
    // Until a result is drawn there is no table and only the empty page, the same state that
    // ClearResult restores.
    SummaryVST->setVisible(false);
    DiagramPageList->setCurrentWidget(EmptyPage);
}

// Makes a line chart and a round chart side by side and appends them to layout. The splitter
// becomes the parent of both and is kept as Panel, so deleting Panel removes the whole set.
TQZFaceCounterQueryFrame::TCompareSet TQZFaceCounterQueryFrame::MakeSet(QVBoxLayout* layout) {
    TCompareSet set;
    set.Line = NewEventLineChart();
    set.Line->SetShowLegend(true);
    set.Line->setMinimumSize(120, 160);
    set.Round = new TQZChart;
    set.Round->setMinimumSize(80, 160);
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(set.Line);
    split->addWidget(set.Round);
    split->setStretchFactor(0, 3);
    set.Panel = split;
    layout->addWidget(split);
    return set;
}

TQZFaceCounterQueryFrame::TMode TQZFaceCounterQueryFrame::Mode() const {
    // Falls back to the summary while the combo does not exist yet; the clamp turns an index of
    // -1, meaning no choice, into 0.
    return ModeCombo ? TMode(std::clamp(ModeCombo->currentIndex(), 0, 2)) : fmSummary;
}

void TQZFaceCounterQueryFrame::ModeChanged() {
    ApplyModeToTree();
    // The charts on show belong to the former mode, so they are cleared until a query is run
    // again.
    ClearResult();
    DetectorsVST->viewport()->update();
}

// Sets which rows can be ticked in the current mode. The summary gives every row a check box. The
// partition comparison leaves boxes on the root and the partitions. The detector comparison gives
// the partitions radio buttons and the root nothing, so that one partition at a time is chosen and
// its detectors are compared.
void TQZFaceCounterQueryFrame::ApplyModeToTree() {
    const TMode mode = Mode();
    PVirtualNode root = nullptr;
    std::vector<PVirtualNode> partitions;
    for (PVirtualNode node = DetectorsVST->GetFirst(); node; node = DetectorsVST->GetNext(node)) {
        const TQZFaceCounterVSTItem* item = GetVSTRecord<TQZFaceCounterVSTItem>(node);
        if (!item) continue;
        if (item->Detector)
            DetectorsVST->SetCheckType(node, mode == fmSummary ? ctCheckBox : ctNone);
        else if (item->Partition) {
            DetectorsVST->SetCheckType(node, mode == fmDetectorCompare ? ctRadioButton : ctCheckBox);
            partitions.push_back(node);
        } else {
            DetectorsVST->SetCheckType(node, mode == fmDetectorCompare ? ctNone : ctCheckBox);
            // Only the first row with neither detector nor partition is taken as the root.
            if (!root) root = node;
        }
    }
    if (mode == fmDetectorCompare) {
        // The root first, so the partitions' unchecking is not turned into "mixed" under a checked root; an
        // unchecked partition takes its mixed detector rows along.
        if (root) DetectorsVST->SetCheckState(root, csUncheckedNormal);
        for (PVirtualNode partition : partitions)
            DetectorsVST->SetCheckState(partition, csUncheckedNormal);
    }
    if (mode != fmSummary)
        // Detector rows lose their check boxes: one ticked by hand would stay selected unseen. They follow
        // their parent instead (mixed under a ticked one, else unchecked).
        for (PVirtualNode node = DetectorsVST->GetFirst(); node; node = DetectorsVST->GetNext(node))
            if (const TQZFaceCounterVSTItem* item = GetVSTRecord<TQZFaceCounterVSTItem>(node);
                item && item->Detector)
                DetectorsVST->SetCheckState(node, csUncheckedNormal);
}

void TQZFaceCounterQueryFrame::ReloadSiteLists(const IQZSiteConnectionPtr& site) {
    auto alarms = GetSiteComponentAs<TQZClientAlarmManager>(site, "AlarmManager");
    // A failure to load the partitions is only logged, so the detectors are still loaded; an error
    // from LoadDetectors goes on to the caller.
    try {
        alarms->LoadPartitions();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    alarms->LoadDetectors(false);
}

// Rebuilds the tree as root, partitions and their detectors, together with the lookup maps that
// ShowResult and DrawCharts use later. All rows start unticked.
void TQZFaceCounterQueryFrame::FillDetectorTree(const IQZSiteConnectionPtr& site) {
    auto alarms = GetSiteComponentAs<TQZClientAlarmManager>(site, "AlarmManager");
    DetectorPartitions.clear();
    DetectorNames.clear();
    PartitionNames.clear();
    // The maps take in all detectors, not just face trackers, so they serve as a plain lookup by
    // ID.
    for (const IQZAlarmDetectorPtr& detector : alarms->GetDetectors()) {
        DetectorPartitions[detector->GetID()] = detector->GetPartitions();
        DetectorNames[detector->GetID()] = detector->GetDisplayName();
    }
    DetectorsVST->BeginUpdate();
    try {
        DetectorsVST->Clear();
        PVirtualNode root =
            InsertVSTCheckNode(DetectorsVST, false, nullptr, amAddChildLast, TQZFaceCounterVSTItem{});
        DetectorsVST->SetNodeVisible(root, false);
        std::map<TGUID, PVirtualNode, TQZGuidLess> partitionRows;
        for (const IQZAlarmPartitionPtr& partition : alarms->GetPartitions()) {
            PVirtualNode row = InsertVSTCheckNode(DetectorsVST, false, root, amAddChildLast,
                                                  TQZFaceCounterVSTItem{partition, nullptr});
            // Partition rows start hidden and appear once a face detector is put under them, so
            // partitions without one don't clutter the tree.
            DetectorsVST->SetNodeVisible(row, false);
            partitionRows[partition->GetID()] = row;
            PartitionNames[partition->GetID()] = partition->GetDisplayName();
        }
        bool any = false;
        for (const IQZAlarmDetectorPtr& detector : alarms->GetDetectors()) {
            if (!IsFaceDetectorClass(detector->GetDetectorClass())) continue;
            const std::vector<TGUID> partitions = detector->GetPartitions();
            // A detector without a partition goes straight under the root.
            if (partitions.empty()) {
                InsertVSTCheckNode(DetectorsVST, false, root, amAddChildLast,
                                   TQZFaceCounterVSTItem{nullptr, detector});
                any = true;
            }
            // A detector in two partitions gets two rows, one under each; RunQuery removes the
            // double ID again.
            for (const TGUID& id : partitions) {
                auto row = partitionRows.find(id);
                // A partition ID that the alarm manager does not list has no row to attach to and
                // is skipped.
                if (row == partitionRows.end()) continue;
                const TQZFaceCounterVSTItem* p = GetVSTRecord<TQZFaceCounterVSTItem>(row->second);
                // The row keeps its partition as well as its detector, so RunQuery can see from a
                // detector row that a partition was chosen.
                InsertVSTCheckNode(DetectorsVST, false, row->second, amAddChildLast,
                                   TQZFaceCounterVSTItem{p ? p->Partition : nullptr, detector});
                DetectorsVST->SetNodeVisible(row->second, true);
                any = true;
            }
        }
        if (any) {
            DetectorsVST->SetNodeVisible(root, true);
            DetectorsVST->expandAll();
            DetectorsVST->header()->resizeSections(QHeaderView::ResizeToContents);
        }
    } catch (...) {
        // The update state is ended before the error is passed on, or the tree would no longer
        // redraw.
        DetectorsVST->EndUpdate();
        throw;
    }
    DetectorsVST->EndUpdate();
    // A tree filled again (another site, a reconnect) keeps the mode's check boxes.
    ApplyModeToTree();
}

// Collects the ticked detectors once each and sends a single query for them. Selection errors are
// thrown before the server is asked, and query then stays null.
void TQZFaceCounterQueryFrame::RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                                        IQZEventQueryPtr& query) {
    query = nullptr;
    std::vector<TGUID> ids;
    std::set<TGUID, TQZGuidLess> seen;
    bool partitionSelected = false, anyPartition = false;
    for (PVirtualNode node = DetectorsVST->GetFirst(); node; node = DetectorsVST->GetNext(node)) {
        const TQZFaceCounterVSTItem* item = GetVSTRecord<TQZFaceCounterVSTItem>(node);
        if (!item) continue;
        if (item->Partition && !item->Detector) anyPartition = true;
        // Mixed rows pass this test too. That is how the detectors are found in the comparison
        // modes, where they have no box and are mixed under a ticked parent.
        if (node->CheckState == csUncheckedNormal) continue;
        // A detector under several partitions is asked for once.
        if (item->Detector && seen.insert(item->Detector->GetID()).second)
            ids.push_back(item->Detector->GetID());
        // This holds for partition rows and for detector rows below a partition, but not for
        // detectors directly under the root.
        if (item->Partition) partitionSelected = true;
    }
    // A partition is demanded only if the site has one; otherwise detectors that stand directly
    // under the root can still be compared.
    if (Mode() != fmSummary && !partitionSelected && anyPartition)
        throw EQZFaceCounterEvents("No partition has been selected.");
    if (ids.empty()) throw EQZFaceCounterEvents("No detector has been selected.");
    GetSiteComponentAs<TQZClientEventQueryManager>(site, "EventQueryManager")
        ->QueryFaceCounter(params, ids, query);
}

void TQZFaceCounterQueryFrame::ShowResult(const IQZEventQueryPtr& query) {
    // The lists are emptied before the check for a missing result, so no events of an earlier
    // query are left behind.
    DetectorEvents.clear();
    PartitionEvents.clear();
    TQZEventListPtr list = query ? query->GetEventList() : nullptr;
    if (!list) return;
    for (const IQZEventPtr& event : list->ValuesToArray()) {
        if (!event) continue;
        const TGUID detector = event->GetDetectorID();
        DetectorEvents[detector].push_back(event);
        // An event counts for every partition of its detector: with a detector in two partitions
        // it is put in both lists, so partition counts can add up to more than the total. A
        // detector the maps don't know still gets its own list.
        if (auto partitions = DetectorPartitions.find(detector); partitions != DetectorPartitions.end())
            for (const TGUID& partition : partitions->second)
                PartitionEvents[partition].push_back(event);
    }
    // The sort is stable, so events with the same time keep the order the result list gave them.
    auto byTime = [](const IQZEventPtr& a, const IQZEventPtr& b) {
        return a->GetEventTime() < b->GetEventTime();
    };
    for (auto* map : {&DetectorEvents, &PartitionEvents})
        for (auto& [id, events] : *map)
            std::stable_sort(events.begin(), events.end(), byTime);
}

void TQZFaceCounterQueryFrame::ShowChart(const IQZEventQueryPtr& query) {
    // Any error (a 16th series among them) is shown and ends the drawing.
    try {
        DrawCharts(query);
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

// Counts all events once for the summary and draws its four charts in every mode. In the
// comparison modes it then counts each partition or detector separately and draws one chart pair
// per gender choice and per age group.
void TQZFaceCounterQueryFrame::DrawCharts(const IQZEventQueryPtr& query) {
    if (!query) return;
    const TMode mode = Mode();
    DiagramPageList->setCurrentWidget(mode == fmSummary ? SummaryPage : ComparePage);
    const std::vector<int32_t> limits = AgeLimits();
    const std::vector<std::string> groupNames = FaceAgeGroupNames(limits);
    const size_t groups = groupNames.size();
    // A negative bucket count is raised to 0, because n is later converted to an unsigned vector
    // size, where -1 would become huge.
    const int32_t n = std::max(GetBucketCount(query), 0);
    const int64_t r = GetResolution();
    const TUTCTime start = query->GetStartTime(), end = query->GetEndTime();
    TQZEventListPtr list = query->GetEventList();
    const std::vector<IQZEventPtr> events = list ? list->ValuesToArray() : std::vector<IQZEventPtr>{};

    // The totals are kept between drawings, so they are reset here; otherwise each redraw after an
    // age edit would add to them. The captions stay.
    for (TQZSummaryVSTItem& row : Summary) {
        row.Count = 0;
        row.Age = {};
    }
    // Takes every entry of the result, with or without gender data, so the male and female rows
    // can add up to less than the total.
    Summary[kTotalRow].Count = int64_t(events.size());
    // Adds a list of events to counts. With summary set it also adds to the table rows, which is
    // done only for the pass over the whole result; the comparison passes leave it off, or the
    // same events would be counted there again. For example, a man of 34 in bucket 2, with limits
    // 18, 30 and 50, raises All[2], Ages[2][2] and Male[2], and in the summary pass the male count
    // and both average ages.
    auto count = [&](const std::vector<IQZEventPtr>& items, TCounts& counts, bool summary) {
        for (const IQZEventPtr& event : items) {
            if (!event) continue;
            const int32_t b = BucketIndex(event->GetEventTime(), start, end, r);
            // An event outside the buckets is left out of the charts' vectors but still counts in
            // the table rows. The test also guards every index below.
            const bool inside = b >= 0 && b < n;
            if (inside) ++counts.All[size_t(b)];
            int32_t age = 0, gender = 0;
            bool hasInfo = false;
            FaceData(event, age, gender, hasInfo);
            // An event without info has been counted in All and has nothing more to add.
            if (!hasInfo) continue;
            const int32_t group = FaceAgeGroupIndex(limits, age);
            // Unknown ages belong to no group and stay out of the averages, which they would
            // otherwise pull towards 0.
            if (group >= 0) {
                if (summary) Summary[kTotalRow].Age.Add(age);
                if (inside) ++counts.Ages[size_t(group)][size_t(b)];
            }
            const int row = gender == ZUV_GENDER_MALE     ? kMaleRow
                            : gender == ZUV_GENDER_FEMALE ? kFemaleRow
                                                          : -1;
            // An unidentified gender ends here; the event remains in the total and, if its age is
            // known, in the age groups.
            if (row < 0) continue;
            if (inside) ++(row == kMaleRow ? counts.Male : counts.Female)[size_t(b)];
            if (!summary) continue;
            ++Summary[size_t(row)].Count;
            if (group >= 0) Summary[size_t(row)].Age.Add(age);
        }
    };
    TCounts total(size_t(n), groups);
    count(events, total, true);

    // This comes after the counting, because the table computes its texts from Summary and the
    // column widths depend on them.
    SummaryVST->header()->resizeSections(QHeaderView::ResizeToContents);
    SummaryVST->setVisible(true);
    SummaryVST->viewport()->update();

    SummaryGenderTimeChart->ClearChart();
    SummaryGenderTimeChart->SetCaption(ChartIntervalCaption("Gender Statistics", start, end));
    const int totalSeries = SummaryGenderTimeChart->AddSeries("Total");
    const int maleSeries = SummaryGenderTimeChart->AddSeries("Male");
    const int femaleSeries = SummaryGenderTimeChart->AddSeries("Female");
    // Each series receives exactly n values, empty buckets included as zeros, so that values and
    // axis labels line up.
    for (size_t b = 0; b < size_t(n); ++b) {
        SummaryGenderTimeChart->AddValue(totalSeries, double(total.All[b]));
        SummaryGenderTimeChart->AddValue(maleSeries, double(total.Male[b]));
        SummaryGenderTimeChart->AddValue(femaleSeries, double(total.Female[b]));
    }
    LabelChartFaceCounterQueryFrame(SummaryGenderTimeChart, n, start, end, r);
    SummaryGenderRoundChart->ClearChart();
    // The slices come from the table rows, so the pie always agrees with the counts shown above
    // it. Events of unidentified gender have no slice.
    SummaryGenderRoundChart->AddValue(-1, "Male", double(Summary[kMaleRow].Count));
    SummaryGenderRoundChart->AddValue(-1, "Female", double(Summary[kFemaleRow].Count));

    SummaryAgeTimeChart->ClearChart();
    SummaryAgeTimeChart->SetCaption(ChartIntervalCaption("Age Statistics", start, end));
    SummaryAgeRoundChart->ClearChart();
    // One series and one slice per age group, in the order of the limits; the slice is the sum of
    // the group's buckets.
    for (size_t g = 0; g < groups; ++g) {
        const int series = SummaryAgeTimeChart->AddSeries(groupNames[g]);
        for (int64_t v : total.Ages[g])
            SummaryAgeTimeChart->AddValue(series, double(v));
        SummaryAgeRoundChart->AddValue(-1, groupNames[g], double(Sum(total.Ages[g])));
    }
    LabelChartFaceCounterQueryFrame(SummaryAgeTimeChart, n, start, end, r);
    for (TQZBaseChart* chart : std::initializer_list<TQZBaseChart*>{
             SummaryGenderTimeChart, SummaryGenderRoundChart, SummaryAgeTimeChart, SummaryAgeRoundChart})
        chart->Repaint();
    // The comparison page is left untouched in summary mode, as it is not the page on show.
    if (mode == fmSummary) return;

    // The sets are rebuilt only when the number of groups changes. If a limit merely moves, say
    // from 30 to 35, the same charts are kept, since draw renews captions and values anyway.
    // Deleting Panel also deletes the two charts inside it and takes the set out of the layout.
    if (AgeSets.size() != groups) {
        for (TCompareSet& set : AgeSets)
            delete set.Panel;
        AgeSets.clear();
        for (size_t g = 0; g < groups; ++g)
            AgeSets.push_back(MakeSet(m_ageLayout));
    }
    // The compared items: partitions or detectors, each with its events.
    const auto& itemEvents = mode == fmPartitionCompare ? PartitionEvents : DetectorEvents;
    const auto& itemNames = mode == fmPartitionCompare ? PartitionNames : DetectorNames;
    // names and counts run in parallel: entry i of both belongs to the same partition or detector.
    std::vector<std::string> names;
    std::vector<TCounts> counts;
    for (const auto& [id, items] : itemEvents) {
        auto name = itemNames.find(id);
        // An ID without a known name is still compared, under an empty name.
        names.push_back(name == itemNames.end() ? std::string() : name->second);
        counts.emplace_back(size_t(n), groups);
        count(items, counts.back(), false);
    }
    // Draws one chart pair across all compared items. pick selects the vector to show from an
    // item's counts, so the same code serves total, gender and age group.
    auto draw = [&](TCompareSet& set, const std::string& caption, auto pick) {
        set.Line->ClearChart();
        set.Line->SetCaption(ChartIntervalCaption(caption, start, end));
        set.Round->ClearChart();
        set.Round->SetCaption(caption);
        for (size_t i = 0; i < names.size(); ++i) {
            const std::vector<int64_t>& values = pick(counts[i]);
            const int series = set.Line->AddSeries(names[i]);
            for (int64_t v : values)
                set.Line->AddValue(series, double(v));
            // An item without events keeps its line at zero but gets no slice in the round chart.
            if (const int64_t sum = Sum(values); sum > 0) set.Round->AddValue(-1, names[i], double(sum));
        }
        LabelChartFaceCounterQueryFrame(set.Line, n, start, end, r);
        set.Line->Repaint();
        set.Round->Repaint();
    };
    // The return type is written out as a reference, so that choosing a vector does not copy it.
    draw(GenderSets[0], "Total", [](const TCounts& c) -> const std::vector<int64_t>& { return c.All; });
    draw(GenderSets[1], "Males", [](const TCounts& c) -> const std::vector<int64_t>& { return c.Male; });
    draw(GenderSets[2], "Females", [](const TCounts& c) -> const std::vector<int64_t>& { return c.Female; });
    // Each group goes to the set with the same index, which the rebuild above guarantees to exist.
    // A caption reads, for example, "Age Group (18-30)".
    for (size_t g = 0; g < groups; ++g)
        draw(AgeSets[g], "Age Group (" + groupNames[g] + ")",
             [g](const TCounts& c) -> const std::vector<int64_t>& { return c.Ages[g]; });
    // The wheel over any chart scrolls its box (installing again only moves the filter to the front).
    for (QScrollArea* box : {CompareGenderScrollBox, CompareAgeScrollBox})
        for (QWidget* widget : box->viewport()->findChildren<QWidget*>())
            widget->installEventFilter(this);
}

// Computes a cell of the summary table from the current totals at the moment it is painted. A
// value that would need a division by zero is shown as blank.
std::string TQZFaceCounterQueryFrame::SummaryVSTGetText(int32_t row, int column) {
    // The negative case is tested first, because the cast to an unsigned size would turn it into a
    // huge number.
    if (row < 0 || size_t(row) >= Summary.size()) return {};
    const TQZSummaryVSTItem& item = Summary[size_t(row)];
    switch (column) {
    case 0:
        return item.Caption;
    case 1: {
        const int64_t total = Summary[kTotalRow].Count;
        // With 25 male events out of 200 the share reads "12.50 %".
        return total > 0 ? Format("%.2f %%", {double(item.Count) * 100.0 / double(total)}) : std::string();
    }
    case 2:
        return std::to_string(item.Count);
    case 3:
        // Shown as a whole number, with ties going to the even one: an average of 32.5 reads "32".
        // Without any known age the cell is blank.
        return item.Age.Count > 0 ? std::to_string(int64_t(std::nearbyint(item.Age.Average))) : std::string();
    case 4: {
        if (!QueryResult) return {};
        // The span is in milliseconds and 3600000 of them make an hour: 48 events in a day of
        // 86400000 ms give "2.00". The whole query interval counts, not just the hours with
        // events.
        const int64_t span = QueryResult->GetEndTime() - QueryResult->GetStartTime();
        return span > 0 ? Format("%.2f", {double(item.Count) * 3600000.0 / double(span)}) : std::string();
    }
    default:
        return {};
    }
}

// Reads the limits from the list rows at every drawing, so an edited list takes effect without
// being copied anywhere else.
std::vector<int32_t> TQZFaceCounterQueryFrame::AgeLimits() {
    std::vector<int32_t> limits;
    for (PVirtualNode node = AgeGroupsVST->GetFirst(); node; node = AgeGroupsVST->GetNext(node))
        if (const int32_t* value = GetVSTRecord<int32_t>(node)) limits.push_back(*value);
    // The groups need ascending limits whatever order the header shows.
    std::stable_sort(limits.begin(), limits.end());
    return limits;
}

void TQZFaceCounterQueryFrame::AgeGroupsVSTEdited() {
    AgeGroupsVST->header()->resizeSections(QHeaderView::ResizeToContents);
    // If the header has no sort column, the only column is used, so that a new or changed limit
    // still moves to its place.
    const int column = AgeGroupsVST->SortColumn() >= 0 ? AgeGroupsVST->SortColumn() : 0;
    AgeGroupsVST->SortTree(column, AgeGroupsVST->SortDirection());
    // Only the drawing is repeated; the events already fetched are grouped by the new limits.
    if (QueryResult) ShowChart(QueryResult);
}

// Takes over the text of an edited row: empty text deletes the row, a number replaces the limit.
// In each case the list is sorted and the charts are drawn again.
void TQZFaceCounterQueryFrame::AgeGroupsVSTNewText(PVirtualNode node, const std::string& text) {
    if (int32_t* value = GetVSTRecord<int32_t>(node)) {
        if (text.empty())
            AgeGroupsVST->DeleteNode(node);
        else {
            try {
                size_t used = 0;
                // used is the number of characters read, so "30x" stops after 2 of 3 and is stored
                // as 0. Text without a number, or one too large for int, throws and gives 0 as
                // well.
                const int v = std::stoi(text, &used);
                *value = used == text.size() ? int32_t(v) : 0;
            } catch (const std::exception&) {
                *value = 0;
            }
        }
    }
    AgeGroupsVSTEdited();
}

bool TQZFaceCounterQueryFrame::AgeGroupsVSTEditNode(PVirtualNode node) {
    if (AgeGroupEditLink) AgeGroupEditLink->EndEdit(); // may sort or delete rows
    const int32_t* value = GetVSTRecord<int32_t>(node);
    if (!value || !TreeHoldsNode(AgeGroupsVST, node)) return false;
    // The flag is shared by two callbacks that run after this method has returned, hence the
    // shared pointer. It tells a finished edit with new text from one that ended without.
    auto committed = std::make_shared<bool>(false);
    auto* link = new TQZTextEditLink(
        std::to_string(*value),
        [this, committed](TQZVirtualStringTree* tree, PVirtualNode edited, int, const std::string& text) {
            *committed = true;
            // The row can have been deleted while its editor was open; then only the list and the
            // charts are refreshed.
            if (TreeHoldsNode(tree, edited))
                AgeGroupsVSTNewText(edited, text);
            else
                AgeGroupsVSTEdited();
        },
        this);
    link->OnFinished = [this, committed](TQZCellEditLink*) {
        // An edit that was given up still refreshes, because the Add button has already put a row
        // with 0 into the list. After a commit this has been done, so it is not repeated.
        if (!*committed) AgeGroupsVSTEdited();
    };
    // Kept so that Add, Delete or the next edit can close this editor first.
    AgeGroupEditLink = link;
    return OpenCellEditLink(link, AgeGroupsVST, node, 0);
}

// Handles the wheel over the comparison charts and the keys and clicks of the age list; the rest
// goes to the base class. The filter is on the age list before the constructor makes the scroll
// boxes, hence the null test on box.
bool TQZFaceCounterQueryFrame::eventFilter(QObject* watched, QEvent* event) {
    // The scroll boxes' viewports and every widget inside them (the charts would take the wheel) are watched.
    for (QScrollArea* box : {CompareGenderScrollBox, CompareAgeScrollBox})
        if (box && event->type() == QEvent::Wheel && watched->isWidgetType() &&
            (watched == box->viewport() || box->viewport()->isAncestorOf(static_cast<QWidget*>(watched)))) {
            QScrollBar* bar = box->verticalScrollBar();
            // A turn away from the user gives a positive delta, usually 120 per notch, and so
            // lowers the bar value and scrolls up. Returning true keeps the chart under the
            // pointer from using the wheel as well.
            bar->setValue(bar->value() - static_cast<QWheelEvent*>(event)->angleDelta().y());
            return true;
        }
    if (watched == AgeGroupsVST && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Insert) {
            AgeGroupAddButtonClick();
            return true;
        }
        if (key == Qt::Key_Delete) {
            AgeGroupDeleteButtonClick();
            return true;
        }
    } else if (watched == AgeGroupsVST->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // A click on a row edits it (Shift and Ctrl clicks only select).
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The click position is relative to the viewport. A click below the last row finds no node
        // and opens no editor.
        PVirtualNode node = AgeGroupsVST->GetNodeAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && node &&
            !(mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
            QMetaObject::invokeMethod(
                this,
                [this, node] {
                    // The call is queued so that the tree finishes its own handling of the click
                    // before an editor opens. The row may be gone by then, so it is looked up
                    // again before use.
                    if (TreeHoldsNode(AgeGroupsVST, node)) AgeGroupsVSTEditNode(node);
                },
                Qt::QueuedConnection);
    }
    return TQZBaseEventQueryFrame::eventFilter(watched, event);
}

void TQZFaceCounterQueryFrame::AgeGroupAddButtonClick() {
    // Text still being typed in another row is committed first, as that can sort or delete rows.
    if (AgeGroupEditLink) AgeGroupEditLink->EndEdit();
    // The new row starts with 0 and counts as a limit until it is edited. This harms no group:
    // with 0, 18, 30 and 50, age 5 passes the 0 and falls under "0-18", while "0-0" stays empty.
    PVirtualNode node = InsertVSTNode(AgeGroupsVST, nullptr, amAddChildLast, int32_t(0));
    AgeGroupsVST->selectionModel()->clearSelection();
    AgeGroupsVST->SetSelected(node, true);
    AgeGroupsVST->SetFocusedNode(node);
    AgeGroupsVSTEditNode(node);
}

void TQZFaceCounterQueryFrame::AgeGroupDeleteButtonClick() {
    // Here the open editor is cancelled, not committed, since its row may be among those to be
    // deleted.
    if (AgeGroupEditLink) AgeGroupEditLink->CancelEdit();
    // The rows are gathered before any is deleted, because deleting during the walk would leave
    // GetNext with a row that is gone.
    std::vector<PVirtualNode> doomed;
    for (PVirtualNode node = AgeGroupsVST->GetFirst(); node; node = AgeGroupsVST->GetNext(node))
        if (AgeGroupsVST->Selected(node)) doomed.push_back(node);
    // Without a selection, the focused row is deleted instead.
    if (doomed.empty() && AgeGroupsVST->FocusedNode()) doomed.push_back(AgeGroupsVST->FocusedNode());
    for (PVirtualNode node : doomed)
        AgeGroupsVST->DeleteNode(node);
    // Removing rows does not disturb the order of the others, so a redraw is enough and no sort is
    // needed.
    if (QueryResult) ShowChart(QueryResult);
}

void TQZFaceCounterQueryFrame::ClearResult() {
    TQZBaseEventQueryFrame::ClearResult();
    SummaryVST->setVisible(false);
    // The charts keep their contents but are no longer visible; the next drawing clears each of
    // them before filling it.
    DiagramPageList->setCurrentWidget(EmptyPage);
}

#include "moc_QZFaceCounterQueryFrame.cpp"
