/*
 * Runs the modal dialogs that pick records to add to an alarm and that choose which detector
 * events notify the user. The pick dialogs share one base: a static Execute creates the dialog,
 * Fill lists the candidates with already linked ones disabled, and the base refuses OK until
 * something is selected. Row IDs travel as text in item data and are parsed back by SelectedIDs.
 * The filter dialog keeps the detector class descriptors it is filled with, writes each tick
 * straight into their messages, and serialises them when the request is sent.
 */
#include "alarms/QZAlarmPickDialogs.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "alarms/QZAlarmDefinitions.h"
#include "foundation/QZFormat.h"
#include "foundation/QZMessageLookup.h"
#include "foundation/qt/QZQtText.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientSecurityManager.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZSiteConnectionAddressDialog.h"

namespace {

// The role numbers must stay distinct, since filter rows store several of these values on the same
// column. Readers look at column 0 only.
constexpr int kIDRoleAlarmPickDialogs = Qt::UserRole;
constexpr int kKindRole = Qt::UserRole + 1; // filter rows: 0 group, 1 class, 2 event
constexpr int kCodeRole = Qt::UserRole + 2; // filter event rows: the event code
constexpr int kClassRoleAlarmPickDialogs =
    Qt::UserRole + 3; // filter class and event rows: index into the classes

// The header image, the widget between and the footer with OK and Cancel.
template <class TDialog> void LayOutPickDialog(TDialog* dialog, QWidget* body, QLabel* hint = nullptr) {
    // Expects dialog to have HeaderImage, Footer, OKButton and CancelButton members and fills them
    // in. The body alone gets stretch, so it takes the extra height when the dialog grows.
    auto* layout = new QVBoxLayout(dialog);
    dialog->HeaderImage = CreateDialogHeaderImage(dialog);
    layout->addWidget(dialog->HeaderImage);
    if (hint) layout->addWidget(hint);
    layout->addWidget(body, 1);
    const TQZDialogFooter footer = CreateDialogFooter(dialog, QStringLiteral("OK"), QStringLiteral("Cancel"));
    dialog->Footer = footer.Footer;
    dialog->OKButton = footer.OKButton;
    dialog->CancelButton = footer.CancelButton;
    layout->addWidget(dialog->Footer);
}

// Window title and record keys for one kind of list.
struct TListKindInfo {
    const char* Caption;
    const char* NameKey;
    const char* DescriptionKey;
};
// Indexed directly by TQZAlarmListAddKind with no range check, so the order must follow that enum
// and a new kind needs a row here. The third row reads its name from "Name", the others from
// "DisplayName".
constexpr TListKindInfo kListKinds[] = {
    {"Add Partitions", "DisplayName", "Description"},
    {"Add Actions", "DisplayName", "Description"},
    {"Add Roles", "Name", "Description"},
};

// Indexed by a detector class's classification; 2 gives "Motion", for instance. Entry 0 is a
// placeholder, because Fill creates group rows only for 1 to 7. Adding a group means raising the
// limit of 8 in Fill as well.
const char* const kGroupNames[] = {"",        "Sabotage", "Motion", "Object based", "Tracker based",
                                   "Traffic", "IO input", "System"};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Pick dialogs

TQZAlarmPickDialog::TQZAlarmPickDialog(const std::string& noSelectionText, QWidget* parent)
    : TQZDialogForm(parent), m_noSelectionText(noSelectionText) {
    List = new QTreeWidget(this);
    List->setObjectName(QStringLiteral("List"));
    List->setRootIsDecorated(false);
    List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    List->setMinimumSize(320, 240);
    LayOutPickDialog(this, List);
    // Clicks the real OK button, so a double click passes through the same close query. A double
    // click that leaves nothing selected is ignored.
    connect(List, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!List->selectedItems().isEmpty()) OKButton->click();
    });
    // Only closing with OK can be refused; Cancel works without a selection. The test uses
    // SelectedIDs, so Execute never returns true with an empty list.
    OnCloseQuery = [this](TQZDialogForm* sender, bool& canClose) {
        if (!sender->IsModalOK() || !SelectedIDs().empty()) return;
        canClose = false;
        ShowError(m_noSelectionText);
        List->setFocus();
    };
}

