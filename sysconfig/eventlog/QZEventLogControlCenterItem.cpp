/*
 * Shows a server's event log as a virtual list, newest event first, where row n stands for event
 * LastEventID - n. The model holds no events but asks the item, which keeps one block of them.
 * Painting goes through ListRow, which does not wait: it answers with a placeholder and queues
 * RunListFetch. The details dialog and the export go through GetRow, which fetches at once. Both
 * ways end in FetchBlock, whose call may let the list paint meanwhile, so m_fetching keeps a
 * second fetch from starting. Refresh has to run first, as it sets LastEventID and the row count.
 */
#include "sysconfig/eventlog/QZEventLogControlCenterItem.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

#include "comm/QZConfigStorage.h"
#include "comm/QZComponentCallTimeout.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZServerWait.h"
#include "foundation/QZKeys.h"
#include "sysconfig/QZControlCenterPages.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZProgressDialog.h"

namespace {

constexpr const char* kComponentEventLogControlCenterItem = "EventLog";
constexpr const char* kViewRight = "AllAccess/EventLog/View";
// A block reaches from 200 events above the wanted one to 399 below it, so scrolling a little
// either way needs no new call. With LastEventID 10000, event 5000 gives the block 5200 to 4601;
// event 9900 is cut off at the top and gives 10000 to 9401.
constexpr int32_t kBlockCount = 600;
constexpr int32_t kBlockLead = 200;
// Pairs of display name and extension. The position of a pair, counted from 1, picks the separator
// in ExportActionExecute, so the two have to change together; the extension cannot tell the three
// csv entries apart.
constexpr const char* kExportFilter =
    "Text File (tab separated) (*.txt)|txt|Log File (tab separated) (*.log)|log|MS Excel CSV (semicolon "
    "separated) (*.csv)|csv|CSV (comma separated) (*.csv)|csv|CSV (pipe separated) (*.csv)|csv";

QIcon StandardIcon(QStyle::StandardPixmap pixmap) {
    // Without an application object there is no style to ask, and the icon stays empty.
    QStyle* style = qApp ? QApplication::style() : nullptr;
    return style ? style->standardIcon(pixmap) : QIcon();
}

// The filter's pairs: display name and extension.
std::vector<std::pair<std::string, std::string>> SplitFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    // A last name without an extension is dropped: "A|txt|B" yields the one pair A and txt.
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        pairs.emplace_back(parts[i], parts[i + 1]);
    return pairs;
}

// filterIndex counts from 1 on the way in and out. On cancel it returns false and leaves fileName
// and filterIndex as they were.
bool StandardSaveDialog(QWidget* owner, const std::string& filter, std::string& fileName, int& filterIndex) {
    QStringList names;
    for (const auto& [name, ext] : SplitFilter(filter))
        names << QString::fromStdString(name);
    // An index outside the list falls back to the first filter.
    QString selected = names.value(filterIndex - 1, names.value(0));
    const QString chosen = QFileDialog::getSaveFileName(owner, QString(), QString::fromStdString(fileName),
                                                        names.join(";;"), &selected);
    if (chosen.isEmpty()) return false;
    fileName = chosen.toStdString();
    // A filter that is not found gives 0, as indexOf returns -1; the export then uses tabs and
    // adds no extension.
    filterIndex = int(names.indexOf(selected)) + 1;
    return true;
}

