/*
 * Runs the dialog in which the user edits named sequences of views, each view with a waiting time
 * in seconds. It works on its own copy, Tours, and hands that to the manager only on "Ok", so
 * leaving the dialog another way drops the changes. The rows of the selected sequence live in
 * m_rows, which always ends with a placeholder row for adding a view; StorePresets writes them
 * back without it, and this must happen before another sequence is shown. The tree is only a
 * picture of m_rows and is rebuilt by RefreshRows after a change. Cells are edited in place by one
 * editor at a time, and actions call EndEdit first, so that its value is in m_rows before they
 * read or change the rows.
 */
#include "shell/views/QZConfigureDisplayTourFrm.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCloseEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/QZDebugLog.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZInputBox.h"
#include "uikit/QZSiteConnectionAddressDialog.h"

namespace {

// In seconds. Used for the placeholder, for inserted rows and for a waiting time that cannot be
// read.
constexpr int32_t kDefaultWaitTime = 10;
constexpr char kPlaceholderText[] = "Click here to add view";
constexpr char kNameExists[] = "Sequence name already exists.";

// An integer as the dialog's boxes take it; false for anything else.
bool ParseInteger(const std::string& text, int32_t& value) {
    // Blanks around the number are allowed: " 15 " gives 15. Text such as "15 s" or "1.5", or a
    // number too large for an int, fails and leaves the value untouched.
    bool ok = false;
    const int parsed = QString::fromStdString(text).trimmed().toInt(&ok);
    if (ok) value = parsed;
    return ok;
}

QToolButton* ActionButton(QAction* action, QWidget* parent) {
    // The button takes its text and enabled state from the action, so UpdateActions has to deal
    // with the actions only.
    auto* button = new QToolButton(parent);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

} // namespace

TQZConfigureDisplayTourForm::TQZConfigureDisplayTourForm(TQZDisplayViewTourMgr& manager,
                                                         std::shared_ptr<TQZClientViewMgr> views,
                                                         bool readOnly, QWidget* parent)
    : QDialog(parent), m_manager(manager), m_views(std::move(views)), m_readOnly(readOnly) {
    setObjectName(QStringLiteral("ConfigureDisplayTourForm"));
    setWindowTitle(QStringLiteral("Configure sequence of views"));
    auto* layout = new QVBoxLayout(this);
    HeaderImage = CreateDialogHeaderImage(this);
    layout->addWidget(HeaderImage);
    auto* body = new QHBoxLayout();
    layout->addLayout(body, 1);

    // The sequences.
    auto* left = new QVBoxLayout();
    NewSequenceAction = new QAction(QStringLiteral("New Sequence"), this);
    DeleteSequenceAction = new QAction(QStringLiteral("Delete Sequence"), this);
    RenameSequenceAction = new QAction(QStringLiteral("Rename Sequence"), this);
    auto* sequenceBar = new QHBoxLayout();
    for (QAction* action : {NewSequenceAction, DeleteSequenceAction, RenameSequenceAction})
        sequenceBar->addWidget(ActionButton(action, this));
    left->addLayout(sequenceBar);
    ToursVST = new QListWidget(this);
    ToursVST->setObjectName(QStringLiteral("ToursVST"));
    // Reordering the sequences is allowed but not stored.
    ToursVST->setDragDropMode(readOnly ? QAbstractItemView::NoDragDrop : QAbstractItemView::InternalMove);
    left->addWidget(ToursVST);
    body->addLayout(left, 1);

    // The presets of the selected sequence.
    auto* right = new QVBoxLayout();
    AddAllAction = new QAction(QStringLiteral("Add All"), this);
    InsertAction = new QAction(QStringLiteral("Insert"), this);
    DeleteAction = new QAction(QStringLiteral("Delete"), this);
    MoveUpAction = new QAction(QStringLiteral("Move Up"), this);
    MoveDownAction = new QAction(QStringLiteral("Move Down"), this);
    ClearAction = new QAction(QStringLiteral("Clear"), this);
    auto* presetBar = new QHBoxLayout();
    for (QAction* action :
         {AddAllAction, InsertAction, DeleteAction, MoveUpAction, MoveDownAction, ClearAction})
        presetBar->addWidget(ActionButton(action, this));
    right->addLayout(presetBar);
    PresetsVST = new QTreeWidget(this);
    PresetsVST->setObjectName(QStringLiteral("PresetsVST"));
    PresetsVST->setColumnCount(3);
    PresetsVST->setHeaderLabels({QStringLiteral("#"), QStringLiteral("View"), QStringLiteral("Waiting")});
    PresetsVST->setRootIsDecorated(false);
    PresetsVST->setSelectionMode(QAbstractItemView::SingleSelection);
    PresetsVST->header()->setStretchLastSection(false);
    PresetsVST->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    right->addWidget(PresetsVST);
    body->addLayout(right, 2);

    const TQZDialogFooter footer = CreateDialogFooter(this, QStringLiteral("Ok"), QStringLiteral("Cancel"));
    OKButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    // "Ok" hands the tours over first.
    QObject::disconnect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(OKButton, &QPushButton::clicked, this, [this] { OkClick(); });
    layout->addWidget(footer.Footer);

    connect(NewSequenceAction, &QAction::triggered, this, [this] { NewSequence(); });
    connect(DeleteSequenceAction, &QAction::triggered, this, [this] { DeleteSequence(); });
    connect(RenameSequenceAction, &QAction::triggered, this, [this] { RenameSequence(); });
    connect(AddAllAction, &QAction::triggered, this, [this] { AddAll(); });
    connect(InsertAction, &QAction::triggered, this, [this] { InsertRow(); });
    connect(DeleteAction, &QAction::triggered, this, [this] { DeleteRow(); });
    connect(MoveUpAction, &QAction::triggered, this, [this] { MoveUp(); });
    connect(MoveDownAction, &QAction::triggered, this, [this] { MoveDown(); });
    connect(ClearAction, &QAction::triggered, this, [this] { ClearRows(); });
    // Also fires when the list is filled by code, which is why SequenceChanged checks m_filling.
    connect(ToursVST, &QListWidget::currentRowChanged, this, [this](int row) { SequenceChanged(row); });
    // Rows move by dragging; the drop is placed by DropRow, never by the tree itself.
    PresetsVST->setDragEnabled(!readOnly);
    PresetsVST->setAcceptDrops(!readOnly);
    PresetsVST->setDragDropMode(readOnly ? QAbstractItemView::NoDragDrop : QAbstractItemView::InternalMove);
    // Drag and drop events of an item view arrive at its viewport, not at the view itself.
    PresetsVST->viewport()->installEventFilter(this);
    connect(PresetsVST, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int column) { CellClicked(item, column); });
    connect(PresetsVST, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });

    // The dialog's own copy of the tours, the first sequence shown.
    m_manager.CopyTours(Tours);
    FillSequences(Tours.GetCount() > 0 ? 0 : -1);

    // The list of sequences stays enabled, so a reader can still look through them. "New Sequence"
    // is switched off here because UpdateActions does not handle it; the other actions are left to
    // UpdateActions.
    if (m_readOnly) {
        OKButton->setEnabled(false);
        PresetsVST->setEnabled(false);
        NewSequenceAction->setEnabled(false);
    }
    UpdateActions();
    resize(640, 400);
}

