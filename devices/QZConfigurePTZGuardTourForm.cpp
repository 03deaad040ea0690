/*
 * Edits a camera's guard tours on a private copy, m_tours, with the steps of the current tour
 * shown in a grid. The camera's tours are copied in under their lock; choosing another tour writes
 * the grid back to the copy before the next one is shown, and Ok rebuilds the tours and loads them
 * into the camera object. The grid's last row is a placeholder for the next step. Cell edits pass
 * through a delegate, so code that reads or rearranges rows must call EndEdit first. Sending the
 * tours to the device is left to the callers.
 */
#include "devices/QZConfigurePTZGuardTourForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientPTZGUIController.h"
#include "devices/QZConfigurePTZForm.h"
#include "foundation/QZDebugLog.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZInputBox.h"
#include "uikit/QZFrameServices.h"

namespace {

// A row's real values live under these roles, the name in the name column and the seconds in the
// interval column. The cell texts are for display only, such as "10 sec" or "-", and are not read
// back.
constexpr int kNameRole = Qt::UserRole;
constexpr int kSecondsRole = Qt::UserRole + 1;
// Shown while the stored name is empty; it never becomes a preset name itself.
constexpr const char* kEmptyName = "Click here to add preset";

// The two editors of the grid. Enter and Down end the edit and go to the next row, Up to the previous one,
// unless a modifier is held or the drop-down is open.
class TPropertyEditLink : public QStyledItemDelegate {
  public:
    // The form is also the parent, so it owns the delegate and outlives its use.
    explicit TPropertyEditLink(TQZConfigurePTZGuardTourForm* form)
        : QStyledItemDelegate(form), m_form(form) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        if (index.column() == TQZConfigurePTZGuardTourForm::kColumnName) {
            auto* combo = new QComboBox(parent);
            combo->setEditable(false);
            for (const std::string& name : m_form->PresetNames())
                combo->addItem(QString::fromStdString(name));
            // The row number can be captured because the form's actions that add, remove or move
            // rows end the edit first, so the row does not shift under an open editor.
            const int row = index.row();
            // activated fires when the user picks an entry, even the one already shown, and not
            // when setEditorData sets the index. With a signal for index changes, merely opening
            // the editor could store a name.
            connect(combo, &QComboBox::activated, combo, [this, combo, row](int) {
                // Taken as a copy first, because ChooseName closes this editor.
                const std::string name = combo->currentText().toStdString();
                m_form->ChooseName(row, name);
            });
            // createEditor is const, but an event filter must be a non-const object, hence the
            // cast. m_editor is mutable for the same reason.
            combo->installEventFilter(const_cast<TPropertyEditLink*>(this));
            m_editor = combo;
            return combo;
        }
        if (index.column() == TQZConfigurePTZGuardTourForm::kColumnInterval) {
            auto* edit = new QLineEdit(parent);
            edit->installEventFilter(const_cast<TPropertyEditLink*>(this));
            m_editor = edit;
            return edit;
        }
        // The index column is numbered by the form and has no editor.
        return nullptr;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            const QString name = index.data(kNameRole).toString();
            // InsertStep raises this flag just before it opens the editor. A row inserted that way
            // offers the first preset; otherwise the row's own name is looked up, and an empty or
            // unknown name gives -1, which shows no choice.
            const bool inserted = m_form->TakeRowInserted();
            int chosen = combo->findText(name);
            if (inserted && combo->count() > 0) chosen = 0;
            // This only preselects. The row keeps its stored name until an entry is activated.
            combo->setCurrentIndex(chosen);
        } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            edit->setText(QString::number(index.data(kSecondsRole).toInt()));
        }
    }
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        const int row = index.row();
        // SetRowValues writes name and interval together, so the name is read from the sibling
        // cell and passed along unchanged.
        const std::string name = index.sibling(row, TQZConfigurePTZGuardTourForm::kColumnName)
                                     .data(kNameRole)
                                     .toString()
                                     .toStdString();
        const int32_t seconds =
            index.sibling(row, TQZConfigurePTZGuardTourForm::kColumnInterval).data(kSecondsRole).toInt();
        if (qobject_cast<QComboBox*>(editor)) {
            return; // a name is stored only when one is chosen
        } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            // Blanks around the number are allowed here, so " 15 " stores 15. Text that is no
            // whole number stores the default interval instead of keeping the old one.
            int32_t value = 0;
            if (!ParseDecimalInteger(edit->text().trimmed().toStdString(), value))
                value = TQZConfigurePTZGuardTourForm::kDefaultInterval;
            m_form->SetRowValues(row, name, value);
        }
        (void)seconds;
    }
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        // The view calls this when an editor goes away by whatever route, so Editing turns false
        // also for edits that Finish did not end.
        if (m_editor == editor) m_editor = nullptr;
        m_form->EditorClosed();
        QStyledItemDelegate::destroyEditor(editor, index);
    }
    // Ends the edit in progress, keeping what was typed.
    void Finish() {
        if (!m_editor) return;
        // Kept in a local, because closing the editor runs destroyEditor, which clears m_editor.
        QWidget* editor = m_editor;
        // The order matters: commitData makes the view call setModelData while the editor still
        // exists. Closing first would lose the typed interval. NoHint keeps the view from opening
        // another editor by itself.
        emit commitData(editor);
        emit closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    bool Editing() const { return m_editor != nullptr; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // The keypad flag is not part of this mask, so Enter on the keypad works like Return.
            const bool modifier =
                key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
            auto* combo = qobject_cast<QComboBox*>(watched);
            // While the list is open, the arrow keys and Enter belong to it: they move through the
            // presets and pick one.
            const bool dropDownOpen = combo && combo->view() && combo->view()->isVisible();
            int delta = 0;
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Down)
                delta = 1;
            else if (key->key() == Qt::Key_Up)
                delta = -1;
            if (delta != 0 && !modifier && !dropDownOpen) {
                // The edit ends before the row changes, so the value is written to the row it was
                // typed in. Returning true keeps the editor from handling the key as well.
                Finish();
                m_form->StepRow(delta);
                return true;
            }
            // With a modifier the line edit keeps the key: neither the edit nor the row changes.
            if (delta != 0 && modifier && !combo) return true;
        }
        // Other keys, such as Escape and Tab, get the delegate's standard handling.
        return QStyledItemDelegate::eventFilter(watched, event);
    }

  private:
    TQZConfigurePTZGuardTourForm* m_form;
    mutable QPointer<QWidget> m_editor;
};

