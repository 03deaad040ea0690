/*
 * Shows one of three dialog pages over a list of camera profile records and, on the manage page,
 * sends edits and deletions to the server. The constructor builds the pages and the mode picks the
 * visible one; SetProfiles must then run before exec, or the load and manage pages stay empty. The
 * selection handlers put the current choice in SelectedProfileID, which editing, deleting and the
 * load entry point read. An edit runs on a copy of the record, and SaveProfile swaps the server's
 * answer into Profiles.
 */
#include "sysconfig/devices/QZCreateCameraProfileFrm.h"

#include <QComboBox>
#include <utility>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "analytics/QZMotionDetectorCommon.h"
#include "devices/QZBlockMotionDetectorForm.h"
#include "devices/QZConfigureLPRDlg.h"
#include "devices/QZConfigureTrackerDlg.h"
#include "devices/QZVideoAdjustmentForm.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/qt/QZQtText.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZVirtualTreeUtils.h"
#include "uikit/QZWorkingForm.h"

namespace {

constexpr const char* kComponentCreateCameraProfileFrm = "CameraManager";
// Column 0 of each ProfileList row keeps the profile ID under this role, as GUIDToName text.
constexpr int kProfileIDRole = Qt::UserRole;

// Makes an independent tree by writing it to bytes and parsing them again; copying the pointer
// would only share the record. The tree must not be null.
IQZDataPtr CopyTree(const IQZDataPtr& tree) {
    const TBytes bytes = tree->SaveToBytes();
    return CreateQZDataFromBytes(std::span<const uint8_t>(bytes.data(), bytes.size()));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Subprofile editors

namespace {

// Key paths into a profile record, outermost key first. The last key names the part an editor
// replaces, the keys before it are only walked. The table below keeps spans over these arrays, so
// they must have static storage.
constexpr const char* kVideoAdjustmentPath[] = {"SubProfiles", "VideoAdjustment"};
constexpr const char* kMonitoringMotionPath[] = {"SubProfiles", "MotionDetectorSettings",
                                                 "MonitoringMotionDetector"};
constexpr const char* kRecordingMotionPath[] = {"SubProfiles", "MotionDetectorSettings",
                                                "RecordingMotionDetector"};
constexpr const char* kTrackerPath[] = {"SubProfiles", "MotionDetectorSettings", "Tracker"};
constexpr const char* kLPRPath[] = {"SubProfiles", "LPR"};

// Captions are matched against the names listed in a profile's "SubProfilesToShow", so a changed
// text here cuts the entry off from its rows. The detector ID is used by the block motion kind
// only, the default class by both motion kinds.
constexpr TQZSubProfileEditor kSubProfileEditors[] = {
    {"VideoAdjustment", kVideoAdjustmentPath, sekVideoAdjustment, {}, ""},
    {"Monitoring motion detector", kMonitoringMotionPath, sekBlockMotion, kMonitoringMotionDetectorID,
     "AlarmDetectorMotion"},
    {"Recording motion detector", kRecordingMotionPath, sekBlockMotion, kRecordingMotionDetectorID,
     "AlarmDetectorMotion"},
    {"Tracker", kTrackerPath, sekTracker, {}, "AlarmDetectorMotion"},
    {"LPR", kLPRPath, sekLPR, {}, ""},
};

} // namespace

std::span<const TQZSubProfileEditor> SubProfileEditors() {
    return kSubProfileEditors;
}

// Compares the whole caption, case included. The result points into the constant table, so it
// stays valid and must not be freed.
const TQZSubProfileEditor* FindSubProfileEditor(const std::string& caption) {
    for (const TQZSubProfileEditor& editor : SubProfileEditors())
        if (caption == editor.Caption) return &editor;
    return nullptr;
}

bool EditSubProfile(const TQZSubProfileEditor& editor, IQZDataPtr& part, const IQZSiteConnectionPtr& site) {
    // A profile that lacks this part starts from an empty tree. As part is a reference, the caller
    // gets that tree even after a cancel and must go by the return value.
    if (!part) part = CreateQZData();
    switch (editor.Kind) {
    case sekVideoAdjustment:
        return SetQuorvaneVideoAdjustmentDlgExecute(nullptr, part, false, nullptr);
    case sekLPR:
        return ConfigureLPRExecute(nullptr, part, site, false, nullptr, nullptr);
    case sekBlockMotion:
    case sekTracker: {
        // The motion dialogs change a settings object, not the tree, so their edits reach part
        // only through SaveToQZData after OK. On cancel part is not reassigned.
        IQZMotionDetectorSettingsPtr settings = CreateMotionDetectorSettings(part, editor.DefaultClass);
        const bool ok = editor.Kind == sekBlockMotion
                            ? ConfigureBlockMotionSettingsDlgExecute(editor.DetectorID, settings)
                            : ConfigureTrackerExecute(nullptr, settings, site, false, nullptr);
        if (ok && settings) part = settings->SaveToQZData();
        return ok && settings;
    }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// The dialog

TQZCreateCameraProfileFrm::TQZCreateCameraProfileFrm(TQZCameraProfileMode mode, IQZSiteConnectionPtr site,
                                                     QWidget* parent)
    : QDialog(parent), m_mode(mode), m_site(std::move(site)) {
    auto* layout = new QVBoxLayout(this);
    Pages = new QStackedWidget(this);
    layout->addWidget(Pages, 1);
    Footer = new QWidget(this);
    auto* buttons = new QHBoxLayout(Footer);
    DeleteButton = new QPushButton(QStringLiteral("Delete selected profile"), Footer);
    OkButton = new QPushButton(QStringLiteral("Ok"), Footer);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), Footer);
    buttons->addWidget(DeleteButton);
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    layout->addWidget(Footer);
    // Push buttons in a QDialog are auto-default, so a focused one would take Enter. With that off
    // for Ok and Delete, Enter goes to Cancel and cannot create, apply or delete anything by
    // accident.
    OkButton->setAutoDefault(false);
    DeleteButton->setAutoDefault(false);
    CancelButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteSelectedProfile(); });
    // Only manage mode shows this button, and SelectManagedProfile enables it once a row is
    // current.
    DeleteButton->setVisible(false);
    DeleteButton->setEnabled(false);
    ApplyDialogBranding(Footer);

