#pragma once
// The event log pages of the control centre: the site's "EventLog" folder, whose children are the site's
// servers, and the page of one server: every event of its log, newest first, in a list that fetches the
// events in blocks of 600 from the server's "EventLog" component as it is scrolled, with a details dialog,
// keyword search forwards and backwards, and export of the selected rows to a text file.
//
// The list is a QTableView over a model that asks the page item for row i. A paint never waits for a
// server: a row outside the block in hand shows as not yet there, and the block of the first such row is
// fetched right after the paint (one call of at most 600 events, 300 s), through the server waiter, so the
// window keeps painting and the working window offers Cancel. UI thread only.
#include <QAbstractTableModel>
#include <QDialog>
#include <QIcon>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/window/QZSystemSettingsFrame.h"
#include "sysconfig/eventlog/QZEventLogRecord.h"

class QAction;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QLineEdit;
class QTableView;
class QToolBar;
class QWidget;
class TQZEventLogControlCenterItem;
class TQZProgressDialog;

// The folder's own page: empty, it only holds the node picture "CCIImageList".
class TQZEventLogMainFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    explicit TQZEventLogMainFrame(const std::string& caption, QWidget* parent = nullptr);
    TQZImageList* CCIImageList = nullptr;
};

// The "EventLog" folder: per-server children, each expansion a fresh page item.
class TQZEventLogMainControlCenterItem : public TQZControlCenterAdvancedItem {
  public:
    using TQZControlCenterAdvancedItem::TQZControlCenterAdvancedItem;
    void GetTreePath(std::string& treePath) override { treePath = "EventLog"; }
    void GetRightIDs(TQZStringArray& rightIDs) override { rightIDs = {"AllAccess/EventLog/View"}; }
    int32_t GetNodeFlags() override;
    void GetDynamicItemData(TQZDynamicControlCenterItemData& data) override;
};

// The most rows the list shows: Qt's item views keep a record per row in their headers, so a list of
// 2147483647 rows cannot be made; the newest million events are shown of a longer log.
inline constexpr int32_t kEventLogMaxListRows = 1000000;

// The list's model: rows and texts come from the page item, asked row by row as the view paints; the
// provider never waits for a server.
class TQZEventLogListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit TQZEventLogListModel(QObject* parent = nullptr);
    // Asked for row i when the view needs it; the last row served is kept until the rows change (a row not
    // yet there is asked again).
    std::function<TQZEventLogRow(int32_t row)> RowProvider;
    std::vector<QIcon> TypeIcons;

    // At most kEventLogMaxListRows.
    void SetRowCount(int64_t count);
    int32_t RowCount() const { return m_rowCount; }
    // Forgets the kept row (the events behind the rows changed).
    void Invalidate();
    const TQZEventLogRow& Row(int32_t row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    int32_t m_rowCount = 0;
    mutable std::optional<TQZEventLogRow> m_kept;
    mutable int32_t m_keptRow = -1;
};

// The save dialog of the export: false for Cancel; filterIndex is 1-based. Tests replace it.
using TQZEventLogSaveDialogProc =
    std::function<bool(QWidget* owner, const std::string& filter, std::string& fileName, int& filterIndex)>;

class TQZEventLogFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    explicit TQZEventLogFrame(const std::string& caption, QWidget* parent = nullptr);

    TQZEventLogControlCenterItem* Item = nullptr;

    QToolBar* ToolBar = nullptr;
    QAction* RefreshAction = nullptr; // F5
    QAction* ViewAction = nullptr;    // Enter
    QAction* ExportAction = nullptr;  // Ctrl+E
    QAction* SearchAction = nullptr;  // toggle, Ctrl+S
    QWidget* SearchPanel = nullptr;
    QLineEdit* SourceEdit = nullptr;
    QLineEdit* DescriptionEdit = nullptr;
    QAction* ForwardAction = nullptr;  // Ctrl+F
    QAction* BackwardAction = nullptr; // Ctrl+B
    QTableView* ListView = nullptr;
    TQZEventLogListModel* Model = nullptr;
    TQZImageList* CCIImageList = nullptr;
    // "Events.txt" in the chosen folder by default.
    TQZEventLogSaveDialogProc SaveDialogProc;
    // Called after each exported row (tests press "Cancel" here).
    std::function<void(TQZProgressDialog* dialog, int32_t written)> OnExportRow;

    int64_t FoundID = -1;
    bool Exporting = false;
    bool RowUnavailable = false;
    bool OutOfDateMessagePosted = false;

    // The event ID of the focused selected row, -1 without a selection.
    int64_t SelectedEventID() const;
    // Selected rows in list order.
    std::vector<int32_t> SelectedRows() const;
    void SelectRow(int32_t row);

    void RefreshActionExecute();
    void ViewActionExecute();
    void ExportActionExecute();
    void SearchActionExecute();
    void Search(bool forward);
    // The out-of-date question, posted once until the next refresh.
    void PostOutOfDateMessage();
    void OutOfDateMessage();

  private:
    void BuildControls();
};

