/*
 * Draws layouts as thumbnails, lays them out on one scrollable page per catalogue group and turns
 * mouse actions on them into a layout change or a drag. The manager builds its two built-in
 * layouts, then reads the file; each group loads its entries, and each entry makes its picture and
 * button. Button events go to the group, which keeps the press position, the selected GUID and the
 * drag flags. A click ends in SetDisplayLayout, a drag in DragEnd through the drag object's finish
 * handler. Look-ups by GUID fall back to the single-pane layout.
 */
#include "shell/layouts/QZLayoutMgr.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZKeys.h"
#include "shell/layouts/QZDragObjects.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

namespace {

constexpr uint32_t kPaneBorderColor = 0x00F0FBFF; // cream (VCL colour)
constexpr uint32_t kSpotColor = 0x00C0C0C0;       // silver
constexpr uint32_t kPaneColor = 0x00808080;       // grey
constexpr int kRepaintDelayMs = 100;
constexpr int kMovePixelsBeforeDrag = 3;
constexpr int kMaxPlaybackPanesLayoutMgr = 16;
constexpr double kDragThumbScale = 1.3;
// A thumbnail is never drawn taller than this, whatever aspect a group gives.
constexpr int kMaxThumbHeight = 1024;

} // namespace

std::string LayoutGroupCaption(const std::string& groupKey) {
    if (groupKey == "Landscape") return "Landscape";
    if (groupKey == "Portrait") return "Portrait";
    if (groupKey == "WideScreen") return "Wide";
    if (groupKey == "Other") return "Other";
    return "Unknown group";
}

// Each edge is rounded from its own fraction, so panes that share an edge meet without gap or
// overlap: on a picture 80 pixels wide, 0 to 0.5 covers columns 0..39 and 0.5 to 1 covers 40..79.
// Parts no pane covers stay black.
void DrawLayoutThumbnail(const TQZLayout& layout, QImage& picture) {
    if (picture.isNull()) return;
    const double w = picture.width(), h = picture.height();
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), Qt::black);
    painter.setPen(VCLColorToQColor(kPaneBorderColor));
    for (int32_t i = 0; i < layout.GetCount(); ++i) {
        const TQZLayoutItem* item = layout.GetItem(i);
        painter.setBrush(VCLColorToQColor(item->Spot ? kSpotColor : kPaneColor));
        const int left = RoundToInt(w * item->Left), top = RoundToInt(h * item->Top);
        const int right = RoundToInt(w * item->Right), bottom = RoundToInt(h * item->Bottom);
        // The outline covers left..right-1 and top..bottom-1, as a rectangle drawn to exclusive edges does.
        if (right - left >= 1 && bottom - top >= 1)
            painter.drawRect(left, top, right - left - 1, bottom - top - 1);
    }
}

// Finds the column count, spreads the spare width as gaps and places the buttons row by row. Width
// 400 with 80 pixel thumbnails: 5 columns leave 0 spare, less than the 48 that six 8 pixel gaps
// need, so one column is given up; 4 columns, Rest 80 and Gap 16 put them at x = 16, 112, 208,
// 304.
TQZThumbnailArrangement ArrangeThumbnails(int clientWidth, int clientHeight, int scrollBarWidth,
                                          int thumbWidth, int thumbHeight, int count) {
    TQZThumbnailArrangement result;
    if (thumbWidth <= 0 || count < 0) return result;
    // The columns and what is left over, in the 16-bit arithmetic the page sizes have always used.
    const auto columnsFor = [&](int width) {
        // The clamp comes before the cast; without it a negative width, as on a page narrower than
        // the scroll bar, would wrap to a huge one.
        const uint16_t w = uint16_t(std::clamp(width, 0, 0xFFFF));
        result.Columns = w / thumbWidth;
        result.Rest = w % thumbWidth;
        if (result.Rest < (result.Columns + 1) * 8) {
            result.Rest += thumbWidth;
            --result.Columns;
        }
        // A page narrower than one thumbnail and its gaps still shows one column.
        if (result.Columns < 1) {
            result.Columns = 1;
            result.Rest = std::max(0, int(w) - thumbWidth);
        }
    };
    columnsFor(clientWidth);
    const int rows = count / result.Columns + (count % result.Columns != 0 ? 1 : 0);
    // Too many rows for the height: the columns are counted again on the width the scroll bar
    // leaves. On the 400 pixel page, ten thumbnails of height 60 take 3 rows and need 3 * 68 + 8 =
    // 212 pixels; a height of 200 and a 17 pixel bar give width 383, Rest 63 and Gap 12.
    if (clientHeight < rows * (thumbHeight + 8) + 8) {
        columnsFor(clientWidth - scrollBarWidth);
        result.ScrollBar = true;
    }
    result.Gap = result.Rest / (result.Columns + 1);
    for (int i = 0; i < count; ++i) {
        const int column = i % result.Columns, row = i / result.Columns;
        result.Positions.emplace_back(result.Gap + column * (result.Gap + thumbWidth),
                                      5 + row * (result.Gap + thumbHeight));
    }
    return result;
}