TPropertyEditLink* LinkOf(QTreeWidget* grid) {
    // The unchecked cast holds only for the step grid, where the form's constructor installs this
    // delegate. The tour list has a different one.
    return static_cast<TPropertyEditLink*>(grid->itemDelegate());
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The grid

TQZGuardTourGrid::TQZGuardTourGrid(TQZConfigurePTZGuardTourForm* form, QWidget* parent)
    : QTreeWidget(parent), m_form(form) {}

// Moves rows through the form's DropRow and does not call the base handler, which would move the
// item on its own and could put it below the trailing row.
void TQZGuardTourGrid::dropEvent(QDropEvent* event) {
    QTreeWidgetItem* source = currentItem();
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    // Reporting no move keeps the view that started the drag from removing the source row
    // afterwards; DropRow has already moved it.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (!source || !m_form) return;
    // Remembered so that a mouse release belonging to this drop is not taken for a click, which
    // would open an editor.
    m_form->SetLastDrop(event->position().toPoint());
    // A drop on the empty space below the rows has no item and is passed as -1.
    m_form->DropRow(indexOfTopLevelItem(source), target ? indexOfTopLevelItem(target) : -1);
}

void TQZGuardTourGrid::mouseReleaseEvent(QMouseEvent* event) {
    // The base handler runs first, so the view has finished with the release before an editor may
    // open. The grid's edit triggers are off, which makes ClickCell the mouse's way into a cell.
    QTreeWidget::mouseReleaseEvent(event);
    const QPoint point = event->position().toPoint();
    if (!m_form || m_form->DropJustEnded(point)) return;
    if (QTreeWidgetItem* item = itemAt(point))
        m_form->ClickCell(indexOfTopLevelItem(item), columnAt(point.x()));
}

void TQZGuardTourGrid::focusOutEvent(QFocusEvent* event) {
    QTreeWidget::focusOutEvent(event);
    // An editor of the grid taking the focus is no leaving.
    if (m_form && !isAncestorOf(QApplication::focusWidget())) m_form->EndEdit();
}

// ---------------------------------------------------------------------------------------------------------
// The dialog

TQZConfigurePTZGuardTourForm::TQZConfigurePTZGuardTourForm(TQZBaseClientCamera* camera, bool readOnly,
                                                           QWidget* parent)
    : QDialog(parent), m_camera(camera), m_readOnly(readOnly) {
    setWindowTitle("Configure Guard Tour");
    ToursVST = new QTreeWidget(this);
    ToursVST->setObjectName("ToursVST");
    ToursVST->setHeaderHidden(true);
    ToursVST->setRootIsDecorated(false);
    // Only the lines of the tree move in a drag, not m_tours, so code that starts from a line
    // looks its tour up by name instead of using the line's position.
    ToursVST->setDragDropMode(readOnly ? QAbstractItemView::NoDragDrop : QAbstractItemView::InternalMove);
    PresetsVST = new TQZGuardTourGrid(this, this);
    PresetsVST->setObjectName("PresetsVST");
    PresetsVST->setRootIsDecorated(false);
    PresetsVST->setHeaderLabels({"Index", "Preset name", "Waiting interval"});
    PresetsVST->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Must be in place before the first row is edited, since Editing and EndEdit reach the open
    // editor through this delegate.
    PresetsVST->setItemDelegate(new TPropertyEditLink(this));
    PresetsVST->setDragDropMode(readOnly ? QAbstractItemView::NoDragDrop : QAbstractItemView::InternalMove);
    PresetsVST->setEnabled(!readOnly);

    NewTourButton = new QPushButton("New Tour", this);
    RenameTourButton = new QPushButton("Rename Tour", this);
    DeleteTourButton = new QPushButton("Delete Tour", this);
    AddAllButton = new QPushButton("Add All", this);
    InsertButton = new QPushButton("Insert", this);
    DeleteButton = new QPushButton("Delete", this);
    MoveUpButton = new QPushButton("Move Up", this);
    MoveDownButton = new QPushButton("Move Down", this);
    ClearButton = new QPushButton("Clear", this);
    OkButton = new QPushButton("Ok", this);
    CancelButton = new QPushButton("Cancel", this);

    auto* tourButtons = new QHBoxLayout;
    for (QPushButton* b : {NewTourButton, RenameTourButton, DeleteTourButton})
        tourButtons->addWidget(b);
    auto* left = new QVBoxLayout;
    left->addWidget(ToursVST, 1);
    left->addLayout(tourButtons);
    auto* tabs = new QTabWidget(this);
    auto* page = new QWidget(tabs);
    auto* gridButtons = new QHBoxLayout;
    for (QPushButton* b :
         {AddAllButton, InsertButton, DeleteButton, MoveUpButton, MoveDownButton, ClearButton})
        gridButtons->addWidget(b);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addWidget(PresetsVST, 1);
    pageLayout->addLayout(gridButtons);
    tabs->addTab(page, "Selected Tour");
    auto* top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addWidget(tabs, 2);
    auto* footerWidget = new QWidget(this);
    auto* footer = new QHBoxLayout(footerWidget);
    footer->addStretch();
    footer->addWidget(OkButton);
    footer->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(footerWidget);
    ApplyDialogBranding(footerWidget);

    connect(NewTourButton, &QPushButton::clicked, this, [this] { NewTour(); });
    connect(RenameTourButton, &QPushButton::clicked, this, [this] { RenameTour(); });
    connect(DeleteTourButton, &QPushButton::clicked, this, [this] { DeleteTour(); });
    connect(AddAllButton, &QPushButton::clicked, this, [this] { AddAll(); });
    connect(InsertButton, &QPushButton::clicked, this, [this] { InsertStep(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteStep(); });
    connect(MoveUpButton, &QPushButton::clicked, this, [this] { MoveStep(-1); });
    connect(MoveDownButton, &QPushButton::clicked, this, [this] { MoveStep(1); });
    connect(ClearButton, &QPushButton::clicked, this, [this] { ClearSteps(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // A press by the user leads to SelectTour; setCurrentItem called from code does not, so
    // NewTour and DeleteTour fill the grid themselves.
    connect(ToursVST, &QTreeWidget::itemPressed, this,
            [this](QTreeWidgetItem* item, int) { SelectTour(ToursVST->indexOfTopLevelItem(item)); });
    connect(PresetsVST, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });

    // UpdateActions handles the other editing buttons but not these two, so disabling them once is
    // enough.
    if (m_readOnly) {
        OkButton->setEnabled(false);
        NewTourButton->setEnabled(false);
    }
    // Without a camera the dialog opens with no tours and no controller, which also leaves the
    // preset choice empty.
    if (m_camera) {
        m_camera->GetPTZGuardTour(); // a failure is logged; the camera's tours stay
        m_controller = m_camera->GetPTZController();
        TQZPTZGuardTour& tours = m_camera->GetGuardTour();
        // The tours are copied out in full while locked, so the dialog holds no lock while it is
        // open. The handler below releases the lock if copying throws and passes the exception on.
        tours.Lock();
        try {
            for (int32_t i = 0; i < tours.Tours().GetCount(); ++i) {
                TTour tour;
                tour.Name = tours.Tours().GetKey(i);
                // An entry without a tour object still gets its line, with no steps.
                if (const TQZPTZGuardTour::TGuardTour* source = tours.Tours().GetValue(i)) {
                    tour.RandomOrder = source->RandomOrder;
                    for (int32_t j = 0; j < source->Presets->GetCount(); ++j)
                        tour.Steps.emplace_back(source->Presets->GetKey(j), source->Presets->GetValue(j));
                }
                m_tours.push_back(std::move(tour));
                // The name is read from the stored element because tour has just been moved from.
                // Adding the line here gives the list the same order as m_tours at the start.
                new QTreeWidgetItem(ToursVST, {QString::fromStdString(m_tours.back().Name)});
            }
        } catch (...) {
            tours.Unlock();
            throw;
        }
        tours.Unlock();
    }
    UpdateActions();
    resize(640, 380);
}

TQZConfigurePTZGuardTourForm::~TQZConfigurePTZGuardTourForm() {
    // The dialog hides in its base's destructor, and the grid then loses the focus.
    if (PresetsVST) PresetsVST->DetachForm();
}

// Asks the controller anew on each call, so an editor opened later offers the presets as they are
// then. Without a controller the result is empty.
std::vector<std::string> TQZConfigurePTZGuardTourForm::PresetNames() const {
    std::vector<std::string> names;
    if (!m_controller) return names;
    for (int32_t i = 0; i < m_controller->GetPresetCount(); ++i) {
        std::string name;
        m_controller->GetPresetName(i, name);
        names.push_back(name);
    }
    return names;
}

// Derives the buttons' state from m_current and the selection, so it is called again wherever
// either changes. The trailing row counts as no step: with just that row in the grid, Add All and
// Clear are on while Insert, Delete and both moves are off.
void TQZConfigurePTZGuardTourForm::UpdateActions() {
    const bool tour = m_current >= 0;
    const int step = SelectedStep();
    const bool row = tour && step >= 0 && !IsTrailing(step);
    RenameTourButton->setEnabled(tour && !m_readOnly);
    DeleteTourButton->setEnabled(tour && !m_readOnly);
    AddAllButton->setEnabled(tour && !m_readOnly);
    ClearButton->setEnabled(tour && !m_readOnly);
    for (QPushButton* button : {InsertButton, DeleteButton, MoveUpButton, MoveDownButton})
        button->setEnabled(row && !m_readOnly);
}

// ---- grid rows ----

bool TQZConfigurePTZGuardTourForm::IsTrailing(int row) const {
    // The first test matters for an empty grid: the count less one is -1 there, which would match
    // the -1 used for no row.
    return row >= 0 && row == PresetsVST->topLevelItemCount() - 1;
}

// The one place that writes a row's values, keeping roles and texts in agreement. ("Gate", 10)
// shows "Gate" and "10 sec"; an empty name shows the placeholder and "-", though the seconds are
// still stored. A row that does not exist is ignored.
void TQZConfigurePTZGuardTourForm::SetRowValues(int row, const std::string& name, int32_t seconds) {
    QTreeWidgetItem* item = PresetsVST->topLevelItem(row);
    if (!item) return;
    item->setData(kColumnName, kNameRole, QString::fromStdString(name));
    item->setData(kColumnInterval, kSecondsRole, seconds);
    item->setText(kColumnName, name.empty() ? kEmptyName : QString::fromStdString(name));
    item->setText(kColumnInterval, name.empty() ? QString("-") : QString::number(seconds) + " sec");
}

void TQZConfigurePTZGuardTourForm::InsertRow(int row, const std::string& name, int32_t seconds) {
    auto* item = new QTreeWidgetItem;
    // Tree items are not editable by default, and editItem opens no editor on such an item, even
    // when it is called from code.
    item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
    PresetsVST->insertTopLevelItem(row, item);
    SetRowValues(row, name, seconds);
    Renumber();
}

void TQZConfigurePTZGuardTourForm::AppendRow(const std::string& name, int32_t seconds) {
    InsertRow(PresetsVST->topLevelItemCount(), name, seconds);
}

// Has to follow each change to the number or order of rows: the index is the row's position
// counted from 0, and bold marks the trailing row. Setting the weight on all rows also takes the
// bold off a row that was last before.
void TQZConfigurePTZGuardTourForm::Renumber() {
    const int count = PresetsVST->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = PresetsVST->topLevelItem(i);
        item->setText(kColumnIndex, QString::number(i));
        QFont font = item->font(kColumnName);
        font.setBold(i == count - 1);
        for (int column = 0; column < 3; ++column)
            item->setFont(column, font);
    }
}

// Restores the rule that the last row is the placeholder, after the grid was refilled. The row
// holds the default interval although its cell shows "-".
void TQZConfigurePTZGuardTourForm::AddTrailingRow() {
    AppendRow("", kDefaultInterval);
    // The editor is opened and closed at once, so the row is ready for a click.
    OpenEditor(PresetsVST->topLevelItemCount() - 1, kColumnName);
    EndEdit();
}

// Reads the stored values, not the texts, and includes the trailing row, which StoreGrid removes
// again.
std::vector<std::pair<std::string, int32_t>> TQZConfigurePTZGuardTourForm::GridRows() const {
    std::vector<std::pair<std::string, int32_t>> rows;
    for (int i = 0; i < PresetsVST->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = PresetsVST->topLevelItem(i);
        rows.emplace_back(item->data(kColumnName, kNameRole).toString().toStdString(),
                          item->data(kColumnInterval, kSecondsRole).toInt());
    }
    return rows;
}

std::string TQZConfigurePTZGuardTourForm::CellText(int row, int column) const {
    QTreeWidgetItem* item = PresetsVST->topLevelItem(row);
    return item ? item->text(column).toStdString() : std::string();
}

int TQZConfigurePTZGuardTourForm::SelectedStep() const {
    // The current row is preferred when it is selected. If it is not, the first selected row is
    // used, and with no selection the result is -1.
    if (QTreeWidgetItem* current = PresetsVST->currentItem(); current && current->isSelected())
        return PresetsVST->indexOfTopLevelItem(current);
    const QList<QTreeWidgetItem*> selected = PresetsVST->selectedItems();
    return selected.isEmpty() ? -1 : PresetsVST->indexOfTopLevelItem(selected.first());
}

// Reads the items' data, not an open editor, so callers end the edit first. It writes to the tour
// in m_current and must run before that index or the grid changes.
void TQZConfigurePTZGuardTourForm::StoreGrid() {
    if (m_current < 0 || PresetsVST->topLevelItemCount() < 2) return;
    std::vector<std::pair<std::string, int32_t>> rows = GridRows();
    rows.pop_back(); // the trailing row is never stored
    m_tours[size_t(m_current)].Steps = std::move(rows);
}

// Fills the grid only; m_current is left to the caller, which sets it afterwards. The previous
// rows are lost here, so a tour that is to be kept must be stored before.
void TQZConfigurePTZGuardTourForm::ShowTour(int index) {
    PresetsVST->clear();
    if (index >= 0)
        for (const auto& [name, seconds] : m_tours[size_t(index)].Steps)
            AppendRow(name, seconds);
    AddTrailingRow();
    PresetsVST->scrollToTop();
}

// ---- editing ----

bool TQZConfigurePTZGuardTourForm::Editing() const {
    return LinkOf(PresetsVST)->Editing();
}

void TQZConfigurePTZGuardTourForm::OpenEditor(int row, int column) {
    QTreeWidgetItem* item = PresetsVST->topLevelItem(row);
    if (!item || m_readOnly) return;
    // At most one cell is edited at a time. Ending the earlier edit writes its value but removes
    // no row, so item stays valid.
    EndEdit();
    PresetsVST->setCurrentItem(item, column);
    PresetsVST->editItem(item, column);
}

void TQZConfigurePTZGuardTourForm::EndEdit() {
    LinkOf(PresetsVST)->Finish();
    // Forgetting the cell lets the next click on it open the editor again. This happens even if no
    // editor was open.
    m_lastClicked = {-1, -1};
}

void TQZConfigurePTZGuardTourForm::ClickCell(int row, int column) {
    if (m_readOnly || (column != kColumnName && column != kColumnInterval)) return;
    // A second click on the cell being edited is ignored; otherwise the editor would be closed and
    // opened again under the user's hand.
    if (m_lastClicked == std::make_pair(row, column)) return;
    // The placeholder has no preset yet, so it has no interval to edit.
    if (column == kColumnInterval && IsTrailing(row)) return;
    OpenEditor(row, column);
    // Set after OpenEditor, which ends the previous edit and clears this value on the way.
    m_lastClicked = {row, column};
}

void TQZConfigurePTZGuardTourForm::ChooseName(int row, const std::string& name) {
    QTreeWidgetItem* item = PresetsVST->topLevelItem(row);
    if (!item) return;
    // Worked out before the new row is appended, because after that this row is no longer the
    // last.
    const bool trailing = IsTrailing(row);
    // Stored here because setModelData skips the drop-down. A step that already existed keeps its
    // interval, and one made from the placeholder starts with the default.
    SetRowValues(row, name, trailing ? kDefaultInterval : item->data(kColumnInterval, kSecondsRole).toInt());
    EndEdit();
    if (trailing) {
        // The used placeholder has become a step, so a new one follows and its editor opens for
        // the next choice. With two steps the placeholder is row 2; choosing there makes it the
        // third step, and row 3 is opened.
        AppendRow("", kDefaultInterval);
        OpenEditor(PresetsVST->topLevelItemCount() - 1, kColumnName);
    }
    UpdateActions();
}

// Selects the neighbouring row without opening an editor. Past either end there is no item and the
// selection stays. Without a current row the index is -1, so a step down reaches row 0.
void TQZConfigurePTZGuardTourForm::StepRow(int delta) {
    const int row = PresetsVST->indexOfTopLevelItem(PresetsVST->currentItem()) + delta;
    if (QTreeWidgetItem* item = PresetsVST->topLevelItem(row)) {
        PresetsVST->setFocus();
        PresetsVST->setCurrentItem(item);
        item->setSelected(true);
    }
}

void TQZConfigurePTZGuardTourForm::DropRow(int source, int target) {
    const int count = PresetsVST->topLevelItemCount();
    // The placeholder cannot be dragged, so it stays last.
    if (source < 0 || source >= count || IsTrailing(source)) return;
    EndEdit();
    // The destination counts rows after the source was taken out. With steps 0 to 3 and the
    // placeholder at 4, dragging 3 onto 1 inserts at 1, before the old row 1. Dragging 0 onto 2
    // inserts at 2, and as the rows have moved up by one, that is after the old row 2. A drop on
    // the placeholder or below it gives 3.
    int destination;
    if (target >= 0 && target < source)
        destination = target; // before a row above it
    else if (target < 0 || IsTrailing(target))
        destination = count - 2; // just above the trailing row
    else
        destination = target; // after a lower row
    destination = std::min(destination, count - 2);
    QTreeWidgetItem* item = PresetsVST->takeTopLevelItem(source);
    PresetsVST->insertTopLevelItem(destination, item);
    Renumber();
    PresetsVST->setCurrentItem(item);
}

// ---- tours ----

int TQZConfigurePTZGuardTourForm::TourIndexOfName(const std::string& name) const {
    for (size_t i = 0; i < m_tours.size(); ++i)
        if (m_tours[i].Name == name) return int(i);
    return -1;
}

void TQZConfigurePTZGuardTourForm::SelectTour(int row) {
    if (row < 0 || row >= int(m_tours.size())) return;
    // The tree's lines may have been dragged: find the tour by its name.
    const int index = TourIndexOfName(ToursVST->topLevelItem(row)->text(0).toStdString());
    // Pressing the current tour again must not reload it: its grid may hold changes that are not
    // yet in m_tours.
    if (index < 0 || index == m_current) return;
    // The order is fixed: finish the cell, store the grid under the old m_current, show the new
    // steps, and only then switch m_current. Switching earlier would write the old steps into the
    // new tour.
    EndEdit();
    StoreGrid();
    ShowTour(index);
    m_current = index;
    UpdateActions();
}

void TQZConfigurePTZGuardTourForm::NewTour() {
    if (m_readOnly) return;
    std::string name = "New tour name";
    if (!InputQuery("New tour", "Tour name:", name)) return;
    if (TourIndexOfName(name) >= 0) {
        ShowError("Tour name already exsist!");
        return;
    }
    // Done only after the name was accepted, so cancelling or a duplicate name leaves the grid and
    // an open edit alone.
    EndEdit();
    StoreGrid();
    // A new tour starts without random order and without steps.
    m_tours.push_back({name, false, {}});
    auto* line = new QTreeWidgetItem(ToursVST, {QString::fromStdString(name)});
    ToursVST->setCurrentItem(line);
    m_current = int(m_tours.size()) - 1;
    PresetsVST->clear();
    // The placeholder is the only row, and its editor is left open so the first preset can be
    // chosen straight away.
    AppendRow("", kDefaultInterval);
    OpenEditor(0, kColumnName);
    UpdateActions();
}

void TQZConfigurePTZGuardTourForm::RenameTour() {
    if (m_readOnly || m_current < 0) return;
    std::string name = m_tours[size_t(m_current)].Name;
    if (!InputQuery("Rename tour", "Enter a new name:", name)) return;
    const int other = TourIndexOfName(name);
    // Finding the tour itself is allowed, so confirming the unchanged name gives no error.
    if (other >= 0 && other != m_current) {
        ShowError("Tour name already exsist!");
        return;
    }
    // Saved before the name is overwritten, because the line in the list can be found only by its
    // old text.
    const QString oldName = QString::fromStdString(m_tours[size_t(m_current)].Name);
    m_tours[size_t(m_current)].Name = name;
    for (int i = 0; i < ToursVST->topLevelItemCount(); ++i)
        if (ToursVST->topLevelItem(i)->text(0) == oldName)
            ToursVST->topLevelItem(i)->setText(0, QString::fromStdString(name));
}

void TQZConfigurePTZGuardTourForm::DeleteTour() {
    if (m_readOnly || m_current < 0) return;
    if (!Confirm("Are you sure to delete selected tour?", mbNo, mbYesNo, mrYes)) return;
    // The grid is not stored, as its tour is about to go; the edit is ended so that no editor
    // stays open when the rows are cleared.
    EndEdit();
    const QString name = QString::fromStdString(m_tours[size_t(m_current)].Name);
    // The index steps back after a removal because the following lines move up into the gap.
    for (int i = 0; i < ToursVST->topLevelItemCount(); ++i)
        if (ToursVST->topLevelItem(i)->text(0) == name) delete ToursVST->takeTopLevelItem(i--);
    const int removed = m_current;
    m_tours.erase(m_tours.begin() + removed);
    // No tour is current until another one has been loaded, since the old index may now mean a
    // different tour or none.
    m_current = -1;
    if (m_tours.empty()) {
        // With no tour left the grid stays without even the placeholder, so no step can be entered
        // until a tour is created.
        PresetsVST->clear();
        UpdateActions();
        return;
    }
    // The tour before the deleted one is shown next: after deleting index 2 that is 1. After
    // deleting index 0 it is the tour that moved into place 0.
    const int next = removed > 0 ? removed - 1 : 0;
    ShowTour(next);
    m_current = next;
    const QString nextName = QString::fromStdString(m_tours[size_t(next)].Name);
    for (int i = 0; i < ToursVST->topLevelItemCount(); ++i)
        if (ToursVST->topLevelItem(i)->text(0) == nextName)
            ToursVST->setCurrentItem(ToursVST->topLevelItem(i));
    UpdateActions();
}

// ---- grid actions ----

void TQZConfigurePTZGuardTourForm::AddAll() {
    if (m_readOnly || m_current < 0 || !m_controller) return;
    std::string text = "10";
    if (!InputQuery("Please specify the default waiting interval:", "Interval:", text)) return;
    int32_t seconds = 0;
    // The text is not trimmed here, so blanks around the number are refused, unlike in the grid's
    // interval cell.
    if (!ParseDecimalInteger(text, seconds)) {
        ShowError("Invalid Waiting Interval!");
        return;
    }
    EndEdit();
    // The placeholder is removed and added again at the end, so the presets follow the existing
    // steps. Two steps and three presets give rows 0 to 4 and a new placeholder at 5.
    delete PresetsVST->takeTopLevelItem(PresetsVST->topLevelItemCount() - 1);
    for (const std::string& name : PresetNames())
        AppendRow(name, seconds);
    AddTrailingRow();
    PresetsVST->scrollToTop();
}

void TQZConfigurePTZGuardTourForm::InsertStep() {
    const int row = SelectedStep();
    if (m_readOnly || m_current < 0 || row < 0 || IsTrailing(row)) return;
    EndEdit();
    // The empty row takes the place of the selected step, which moves down by one.
    InsertRow(row, "", kDefaultInterval);
    // Must be set before OpenEditor, because the flag is read while the editor is being filled.
    m_rowInserted = true;
    OpenEditor(row, kColumnName);
    // With the selection gone the row buttons go off, so a further Insert or Delete needs a fresh
    // choice of row.
    PresetsVST->clearSelection();
    UpdateActions();
}

void TQZConfigurePTZGuardTourForm::DeleteStep() {
    const int row = SelectedStep();
    if (m_readOnly || row < 0 || IsTrailing(row)) return;
    if (!Confirm("Are you sure to remove the selected preset from the tour?", mbNo, mbYesNo, mrYes)) return;
    // Comes after the question, so answering no leaves an open edit as it is.
    EndEdit();
    delete PresetsVST->takeTopLevelItem(row);
    Renumber();
    PresetsVST->clearSelection();
    UpdateActions();
}

void TQZConfigurePTZGuardTourForm::MoveStep(int delta) {
    const int row = SelectedStep();
    if (m_readOnly || row < 0 || IsTrailing(row)) return;
    EndEdit();
    const int target = row + delta;
    // The lowest place allowed is the one above the placeholder. With four rows the placeholder is
    // 3, so moving row 2 down would give 3, which is more than 2, and is refused.
    if (target < 0 || target > PresetsVST->topLevelItemCount() - 2) return;
    QTreeWidgetItem* item = PresetsVST->takeTopLevelItem(row);
    PresetsVST->insertTopLevelItem(target, item);
    Renumber();
    // Taking the row out drops its selection; selecting it again lets the same step be moved
    // repeatedly.
    PresetsVST->setCurrentItem(item);
    item->setSelected(true);
}

void TQZConfigurePTZGuardTourForm::ClearSteps() {
    if (m_readOnly || m_current < 0) return;
    if (!Confirm("Are you sure to clear the tour?", mbNo, mbYesNo, mrYes)) return;
    // Any edit is ended while its row still exists, since clear destroys the items.
    EndEdit();
    PresetsVST->clear();
    AddTrailingRow();
    UpdateActions();
}

// ---- closing ----

void TQZConfigurePTZGuardTourForm::Ok() {
    if (m_readOnly) return;
    // Brings a value still being typed into the grid, and then the grid into m_tours, before the
    // tours are built from it.
    EndEdit();
    StoreGrid();
    if (m_camera) {
        TQZPTZGuardTour copy;
        for (const TTour& tour : m_tours) {
            auto stored = std::make_unique<TQZPTZGuardTour::TGuardTour>();
            // The dialog has no control for this setting, so it is carried over from the loaded
            // tour.
            stored->RandomOrder = tour.RandomOrder;
            for (const auto& [name, seconds] : tour.Steps)
                stored->Presets->Add(name, seconds);
            // release gives up the local pointer's ownership as the tour is put into the list.
            copy.Tours().Add(tour.Name, stored.release());
        }
        IQZDataPtr data;
        copy.SaveToQZData(data);
        // The new set is passed as a data tree, so the camera keeps its own tour object and only
        // loads new content into it. Nothing is sent to the device here.
        m_camera->GetGuardTour().LoadFromQZData(*data);
    }
    accept();
}

void TQZConfigurePTZGuardTourForm::closeEvent(QCloseEvent* event) {
    // Closing while a cell is being edited is refused once and ends the edit.
    if (Editing()) {
        EndEdit();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TQZConfigurePTZGuardTourForm::done(int result) {
    // Cancel and Escape come through here without passing Ok, so an open editor is closed before
    // the dialog goes. The value reaches only the grid and is discarded with it.
    if (result != Accepted) EndEdit();
    QDialog::done(result);
}

// ---------------------------------------------------------------------------------------------------------

namespace {

bool RunGuardTourForm(TQZBaseClientCamera* camera, bool readOnly) {
    TQZConfigurePTZGuardTourForm form(camera, readOnly);
    return form.exec() == QDialog::Accepted;
}

} // namespace

bool ExecuteConfigurePTZGuardTour(TQZBaseClientCamera* camera, bool readOnly) {
    const bool ok = RunGuardTourForm(camera, readOnly);
    // Sent only after Ok, when the camera object already holds the edited tours. The result
    // reports the Ok and not the outcome of the sending.
    if (ok && camera) camera->SetPTZGuardTour();
    return ok;
}

void RegisterPTZDialogs() {
    SetCameraDialogEntry(cdPTZPresets, [](TQZCameraDialogArgs& args) {
        TQZBaseClientCamera& camera = args.Camera;
        // The camera is captured by reference, which suffices because the callback is used only
        // while the modal dialog runs. It is called for each batch, so Apply followed by Ok
        // reports the change twice.
        return ConfigurePTZExecute(camera, args.ReadOnly,
                                   [&camera] { camera.SettingChanged(kQZDialogPTZPresets, nullptr); });
    });
    // The camera's dispatch sends the tours after "Ok".
    SetCameraDialogEntry(cdGuardTours, [](TQZCameraDialogArgs& args) {
        // ExecuteConfigurePTZGuardTour is not used here, as it would send the tours a second time.
        return RunGuardTourForm(&args.Camera, args.ReadOnly);
    });
}