TQZConfigureDisplayTourForm::~TQZConfigureDisplayTourForm() = default;

// ---- views
// --------------------------------------------------------------------------------------------------

std::vector<TQZDisplayViewListPtr> TQZConfigureDisplayTourForm::AllViews() const {
    // Local views come first, then the server's. The view editor and "Add All" both use this
    // order; without a view manager the list is empty.
    std::vector<TQZDisplayViewListPtr> views;
    if (!m_views) return views;
    for (const auto& view : m_views->GetLocalViews())
        views.push_back(view);
    for (const auto& view : m_views->GetServerViews())
        views.push_back(view);
    return views;
}

// Empty for a null ID, without a view manager and for a view that is no longer found. RefreshRows
// shows these cases alike, with the placeholder text and "-" as the waiting time.
std::string TQZConfigureDisplayTourForm::ViewName(const TGUID& viewID) const {
    if (!m_views || IsNullGUID(viewID)) return {};
    const TQZDisplayViewListPtr view = m_views->FindView(viewID);
    return view ? view->DisplayName : std::string();
}

// ---- sequences
// ----------------------------------------------------------------------------------------------

void TQZConfigureDisplayTourForm::FillSequences(int32_t select) {
    // Clearing the list and setting its row both signal a row change. Without this flag
    // SequenceChanged would run in the middle and could store the old rows under another sequence.
    m_filling = true;
    ToursVST->clear();
    for (const auto& [name, tour] : Tours.Tours)
        ToursVST->addItem(QString::fromStdString(name));
    m_current = -1;
    if (select >= 0 && select < Tours.GetCount()) ToursVST->setCurrentRow(select);
    m_filling = false;
    // Called directly because the signal was held back. It replaces m_rows, so a caller that wants
    // to keep the shown rows must call StorePresets before filling.
    ShowPresets(select);
}