    // The build order must follow the enum values, because the mode is used as the page index:
    // cpmManage is 2 and so needs the third page added. Building all pages in each mode also keeps
    // every control pointer set.
    BuildCreatePage();
    BuildLoadPage();
    BuildManagePage();
    Pages->setCurrentIndex(int(mode));
    switch (mode) {
    case cpmCreate:
        resize(329, 230);
        setWindowTitle(QStringLiteral("Create camera profile"));
        OkButton->setText(QStringLiteral("Create"));
        break;
    case cpmLoad:
        resize(365, 488);
        setWindowTitle(QStringLiteral("Load camera profile"));
        OkButton->setText(QStringLiteral("Apply"));
        break;
    case cpmManage:
        resize(351, 486);
        setWindowTitle(QStringLiteral("Manage camera profiles"));
        // Edits and deletions are sent as they are made, so this mode has nothing left to confirm
        // and needs only a button that closes it.
        OkButton->setVisible(false);
        CancelButton->setText(QStringLiteral("Ok"));
        DeleteButton->setVisible(true);
        break;
    }
}

void TQZCreateCameraProfileFrm::BuildCreatePage() {
    auto* page = new QWidget(Pages);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Profile name:"), page));
    NameEdit = new QLineEdit(page);
    layout->addWidget(NameEdit);
    layout->addWidget(new QLabel(QStringLiteral("Profile description:"), page));
    DescriptionEdit = new QLineEdit(page);
    layout->addWidget(DescriptionEdit);
    layout->addStretch(1);
    Pages->addWidget(page);
}

