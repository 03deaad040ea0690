/*
 * Collects edits to a camera's preset list and hands them to the PTZ controller as one batch.
 * LoadList fills the tree and m_rows in step, so an index means the same preset in both. The edit
 * methods change the tree at once and note the difference in m_deleted, m_renamed or m_added; the
 * order has no list of its own and is read from the tree when SendChanges runs. Apply then loads
 * the list again, while Ok closes the dialog.
 */
#include "devices/QZConfigurePTZForm.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

#include "devices/QZClientPTZGUIController.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZInputBox.h"
#include "uikit/QZFrameServices.h"

namespace {

constexpr const char* kAddTitle = "Add existing preset position";

} // namespace

// The whole text must be used up: "12a" stops at the "a" and fails, as do an empty text, a lone
// "+", a leading blank and a number outside 32 bits. On failure value keeps what it held, so
// callers set their own fallback.
bool ParseDecimalInteger(const std::string& text, int32_t& value) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars reads a minus sign but no plus sign, so the plus is stepped over here.
    if (begin != end && *begin == '+') ++begin;
    int32_t parsed = 0;
    const auto [stop, error] = std::from_chars(begin, end, parsed);
    if (begin == end || error != std::errc() || stop != end) return false;
    value = parsed;
    return true;
}

TQZConfigurePTZForm::TQZConfigurePTZForm(TQZBaseClientCamera& camera, bool readOnly,
                                         std::function<void()> onChanged, QWidget* parent)
    : QDialog(parent), m_controller(camera.GetPTZController()), m_readOnly(readOnly),
      m_presetPosition(camera.HasSubFeature("PresetPosition")), m_onChanged(std::move(onChanged)) {
    setWindowTitle("Configure PTZ");
    PresetsListView = new QTreeWidget(this);
    PresetsListView->setObjectName("PresetsListView");
    PresetsListView->setRootIsDecorated(false);
    PresetsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    PresetsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    if (m_presetPosition) {
        PresetsListView->setHeaderLabels({"Name", "Position"});
    } else {
        PresetsListView->setHeaderLabels({"Name"});
    }
    PresetsListView->header()->setStretchLastSection(true);
    // In a scrolling view the mouse events go to the viewport, not to the tree widget itself, so
    // the filter has to sit there.
    PresetsListView->viewport()->installEventFilter(this);

    AddPositionButton = new QPushButton("Add Preset Position", this);
    RenameButton = new QPushButton("Rename", this);
    DeleteButton = new QPushButton("Delete", this);
    MoveUpButton = new QPushButton("Move Up", this);
    MoveDownButton = new QPushButton("Move Down", this);
    ApplyButton = new QPushButton("Apply", this);
    OkButton = new QPushButton("Ok", this);
    CancelButton = new QPushButton("Cancel", this);
    AddPositionButton->setVisible(m_presetPosition);

    auto* side = new QVBoxLayout;
    for (QPushButton* button : {AddPositionButton, RenameButton, DeleteButton, MoveUpButton, MoveDownButton})
        side->addWidget(button);
    side->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(PresetsListView, 1);
    top->addLayout(side);
    auto* footerWidget = new QWidget(this);
    auto* footer = new QHBoxLayout(footerWidget);
    footer->addStretch();
    for (QPushButton* button : {ApplyButton, OkButton, CancelButton})
        footer->addWidget(button);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(footerWidget);
    ApplyDialogBranding(footerWidget);

    connect(AddPositionButton, &QPushButton::clicked, this, [this] { AddPresetPosition(); });
    connect(RenameButton, &QPushButton::clicked, this, [this] { RenamePreset(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeletePreset(); });
    connect(MoveUpButton, &QPushButton::clicked, this, [this] { MovePreset(-1); });
    connect(MoveDownButton, &QPushButton::clicked, this, [this] { MovePreset(1); });
    connect(ApplyButton, &QPushButton::clicked, this, [this] { Apply(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Needs the tree and its columns in place. The row buttons then start disabled, because no row
    // has been pressed yet.
    LoadList();
    SetRowButtons(false);
    // The row buttons are held off by SetRowButtons; these three are not touched there, so they
    // are disabled once here. Cancel stays usable.
    if (m_readOnly)
        for (QPushButton* button : {AddPositionButton, ApplyButton, OkButton})
            button->setEnabled(false);
    resize(420, 320);
}

bool TQZConfigurePTZForm::eventFilter(QObject* watched, QEvent* event) {
    // The press is only observed: the event still goes on to the tree, which does its own
    // selecting.
    if (watched == PresetsListView->viewport() && event->type() == QEvent::MouseButtonPress)
        ListPressed(static_cast<QMouseEvent*>(event)->position().toPoint());
    return QDialog::eventFilter(watched, event);
}

void TQZConfigurePTZForm::ListPressed(QPoint point) {
    // Asks what lies under the point instead of reading the selection, because the filter runs
    // before the tree has handled the press. A press below the last row gives null and turns the
    // row buttons off.
    SetRowButtons(PresetsListView->itemAt(point) != nullptr);
}

void TQZConfigurePTZForm::SetRowButtons(bool on) {
    // Read-only keeps every changing button off for the whole run.
    for (QPushButton* button : {RenameButton, DeleteButton, MoveUpButton, MoveDownButton})
        button->setEnabled(on && !m_readOnly);
}

// Drops both copies of the list before reading, so it can run again after Apply. Without a
// controller the list stays empty.
void TQZConfigurePTZForm::LoadList() {
    m_rows.clear();
    PresetsListView->clear();
    if (!m_controller) return;
    for (int32_t i = 0; i < m_controller->GetPresetCount(); ++i) {
        std::string name;
        m_controller->GetPresetName(i, name);
        const int32_t position = m_controller->GetPresetPosition(i);
        // The loaded name is kept apart from the shown text, because a rename changes only the
        // text and the batch must still refer to the preset by its loaded name.
        m_rows.emplace_back(name, position);
        AddRow(name, position);
    }
}

void TQZConfigurePTZForm::AddRow(const std::string& name, int32_t position) {
    // Constructing the item with the tree as parent appends it and gives the tree ownership.
    auto* item = new QTreeWidgetItem(PresetsListView);
    item->setText(0, QString::fromStdString(name));
    if (m_presetPosition) item->setText(1, QString::number(position));
}

std::vector<std::string> TQZConfigurePTZForm::ShownNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < PresetsListView->topLevelItemCount(); ++i)
        names.push_back(PresetsListView->topLevelItem(i)->text(0).toStdString());
    return names;
}

bool TQZConfigurePTZForm::NameShown(const std::string& name) const {
    const std::vector<std::string> names = ShownNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

int TQZConfigurePTZForm::SelectedRow() const {
    QTreeWidgetItem* item = PresetsListView->currentItem();
    // An item can be current without being selected; such a row counts as no choice and gives -1.
    return item && item->isSelected() ? PresetsListView->indexOfTopLevelItem(item) : -1;
}

void TQZConfigurePTZForm::AddPresetPosition() {
    if (m_readOnly || !m_presetPosition) return;
    std::string text;
    if (!InputQuery(kAddTitle, "Enter preset position number (1-99):", text)) return;
    // The range test below then refuses it, so text that is no number and a number such as 100 end
    // in the same message.
    int32_t position = 0; // anything but a number reads 0
    if (!ParseDecimalInteger(text, position)) position = 0;
    if (position < 1 || position > 99) {
        ShowError("Invalid preset position.");
        return;
    }
    // m_rows holds the rows loaded and added, less those deleted here, so the position of a preset
    // just deleted can be used again before the batch is sent.
    const auto used = [&](const std::pair<std::string, int32_t>& entry) { return entry.second == position; };
    if (std::any_of(m_rows.begin(), m_rows.end(), used) ||
        std::any_of(m_added.begin(), m_added.end(), used)) {
        ShowErrorFmt("Preset position %d is already in use.", {position});
        return;
    }
    // Declared outside the loop, so a repeated question is passed the text of the last try. Only
    // cancelling or an accepted name ends the loop.
    std::string name;
    const std::string prompt = Format("Enter preset name for position %d:", {position});
    while (true) {
        if (!InputQuery(kAddTitle, prompt, name)) return;
        if (!CheckForValidPresetName(name)) continue; // asked again without a message
        if (NameShown(name)) {
            ShowError("Preset name already exists.");
            continue;
        }
        break;
    }
    // The new name goes into m_added, while m_rows gets an empty loaded name. That empty name is
    // how RenamePreset and DeletePreset tell a preset added here from one the controller already
    // has.
    m_added.emplace_back(name, position);
    m_rows.emplace_back(std::string(), position);
    AddRow(name, position);
}

void TQZConfigurePTZForm::RenamePreset() {
    const int row = SelectedRow();
    if (m_readOnly || row < 0) return;
    QTreeWidgetItem* item = PresetsListView->topLevelItem(row);
    const std::string current = item->text(0).toStdString();
    std::string name = current;
    if (!InputQuery(Format("Rename %s preset to:", {current}), "New preset name:", name)) return;
    if (!CheckForValidPresetName(name)) {
        ShowError("The preset name's maximum length is 31.");
        return;
    }
    if (NameShown(name)) {
        ShowError("Preset name already exists.");
        return;
    }
    // Decides where the rename is noted. A loaded preset is keyed by its loaded name, so renaming
    // A to B and then B to C leaves the single entry A to C. An added preset is unknown to the
    // controller, so its entry in m_added is changed instead.
    const std::string& loaded = m_rows[size_t(row)].first;
    if (!loaded.empty()) {
        m_renamed[loaded] = name;
    } else {
        for (auto& added : m_added)
            if (added.first == current) added.first = name;
    }
    item->setText(0, QString::fromStdString(name));
}

void TQZConfigurePTZForm::DeletePreset() {
    const int row = SelectedRow();
    if (m_readOnly || row < 0) return;
    if (!Confirm("Are you sure to delete the selected preset?", mbNo, mbYesNo, mrYes)) return;
    // Both names are read before the row goes: the loaded name for the batch, the shown one to
    // find an added preset.
    const std::string loaded = m_rows[size_t(row)].first;
    const std::string current = PresetsListView->topLevelItem(row)->text(0).toStdString();
    if (!loaded.empty()) {
        m_deleted.push_back(loaded);
        // A preset about to be deleted needs no rename, so a pending one is dropped.
        m_renamed.erase(loaded);
    } else {
        // A preset added and deleted within the same batch leaves no trace; nothing about it is
        // sent.
        std::erase_if(m_added, [&](const auto& added) { return added.first == current; });
    }
    // takeTopLevelItem hands the item back to the caller, so it must be deleted here. The same
    // index is then removed from m_rows to keep the two in step.
    delete PresetsListView->takeTopLevelItem(row);
    m_rows.erase(m_rows.begin() + row);
    SetRowButtons(false);
}

void TQZConfigurePTZForm::MovePreset(int delta) {
    const int row = SelectedRow();
    const int target = row + delta;
    // The test of row is needed besides that of target: with no selection row is -1, and moving
    // down would give the valid target 0.
    if (m_readOnly || row < 0 || target < 0 || target >= PresetsListView->topLevelItemCount()) return;
    QTreeWidgetItem* item = PresetsListView->takeTopLevelItem(row);
    PresetsListView->insertTopLevelItem(target, item);
    // Moving by one place equals swapping two neighbours: with A, B, C and B moved down, the tree
    // takes B and inserts it at 2, giving A, C, B, the same as swapping entries 1 and 2.
    std::swap(m_rows[size_t(row)], m_rows[size_t(target)]);
    // Taking the item out loses its selection, so it is selected again and repeated clicks keep
    // moving the same preset.
    PresetsListView->setCurrentItem(item);
    item->setSelected(true);
}

void TQZConfigurePTZForm::SendChanges() {
    if (m_controller) {
        const TQZPTZNamePairList renamed(m_renamed.begin(), m_renamed.end());
        // The shown names carry the final order and already contain the renames and additions made
        // here.
        m_controller->ApplyPresetChanges(m_deleted, renamed, ShownNames(), m_added);
    }
    // Called even without a controller, and before the three lists are emptied. Emptying them
    // keeps a later Apply or Ok from sending the same changes twice.
    if (m_onChanged) m_onChanged();
    m_deleted.clear();
    m_renamed.clear();
    m_added.clear();
}

void TQZConfigurePTZForm::Apply() {
    if (m_readOnly) return;
    SendChanges();
    // Reading back gives presets added in this batch a loaded name, so later edits to them are
    // noted like those of other loaded presets.
    LoadList();
    SetRowButtons(false);
}

void TQZConfigurePTZForm::Ok() {
    if (m_readOnly) return;
    SendChanges();
    accept(); // whatever the controller reported
}

bool ConfigurePTZExecute(TQZBaseClientCamera& camera, bool readOnly, std::function<void()> onChanged) {
    TQZConfigurePTZForm form(camera, readOnly, std::move(onChanged));
    // True tells only how the dialog was closed: changes sent with Apply stay sent when Cancel
    // follows and gives false.
    return form.exec() == QDialog::Accepted;
}