// Each step includes its upper bound: 16 MB gives 2 panes, 17 MB gives 4, 65 MB gives 32. A size
// of 0 counts like an unfinished test and gives the highest limit, not the lowest.
int32_t GetMaxPanelCountFor(bool cardTestDone, uint32_t textureMemoryMB) {
    if (!cardTestDone) return 32;
    const uint32_t m = textureMemoryMB;
    if (m == 0) return 32;
    if (m <= 8) return 1;
    if (m <= 16) return 2;
    if (m <= 32) return 4;
    if (m <= 64) return 8;
    return 32;
}

// ---------------------------------------------------------------------------------------------------------
// TQZLayoutButton

TQZLayoutButton::TQZLayoutButton(TQZLayoutEx* entry, QWidget* parent) : QToolButton(parent), m_entry(entry) {
    setMouseTracking(true);
}

void TQZLayoutButton::mousePressEvent(QMouseEvent* event) {
    QToolButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        m_entry->Group->ThumbMouseDown(m_entry, event->position().toPoint());
}

void TQZLayoutButton::mouseMoveEvent(QMouseEvent* event) {
    TQZLayoutGroup* group = m_entry->Group;
    if (!group->Dragging) QToolButton::mouseMoveEvent(event);
    group->ThumbMouseMove(m_entry, event->position().toPoint(), event->buttons().testFlag(Qt::LeftButton));
}

void TQZLayoutButton::mouseReleaseEvent(QMouseEvent* event) {
    QToolButton::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) m_entry->Group->ThumbMouseUp(m_entry);
}

void TQZLayoutButton::enterEvent(QEnterEvent* event) {
    QToolButton::enterEvent(event);
    m_entry->Group->SelectedLayoutID = m_entry->Layout->ID;
}

// ---------------------------------------------------------------------------------------------------------
// TQZLayoutEx

TQZLayoutEx::TQZLayoutEx(TQZLayoutGroup* group, int32_t index, const IQZDataPtr& data)
    : Index(index), Layout(std::make_unique<TQZLayout>(data)), Group(group) {
    // The group must have its thumbnail size and ScrollBox set before entries are made: both are
    // read here, and the button becomes a child of the scroll box's content widget.
    Thumbnail = QImage(group->ThumbWidth, group->ThumbHeight, QImage::Format_RGB32);
    DrawLayoutThumbnail(*Layout, Thumbnail);
    Button = new TQZLayoutButton(this, group->ScrollBox->widget());
    Button->setFixedSize(group->ThumbWidth + 6, group->ThumbHeight + 6);
    Button->setIcon(QPixmap::fromImage(Thumbnail));
    Button->setIconSize(Thumbnail.size());
    Button->setProperty("tag", index);
    Button->setToolTip(QString::fromStdString(Layout->Name));
    Button->show();
}

// The guarded pointer is nil when the page took the button with it, and deleting nil does nothing,
// so neither order of destruction frees it twice.
TQZLayoutEx::~TQZLayoutEx() {
    delete Button.data();
}

// ---------------------------------------------------------------------------------------------------------
// TQZLayoutGroup

TQZLayoutGroup::TQZLayoutGroup(TQZLayoutMgr* manager, int32_t index, const std::string& caption,
                               const IQZDataPtr& data, QScrollArea* scrollBox, QWidget* page)
    : Page(page), Caption(caption), Manager(manager), Index(index), ScrollBox(scrollBox) {
    RepaintTimer.setInterval(kRepaintDelayMs);
    connect(&RepaintTimer, &QTimer::timeout, this, &TQZLayoutGroup::RepaintTimerFired);
    LoadFromQZData(data);
    // The thumbnails follow the page's size.
    m_filtered = scrollBox;
    m_filtered->installEventFilter(this);
}

bool TQZLayoutGroup::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_filtered && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        Arrange();
    return QObject::eventFilter(watched, event);
}