// A field that holds the separator, a quote or a line end is quoted, its quotes doubled, so that a
// reader of the file still finds seven fields per line.
std::string ExportField(const std::string& text, char separator) {
    if (text.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string::npos) return text;
    // With the separator ; the text a;"b" becomes "a;""b""".
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The folder

TQZEventLogMainFrame::TQZEventLogMainFrame(const std::string& caption, QWidget* parent)
    : TQZControlFrame(caption, parent) {
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    CCIImageList->Add(StandardIcon(QStyle::SP_FileDialogDetailedView));
}

int32_t TQZEventLogMainControlCenterItem::GetNodeFlags() {
    return kNodeFlagExpandButton | kNodeFlagDeleteOnCollapse | kNodeFlagServerChildren;
}

void TQZEventLogMainControlCenterItem::GetDynamicItemData(TQZDynamicControlCenterItemData& data) {
    // A new item is made per call, and its constructor creates its own frame, so two servers'
    // pages share neither block nor list state.
    auto item = std::make_shared<TQZEventLogControlCenterItem>();
    data.Item = item;
    data.ImageList = item->GetImageList();
    data.TreePath = "EventLog";
    data.RightIDs = {kViewRight};
}

void RegisterQZEventLogMainControlCenterItem(IQZControlCenter& centre) {
    centre.RegisterAdvancedItem(std::make_shared<TQZEventLogMainControlCenterItem>(
        CreateControlFrame<TQZEventLogMainFrame>(nullptr, "Event Log")));
}

// ---------------------------------------------------------------------------------------------------------
// The list's model

TQZEventLogListModel::TQZEventLogListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TQZEventLogListModel::SetRowCount(int64_t count) {
    // A full reset, because the rows now stand for other events; views drop their selection and
    // current row with it. Invalidate is the milder way when only the contents changed.
    beginResetModel();
    m_rowCount = int32_t(std::clamp<int64_t>(count, 0, kEventLogMaxListRows));
    m_kept.reset();
    endResetModel();
}

void TQZEventLogListModel::Invalidate() {
    m_kept.reset();
    // Reports the whole range as changed but keeps selection and scroll position. The view then
    // asks again just for what it shows, so this stays cheap for a long list.
    if (m_rowCount > 0) emit dataChanged(index(0, 0), index(m_rowCount - 1, columnCount() - 1));
}

// Keeps the last row asked for, since a view calls data for one row many times, once per column
// and role. The returned reference holds until another row is asked for or the kept row is
// dropped, so don't store it.
const TQZEventLogRow& TQZEventLogListModel::Row(int32_t row) const {
    // A row not there yet is asked again, so that its block is fetched once it is needed.
    if (!m_kept || m_keptRow != row || !m_kept->Available) {
        m_kept = RowProvider ? RowProvider(row) : TQZEventLogRow{};
        m_keptRow = row;
    }
    return *m_kept;
}

int TQZEventLogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rowCount;
}

int TQZEventLogListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 6;
}

QVariant TQZEventLogListModel::data(const QModelIndex& index, int role) const {
    // A view may still hold an index from before the list shrank.
    if (!index.isValid() || index.row() >= m_rowCount) return {};
    if (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::ToolTipRole) return {};
    // Tested before Row is called, so that a cell without an icon does not cause a row request.
    if (role == Qt::DecorationRole && index.column() != 0) return {};
    const TQZEventLogRow& row = Row(index.row());
    if (role == Qt::DecorationRole) {
        if (row.ImageIndex < 0 || size_t(row.ImageIndex) >= TypeIcons.size()) return {};
        return TypeIcons[size_t(row.ImageIndex)];
    }
    // Column 0 is the caption and columns 1 to 5 are Texts[0] to Texts[4]. Texts[5] has no column;
    // the details dialog and the export show it.
    const std::string& text = index.column() == 0 ? row.Caption : row.Texts[size_t(index.column() - 1)];
    return QString::fromStdString(text);
}

QVariant TQZEventLogListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static constexpr const char* kTitles[] = {"Item ID", "Info type", "Date",
                                              "Source",  "User",      "Description"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 6) return {};
    return QString::fromLatin1(kTitles[section]);
}

// ---------------------------------------------------------------------------------------------------------
// The page frame

TQZEventLogFrame::TQZEventLogFrame(const std::string& caption, QWidget* parent)
    : TQZControlFrame(caption, parent) {
    BuildControls();
}

