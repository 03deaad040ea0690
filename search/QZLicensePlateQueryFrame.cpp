/*
 * Lets the user query a site's licence plate events and shows them as a list and a line chart.
 * FillDetectorTree loads the detectors and plate groups of a site; RunQuery turns the ticked
 * detectors, the plate text and the chosen group into a query. ShowResult then fills the list and
 * hides rows that do not match the plate text, while ShowChart counts the events per time bucket.
 * The text a query ran with is kept in QueryFilterText, so the chart caption goes on naming it
 * while the user types a new one. The plate columns are found by the indexes stored in the
 * constructor, which cell text, painting and export share.
 */
#include "search/QZLicensePlateQueryFrame.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "analytics/QZPlateRecogCommon.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZDebugLog.h"
#include "foundation/qt/QZQtText.h"
#include "shell/events/QZMainFormCommon.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "sitecomponents/QZClientPlateRecogManager.h"
#include "sitecomponents/QZEventInfoParsers.h"
#include "sitecomponents/QZSiteComponents.h"
#include "search/QZLPRListEditorDialog.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualStringTree.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

// DetectorsVSTPaintText: the root row in bold.
class TDetectorsDelegate : public QStyledItemDelegate {
  public:
    explicit TDetectorsDelegate(TQZVirtualStringTree* tree) : QStyledItemDelegate(tree), m_tree(tree) {}

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base call fills the option, font included, from the model, so the bold flag has to
        // be set after it.
        QStyledItemDelegate::initStyleOption(option, index);
        const TQZLPRDetectorVSTItem* item = GetVSTRecord<TQZLPRDetectorVSTItem>(m_tree->NodeOf(index));
        if (item && !item->Detector) option->font.setBold(true);
    }

  private:
    TQZVirtualStringTree* m_tree;
};

// Gives null for a node without an item and for an item without an event, so callers need only one
// test.
IQZDataPtr EventInfoOf(PVirtualNode node) {
    const TEventVSTItem* item = GetEventVSTItem(node);
    return item && item->Event ? item->Event->GetEventInfo() : nullptr;
}

// The colour name of "PlateColors"/<name>/"ColorName"; empty without "PlateColors".
std::string PlateColorName(const IQZDataPtr& info, const char* name) {
    const IQZDataPtr colors = info ? QZAlarmRead::Tree(*info, "PlateColors") : nullptr;
    if (!colors) return {};
    // A missing colour entry still goes through LoadLPRColorName as lprUnknown; only a missing
    // "PlateColors" returns early with empty text.
    const IQZDataPtr colour = QZAlarmRead::Tree(*colors, name);
    return LoadLPRColorName(colour ? QZAlarmRead::Enum(*colour, "ColorName", TypeInfo_TQZLPRColor, lprUnknown)
                                   : lprUnknown);
}

} // namespace

