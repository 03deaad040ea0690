/*
 * Converts plate colours, paints and edits cells of a tree list in place, and builds on both for a
 * modal editor of license plate groups. Execute checks the right to change, LoadGroups turns the
 * server's answer into rows, cell edits write into those rows, and done() sends them back through
 * SaveGroups before an accepted dialog may close. A cell edit runs through PrepareEdit, SetBounds
 * and BeginEdit, then ends once by EndEdit or CancelEdit, after which the link deletes itself.
 * Colours are integers with red in the lowest byte, and a group row uses -1 for no colour.
 */
#include "search/QZLPRGroupEditorDialog.h"

#include <QAction>
#include <utility>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZMessagesHandler.h"
#include "foundation/qt/QZQtText.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZClientPlateRecogManager.h"
#include "sitecomponents/QZEventInfoParsers.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

constexpr const char* kLPRChangeRight = "AllAccess/LPR/Change";
// Serves two purposes: the colour of an unknown plate colour, and the combo entry that EditCell
// turns into -1.
constexpr int32_t kGrey = 0x808080;
// Indexed by the TQZLPRColor value, so the order must follow that enum. Red is the low byte:
// 0x0000FF is red, 0xFF0000 is blue and 0x00FFFF is yellow.
constexpr int32_t kColourOf[] = {kGrey, 0x000000, 0xFFFFFF, 0x0000FF, 0x008000, 0xFF0000, 0x00FFFF};

// Unpacks red from the lowest byte, the reverse of QRgb; passing the integer straight to QColor
// would swap red and blue.
QColor ToQColor(int32_t colour) {
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// The colour cells and the dimmed rows of a plate editor's list.
class TLPRCellDelegate : public QStyledItemDelegate {
  public:
    // The tree is the parent, so the delegate is destroyed with it and m_tree cannot outlive its
    // target.
    TLPRCellDelegate(TQZVirtualStringTree* tree, TQZLPRCellPainting painting)
        : QStyledItemDelegate(tree), m_tree(tree), m_painting(std::move(painting)) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        PVirtualNode node = m_tree->NodeOf(index);
        // A negative value means "no fill", which also covers a missing node or callback and the
        // -1 of a group row without a colour; such cells take the ordinary painting below.
        const int32_t fill = node && m_painting.FillColour ? m_painting.FillColour(node, index.column()) : -1;
        if (fill < 0) {
            QStyleOptionViewItem opt(option);
            if (index.column() == m_painting.RightAlignedColumn)
                opt.displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
            // Borrows the text colour of the disabled palette, so a dimmed row looks inactive but
            // can still be selected and edited.
            if (node && m_painting.Dimmed && m_painting.Dimmed(node))
                opt.palette.setColor(QPalette::Text, opt.palette.color(QPalette::Disabled, QPalette::Text));
            QStyledItemDelegate::paint(painter, opt, index);
            return;
        }
        // The cell is filled with its colour; the colour's name stands in the middle in black or white.
        painter->save();
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        QStyledItemDelegate::paint(painter, opt, index); // selection and focus
        // The fill has to follow the base painting, which would otherwise cover it. The inset of
        // one pixel leaves a rim on which the selection can still be seen.
        const QRect cell = option.rect.adjusted(1, 1, -1, -1);
        painter->fillRect(cell, ToQColor(fill));
        painter->setPen(ToQColor(ColorCellTextColor(fill)));
        painter->drawText(cell, Qt::AlignCenter, text);
        painter->restore();
    }

  private:
    TQZVirtualStringTree* m_tree;
    TQZLPRCellPainting m_painting;
};

QPixmap Swatch(int32_t colour) {
    QPixmap pixmap(10, 10);
    pixmap.fill(ToQColor(colour));
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so 9 by 9 frames
    // the whole 10 by 10 pixmap. The frame keeps the white swatch visible on a white list.
    painter.drawRect(0, 0, 9, 9);
    return pixmap;
}

// Writes the same four fields that LoadGroups reads and BuildGroups writes; a key renamed here
// must be renamed in both. A colour of -1 stands for none.
void AddGroupItem(IQZData& items, int32_t index, int32_t colour, const std::string& name) {
    IQZDataPtr item;
    items.AddNewQZData(item);
    item->SetInteger("GroupIndex", index);
    item->SetInteger("GroupColor", colour);
    item->SetString("GroupName", name);
    item->SetString("Description", "");
}

} // namespace

