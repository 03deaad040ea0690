/*
 * Paints the rows of alarm and event lists, keeps the check marks of camera trees consistent and
 * exports lists to text files. A list is set up by InitAlarmEventsVST, which hangs a helper object
 * and its delegate on the tree; painting and mouse moves then run through that helper's handlers.
 * FillEventVSTItem prepares a row's record from its event, and the text and colour functions read
 * it at paint time, completing missing detector names as they go. Detector look-up, playback, the
 * save dialog and the opening of exported files go through replaceable functions that share one
 * lock.
 */
#include "shell/events/QZMainFormCommon.h"

#include <QAbstractItemView>
#include <utility>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <mutex>

#include "analytics/QZPlateRecogCommon.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZKeys.h"
#include "foundation/QZThreadPool.h"
#include "shell/window/MainFrm.h"
#include "shell/window/QZMainFormServices.h"
#include "sitecomponents/QZAlarmClasses.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

// Guards the three replaceable hooks below. It is held just long enough to copy or swap a
// function, and the copy is called after release: the mutex is not recursive, so a hook that
// installs another hook would otherwise block itself.
std::mutex g_lockMainFormCommon;
TQZAlarmListLinks g_links;
TQZExportSaveDialogProc g_saveDialogProc;
std::function<void(const std::string&)> g_opener;

// An installed link has the last word: when it answers nil, the registry is not asked as well.
// Without a link or a registry the result is nil, which callers take as "not known yet".
TQZCameraDetectorPtr LookUpDetector(const TGUID& detectorID) {
    std::function<TQZCameraDetectorPtr(const TGUID&)> proc;
    {
        std::lock_guard guard(g_lockMainFormCommon);
        proc = g_links.GetDetector;
    }
    if (proc) return proc(detectorID);
    const TQZClientCameraMgrPtr registry = ClientCameraMgr();
    return registry ? registry->GetDetector(detectorID) : nullptr;
}

// Follows the same order as the detector look-up: an installed link first, else the main form's
// manager. The result is nil while there is no main form, so callers have to test it.
std::shared_ptr<IQZShellDisplayManager> ListDisplayManager() {
    std::function<std::shared_ptr<IQZShellDisplayManager>()> proc;
    {
        std::lock_guard guard(g_lockMainFormCommon);
        proc = g_links.DisplayManager;
    }
    if (proc) return proc();
    return MainForm ? MainForm->DisplayManager : nullptr;
}

// Indexed directly by the state's value, so the order has to follow the enum. AlarmEventStateText
// checks the range first and picks the text for desSignal itself.
constexpr const char* kStateTexts[] = {"Start initializing",
                                       "Initialization completed",
                                       "Initialization failed",
                                       "Restored",
                                       "Signal",
                                       "Event",
                                       "Inactive",
                                       "Active"};
constexpr const char* kLocationTexts[] = {"System", "Onboard"};

// Colours of the rows (RGB).
const QColor kAlarmBack(255, 51, 51);
const QColor kSignalBack(202, 217, 9);
// Rows whose record is marked Dimmed use pale backgrounds and carry the alarm or signal
// distinction mainly in the text colour.
const QColor kDimmedAlarmBack(230, 230, 230);
const QColor kDimmedAlarmText(187, 0, 0);
const QColor kDimmedAlarmSelectedText(255, 51, 51);
const QColor kDimmedSignalText(255, 85, 0);

// Paints the rows of a tree list with the colours, images and after-paint of its events.
class TAlarmListDelegate : public TQZAlarmEventDelegate {
  public:
    // The tree is the parent of both the delegate and the events object, so the two raw pointers
    // kept here are used while the tree lives.
    TAlarmListDelegate(TQZVirtualStringTree* tree, TQZAlarmEventsVSTEvents* events)
        : TQZAlarmEventDelegate(tree), m_tree(tree), m_events(events) {}