TQZLicensePlateQueryFrame::TQZLicensePlateQueryFrame(const std::string& caption, QWidget* parent)
    : TQZBaseEventQueryFrame(caption, parent) {
    DetectorsVST = new TQZVirtualStringTree;
    DetectorsVST->setObjectName("DetectorsVST");
    for (const char* column : {"Detector Name", "Description"})
        DetectorsVST->AddColumn({column, 150, 10, kDefaultColumnOptions, 0x00FFFFFF});
    DetectorsVST->SetHeaderVisible(true);
    DetectorsVST->OnChecking = &TQZVirtualTreeEvents::VSTChecking;
    DetectorsVST->OnChecked = &TQZVirtualTreeEvents::VSTChecked;
    DetectorsVST->OnGetText = [this](TQZVirtualStringTree* tree, PVirtualNode node, int column,
                                     std::string& text) { DetectorsVSTGetText(tree, node, column, text); };
    // The record size must be that of the type which FillDetectorTree inserts and GetVSTRecord
    // reads back.
    InitVirtualTree(DetectorsVST, int(sizeof(TQZLPRDetectorVSTItem)));
    DetectorsVST->setItemDelegate(new TDetectorsDelegate(DetectorsVST));

    // The event list: the shared one without message, state and location, with the plate columns.
    AlarmEventsVST = new TQZVirtualStringTree;
    AlarmEventsVST->setObjectName("AlarmEventsVST");
    AlarmEventsVST->OnGetText = [this](TQZVirtualStringTree* tree, PVirtualNode node, int column,
                                       std::string& text) {
        AlarmEventsVSTGetText(tree, node, column, text);
    };
    TQZAlarmEventsVSTEvents* events = AlarmEventsVSTEvents(AlarmEventsVST);
    // The handler reads PlateColumn through this at paint time, so it can be installed before that
    // column has been added below.
    events->OnAfterCellPaint = [this](TQZVirtualStringTree*, QPainter& painter, PVirtualNode node, int column,
                                      const QRect& cell, const QString&) {
        // AlarmEventsVSTAfterCellPaint: the plate in its colours over its cell.
        if (column != PlateColumn) return;
        const IQZDataPtr info = EventInfoOf(node);
        if (!info) return;
        // QRect's right() and bottom() name the last pixel inside, hence the + 1: a cell at left
        // 100 with width 80 has right() 179 and is passed as 180. The left edge is moved 11 pixels
        // outwards, here to 89.
        PaintLicensPlateToTreeView(painter, info,
                                   TQZRect{cell.left() - 11, cell.top(), cell.right() + 1, cell.bottom() + 1},
                                   QString());
    };
    InitAlarmEventsVST(AlarmEventsVST);
    // The index check skips a column that the shared list does not have.
    for (int column : {kAlarmColumnMessage, kAlarmColumnState, kAlarmColumnLocation})
        if (column < AlarmEventsVST->ColumnCount()) HideVSTColumn(AlarmEventsVST, column);
    constexpr TVTColumnOptions kOptions = coVisible | coResizable | coParentColor;
    PlateColumn = AddVSTColumn(AlarmEventsVST, "License plate", 100, 50, kOptions);
    GroupColumn = AddVSTColumn(AlarmEventsVST, "Group", 100, 50, kOptions);
    // Without coVisible the two colour columns start hidden; ExportRowText writes them all the
    // same.
    TextColorColumn = AddVSTColumn(AlarmEventsVST, "Text color", 100, 50, coResizable | coParentColor);
    BackgroundColorColumn =
        AddVSTColumn(AlarmEventsVST, "Background color", 100, 50, coResizable | coParentColor);

    Chart = NewEventLineChart();
    Chart->setObjectName("Chart");
    Chart->setMinimumSize(120, 80);
    BuildQueryLayout(DetectorsVST, Chart, AlarmEventsVST,
                     {.TopStretch = 1, .BottomStretch = 1, .Collapsible = false});
    // The chart stays hidden until ShowChart has data for it, and ClearResult hides it again.
    Chart->hide();

    ExportAction = new QAction("Export", MainActionList);
    connect(ExportAction, &QAction::triggered, this, [this] { ExportActionExecute(); });
    AddActionButton(ExportAction, kButtonKeepHandler | kButtonSeparator);
    CreateResolutionCombo();
    QLabel* plateLabel = AddLabel("License &plate filter:", nullptr, 0);
    PlateFilterEdit = AddEdit("", 100, kEditSeparator);
    PlateFilterEdit->setObjectName("PlateFilterEdit");
    plateLabel->setBuddy(PlateFilterEdit);
    // The option is read once, while the frame is built. When it is off, typing leaves the list
    // alone and the text takes effect with the next query and its ShowResult.
    if (QZDebugOptions.Client.RealTimeLPRQueryFilter)
        connect(PlateFilterEdit, &QLineEdit::textChanged, this, [this] { ApplyPlateFilter(); });
    QLabel* groupLabel = AddLabel("Group:", nullptr, 0);
    GroupComboBox = AddComboBox({}, -1, 200, kComboSeparator);
    GroupComboBox->setObjectName("GroupComboBox");
    groupLabel->setBuddy(GroupComboBox);
    // Until FillDetectorTree has loaded the groups this is the only entry, so a query runs without
    // a group restriction.
    GroupComboBox->addItem("(All groups)", kAllPlateGroups);
    GroupComboBox->setCurrentIndex(0);
}