// The finish handler goes first, or a drag still running would call DragEnd on a freed group. The
// entries then delete their buttons before the page goes.
TQZLayoutGroup::~TQZLayoutGroup() {
    if (LayoutDragObject)
        LayoutDragObject->RemoveFinishHandler(DragFinishHandler<&TQZLayoutGroup::DragEnd>(this));
    Layouts.Clear();
    delete Page.data();
}

void TQZLayoutGroup::LoadFromQZData(const IQZDataPtr& data) {
    Layouts.Clear();
    const double aspect = data->GetDouble("Aspect", 0);
    Aspect = float(aspect);
    // The test is on the float: a positive double too small for it, such as 1e-50, has become 0
    // here and gets the default as well.
    if (!(std::isfinite(Aspect) && Aspect > 0)) {
        // Without a usable aspect no thumbnail height exists; the layouts are still worth offering.
        DebugPrint("Layout group \"" + Caption + "\" has no positive \"Aspect\" (" + std::to_string(aspect) +
                   "); 4/3 is used.");
        Aspect = kDefaultLayoutAspect;
    }
    Vertical = data->GetBoolean("Vertical", false);
    ThumbWidth = Vertical ? 60 : 80;
    // 80 / (4/3) gives 60; a vertical group of aspect 0.75 gives 60 / 0.75 = 80. The lower bound
    // of 1 keeps a very wide aspect from giving an empty picture.
    ThumbHeight = std::clamp(RoundToInt(double(ThumbWidth) / double(Aspect)), 1, kMaxThumbHeight);
    if (!data->Exists("Layouts")) return;
    const std::vector<IQZDataPtr> trees = data->GetQZData("Layouts")->GetQZDatas();
    for (size_t i = 0; i < trees.size(); ++i) {
        auto entry = std::make_unique<TQZLayoutEx>(this, int32_t(i), trees[i]);
        // Copied out first: within one call, release() could run before entry->Layout is read and
        // leave entry null.
        const TGUID id = entry->Layout->ID;
        Layouts.Add(id, entry.release());
    }
}

void TQZLayoutGroup::Arrange() {
    if (!ScrollBox || !ScrollBox->widget()) return;
    const int frame = ScrollBox->frameWidth();
    const int clientWidth = ScrollBox->width() - 2 * frame;
    const int clientHeight = ScrollBox->height() - 2 * frame;
    const int scrollBarWidth =
        ScrollBox->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ScrollBox);
    const int count = Layouts.GetCount();
    const TQZThumbnailArrangement a =
        ArrangeThumbnails(clientWidth, clientHeight, scrollBarWidth, ThumbWidth, ThumbHeight, count);
    ScrollBox->setVerticalScrollBarPolicy(a.ScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    int bottom = 0;
    for (int i = 0; i < count; ++i) {
        TQZLayoutButton* button = Layouts.GetValue(i)->Button;
        if (!button) continue;
        button->move(a.Positions[size_t(i)]);
        bottom = std::max(bottom, a.Positions[size_t(i)].y() + button->height());
    }
    // The content is at least as high as the client area and ends 5 pixels below the lowest
    // button, like the 5 above the first row.
    ScrollBox->widget()->resize(std::max(0, clientWidth - (a.ScrollBar ? scrollBarWidth : 0)),
                                std::max(clientHeight, bottom + 5));
    if (a.ScrollBar) ScrollBox->verticalScrollBar()->setValue(0);
}

TQZLayoutEx* TQZLayoutGroup::FindLayout(const TGUID& id) const {
    const int32_t index = Layouts.IndexOfKey(id);
    return index < 0 ? nullptr : Layouts.GetValue(index);
}

void TQZLayoutGroup::ThumbMouseDown(TQZLayoutEx* entry, QPoint pos) {
    MouseIsDown = true;
    MouseDownX = pos.x();
    MouseDownY = pos.y();
    // The pressed thumbnail is the one under the mouse, also when no move came before the press.
    SelectedLayoutID = entry->Layout->ID;
    m_draggedSincePress = false;
}

void TQZLayoutGroup::ThumbMouseMove(TQZLayoutEx* entry, QPoint pos, bool leftDown) {
    SelectedLayoutID = entry->Layout->ID;
    if (!leftDown || !MouseIsDown || Dragging) return;
    // Both axes must stay within 3 pixels for a click: after a press at (10, 10), a move to (13,
    // 7) does nothing yet, one to (14, 10) starts the drag.
    if (std::abs(pos.x() - MouseDownX) <= kMovePixelsBeforeDrag &&
        std::abs(pos.y() - MouseDownY) <= kMovePixelsBeforeDrag)
        return;
    Dragging = true;
    m_draggedSincePress = true;
    if (ScrollBox) ScrollBox->setEnabled(false);
    StartDrag(entry);
}

