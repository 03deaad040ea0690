/*
 * Builds the storage pages of the control center, one for the whole site and one for a single
 * server, on a shared frame with buffers, summary and graph tabs. Before a page is shown, its
 * item's BeforeActivate hands the frame the current connection (and the server ID), resets what
 * belongs to another site or server, applies the rights and then loads the buffers. Clicks become
 * request objects for the storage component. After a change the buffer list is rebuilt from a
 * fresh answer, so rows are found again by buffer ID and not by pointer. The buffer and statistics
 * handlers catch exceptions themselves and show them in a box.
 */
#include "sysconfig/storage/QZStorageControlCenterItem.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <map>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/qt/QZQtText.h"
#include "sysconfig/storage/QZStorageBufferDialogs.h"
#include "uikit/QZChart.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"

namespace {

// The component that answers the buffer and statistics calls below, either for the site or on one
// server.
constexpr const char* kComponentStorageControlCenterItem = "StorageManager";
// 2^30 bytes. The server's sizes are in bytes, the dialogs' in whole GB: a typed 4 is sent as
// 4294967296. The constant is 64-bit so that such products do not overflow.
constexpr int64_t kGBStorageControlCenterItem = 1073741824;
constexpr const char* kViewBuffersRight = "AllAccess/Storage/Buffers/View";
constexpr const char* kStatisticsRightStorageControlCenterItem = "AllAccess/Storage/Statistics";
// The same two colours in two byte orders. Here the lowest byte is red, so 0x80 is a half-bright
// red and 0x8000 a half-bright green; ColorFromBGR turns them into Qt colours for the gauge.
constexpr uint32_t kMaroon = 0x80, kGreen = 0x8000; // BGR
// Alpha first, for the chart slices; not interchangeable with the BGR pair above.
constexpr uint32_t kMaroonARGB = 0xFF800000, kGreenARGB = 0xFF008000;

// The position in both tables is the numeric value of TQZStorageBufferState. A new state needs an
// entry at the same index in each table and a change of the literal 5 in the two functions that
// read them.
const char* const kStateIdentifiers[] = {"bsStarting", "bsScanning", "bsAllocating", "bsReady", "bsFault"};
const char* const kStateTexts[] = {"Starting", "Scanning", "Allocating", "Ready", "Fault"};

// Without an application object there is no style to ask, so the result is then an empty icon.
QIcon StandardIconStorageControlCenterItem(QStyle::StandardPixmap pixmap) {
    QStyle* style = qApp ? QApplication::style() : nullptr;
    return style ? style->standardIcon(pixmap) : QIcon();
}

// The layout only places the button; owner is its parent and deletes it.
QPushButton* NewButton(QWidget* owner, QHBoxLayout* bar, const char* caption, const char* name) {
    auto* button = new QPushButton(QString::fromUtf8(caption), owner);
    button->setObjectName(QString::fromUtf8(name));
    bar->addWidget(button);
    return button;
}

// The pie starts hidden and takes no room until there is data to draw. With a null owner it has no
// parent until ChartRow puts it into a layout, which must follow.
TQZChart* NewPie(QWidget* owner, const std::string& caption) {
    auto* chart = new TQZChart(owner);
    chart->SetCaption(caption);
    chart->SetChartStyle(RMC_PIE_FLAT);
    chart->SetShowLegend(true);
    chart->LegendProperties().SetAlign(RMC_LEGEND_RIGHT);
    chart->setMinimumHeight(160);
    chart->hide();
    return chart;
}

// The period row: label, 4 px, date picker, 4 px, time picker, 16 px, end label, ..., 16 px, the button.
QWidget* PeriodRow(QWidget* owner, QDateEdit*& startDate, QTimeEdit*& startTime, QDateEdit*& endDate,
                   QTimeEdit*& endTime, QPushButton*& button, const char* buttonCaption,
                   const char* buttonName) {
    // The pickers and the button go back through the reference parameters, so the caller's members
    // are valid once this returns. The row is their parent.
    auto* row = new QWidget(owner);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 4, 4, 4);
    // No automatic spacing, so that the addSpacing calls alone set the gaps.
    layout->setSpacing(0);
    // Builds one label, date and time group and names the pickers after it, as in "StartDate" and
    // "StartTime". The summary and the graph tab use the same names, so a search by object name
    // has to start at the tab, not at the frame.
    auto pair = [&](const char* caption, QDateEdit*& date, QTimeEdit*& time, const char* name) {
        auto* label = new QLabel(QString::fromUtf8(caption), row);
        date = new QDateEdit(row);
        date->setObjectName(QString::fromUtf8(name) + "Date");
        date->setCalendarPopup(true);
        time = new QTimeEdit(row);
        time->setObjectName(QString::fromUtf8(name) + "Time");
        // Hours and minutes only; seconds cannot be typed.
        time->setDisplayFormat(QStringLiteral("HH:mm"));
        // The label's "&" shortcut moves the focus to the date picker.
        label->setBuddy(date);
        layout->addWidget(label);
        layout->addSpacing(4);
        layout->addWidget(date);
        layout->addSpacing(4);
        layout->addWidget(time);
        layout->addSpacing(16);
    };
    pair("&Start date:", startDate, startTime, "Start");
    pair("&End date:", endDate, endTime, "End");
    button = new QPushButton(QString::fromUtf8(buttonCaption), row);
    button->setObjectName(QString::fromUtf8(buttonName));
    layout->addWidget(button);
    layout->addStretch(1);
    return row;
}

// Common setup of both buffer lists. rateColumn must be the column in which the frame's
// RefreshBuffers stores kPercentageRole, as that cell has no text and is painted by the delegate.
QTreeWidget* NewListStorageControlCenterItem(QWidget* owner, const QStringList& headers, int rateColumn) {
    auto* list = new QTreeWidget(owner);
    list->setHeaderLabels(headers);
    list->setColumnCount(int(headers.size()));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSortingEnabled(true);
    list->sortByColumn(0, Qt::AscendingOrder);
    // The list does not take ownership of a column delegate, so it is made the delegate's parent
    // to have it deleted.
    list->setItemDelegateForColumn(rateColumn, new TQZPercentageLineDelegate(list));
    list->setColumnWidth(0, 200);
    return list;
}

} // namespace