void TQZConfigureDisplayTourForm::SequenceChanged(int32_t row) {
    if (m_filling) return;
    // The order counts: the open edit goes into m_rows, the rows go into the sequence that
    // m_current still names, and only then is the new one shown.
    EndEdit();
    StorePresets();
    ShowPresets(row);
}

void TQZConfigureDisplayTourForm::ShowPresets(int32_t sequence) {
    m_current = sequence >= 0 && sequence < Tours.GetCount() ? sequence : -1;
    m_rows.clear();
    if (m_current >= 0) m_rows = Tours.Tours[size_t(m_current)].second->Presets;
    // Added even when no sequence is selected, so m_rows is never empty and its last element can
    // be left out or removed without a check.
    m_rows.emplace_back(TGUID{}, kDefaultWaitTime);
    RefreshRows(-1);
}

void TQZConfigureDisplayTourForm::StorePresets() {
    if (m_current < 0 || m_current >= Tours.GetCount()) return;
    auto& presets = Tours.Tours[size_t(m_current)].second->Presets;
    // Leaves out the placeholder: a sequence shown with four rows is stored with three presets.
    presets.assign(m_rows.begin(), m_rows.end() - 1);
}

// The index to skip is that of the sequence being renamed, so "Lobby" may become "LOBBY". With -1
// every sequence is compared.
bool TQZConfigureDisplayTourForm::NameTaken(const std::string& name, int32_t except) const {
    // Names equal but for case would share one tree in the stored form.
    const QString wanted = QString::fromStdString(name);
    for (int32_t i = 0; i < Tours.GetCount(); ++i)
        if (i != except &&
            QString::fromStdString(Tours.Tours[size_t(i)].first).compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void TQZConfigureDisplayTourForm::NewSequence() {
    EndEdit();
    std::string name = "New sequence name";
    if (!InputQuery("New sequence", "Sequence name:", name)) return;
    if (NameTaken(name, -1)) {
        ShowError(kNameExists);
        return;
    }
    // The rows of the sequence shown so far must be stored now, as FillSequences replaces them
    // with those of the new one.
    StorePresets();
    Tours.Add(name);
    FillSequences(Tours.GetCount() - 1);
    // Goes straight on to choosing a view for the new sequence.
    OpenViewEditor(PlaceholderRow(), false);
}

void TQZConfigureDisplayTourForm::DeleteSequence() {
    EndEdit();
    if (m_current < 0) return;
    if (!Confirm("Are you sure to delete the selected sequence?", mbNo, mbYesNo, mrYes)) return;
    const int32_t index = m_current;
    Tours.Tours.erase(Tours.Tours.begin() + index);
    m_current = -1; // nothing to store
    // Selects the sequence before the deleted one, or the new first one if the first was deleted.
    // Deleting index 2 selects 1, deleting index 0 selects 0 again, and -1 means none is left.
    const int32_t next = index > 0 ? index - 1 : (Tours.GetCount() > 0 ? 0 : -1);
    FillSequences(next);
}

void TQZConfigureDisplayTourForm::RenameSequence() {
    EndEdit();
    if (m_current < 0) return;
    std::string name = Tours.Tours[size_t(m_current)].first;
    if (!InputQuery("Rename sequence", "Enter a new name:", name)) return;
    if (NameTaken(name, m_current)) {
        ShowError(kNameExists);
        return;
    }
    // Only the name changes. The list item gets its new text in place, so the selection and the
    // rows shown stay as they are.
    Tours.Tours[size_t(m_current)].first = name;
    ToursVST->item(m_current)->setText(QString::fromStdString(name));
}

// ---- presets
// --------------------------------------------------------------------------------------------------

void TQZConfigureDisplayTourForm::RefreshRows(int32_t select) {
    // Deletes all items, so pointers to tree items taken before a refresh must not be used after
    // it. Row numbers are passed around instead.
    PresetsVST->clear();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const std::string name = ViewName(m_rows[i].first);
        auto* item = new QTreeWidgetItem(PresetsVST);
        item->setText(0, QString::number(i));
        item->setText(1, QString::fromStdString(name.empty() ? std::string(kPlaceholderText) : name));
        item->setText(2, name.empty() ? QStringLiteral("-") : QStringLiteral("%1 sec").arg(m_rows[i].second));
        // Bold type tells the real placeholder from a preset whose view is not found, which shows
        // the same text.
        if (int32_t(i) == PlaceholderRow()) {
            QFont font = item->font(1);
            font.setBold(true);
            for (int column = 0; column < 3; ++column)
                item->setFont(column, font);
        }
    }
    // With -1 nothing is selected, and the actions that need a preset are then disabled.
    if (select >= 0) SelectRow(select);
    UpdateActions();
}

int32_t TQZConfigureDisplayTourForm::SelectedRow() const {
    QTreeWidgetItem* item = PresetsVST->currentItem();
    // The tree can have a current item that is not selected; that counts as no selection.
    return item && item->isSelected() ? PresetsVST->indexOfTopLevelItem(item) : -1;
}

void TQZConfigureDisplayTourForm::SelectRow(int32_t row) {
    // A row out of range has no item and leaves the selection alone. Otherwise the item is made
    // both current and selected, since SelectedRow asks for both.
    if (QTreeWidgetItem* item = PresetsVST->topLevelItem(row)) {
        PresetsVST->setCurrentItem(item);
        item->setSelected(true);
    }
    UpdateActions();
}

void TQZConfigureDisplayTourForm::UpdateActions() {
    const bool sequence = m_current >= 0;
    const int32_t row = SelectedRow();
    // The placeholder does not count as a preset. With three presets it is row 3, and only rows 0
    // to 2 enable the actions that work on a row.
    const bool preset = sequence && row >= 0 && row < PlaceholderRow();
    AddAllAction->setEnabled(sequence && !m_readOnly);
    ClearAction->setEnabled(sequence && !m_readOnly);
    for (QAction* action : {InsertAction, DeleteAction, MoveUpAction, MoveDownAction})
        action->setEnabled(preset && !m_readOnly);
    RenameSequenceAction->setEnabled(sequence && !m_readOnly);
    DeleteSequenceAction->setEnabled(sequence && !m_readOnly);
}

void TQZConfigureDisplayTourForm::AddAll() {
    EndEdit();
    if (m_current < 0) return;
    std::string text = "10";
    if (!InputQuery("Please specify the default waiting interval:", "Interval:", text)) return;
    int32_t wait = 0;
    // A cancelled or unreadable interval leaves the rows as they were.
    if (!ParseInteger(text, wait)) {
        ShowError("Invalid Waiting Interval.");
        return;
    }
    // The placeholder is taken off and put back after the new rows, so that it stays last. The
    // views are added behind the presets already there, even if some of them occur twice then.
    m_rows.pop_back();
    for (const auto& view : AllViews())
        m_rows.emplace_back(view->ViewID, wait);
    m_rows.emplace_back(TGUID{}, kDefaultWaitTime);
    RefreshRows(-1);
}

void TQZConfigureDisplayTourForm::InsertRow() {
    EndEdit();
    const int32_t row = SelectedRow();
    if (row < 0 || row >= PlaceholderRow()) return;
    // The new row takes the place of the selected one, which moves down: with row 2 selected, the
    // old row 2 becomes row 3.
    m_rows.insert(m_rows.begin() + row, {TGUID{}, kDefaultWaitTime});
    RefreshRows(row);
    // The first view is preselected, so an edit ended without a choice gives the new row that
    // view.
    OpenViewEditor(row, true);
}

void TQZConfigureDisplayTourForm::DeleteRow() {
    EndEdit();
    const int32_t row = SelectedRow();
    if (row < 0 || row >= PlaceholderRow()) return;
    if (!Confirm("Are you sure to remove the selected view from the sequence?", mbNo, mbYesNo, mrYes)) return;
    m_rows.erase(m_rows.begin() + row);
    // Selects the row that moved up into the gap. If the last preset was deleted, this is the
    // placeholder: with two presets, deleting row 1 selects row 1, where the placeholder now is.
    RefreshRows(std::min(row, PlaceholderRow()));
}

void TQZConfigureDisplayTourForm::MoveUp() {
    EndEdit();
    const int32_t row = SelectedRow();
    // The first row has nowhere to go, and the placeholder cannot be moved.
    if (row <= 0 || row >= PlaceholderRow()) return;
    std::swap(m_rows[size_t(row)], m_rows[size_t(row - 1)]);
    RefreshRows(row - 1);
}

void TQZConfigureDisplayTourForm::MoveDown() {
    EndEdit();
    const int32_t row = SelectedRow();
    if (row < 0 || row + 1 >= PlaceholderRow()) return; // never below the placeholder
    std::swap(m_rows[size_t(row)], m_rows[size_t(row + 1)]);
    RefreshRows(row + 1);
}

void TQZConfigureDisplayTourForm::DropRow(int32_t from, int32_t to) {
    EndEdit();
    if (from < 0 || from >= PlaceholderRow() || from == to) return;
    // Onto an earlier row: above it. Onto a later row: below it. Onto the placeholder or past the end:
    // just above the placeholder.
    // Once the row is out, the later rows move up by one, so "below a later row" is index to as well.
    const bool abovePlaceholder = to < 0 || to >= PlaceholderRow();
    const auto row = m_rows[size_t(from)];
    m_rows.erase(m_rows.begin() + from);
    // PlaceholderRow is read again because the erase has moved it up by one. With A B C D,
    // dropping A on C (0 to 2) gives B C A D, dropping D on B (3 to 1) gives A D B C, and dropping
    // A past the end gives B C D A.
    const int32_t target = abovePlaceholder ? PlaceholderRow() : to;
    m_rows.insert(m_rows.begin() + target, row);
    RefreshRows(target);
}

void TQZConfigureDisplayTourForm::ClearRows() {
    EndEdit();
    if (m_current < 0) return;
    if (!Confirm("Are you sure to clear the sequence?", mbNo, mbYesNo, mrYes)) return;
    // Empties the working rows only. The sequence in Tours keeps its presets until StorePresets
    // runs.
    m_rows.assign(1, {TGUID{}, kDefaultWaitTime});
    RefreshRows(-1);
}

// ---- in-place editing
// ---------------------------------------------------------------------------------------

void TQZConfigureDisplayTourForm::CellClicked(QTreeWidgetItem* item, int column) {
    if (m_readOnly || m_current < 0) return;
    const int32_t row = PresetsVST->indexOfTopLevelItem(item);
    // A second click on the cell under edit leaves the edit alone.
    if (row == m_editRow && column == m_editColumn) return;
    EditCell(row, column);
}

void TQZConfigureDisplayTourForm::EditCell(int32_t row, int32_t column) {
    // Ending the previous edit can add a row and rebuilds the tree, so the row is checked and its
    // item looked up only afterwards.
    EndEdit();
    if (m_current < 0 || row < 0 || row > PlaceholderRow()) return;
    // The placeholder can be given a view but has no waiting time to edit. A click in the number
    // column just ends the previous edit.
    if (column == 1) {
        OpenViewEditor(row, false);
    } else if (column == 2 && row != PlaceholderRow()) {
        SelectRow(row);
        m_secondsEditor = new QLineEdit(QString::number(m_rows[size_t(row)].second));
        m_secondsEditor->setObjectName(QStringLiteral("SecondsEditor"));
        m_secondsEditor->installEventFilter(this);
        PresetsVST->setItemWidget(PresetsVST->topLevelItem(row), 2, m_secondsEditor);
        m_secondsEditor->selectAll();
        m_secondsEditor->setFocus();
        m_editRow = row;
        m_editColumn = 2;
    }
}

void TQZConfigureDisplayTourForm::OpenViewEditor(int32_t row, bool preselectFirst) {
    // Unlike the row actions, this allows the placeholder itself. Only one edit is tracked, so
    // callers end an earlier one first.
    if (row < 0 || row > PlaceholderRow()) return;
    SelectRow(row);
    m_viewEditor = new QComboBox();
    m_viewEditor->setObjectName(QStringLiteral("ViewEditor"));
    // Each entry carries the view's ID as text beside its name; EndEdit reads the ID back from
    // there, not the name.
    for (const auto& view : AllViews())
        m_viewEditor->addItem(QString::fromStdString(view->DisplayName),
                              QString::fromStdString(GUIDToName(view->ViewID)));
    const std::string current = ViewName(m_rows[size_t(row)].first);
    m_viewEditor->setCurrentIndex(preselectFirst ? (m_viewEditor->count() > 0 ? 0 : -1)
                                                 : m_viewEditor->findText(QString::fromStdString(current)));
    m_viewEditor->installEventFilter(this);
    PresetsVST->setItemWidget(PresetsVST->topLevelItem(row), 1, m_viewEditor);
    m_viewEditor->setFocus();
    m_editRow = row;
    m_editColumn = 1;
}

// Takes the value of the open editor into m_rows, closes the editor and redraws. Returns true if
// an edit was under way, which "Ok" and the closing of the dialog use to stop at that point.
bool TQZConfigureDisplayTourForm::EndEdit() {
    if (m_editRow < 0) return false;
    const int32_t row = m_editRow;
    const int32_t column = m_editColumn;
    bool chosePlaceholderView = false;
    if (column == 1 && m_viewEditor) {
        const int index = m_viewEditor->currentIndex();
        const TGUID viewID =
            index >= 0 ? NameToGUID(m_viewEditor->itemData(index).toString().toStdString()) : TGUID{};
        // A view chosen here turns the placeholder into a preset, and a new placeholder follows
        // it. With the placeholder at row 2, the view stays in row 2 and row 3 opens for editing,
        // so views can be added one after another. Without a choice nothing is added and the chain
        // ends.
        if (row == PlaceholderRow()) {
            if (!IsNullGUID(viewID)) {
                m_rows[size_t(row)].first = viewID;
                m_rows.emplace_back(TGUID{}, kDefaultWaitTime);
                chosePlaceholderView = true;
            }
        } else {
            m_rows[size_t(row)].first = viewID;
        }
    } else if (column == 2 && m_secondsEditor) {
        int32_t seconds = kDefaultWaitTime;
        // Unreadable text gives the default of 10 seconds, not the value the row had before.
        if (!ParseInteger(m_secondsEditor->text().toStdString(), seconds)) seconds = kDefaultWaitTime;
        m_rows[size_t(row)].second = seconds;
    }
    // The tree deletes the editor later; it must not linger on the screen meanwhile.
    if (m_viewEditor) m_viewEditor->hide();
    if (m_secondsEditor) m_secondsEditor->hide();
    if (QTreeWidgetItem* item = PresetsVST->topLevelItem(row)) PresetsVST->removeItemWidget(item, column);
    m_viewEditor = nullptr;
    m_secondsEditor = nullptr;
    // Has to be reset before the editor for the new placeholder opens below, as that sets these
    // fields anew.
    m_editRow = m_editColumn = -1;
    RefreshRows(row);
    // The new placeholder's view cell is edited next.
    if (chosePlaceholderView) OpenViewEditor(PlaceholderRow(), false);
    return true;
}

bool TQZConfigureDisplayTourForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PresetsVST->viewport() &&
        (event->type() == QEvent::DragMove || event->type() == QEvent::Drop)) {
        auto* drop = static_cast<QDropEvent*>(event);
        const int32_t from = SelectedRow();
        // Refuses drags from other widgets and drags of the placeholder, already while they move
        // over the tree.
        if (drop->source() != PresetsVST || from < 0 || from >= PlaceholderRow()) {
            drop->ignore(); // the placeholder row stays where it is
            return true;
        }
        if (event->type() == QEvent::Drop) {
            const QModelIndex target = PresetsVST->indexAt(drop->position().toPoint());
            // A drop on the empty area below the rows has no valid index and is passed on as -1,
            // which DropRow takes as past the end.
            DropRow(from, target.isValid() ? target.row() : -1);
            drop->setDropAction(Qt::IgnoreAction); // the rows are rebuilt; the tree must not move them again
        }
        drop->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && (watched == m_viewEditor || watched == m_secondsEditor)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain =
            (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
        // While the list of views is open, the arrow and Return keys belong to it.
        const bool droppedDown = m_viewEditor && watched == m_viewEditor && m_viewEditor->view()->isVisible();
        const int code = key->key();
        if (plain && !droppedDown &&
            (code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Down || code == Qt::Key_Up)) {
            // Kept because EndEdit resets m_editRow to -1.
            const int32_t row = m_editRow;
            EndEdit();
            // EndEdit may have opened the next placeholder's editor, and the selection must then
            // stay there. Otherwise Return in row 1 selects row 2 and Up selects row 0; a step
            // outside the rows is ignored.
            if (!IsEditing()) {
                const int32_t next = code == Qt::Key_Up ? row - 1 : row + 1;
                if (next >= 0 && next <= PlaceholderRow()) SelectRow(next);
            }
            // Taking the key keeps Return from reaching the dialog, where it would press the
            // default button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Cancel, Escape and the window's close button all come through here, since QDialog's reject calls
// this virtual method.
void TQZConfigureDisplayTourForm::done(int result) {
    // The first close request only ends an edit under way.
    if (EndEdit()) return;
    QDialog::done(result);
}

void TQZConfigureDisplayTourForm::OkClick() {
    if (m_readOnly) return;
    // As in done, a click during an edit only ends that edit, and the user confirms again.
    if (EndEdit()) return;
    // The rows of the sequence on screen exist only in m_rows until now; the others were stored
    // when the selection left them.
    StorePresets();
    m_manager.SetTours(Tours);
    // The base method is called directly, as the check for an open edit has been made above.
    QDialog::done(Accepted);
}

// Runs the dialog modally. The result is true only after "Ok", the one path that passes the tours
// to the manager.
bool ExecuteConfigureDisplayTour(TQZDisplayViewTourMgr& manager, std::shared_ptr<TQZClientViewMgr> views,
                                 bool readOnly) {
    TQZConfigureDisplayTourForm form(manager, std::move(views), readOnly, QApplication::activeWindow());
    return form.exec() == QDialog::Accepted;
}