  protected:
    // Colours that no handler sets stay invalid, and paint then leaves the standard look in place.
    // That also covers an index without a node.
    void RowColors(const QModelIndex& index, bool selected, QColor& background, QColor& text) const override {
        PVirtualNode node = m_tree->NodeOf(index);
        if (!node) return;
        if (m_events->OnBeforeItemErase) m_events->OnBeforeItemErase(m_tree, node, background);
        if (m_events->OnPaintText) m_events->OnPaintText(m_tree, node, index.column(), selected, text);
    }
    // The handler gets -1 and may leave it, which means no picture; an index past the end of
    // Images also gives none. The returned pointer refers into Images, so it must be used before
    // that vector changes.
    const QImage* CellImage(const QModelIndex& index) const override {
        PVirtualNode node = m_tree->NodeOf(index);
        if (!node || !m_events->OnGetImageIndex) return nullptr;
        int image = -1;
        m_events->OnGetImageIndex(m_tree, node, index.column(), image);
        return image >= 0 && image < int(m_events->Images.size()) ? &m_events->Images[size_t(image)]
                                                                  : nullptr;
    }
    void AfterCellPaint(QPainter& painter, const QModelIndex& index, const QRect& cellRect,
                        const QString& cellText) const override {
        PVirtualNode node = m_tree->NodeOf(index);
        if (node && m_events->OnAfterCellPaint)
            m_events->OnAfterCellPaint(m_tree, painter, node, index.column(), cellRect, cellText);
    }