void TQZEventLogFrame::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    ToolBar = new QToolBar(this);
    ToolBar->setMovable(false);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The action is added to the frame itself, so its shortcut works wherever the focus is inside
    // the page, not just on the tool bar.
    const auto makeAction = [this](const char* text, QKeySequence key, QStyle::StandardPixmap picture) {
        auto* action = new QAction(StandardIcon(picture), QString::fromLatin1(text), this);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
        return action;
    };
    RefreshAction = makeAction("Refresh", QKeySequence(Qt::Key_F5), QStyle::SP_BrowserReload);
    ViewAction = makeAction("View", QKeySequence(Qt::Key_Return), QStyle::SP_FileDialogContentsView);
    ViewAction->setShortcutContext(Qt::WidgetShortcut); // Enter in a keyword edit is no View
    ExportAction = makeAction("Export", QKeySequence(Qt::CTRL | Qt::Key_E), QStyle::SP_DialogSaveButton);
    SearchAction = makeAction("Search", QKeySequence(Qt::CTRL | Qt::Key_S), QStyle::SP_FileDialogInfoView);
    SearchAction->setCheckable(true);
    ToolBar->addAction(RefreshAction);
    ToolBar->addAction(ViewAction);
    ToolBar->addAction(ExportAction);
    ToolBar->addAction(SearchAction);
    layout->addWidget(ToolBar);

    SearchPanel = new QWidget(this);
    auto* search = new QHBoxLayout(SearchPanel);
    search->setContentsMargins(4, 0, 4, 0);
    SourceEdit = new QLineEdit(SearchPanel);
    DescriptionEdit = new QLineEdit(SearchPanel);
    auto* sourceLabel = new QLabel(QStringLiteral("&Source:"), SearchPanel);
    sourceLabel->setBuddy(SourceEdit);
    auto* descriptionLabel = new QLabel(QStringLiteral("&Description:"), SearchPanel);
    descriptionLabel->setBuddy(DescriptionEdit);
    ForwardAction = makeAction("Forward", QKeySequence(Qt::CTRL | Qt::Key_F), QStyle::SP_ArrowDown);
    BackwardAction = makeAction("Backward", QKeySequence(Qt::CTRL | Qt::Key_B), QStyle::SP_ArrowUp);
    auto* searchBar = new QToolBar(SearchPanel);
    searchBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    searchBar->addAction(ForwardAction);
    searchBar->addAction(BackwardAction);
    search->addWidget(sourceLabel);
    search->addWidget(SourceEdit, 1);
    search->addWidget(descriptionLabel);
    search->addWidget(DescriptionEdit, 2);
    search->addWidget(searchBar);
    SearchPanel->hide();
    layout->addWidget(SearchPanel);

    ListView = new QTableView(this);
    Model = new TQZEventLogListModel(ListView);
    ListView->setModel(Model);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setShowGrid(false);
    ListView->setWordWrap(false);
    ListView->verticalHeader()->hide();
    ListView->verticalHeader()->setDefaultSectionSize(ListView->fontMetrics().height() + 4);
    ListView->horizontalHeader()->setStretchLastSection(true);
    ListView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Widths of the first five columns; the last one stretches over the rest.
    const int widths[] = {80, 58, 120, 70, 38};
    for (int i = 0; i < 5; ++i)
        ListView->setColumnWidth(i, widths[i]);
    layout->addWidget(ListView, 1);
    // makeAction put it on the frame, but a WidgetShortcut fires only when a widget holding the
    // action has the focus. Moving it to the list makes Enter work there.
    removeAction(ViewAction);
    ListView->addAction(ViewAction);

    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    CCIImageList->Add(StandardIcon(QStyle::SP_FileDialogDetailedView));
    // Image 1 marks the site's master server among the per-server entries of the tree.
    CCIImageList->Add(StandardIcon(QStyle::SP_FileDialogInfoView));

    connect(RefreshAction, &QAction::triggered, this, [this] { RefreshActionExecute(); });
    connect(ViewAction, &QAction::triggered, this, [this] { ViewActionExecute(); });
    connect(ExportAction, &QAction::triggered, this, [this] { ExportActionExecute(); });
    connect(SearchAction, &QAction::triggered, this, [this] { SearchActionExecute(); });
    connect(ForwardAction, &QAction::triggered, this, [this] { Search(true); });
    connect(BackwardAction, &QAction::triggered, this, [this] { Search(false); });
    connect(ListView, &QAbstractItemView::doubleClicked, this, [this] { ViewActionExecute(); });
}

