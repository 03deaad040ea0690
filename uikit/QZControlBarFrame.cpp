/*
 * Builds page frames that stack a fixed-height bar above a list and, in the last class, a panel
 * below it behind a splitter. Each constructor extends the widgets its base constructor made.
 * AfterConstruction then resets the flags, and DoShow and resizeEvent fit the tool bar by hand,
 * because it sits in no layout. The Add functions append widgets from left to right. Those passed
 * to AddControlItem are also kept in ToolBarControls, the shared list through which a new site
 * connection provider is handed out and the debug state is collected.
 */
#include "uikit/QZControlBarFrame.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/QZDebugLog.h"
#include "uikit/QZVirtualStringTree.h"

namespace {
// Red is the lowest byte and the top byte is ignored: 0x00336699 gives red 0x99, green 0x66 and
// blue 0x33, which name() writes as #996633.
QColor SystemColor(uint32_t color) { // 0x00BBGGRR
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}
} // namespace

TQZControlBarFrame::TQZControlBarFrame(const std::string& caption, QWidget* parent)
    : TQZControlFrame(caption, parent) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    ControlBar = new QWidget(this);
    ControlBar->setObjectName(QStringLiteral("ControlBar"));
    // The bar has no layout that could give it a height, so the derived tool bar frame sets one
    // with setFixedHeight.
    ControlBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_layout->addWidget(ControlBar);
}

void TQZControlBarFrame::AfterConstruction(std::source_location creator) {
    TQZControlFrame::AfterConstruction(creator);
    // Overwrites a value set before this call, so a page that allows band moves must set the flag
    // after AfterConstruction has run.
    AllowBandMove = false;
}

// The answer goes out through allowMove, whatever the caller stored there before, and is the same
// for any widget.
void TQZControlBarFrame::ControlBarBeginBandMove(QWidget*, bool& allowMove) {
    allowMove = AllowBandMove;
}

// ---------------------------------------------------------------------------------------------------

TQZControlSingleToolBarFrame::TQZControlSingleToolBarFrame(const std::string& caption, QWidget* parent)
    : TQZControlBarFrame(caption, parent) {
    MainToolBar = new QToolBar(ControlBar);
    MainToolBar->setObjectName(QStringLiteral("MainToolBar"));
    MainToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    MainToolBar->setMovable(false);
    MainToolBar->setFloatable(false);
    // A plain QObject used as a parent: an action has to be its direct child to be counted in
    // SaveStateToQZData.
    MainActionList = new QObject(this);
    MainActionList->setObjectName(QStringLiteral("MainActionList"));
    // The tool bar is still empty here, so this is only a starting height; resizeEvent measures
    // again once the page has added its controls.
    ControlBar->setFixedHeight(MainToolBar->sizeHint().height());
}

void TQZControlSingleToolBarFrame::AfterConstruction(std::source_location creator) {
    TQZControlBarFrame::AfterConstruction(creator);
    // As with AllowBandMove, a page that wants its tool bar at its own width must clear this after
    // AfterConstruction, not in its constructor.
    StretchMainToolbarToFrameWidth = true;
}

// Changes the width only and keeps the tool bar's current height. With the stretch flag off the
// tool bar keeps the size it has.
void TQZControlSingleToolBarFrame::MainToolBarResize() {
    QWidget* parent = MainToolBar->parentWidget();
    if (parent && StretchMainToolbarToFrameWidth)
        MainToolBar->resize(parent->contentsRect().width(), MainToolBar->height());
}

void TQZControlSingleToolBarFrame::resizeEvent(QResizeEvent* event) {
    TQZControlBarFrame::resizeEvent(event);
    // The height can grow here but not shrink: at 24 with a size hint of 30 it becomes 30, and it
    // stays 30 if the hint later drops back to 24. An unchanged height causes no further resize,
    // so the layout settles.
    ControlBar->setFixedHeight(std::max(ControlBar->height(), MainToolBar->sizeHint().height()));
    MainToolBarResize();
}

void TQZControlSingleToolBarFrame::DoShow() {
    TQZControlBarFrame::DoShow();
    MainToolBarResize();
}