void TQZCreateCameraProfileFrm::BuildLoadPage() {
    auto* page = new QWidget(Pages);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Stored profiles:"), page));
    ProfileCombo = new QComboBox(page);
    layout->addWidget(ProfileCombo);
    layout->addWidget(new QLabel(QStringLiteral("Selected profile description:"), page));
    SelectedDescription = new QLineEdit(page);
    SelectedDescription->setReadOnly(true);
    layout->addWidget(SelectedDescription);
    layout->addWidget(new QLabel(QStringLiteral("Check items to apply:"), page));
    ItemsTree = new TQZVirtualStringTree(page);
    TQZVirtualTreeColumn column;
    column.Text = "Subprofiles";
    column.Width = 300;
    ItemsTree->AddColumn(column);
    ItemsTree->SetHeaderVisible(true);
    InitVirtualTree(ItemsTree, 0);
    ItemsTree->OnChecked = [this](TQZVirtualStringTree* tree, PVirtualNode node) { NodeChecked(tree, node); };
    layout->addWidget(ItemsTree, 1);
    // The combo index is used directly as an index into Profiles, so the combo must keep the order
    // of that list and must not be sorted.
    connect(ProfileCombo, &QComboBox::currentIndexChanged, this, [this](int index) { SelectProfile(index); });
    Pages->addWidget(page);
}

void TQZCreateCameraProfileFrm::BuildManagePage() {
    auto* page = new QWidget(Pages);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Stored profiles:"), page));
    ProfileList = new QTreeWidget(page);
    ProfileList->setRootIsDecorated(false);
    ProfileList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Description")});
    layout->addWidget(ProfileList, 1);
    layout->addWidget(new QLabel(QStringLiteral("Subprofiles in profile:"), page));
    SubProfileList = new QTreeWidget(page);
    SubProfileList->setRootIsDecorated(false);
    SubProfileList->setColumnCount(1);
    SubProfileList->setHeaderHidden(true);
    layout->addWidget(SubProfileList, 1);
    EditButton = new QPushButton(QStringLiteral("Edit selected subprofile"), page);
    EditButton->setEnabled(false);
    EditButton->setAutoDefault(false);
    layout->addWidget(EditButton, 0, Qt::AlignRight);
    // The signal also passes the previous item, which the handler drops. The row is null when the
    // list loses its current item.
    connect(ProfileList, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* row) { SelectManagedProfile(row); });
    connect(SubProfileList, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* row) { SubProfileChosen(row); });
    connect(EditButton, &QPushButton::clicked, this, [this] { EditSelectedSubProfile(); });
    Pages->addWidget(page);
}

void TQZCreateCameraProfileFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs on show rather than in the constructor because the entry point fills in the name after
    // construction. With the text selected, typing replaces the suggested name.
    if (m_mode == cpmCreate) {
        NameEdit->selectAll();
        NameEdit->setFocus();
    }
}

void TQZCreateCameraProfileFrm::SetProfiles(const IQZDataPtr& profiles) {
    // Entries that are not trees are skipped, so positions can shift: tree, value, tree gives two
    // profiles, the second from source index 2. A null list leaves Profiles empty.
    Profiles.clear();
    for (int32_t i = 0; profiles && i < profiles->GetCount(); ++i)
        if (profiles->GetDataTypeByIndex(i) == dtQZData) Profiles.push_back(profiles->GetQZDataByIndex(i));
    if (m_mode == cpmLoad) {
        // Adding the first item makes it current and would run SelectProfile while the combo is
        // still being filled. With signals blocked, the explicit call below does the selection
        // once, and -1 clears it for an empty list.
        const QSignalBlocker blocker(ProfileCombo);
        ProfileCombo->clear();
        for (const IQZDataPtr& profile : Profiles)
            ProfileCombo->addItem(QText(profile->GetString("ProfileName", "")));
        OkButton->setEnabled(!Profiles.empty());
        if (!Profiles.empty()) ProfileCombo->setCurrentIndex(0);
        SelectProfile(Profiles.empty() ? -1 : 0);
    } else if (m_mode == cpmManage) {
        // Refilling the list must not run SelectManagedProfile for rows that are being removed.
        const QSignalBlocker blocker(ProfileList);
        ProfileList->clear();
        for (const IQZDataPtr& profile : Profiles) {
            auto* row =
                new QTreeWidgetItem(ProfileList, {QText(profile->GetString("ProfileName", "")),
                                                  QText(profile->GetString("ProfileDescription", ""))});
            row->setData(0, kProfileIDRole, QText(GUIDToName(profile->GetGUIDOrNull("ProfileID"))));
        }
    }
}