int32_t GetColorByLPR(TQZLPRColor color) {
    const int index = int(color);
    // A value outside the table, such as one cast from foreign data, gives grey instead of reading
    // past the array.
    return index >= 0 && index < int(std::size(kColourOf)) ? kColourOf[index] : kGrey;
}

TQZLPRColor GetLPRByColor(int32_t colour) {
    // Starts at black, so grey is not searched for and ends as lprUnknown like every colour
    // without an exact match: 0x0000FF gives entry 3, while 0x0000FE and -1 give lprUnknown.
    for (int index = lprBlack; index <= lprYellow; ++index)
        if (kColourOf[index] == colour) return TQZLPRColor(index);
    return lprUnknown;
}

std::string GetColorText(int32_t colour) {
    return LoadLPRColorName(GetLPRByColor(colour));
}

// Lightness on a scale from 0 to 240, from the strongest and the weakest channel. White gives (510
// * 240 + 255) / 510 = 240, the green 0x008000 gives (128 * 240 + 255) / 510 = 60, both cut to
// whole numbers.
int32_t ColorLightness(int32_t colour) {
    const int r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    const int high = std::max({r, g, b}), low = std::min({r, g, b});
    // ((max + min) * 240 + 255) / (2 * 255), the system's rounding.
    return ((high + low) * 240 + 255) / 510;
}

int32_t ColorCellTextColor(int32_t colour) {
    // Pure red, blue and yellow land exactly on 120, as does the grey, so they get black text;
    // green with 60 and black with 0 get white. Raising the limit by one would flip all four of
    // the former.
    return ColorLightness(colour) >= 120 ? 0x000000 : 0xFFFFFF;
}

void SetLPRCellPainting(TQZVirtualStringTree* tree, TQZLPRCellPainting painting) {
    tree->setItemDelegate(new TLPRCellDelegate(tree, std::move(painting)));
}

// ---- Cell edit links ----

bool TQZCellEditLink::PrepareEdit(TQZVirtualStringTree* tree, PVirtualNode node, int column) {
    // Stores the target before CreateEditor, so an override may already use it. The editor becomes
    // a child of the viewport, which makes its geometry viewport coordinates and lets it scroll
    // and clip with the cells.
    if (!tree || !node) return false;
    m_tree = tree;
    m_node = node;
    m_column = column;
    m_editor = CreateEditor(tree->viewport());
    if (!m_editor) return false;
    m_editor->hide();
    // The filter brings the editor's Enter, Escape and loss of focus to eventFilter, which ends
    // the edit.
    m_editor->installEventFilter(this);
    return true;
}

bool TQZCellEditLink::BeginEdit() {
    if (!m_editor) return false;
    m_editor->show();
    m_editor->raise();
    m_editor->setFocus(Qt::OtherFocusReason);
    return true;
}

bool TQZCellEditLink::EndEdit() {
    if (m_finished) return true;
    // Set before anything else, because Commit, hiding the editor and moving the focus can all
    // lead back here through a focus event. The second call then returns at once and the value is
    // committed a single time.
    m_finished = true;
    try {
        Commit();
    } catch (const std::exception& e) {
        // A failing Commit is logged and the edit still closes; otherwise the editor would stay on
        // the cell with m_finished set and could no longer be ended.
        DebugPrintProcException(e);
    }
    if (m_editor) m_editor->hide();
    if (m_tree) m_tree->setFocus();
    Finish();
    return true;
}

// Closes without Commit. Unlike EndEdit it does not move the focus to the tree, so whatever the
// user clicked keeps it.
bool TQZCellEditLink::CancelEdit() {
    if (m_finished) return true;
    m_finished = true;
    if (m_editor) m_editor->hide();
    Finish();
    return true;
}

void TQZCellEditLink::SetBounds(QRect cell) {
    if (!m_editor || !m_tree) return;
    // The cell's rectangle with the left edge of its column.
    const int left = m_tree->header()->sectionViewportPosition(m_column);
    // Moves just the left edge and keeps the right one, so the editor grows over any indentation
    // that visualRect leaves out in the tree's first column.
    cell.setLeft(left);
    m_editor->setGeometry(cell);
}

