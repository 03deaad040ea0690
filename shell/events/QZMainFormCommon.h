#pragma once
// What every alarm-event list of the client shares (the main frame's monitoring and playback lists, the
// event lists of the query pages): the row record, the columns and their texts, the row colours, the plate
// painted beside a licence-plate event's message, and the double click that opens the event in Playback.
// Also the site and camera check trees of the query pages, and the export of any list to a CSV or text file.
//
// The lists are TQZVirtualStringTree controls. What the tree itself has no event for (row colours, cell
// images, painting after a cell, double click, mouse moves and the hot row) comes through the list's
// TQZAlarmEventsVSTEvents, which the list's delegate and view call. A handler already set by a list is kept:
// the common handlers fill only the empty ones.
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/UTCTime.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZVirtualStringTree.h"
#include "foundation/QZScopedOverride.h"

class QPainter;
class QWidget;
class IQZShellDisplayManager;

// One row of an alarm-event list.
struct TEventVSTItem {
    IQZEventPtr Event;
    // An acknowledged row of the monitoring list, a row other than the current event in the playback list.
    bool Dimmed = false;
    // The running number the monitoring list gives its rows.
    uint32_t Number = 0;
    // The event's text, taken when the row is filled.
    std::string EventInfo;
    bool ClassNameMissing = false;
    bool DetectorNameMissing = false;
};

// One node of a site or camera check tree.
inline constexpr uint8_t aqkRoot = 0;
inline constexpr uint8_t aqkSite = 1;
inline constexpr uint8_t aqkGroup = 3;
inline constexpr uint8_t aqkCamera = 5;
inline constexpr uint8_t aqkDetector = 6;
struct TAlarmQueryVSTItem {
    uint8_t Kind = aqkRoot;
    TGUID ID{};
    std::string Name;
    std::string Description;
};

// Column indexes of an alarm-event list.
inline constexpr int kAlarmColumnIcon = 0;
inline constexpr int kAlarmColumnTime = 1;
inline constexpr int kAlarmColumnDetector = 2;
inline constexpr int kAlarmColumnMessage = 3;
inline constexpr int kAlarmColumnSource = 4;
inline constexpr int kAlarmColumnState = 5;
inline constexpr int kAlarmColumnLocation = 6;

// The further events of a list. Made on first use as a child of the tree.
class TQZAlarmEventsVSTEvents : public QObject {
    Q_OBJECT
  public:
    explicit TQZAlarmEventsVSTEvents(TQZVirtualStringTree* tree);

    // The row's background (left invalid: the tree's).
    std::function<void(TQZVirtualStringTree*, PVirtualNode, QColor& background)> OnBeforeItemErase;
    // The text colour of a cell.
    std::function<void(TQZVirtualStringTree*, PVirtualNode, int column, bool selected, QColor& text)>
        OnPaintText;
    // Drawn over the cell after its text.
    std::function<void(TQZVirtualStringTree*, QPainter&, PVirtualNode, int column, const QRect& cellRect,
                       const QString& cellText)>
        OnAfterCellPaint;
    // The image of a cell from Images; -1: none.
    std::function<void(TQZVirtualStringTree*, PVirtualNode, int column, int& imageIndex)> OnGetImageIndex;
    std::function<void(TQZVirtualStringTree*)> OnDblClick;
    // A mouse move over the viewport (viewport coordinates).
    std::function<void(TQZVirtualStringTree*, QPoint)> OnMouseMove;
    // The row under the mouse changed (null: none, also when the mouse left the list).
    std::function<void(TQZVirtualStringTree*, PVirtualNode oldHot, PVirtualNode newHot)> OnHotChange;
    std::vector<QImage> Images;

    PVirtualNode HotNode() const { return m_hotNode; }
    // Sets the hot row as a mouse move there would (tests, and the leave of the mouse).
    void SetHotNode(PVirtualNode node);
    // Rows are about to be deleted (node null: all of them): a hot one is forgotten without a hot change.
    void ForgetHotNode(PVirtualNode node);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TQZVirtualStringTree* m_tree;
    // The tree's viewport, whose events are filtered. Kept, since the filter also sees the viewport's events
    // while the tree is being destroyed, when the tree can no longer be asked for it.
    QObject* m_viewport;
    PVirtualNode m_hotNode = nullptr;
};
TQZAlarmEventsVSTEvents* AlarmEventsVSTEvents(TQZVirtualStringTree* tree);

// Where the lists look detectors up and which display manager opens events in Playback; empty members take
// the camera registry and the main window's display manager.
struct TQZAlarmListLinks {
    std::function<TQZCameraDetectorPtr(const TGUID& detectorID)> GetDetector;
    std::function<std::shared_ptr<IQZShellDisplayManager>()> DisplayManager;
};
// A test's replacement held for the life of the object; the previous one comes back when it goes.
class TQZScopedAlarmListLinks : TQZScopedOverride<TQZAlarmListLinks> {
  public:
    explicit TQZScopedAlarmListLinks(TQZAlarmListLinks links);
    ~TQZScopedAlarmListLinks();
};

