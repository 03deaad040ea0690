/*
 * Runs a face query over the ticked trackers and shows the result twice, as list rows and as
 * pictures. FillDetectorTree offers the trackers, RunQuery turns ticks and filter boxes into one
 * server query, and ShowResult fills the list and makes a new picture browser on the same event
 * list. A selection on either side is passed to the other through the event itself. The browser
 * and the empty-panel painter take turns on one screen panel: the painter releases it before a
 * browser is made and gets it back once the browser is gone.
 */
#include "search/QZFaceBrowserQueryFrame.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

#include "shell/events/QZMainFormCommon.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "sitecomponents/QZGenderNames.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZVirtualTreeUtils.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"

// Rounding goes to the nearest second with ties to the even one: 1500 ms and 2500 ms both give
// "2". A short positive time such as 400 ms gives "0", which keeps it apart from the empty text
// for no time.
std::string FrontalTimeText(int64_t ms) {
    if (ms <= 0) return {};
    return std::to_string(int64_t(std::nearbyint(double(ms) / 1000.0)));
}

TQZFaceBrowserQueryFrame::TQZFaceBrowserQueryFrame(const std::string& caption, QWidget* parent)
    : TQZBaseEventQueryFrame(caption, parent) {
    DetectorsVST = new TQZVirtualStringTree;
    for (const char* column : {"Detector Name", "Description"})
        DetectorsVST->AddColumn({column, 150, 10, kDefaultColumnOptions, 0x00FFFFFF});
    DetectorsVST->SetHeaderVisible(true);
    DetectorsVST->OnChecking = &TQZVirtualTreeEvents::VSTChecking;
    DetectorsVST->OnChecked = &TQZVirtualTreeEvents::VSTChecked;
    // The row record is just a detector pointer, and a null one marks the root row. A null record
    // is another case, a row without data, and leaves the text alone.
    DetectorsVST->OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        const IQZAlarmDetectorPtr* item = GetVSTRecord<IQZAlarmDetectorPtr>(node);
        if (!item) return;
        if (!*item)
            text = column == 0 ? "Face Counter detectors" : "";
        else
            text = column == 0 ? (*item)->GetDisplayName() : (*item)->GetDescription();
    };
    DetectorsVST->OnPaintText = [](TQZVirtualStringTree*, PVirtualNode node, int, QFont& font) {
        if (const IQZAlarmDetectorPtr* item = GetVSTRecord<IQZAlarmDetectorPtr>(node); item && !*item)
            font.setBold(true);
    };
    InitVirtualTree(DetectorsVST, int(sizeof(IQZAlarmDetectorPtr)));

    AlarmEventsVST = new TQZVirtualStringTree;
    InitAlarmEventsVST(AlarmEventsVST);
    for (int column : {6, 5, 3})
        HideTreeColumn(AlarmEventsVST, column);
    // The indexes returned here are kept because the text callback below tells the added columns
    // from the shared ones by comparing with them.
    GenderColumn = AlarmEventsVST->AddColumn({"Gender", 100, 50, kDefaultColumnOptions, 0x00FFFFFF});
    AgeColumn = AlarmEventsVST->AddColumn({"Age", 100, 50, kDefaultColumnOptions, 0x00FFFFFF});
    FrontalTimeColumn =
        AlarmEventsVST->AddColumn({"Frontal time", 100, 50, kDefaultColumnOptions, 0x00FFFFFF});
    // The handler set by InitAlarmEventsVST is copied before it is replaced, so the new one can
    // pass all other columns on to it. Capturing the member itself would make the new handler call
    // itself.
    auto shared = AlarmEventsVST->OnGetText;
    AlarmEventsVST->OnGetText = [this, shared](TQZVirtualStringTree* tree, PVirtualNode node, int column,
                                               std::string& text) {
        if (column == GenderColumn || column == AgeColumn || column == FrontalTimeColumn)
            text = FaceColumnText(node, column);
        else if (shared)
            shared(tree, node, column, text);
    };
    connect(AlarmEventsVST, &QAbstractItemView::pressed, this,
            [this](const QModelIndex& index) { AlarmEventsVSTMouseDown(AlarmEventsVST->NodeOf(index)); });

    ThumbnailScreenPanel = new TQZScreenPanel;
    // The painter is made first, since ShowResult and ClearResult call it without a null check.
    EmptyPanel = std::make_unique<TQZEmptyThumbnailPanel>(ThumbnailScreenPanel);
    BuildQueryLayout(DetectorsVST, ThumbnailScreenPanel, AlarmEventsVST, {.LeftStretch = 0});

    ExportAction = new QAction("Export", MainActionList);
    connect(ExportAction, &QAction::triggered, this, [this] { ExportActionExecute(); });
    AddActionButton(ExportAction, kButtonKeepHandler | kButtonSeparator);
    // RunQuery works with the index, so the order of the entries matters: 0 both, 1 male, 2
    // female.
    GenderCombo = AddComboBox({"Male and Female", "Male", "Female"}, 0, 125, kComboSeparator);
    // Each age box follows its label, as it is read: "Min Age: [0]".
    QLabel* minAgeLabel = AddLabel("Min Age:", nullptr, 0);
    MinAgeEdit = AddSpinEditWithValue(0, 50, 0);
    MinAgeEdit->setRange(0, 99);
    MinAgeEdit->setValue(0);
    minAgeLabel->setBuddy(MinAgeEdit);
    AddSeparator(8);
    QLabel* maxAgeLabel = AddLabel("Max Age:", nullptr, 0);
    MaxAgeEdit = AddSpinEditWithValue(99, 50, 0);
    MaxAgeEdit->setRange(0, 99);
    // The value is set again after the range, so whatever range the helper gave the box cannot
    // leave a different start value.
    MaxAgeEdit->setValue(99);
    maxAgeLabel->setBuddy(MaxAgeEdit);
    AddSeparator(8);
    AgeDataCombo = AddComboBox({"Show events without age data", "Hide events without age data"}, 0, 200,
                               kComboSeparator);
}