// Hands out the kept record itself, so a caller that wants to change it has to copy it first.
// Returns null when no record has the ID.
IQZDataPtr TQZCreateCameraProfileFrm::FindProfile(const TGUID& profileID) const {
    for (const IQZDataPtr& profile : Profiles)
        if (profile->GetGUIDOrNull("ProfileID") == profileID) return profile;
    return nullptr;
}

// ---- load mode

void TQZCreateCameraProfileFrm::SelectProfile(int index) {
    // The old nodes go first, so an index out of range, such as the -1 of an empty combo, leaves
    // no items of the previous profile behind.
    ItemsTree->Clear();
    if (index < 0 || index >= int(Profiles.size())) {
        SelectedProfileID = {};
        SelectedDescription->clear();
        return;
    }
    const IQZDataPtr profile = Profiles[size_t(index)];
    SelectedProfileID = profile->GetGUIDOrNull("ProfileID");
    SelectedDescription->setText(QText(profile->GetString("ProfileDescription", "")));
    ItemsTree->BeginUpdate();
    // "SubProfilesToShow" supplies only the names for the tree; the settings themselves are under
    // "SubProfiles". A null parent puts the nodes at the top level.
    AddShowNodes(nullptr, FindQZData(profile, "SubProfilesToShow"));
    ItemsTree->EndUpdate();
}

// Adds one node per entry and calls itself for entries that are trees, so a group with two members
// becomes a node with two children. A null tree adds nothing.
void TQZCreateCameraProfileFrm::AddShowNodes(PVirtualNode parent, const IQZDataPtr& show) {
    for (int32_t i = 0; show && i < show->GetCount(); ++i) {
        PVirtualNode node = InsertVSTCheckNode(ItemsTree, false, parent, amAddChildLast, std::any());
        ItemsTree->SetText(node, 0, show->GetName(i));
        if (show->GetDataTypeByIndex(i) == dtQZData) {
            AddShowNodes(node, show->GetQZDataByIndex(i));
            ItemsTree->SetExpanded(node, true);
        }
    }
}

void TQZCreateCameraProfileFrm::NodeChecked(TQZVirtualStringTree* tree, PVirtualNode node) {
    UpdateSubNodesCheckState(tree, node);
    // Unchecking a member returns here, before the step that checks its group.
    if (node->CheckState == csUncheckedNormal) return;
    // The group of a checked member is applied too.
    PVirtualNode parent = node->Parent;
    // The parent of a top-level node is the tree's hidden root, which is no item to check.
    if (!parent || parent == tree->RootNode()) return;
    // CollectNodes does not descend into an unchecked node, so without this a checked member under
    // an unchecked group would be lost from the result.
    CheckVSTNode(parent, true, false);
    tree->RepaintNode(parent);
}

void TQZCreateCameraProfileFrm::CollectNodes(PVirtualNode node, const IQZDataPtr& into) const {
    for (const auto& child : node->Children) {
        // Only unchecked nodes are left out, together with everything below them; a mixed group is
        // kept. A group with A checked and B unchecked gives the group holding just A, and A is an
        // empty tree whose name alone marks the choice.
        if (child->CheckState == csUncheckedNormal) continue;
        const std::string name = child->Texts.empty() ? std::string() : child->Texts.front();
        IQZDataPtr sub = CreateQZData();
        into->AddQZData(sub);
        // The new entry was appended, so it is the last one; the rename has to follow the add
        // directly.
        into->Rename(into->GetCount() - 1, name);
        CollectNodes(child.get(), sub);
    }
}