  private:
    TQZVirtualStringTree* m_tree;
    TQZAlarmEventsVSTEvents* m_events;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Painting a cell

void TQZAlarmEventDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    // Works on a copy because the option passed in is const and its state and palette are changed
    // below. initStyleOption also fills opt.text, which AfterCellPaint receives at the end.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool selected = (opt.state & QStyle::State_Selected) != 0;
    QColor background, text;
    RowColors(index, selected, background, text);
    if (background.isValid()) painter->fillRect(opt.rect, background);
    if (text.isValid()) {
        // Both palette roles get the colour, so the row's text looks the same whichever of them
        // the style picks.
        opt.palette.setColor(QPalette::Text, text);
        opt.palette.setColor(QPalette::HighlightedText, text);
    }
    // The selected state is removed before the base class paints, as its highlight fill would
    // cover the row colour that tells alarms from signals. A frame in the highlight colour marks
    // the selection instead. The rectangle is one pixel smaller because drawRect with a thin pen
    // reaches one pixel further: a cell 120 wide gets a frame rectangle of width 119.
    if (selected) {
        opt.state &= ~QStyle::State_Selected;
        painter->save();
        painter->setPen(opt.palette.color(QPalette::Highlight));
        painter->drawRect(opt.rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
    // Drawn after the background and before the text, so the text lies on top. The picture is
    // centred: one 16 pixels wide in a 25 pixel column starts (25 - 16) / 2 = 4 pixels from the
    // left edge.
    if (const QImage* picture = CellImage(index)) {
        const QRect r = opt.rect;
        painter->drawImage(QPoint(r.left() + (r.width() - picture->width()) / 2,
                                  r.top() + (r.height() - picture->height()) / 2),
                           *picture);
    }
    QStyledItemDelegate::paint(painter, opt, index);
    // The clip keeps the extra painting inside its own cell, and save and restore undo the clip
    // and whatever pen or font the override sets before the next cell is painted.
    painter->save();
    painter->setClipRect(opt.rect);
    AfterCellPaint(*painter, index, opt.rect, opt.text);
    painter->restore();
}

void TQZAlarmEventDelegate::RowColors(const QModelIndex&, bool, QColor&, QColor&) const {}

const QImage* TQZAlarmEventDelegate::CellImage(const QModelIndex&) const {
    return nullptr;
}

void TQZAlarmEventDelegate::AfterCellPaint(QPainter&, const QModelIndex&, const QRect&,
                                           const QString&) const {}

// ---------------------------------------------------------------------------------------------------------
// The further events of a list

TQZAlarmEventsVSTEvents::TQZAlarmEventsVSTEvents(TQZVirtualStringTree* tree)
    : QObject(tree), m_tree(tree), m_viewport(tree->viewport()) {
    // AlarmEventsVSTEvents finds the object by this name, so the two strings have to stay equal;
    // otherwise each call would make a further object and replace the delegate.
    setObjectName("AlarmEventsVSTEvents");
    tree->setItemDelegate(new TAlarmListDelegate(tree, this));
    // Without tracking, Qt sends mouse moves only while a button is held, and the hot row would
    // not follow the pointer.
    tree->setMouseTracking(true);
    tree->viewport()->setMouseTracking(true);
    // An item view receives its mouse events on the viewport, so the filter sits there and not on
    // the tree.
    m_viewport->installEventFilter(this);
    connect(tree, &QAbstractItemView::doubleClicked, this, [this] {
        if (OnDblClick) OnDblClick(m_tree);
    });
}

// Reports a change just when the node differs, so moving within one row stays quiet. The new node
// is stored before the handler runs, so a nested call from the handler already compares against
// it.
void TQZAlarmEventsVSTEvents::SetHotNode(PVirtualNode node) {
    if (node == m_hotNode) return;
    PVirtualNode old = std::exchange(m_hotNode, node);
    if (OnHotChange) OnHotChange(m_tree, old, node);
}

// Clears the pointer without calling OnHotChange, so a node that is being freed is not passed on
// later as the old one. Null forgets whichever node is hot.
void TQZAlarmEventsVSTEvents::ForgetHotNode(PVirtualNode node) {
    if (!node || node == m_hotNode) m_hotNode = nullptr;
}

bool TQZAlarmEventsVSTEvents::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_viewport) {
        // Qt does not support exceptions passing through its event delivery, so errors of the
        // handlers are logged here and the event goes on.
        try {
            if (event->type() == QEvent::MouseMove) {
                const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
                // Runs before the hot node is updated: a handler that looks at the hot row here
                // still sees the previous one.
                if (OnMouseMove) OnMouseMove(m_tree, at);
                SetHotNode(m_tree->GetNodeAt(at));
            } else if (event->type() == QEvent::Leave) {
                SetHotNode(nullptr);
            }
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    return QObject::eventFilter(watched, event);
}

// Returns the tree's existing helper or makes one, so handlers set by an earlier caller are kept.
// The search covers direct children only and does not pick up the helper of a tree nested deeper.
TQZAlarmEventsVSTEvents* AlarmEventsVSTEvents(TQZVirtualStringTree* tree) {
    if (!tree) return nullptr;
    if (auto* events =
            tree->findChild<TQZAlarmEventsVSTEvents*>("AlarmEventsVSTEvents", Qt::FindDirectChildrenOnly))
        return events;
    return new TQZAlarmEventsVSTEvents(tree);
}

// Replaces the whole set of links. A member left empty falls back to the program's own service and
// not to the link that was active before. Nested scopes have to end in reverse order, since each
// one puts back what it found.
TQZScopedAlarmListLinks::TQZScopedAlarmListLinks(TQZAlarmListLinks links) {
    std::lock_guard guard(g_lockMainFormCommon);
    m_previous = std::exchange(g_links, std::move(links));
}

TQZScopedAlarmListLinks::~TQZScopedAlarmListLinks() {
    std::lock_guard guard(g_lockMainFormCommon);
    g_links = std::move(m_previous);
}

// ---------------------------------------------------------------------------------------------------------
// Rows

std::string AlarmEventStateText(TQZAlarmDetectorEventState state, TQZAlarmEventType type) {
    if (state < desInitBegin || state > desActive) return {};
    // The same state reads differently by event type: etAlarm gives "Alarm", other types give
    // "Signal".
    if (state == desSignal) return type == etAlarm ? "Alarm" : "Signal";
    return kStateTexts[state];
}

std::string AlarmEventLocationText(TQZAlarmDetectorLocationType location) {
    if (location < ltSystem || location > ltOnBoard) return {};
    return kLocationTexts[location];
}

TEventVSTItem& FillEventVSTItem(TEventVSTItem& item, const IQZEventPtr& event, bool dimmed) {
    try {
        // Event and Dimmed are stored before anything that can throw, so a row whose look-up fails
        // still has its event, time and colours.
        item.Event = event;
        item.Dimmed = dimmed;
        if (!event) return item;
        item.DetectorNameMissing = event->GetDetectorName().empty();
        item.ClassNameMissing = event->GetDetectorClassName().empty();
        // Only a missing class starts the look-up here. If just the name is missing, the flag
        // stays set and AlarmEventCellText fetches the name when the cell is painted.
        if (item.ClassNameMissing) {
            if (const TQZCameraDetectorPtr detector = LookUpDetector(event->GetDetectorID())) {
                // Writes into the event's own record, not into the row, so other holders of the
                // same event see the completed names too.
                TQZEvent* record = event->GetEventObject();
                record->DetectorClassName = detector->DetectorClass;
                if (item.DetectorNameMissing) record->DetectorName = detector->DisplayName;
                item.ClassNameMissing = false;
                item.DetectorNameMissing = false;
            }
        }
        item.EventInfo = event->GetDisplayText();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return item;
}

// A row without an event counts as time 0 and therefore compares as earlier than rows with a later
// time.
TUTCTime GetEventVSTItemTime(const TEventVSTItem& item) {
    return item.Event ? item.Event->GetEventTime() : 0;
}

TEventVSTItem* GetEventVSTItem(PVirtualNode node) {
    return GetVSTRecord<TEventVSTItem>(node);
}

// The item is not const because painting the detector column may complete the name and clear its
// flag. A column without a case gives empty text, and so does an error, which is logged so that
// painting can continue.
std::string AlarmEventCellText(TEventVSTItem& item, int column) {
    if (!item.Event) return {};
    try {
        IQZEvent& event = *item.Event;
        switch (column) {
        case kAlarmColumnTime:
            return UTCTimeToStr(event.GetEventTime());
        case kAlarmColumnDetector:
            if (item.DetectorNameMissing) {
                // Looked up on every paint until the registry knows the detector.
                if (const TQZCameraDetectorPtr detector = LookUpDetector(event.GetDetectorID())) {
                    event.GetEventObject()->DetectorName = detector->DisplayName;
                    item.DetectorNameMissing = false;
                    return detector->DisplayName;
                }
            }
            return event.GetDetectorName();
        case kAlarmColumnMessage:
            return item.EventInfo;
        case kAlarmColumnSource:
            return event.GetSourceName();
        case kAlarmColumnState:
            return AlarmEventStateText(event.GetState(), event.GetEventType());
        case kAlarmColumnLocation:
            return AlarmEventLocationText(event.GetLocationType());
        default:
            return {};
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return {};
    }
}

// A row without an event is treated as a signal. Undimmed rows are red for alarms and yellow-green
// otherwise; dimmed ones are grey for alarms and white otherwise.
QColor AlarmEventRowBackground(const TEventVSTItem& item) {
    const bool alarm = item.Event && item.Event->GetEventType() == etAlarm;
    if (!item.Dimmed) return alarm ? kAlarmBack : kSignalBack;
    return alarm ? kDimmedAlarmBack : QColor(Qt::white);
}

// The selection changes the colour of dimmed alarms alone, from dark red to the brighter red;
// undimmed rows stay black on their strong background.
QColor AlarmEventRowText(const TEventVSTItem& item, bool selected) {
    const bool alarm = item.Event && item.Event->GetEventType() == etAlarm;
    if (!item.Dimmed) return QColor(Qt::black);
    if (alarm) return selected ? kDimmedAlarmSelectedText : kDimmedAlarmText;
    return kDimmedSignalText;
}

void PaintAlarmEventPlate(QPainter& painter, const IQZEventPtr& event, int column, const QRect& cell,
                          const QString& text) {
    if (column != kAlarmColumnMessage || !event) return;
    if (!IsLPRClass(event->GetDetectorClassName())) return;
    // QRect's right and bottom are the last pixels inside, while the target takes the edges just
    // beyond them. A cell at left 0 with width 160 has right() 159, and 159 + 1 = 160.
    PaintLicensPlateToTreeView(painter, event->GetEventInfo(),
                               TQZRect{cell.left(), cell.top(), cell.right() + 1, cell.bottom() + 1}, text);
}

void OpenAlarmEventInPlayback(const IQZEventPtr& event) {
    const std::shared_ptr<IQZShellDisplayManager> manager = ListDisplayManager();
    if (!event || !manager) return;
    try {
        manager->OpenEventInPlayback(event);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// Remembers each detector it has asked for, unknown ones included, so 1000 events from three
// detectors cost three look-ups. A detector that becomes known later is not noticed by the same
// filler. The class name is overwritten whenever a detector is found, the detector name only when
// empty.
void TQZDetectorNameFiller::FillMissing(TQZEvent& record) {
    try {
        // The events of a query come from a handful of detectors.
        const TGUID id = record.DetectorID;
        auto known = std::find_if(m_known.begin(), m_known.end(),
                                  [&](const auto& entry) { return entry.first == id; });
        // The iterator is taken anew from insert, as growing the list can invalidate the old one.
        // If the look-up throws, nothing is stored and the next record of that detector tries
        // again.
        if (known == m_known.end()) known = m_known.insert(m_known.end(), {id, LookUpDetector(id)});
        if (const TQZCameraDetectorPtr& detector = known->second) {
            record.DetectorClassName = detector->DetectorClass;
            if (record.DetectorName.empty()) record.DetectorName = detector->DisplayName;
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Fills in only what is still empty, so a caller may set its own columns or handlers before the
// call, and a repeated call changes none of them.
void InitAlarmEventsVST(TQZVirtualStringTree* tree) {
    if (!tree) return;
    if (tree->ColumnCount() == 0) {
        constexpr TVTColumnOptions kOptions = coVisible | coResizable | coParentColor;
        // The narrow first column has no caption and cannot be resized; ExportListText leaves it
        // out. The order of the columns has to match the kAlarmColumn constants, by which the cell
        // texts are chosen.
        AddVSTColumn(tree, "", 25, 10, coVisible | coParentColor);
        AddVSTColumn(tree, "Time", 120, 10, kOptions);
        AddVSTColumn(tree, "Detector", 120, 10, kOptions);
        AddVSTColumn(tree, "Message", 160, 10, kOptions);
        AddVSTColumn(tree, "Source", 120, 10, kOptions);
        AddVSTColumn(tree, "State", 100, 10, kOptions);
        AddVSTColumn(tree, "Location", 100, 10, kOptions);
    }
    tree->SetHeaderVisible(true);
    if (!tree->OnGetText)
        tree->OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
            TEventVSTItem* item = GetEventVSTItem(node);
            text = item ? AlarmEventCellText(*item, column) : std::string();
        };
    // Releases the row's record, and with it the row's hold on the event, when the node goes.
    if (!tree->OnFreeNode)
        tree->OnFreeNode = [](TQZVirtualStringTree*, PVirtualNode node) { node->Data.reset(); };
    TQZAlarmEventsVSTEvents* events = AlarmEventsVSTEvents(tree);
    if (!events->OnAfterCellPaint)
        events->OnAfterCellPaint = [](TQZVirtualStringTree*, QPainter& painter, PVirtualNode node, int column,
                                      const QRect& cell, const QString& text) {
            if (const TEventVSTItem* item = GetEventVSTItem(node))
                PaintAlarmEventPlate(painter, item->Event, column, cell, text);
        };
    if (!events->OnBeforeItemErase)
        events->OnBeforeItemErase = [](TQZVirtualStringTree*, PVirtualNode node, QColor& background) {
            if (const TEventVSTItem* item = GetEventVSTItem(node))
                background = AlarmEventRowBackground(*item);
        };
    if (!events->OnPaintText)
        events->OnPaintText = [](TQZVirtualStringTree*, PVirtualNode node, int, bool selected, QColor& text) {
            if (const TEventVSTItem* item = GetEventVSTItem(node)) text = AlarmEventRowText(*item, selected);
        };
    if (!events->OnDblClick)
        events->OnDblClick = [](TQZVirtualStringTree* list) {
            if (const TEventVSTItem* item = GetEventVSTItem(list->FocusedNode()))
                OpenAlarmEventInPlayback(item->Event);
        };
    // Leaves the index at -1, so a list shows no pictures until its owner sets a handler and fills
    // Images.
    if (!events->OnGetImageIndex)
        events->OnGetImageIndex = [](TQZVirtualStringTree*, PVirtualNode, int, int&) {};
    if (!events->OnHotChange) events->OnHotChange = [](TQZVirtualStringTree*, PVirtualNode, PVirtualNode) {};
    if (!events->OnMouseMove) events->OnMouseMove = [](TQZVirtualStringTree*, QPoint) {};
}

// ---------------------------------------------------------------------------------------------------------
// Check trees

namespace {

// csMixedNormal here means "included through the parent". Unchecking a node below a checked or
// included parent therefore ends in csMixedNormal and not in unchecked. Example: a camera is
// checked and its detector is too; clearing the detector's mark makes it implied again. Parents
// without a check box imply nothing.
void AlarmCameraChecking(TQZVirtualStringTree*, PVirtualNode node, TCheckState& newState, bool&) {
    if (newState != csUncheckedNormal || !node->Parent) return;
    const TCheckState parent = node->Parent->CheckState;
    if (node->Parent->CheckType == ctCheckBox && (parent == csCheckedNormal || parent == csMixedNormal))
        newState = csMixedNormal;
}

// Marks unchecked nodes at all depths as implied and leaves those checked on their own alone,
// though it still goes down through them. It has to recurse itself because AlarmCameraChecked does
// nothing for csMixedNormal.
void ImplyDescendants(TQZVirtualStringTree* tree, PVirtualNode node) {
    for (size_t i = 0; i < node->Children.size(); ++i) {
        PVirtualNode child = node->Children[i].get();
        if (child->CheckState == csUncheckedNormal) tree->SetCheckState(child, csMixedNormal);
        ImplyDescendants(tree, child);
    }
}

// Runs after the node has taken its new state, so AlarmCameraChecking finds the parent already
// unchecked and lets the implied children go back. Example: a camera with detectors A unchecked
// and B checked makes A implied when checked; unchecking the camera clears A and leaves B checked.
void AlarmCameraChecked(TQZVirtualStringTree* tree, PVirtualNode node) {
    if (node->CheckState == csCheckedNormal) {
        ImplyDescendants(tree, node);
    } else if (node->CheckState == csUncheckedNormal) {
        // A child that is not implied keeps its state and its subtree; an implied one goes back to unchecked,
        // and its own check handler takes its implied children with it.
        for (size_t i = 0; i < node->Children.size(); ++i) {
            PVirtualNode child = node->Children[i].get();
            if (child->CheckState == csMixedNormal) tree->SetCheckState(child, csUncheckedNormal);
        }
    }
}

} // namespace

void InitAlarmCameraVST(TQZVirtualStringTree* tree, bool handleChecks) {
    if (!tree) return;
    if (!tree->OnGetText)
        tree->OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
            const TAlarmQueryVSTItem* item = GetVSTRecord<TAlarmQueryVSTItem>(node);
            if (!item) return;
            // Column numbers below 1 get the name, so a tree that reports -1 for having no columns
            // shows it as well. Columns from 2 on leave the text as it came in.
            if (column <= 0)
                text = item->Name;
            else if (column == 1)
                text = item->Description;
        };
    if (!tree->OnFreeNode)
        tree->OnFreeNode = [](TQZVirtualStringTree*, PVirtualNode node) { node->Data.reset(); };
    // Without handleChecks the tree gets its texts and clean-up only, and check marks do not
    // spread between parents and children.
    if (!handleChecks) return;
    if (!tree->OnChecked) tree->OnChecked = AlarmCameraChecked;
    if (!tree->OnChecking) tree->OnChecking = AlarmCameraChecking;
}

PVirtualNode AddCameraNode(TQZVirtualStringTree* tree, PVirtualNode parent, uint8_t kind,
                           const std::string& caption) {
    TAlarmQueryVSTItem item;
    item.Kind = kind;
    item.Name = caption;
    return InsertVSTNode(tree, parent, amAddChildLast, item);
}

PVirtualNode AddCheckedCameraNode(TQZVirtualStringTree* tree, PVirtualNode parent, uint8_t kind,
                                  const std::string& caption) {
    PVirtualNode node = AddCameraNode(tree, parent, kind, caption);
    if (node) {
        // The fields are set directly, so no check handler runs: a node added below a checked
        // parent starts unchecked and not implied.
        node->CheckType = ctCheckBox;
        node->CheckState = csUncheckedNormal;
    }
    return node;
}

// ---------------------------------------------------------------------------------------------------------
// Export

TQZScopedExportSaveDialogProc::TQZScopedExportSaveDialogProc(TQZExportSaveDialogProc proc) {
    std::lock_guard guard(g_lockMainFormCommon);
    // Keeps the dialog that was active and puts it back on destruction, so nested scopes have to
    // end in reverse order. An empty function brings back the standard dialog.
    m_previous = std::exchange(g_saveDialogProc, std::move(proc));
}

TQZScopedExportSaveDialogProc::~TQZScopedExportSaveDialogProc() {
    std::lock_guard guard(g_lockMainFormCommon);
    g_saveDialogProc = std::move(m_previous);
}

// Works like the save dialog's scope; with an empty opener, exported files are opened through the
// system's "open" action.
TQZScopedExportedListOpener::TQZScopedExportedListOpener(std::function<void(const std::string&)> opener) {
    std::lock_guard guard(g_lockMainFormCommon);
    m_previous = std::exchange(g_opener, std::move(opener));
}

TQZScopedExportedListOpener::~TQZScopedExportedListOpener() {
    std::lock_guard guard(g_lockMainFormCommon);
    g_opener = std::move(m_previous);
}

namespace {

// Handed to a replacement dialog. The standard one ignores it and uses its own list in Qt's form,
// so both must keep the same order: the filter's position decides the file extension.
constexpr const char* kExportFilter = "MS Excel (*.csv)|*.csv|Text (*.txt)|*.txt|All files (*.*)|*.*";

bool StandardSaveDialog(QWidget* owner, const std::string& title, const std::string&, std::string& fileName,
                        int& filterIndex) {
    const QStringList filters{"MS Excel (*.csv)", "Text (*.txt)", "All files (*)"};
    QString selected = filters.front();
    const QString chosen = QFileDialog::getSaveFileName(owner, QString::fromStdString(title), QString(),
                                                        filters.join(";;"), &selected);
    if (chosen.isEmpty()) return false;
    fileName = chosen.toStdString();
    // Counts from 1, as the caller expects: the text filter is at position 1 and gives 2. A filter
    // not found gives -1 + 1 = 0, which the caller treats like any filter other than CSV.
    filterIndex = int(filters.indexOf(selected)) + 1;
    return true;
}

} // namespace

// Builds one line per node, each ended by CR LF, the last one too. A formatter supplies the whole
// line; otherwise the visible columns from 1 on are joined by semicolons. With Detector hidden, a
// row starts "time;message". The separator is tied to the first written column, so hidden ones
// leave no empty field.
std::string ExportListText(TQZVirtualStringTree* tree, const TQZExportRowFormatter& rowFormatter) {
    std::string text;
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node)) {
        if (rowFormatter) {
            text += rowFormatter(tree, node);
        } else {
            bool first = true;
            for (int column = 1; column < tree->ColumnCount(); ++column) {
                if (!(tree->Column(column).Options & coVisible)) continue;
                if (!first) text += ';';
                first = false;
                text += tree->Text(node, column);
            }
        }
        text += "\r\n";
    }
    return text;
}

bool ExportList(TQZVirtualStringTree* tree, const TQZExportRowFormatter& rowFormatter, QWidget* owner) {
    // An empty list returns before a dialog appears, so the operator is not asked for a file name
    // in vain.
    if (!tree || !tree->GetFirst()) return false;
    return ExportListFile([&] { return ExportListText(tree, rowFormatter); }, owner);
}

// Returns true once the file is written, whatever the answer to the question about opening it.
// False stands for both a cancelled dialog and an error, the latter having been shown already. The
// text is made after the file is chosen, so cancelling costs no formatting.
bool ExportListFile(const std::function<std::string()>& makeText, QWidget* owner) {
    try {
        TQZExportSaveDialogProc dialog;
        std::function<void(const std::string&)> opener;
        {
            std::lock_guard guard(g_lockMainFormCommon);
            dialog = g_saveDialogProc;
            opener = g_opener;
        }
        if (!dialog) dialog = StandardSaveDialog;
        std::string fileName;
        int filterIndex = 1;
        if (!dialog(owner, "Export", kExportFilter, fileName, filterIndex)) return false;
        // A typed extension wins over the filter: "list.txt" stays so under the CSV filter. "list"
        // becomes "list.csv" with filter 1 and "list.txt" with the others, including "All files".
        if (QFileInfo(QString::fromStdString(fileName)).suffix().isEmpty())
            fileName += filterIndex == 1 ? ".csv" : ".txt";
        // UTF-8, written beside the target and renamed over it: a failed write leaves no half file.
        const std::string text = makeText();
        // Covers the writing alone. An error while the text is built goes to the outer handler,
        // before the target has been touched.
        try {
            WriteFileReplacing(fileName, std::vector<uint8_t>(text.begin(), text.end()));
        } catch (const std::exception& e) {
            // The operator learns why nothing was written; the success question never follows.
            DebugPrintProcException(e);
            ShowError(e.what());
            return false;
        }
        if (Confirm("List export successfully completed. Would you like to open the exported file?", mbYes,
                    mbYesNo, mrYes)) {
            if (opener)
                opener(fileName);
            else
                AsyncExecuteApp(fileName, "open", "", 1, "");
        }
        return true;
    } catch (const std::exception& e) {
        ShowException(e);
        return false;
    }
}

#include "moc_QZMainFormCommon.cpp"