// Exact, case-sensitive match: "bsReady" is found at index 3 and gives the enum value 3. An
// identifier not in the table counts as a fault, so an unknown state shows up as trouble and not
// as ready.
TQZStorageBufferState StorageBufferStateFromText(const std::string& identifier) {
    for (int i = 0; i < 5; ++i)
        if (identifier == kStateIdentifiers[i]) return TQZStorageBufferState(i);
    return bsFault;
}

// A value outside 0 to 4 is shown as "Fault" instead of reading past the table.
const char* StorageBufferStateText(TQZStorageBufferState state) {
    return kStateTexts[int(state) >= 0 && int(state) < 5 ? int(state) : int(bsFault)];
}

// ---------------------------------------------------------------------------------------------------------
// Rows

bool TQZBufferVSTItem::operator<(const QTreeWidgetItem& other) const {
    // A row of another type compares as not less.
    const auto* row = dynamic_cast<const TQZBufferVSTItem*>(&other);
    // Category rows keep their place.
    if (!row || IsCategory || row->IsCategory) return false;
    // Compares the raw numbers, because the cell texts would sort "10" before "9". A row outside a
    // tree is compared by its path.
    switch (treeWidget() ? treeWidget()->sortColumn() : 0) {
    case 1:
        return Size < row->Size;
    case 2:
        return CurrentSize < row->CurrentSize;
    case 3:
        // Sorted by the text the user sees, not by the order of the enum.
        return CompareNames(StorageBufferStateText(State), StorageBufferStateText(row->State)) < 0;
    case 4:
        // Reversed on purpose of the result: an ascending sort puts the highest rate on top. The
        // other columns run from low to high.
        return Rate() > row->Rate();
    default:
        return CompareNames(QText(Path), QText(row->Path)) < 0;
    }
}