// The result is never null: with nothing checked it is an empty tree.
IQZDataPtr TQZCreateCameraProfileFrm::CollectItems() const {
    IQZDataPtr items = CreateQZData();
    CollectNodes(ItemsTree->RootNode(), items);
    return items;
}

// ---- manage mode

void TQZCreateCameraProfileFrm::SelectManagedProfile(QTreeWidgetItem* row) {
    {
        // Keeps SubProfileChosen from running on rows that are being cleared; the Edit button is
        // switched off by hand instead.
        const QSignalBlocker blocker(SubProfileList);
        SubProfileList->clear();
    }
    EditButton->setEnabled(false);
    DeleteButton->setEnabled(row != nullptr);
    if (!row) {
        SelectedProfileID = {};
        return;
    }
    TryStrToGUID(row->data(0, kProfileIDRole).toString().toStdString(), SelectedProfileID);
    // Lists only the top level of the names; nested entries get no row. The row text later serves
    // as the key for FindSubProfileEditor.
    const IQZDataPtr show = FindQZData(FindProfile(SelectedProfileID), "SubProfilesToShow");
    for (int32_t i = 0; show && i < show->GetCount(); ++i)
        new QTreeWidgetItem(SubProfileList, {QText(show->GetName(i))});
}

void TQZCreateCameraProfileFrm::SubProfileChosen(QTreeWidgetItem* row) {
    // The reduced monitoring entry has no editor in the table, so its row never enables the
    // button.
    EditButton->setEnabled(row && ProfileList->currentItem() &&
                           row->text(0).toStdString() != kReducedMonitoringCaption);
}

void TQZCreateCameraProfileFrm::EditSelectedSubProfile() {
    const QTreeWidgetItem* row = SubProfileList->currentItem();
    const IQZDataPtr profile = FindProfile(SelectedProfileID);
    if (!row || !profile) return;
    const TQZSubProfileEditor* editor = FindSubProfileEditor(row->text(0).toStdString());
    if (!editor) return;
    // The editor works on a copy: the kept record changes only when the server has stored it.
    IQZDataPtr record = CopyTree(profile);
    IQZDataPtr parent = record;
    // Stops one key short of the end, at the tree that holds the part. For the tracker's three
    // keys it walks "SubProfiles" and "MotionDetectorSettings", leaving "Tracker" for the lookup
    // below.
    for (size_t i = 0; i + 1 < editor->Path.size(); ++i)
        parent = parent->GetQZData(editor->Path[i]);
    IQZDataPtr part = FindQZData(parent, editor->Path.back());
    try {
        const bool edited = SubProfileEditProc ? SubProfileEditProc(*editor, part, m_site)
                                               : EditSubProfile(*editor, part, m_site);
        if (!edited || !part) return;
    } catch (const std::exception& e) {
        ShowException(e);
        return;
    }
    // Needed because the editor may have put a new tree into part, which the copied record does
    // not hold yet.
    parent->SetQZData(editor->Path.back(), part);
    SaveProfile(record);
}

bool TQZCreateCameraProfileFrm::SaveProfile(const IQZDataPtr& record) {
    StartWorking("Working...", "Working...", false);
    bool saved = false;
    try {
        if (!m_site) throw EQZSiteConnection("Client disconnected.");
        const IQZDataPtr answer = m_site->CallComponentProc(kComponentCreateCameraProfileFrm, "SetProfile",
                                                            record, kCameraProfileTimeout);
        // A missing answer counts as a null ID.
        const TGUID id = answer ? answer->GetGUIDOrNull("ProfileID") : TGUID{};
        for (IQZDataPtr& profile : Profiles)
            if (profile->GetGUIDOrNull("ProfileID") == id) {
                // Replaces the record in its place, so the order of Profiles stays the same. If no
                // kept record has the answered ID, the method returns false without a message.
                profile = answer;
                saved = true;
            }
    } catch (const std::exception& e) {
        // The working form is closed before the error is shown; both ways out of the call must end
        // it once.
        EndWorking();
        ShowException(e);
        return false;
    }
    EndWorking();
    return saved;
}