TQZFaceBrowserQueryFrame::~TQZFaceBrowserQueryFrame() {
    // The browser goes before the painter, as both work on the same panel. Left to the member
    // order, the painter would go first, because it is declared after the browser.
    Thumbnails.reset();
    EmptyPanel.reset();
}

void TQZFaceBrowserQueryFrame::FillDetectorTree(const IQZSiteConnectionPtr& site) {
    auto alarms = GetSiteComponentAs<TQZClientAlarmManager>(site, "AlarmManager");
    alarms->LoadDetectors(false);
    DetectorsVST->BeginUpdate();
    try {
        DetectorsVST->Clear();
        PVirtualNode root =
            InsertVSTCheckNode(DetectorsVST, false, nullptr, amAddChildLast, IQZAlarmDetectorPtr{});
        DetectorsVST->SetNodeVisible(root, false);
        // Both class spellings are asked for, so trackers that report either one are listed.
        const TQZAlarmDetectorArray detectors =
            alarms->GetDetectorsOfClasses({"AlaramDetectorFaceTracker", "AlarmDetectorFaceTracker"});
        // A single tracker is ticked, so a query can run at once.
        for (const IQZAlarmDetectorPtr& detector : detectors)
            InsertVSTCheckNode(DetectorsVST, detectors.size() == 1, root, amAddChildLast, detector);
        if (!detectors.empty()) {
            DetectorsVST->SetNodeVisible(root, true);
            DetectorsVST->expandAll();
            DetectorsVST->header()->resizeSections(QHeaderView::ResizeToContents);
        }
    } catch (...) {
        // The tree must leave its update state even when the fill fails, before the error goes on
        // to the caller.
        DetectorsVST->EndUpdate();
        throw;
    }
    DetectorsVST->EndUpdate();
}

void TQZFaceBrowserQueryFrame::RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                                        IQZEventQueryPtr& query) {
    // Cleared first, so a throw below leaves the caller with no query rather than an earlier one.
    query = nullptr;
    std::vector<TGUID> ids;
    // Every state but unchecked counts, so rows that are only mixed because the root was ticked
    // are queried too. The root itself has no detector and is passed over.
    for (PVirtualNode node = DetectorsVST->GetFirst(); node; node = DetectorsVST->GetNext(node))
        if (const IQZAlarmDetectorPtr* item = GetVSTRecord<IQZAlarmDetectorPtr>(node);
            item && *item && node->CheckState != csUncheckedNormal)
            ids.push_back((*item)->GetID());
    if (ids.empty()) throw EQZFaceBrowserEvents("No detector has been selected.");
    const int gender = GenderCombo->currentIndex();
    // The two gender flags come from the combo index: 0 gives true and true, 1 gives true and
    // false, 2 gives false and true. They can't both be false.
    GetSiteComponentAs<TQZClientEventQueryManager>(site, "EventQueryManager")
        ->QueryFaceCounterFiltered(params, ids, gender != 2, gender != 1, MinAgeEdit->value(),
                                   MaxAgeEdit->value(), AgeDataCombo->currentIndex() == 0, query);
}