// Hands the provider to the controls already on the bar; a button added later fetches it in
// AddActionButtonWithRight. Entries that are not an IQZControlWithRight are skipped. The try block
// is inside the loop so that one failing control does not keep the provider from those after it.
void TQZControlSingleToolBarFrame::SetSiteConnectionProvider(TQZSiteConnectionProvider provider) {
    TQZControlBarFrame::SetSiteConnectionProvider(provider);
    for (const auto& control : ToolBarControls) {
        try {
            if (auto withRight = std::dynamic_pointer_cast<IQZControlWithRight>(control))
                withRight->SetSiteConnectionProvider(provider);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

// Adds the tool bar, action and control sections to the state the base class returns. Labels,
// edits, spin edits and combo boxes made by the builder do not appear under ToolBarControls,
// because their Add functions do not register them.
IQZDataPtr TQZControlSingleToolBarFrame::SaveStateToQZData() {
    IQZDataPtr data = TQZControlBarFrame::SaveStateToQZData();
    IQZDataPtr toolBar = data->SetNewQZData("MainToolBar");
    toolBar->SetBoolean("StretchMainToolbarToFrameWidth", StretchMainToolbarToFrameWidth);
    // Direct children only, so buttons nested inside another control on the bar are not counted.
    toolBar->SetInteger("ButtonCount",
                        int32_t(MainToolBar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly).size()));
    toolBar->SetInteger("RowCount", 1);
    data->SetNewQZData("MainActionList")
        ->SetInteger("ActionCount",
                     int32_t(MainActionList->findChildren<QAction*>(Qt::FindDirectChildrenOnly).size()));
    IQZDataPtr controls = data->SetNewQZData("ToolBarControls");
    for (const auto& control : ToolBarControls) {
        IQZDataPtr info;
        control->GetDebugInfo(info);
        controls->AddQZData(info);
    }
    return data;
}

// The control must not be null, because SaveStateToQZData calls through each entry without a
// check. The entry shares ownership and so keeps the wrapper alive as long as it stays in the
// list.
void TQZControlSingleToolBarFrame::AddControlItem(const IQZControlPtr& control) {
    ToolBarControls.push_back(control);
}

void TQZControlSingleToolBarFrame::AddSeparator(int width) {
    AppendSeparator(MainToolBar, width);
}

IQZToolBarButtonPtr TQZControlSingleToolBarFrame::AddActionButtonWithRight(QAction* action,
                                                                           const std::string& rightID,
                                                                           uint32_t flags) {
    auto* button = new QToolButton(MainToolBar);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setDefaultAction(action);
    AppendToOwner(button, MainToolBar);
    // The wrapper needs the finished button and its action. It is registered first and then given
    // the frame's present provider; later changes reach it through the list.
    IQZToolBarButtonPtr wrapper = CreateQZToolBarButton(button, action, rightID, flags);
    AddControlItem(wrapper);
    wrapper->SetSiteConnectionProvider(GetSiteConnectionProvider());
    return wrapper;
}

IQZToolBarButtonPtr TQZControlSingleToolBarFrame::AddActionButton(QAction* action, uint32_t flags) {
    return AddActionButtonWithRight(action, "", flags);
}

// Flag bits differ between the builder functions: 4 disables a label but makes an edit read-only,
// so pass only the kLabel constants here. A null focusControl leaves the label without a buddy,
// which can be set later, as AddDateTimeControls does.
QLabel* TQZControlSingleToolBarFrame::AddLabel(const std::string& caption, QWidget* focusControl,
                                               uint32_t flags, QToolBar* toolBar) {
    QToolBar* bar = toolBar ? toolBar : MainToolBar;
    auto* label = AddToolBarControl<QLabel>(bar);
    label->setText(QString::fromStdString(caption));
    label->setBuddy(focusControl);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(flags & kLabelWordWrap);
    label->setAutoFillBackground(flags & kLabelOpaque);
    if (flags & kLabelDisabled) label->setEnabled(false);
    if (flags & kLabelSeparator) AppendSeparator(bar, 8);
    return label;
}

QLineEdit* TQZControlSingleToolBarFrame::AddEdit(const std::string& text, int width, uint32_t flags,
                                                 QToolBar* toolBar) {
    QToolBar* bar = toolBar ? toolBar : MainToolBar;
    auto* edit = AddToolBarControl<QLineEdit>(bar);
    edit->setText(QString::fromStdString(text));
    edit->setFixedWidth(width);
    if (flags & kEditDisabled) edit->setEnabled(false);
    if (flags & kEditReadOnly) edit->setReadOnly(true);
    // Controls are appended at the right end, so the gap must be added after the edit to end up on
    // its right.
    if (flags & kEditSeparator) AppendSeparator(bar, 8);
    return edit;
}

QSpinBox* TQZControlSingleToolBarFrame::AddSpinEdit(int width, uint32_t flags, QToolBar* toolBar) {
    QToolBar* bar = toolBar ? toolBar : MainToolBar;
    auto* spin = AddToolBarControl<QSpinBox>(bar);
    // A QSpinBox starts with the range 0 to 99 and would cut a value of 250 down to 99. The full
    // int range lets AddSpinEditWithValue keep what it is given; a page that needs limits sets
    // them on the returned box.
    spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    spin->setFixedWidth(width);
    if (flags & kEditDisabled) spin->setEnabled(false);
    if (flags & kEditReadOnly) spin->setReadOnly(true);
    if (flags & kEditSeparator) AppendSeparator(bar, 8);
    return spin;
}

QSpinBox* TQZControlSingleToolBarFrame::AddSpinEditWithValue(int value, int width, uint32_t flags,
                                                             QToolBar* toolBar) {
    QSpinBox* spin = AddSpinEdit(width, flags, toolBar);
    spin->setValue(value);
    return spin;
}

// kComboCallNow has no effect here; only AddComboBoxWithEvent acts on it.
QComboBox* TQZControlSingleToolBarFrame::AddComboBox(const QStringList& items, int itemIndex, int width,
                                                     uint32_t flags, QToolBar* toolBar) {
    QToolBar* bar = toolBar ? toolBar : MainToolBar;
    auto* box = AddToolBarControl<QComboBox>(bar);
    box->setFixedWidth(width);
    box->setEditable(flags & kComboEditable);
    if (flags & kComboDisabled) box->setEnabled(false);
    if (flags & kComboSeparator) AppendSeparator(bar, 8);
    QStringList ordered = items;
    // Sorting happens before the selection, so itemIndex counts in the sorted order: for "b", "A"
    // index 0 selects "A". The insert policy covers entries the user types into an editable box
    // later.
    if (flags & kComboSorted) {
        ordered.sort(Qt::CaseInsensitive);
        box->setInsertPolicy(QComboBox::InsertAlphabetically);
    }
    box->addItems(ordered);
    // With three items, -1 to 2 are accepted and anything else becomes -1, no selection. The call
    // is needed even for -1, because filling an empty combo box selects its first item.
    box->setCurrentIndex(itemIndex >= -1 && itemIndex < box->count() ? itemIndex : -1);
    if (flags & kComboReadOnly) {
        // Shows its value; the user cannot change it.
        if (box->lineEdit()) box->lineEdit()->setReadOnly(true);
        // Blocking the mouse alone would leave the keyboard able to change the value, so focus is
        // refused too. Code can still set the index.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->setFocusPolicy(Qt::NoFocus);
    }
    return box;
}

QComboBox* TQZControlSingleToolBarFrame::AddComboBoxWithEvent(const QStringList& items,
                                                              const TQZSenderEvent& onChange, int itemIndex,
                                                              int width, uint32_t flags, QToolBar* toolBar) {
    QComboBox* box = AddComboBox(items, itemIndex, width, flags, toolBar);
    // Connected after the box is filled and its first item selected, so that set-up does not reach
    // onChange. The box is also the connection's context, which ends the connection with the box.
    QObject::connect(box, &QComboBox::currentIndexChanged, box,
                     [box, onChange] { SafeExecuteMethod([&] { onChange(box); }); });
    // The handler must accept a null sender. This call runs outside SafeExecuteMethod, so an
    // exception from it reaches the page that is building its tool bar.
    if (flags & kComboCallNow) onChange(nullptr);
    return box;
}

IQZDateTimeControlsPtr TQZControlSingleToolBarFrame::AddDateTimeControls(const std::string& caption,
                                                                         uint32_t flags, QToolBar* toolBar,
                                                                         TDateTime dateTime) {
    QToolBar* bar = toolBar ? toolBar : MainToolBar;
    QLabel* label = AddLabel(caption, nullptr, 0, MainToolBar);
    AppendSeparator(MainToolBar, 8);
    auto* date = AddToolBarControl<QDateEdit>(bar);
    date->setCalendarPopup(true);
    date->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    date->setFixedWidth(90);
    // The label is created before the date field to stand on its left, so the buddy can only be
    // set now.
    label->setBuddy(date);
    AppendSeparator(bar, 8);
    auto* time = AddToolBarControl<QTimeEdit>(bar);
    time->setDisplayFormat(QStringLiteral("HH:mm"));
    time->setFixedWidth(60);
    if (flags & kDateTimeSeparator) AppendSeparator(bar, 8);
    IQZDateTimeControlsPtr controls = CreateQZDateTimeControls(label, date, time);
    controls->SetDateTime(dateTime);
    AddControlItem(controls);
    if (flags & kDateTimeDisabled) controls->SetEnabled(false);
    return controls;
}

IQZDateTimeControlsPtr
TQZControlSingleToolBarFrame::AddDateTimeControlsWithEvent(const std::string& caption, uint32_t flags,
                                                           QToolBar* toolBar, TDateTime dateTime,
                                                           const TQZSenderEvent& onChange) {
    IQZDateTimeControlsPtr controls = AddDateTimeControls(caption, flags, toolBar, dateTime);
    // Set after AddDateTimeControls has stored the initial value, so onChange is not there to be
    // told of it. kDateTimeCallNow makes up for that with one call, again with a null sender; an
    // empty handler is skipped.
    controls->SetOnChange(onChange);
    if ((flags & kDateTimeCallNow) && onChange) onChange(nullptr);
    return controls;
}

// ---------------------------------------------------------------------------------------------------

TQZControlListManagerFrame::TQZControlListManagerFrame(const std::string& caption, QWidget* parent)
    : TQZControlSingleToolBarFrame(caption, parent) {
    ControlVST = new TQZVirtualStringTree(this);
    ControlVST->setObjectName(QStringLiteral("ControlVST"));
    ControlVST->HeaderOptions = hoVisible | hoShowSortGlyphs;
    ControlVST->SetHeaderVisible(true);
    ControlVST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ControlVST->setSelectionBehavior(QAbstractItemView::SelectRows);
    ControlVST->setAllColumnsShowFocus(true);
    // Stretch 1 gives the list all the height that the fixed control bar leaves.
    FrameLayout()->addWidget(ControlVST, 1);
}

// ---------------------------------------------------------------------------------------------------

TQZControlListManagerPanelFrame::TQZControlListManagerPanelFrame(const std::string& caption, QWidget* parent)
    : TQZControlListManagerFrame(caption, parent) {
    ControlListSplitter = new QSplitter(Qt::Vertical, this);
    ControlListSplitter->setObjectName(QStringLiteral("ControlListSplitter"));
    ControlListSplitter->setHandleWidth(3);
    ControlListSplitter->setChildrenCollapsible(false);
    // The list moves from the frame's layout into the splitter, which becomes its parent;
    // ControlVST stays valid for code written against the base class. The list is added before the
    // panel, and DoShow relies on that order.
    FrameLayout()->removeWidget(ControlVST);
    ControlListSplitter->addWidget(ControlVST);
    ControlBottomPanel = new QFrame(ControlListSplitter);
    ControlBottomPanel->setObjectName(QStringLiteral("ControlBottomPanel"));
    ControlBottomPanel->setFrameShape(QFrame::Box);
    ControlListSplitter->addWidget(ControlBottomPanel);
    FrameLayout()->addWidget(ControlListSplitter, 1);
}

void TQZControlListManagerPanelFrame::AfterConstruction(std::source_location creator) {
    TQZControlListManagerFrame::AfterConstruction(creator);
    // Pages keep their own look unless the branding names a splitter colour.
    if (std::optional<uint32_t> color = GetBrandingColor("Splitter")) {
        ControlListSplitter->setStyleSheet(
            QStringLiteral("QSplitter::handle { background-color: %1; }").arg(SystemColor(*color).name()));
    }
}

void TQZControlListManagerPanelFrame::DoShow() {
    TQZControlListManagerFrame::DoShow();
    // An odd pixel goes to the list: a height of 601 gives 301 and 300. The total includes the
    // splitter handle, so Qt scales both parts down slightly to fit. This runs on each DoShow, so
    // a position the user dragged to is replaced.
    const int total = ControlListSplitter->height();
    const int panel = total / 2;
    ControlListSplitter->setSizes({total - panel, panel});
}

#include "moc_QZControlBarFrame.cpp"