// Works as for the buffer rows, with the columns of the site list. The case numbers must follow
// the header order given in the TQZStorageFrame constructor.
bool TQZServersBufferVSTItem::operator<(const QTreeWidgetItem& other) const {
    const auto* row = dynamic_cast<const TQZServersBufferVSTItem*>(&other);
    if (!row) return false;
    switch (treeWidget() ? treeWidget()->sortColumn() : 0) {
    case 1:
        return FullSize < row->FullSize;
    case 2:
        return CurrentSize < row->CurrentSize;
    case 3:
        return BuffersCount < row->BuffersCount;
    case 4:
        return AverageSize < row->AverageSize;
    case 5:
        // Reversed as in the buffer rows, so the highest rate comes first in an ascending sort.
        return Rate() > row->Rate();
    default:
        return CompareNames(QText(ServerName), QText(row->ServerName)) < 0;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The shared frame

TQZStorageBaseFrame::TQZStorageBaseFrame(const std::string& caption, bool siteWide, QWidget* parent)
    : TQZControlFrame(caption, parent), m_siteWide(siteWide) {
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    // Image 0 is the page's own icon, a hard disk for the site and a computer for a server. The
    // order of the Add calls decides the indexes.
    CCIImageList->Add(
        StandardIconStorageControlCenterItem(siteWide ? QStyle::SP_DriveHDIcon : QStyle::SP_ComputerIcon));
    // Image 1 marks the site's master server among the per-server entries of the tree.
    CCIImageList->Add(StandardIconStorageControlCenterItem(QStyle::SP_DriveNetIcon));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Tabs = new QTabWidget(this);
    Tabs->setObjectName(QStringLiteral("Tabs"));
    layout->addWidget(Tabs);
    // Left empty here: the site and the server frame put their own list and buttons into it in
    // their constructors.
    BuffersTab = new QWidget(Tabs);
    Tabs->addTab(BuffersTab, QStringLiteral("&Buffers"));
    // Has to be built before the graph tab, because BuildGraphTab links its pickers with the
    // summary pickers created here.
    SummaryTab = BuildSummaryTab();
    Tabs->addTab(SummaryTab, QStringLiteral("Su&mmary"));
    GraphTab = BuildGraphTab();
    Tabs->addTab(GraphTab, QStringLiteral("&Graph"));
}

// Puts two charts side by side and becomes their parent through the layout, which is why they may
// be created without one.
QWidget* TQZStorageBaseFrame::ChartRow(QWidget* owner, TQZChart*& left, TQZChart*& right) {
    auto* row = new QWidget(owner);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // With an ignored width hint only the equal stretch counts, so a long legend cannot push the
    // other chart aside: a row 800 px wide gives each chart 400.
    left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    right->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    layout->addWidget(left, 1);
    layout->addWidget(right, 1);
    return row;
}

QWidget* TQZStorageBaseFrame::BuildSummaryTab() {
    auto* tab = new QWidget(Tabs);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    // Fills the four picker members and SearchButton, which is connected further down.
    layout->addWidget(PeriodRow(tab, SummaryStartDate, SummaryStartTime, SummaryEndDate, SummaryEndTime,
                                SearchButton, "Search", "SearchButton"));
    SummarySplitter = new QSplitter(Qt::Vertical, tab);
    SummaryList = new TQZSubDeviceSummaryList(m_siteWide, SummarySplitter);
    // No parent yet; ChartRow below adopts both charts.
    CountChart = NewPie(nullptr, "Event count per subdevice");
    SizeChart = NewPie(nullptr, "Event sizes per subdevice (MB)");
    SummarySplitter->addWidget(SummaryList);
    SummarySplitter->addWidget(ChartRow(SummarySplitter, CountChart, SizeChart));
    layout->addWidget(SummarySplitter, 1);
    // The frame is the context object, so the connection ends with it and the captured pointer is
    // not used afterwards.
    connect(SearchButton, &QPushButton::clicked, this, [this] { SearchClick(); });
    return tab;
}

QWidget* TQZStorageBaseFrame::BuildGraphTab() {
    auto* tab = new QWidget(Tabs);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(PeriodRow(tab, GraphStartDate, GraphStartTime, GraphEndDate, GraphEndTime, QueryButton,
                                "Query", "QueryButton"));
    auto* bar = new QHBoxLayout();
    GraphCombo = new QComboBox(tab);
    GraphCombo->setObjectName(QStringLiteral("GraphCombo"));
    GraphRefreshButton = new QPushButton(QStringLiteral("Refresh"), tab);
    GraphRefreshButton->setObjectName(QStringLiteral("GraphRefreshButton"));
    bar->addWidget(GraphCombo);
    bar->addWidget(GraphRefreshButton);
    bar->addStretch(1);
    layout->addLayout(bar);
    GraphSplitter = new QSplitter(Qt::Horizontal, tab);
    GraphList = new TQZSubDeviceGraphList(GraphSplitter);
    LineChart = new TQZLineChart(GraphSplitter);
    LineChart->SetShowLegend(true);
    LineChart->LegendProperties().SetAlign(RMC_LEGEND_BOTTOM);
    LineChart->hide();
    GraphSplitter->addWidget(GraphList);
    GraphSplitter->addWidget(LineChart);
    // Gives the chart, at index 1, the larger part of any width gained on resizing.
    GraphSplitter->setStretchFactor(1, 3);
    layout->addWidget(GraphSplitter, 1);
    RegisterGraphPage(*GraphList, *GraphCombo);
    connect(QueryButton, &QPushButton::clicked, this, [this] { QueryClick(); });
    connect(GraphRefreshButton, &QPushButton::clicked, this, [this] { RefreshGraphListClick(); });
    // From here on both tabs share one period: a date or time set on one tab also appears on the
    // other.
    Twin(SummaryStartDate, GraphStartDate);
    Twin(SummaryEndDate, GraphEndDate);
    Twin(SummaryStartTime, GraphStartTime);
    Twin(SummaryEndTime, GraphEndTime);
    return tab;
}

// Links two date pickers in both directions. A change in a sets b, whose signal comes back to a;
// there the dates are already equal, so the comparison ends the echo. The receiving picker is the
// context object, so a link goes away when either end is deleted.
void TQZStorageBaseFrame::Twin(QDateEdit* a, QDateEdit* b) {
    connect(a, &QDateEdit::dateChanged, b, [b](QDate date) {
        if (b->date() != date) b->setDate(date);
    });
    connect(b, &QDateEdit::dateChanged, a, [a](QDate date) {
        if (a->date() != date) a->setDate(date);
    });
}

// The same two-way link for times. The comparison covers the whole QTime, including the seconds
// that the display format hides.
void TQZStorageBaseFrame::Twin(QTimeEdit* a, QTimeEdit* b) {
    connect(a, &QTimeEdit::timeChanged, b, [b](QTime time) {
        if (b->time() != time) b->setTime(time);
    });
    connect(b, &QTimeEdit::timeChanged, a, [a](QTime time) {
        if (a->time() != time) a->setTime(time);
    });
}

// Called at the end of the derived constructors, since BuffersSplitter exists only by then; a
// splitter still null is skipped. Without a branding colour the handles keep the style's look.
void TQZStorageBaseFrame::ColourSplitters() {
    if (std::optional<uint32_t> color = GetBrandingColor("Splitter")) {
        const QString sheet =
            QStringLiteral("QSplitter::handle { background-color: %1; }").arg(ColorFromBGR(*color).name());
        for (QSplitter* splitter : {BuffersSplitter, SummarySplitter, GraphSplitter})
            if (splitter) splitter->setStyleSheet(sheet);
    }
}

void TQZStorageBaseFrame::resizeEvent(QResizeEvent* event) {
    TQZControlFrame::resizeEvent(event);
    FitCharts();
}

void TQZStorageBaseFrame::OpenChartPane(QSplitter* splitter) {
    // A pane whose charts were hidden when the splitter was laid out has no height yet.
    const QList<int> sizes = splitter->sizes();
    // Splits the height evenly only when the chart pane is below 120 px, so a larger pane keeps
    // the position the user dragged it to. Sizes of 401 and 0 become 201 and 200: the odd pixel
    // goes to the list.
    if (sizes.size() == 2 && sizes[1] < 120) {
        const int total = sizes[0] + sizes[1];
        splitter->setSizes({total - total / 2, total / 2});
    }
}

void TQZStorageBaseFrame::FitCharts() {
    // The chart rows give both charts the same stretch: the left one takes half of the width.
    if (QWidget* row = CountChart->parentWidget(); row && row->layout()) row->layout()->activate();
    // The server frame lays out its fullness and distribution pair here.
    FitOwnCharts();
}

// Sends one statistics request to the whole site or to this frame's server. The site answer is
// split by server and has to be merged by the caller before it is drawn. Throws without a
// connection; SearchClick and QueryClick catch that.
IQZDataPtr TQZStorageBaseFrame::CallStatistics(const IQZDataPtr& request) {
    if (!SiteConnection) throw EQZClientStorageStatistics("No site connection.");
    const IQZDataPtr answer =
        m_siteWide ? SiteConnection->CallComponentProc(kComponentStorageControlCenterItem,
                                                       "GetSiteSubDeviceStatistics", request,
                                                       kQZComponentCallTimeout)
                   : SiteConnection->CallServerComponentProc(ServerID, kComponentStorageControlCenterItem,
                                                             "GetSubDeviceStatistics", request,
                                                             kQZComponentCallTimeout);
    // An empty object stands in for a null answer, so callers can read it without a check.
    return answer ? answer : CreateQZData();
}

// Reads the period, asks for the statistics and fills the summary list and both pies. A failure at
// any step ends in the error box, and the steps after it are skipped.
void TQZStorageBaseFrame::SearchClick() {
    try {
        TUTCTime start = 0, end = 0;
        ProcessTimes(SummaryStartDate, SummaryStartTime, SummaryEndDate, SummaryEndTime, start, end);
        int64_t seconds = 0;
        // Also sets seconds, which the post-processing below needs together with the answer.
        const IQZDataPtr request = PrepareSummaryData(start, end, seconds);
        const IQZDataPtr answer = CallStatistics(request);
        if (m_siteWide) {
            // Counted on the raw answer, which still has its per-server parts, and not on the
            // merged one.
            const std::map<std::string, int32_t> counts = CountSubDeviceServers(answer);
            const IQZDataPtr merged = MergeSiteStatisticsData(answer);
            PostProcessSummaryData(*SummaryList, merged, SiteSubDeviceNames(SiteConnection), &counts, seconds,
                                   *CountChart, *SizeChart);
        } else {
            // A single server's answer needs no merge, and the null pointer says that there are no
            // server counts.
            PostProcessSummaryData(*SummaryList, answer, SiteSubDeviceNames(SiteConnection), nullptr, seconds,
                                   *CountChart, *SizeChart);
        }
        // isHidden and not isVisible: a chart on a tab that is not in front is invisible without
        // having been hidden itself.
        if (!CountChart->isHidden()) OpenChartPane(SummarySplitter);
        FitCharts();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZStorageBaseFrame::QueryClick() {
    try {
        TUTCTime start = 0, end = 0;
        ProcessTimes(GraphStartDate, GraphStartTime, GraphEndDate, GraphEndTime, start, end);
        int32_t resolution = 1;
        // Read once and used for both the request and the drawing, so that the lines match the IDs
        // that were asked for. The same goes for resolution, which PrepareGraphData sets.
        const std::vector<TGUID> ids = GraphList->CheckedIDs();
        const IQZDataPtr request = PrepareGraphData(ids, GraphCombo->currentIndex(), start, end, resolution);
        IQZDataPtr answer = CallStatistics(request);
        // After this the site answer can go through the same drawing code as a single server's.
        if (m_siteWide) answer = MergeSiteStatisticsData(answer);
        PostProcessGraphData(ids, answer, *LineChart, SiteSubDeviceNames(SiteConnection),
                             GraphCombo->currentText().toStdString(), start, end, resolution);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// Reloads the subdevices to choose from. Besides the button, both items run it from BeforeActivate
// when the site has changed, so SiteConnection must be set first.
void TQZStorageBaseFrame::RefreshGraphListClick() {
    RefreshGraphList(*GraphList, SiteSubDeviceLists(SiteConnection));
}

// Removes results that belong to another site or server. The chosen period and the graph list stay
// as they are.
void TQZStorageBaseFrame::ResetStatistics() {
    CountChart->hide();
    SizeChart->hide();
    LineChart->hide();
    SummaryList->clear();
}

// Shows the tabs the user may see. No connection counts as no rights and hides all three. Runs on
// each activation, as the rights can differ between sites.
void TQZStorageBaseFrame::ApplyTabRights() {
    const bool statistics =
        SiteConnection && SiteConnection->HasRight(kStatisticsRightStorageControlCenterItem);
    const bool buffers = SiteConnection && SiteConnection->HasRight(kViewBuffersRight);
    Tabs->setTabVisible(Tabs->indexOf(SummaryTab), statistics);
    Tabs->setTabVisible(Tabs->indexOf(GraphTab), statistics);
    Tabs->setTabVisible(Tabs->indexOf(BuffersTab), buffers);
    // Brings a visible tab to the front for a user who may see statistics but not buffers. It
    // comes after the visibility calls, so the summary tab can already be selected.
    if (!buffers && statistics) Tabs->setCurrentWidget(SummaryTab);
}

// ---------------------------------------------------------------------------------------------------------
// The site frame

TQZStorageFrame::TQZStorageFrame(const std::string& caption, QWidget* parent)
    : TQZStorageBaseFrame(caption, true, parent) {
    auto* layout = new QVBoxLayout(BuffersTab);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    RefreshButton = NewButton(BuffersTab, bar, "Refresh", "RefreshButton");
    bar->addStretch(1);
    layout->addLayout(bar);
    BuffersSplitter = new QSplitter(Qt::Vertical, BuffersTab);
    // The rate is the last of the six columns, index 5. The header order is also assumed by
    // RefreshBuffers and by the row's sort comparison.
    BufferList = NewListStorageControlCenterItem(
        BuffersSplitter,
        {"Server", "Total Size", "Current Size", "Buffers Count", "Avg. Buffer Size", "Allocation Rate"}, 5);
    BufferChart = NewPie(BuffersSplitter, "Summary (GB)");
    BuffersSplitter->addWidget(BufferList);
    BuffersSplitter->addWidget(BufferChart);
    layout->addWidget(BuffersSplitter, 1);
    connect(RefreshButton, &QPushButton::clicked, this, [this] { RefreshBuffers(); });
    ColourSplitters();
}

// The cast holds because RefreshBuffers adds only rows of this type. An index out of range gives
// null.
TQZServersBufferVSTItem* TQZStorageFrame::Row(int index) const {
    return static_cast<TQZServersBufferVSTItem*>(BufferList->topLevelItem(index));
}

// Reloads the per-server totals. The pie is cleared first but the list only after the answer has
// arrived, so a failed call leaves the old rows and an empty pie.
void TQZStorageFrame::RefreshBuffers() {
    try {
        BufferChart->ClearChart();
        if (!SiteConnection) throw EQZClientStorageStatistics("No site connection.");
        IQZDataPtr answer = SiteConnection->CallComponentProc(
            kComponentStorageControlCenterItem, "GetBufferSummary", nullptr, kQZComponentCallTimeout);
        if (!answer) answer = CreateQZData();
        BufferList->setUpdatesEnabled(false);
        // Sorting is off while filling, so the tree is sorted once at the end and not after each
        // row.
        BufferList->setSortingEnabled(false);
        BufferList->clear();
        int32_t servers = 0;
        for (int32_t i = 0; i < answer->GetCount(); ++i) {
            // Each server is a nested object whose name is the server's GUID; entries of other
            // types are not servers.
            if (answer->GetDataTypeByIndex(i) != dtQZData) continue;
            const IQZDataPtr item = answer->GetQZDataByIndex(i);
            auto* row = new TQZServersBufferVSTItem();
            // A malformed GUID or a failing name lookup costs only the display name. The row and
            // the servers after it are still listed.
            try {
                row->ServerID = NameToGUID(answer->GetName(i));
                row->ServerName = SiteConnection->GetServerName(row->ServerID);
            } catch (const std::exception& e) {
                // The row keeps the answer's own name for the server.
                DebugPrintFmt("Error in %s: %s", {"TQZStorageFrame.RefreshBuffers", ExceptionMsg(e)});
            }
            // Covers both a failed lookup and a server whose name came back empty.
            if (row->ServerName.empty()) row->ServerName = answer->GetName(i);
            row->FullSize = item->GetInt64("FullSize", 0);
            row->CurrentSize = item->GetInt64("CurrentSize", 0);
            row->BuffersCount = item->GetInteger("BuffersCount", 0);
            // Without buffers the average is 0, which avoids a division by zero. 10 GB in 4
            // buffers gives 2.5 GB, since the division is done on bytes.
            row->AverageSize = row->BuffersCount >= 1 ? row->FullSize / row->BuffersCount : 0;
            row->setText(0, QText(row->ServerName));
            row->setText(1, QText(SizeGBText(row->FullSize)));
            row->setText(2, QText(SizeGBText(row->CurrentSize)));
            row->setText(3, QString::number(row->BuffersCount));
            row->setText(4, QText(SizeGBText(row->AverageSize)));
            // Stored as data, not text: the column's delegate paints it.
            row->setData(5, kPercentageRole, row->Rate());
            for (int c = 1; c < 5; ++c)
                row->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
            BufferList->addTopLevelItem(row);
            // Slices are fractions of a GB: 1610612736 bytes are drawn as 1.5.
            BufferChart->AddValue(-1, row->ServerName,
                                  double(row->FullSize) / double(kGBStorageControlCenterItem));
            ++servers;
        }
        BufferList->setSortingEnabled(true);
        BufferList->setUpdatesEnabled(true);
        BufferChart->setVisible(servers > 0);
        // The pane can only be opened once the chart is shown, as a hidden one gets no height from
        // the splitter.
        if (servers > 0) {
            OpenChartPane(BuffersSplitter);
            BufferChart->Repaint();
        }
    } catch (const std::exception& e) {
        // An error may strike while the list is being filled; without these two calls it would
        // stay frozen and unsorted.
        BufferList->setSortingEnabled(true);
        BufferList->setUpdatesEnabled(true);
        ShowException(e);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The server frame

TQZStorageServerFrame::TQZStorageServerFrame(const std::string& caption, QWidget* parent)
    : TQZStorageBaseFrame(caption, false, parent) {
    auto* layout = new QVBoxLayout(BuffersTab);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    RefreshButton = NewButton(BuffersTab, bar, "Refresh", "RefreshButton");
    AddBufferButton = NewButton(BuffersTab, bar, "Add Buffer", "AddBufferButton");
    ResizeButton = NewButton(BuffersTab, bar, "Resize", "ResizeButton");
    RemoveButton = NewButton(BuffersTab, bar, "Remove", "RemoveButton");
    AllocateButton = NewButton(BuffersTab, bar, "Allocate", "AllocateButton");
    AddArchiveButton = NewButton(BuffersTab, bar, "Add Archive", "AddArchiveButton");
    RescanButton = NewButton(BuffersTab, bar, "Rescan", "RescanButton");
    // Same caption as RemoveButton, but SelectionChanged shows only one of the two at a time.
    RemoveArchiveButton = NewButton(BuffersTab, bar, "Remove", "RemoveArchiveButton");
    bar->addStretch(1);
    bar->addWidget(new QLabel(QStringLiteral("Write Buffer"), BuffersTab));
    WriteBufferGauge = new QProgressBar(BuffersTab);
    WriteBufferGauge->setObjectName(QStringLiteral("WriteBufferGauge"));
    WriteBufferGauge->setTextVisible(false);
    WriteBufferGauge->setMaximumWidth(160);
    bar->addWidget(WriteBufferGauge);
    layout->addLayout(bar);
    BuffersSplitter = new QSplitter(Qt::Vertical, BuffersTab);
    BufferList = NewListStorageControlCenterItem(
        BuffersSplitter, {"Path", "Defined Size", "Current Size", "State", "Allocation Rate"}, 4);
    // This list has two levels, so it needs the expand arrows that the common setup turns off.
    BufferList->setRootIsDecorated(true);
    FullnessChart = NewPie(nullptr, "Fullness (GB)");
    DistributionChart = NewPie(nullptr, "Size distribution (GB)");
    BuffersSplitter->addWidget(BufferList);
    BuffersSplitter->addWidget(ChartRow(BuffersSplitter, FullnessChart, DistributionChart));
    layout->addWidget(BuffersSplitter, 1);
    connect(RefreshButton, &QPushButton::clicked, this, [this] { RefreshBuffers(); });
    connect(AddBufferButton, &QPushButton::clicked, this, [this] { AddBufferClick(); });
    connect(ResizeButton, &QPushButton::clicked, this, [this] { ResizeClick(); });
    connect(RemoveButton, &QPushButton::clicked, this, [this] { RemoveClick(); });
    connect(AllocateButton, &QPushButton::clicked, this, [this] { AllocateClick(); });
    connect(AddArchiveButton, &QPushButton::clicked, this, [this] { AddArchiveClick(); });
    connect(RescanButton, &QPushButton::clicked, this, [this] { RescanClick(); });
    connect(RemoveArchiveButton, &QPushButton::clicked, this, [this] { RemoveArchiveClick(); });
    connect(BufferList, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
    // No signal has come yet, so this sets the starting state: the archive buttons are hidden. It
    // needs the list and the buttons above to exist.
    SelectionChanged();
    ColourSplitters();
}

// Applies the row's layout at once, so both charts have their final width before they are next
// painted.
void TQZStorageServerFrame::FitOwnCharts() {
    if (QWidget* row = FullnessChart->parentWidget(); row && row->layout()) row->layout()->activate();
}

// The way to this server's storage component for the buffer actions. It throws without a
// connection and turns a null answer into an empty object, so that a result can be read straight
// from the call.
IQZDataPtr TQZStorageServerFrame::Call(const std::string& procName, const IQZDataPtr& request) {
    if (!SiteConnection) throw EQZClientStorageStatistics("No site connection.");
    const IQZDataPtr answer = SiteConnection->CallServerComponentProc(
        ServerID, kComponentStorageControlCenterItem, procName, request, kQZComponentCallTimeout);
    return answer ? answer : CreateQZData();
}

// Finds the heading of the used or the archived buffers; null before the first refresh, when the
// tree is still empty.
TQZBufferVSTItem* TQZStorageServerFrame::Category(bool archive) const {
    for (int i = 0; i < BufferList->topLevelItemCount(); ++i) {
        auto* row = static_cast<TQZBufferVSTItem*>(BufferList->topLevelItem(i));
        if (row->IsCategory && row->Archive == archive) return row;
    }
    return nullptr;
}

// Looks only at the second level, where the buffers are. Null when the ID is not listed, for
// instance because the buffer has been removed.
TQZBufferVSTItem* TQZStorageServerFrame::FindBuffer(const TGUID& id) const {
    for (int i = 0; i < BufferList->topLevelItemCount(); ++i)
        for (int j = 0; j < BufferList->topLevelItem(i)->childCount(); ++j) {
            auto* row = static_cast<TQZBufferVSTItem*>(BufferList->topLevelItem(i)->child(j));
            if (row->BufferID == id) return row;
        }
    return nullptr;
}

// The first selected row that is a buffer; null when nothing or only a heading is selected. The
// pointer is valid until the next RefreshBuffers, which deletes the rows.
TQZBufferVSTItem* TQZStorageServerFrame::SelectedBuffer() const {
    for (QTreeWidgetItem* item : BufferList->selectedItems()) {
        auto* row = static_cast<TQZBufferVSTItem*>(item);
        if (!row->IsCategory) return row;
    }
    return nullptr;
}

// Used after a refresh to return to the buffer just worked on. An ID that is not in the list
// leaves the selection alone.
void TQZStorageServerFrame::SelectBuffer(const TGUID& id) {
    TQZBufferVSTItem* row = FindBuffer(id);
    if (!row) return;
    // The group is opened first, or the selected row could be out of sight.
    if (row->parent()) row->parent()->setExpanded(true);
    BufferList->clearSelection();
    row->setSelected(true);
    BufferList->setCurrentItem(row);
    BufferList->scrollToItem(row);
    BufferList->setFocus();
}

// Swaps the buttons that fit an archived buffer with those for a buffer in use. No selection, or a
// selected heading, counts as not archived. Only visibility is changed here; BeforeActivate sets
// the enabled state from the rights.
void TQZStorageServerFrame::SelectionChanged() {
    const TQZBufferVSTItem* row = SelectedBuffer();
    const bool archive = row && row->Archive;
    RemoveArchiveButton->setVisible(archive);
    RescanButton->setVisible(archive);
    ResizeButton->setVisible(!archive);
    AllocateButton->setVisible(!archive);
    RemoveButton->setVisible(!archive);
}

// Headings can be selected but not acted on. selectedItems returns a copy, so changing the
// selection inside the loop does not disturb it.
void TQZStorageServerFrame::DeselectCategories() {
    for (QTreeWidgetItem* item : BufferList->selectedItems())
        if (static_cast<TQZBufferVSTItem*>(item)->IsCategory) item->setSelected(false);
}

// Rebuilds the tree, then the write buffer gauge, then the two pies. Ends with no buffer selected;
// callers that want the selection back use SelectBuffer afterwards.
void TQZStorageServerFrame::RefreshBuffers() {
    try {
        // Asked before the list is touched, so a failed call leaves the old rows in place.
        const IQZDataPtr answer = Call("GetBuffers", nullptr);
        BufferList->setUpdatesEnabled(false);
        BufferList->setSortingEnabled(false);
        BufferList->clear();
        // Index 0 is for buffers in use, 1 for archived ones. Both headings are added even when
        // they stay empty.
        TQZBufferVSTItem* categories[2];
        for (int c = 0; c < 2; ++c) {
            categories[c] = new TQZBufferVSTItem();
            categories[c]->IsCategory = true;
            categories[c]->Archive = c == 1;
            categories[c]->CategoryText = c == 0 ? "Used buffers" : "Archived buffers";
            categories[c]->setText(0, QText(categories[c]->CategoryText));
            QFont bold = BufferList->font();
            bold.setBold(true);
            categories[c]->setFont(0, bold);
            BufferList->addTopLevelItem(categories[c]);
        }
        int64_t defined = 0, current = 0;
        // Sums of the defined size per path, in order of first appearance. Two buffers of 10 and
        // 20 GB with the same path make one slice of 30.
        std::vector<std::pair<std::string, int64_t>> perPath;
        for (int32_t i = 0; i < answer->GetCount(); ++i) {
            if (answer->GetDataTypeByIndex(i) != dtQZData) continue;
            const IQZDataPtr record = answer->GetQZDataByIndex(i);
            auto* row = new TQZBufferVSTItem();
            row->Path = record->GetString("Path", "");
            row->Size = record->GetInt64("Size", 0);
            row->CurrentSize = record->GetInt64("CurrentSize", 0);
            row->Archive = record->GetBoolean("Archive", false);
            // A state the table does not know is listed as a fault.
            row->State = StorageBufferStateFromText(record->GetString("State", ""));
            row->BufferID = record->GetGUID("BufferID", TGUID{});
            row->setText(0, QText(row->Path));
            row->setText(1, QText(SizeGBText(row->Size)));
            row->setText(2, QText(SizeGBText(row->CurrentSize)));
            row->setText(3, StorageBufferStateText(row->State));
            row->setData(4, kPercentageRole, row->Rate());
            row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
            categories[row->Archive ? 1 : 0]->addChild(row);
            // The totals cover the used and the archived buffers together.
            defined += row->Size;
            current += row->CurrentSize;
            auto it = std::find_if(perPath.begin(), perPath.end(),
                                   [&](const auto& p) { return p.first == row->Path; });
            if (it == perPath.end())
                perPath.emplace_back(row->Path, row->Size);
            else
                it->second += row->Size;
        }
        BufferList->setSortingEnabled(true);
        BufferList->expandAll();
        BufferList->setUpdatesEnabled(true);
        // Clearing the list dropped the selection, so the buttons are brought into line here and
        // not left to a signal.
        SelectionChanged();

        // A second call. If it fails, the new rows stay and only the gauge and the charts keep
        // their old state.
        const IQZDataPtr level = Call("GetEventBufferLevel", nullptr);
        const int32_t maximum = level->GetInteger("EventBufferMaxDataSize", 0);
        const int32_t position = level->GetInteger("EventBufferDataSize", 0);
        const int32_t limit = level->GetInteger("EventBufferTooBusyLimit", 0);
        WriteBufferGauge->setMaximum(std::max(maximum, 0));
        // Keeps the value inside the gauge's range: with a maximum of 100, a level of 130 is shown
        // as 100 and a negative one as 0.
        WriteBufferGauge->setValue(std::clamp(position, 0, std::max(maximum, 0)));
        // Uses the unclamped level. With a limit of 80, a level of 80 is still green and 81 turns
        // maroon.
        m_gaugeColor = limit < position ? kMaroon : kGreen;
        WriteBufferGauge->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: %1; }")
                                            .arg(ColorFromBGR(m_gaugeColor).name()));

        // Nothing to draw without buffers. The gauge has already been updated by now.
        if (perPath.empty()) {
            FullnessChart->hide();
            DistributionChart->hide();
            return;
        }
        FullnessChart->ClearChart();
        DistributionChart->ClearChart();
        // Only positive parts become slices: 30 GB used of 100 defined gives slices of 30 and 70,
        // while a current size at or above the defined one leaves only the first slice.
        if (current > 0)
            FullnessChart->AddValue(kMaroonARGB, "Current size",
                                    double(current) / double(kGBStorageControlCenterItem));
        if (defined - current > 0)
            FullnessChart->AddValue(kGreenARGB, "Free space",
                                    double(defined - current) / double(kGBStorageControlCenterItem));
        for (const auto& [path, size] : perPath)
            DistributionChart->AddValue(-1, path, double(size) / double(kGBStorageControlCenterItem));
        // Shown before the pane is opened, since the splitter gives no height to a row whose
        // charts are hidden.
        FullnessChart->show();
        DistributionChart->show();
        FullnessChart->Repaint();
        DistributionChart->Repaint();
        OpenChartPane(BuffersSplitter);
        FitCharts();
    } catch (const std::exception& e) {
        BufferList->setSortingEnabled(true);
        BufferList->setUpdatesEnabled(true);
        ShowException(e);
    }
}

void TQZStorageServerFrame::AddBufferClick() {
    // Null once the item has been destroyed; the last input is kept there, so there is nothing to
    // start from.
    if (!Item) return;
    try {
        // The dialog opens with the folder and size of the last confirmed input.
        std::string folder = Item->AddBufferFolder;
        int32_t size = Item->AddBufferSizeGB;
        if (!QZStorageBufferFolderDialogExecute(bdmAdd, CreateFrameSiteConnection(SiteConnection), ServerID,
                                                folder, size, this))
            return;
        // Remembered before the server is called, so that after a failure the next try starts with
        // the same input.
        Item->AddBufferFolder = folder;
        Item->AddBufferSizeGB = size;
        IQZDataPtr request = CreateQZData();
        // Widened to 64 bits before the multiplication; even 4 GB is more than an int32_t can
        // hold.
        request->SetInt64("Size", int64_t(size) * kGBStorageControlCenterItem);
        request->SetString("Path", folder);
        const TGUID created = Call("AddBuffer", request)->GetGUID("CreatedBufferID", TGUID{});
        // The new buffer has a row only after the refresh, so selecting it comes second.
        RefreshBuffers();
        SelectBuffer(created);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZStorageServerFrame::ResizeClick() {
    // With only a heading selected this leaves an empty selection, which ends in the message
    // below.
    DeselectCategories();
    try {
        TQZBufferVSTItem* row = SelectedBuffer();
        if (!row) throw EQZClientStorageStatistics("You have to select a buffer before resizing.");
        // Copied now, because the row may be gone after the dialog and certainly is after the
        // refresh.
        const TGUID id = row->BufferID;
        std::string folder = row->Path;
        // Whole GB, rounded down: a buffer of 5.5 GB opens the dialog with 5. The clamp keeps the
        // value within int32_t.
        int32_t size = int32_t(std::clamp<int64_t>(row->Size / kGBStorageControlCenterItem, 0, INT32_MAX));
        if (!QZStorageBufferFolderDialogExecute(bdmResize, CreateFrameSiteConnection(SiteConnection),
                                                ServerID, folder, size, this))
            return;
        // Only the ID and the new size are sent; the dialog's folder has no effect on the request.
        IQZDataPtr request = CreateQZData();
        request->SetGUID("BufferID", id);
        request->SetInt64("NewSize", int64_t(size) * kGBStorageControlCenterItem);
        Call("ResizeBuffer", request);
        RefreshBuffers();
        SelectBuffer(id);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// Shared by both remove buttons. archive only picks the server procedure; that it fits the
// selected row is ensured by SelectionChanged, which shows just the matching button.
void TQZStorageServerFrame::Remove(bool archive) {
    DeselectCategories();
    try {
        TQZBufferVSTItem* row = SelectedBuffer();
        if (!row) throw EQZClientStorageStatistics("You have to select a buffer before removing.");
        if (!ConfirmFmt("Are you sure to remove the selected buffer (%s)?", {row->Path}, mbNo, mbYesNo,
                        mrYes))
            return;
        IQZDataPtr request = CreateQZData();
        // The procedure takes a list of IDs; this page sends one at a time.
        request->SetNewQZData("DeleteItems")->AddGUID(row->BufferID);
        Call(archive ? "RemoveArchiveBuffers" : "RemoveBuffers", request);
        // The removed row is gone, so no selection is restored.
        RefreshBuffers();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZStorageServerFrame::RemoveClick() {
    Remove(false);
}
void TQZStorageServerFrame::RemoveArchiveClick() {
    Remove(true);
}

void TQZStorageServerFrame::AllocateClick() {
    DeselectCategories();
    try {
        TQZBufferVSTItem* row = SelectedBuffer();
        if (!row) throw EQZClientStorageStatistics("You have to select a buffer before allocating.");
        // Taken before RefreshBuffers deletes the row, as it is needed again to select the buffer.
        const TGUID id = row->BufferID;
        IQZDataPtr request = CreateQZData();
        request->SetGUID("BufferID", id);
        Call("AllocBuffer", request);
        RefreshBuffers();
        SelectBuffer(id);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// Like AddBufferClick, but an archive buffer is given by its folder alone, with no size.
void TQZStorageServerFrame::AddArchiveClick() {
    if (!Item) return;
    try {
        std::string folder = Item->AddArchiveFolder;
        if (!QZStorageArchiveBufferFolderDialogExecute(CreateFrameSiteConnection(SiteConnection), ServerID,
                                                       folder, this))
            return;
        Item->AddArchiveFolder = folder;
        IQZDataPtr request = CreateQZData();
        request->SetString("Path", folder);
        const TGUID created = Call("AddArchiveBuffer", request)->GetGUID("CreatedBufferID", TGUID{});
        RefreshBuffers();
        SelectBuffer(created);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZStorageServerFrame::RescanClick() {
    DeselectCategories();
    try {
        TQZBufferVSTItem* row = SelectedBuffer();
        if (!row) throw EQZClientStorageStatistics("You have to select a buffer before rescanning.");
        IQZDataPtr request = CreateQZData();
        // The row is read for the last time here, before the refresh deletes it.
        request->SetGUID("BufferID", row->BufferID);
        Call("RescanArchiveBuffer", request);
        RefreshBuffers();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Items

TQZStorageControlCenterItem::TQZStorageControlCenterItem()
    : TQZControlCenterItem(CreateControlFrame<TQZStorageFrame>(nullptr, "Storage")) {
    // The base class was given the frame as its control; the cast is valid because the line above
    // created exactly this type.
    m_frame = static_cast<TQZStorageFrame*>(GetControl());
    ResetControlBarsDateTimePickers(m_frame);
}

// The children are the site's servers; GetDynamicItemData supplies their pages.
int32_t TQZStorageControlCenterItem::GetNodeFlags() {
    return kNodeFlagExpandButton | kNodeFlagDeleteOnCollapse | kNodeFlagServerChildren;
}

// Makes a new page item for a server node and hands it over with its icons. The rights are the
// same two that RegisterQZStorageControlCenterItemPage uses for the site page.
void TQZStorageControlCenterItem::GetDynamicItemData(TQZDynamicControlCenterItemData& data) {
    auto item = std::make_shared<TQZStorageServerControlCenterItem>();
    data.Item = item;
    data.ImageList = item->GetImageList();
    data.TreePath = "Storage";
    data.RightIDs = {kViewBuffersRight, kStatisticsRightStorageControlCenterItem};
}

void TQZStorageControlCenterItem::BeforeActivate() {
    const IQZSiteConnectionPtr site = GetSiteConnection();
    // Must come first, as the calls below read the connection from the frame.
    m_frame->SiteConnection = site;
    const TGUID siteID = site ? site->GetSiteID() : TGUID{};
    // Only a first display or another site resets the statistics. Coming back to the same site
    // keeps the last search results, while the buffers are loaded again.
    if (!m_shown || siteID != m_lastSiteID) {
        m_frame->BufferChart->hide();
        m_frame->ResetStatistics();
        m_frame->RefreshGraphListClick();
        m_lastSiteID = siteID;
        m_shown = true;
    }
    m_frame->ApplyTabRights();
    // Without the right the server is not asked at all, so the user gets no error box on opening
    // the page.
    if (site && site->HasRight(kViewBuffersRight)) m_frame->RefreshBuffers();
}

TQZStorageServerControlCenterItem::TQZStorageServerControlCenterItem()
    : TQZControlCenterItem(CreateControlFrame<TQZStorageServerFrame>(nullptr, "Storage")) {
    m_frame = static_cast<TQZStorageServerFrame*>(GetControl());
    // Link back to the item, which stores the last dialog input; the destructor cuts it.
    m_frame->Item = this;
    ResetControlBarsDateTimePickers(m_frame);
}

TQZStorageServerControlCenterItem::~TQZStorageServerControlCenterItem() {
    // A frame that lives on after its item must not follow a dangling pointer; with null, the two
    // add handlers just return.
    if (m_frame) m_frame->Item = nullptr;
}

void TQZStorageServerControlCenterItem::BeforeActivate() {
    const IQZSiteConnectionPtr site = GetSiteConnection();
    TGUID serverID{};
    // Fills in the server this node stands for; the ID stays zeroed if none is set.
    GetComponentID(serverID);
    m_frame->SiteConnection = site;
    m_frame->ServerID = serverID;
    const TGUID siteID = site ? site->GetSiteID() : TGUID{};
    // The results belong to one server, the list of subdevices to the whole site, hence two
    // separate tests. Going from one server to another of the same site clears the charts but
    // keeps the graph list with its check marks.
    if (!m_shown || serverID != m_lastServerID) {
        m_frame->FullnessChart->hide();
        m_frame->DistributionChart->hide();
        m_frame->ResetStatistics();
        m_lastServerID = serverID;
    }
    if (!m_shown || siteID != m_lastSiteID) {
        m_frame->RefreshGraphListClick();
        m_lastSiteID = siteID;
    }
    // Set only after both tests, because each of them relies on it to recognise the first display.
    m_shown = true;
    m_frame->ApplyTabRights();
    if (site && site->HasRight(kViewBuffersRight)) {
        // Rights decide whether a button is enabled and the selection whether it is visible, so
        // the two do not overwrite each other.
        m_frame->AddBufferButton->setEnabled(site->HasRight("AllAccess/Storage/Buffers/Change/Add"));
        m_frame->ResizeButton->setEnabled(site->HasRight("AllAccess/Storage/Buffers/Change/Resize"));
        m_frame->RemoveButton->setEnabled(site->HasRight("AllAccess/Storage/Buffers/Change/Remove"));
        m_frame->AllocateButton->setEnabled(site->HasRight("AllAccess/Storage/Buffers/Change/Allocate"));
        m_frame->RefreshBuffers();
    }
}

// Registers only the site page; the server pages are created on demand through its
// GetDynamicItemData.
void RegisterQZStorageControlCenterItemPage(IQZControlCenter& centre) {
    auto item = std::make_shared<TQZStorageControlCenterItem>();
    centre.RegisterItem(item, "Storage", "Storage", item->GetImageList(), 0,
                        {kViewBuffersRight, kStatisticsRightStorageControlCenterItem});
}

#include "moc_QZStorageControlCenterItem.cpp"