void TQZFaceBrowserQueryFrame::ShowResult(const IQZEventQueryPtr& query) {
    if (!query) return;
    FillEventList(AlarmEventsVST, query);
    // The old browser is dropped and the painter releases the panel before the new browser is made
    // on it.
    Thumbnails.reset();
    EmptyPanel->Release();
    // No DirectX manager leaves directX null, and the browser is still created with it.
    TQZDirectX* directX = QZDirectXManager ? QZDirectXManager->Primary : nullptr;
    Thumbnails = std::make_unique<TQZThumbnails>(
        directX, [this](int32_t index) { SelectEventRow(index); }, nullptr, ThumbnailScreenPanel);
    Thumbnails->SetSource(query->GetEventList());
}

std::string TQZFaceBrowserQueryFrame::FaceColumnText(PVirtualNode node, int column) {
    const IQZEventPtr event = EventOfRow(node);
    const IQZDataPtr info = event ? event->GetEventInfo() : nullptr;
    // Gender is settled before the test for missing info, so an event without info shows the name
    // for an unidentified gender, while age and frontal time stay blank.
    if (column == GenderColumn)
        return GetGenderName(info && info->Exists("Gender")
                                 ? info->GetEnumSafe("Gender", TypeInfo_TIFTGender, ZUV_GENDER_UNIDENTIFIED)
                                 : ZUV_GENDER_UNIDENTIFIED);
    if (!info) return {};
    if (column == AgeColumn) {
        // An age stored with another type than integer reads as 0, and 0 or less is shown as
        // blank.
        const int32_t age = info->Exists("Age") && info->GetDataTypeByName("Age") == dtInteger
                                ? info->GetInteger("Age", 0)
                                : 0;
        return age > 0 ? std::to_string(age) : std::string();
    }
    if (column == FrontalTimeColumn && info->Exists("FrontalTime")) {
        // The value is accepted in two integer widths; the getter has to match the stored type,
        // and any other type gives a blank cell.
        switch (info->GetDataTypeByName("FrontalTime")) {
        case dtInt64:
            return FrontalTimeText(info->GetInt64("FrontalTime", 0));
        case dtInteger:
            return FrontalTimeText(info->GetInteger("FrontalTime", 0));
        default:
            return {};
        }
    }
    return {};
}

void TQZFaceBrowserQueryFrame::AlarmEventsVSTMouseDown(PVirtualNode node) {
    if (!Thumbnails) return;
    const IQZEventPtr event = EventOfRow(node);
    TQZEventListPtr list = QueryResult ? QueryResult->GetEventList() : nullptr;
    // The index is looked up through the event, not taken from the row position, because the rows
    // need not stand in list order. Without an event or a result, -1 is passed.
    Thumbnails->SelectEvent(event && list ? list->IndexOfValue(event) : -1);
}

void TQZFaceBrowserQueryFrame::SelectEventRow(int32_t index) {
    TQZEventListPtr list = QueryResult ? QueryResult->GetEventList() : nullptr;
    // The index comes from the browser, so it is checked against the current list before use.
    if (!list || index < 0 || index >= list->GetCount()) return;
    const IQZEventPtr event = list->GetValue(index);
    SelectRowOfEvent(AlarmEventsVST, event, QAbstractItemView::PositionAtCenter);
}

void TQZFaceBrowserQueryFrame::ClearResult() {
    TQZBaseEventQueryFrame::ClearResult();
    AlarmEventsVST->Clear();
    // The browser must be gone before the painter takes the panel back.
    Thumbnails.reset();
    EmptyPanel->Restore();
}

void TQZFaceBrowserQueryFrame::DoDeactivate() {
    TQZBaseEventQueryFrame::DoDeactivate();
    // There is a browser only while a result is shown, hence the test.
    if (Thumbnails) Thumbnails->PageLeft();
}

void TQZFaceBrowserQueryFrame::ExportActionExecute() {
    ExportList(AlarmEventsVST, nullptr, this);
}

#include "moc_QZFaceBrowserQueryFrame.cpp"