void TQZCreateCameraProfileFrm::DeleteSelectedProfile() {
    // A null ID means that no profile is selected.
    if (IsNullGUID(SelectedProfileID)) return;
    if (!ConfirmOKCancel("Are you sure to delete selected profile ?")) return;
    StartWorking("Working...", "Working...", false);
    TGUID removed{};
    try {
        if (!m_site) throw EQZSiteConnection("Client disconnected.");
        IQZDataPtr request = CreateQZData();
        request->SetGUID("ProfileID", SelectedProfileID);
        const IQZDataPtr answer = m_site->CallComponentProc(kComponentCreateCameraProfileFrm, "RemoveProfile",
                                                            request, kCameraProfileTimeout);
        // The lists below are cleaned by the ID the server reports as removed, not by the one
        // requested.
        removed = answer ? answer->GetGUIDOrNull("RemovedProfileID") : TGUID{};
    } catch (const std::exception& e) {
        EndWorking();
        ShowException(e);
        return;
    }
    EndWorking();
    const QString id = QText(GUIDToName(removed));
    for (int i = 0; i < ProfileList->topLevelItemCount(); ++i)
        if (ProfileList->topLevelItem(i)->data(0, kProfileIDRole).toString() == id) {
            // Taking out the current row makes Qt choose another one, which would run
            // SelectManagedProfile in the middle of the removal.
            const QSignalBlocker blocker(ProfileList);
            // takeTopLevelItem passes ownership to the caller, so the row has to be deleted here.
            delete ProfileList->takeTopLevelItem(i);
            break;
        }
    std::erase_if(Profiles,
                  [&](const IQZDataPtr& profile) { return profile->GetGUIDOrNull("ProfileID") == removed; });
    {
        const QSignalBlocker blocker(SubProfileList);
        SubProfileList->clear();
    }
    // Not blocked, so a row that is still current is dropped through SelectManagedProfile. If none
    // was current no signal comes, and the resets below do the same work.
    ProfileList->setCurrentItem(nullptr);
    SelectedProfileID = {};
    DeleteButton->setEnabled(false);
    EditButton->setEnabled(false);
}

void TQZCreateCameraProfileFrm::ClearLists() {
    // Both lists are blocked so that emptying them does not run the selection handlers.
    const QSignalBlocker profiles(ProfileList), subProfiles(SubProfileList);
    ProfileList->clear();
    SubProfileList->clear();
}

// ---------------------------------------------------------------------------------------------------------
// Entry points

bool ExecuteCreateCameraProfileDialog(const IQZSiteConnectionPtr& site, std::string& name,
                                      std::string& description) {
    TQZCreateCameraProfileFrm form(cpmCreate, site);
    form.NameEdit->setText(QText(name));
    form.DescriptionEdit->setText(QText(description));
    // Closing only hides the form, which lives on this stack frame, so its fields can still be
    // read after exec.
    const bool ok = form.exec() == QDialog::Accepted;
    name = form.NameEdit->text().toStdString();
    description = form.DescriptionEdit->text().toStdString();
    return ok;
}

bool ExecuteLoadCameraProfileDialog(const IQZSiteConnectionPtr& site, const IQZDataPtr& profiles,
                                    TGUID& profileID, IQZDataPtr& items) {
    TQZCreateCameraProfileFrm form(cpmLoad, site);
    // Selects the first profile, so "Apply" without touching the combo returns that one.
    form.SetProfiles(profiles);
    const bool ok = form.exec() == QDialog::Accepted && !form.Profiles.empty();
    // Both results are filled on cancel too; the caller must check the return value before using
    // them.
    profileID = form.SelectedProfileID;
    items = form.CollectItems();
    return ok;
}

bool ExecuteManageCameraProfilesDialog(const IQZSiteConnectionPtr& site, const IQZDataPtr& profiles) {
    TQZCreateCameraProfileFrm form(cpmManage, site);
    form.SetProfiles(profiles);
    const bool ok = form.exec() == QDialog::Accepted;
    form.ClearLists();
    return ok;
}

#include "moc_QZCreateCameraProfileFrm.cpp"