// Returns the IDs in list order, not in the order they were clicked, and each ID once even if
// several selected rows carry it.
std::vector<TGUID> TQZAlarmPickDialog::SelectedIDs() const {
    std::vector<TGUID> ids;
    for (int i = 0; i < List->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = List->topLevelItem(i);
        // A linked row never counts, however it came to be selected.
        if (!row->isSelected() || !(row->flags() & Qt::ItemIsSelectable)) continue;
        // Reverses the GUIDToName done in AddRow; the two must use the same text form.
        const TGUID id = NameToGUID(row->data(0, kIDRoleAlarmPickDialogs).toString().toStdString());
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

// Compares the text form that AddRow stored. Returns the first matching row, linked or not, or
// null when the ID is not listed.
QTreeWidgetItem* TQZAlarmPickDialog::RowOf(const TGUID& id) const {
    const QString name = QText(GUIDToName(id));
    for (int i = 0; i < List->topLevelItemCount(); ++i)
        if (List->topLevelItem(i)->data(0, kIDRoleAlarmPickDialogs).toString() == name)
            return List->topLevelItem(i);
    return nullptr;
}

QTreeWidgetItem* TQZAlarmPickDialog::AddRow(const TGUID& id, const QStringList& texts, bool linked) {
    auto* row = new QTreeWidgetItem(List, texts);
    row->setData(0, kIDRoleAlarmPickDialogs, QText(GUIDToName(id)));
    // Linked entries stay visible but greyed, so the user can see they are already in the list.
    // Clearing the selectable flag is also what SelectedIDs tests.
    if (linked) row->setFlags(row->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    return row;
}

void TQZAlarmPickDialog::showEvent(QShowEvent* event) {
    // The base class handles the event first; the list then takes the focus so that the keyboard
    // works on it at once.
    TQZDialogForm::showEvent(event);
    List->setFocus();
}

TQZAlarmModifyListAddDialog::TQZAlarmModifyListAddDialog(QWidget* parent)
    : TQZAlarmPickDialog("You have to select items to add.", parent) {
    setObjectName(QStringLiteral("AlarmModifyListAddDialog"));
    List->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Description")});
    List->setColumnWidth(0, 150);
    List->setColumnWidth(1, 152);
}

// Each item of names is keyed by a GUID in text form and holds a record with the texts to show. A
// null names gives an empty list.
void TQZAlarmModifyListAddDialog::Fill(TQZAlarmListAddKind kind, const IQZDataPtr& names,
                                       const std::vector<TGUID>& linkedIDs) {
    const TListKindInfo& info = kListKinds[kind];
    setWindowTitle(QString::fromLatin1(info.Caption));
    List->clear();
    for (int32_t i = 0; names && i < names->GetCount(); ++i) {
        const TGUID id = NameToGUID(names->GetName(i));
        // An item that is not a record still gets a row with blank texts, so its ID remains
        // selectable.
        IQZDataPtr entry = names->GetDataTypeByIndex(i) == dtQZData ? names->GetQZDataByIndex(i) : nullptr;
        const std::string name = entry ? QZAlarmRead::String(*entry, info.NameKey) : std::string();
        const std::string description =
            entry ? QZAlarmRead::String(*entry, info.DescriptionKey) : std::string();
        const bool linked = std::find(linkedIDs.begin(), linkedIDs.end(), id) != linkedIDs.end();
        AddRow(id, {QText(name), QText(description)}, linked);
    }
}

// ids works both ways: it goes in as the IDs already linked and comes back as the newly picked
// ones only, so the caller has to add them to its own list. On Cancel it is left untouched.
bool TQZAlarmModifyListAddDialog::Execute(TQZAlarmListAddKind kind, const IQZDataPtr& names,
                                          std::vector<TGUID>& ids) {
    // The parent is the modal window currently open, so the picker stacks above the editor that
    // called it. With no modal window this is null and the dialog has no parent.
    TQZAlarmModifyListAddDialog dialog(QApplication::activeModalWidget());
    dialog.Fill(kind, names, ids);
    if (dialog.exec() != QDialog::Accepted) return false;
    ids = dialog.SelectedIDs();
    return true;
}

TQZAlarmModifyUsersAddDialog::TQZAlarmModifyUsersAddDialog(QWidget* parent)
    : TQZAlarmPickDialog("You have to select users to add.", parent) {
    setObjectName(QStringLiteral("AlarmModifyUsersAddDialog"));
    setWindowTitle(QStringLiteral("Add Users"));
    List->setHeaderLabels(
        {QStringLiteral("Login name"), QStringLiteral("Display name"), QStringLiteral("Role")});
    List->setColumnWidth(0, 120);
    List->setColumnWidth(1, 150);
}

void TQZAlarmModifyUsersAddDialog::Fill(TQZClientSecurityManager& securityManager,
                                        const std::vector<TGUID>& linkedIDs) {
    // Loads the users before the list is cleared and read, so an exception here leaves the
    // existing rows as they were.
    securityManager.LoadUsers();
    List->clear();
    for (const IQZSecurityUserPtr& user : securityManager.GetUsers()) {
        const bool linked = std::find(linkedIDs.begin(), linkedIDs.end(), user->GetID()) != linkedIDs.end();
        AddRow(user->GetID(),
               {QText(user->GetName()), QText(user->GetDescription()), QText(user->GetRoleName())}, linked);
    }
}

// Same contract for ids as in the list dialog: linked users in, newly picked users out, unchanged
// on Cancel.
bool TQZAlarmModifyUsersAddDialog::Execute(TQZClientSecurityManager& securityManager,
                                           std::vector<TGUID>& ids) {
    TQZAlarmModifyUsersAddDialog dialog(QApplication::activeModalWidget());
    dialog.Fill(securityManager, ids);
    if (dialog.exec() != QDialog::Accepted) return false;
    ids = dialog.SelectedIDs();
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Event notification filter

TQZAlarmDetectorEventFilterDialog::TQZAlarmDetectorEventFilterDialog(QWidget* parent)
    : TQZDialogForm(parent) {
    setObjectName(QStringLiteral("AlarmDetectorEventFilterDialog"));
    setWindowTitle(QStringLiteral("Detector Event Notification Filter"));
    HintLabel = new QLabel(QStringLiteral("Uncheck events to disable user notification"), this);
    Tree = new QTreeWidget(this);
    Tree->setObjectName(QStringLiteral("Tree"));
    Tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Description")});
    Tree->setColumnWidth(0, 250);
    Tree->setColumnWidth(1, 200);
    Tree->setMinimumSize(480, 360);
    LayOutPickDialog(this, Tree, HintLabel);
    // Connected before any rows exist, so Fill has to suppress the handler through m_filling.
    connect(Tree, &QTreeWidget::itemChanged, this, &TQZAlarmDetectorEventFilterDialog::ItemChanged);
}

void TQZAlarmDetectorEventFilterDialog::Fill(const TQZAlarmDetectorClassDescriptorArray& classes) {
    // Setting check states below emits itemChanged. While this flag is set, ItemChanged returns at
    // once, so loading does not write values back into the messages.
    m_filling = true;
    Tree->clear();
    // Kept because rows refer to their class by index into this array; it must not be reordered
    // while the rows exist.
    m_classes = classes;
    QTreeWidgetItem* groups[8] = {};
    QFont bold = Tree->font();
    bold.setBold(true);
    // Group rows are created up front, in table order, and remain even if no class falls into
    // them. groups[0] stays null and must not be used as a parent.
    for (int group = 1; group < 8; ++group) {
        groups[group] = new QTreeWidgetItem(Tree, {QString::fromLatin1(kGroupNames[group])});
        groups[group]->setData(0, kKindRole, 0);
        groups[group]->setFont(0, bold);
    }
    for (size_t c = 0; c < m_classes.size(); ++c) {
        const IQZAlarmDetectorClassDescriptorPtr& descriptor = m_classes[c];
        const uint8_t group = descriptor->GetClassification();
        const QStringList texts{QText(descriptor->GetClassCaption()),
                                QText(descriptor->GetClassDescription())};
        // A classification of 0 or above 7 has no group, so the class goes to the top level. With
        // 2 it lands under "Motion", with 9 beside the groups.
        auto* classRow = group > 0 && group < 8 ? new QTreeWidgetItem(groups[group], texts)
                                                : new QTreeWidgetItem(Tree, texts);
        classRow->setData(0, kKindRole, 1);
        classRow->setData(0, kClassRoleAlarmPickDialogs, int(c));
        // Only groups that received a class are opened; empty ones stay collapsed.
        if (group > 0 && group < 8) groups[group]->setExpanded(true);
        TQZAlarmEventMessageArray messages;
        descriptor->GetEventMessages()->GetMessages(messages);
        for (const IQZAlarmEventMessagePtr& message : messages) {
            // The code precedes the looked-up text: code 3 with the text "Door open" reads "3.
            // Door open".
            auto* eventRow = new QTreeWidgetItem(
                classRow,
                {QText(Format("%d. %s", {message->GetEventCode(), GetMessage(message->GetMessageCode())}))});
            eventRow->setData(0, kKindRole, 2);
            eventRow->setData(0, kClassRoleAlarmPickDialogs, int(c));
            eventRow->setData(0, kCodeRole, message->GetEventCode());
            eventRow->setFlags(eventRow->flags() | Qt::ItemIsUserCheckable);
            // The tick is the inverse of the stored flag: ticked means the user is notified,
            // unticked means the event is filtered out. ItemChanged applies the same inversion on
            // the way back.
            eventRow->setCheckState(0, message->GetFilterOut() ? Qt::Unchecked : Qt::Checked);
        }
        classRow->setExpanded(true);
    }
    m_filling = false;
}

void TQZAlarmDetectorEventFilterDialog::ItemChanged(QTreeWidgetItem* item, int column) {
    // Only a change in column 0 of an event row can be a tick; group and class rows have no box.
    if (m_filling || column != 0 || item->data(0, kKindRole).toInt() != 2) return;
    const int c = item->data(0, kClassRoleAlarmPickDialogs).toInt();
    if (c < 0 || size_t(c) >= m_classes.size()) return;
    IQZAlarmEventMessagePtr message;
    // message stays null if the descriptor has no message with that code, and the tick is then
    // ignored.
    m_classes[size_t(c)]->GetEventMessages()->FindMessage(item->data(0, kCodeRole).toInt(), message);
    if (message) message->SetFilterOut(item->checkState(0) != Qt::Checked);
}

// Writes every class given to Fill, not just the edited ones. No tree walk is needed, because
// ItemChanged has already put the ticks into the descriptors.
IQZDataPtr TQZAlarmDetectorEventFilterDialog::ServerDetectorClasses() const {
    std::vector<IQZDataPtr> records;
    for (const auto& descriptor : m_classes) {
        IQZDataPtr record = CreateQZData();
        descriptor->WriteToQZData(*record);
        records.push_back(record);
    }
    // Builds the full request and takes only the inner list out of it, so the record layout is
    // defined in one place, shared with other users of that helper.
    return ServerDetectorClassesRequest(records)->GetQZData("ServerDetectorClasses");
}

// Matches class name and event code together, so a code used by two classes still finds the right
// row. Returns null if there is none.
QTreeWidgetItem* TQZAlarmDetectorEventFilterDialog::EventRow(const std::string& className,
                                                             int32_t eventCode) const {
    for (QTreeWidgetItemIterator it(Tree); *it; ++it) {
        QTreeWidgetItem* row = *it;
        if (row->data(0, kKindRole).toInt() != 2 || row->data(0, kCodeRole).toInt() != eventCode) continue;
        const int c = row->data(0, kClassRoleAlarmPickDialogs).toInt();
        if (c >= 0 && size_t(c) < m_classes.size() && m_classes[size_t(c)]->GetClassName() == className)
            return row;
    }
    return nullptr;
}

// Errors while creating or filling the form are shown to the user and end in false; after that the
// result is that of the communicator.
bool ShowDetectorEventFilter(const std::shared_ptr<TQZClientAlarmManager>& alarmManager) {
    IQZDialogCommunicatorPtr communicator;
    TQZAlarmDetectorEventFilterDialog* form = nullptr;
    try {
        communicator = CreateQZDialogCommunicator(
            DialogFormClass<TQZAlarmDetectorEventFilterDialog>("TQZAlarmDetectorEventFilterDialog"),
            alarmManager);
        form = qobject_cast<TQZAlarmDetectorEventFilterDialog*>(communicator->GetForm());
        // qobject_cast gives null for a form of another class. Throwing here sends that case
        // through the same error display as a failed load.
        if (!form) throw EQZDialogCommunicator("Invalid class typecast");
        TQZAlarmDetectorClassDescriptorArray classes;
        if (!alarmManager)
            throw EQZDialogCommunicator("Site component not available in TQZAlarmDetectorEventFilterDialog");
        alarmManager->GetServerDetectorClasses(classes);
        form->Fill(classes);
    } catch (const std::exception& e) {
        ShowException(e);
        return false;
    }
    // The handler captures form as a plain pointer, so it must not run after the form is gone; the
    // local communicator stays alive for the whole call. The list is built when the handler runs,
    // so it holds the ticks made up to then.
    return communicator->ExecuteWithHandler("SetServerDetectorClasses", [form](const IQZDataPtr& data) {
        data->SetQZData("ServerDetectorClasses", form->ServerDetectorClasses());
        return true;
    });
}

#include "moc_QZAlarmPickDialogs.cpp"