void TQZLicensePlateQueryFrame::DetectorsVSTGetText(TQZVirtualStringTree*, PVirtualNode node, int column,
                                                    std::string& text) {
    const TQZLPRDetectorVSTItem* item = GetVSTRecord<TQZLPRDetectorVSTItem>(node);
    if (!item) return;
    if (!item->Detector)
        text = column == 0 ? "License plate detectors" : "";
    else
        text = column == 0   ? item->Detector->GetDisplayName()
               : column == 1 ? item->Detector->GetDescription()
                             : "";
}

// Answers the four plate columns from the event info and leaves the other columns to
// AlarmEventCellText. The text is cleared first, so an event without info shows blank plate cells.
void TQZLicensePlateQueryFrame::AlarmEventsVSTGetText(TQZVirtualStringTree*, PVirtualNode node, int column,
                                                      std::string& text) {
    TEventVSTItem* item = GetEventVSTItem(node);
    if (!item) {
        text.clear();
        return;
    }
    const IQZDataPtr info = item->Event ? item->Event->GetEventInfo() : nullptr;
    if (column == PlateColumn || column == GroupColumn || column == TextColorColumn ||
        column == BackgroundColorColumn) {
        text.clear();
        if (!info) return;
        if (column == PlateColumn) {
            text = QZAlarmRead::String(*info, "Plate");
        } else if (column == TextColorColumn) {
            text = PlateColorName(info, "FontColor");
        } else if (column == BackgroundColorColumn) {
            text = PlateColorName(info, "BackColor");
        } else {
            // The event holds only the group's index, so the name is asked from the event's own
            // site. The cell stays empty when that site is not connected or the lookup throws; the
            // exception is logged here so that it does not leave the text callback.
            try {
                const auto manager = GetConnectionManager();
                const IQZSiteConnectionPtr site =
                    manager ? manager->GetSiteConnection(item->Event->GetSiteID()) : nullptr;
                if (site && site->IsConnected())
                    text = GetSiteComponentAs<TQZClientPlateRecogManager>(site, "PlateRecogMgr")
                               ->GetGroupName(QZAlarmRead::Integer(*info, "GroupIndex", 0));
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
        return;
    }
    text = AlarmEventCellText(*item, column);
}

// An error while loading or listing the detectors reaches the caller, whereas one while loading
// the plate groups is only logged.
void TQZLicensePlateQueryFrame::FillDetectorTree(const IQZSiteConnectionPtr& site) {
    // The site's plate detectors in the detector tree.
    auto alarms = GetSiteComponentAs<TQZClientAlarmManager>(site, "AlarmManager");
    // Runs before the tree is touched: if loading throws, the old detector rows are still there.
    alarms->LoadDetectors(false);
    DetectorsVST->BeginUpdate();
    try {
        DetectorsVST->Clear();
        PVirtualNode root =
            InsertVSTCheckNode(DetectorsVST, false, nullptr, amAddChildLast, TQZLPRDetectorVSTItem{});
        // The root is hidden first and shown again only when there are detectors, so a site with
        // none shows an empty tree.
        DetectorsVST->SetNodeVisible(root, false);
        const TQZAlarmDetectorArray detectors = alarms->GetDetectorsOfClasses(
            {kLicensePlateDetectorClasses.begin(), kLicensePlateDetectorClasses.end()});
        if (!detectors.empty()) {
            // A single detector is inserted ticked, so a query can run at once; with two or more,
            // each starts unticked and the user has to choose.
            for (const IQZAlarmDetectorPtr& detector : detectors)
                InsertVSTCheckNode(DetectorsVST, detectors.size() == 1, root, amAddChildLast,
                                   TQZLPRDetectorVSTItem{detector});
            DetectorsVST->SetNodeVisible(root, true);
            DetectorsVST->expandAll();
            DetectorsVST->header()->resizeSections(QHeaderView::ResizeToContents);
        }
    } catch (...) {
        DetectorsVST->EndUpdate();
        throw;
    }
    DetectorsVST->EndUpdate();
    // 2. Only logged: the combo keeps what it had.
    try {
        auto plates = GetSiteComponentAs<TQZClientPlateRecogManager>(site, "PlateRecogMgr");
        // Groups the manager already has are used, and loading happens only when it gives null.
        // Both calls must stay ahead of clear(), otherwise a failed load would leave the combo
        // without its entries.
        IQZDataPtr groups = plates->GetLicensePlateGroups();
        if (!groups) groups = plates->LoadLicensePlateGroups();
        GroupComboBox->clear();
        GroupComboBox->addItem("(All groups)", kAllPlateGroups);
        // Appends "(No group)" and the named groups after "(All groups)", which therefore stays at
        // index 0 and is selected next; a group chosen earlier is reset.
        BuildGroupCombo(GroupComboBox, groups);
        GroupComboBox->setCurrentIndex(0);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

std::vector<TGUID> TQZLicensePlateQueryFrame::SelectedDetectorIDs() {
    std::vector<TGUID> ids;
    // Takes each node that is not plainly unchecked, which can include the root; the root has no
    // detector and is left out by the test below.
    for (PVirtualNode node : GetAllNotCheckStatedNodes(DetectorsVST, csUncheckedNormal))
        if (const TQZLPRDetectorVSTItem* item = GetVSTRecord<TQZLPRDetectorVSTItem>(node);
            item && item->Detector)
            ids.push_back(item->Detector->GetID());
    return ids;
}

IQZDataPtr TQZLicensePlateQueryFrame::BuildFilters() {
    IQZDataPtr filters = CreateQZData();
    // The text is set even when empty, unlike "Groups", which is present only for a particular
    // group.
    filters->SetString("Text", PlateFilterEdit->text().toStdString());
    if (GroupComboBox->currentIndex() >= 0) {
        const int32_t group = GroupComboBox->currentData().toInt();
        // "(No group)" has the value 0 and passes, so it is sent as a group list holding 0. "(All
        // groups)" adds no list at all.
        if (group >= 0 && group != kAllPlateGroups) filters->SetNewQZData("Groups")->AddInteger(group);
    }
    return filters;
}

void TQZLicensePlateQueryFrame::RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                                         IQZEventQueryPtr& query) {
    // Cleared first, so that a refused or failed query does not leave the caller with an earlier
    // one.
    query = nullptr;
    // The selected detectors; none is refused.
    const std::vector<TGUID> detectors = SelectedDetectorIDs();
    if (detectors.empty()) throw EQZLPEvents("No detector has been selected.");
    // The query with the plate filters.
    auto manager = GetSiteComponentAs<TQZClientEventQueryManager>(site, "EventQueryManager");
    // If this throws, QueryFilterText is not updated and still belongs to the previous query.
    manager->QueryLicensePlates(params, detectors, BuildFilters(), query);
    // The filter text this query ran with.
    QueryFilterText = PlateFilterEdit->text().toStdString();
}

// The list is filled from the member QueryResult, not from the parameter, so QueryResult must be
// set before this call. New rows are filtered by the text now in the edit.
void TQZLicensePlateQueryFrame::ShowResult(const IQZEventQueryPtr&) {
    AlarmEventsVST->BeginUpdate();
    try {
        FillEventList(AlarmEventsVST, QueryResult);
        ApplyPlateFilter();
    } catch (...) {
        AlarmEventsVST->EndUpdate();
        throw;
    }
    AlarmEventsVST->EndUpdate();
}

// Shows the rows whose plate contains the text anywhere, ignoring case: "ab1" keeps "XAB123" and
// hides "AB-123". Rows are only hidden, not removed, so a shorter text brings them back.
void TQZLicensePlateQueryFrame::ApplyPlateFilter() {
    const QString filter = PlateFilterEdit->text();
    AlarmEventsVST->BeginUpdate();
    for (PVirtualNode node = AlarmEventsVST->GetFirst(); node; node = AlarmEventsVST->GetNext(node)) {
        if (filter.isEmpty()) {
            AlarmEventsVST->SetNodeVisible(node, true);
            continue;
        }
        const IQZDataPtr info = EventInfoOf(node);
        if (!info) continue; // rows without event info keep their visibility
        AlarmEventsVST->SetNodeVisible(
            node, QText(QZAlarmRead::String(*info, "Plate")).contains(filter, Qt::CaseInsensitive));
    }
    AlarmEventsVST->EndUpdate();
}

void TQZLicensePlateQueryFrame::ShowChart(const IQZEventQueryPtr& query) {
    if (!query) return;
    // A negative count is raised to 0 for the bucket vector, and the loops over n then add no
    // values and no labels.
    const int32_t n = GetBucketCount(query);
    const int64_t r = GetResolution();
    const TUTCTime start = query->GetStartTime(), end = query->GetEndTime();
    // Every event of the result counts, also rows the plate filter hides.
    std::vector<int32_t> buckets(size_t(std::max(n, 0)), 0);
    int32_t total = 0;
    TQZEventListPtr list = query->GetEventList();
    for (const IQZEventPtr& event : list ? list->ValuesToArray() : std::vector<IQZEventPtr>{}) {
        if (!event) continue;
        // Counted before the bucket test, so the caption's total can exceed the sum of the plotted
        // values.
        ++total;
        const int32_t b = BucketIndex(event->GetEventTime(), start, end, r);
        // Keeps the index inside the vector: with n = 24 the buckets are 0 to 23, and an event
        // that falls on 24 or on -1 is not plotted.
        if (b >= 0 && b < n) ++buckets[size_t(b)];
    }
    Chart->ClearChart();
    std::string caption = Format("License Plate Events (%d)", {total});
    // Uses the text stored by RunQuery, since the edit may have changed after the query ran.
    if (!QueryFilterText.empty()) caption += "\r\n" + Format("Filter for \"%s\"", {QueryFilterText});
    Chart->SetCaption(ChartIntervalCaption(caption, start, end));
    const int series = Chart->AddSeries("License Plate");
    for (int32_t count : buckets)
        Chart->AddValue(series, double(count));
    Chart->SetLabelAxisRes(n);
    // Values were added in bucket order, so label k belongs to the k-th value.
    for (int32_t k = 0; k < n; ++k)
        Chart->SetLabel(k, BucketLabel(start, end, r, k));
    Chart->show();
    Chart->Repaint();
}

// The chart is only hidden here; its old series stay until ShowChart clears them before drawing.
void TQZLicensePlateQueryFrame::ClearResult() {
    TQZBaseEventQueryFrame::ClearResult();
    AlarmEventsVST->Clear();
    Chart->hide();
}

std::string TQZLicensePlateQueryFrame::ExportRowText(TQZVirtualStringTree* tree, PVirtualNode node) {
    std::string line;
    // A flag is used because the line itself may still be empty after the first cell: an empty
    // cell followed by "AB123" must give ";AB123".
    bool first = true;
    // Column 0 is left out of the export.
    for (int column = 1; column < tree->ColumnCount(); ++column) {
        // Hidden columns such as message, state and location are skipped, but the two colour
        // columns are written whether shown or not.
        if (!IsVSTColumnVisible(tree, column) && column != TextColorColumn && column != BackgroundColorColumn)
            continue;
        if (!first) line += ";";
        first = false;
        line += tree->Text(node, column);
    }
    return line;
}

void TQZLicensePlateQueryFrame::ExportActionExecute() {
    ExportList(
        AlarmEventsVST,
        [this](TQZVirtualStringTree* tree, PVirtualNode node) { return ExportRowText(tree, node); }, this);
}

#include "moc_QZLicensePlateQueryFrame.cpp"