// The page of one server.
class TQZEventLogControlCenterItem : public TQZControlCenterItem {
  public:
    // Makes its frame (no owner; freed with the item).
    TQZEventLogControlCenterItem();
    ~TQZEventLogControlCenterItem() override;

    int64_t EventCount = 0;
    int64_t LastEventID = -1;
    IQZDataPtr Events;
    int64_t BlockStartID = -1;

    TQZEventLogFrame* Frame() const { return m_frame; }
    void BeforeActivate() override;
    void AfterDeactivate() override;

    // "GetEventInfo": the newest ID and the number of rows (at most 2147483647). Errors are shown and leave
    // the old count.
    void Refresh();
    // The texts of row i, fetching its block when needed (export, details dialog); an unavailable row when
    // the events do not hold it.
    TQZEventLogRow GetRow(int32_t row);
    // The texts of row i as the list shows them, without a server call: a row outside the block in hand is
    // not yet there, and the block of the first such row asked for is fetched once the paint is over (not
    // while a fetch runs or an export writes, nor after a cancelled fetch until the list is moved).
    TQZEventLogRow ListRow(int32_t row);
    // "GetEvents" for a block that holds the event: 600 events from 200 above it (not above LastEventID).
    // Errors are shown; a cancelled call keeps the block in hand.
    void FetchBlock(int64_t eventID);
    // A fetch for the list is waiting to run after the paint.
    bool ListFetchPending() const { return m_listFetchPosted; }
    // The list fetches no block after the operator cancelled one, until it is moved, refreshed or asked
    // for a row by GetRow.
    bool ListFetchHeld() const { return m_listFetchHeld; }
    // The list was moved (scrolled, a row made current): rows it asks for next are fetched again.
    void ListMoved();
    // "SearchItem"; the answer's FoundID.
    int64_t SearchItem(int64_t fromID, const std::string& sourceKeyword,
                       const std::string& descriptionKeyword, bool forward);
    bool HasViewRight();
    // The settings store whose event log code page the page takes each time it is shown (nil: the
    // process's LocalConfig).
    TQZConfig* Settings = nullptr;
    // The "GetEvents" calls made since the page was made (tests read it).
    int32_t BlockFetches() const { return m_blockFetches; }

  private:
    IQZDataPtr Call(const std::string& procName, const IQZDataPtr& request, bool compressed);

    TQZEventLogFrame* m_frame = nullptr;
    int32_t m_codePage = kEventLogDefaultCodePage;
    // The block last fetched failed or came back empty: it stands for the 600 events it asked for, and the
    // same block is not asked again until a refresh.
    bool m_blockFailed = false;
    int64_t m_failedBlockStartID = -1;
    int32_t m_blockFetches = 0;
    // A block is being fetched: rows outside the block in hand asked for meanwhile (the list painting while
    // the call waits) are not yet there, and the list is drawn again once the fetch ended.
    bool m_fetching = false;
    // The list's fetch: posted to run after the paint, for the first row asked for outside the block.
    bool m_listFetchPosted = false;
    std::optional<int64_t> m_listFetchEventID;
    bool m_listFetchHeld = false;

    bool BlockHolds(int64_t eventID) const;
    TQZEventLogRow ReadRow(int64_t eventID);
    static TQZEventLogRow NotYetThere(int64_t eventID);
    void RunListFetch();
};

// The "Event Information" dialog: the focused row of the list; "Step Up" and "Step Down" move to the
// previous and the next row. Up and Down press them, Esc closes.
class TQZEventLogControlCenterItemDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TQZEventLogControlCenterItemDialog(TQZEventLogFrame* frame);
    void ShowRow(int32_t row);
    int32_t Row() const { return m_row; }

    QLabel* IconImage = nullptr;
    QLineEdit* ItemIDEdit = nullptr;
    QLineEdit* TimeEdit = nullptr;
    QLineEdit* SourceEdit = nullptr;
    QLineEdit* UserEdit = nullptr;
    QPlainTextEdit* DescriptionMemo = nullptr;
    QPlainTextEdit* DetailsMemo = nullptr;
    QPushButton* StepUpButton = nullptr;
    QPushButton* StepDownButton = nullptr;
    QWidget* Footer = nullptr;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    TQZEventLogFrame* m_frame;
    int32_t m_row = -1;
};

// Registers the "EventLog" folder (caption "Event Log", right "AllAccess/EventLog/View", per-server
// children).
void RegisterQZEventLogMainControlCenterItem(IQZControlCenter& centre);