std::vector<int32_t> TQZEventLogFrame::SelectedRows() const {
    std::vector<int32_t> rows;
    if (!ListView->selectionModel()) return rows;
    for (const QModelIndex& index : ListView->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // The selection model gives rows in no promised order. Sorted, the first one is the topmost
    // and newest, and the export writes in list order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Gives -1 without an item or a selection. With LastEventID 5000, row 3 is event 4997.
int64_t TQZEventLogFrame::SelectedEventID() const {
    if (!Item) return -1;
    const QModelIndex current = ListView->currentIndex();
    // The current row need not be selected: in extended selection Ctrl+click can deselect it while
    // it stays current. Then the topmost selected row counts.
    if (current.isValid() && ListView->selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return Item->LastEventID - current.row();
    const std::vector<int32_t> rows = SelectedRows();
    return rows.empty() ? -1 : Item->LastEventID - rows.front();
}

void TQZEventLogFrame::SelectRow(int32_t row) {
    ListView->clearSelection();
    const QModelIndex index = Model->index(row, 0);
    // Changing the current row also fires currentRowChanged and thereby ListMoved, which lifts the
    // hold a cancelled fetch left behind.
    ListView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
    ListView->scrollTo(index);
}

void TQZEventLogFrame::RefreshActionExecute() {
    if (Item) Item->Refresh();
}

void TQZEventLogFrame::ViewActionExecute() {
    const QModelIndex current = ListView->currentIndex();
    const std::vector<int32_t> rows = SelectedRows();
    if (rows.empty()) {
        ShowError("You have to select an item before viewing details.");
        return;
    }
    // Settled before the selection mode changes, so the several rows selected so far cannot
    // influence it later.
    const int32_t row =
        current.isValid() && ListView->selectionModel()->isRowSelected(current.row(), QModelIndex())
            ? current.row()
            : rows.front();
    // One row at a time while the dialog steps through the list.
    ListView->setSelectionMode(QAbstractItemView::SingleSelection);
    SelectRow(row);
    {
        TQZEventLogControlCenterItemDialog dialog(this);
        dialog.ShowRow(row);
        dialog.exec();
    }
    ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void TQZEventLogFrame::SearchActionExecute() {
    SearchPanel->setVisible(SearchAction->isChecked());
    if (SearchAction->isChecked()) SourceEdit->setFocus();
}

void TQZEventLogFrame::Search(bool forward) {
    if (!Item) return;
    const std::string source = SourceEdit->text().toStdString();
    const std::string description = DescriptionEdit->text().toStdString();
    if (source.empty() && description.empty()) {
        ShowError("You have to enter a keyword before running a search.");
        return;
    }
    int64_t fromID = SelectedEventID();
    if (fromID < 0) {
        // Without a selection the search goes on from the last hit. A search that finds nothing
        // sets FoundID to -1, so the next one does not start from an old hit.
        if (FoundID >= 0)
            fromID = FoundID;
        else
            fromID = forward ? Item->LastEventID - 1 : Item->LastEventID + 1;
    }
    try {
        FoundID = Item->SearchItem(fromID, source, description, forward);
        if (FoundID < 0) {
            ShowError("Search keyword not found.");
            return;
        }
        int64_t rows = Model->RowCount();
        // The log may have grown since the list was filled, and a hit newer than LastEventID has
        // no row yet. Refresh moves LastEventID and the row count, so both are read again
        // afterwards.
        if (FoundID > Item->LastEventID || FoundID < Item->LastEventID - rows - 1) {
            Item->Refresh();
            rows = Model->RowCount();
        }
        // Refresh shows its own errors and returns normally, so the hit is checked once more. With
        // LastEventID 5000 and 100 rows, events 4901 to 5000 are valid, and 4990 is row 10.
        if (FoundID <= Item->LastEventID - rows || FoundID > Item->LastEventID) {
            ShowError("Search returned invalid event.");
            return;
        }
        SelectRow(int32_t(Item->LastEventID - FoundID));
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZEventLogFrame::ExportActionExecute() {
    if (!Item) return;
    const std::vector<int32_t> rows = SelectedRows();
    if (rows.size() < 2) {
        ShowError("You have to select multiple items before exporting.");
        return;
    }
    const auto filters = SplitFilter(kExportFilter);
    std::string fileName = "Events.txt";
    int filterIndex = 1;
    // A caller can put its own dialog in place through SaveDialogProc; it has to follow the same
    // contract, with an index counted from 1.
    const TQZEventLogSaveDialogProc dialog = SaveDialogProc ? SaveDialogProc : StandardSaveDialog;
    if (!dialog(this, kExportFilter, fileName, filterIndex)) return;
    // Only a name without a suffix gets one: "Events" with the third filter becomes "Events.csv",
    // while "Events.log" stays as typed.
    if (QFileInfo(QString::fromStdString(fileName)).suffix().isEmpty() && filterIndex >= 1 &&
        size_t(filterIndex) <= filters.size())
        fileName += "." + filters[size_t(filterIndex - 1)].second;
    const char separator = filterIndex == 3 ? ';' : filterIndex == 4 ? ',' : filterIndex == 5 ? '|' : '\t';

    int32_t written = 0;
    std::string text;
    TQZProgressDialog progress(Format("Exporting %d selected items...", {rows.size()}), this);
    progress.ProgressLabel->setText(QString::fromStdString(fileName));
    progress.OKButton->setText(QStringLiteral("Cancel"));
    progress.ProgressBar->setRange(0, int(rows.size()));
    // While this is set, RunListFetch leaves the server alone and PostOutOfDateMessage asks
    // nothing, so the list cannot swap the block or open a question in the middle of the export.
    Exporting = true;
    progress.Execute([&](TQZProgressDialog* dlg) {
        // Caught inside the callback, so a cancel or a missing row ends the loop but the lines
        // gathered so far are still written below.
        try {
            for (int32_t row : rows) {
                // Lets the click on Cancel come through; without it the loop would not see
                // dlg->Cancelled change.
                QCoreApplication::processEvents();
                if (dlg->Cancelled) throw QZException("User cancelled.");
                // The rows go from newest to oldest, so the block moves along with them. For 1000
                // adjoining rows from the top two full blocks do: the first covers 600, the next
                // starts 200 above the row asked for and adds 400.
                const TQZEventLogRow data = Item->GetRow(row);
                if (!data.Available) throw QZException("Unavailable data at the end of the list.");
                std::string line = ExportField(data.Caption, separator);
                for (const std::string& field : data.Texts)
                    line += separator + ExportField(field, separator);
                // Appended as a whole line, so a stop does not leave half a record in the file.
                text += line + "\r\n";
                ++written;
                dlg->ProgressBar->setValue(written);
                if (OnExportRow) OnExportRow(dlg, written);
            }
        } catch (const std::exception& e) {
            ShowException(e);
        }
    });
    // Has to come before Invalidate: the fetches that the repaint queues would be given up while
    // the export flag is set.
    Exporting = false;
    // The list's rows that waited for the export are asked for again.
    Model->Invalidate();
    try {
        // Written beside the target and renamed over it; what was written before a stop is kept.
        WriteFileReplacing(fileName, std::vector<uint8_t>(text.begin(), text.end()));
        ShowInfoFmt("%d items exported.", {written});
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// ReadRow calls this, often while the list paints, so the question is queued instead of opened on
// the spot. It is posted once for however many rows are missing, and after a "No" it stays away
// until Refresh clears the flag.
void TQZEventLogFrame::PostOutOfDateMessage() {
    RowUnavailable = true;
    if (Exporting || OutOfDateMessagePosted) return;
    OutOfDateMessagePosted = true;
    QMetaObject::invokeMethod(
        this, [this] { OutOfDateMessage(); }, Qt::QueuedConnection);
}

void TQZEventLogFrame::OutOfDateMessage() {
    if (Confirm("Event log out of date. Refresh list?", mbYes, mbYesNo, mrYes)) RefreshActionExecute();
}

// ---------------------------------------------------------------------------------------------------------
// The page item

TQZEventLogControlCenterItem::TQZEventLogControlCenterItem()
    : TQZControlCenterItem(CreateControlFrame<TQZEventLogFrame>(nullptr, "Event Log")),
      Events(CreateQZData()) {
    m_frame = static_cast<TQZEventLogFrame*>(GetControl());
    // The frame and the item point at each other; the destructor undoes both links made here.
    m_frame->Item = this;
    // ListRow and not GetRow, so that painting does not wait for the server.
    m_frame->Model->RowProvider = [this](int32_t row) { return ListRow(row); };
    // Moving the list asks for its rows again, also after a cancelled fetch.
    const auto moved = [frame = m_frame] {
        if (frame->Item) frame->Item->ListMoved();
    };
    QObject::connect(m_frame->ListView->verticalScrollBar(), &QScrollBar::valueChanged, m_frame, moved);
    QObject::connect(m_frame->ListView->selectionModel(), &QItemSelectionModel::currentRowChanged, m_frame,
                     moved);
}

// The frame may live longer than the item. Its handlers and the queued list fetch test Item, and
// the model without a provider answers with empty rows.
TQZEventLogControlCenterItem::~TQZEventLogControlCenterItem() {
    if (m_frame) {
        m_frame->Item = nullptr;
        m_frame->Model->RowProvider = nullptr;
    }
}

bool TQZEventLogControlCenterItem::HasViewRight() {
    const IQZSiteConnectionPtr connection = GetSiteConnection();
    // No connection counts as no right.
    return connection && connection->HasRight(kViewRight);
}

void TQZEventLogControlCenterItem::BeforeActivate() {
    const bool allowed = HasViewRight();
    m_frame->ToolBar->setEnabled(allowed);
    m_frame->setEnabled(allowed);
    m_frame->SearchPanel->setEnabled(allowed);
    // Without the right the page is emptied and the server is not asked for events.
    if (!allowed) {
        m_frame->Model->SetRowCount(0);
        return;
    }
    m_frame->FoundID = -1;
    // The order matters: a row's ImageIndex 0, 1 or 2 picks the information, warning or critical
    // icon.
    m_frame->Model->TypeIcons = {StandardIcon(QStyle::SP_MessageBoxInformation),
                                 StandardIcon(QStyle::SP_MessageBoxWarning),
                                 StandardIcon(QStyle::SP_MessageBoxCritical)};
    // Read before the refresh, because ReadRow needs it to turn the records of the first block
    // into text.
    m_codePage = EventLogCodePage(Settings ? Settings : LocalConfig);
    m_frame->RefreshAction->setEnabled(true);
    m_frame->RefreshActionExecute();
}

void TQZEventLogControlCenterItem::AfterDeactivate() {
    // With no rows left, a list fetch still in the queue gives up in RunListFetch instead of
    // calling the server for a page no longer shown.
    m_frame->Model->SetRowCount(0);
}

// Sends to the server this item stands for. Throws without a connection, and turns a null answer
// into an empty one, so callers can read values with defaults and need no null test.
IQZDataPtr TQZEventLogControlCenterItem::Call(const std::string& procName, const IQZDataPtr& request,
                                              bool compressed) {
    const IQZSiteConnectionPtr connection = GetSiteConnection();
    if (!connection) throw EQZControlCenter("No site connection.");
    TGUID serverID;
    GetComponentID(serverID);
    IQZDataPtr answer =
        compressed
            ? connection->CallServerComponentProcCompressed(serverID, kComponentEventLogControlCenterItem,
                                                            procName, request, kQZComponentCallTimeout)
            : connection->CallServerComponentProc(serverID, kComponentEventLogControlCenterItem, procName,
                                                  request, kQZComponentCallTimeout);
    return answer ? answer : CreateQZData();
}

void TQZEventLogControlCenterItem::Refresh() {
    // These are reset even if the call below fails, so that the out-of-date question can come
    // again and a list held after a cancel may fetch again.
    m_frame->RowUnavailable = false;
    m_frame->OutOfDateMessagePosted = false;
    m_listFetchHeld = false;
    m_listFetchEventID.reset();
    try {
        const IQZDataPtr answer = Call("GetEventInfo", nullptr, false);
        const int64_t lastEventID = answer->GetInt64("LastEventID", -1);
        const int64_t eventCount = answer->GetInt64("EventCount", -1);
        // Assigned after the call and both reads have succeeded; if one throws, the old list and
        // its block stay as they were.
        LastEventID = lastEventID;
        // The list holds at most 2147483647 rows; an absent (or negative) count shows none.
        EventCount = std::clamp<int64_t>(eventCount, 0, INT32_MAX);
        // With an empty block at -1, BlockHolds is false for any event. This has to be done before
        // SetRowCount, whose reset makes the view ask for rows under the new numbering.
        BlockStartID = -1;
        Events = CreateQZData();
        m_blockFailed = false;
        m_failedBlockStartID = -1;
        m_frame->Model->SetRowCount(EventCount);
        m_frame->ListView->viewport()->update();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

bool TQZEventLogControlCenterItem::BlockHolds(int64_t eventID) const {
    // A block that failed (or came back empty) stands for the events it was asked for, so that its rows
    // do not ask the server again one by one.
    const int64_t count = Events ? Events->GetCount() : 0;
    const int64_t covered = m_blockFailed ? std::max<int64_t>(count, kBlockCount) : count;
    // The block runs downwards from its start: start 5200 with 600 events holds 5200 to 4601. A
    // failed one with no events claims the same range, while a short good one claims just what it
    // has.
    return eventID <= BlockStartID && eventID >= BlockStartID - covered + 1;
}

// Left unavailable, so the model asks for it again at the next paint. Unlike the unavailable row
// of ReadRow it does not raise the out-of-date question, as the data may still come.
TQZEventLogRow TQZEventLogControlCenterItem::NotYetThere(int64_t eventID) {
    TQZEventLogRow later;
    later.EventID = eventID;
    return later;
}

TQZEventLogRow TQZEventLogControlCenterItem::ReadRow(int64_t eventID) {
    // The newest event has index 0: in a block starting at 5200, event 5000 is at index 200.
    const int64_t index = BlockStartID - eventID;
    if (Events && index >= 0 && index < Events->GetCount()) {
        try {
            if (Events->GetDataTypeByIndex(int32_t(index)) == dtRawData) {
                uint8_t bytes[kEventLogRecordSize];
                const int32_t size = Events->ReadRawDataByIndex(int32_t(index), bytes, kEventLogRecordSize);
                TQZEventLogRecord record;
                if (ParseEventLogRecord(bytes, size, record))
                    return MakeEventLogRow(eventID, record, m_codePage);
            }
        } catch (const std::exception& e) {
            // Logged and not passed on, since this runs while the list paints and an exception
            // must not travel through Qt's event handling. The row then ends as unavailable, like
            // one of another data type or one that cannot be parsed.
            DebugPrintProcException(e);
        }
    }
    m_frame->PostOutOfDateMessage();
    TQZEventLogRow unavailable;
    unavailable.EventID = eventID;
    return unavailable;
}

// The waiting way to a row, for callers that need its data now. It can still come back
// unavailable, so callers have to test Available or cope with empty texts.
TQZEventLogRow TQZEventLogControlCenterItem::GetRow(int32_t row) {
    const int64_t eventID = LastEventID - row;
    // Asked while a block is on its way (a nested wait): not yet there, and not fetched a second time.
    if (m_fetching && !BlockHolds(eventID)) return NotYetThere(eventID);
    // A direct request overrides the hold that an earlier cancel put on the list.
    m_listFetchHeld = false;
    // Tested again after the fetch, because a cancelled one keeps the old block, which does not
    // hold this event.
    if (!BlockHolds(eventID)) FetchBlock(eventID);
    if (m_fetching || !BlockHolds(eventID)) return NotYetThere(eventID);
    return ReadRow(eventID);
}

// The painting way to a row: it reads from the block in hand or answers with a placeholder. During
// a running fetch, or while held after a cancel, it does not queue anything.
TQZEventLogRow TQZEventLogControlCenterItem::ListRow(int32_t row) {
    const int64_t eventID = LastEventID - row;
    if (BlockHolds(eventID)) return ReadRow(eventID);
    if (m_fetching || m_listFetchHeld) return NotYetThere(eventID);
    // The first row asked for decides the block, as the list paints from the top.
    if (!m_listFetchEventID) m_listFetchEventID = eventID;
    // One queued call is enough for all rows of a paint. When it runs, the item may be gone, hence
    // the guarded frame pointer and the test of its Item.
    if (!m_listFetchPosted) {
        m_listFetchPosted = true;
        QPointer<TQZEventLogFrame> frame = m_frame;
        QMetaObject::invokeMethod(
            m_frame,
            [frame] {
                if (frame && frame->Item) frame->Item->RunListFetch();
            },
            Qt::QueuedConnection);
    }
    return NotYetThere(eventID);
}

void TQZEventLogControlCenterItem::RunListFetch() {
    // Cleared before fetching, since the list may paint during the wait and must be able to queue
    // the next fetch.
    m_listFetchPosted = false;
    const std::optional<int64_t> eventID = std::exchange(m_listFetchEventID, std::nullopt);
    // A running fetch draws the list again when it ends; an export fetches its own rows, and the list asks
    // again once it is over.
    if (!eventID || m_listFetchHeld || m_fetching || m_frame->Exporting || m_frame->Model->RowCount() == 0)
        return;
    // GetRow may have brought the block in since this was queued; then drawing again is enough.
    if (!BlockHolds(*eventID))
        FetchBlock(*eventID);
    else
        m_frame->Model->Invalidate();
}

void TQZEventLogControlCenterItem::ListMoved() {
    // The row noted before the move may be out of sight by now, so the next paint chooses the
    // block anew.
    m_listFetchEventID.reset();
    // Without a hold there is nothing to restart: the placeholders already led to a queued fetch
    // or will be redrawn by the running one.
    if (!m_listFetchHeld) return;
    m_listFetchHeld = false;
    m_frame->Model->Invalidate();
}

void TQZEventLogControlCenterItem::FetchBlock(int64_t eventID) {
    const int64_t blockStartID = std::min(eventID + kBlockLead, LastEventID);
    // A start that failed is not asked for a second time. The failure is forgotten by Refresh or
    // once another block arrives with events.
    if (m_blockFailed && blockStartID == m_failedBlockStartID) {
        BlockStartID = blockStartID;
        Events = CreateQZData();
        m_frame->Model->Invalidate();
        return;
    }
    IQZDataPtr request = CreateQZData();
    request->SetInt64("LastEventID", blockStartID);
    request->SetInteger("Count", kBlockCount);
    ++m_blockFetches;
    // The block in hand stays in use until the new one is in: the list paints on while the call waits.
    m_fetching = true;
    // Clears the flag however the function is left. It is still set while an error is shown below,
    // so rows painted behind the message do not start another fetch.
    struct TFetching {
        bool& Fetching;
        ~TFetching() { Fetching = false; }
    } fetching{m_fetching};
    try {
        // Held in a local until the call is back. BlockStartID and Events are then replaced
        // together, so a paint during the wait does not read old events under new numbers.
        IQZDataPtr events = Call("GetEvents", request, true);
        BlockStartID = blockStartID;
        Events = std::move(events);
        // An empty answer counts as failed, which lets BlockHolds claim the full 600 events and
        // stops a call per missing row.
        m_blockFailed = Events->GetCount() == 0;
        m_failedBlockStartID = m_blockFailed ? blockStartID : -1;
    } catch (const EQZUserCancelled& e) {
        // The operator stopped the wait: the block in hand stays, the rows outside it stay not there and
        // the list asks for them again once it is moved.
        m_listFetchHeld = true;
        m_listFetchEventID.reset();
        ShowException(e);
    } catch (const std::exception& e) {
        // Here the old block is given up, unlike after a cancel: the empty one takes its place,
        // and its rows read as unavailable.
        BlockStartID = blockStartID;
        Events = CreateQZData();
        m_blockFailed = true;
        m_failedBlockStartID = blockStartID;
        ShowException(e);
    }
    // The rows the list was shown without while the block was missing are drawn again (those of a
    // cancelled fetch stay not there).
    m_frame->Model->Invalidate();
}

// The server does the searching, so the hit can lie outside the block and even outside the list;
// Search deals with that. Gives -1 for no hit, and lets errors of the call pass to the caller.
int64_t TQZEventLogControlCenterItem::SearchItem(int64_t fromID, const std::string& sourceKeyword,
                                                 const std::string& descriptionKeyword, bool forward) {
    IQZDataPtr request = CreateQZData();
    request->SetInt64("FromID", fromID);
    request->SetString("SourceKeyword", sourceKeyword);
    request->SetString("DescriptionKeyword", descriptionKeyword);
    request->SetBoolean("DirectionForward", forward);
    return Call("SearchItem", request, false)->GetInt64("FoundID", -1);
}

// ---------------------------------------------------------------------------------------------------------
// The details dialog

TQZEventLogControlCenterItemDialog::TQZEventLogControlCenterItemDialog(TQZEventLogFrame* frame)
    : QDialog(frame), m_frame(frame) {
    setWindowTitle(QStringLiteral("Event Information"));
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout();
    IconImage = new QLabel(this);
    IconImage->setFixedSize(32, 32);
    header->addWidget(IconImage);
    auto* fields = new QFormLayout();
    // Takes the member by reference, so one call both sets the field pointer and hands the edit to
    // the form row.
    const auto edit = [this](QLineEdit*& target) {
        target = new QLineEdit(this);
        target->setReadOnly(true);
        return target;
    };
    fields->addRow(QStringLiteral("Item ID"), edit(ItemIDEdit));
    fields->addRow(QStringLiteral("Time"), edit(TimeEdit));
    fields->addRow(QStringLiteral("Source"), edit(SourceEdit));
    fields->addRow(QStringLiteral("User"), edit(UserEdit));
    header->addLayout(fields, 1);
    layout->addLayout(header);
    DescriptionMemo = new QPlainTextEdit(this);
    DescriptionMemo->setReadOnly(true);
    DetailsMemo = new QPlainTextEdit(this);
    DetailsMemo->setReadOnly(true);
    layout->addWidget(new QLabel(QStringLiteral("Description"), this));
    layout->addWidget(DescriptionMemo, 1);
    layout->addWidget(new QLabel(QStringLiteral("Details"), this));
    layout->addWidget(DetailsMemo, 1);
    Footer = new QWidget(this);
    auto* buttons = new QHBoxLayout(Footer);
    StepUpButton = new QPushButton(QStringLiteral("Step Up"), Footer);
    StepDownButton = new QPushButton(QStringLiteral("Step Down"), Footer);
    auto* closeButton = new QPushButton(QStringLiteral("Close"), Footer);
    // In a QDialog, Enter presses an auto-default button; switched off, it neither steps nor
    // closes by accident.
    for (QPushButton* button : {StepUpButton, StepDownButton, closeButton})
        button->setAutoDefault(false);
    buttons->addWidget(StepUpButton);
    buttons->addWidget(StepDownButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    layout->addWidget(Footer);
    ApplyDialogBranding(Footer);
    // No bounds test is needed here, as ShowRow ignores a row outside the list.
    connect(StepUpButton, &QPushButton::clicked, this, [this] { ShowRow(m_row - 1); });
    connect(StepDownButton, &QPushButton::clicked, this, [this] { ShowRow(m_row + 1); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    resize(460, 420);
}

void TQZEventLogControlCenterItemDialog::ShowRow(int32_t row) {
    const int32_t count = m_frame->Model->RowCount();
    if (row < 0 || row >= count) return;
    m_row = row;
    // Keeps the list in step with the dialog, so the row last shown is the one selected after
    // closing. It comes before GetRow, which may wait for the server if the step leaves the block.
    m_frame->SelectRow(row);
    const TQZEventLogRow data = m_frame->Item ? m_frame->Item->GetRow(row) : TQZEventLogRow{};
    const auto& icons = m_frame->Model->TypeIcons;
    // An unavailable row or an index without an icon clears the picture, so the one of the
    // previous row does not linger.
    IconImage->setPixmap(data.ImageIndex >= 0 && size_t(data.ImageIndex) < icons.size()
                             ? icons[size_t(data.ImageIndex)].pixmap(32, 32)
                             : QPixmap());
    ItemIDEdit->setText(QString::fromStdString(data.Caption));
    // Texts[0], the list's "Info type" column, has no field here, so the fields start at Texts[1].
    TimeEdit->setText(QString::fromStdString(data.Texts[1]));
    SourceEdit->setText(QString::fromStdString(data.Texts[2]));
    UserEdit->setText(QString::fromStdString(data.Texts[3]));
    DescriptionMemo->setPlainText(QString::fromStdString(data.Texts[4]));
    DetailsMemo->setPlainText(QString::fromStdString(data.Texts[5]));
    // Disabled at either end of the list; keyPressEvent relies on this state too.
    StepUpButton->setEnabled(row > 0);
    StepDownButton->setEnabled(row + 1 < count);
}

// Sees the keys that the focused child left unhandled. Up and Down go through the buttons, so they
// obey the same limits, and at an end of the list the key is swallowed without effect.
void TQZEventLogControlCenterItemDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up) {
        if (StepUpButton->isEnabled()) StepUpButton->click();
        return;
    }
    if (event->key() == Qt::Key_Down) {
        if (StepDownButton->isEnabled()) StepDownButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

#include "moc_QZEventLogControlCenterItem.cpp"