void TQZLayoutGroup::ThumbMouseUp(TQZLayoutEx*) {
    MouseIsDown = false;
    // DragEnd clears Dragging, so only m_draggedSincePress tells a release that comes after the
    // drag from a click.
    if (m_draggedSincePress || Dragging || IsNullGUID(SelectedLayoutID)) return;
    if (Manager->SetDisplayLayout) Manager->SetDisplayLayout(0, SelectedLayoutID, false, true);
}

void TQZLayoutGroup::StartDrag(TQZLayoutEx* entry) {
    if (FindLayout(SelectedLayoutID)) RepaintTimer.start();
    // The drag picture is drawn afresh at 1.3 times the size rather than scaled up, so the pane
    // borders stay thin: 80 x 60 becomes 104 x 78.
    QImage picture(RoundToInt(kDragThumbScale * ThumbWidth), RoundToInt(kDragThumbScale * ThumbHeight),
                   QImage::Format_RGB32);
    DrawLayoutThumbnail(*entry->Layout, picture);
    if (!LayoutDragObject) {
        // No drag objects (live monitoring is off): nothing to carry the layout.
        DragEnd(false);
        return;
    }
    // Layout, picture and handler are set anew for each drag and before BeginDrag, so they are in
    // place whenever the end is reported.
    LayoutDragObject->LayoutID = entry->Layout->ID;
    LayoutDragObject->SetDragImage(picture);
    LayoutDragObject->AddFinishHandler(DragFinishHandler<&TQZLayoutGroup::DragEnd>(this));
    LayoutDragObject->BeginDrag(entry->Button);
}

// Undoes what the drag start changed, whatever the outcome, as the argument is ignored.
// m_draggedSincePress stays set until the next press.
void TQZLayoutGroup::DragEnd(bool) {
    Dragging = false;
    MouseIsDown = false;
    RepaintTimer.stop();
    if (ScrollBox) ScrollBox->setEnabled(true);
    // The drag loop took the release, so the pressed button would stay down.
    for (int32_t i = 0; i < Layouts.GetCount(); ++i)
        if (TQZLayoutButton* button = Layouts.GetValue(i)->Button) button->setDown(false);
    if (LayoutDragObject)
        LayoutDragObject->RemoveFinishHandler(DragFinishHandler<&TQZLayoutGroup::DragEnd>(this));
}

// The drag image is hidden while the buttons paint. repaint() paints at once, where update() would
// wait for the event loop and could come after the image is back. Stopping the timer at the end
// makes it fire once per drag.
void TQZLayoutGroup::RepaintTimerFired() {
    if (LayoutDragObject) LayoutDragObject->HideDragImage();
    for (int32_t i = 0; i < Layouts.GetCount(); ++i)
        if (TQZLayoutButton* button = Layouts.GetValue(i)->Button) button->repaint();
    if (LayoutDragObject) LayoutDragObject->ShowDragImage();
    RepaintTimer.stop();
}

// ---------------------------------------------------------------------------------------------------------
// TQZLayoutMgr

TQZLayoutMgr::TQZLayoutMgr(QTabBar* tabSet, QStackedWidget* pageList, const std::string& fileName)
    : TabSet(tabSet), PageList(pageList) {
    connect(tabSet, &QTabBar::currentChanged, this, &TQZLayoutMgr::TabChanged);

    SinglePaneLayout = TQZLayout::CreateNew(false, kDefaultLayoutAspect);
    auto pane = std::make_unique<TQZLayoutItem>(SinglePaneLayout.get(), 0, nullptr);
    pane->SetRect({0, 0, 1, 1});
    pane->Empty = true;
    pane->SpotShow = -1;
    pane->SpotPrevPanelIndex = -1;
    SinglePaneLayout->AddItem(std::move(pane));
    QuadLayout = TQZLayout::CreateCopy(SinglePaneLayout.get());
    // Without a new GUID the copy would share the single pane's, and GetLayout would never reach
    // it.
    QuadLayout->NewID();
    QuadLayout->SplitItem(0, 2);

    if (!std::filesystem::exists(fileName)) return;
    const IQZDataPtr catalogue = CreateQZDataFromEncryptedFile(fileName, CrypKey1);
    for (int32_t i = 0; i < catalogue->GetCount(); ++i) {
        const std::string caption = LayoutGroupCaption(catalogue->GetName(i));
        const IQZDataPtr groupData = catalogue->GetQZDataByIndex(i);
        // Adding the first tab to an empty bar emits currentChanged before its group is in Groups;
        // TabChanged then finds no match, and an empty stacked widget makes its first page current
        // by itself.
        TabSet->addTab(QString::fromStdString(caption));
        auto* page = new QWidget;
        auto* scrollBox = new QScrollArea(page);
        scrollBox->setFrameShape(QFrame::Panel);
        scrollBox->setFrameShadow(QFrame::Sunken);
        scrollBox->setAutoFillBackground(true);
        scrollBox->setBackgroundRole(QPalette::Window);
        scrollBox->setPalette(QPalette(VCLColorToQColor(kSpotColor)));
        scrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollBox->verticalScrollBar()->setTracking(true);
        scrollBox->setWidgetResizable(false);
        scrollBox->setWidget(new QWidget);
        scrollBox->widget()->setAutoFillBackground(false);
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->addWidget(scrollBox);
        PageList->addWidget(page);
        Groups.Add(new TQZLayoutGroup(this, i, caption, groupData, scrollBox, page));
    }
}