void TQZCellEditLink::Finish() {
    if (m_editor) {
        // Removed first, so that events still reaching the dying editor no longer come here.
        m_editor->removeEventFilter(this);
        m_editor->deleteLater();
    }
    // Runs while the link is still alive, so the handler may read from it. Both deletions are
    // deferred because this is often reached from inside the editor's own key event.
    if (OnFinished) OnFinished(this);
    deleteLater();
}

bool TQZCellEditLink::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor && !m_finished) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                EndEdit();
                // Consuming the key matters in a dialog: passed on, Enter would press the default
                // button and Escape would close the dialog instead of just the cell editor.
                return true;
            }
            if (key == Qt::Key_Escape) {
                CancelEdit();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // A combo's own pop-up takes the focus for a while: that is no leaving.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
                // Queued so that the focus has settled when the check runs: an editor that got it
                // back stays open, and an edit ended meanwhile is left alone. With the link as
                // context, the call is dropped if the link is deleted first. EndsOnFocusLoss then
                // picks between keeping and discarding the input.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (m_finished || (m_editor && m_editor->hasFocus())) return;
                        if (EndsOnFocusLoss())
                            EndEdit();
                        else
                            CancelEdit();
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

// Walks the tree and compares addresses without touching the node, so it can be asked about a node
// that may have been deleted. The cost grows with the number of nodes.
bool TreeHoldsNode(TQZVirtualStringTree* tree, PVirtualNode node) {
    if (!tree || !node) return false;
    for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
        if (n == node) return true;
    return false;
}

bool OpenCellEditLink(TQZCellEditLink* link, TQZVirtualStringTree* tree, PVirtualNode node, int column) {
    if (!link) return false;
    // Takes over the link in every case: if it cannot be prepared it is deleted later, and the
    // caller must not go on using it. A null tree or node fails here too, before the tree is used
    // below.
    if (!link->PrepareEdit(tree, node, column)) {
        link->deleteLater();
        return false;
    }
    // Scrolling comes before the rectangle is taken, since visualRect depends on the scroll
    // position; the other way round the editor would open where the cell used to be.
    tree->ScrollIntoView(node);
    link->SetBounds(tree->visualRect(tree->IndexOf(node, column)));
    return link->BeginEdit();
}

bool HandleCellEditEvent(QObject* owner, TQZVirtualStringTree* tree, QObject* watched, QEvent* event,
                         PVirtualNode& focusedAtPress, int f2Column,
                         const std::function<bool(PVirtualNode node, int column)>& edit) {
    if (watched == tree->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            // The filter sees the press before the tree does, so this is still the node focused
            // earlier. A first click on a row therefore focuses it, and a second click on the same
            // row opens the editor.
            focusedAtPress = tree->FocusedNode();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            PVirtualNode node = tree->GetNodeAt(mouse->position().toPoint());
            const int column = tree->columnAt(mouse->position().toPoint().x());
            // Shift and Ctrl clicks are left to change the selection, and the release has to land
            // on the row that was focused at the press.
            if (mouse->button() == Qt::LeftButton && node && node == focusedAtPress &&
                !(mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
                QMetaObject::invokeMethod(
                    owner,
                    [tree, node, column, edit] {
                        // The call is queued so the tree can finish the release first. The node
                        // may be deleted in between, hence the new look through the tree before it
                        // is used.
                        if (TreeHoldsNode(tree, node)) edit(node, column);
                    },
                    Qt::QueuedConnection);
        }
    } else if (watched == tree && event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
        // The focused node is passed on unchecked and can be null, so the callback has to cope
        // with that. The key counts as handled even if no editor opens.
        edit(tree->FocusedNode(), f2Column);
        return true;
    }
    return false;
}

TQZTextEditLink::TQZTextEditLink(std::string text, TTextEvent onNewText, QObject* owner)
    : TQZCellEditLink(owner), m_text(std::move(text)), m_onNewText(std::move(onNewText)) {}

QLineEdit* TQZTextEditLink::Edit() const {
    // Null until PrepareEdit has created the editor.
    return qobject_cast<QLineEdit*>(Editor());
}

QWidget* TQZTextEditLink::CreateEditor(QWidget* parent) {
    auto* edit = new QLineEdit(QString::fromStdString(m_text), parent);
    // With everything selected, typing replaces the old text at once.
    edit->selectAll();
    return edit;
}

void TQZTextEditLink::Commit() {
    // Called from EndEdit, also when the text was not changed, so the receiver must accept the old
    // value again.
    if (QLineEdit* edit = Edit(); edit && m_onNewText)
        m_onNewText(Tree(), Node(), Column(), StdText(edit->text()));
}

// This form reports the chosen colour as an integer, the next one as a TQZLPRColor. Each sets one
// callback and leaves the other empty, which Changed tests.
TQZLPRColorPropertyEditLink::TQZLPRColorPropertyEditLink(int32_t colour, TColourEvent onChange,
                                                         QObject* owner)
    : TQZCellEditLink(owner), m_colour(colour), m_onColour(std::move(onChange)) {}

TQZLPRColorPropertyEditLink::TQZLPRColorPropertyEditLink(TQZLPRColor color, TPlateColorEvent onChange,
                                                         QObject* owner)
    : TQZCellEditLink(owner), m_colour(GetColorByLPR(color)), m_onPlateColor(std::move(onChange)) {}

QComboBox* TQZLPRColorPropertyEditLink::Combo() const {
    return qobject_cast<QComboBox*>(Editor());
}

QWidget* TQZLPRColorPropertyEditLink::CreateEditor(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName("LPRColorCombo");
    // A colour without an entry, such as the -1 of a group row, leaves the grey entry selected.
    int current = lprUnknown;
    for (int index = lprUnknown; index <= lprYellow; ++index) {
        const int32_t colour = GetColorByLPR(TQZLPRColor(index));
        // Entries are added in enum order because Changed casts the entry number straight back to
        // TQZLPRColor. Sorting them or adding one in front would report wrong colours.
        combo->addItem(QIcon(Swatch(colour)), QString::fromStdString(LoadLPRColorName(index)), colour);
        if (colour == m_colour) current = index;
    }
    combo->setCurrentIndex(current);
    // Connected after the current entry is set, so opening the editor does not count as a choice.
    connect(combo, &QComboBox::currentIndexChanged, this, [this](int entry) { Changed(entry); });
    return combo;
}

void TQZLPRColorPropertyEditLink::Changed(int entry) {
    // The combo reports -1 when it has no current entry. After the edit has ended a late signal
    // must not write any more.
    if (entry < 0 || Finished()) return;
    try {
        // The choice is handed over at once, not at the end of the edit: entry 3 calls m_onColour
        // with 0x0000FF.
        if (m_onColour) m_onColour(Tree(), Node(), GetColorByLPR(TQZLPRColor(entry)));
        if (m_onPlateColor) m_onPlateColor(Tree(), Node(), TQZLPRColor(entry));
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // The callbacks change the row's data without the tree knowing, so the row is redrawn here.
    if (Tree()) Tree()->RepaintNode(Node());
}

// ---- The group editor ----

void SetLPRGroupEditorDefaults(const IQZDataPtr& groups) {
    IQZDataPtr items = groups->SetNewQZData("Items");
    // The first two groups come with a name and a colour, green and red. The rest up to
    // kQZPlateGroupCount are blank with colour -1, so each index has a row to fill in.
    AddGroupItem(*items, 1, 0x008000, LoadCatalogueText("_rsLPRGroupCaptionWhiteList", "Whitelisted"));
    AddGroupItem(*items, 2, 0x0000FF, LoadCatalogueText("_rsLPRGroupCaptionBlackList", "Blacklisted"));
    for (int32_t index = 3; index <= kQZPlateGroupCount; ++index)
        AddGroupItem(*items, index, -1, "");
}

// Builds the window but fetches nothing; LoadGroups has to be called before the dialog is shown,
// as Execute does.
TQZLPRGroupEditorDialog::TQZLPRGroupEditorDialog(const IQZSiteConnectionPtr& site, bool editable,
                                                 QWidget* owner)
    : QDialog(owner), Site(site), Editable(editable) {
    setObjectName("LPRGroupEditorDialog");
    setWindowTitle(editable ? "Edit License Plate Groups" : "View License Plate Groups");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    HeaderImage = new QLabel(this);
    HeaderImage->setObjectName("HeaderImage");
    layout->addWidget(HeaderImage);

    LPVST = new TQZVirtualStringTree(this);
    LPVST->setObjectName("LPVST");
    // The order of these calls gives the column numbers, which must agree with the kGroupColumn
    // constants used for text, painting and editing.
    LPVST->AddColumn({"Group", 50, 10, kDefaultColumnOptions, 0x00FFFFFF});
    LPVST->AddColumn({"Group Color", 100, 10, kDefaultColumnOptions, 0x00FFFFFF});
    LPVST->AddColumn({"Name", 150, 10, kDefaultColumnOptions, 0x00FFFFFF});
    LPVST->AddColumn({"Description", 250, 10, kDefaultColumnOptions, 0x00FFFFFF});
    LPVST->SetHeaderVisible(true);
    LPVST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LPVST->setSelectionBehavior(QAbstractItemView::SelectRows);
    LPVST->setRootIsDecorated(false);
    LPVST->OnGetText = [this](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        const TQZLPRGroupVSTItem* row = Row(node);
        if (!row) return;
        switch (column) {
        case kGroupColumnIndex:
            text = std::to_string(row->GroupIndex);
            break;
        case kGroupColumnColor:
            // Without this test GetColorText would show the name of the unknown colour for a group
            // that has none.
            text = row->GroupColor == -1 ? std::string() : GetColorText(row->GroupColor);
            break;
        case kGroupColumnName:
            text = row->GroupName;
            break;
        case kGroupColumnDescription:
            text = row->Description;
            break;
        default:
            text.clear();
        }
    };
    // A GroupColor of -1 passes through as "no fill", so the cell stays plain. No row is dimmed
    // here, and the group number is right-aligned.
    SetLPRCellPainting(LPVST, {[this](PVirtualNode node, int column) {
                                   const TQZLPRGroupVSTItem* row = Row(node);
                                   return row && column == kGroupColumnColor ? row->GroupColor : -1;
                               },
                               nullptr, kGroupColumnIndex});
    // Both filters are needed: mouse events arrive at the viewport, while F2 goes to the tree
    // itself.
    LPVST->viewport()->installEventFilter(this);
    LPVST->installEventFilter(this);
    layout->addWidget(LPVST, 1);

    AddAction = new QAction("Add", this);
    AddAction->setShortcut(QKeySequence(Qt::Key_Insert));
    AddAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(AddAction, &QAction::triggered, this, [this] { AddActionExecute(); });
    ClearAction = new QAction("Clear", this);
    ClearAction->setShortcut(QKeySequence(Qt::Key_Delete));
    ClearAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(ClearAction, &QAction::triggered, this, [this] { ClearActionExecute(); });
    // Being added to the list, not to the dialog, ties the Insert and Delete shortcuts to focus in
    // the list or its children. The same two actions make up its context menu.
    LPVST->addAction(AddAction);
    LPVST->addAction(ClearAction);
    LPVST->setContextMenuPolicy(Qt::ActionsContextMenu);

    Footer = new QWidget(this);
    Footer->setObjectName("Footer");
    auto* footerLayout = new QHBoxLayout(Footer);
    footerLayout->addStretch();
    OKButton = new QPushButton("OK", Footer);
    CancelButton = new QPushButton("Cancel", Footer);
    ApplyButton = new QPushButton("Apply", Footer);
    OKButton->setDefault(true);
    for (QPushButton* button : {OKButton, CancelButton, ApplyButton})
        footerLayout->addWidget(button);
    layout->addWidget(Footer);
    ApplyDialogBranding(Footer);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Apply has nothing to do in this dialog.

    if (!editable) {
        // In view mode Cancel is the one button left enabled. The edit, add, clear and save paths
        // test Editable themselves as well, so they do not depend on these widget states.
        LPVST->SetReadOnly(true);
        OKButton->setEnabled(false);
        ApplyButton->setEnabled(false);
        AddAction->setEnabled(false);
        ClearAction->setEnabled(false);
    }
    resize(620, 520);
}

TQZLPRGroupVSTItem* TQZLPRGroupEditorDialog::Row(PVirtualNode node) {
    return GetVSTRecord<TQZLPRGroupVSTItem>(node);
}

void TQZLPRGroupEditorDialog::LoadGroups() {
    // Failures are not caught here; they reach Execute, which shows them and does not open the
    // dialog.
    auto manager = GetSiteComponentAs<TQZClientPlateRecogManager>(Site, "PlateRecogMgr");
    // The server's own answer: whether the site ever customised its groups is only told there.
    IQZDataPtr groups =
        manager->CallProcCompressed("GetLicensePlateGroups", nullptr, kQZComponentCallTimeout);
    if (!groups) groups = CreateQZData();
    // A missing answer or a missing flag counts as not customised, so the list then shows the
    // default groups instead of staying empty.
    if (!QZAlarmRead::Boolean(*groups, "Customized", false)) SetLPRGroupEditorDefaults(groups);
    const IQZDataPtr items = QZAlarmRead::Tree(*groups, "Items");
    LPVST->BeginUpdate();
    try {
        LPVST->Clear();
        for (int32_t i = 0; items && i < items->GetCount(); ++i) {
            // Entries of another type are skipped, since GetQZDataByIndex is meant for sub-trees.
            if (items->GetDataTypeByIndex(i) != dtQZData) continue;
            const IQZDataPtr item = items->GetQZDataByIndex(i);
            TQZLPRGroupVSTItem row;
            row.GroupIndex = QZAlarmRead::Integer(*item, "GroupIndex", -1);
            row.GroupColor = QZAlarmRead::Integer(*item, "GroupColor", -1);
            row.GroupName = QZAlarmRead::String(*item, "GroupName");
            row.Description = QZAlarmRead::String(*item, "Description");
            InsertVSTNode(LPVST, nullptr, amAddChildLast, std::move(row));
        }
    } catch (...) {
        // EndUpdate has to balance BeginUpdate on the failing path too, or the list would stay
        // locked against repainting.
        LPVST->EndUpdate();
        throw;
    }
    LPVST->EndUpdate();
    LPVST->resizeColumnToContents(kGroupColumnName);
}

IQZDataPtr TQZLPRGroupEditorDialog::BuildGroups() {
    IQZDataPtr groups = CreateQZData();
    // Makes the next LoadGroups take the stored items; without the flag it would put the defaults
    // in their place.
    groups->SetBoolean("Customized", true);
    groups->SetString("GroupEventMessageFormat",
                      LoadCatalogueText("_rsLPRGroupEventMessage_S", "%s license plate found"));
    IQZDataPtr items = groups->SetNewQZData("Items");
    for (PVirtualNode node = LPVST->GetFirst(); node; node = LPVST->GetNext(node)) {
        const TQZLPRGroupVSTItem* row = Row(node);
        if (!row) continue;
        IQZDataPtr item;
        items->AddNewQZData(item);
        item->SetInteger("GroupIndex", row->GroupIndex);
        // Written as it is, including -1, which LoadGroups reads back as no colour.
        item->SetInteger("GroupColor", row->GroupColor);
        item->SetString("GroupName", row->GroupName);
        item->SetString("Description", row->Description);
    }
    return groups;
}

bool TQZLPRGroupEditorDialog::SaveGroups() {
    try {
        const IQZDataPtr groups = BuildGroups();
        auto manager = GetSiteComponentAs<TQZClientPlateRecogManager>(Site, "PlateRecogMgr");
        manager->CallProc("SetLicensePlateGroups", groups, kQZComponentCallTimeout);
        // Set after the call has succeeded, so SavedGroups holds what was actually sent. Execute
        // hands on this same object.
        SavedGroups = groups;
        return true;
    } catch (const std::exception& e) {
        ShowException(e);
        // The false keeps the dialog open in done(), so the user's rows are not lost and saving
        // can be tried again.
        return false;
    }
}

void TQZLPRGroupEditorDialog::done(int result) {
    // Writes a text still being typed into its row before BuildGroups reads the rows; otherwise
    // pressing OK with an open editor would lose it. On Cancel the row changes too, but nothing is
    // sent.
    if (CellEdit) CellEdit->EndEdit();
    if (result == QDialog::Accepted && Editable && !SaveGroups()) return; // the dialog stays open
    QDialog::done(result);
}

void TQZLPRGroupEditorDialog::AddActionExecute() {
    if (!Editable) return;
    // Sorting is switched off so that the new row stays at the end, where it is added, instead of
    // moving while its name is typed.
    LPVST->SetSortColumn(NoColumn);
    PVirtualNode node =
        InsertVSTNode(LPVST, nullptr, amAddChildLast, TQZLPRGroupVSTItem{0, 0x000000, "", ""});
    LPVST->clearSelection();
    LPVST->SetSelected(node, true);
    LPVST->SetFocusedNode(node);
    EditCell(node, kGroupColumnName);
}

void TQZLPRGroupEditorDialog::ClearActionExecute() {
    if (!Editable || LPVST->SelectedCount() == 0) return;
    if (!Confirm("Are you sure you want to clear the selected items?", mbNo, mbYesNo, mrYes)) return;
    for (PVirtualNode node = LPVST->GetFirst(); node; node = LPVST->GetNext(node))
        if (TQZLPRGroupVSTItem* row = Row(node); row && LPVST->Selected(node)) {
            // Blanks the row and keeps it with its GroupIndex, so clearing group 5 leaves an empty
            // group 5 and the other numbers stay as they are.
            row->GroupColor = -1;
            row->GroupName.clear();
            row->Description.clear();
        }
    LPVST->clearSelection();
    LPVST->InvalidateBranch(nullptr);
}

bool TQZLPRGroupEditorDialog::EditCell(PVirtualNode node, int column) {
    TQZLPRGroupVSTItem* row = Row(node);
    // The range test relies on the colour, name and description columns lying next to each other
    // in that order. The group number falls outside it and cannot be edited.
    if (!Editable || !row || column < kGroupColumnColor || column > kGroupColumnDescription) return false;
    // Commits an open edit before the new editor takes its starting value from the row, so
    // reopening the same cell begins with the text just typed.
    if (CellEdit) CellEdit->EndEdit();
    TQZCellEditLink* link = nullptr;
    if (column == kGroupColumnColor) {
        link = new TQZLPRColorPropertyEditLink(
            row->GroupColor,
            [this](TQZVirtualStringTree*, PVirtualNode edited, int32_t colour) {
                // The grey entry stands for "no colour".
                if (TQZLPRGroupVSTItem* target = Row(edited))
                    target->GroupColor = colour == kGrey ? -1 : colour;
            },
            this);
    } else {
        link = new TQZTextEditLink(
            column == kGroupColumnName ? row->GroupName : row->Description,
            [this](TQZVirtualStringTree* tree, PVirtualNode edited, int editedColumn,
                   const std::string& text) {
                TQZLPRGroupVSTItem* target = Row(edited);
                if (!target) return;
                (editedColumn == kGroupColumnName ? target->GroupName : target->Description) = text;
                tree->RepaintNode(edited);
            },
            this);
    }
    // Remembered so that done() and the next EditCell can end this edit.
    CellEdit = link;
    return OpenCellEditLink(link, LPVST, node, column);
}

bool TQZLPRGroupEditorDialog::eventFilter(QObject* watched, QEvent* event) {
    // F2 opens the name column whichever cell was clicked last; a mouse click opens the column
    // under the pointer.
    if (HandleCellEditEvent(this, LPVST, watched, event, m_focusedAtPress, kGroupColumnName,
                            [this](PVirtualNode node, int column) { return EditCell(node, column); }))
        return true;
    return QDialog::eventFilter(watched, event);
}

bool LPRListsEditable(const IQZSiteConnectionPtr& site) {
    try {
        // No connection, or a failed query of the right, counts as not editable, so in doubt the
        // dialog opens for viewing.
        return site && site->HasRight(kLPRChangeRight);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool TQZLPRGroupEditorDialog::Execute(const IQZSiteConnectionPtr& site, IQZDataPtr* groups) {
    try {
        const bool editable = LPRListsEditable(site);
        TQZLPRGroupEditorDialog dialog(site, editable, QApplication::activeWindow());
        dialog.LoadGroups();
        const int result = dialog.exec();
        // In an editable dialog, Accepted gets past done() after a successful save, so SavedGroups
        // is filled whenever this is true.
        const bool ok = editable && result == QDialog::Accepted;
        if (ok) {
            // The names of the groups show in the plate pages at once.
            try {
                GetSiteComponentAs<TQZClientPlateRecogManager>(site, "PlateRecogMgr")
                    ->SetLicensePlateGroups(dialog.SavedGroups);
            } catch (const std::exception& e) {
                // Just logged, because the groups are already stored on the server by then; the
                // result stays true.
                DebugPrintProcException(e);
            }
            // The caller's pointer is optional and is left untouched unless the groups were saved.
            if (groups) *groups = dialog.SavedGroups;
        }
        return ok;
    } catch (const std::exception& e) {
        ShowException(e);
        return false;
    }
}

#include "moc_QZLPRGroupEditorDialog.cpp"