// "Alarm"/"Signal" for desSignal by the event's type, the table's text otherwise; empty above desActive.
std::string AlarmEventStateText(TQZAlarmDetectorEventState state, TQZAlarmEventType type);
// "System", "Onboard"; empty above ltOnBoard.
std::string AlarmEventLocationText(TQZAlarmDetectorLocationType location);

// Paints a cell of an alarm-event list: the row's background, the text in the row's colour, a selected row
// framed rather than filled (the row colour stays visible), a cell image centred, then what is drawn over the
// cell after its text. Each kind of list supplies the hooks; one left as it is paints nothing of its own.
class TQZAlarmEventDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  protected:
    // Colours left invalid keep the view's.
    virtual void RowColors(const QModelIndex& index, bool selected, QColor& background, QColor& text) const;
    // Null: no image.
    virtual const QImage* CellImage(const QModelIndex& index) const;
    virtual void AfterCellPaint(QPainter& painter, const QModelIndex& index, const QRect& cellRect,
                                const QString& cellText) const;
};

// The plate of a licence-plate event, painted beside the text of its message cell (nothing for another
// column or event).
void PaintAlarmEventPlate(QPainter& painter, const IQZEventPtr& event, int column, const QRect& cellRect,
                          const QString& cellText);
// Opens an event of a list in Playback through the display manager; an error is shown.
void OpenAlarmEventInPlayback(const IQZEventPtr& event);
// Fills an event's empty detector class name (and an empty detector name with it) from the camera registry,
// as filling a row does; over a batch of events each detector is looked up once.
class TQZDetectorNameFiller {
  public:
    void Fill(TQZEvent& record) {
        if (record.DetectorClassName.empty()) FillMissing(record);
    }

  private:
    void FillMissing(TQZEvent& record);
    std::vector<std::pair<TGUID, TQZCameraDetectorPtr>> m_known;
};

// Prepares an alarm-event list: columns (when it has none), texts, colours, plate painting, double click,
// node release.
void InitAlarmEventsVST(TQZVirtualStringTree* tree);
// Fills a row; an exception is logged and the row returned as it got.
TEventVSTItem& FillEventVSTItem(TEventVSTItem& item, const IQZEventPtr& event, bool dimmed);
TUTCTime GetEventVSTItemTime(const TEventVSTItem& item);
// The row record of a node of an alarm-event list; null for another node.
TEventVSTItem* GetEventVSTItem(PVirtualNode node);
// The text of a cell (an exception leaves it empty and is logged). Column 2 looks a missing detector name up
// again on every call until it is found.
std::string AlarmEventCellText(TEventVSTItem& item, int column);
// The row colours of the table.
QColor AlarmEventRowBackground(const TEventVSTItem& item);
QColor AlarmEventRowText(const TEventVSTItem& item, bool selected);

// Prepares a site or camera check tree; with handleChecks (and no check handlers of its own) checking a node
// makes its unchecked descendants implied, unchecking it takes their implied state back.
void InitAlarmCameraVST(TQZVirtualStringTree* tree, bool handleChecks);
PVirtualNode AddCameraNode(TQZVirtualStringTree* tree, PVirtualNode parent, uint8_t kind,
                           const std::string& caption);
PVirtualNode AddCheckedCameraNode(TQZVirtualStringTree* tree, PVirtualNode parent, uint8_t kind,
                                  const std::string& caption);

// ---- List export ----

using TQZExportRowFormatter = std::function<std::string(TQZVirtualStringTree* tree, PVirtualNode node)>;
// The save dialog: false for Cancel; filterIndex is 1-based.
using TQZExportSaveDialogProc =
    std::function<bool(QWidget* owner, const std::string& title, const std::string& filter,
                       std::string& fileName, int& filterIndex)>;
// Replaces the save dialog (tests); empty: a QFileDialog.
// A test's replacement held for the life of the object; the previous one comes back when it goes.
class TQZScopedExportSaveDialogProc : TQZScopedOverride<TQZExportSaveDialogProc> {
  public:
    explicit TQZScopedExportSaveDialogProc(TQZExportSaveDialogProc proc);
    ~TQZScopedExportSaveDialogProc();
};
// Opens the exported file with its program without waiting (tests replace it); empty: xdg-open.
// A test's replacement held for the life of the object; the previous one comes back when it goes.
class TQZScopedExportedListOpener : TQZScopedOverride<std::function<void(const std::string&)>> {
  public:
    explicit TQZScopedExportedListOpener(std::function<void(const std::string&)> opener);
    ~TQZScopedExportedListOpener();
};
// The file's text: one line per row in tree order, CR LF after each.
std::string ExportListText(TQZVirtualStringTree* tree, const TQZExportRowFormatter& rowFormatter);
// True when the file was written; false for no rows (no dialog), Cancel, or a failure (its error shown).
bool ExportList(TQZVirtualStringTree* tree, const TQZExportRowFormatter& rowFormatter, QWidget* owner);
// The dialog, the file and the question of ExportList for a text made once the file is chosen (a list that
// is not a tree); false for Cancel or a failure (its error shown).
bool ExportListFile(const std::function<std::string()>& text, QWidget* owner);