TQZLayoutMgr::~TQZLayoutMgr() {
    Groups.Clear();
    if (TabSet) {
        // Blocked so that TabChanged is not called as the current tab moves; the groups are gone
        // by then.
        const QSignalBlocker block(TabSet);
        while (TabSet->count() > 0)
            TabSet->removeTab(0);
    }
}

// Built-in GUIDs are tested before the groups, so a catalogue entry carrying one of them is never
// reached. A standard exception is logged and goes no further, so the caller gets a layout in that
// case too.
const TQZLayout* TQZLayoutMgr::GetLayout(const TGUID& id) const {
    try {
        if (id == SinglePaneLayout->ID || IsNullGUID(id)) return SinglePaneLayout.get();
        if (id == QuadLayout->ID) return QuadLayout.get();
        for (int32_t i = 0; i < Groups.GetCount(); ++i) {
            if (const TQZLayoutEx* entry = Groups.GetItem(i)->FindLayout(id)) {
                if (!entry->Layout) throw EQZLayoutMgrException("Catalogue entry without a layout");
                return entry->Layout.get();
            }
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return SinglePaneLayout.get();
}

int32_t TQZLayoutMgr::GetMaxPanelCount() const {
    return GetMaxPanelCountFor(DirectXValidated, TextureMemoryMB);
}

// The playback limit comes first and does not depend on the card: 17 panes in playback fail there,
// while 16 on a tested 64 MB card pass it and fail at the limit of 8. Outside that limit, fewer
// than 2 panes are allowed whatever the memory.
std::string TQZLayoutMgr::GetLayoutLimitError(int32_t paneCount, bool playback) const {
    if (playback && paneCount > kMaxPlaybackPanesLayoutMgr)
        return Format("In playback, you can use only layout with maximum of %d part.",
                      {kMaxPlaybackPanesLayoutMgr});
    if (paneCount < 2) return {};
    const int32_t limit = GetMaxPanelCount();
    if (paneCount > limit)
        return Format(
            "Not enough video memory to use this view or layout. You can use only layout with maximum of "
            "%d part.\r\nBut you can use any view or layout to control a remote client.",
            {limit});
    return {};
}

void TQZLayoutMgr::ArrangeAll() {
    for (int32_t i = 0; i < Groups.GetCount(); ++i)
        Groups.GetItem(i)->Arrange();
}

// An index of -1, sent when no tab is current, matches no group and leaves the page as it is.
void TQZLayoutMgr::TabChanged(int index) {
    if (!PageList) return;
    for (int32_t i = 0; i < Groups.GetCount(); ++i) {
        TQZLayoutGroup* group = Groups.GetItem(i);
        if (group->Index == index && group->Page) PageList->setCurrentWidget(group->Page);
    }
}

// ---------------------------------------------------------------------------------------------------------

TQZLayoutMgr* LayoutMgr = nullptr;

// The old manager goes first and takes its tabs along, since group indexes count from 0 and must
// equal the tab indexes. If the constructor raises, LayoutMgr stays nil.
void InitLayoutManager(QTabBar* tabSet, QStackedWidget* pageList) {
    DoneLayoutManager();
    LayoutMgr = new TQZLayoutMgr(tabSet, pageList, DataFolder() + "/Layouts.qze");
}

void DoneLayoutManager() {
    // The global is nil before the destructor runs, so code reached from there cannot pick up a
    // half-destroyed manager.
    delete std::exchange(LayoutMgr, nullptr);
}

#include "moc_QZLayoutMgr.cpp"
