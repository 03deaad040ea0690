/*
 * Lets an operator draw privacy masks as polygons over a camera's video and sort them into named
 * zones, one tab per zone. A zone is held in three places under one index: its id and name in
 * ZoneList, its tab in Tabs and its polygons in a group of the monitor's paper, so code that adds
 * or removes a zone must change all three. Run drives a session: Setup hooks the paper's events
 * and loads the record, the modal loop runs, and GetZones builds a new record for "Ok", as it does
 * for "Apply". Tab and paper notify each other, so choosing a zone on either side moves the other.
 */
#include "devices/QZConfigurePrivacyMasksForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>
#include <climits>

#include "analytics/QZVideoMonitor.h"
#include "comm/QZPTZCommon.h"
#include "devices/QZCameraDialogRun.h"
#include "devices/QZClientCameraDialogs.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZDialogs.h"

namespace {

bool Confirmed(const std::string& question) {
    return MessageDlg({mtConfirmation, question, mbYes | mbNo, mbYes}) == mrYes;
}

} // namespace

// The id is made on first use and then kept, so a new zone, which AddZone creates with GUID_NULL,
// is saved under the same key by "Apply" and a later "Ok".
TGUID TQZPrivacyMaskData::GetID() {
    if (ID == GUID_NULL) ID = CreateNewGUID();
    return ID;
}

TQZConfigurePrivacyMasksForm::TQZConfigurePrivacyMasksForm(QWidget* owner) : QDialog(owner) {
    setWindowTitle("Configure privacy zones");
    setObjectName("ConfigurePrivacyMasksForm");
    resize(495, 561);
    auto* layout = new QVBoxLayout(this);
    Logo = NewDialogLogo(this);
    layout->addWidget(Logo);
    VideoMonitor = NewDialogVideoMonitor(this, 480, 360);
    EnableDialogPaper(VideoMonitor, pmPolygon, INT_MAX);
    layout->addWidget(VideoMonitor, 0, Qt::AlignHCenter);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("Mask name:", this));
    NameEdit = new QLineEdit(this);
    NameEdit->setObjectName("NameEdit");
    nameRow->addWidget(NameEdit, 1);
    layout->addLayout(nameRow);
    Tabs = new QTabBar(this);
    Tabs->setObjectName("Tabs");
    Tabs->setShape(QTabBar::RoundedSouth);
    Tabs->setTabsClosable(false);
    layout->addWidget(Tabs);
    auto* buttons = new QHBoxLayout;
    AddZoneButton = new QPushButton("Add zone", this);
    DeleteZoneButton = new QPushButton("Delete zone", this);
    DeleteMaskButton = new QPushButton("Delete selected mask", this);
    for (QPushButton* button : {AddZoneButton, DeleteZoneButton, DeleteMaskButton})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);
    Footer = NewDialogFooter(this, {&ApplyButton, &OkButton, &CancelButton}, {"Apply", "Ok", "Cancel"});
    layout->addWidget(Footer);
    // Enter pressed in the name field triggers the default button, so it rejects the dialog
    // instead of saving.
    CancelButton->setDefault(true);

    connect(AddZoneButton, &QPushButton::clicked, this, [this] { AddZoneClick(); });
    connect(DeleteZoneButton, &QPushButton::clicked, this, [this] { DeleteZoneClick(); });
    connect(DeleteMaskButton, &QPushButton::clicked, this, [this] { DeleteSelectedMaskClick(); });
    connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyClick(); });
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(Tabs, &QTabBar::currentChanged, this, [this](int index) { TabSelected(index); });
    connect(NameEdit, &QLineEdit::textChanged, this, [this] { NameEditChanged(); });
}

// The monitor is a child widget, deleted by the QWidget base after this body has run, when the
// form's own members are already gone.
TQZConfigurePrivacyMasksForm::~TQZConfigurePrivacyMasksForm() {
    // The paper's handlers point at this form.
    VideoMonitor->GetPaper()->OnGroupChange = nullptr;
    VideoMonitor->GetPaper()->OnSelect = nullptr;
}

std::string TQZConfigurePrivacyMasksForm::ZoneName(int number) {
    return "Privacy zone(" + std::to_string(number) + ")";
}

// Returns true and replaces zones only on "Ok". After a cancel zones stays as it was passed in,
// even if "Apply" has already handed out a newer record.
bool TQZConfigurePrivacyMasksForm::Run(TQZBaseClientCamera* camera, IQZDataPtr& zones,
                                       TQZPrivacyZonesApply onApply, bool readOnly) {
    // A local object's destructor runs on every way out, exceptions included, and only after
    // GetZones has read ZoneList, which Cleanup empties. Exceptions are caught here because one
    // leaving a destructor would end the program.
    struct TCleanup {
        TQZConfigurePrivacyMasksForm* Form;
        ~TCleanup() {
            try {
                Form->Cleanup();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    } cleanup{this};
    Setup(camera, zones, std::move(onApply));
    // Follows Setup because it only disables: passing false enables nothing and leaves the buttons
    // as Setup and PaperSelect set them.
    SetReadOnly(readOnly);
    if (RunDialogModal(*this) != QDialog::Accepted) return false;
    zones = GetZones();
    return true;
}

void TQZConfigurePrivacyMasksForm::Setup(TQZBaseClientCamera* camera, const IQZDataPtr& zones,
                                         TQZPrivacyZonesApply onApply) {
    Camera = camera;
    OnApply = std::move(onApply);
    ZoneList.clear();
    Updating = false;
    if (camera)
        m_stream = std::make_unique<TQZDialogVideoStream>(camera, VideoMonitor);
    else
        VideoMonitor->NoCamera = true;
    DeleteMaskButton->setEnabled(false);
    VideoMonitor->ClearStream();
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    paper->OnGroupChange = [this](TQZVirtualPaper*, int32_t group) { PaperGroupChange(group); };
    paper->OnSelect = [this](TQZVirtualPaper*, TQZPaperPoints* figure) { PaperSelect(figure); };
    if (camera) VideoMonitor->SetVideoStream(camera->FindVideoStream(kCameraDialogStreamName));
    LoadZones(zones);
}

void TQZConfigurePrivacyMasksForm::Cleanup() {
    VideoMonitor->RequestMotionInfo(false);
    m_stream.reset();
    VideoMonitor->ClearStream();
    ZoneList.clear();
}

void TQZConfigurePrivacyMasksForm::LoadZones(const IQZDataPtr& zones) {
    const IQZDataPtr list = zones ? FindQZData(*zones, "Zones") : nullptr;
    // No record, no "Zones" entry and an empty list all end in one empty zone, so the dialog opens
    // with at least one tab.
    if (!list || list->GetCount() == 0) {
        AddZone(ZoneName(1), true);
        return;
    }
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    const int32_t count = list->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const TGUID id = NameToGUID(list->GetName(i));
        const IQZDataPtr zone = list->GetQZDataByIndex(i);
        const std::string name = zone->GetString("Name", "");
        ZoneList.push_back(std::make_unique<TQZPrivacyMaskData>(id, name));
        Tabs->addTab(QString::fromStdString(name));
        if (const IQZDataPtr masks = FindQZData(*zone, "Masks")) paper->LoadPolygonsFromQZData(masks);
        // The paper is taken to start with one group, so three zones need only two more; adding
        // one after the last zone would leave a group without a tab.
        if (i != count - 1) paper->AddGroup();
    }
    paper->SetActiveGroup(0, true);
    TabSelected(Tabs->currentIndex());
}

void TQZConfigurePrivacyMasksForm::AddZone(const std::string& name, bool initial) {
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    // A mask still being drawn counts: it belongs to the zone before the new one.
    paper->FinishDrawnFigure();
    // Only the last zone is checked: with three zones that is group 2, and the message calls it
    // the 3th. The drawn figure has to be finished first, or a zone whose only mask is still being
    // drawn could count as empty.
    if (!initial && paper->GetGroupItemCount(paper->GroupCount - 1) == 0) {
        MessageDlg({mtInformation, Format("The %dth zone is empty.", {paper->GroupCount}), mbOK, mbOK});
        return;
    }
    ZoneList.push_back(std::make_unique<TQZPrivacyMaskData>(GUID_NULL, name));
    if (!initial) paper->AddGroup();
    const int tab = Tabs->addTab(QString::fromStdString(name));
    Tabs->setCurrentIndex(tab);
    // setCurrentIndex signals only a change of index, and a first tab is already current, so the
    // zone is also selected directly.
    TabSelected(tab);
}

// DeleteGroup takes no index, so callers pass the current zone's index, or 0 when it is the only
// one. The group goes before the tab because removing the current tab signals TabSelected, whose
// new index must already fit the shortened list of groups.
void TQZConfigurePrivacyMasksForm::DeleteZone(int index) {
    if (index < 0 || index >= int(ZoneList.size())) return;
    VideoMonitor->GetPaper()->DeleteGroup();
    ZoneList.erase(ZoneList.begin() + index);
    Tabs->removeTab(index);
}

void TQZConfigurePrivacyMasksForm::AddZoneClick() {
    // The number comes from the tab count, so names can repeat: after deleting the second of three
    // zones, the next is again "Privacy zone(3)". Zones are saved by id, so equal names do not
    // collide.
    AddZone(ZoneName(Tabs->count() + 1), false);
}

void TQZConfigurePrivacyMasksForm::DeleteZoneClick() {
    if (Tabs->currentIndex() < 0) return;
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    paper->FinishDrawnFigure(); // a mask still being drawn goes with its zone
    // The only zone is emptied and replaced rather than just removed, which keeps at least one
    // zone in the dialog. The replacement has the default name and a new id, and as an initial
    // zone it adds no group to the paper.
    if (ZoneList.size() == 1) {
        if (paper->GetCount() == 0) {
            MessageDlg({mtInformation, "Last zone cannot be deleted.", mbOK, mbOK});
            return;
        }
        if (!Confirmed("Are you sure to delete zone ?")) return;
        // Counts down so that a deletion does not shift the figures still to be visited.
        for (int i = paper->GetCount() - 1; i >= 0; --i)
            paper->Delete(paper->GetItem(i));
        DeleteZone(0);
        AddZone(ZoneName(1), true);
    } else if (Confirmed("Are you sure to delete zone ?")) {
        DeleteZone(Tabs->currentIndex());
    }
    VideoMonitor->update();
}

void TQZConfigurePrivacyMasksForm::DeleteSelectedMaskClick() {
    if (!Confirmed("Are you sure to delete selected mask ?")) return;
    VideoMonitor->GetPaper()->DeleteSelected();
}

// Hands over the complete set of zones, not just the changes. A failure is shown and the dialog
// stays open with its edits.
void TQZConfigurePrivacyMasksForm::ApplyClick() {
    try {
        if (OnApply) OnApply(GetZones());
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZConfigurePrivacyMasksForm::TabSelected(int index) {
    // The tab bar reports -1 when its last tab is removed, as happens while the only zone is being
    // replaced.
    if (index < 0) return;
    VideoMonitor->GetPaper()->SetActiveGroup(index, true);
    // setText emits textChanged at once; the flag keeps NameEditChanged from treating the
    // filled-in name as typing.
    Updating = true;
    NameEdit->setText(Tabs->tabText(index));
    Updating = false;
    VideoMonitor->update();
}

void TQZConfigurePrivacyMasksForm::NameEditChanged() {
    const int index = Tabs->currentIndex();
    if (Updating || index < 0 || index >= int(ZoneList.size())) return;
    // The list's name is what GetZones saves and the tab's text is what TabSelected shows, so both
    // change together.
    ZoneList[size_t(index)]->Name = NameEdit->text().toStdString();
    Tabs->setTabText(index, NameEdit->text());
}

void TQZConfigurePrivacyMasksForm::PaperGroupChange(int32_t group) {
    // Groups are added before their tabs, so group 1 may be reported while only tab 0 exists; such
    // a report is ignored. Setting the index that is already current emits nothing, which stops
    // tab and paper from calling each other endlessly.
    if (group >= 0 && group < Tabs->count()) Tabs->setCurrentIndex(group);
}

void TQZConfigurePrivacyMasksForm::PaperSelect(TQZPaperPoints* figure) {
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    // Off only for an empty first zone or in read-only mode: tab 0 without masks disables it,
    // while tab 0 with one mask or tab 1 enables it.
    DeleteZoneButton->setEnabled(!ReadOnly && (Tabs->currentIndex() != 0 || paper->GetGroupItemCount(0) > 0));
    DeleteMaskButton->setEnabled(!ReadOnly && figure != nullptr);
    // When nothing is selected figure is null, the cast gives null and no colours change.
    if (auto* polygon = dynamic_cast<TQZPaperPolygon*>(figure)) {
        polygon->FillColour = kPrivacyMaskSelectedFill;
        polygon->OutlineColour = kPrivacyMaskSelectedOutline;
        polygon->InactiveFillColour = 0;
        polygon->InactiveOutlineColour = 0;
    }
}

void TQZConfigurePrivacyMasksForm::SetReadOnly(bool readOnly) {
    ReadOnly = readOnly;
    VideoMonitor->GetPaintPaperOptions()->DisableObjectCreating = readOnly;
    for (QWidget* widget : {static_cast<QWidget*>(AddZoneButton), static_cast<QWidget*>(DeleteZoneButton),
                            static_cast<QWidget*>(DeleteMaskButton), static_cast<QWidget*>(NameEdit),
                            static_cast<QWidget*>(ApplyButton), static_cast<QWidget*>(OkButton)})
        if (readOnly) widget->setEnabled(false);
}

// Builds the layout LoadZones reads: under "Zones", one entry per zone, keyed by its id and
// holding "Name" and "Masks". Position i in ZoneList picks paper group i, so a mismatch between
// them would save masks under the wrong zone.
IQZDataPtr TQZConfigurePrivacyMasksForm::GetZones() {
    IQZDataPtr record = CreateQZData();
    IQZDataPtr zones = record->SetNewQZData("Zones");
    TQZVirtualPaper* paper = VideoMonitor->GetPaper();
    paper->FinishDrawnFigure(); // a mask still being drawn is saved as the operator sees it
    for (size_t i = 0; i < ZoneList.size(); ++i) {
        IQZDataPtr zone = zones->SetNewQZData(GUIDToName(ZoneList[i]->GetID()));
        zone->SetString("Name", ZoneList[i]->Name);
        zone->SetQZData("Masks", paper->SavePolygonsToQZData(int32_t(i)));
    }
    return record;
}

bool ConfigurePrivacyMasksExecute(TQZBaseClientCamera* camera, IQZDataPtr& zones,
                                  TQZPrivacyZonesApply onApply, bool readOnly) {
    // Each call gets a new form, since Cleanup empties ZoneList but leaves the tabs in place.
    TQZConfigurePrivacyMasksForm form;
    return form.Run(camera, zones, std::move(onApply), readOnly);
}

void RegisterPrivacyZonesDialog() {
    SetCameraDialogEntry(cdPrivacyZones, [](TQZCameraDialogArgs& args) {
        IQZDataPtr zones = args.Camera.GetPrivacyZones();
        const bool ok = ConfigurePrivacyMasksExecute(&args.Camera, zones, args.Apply, args.ReadOnly);
        // Data is null after a cancel, so the record fetched from the camera is not passed back as
        // a result.
        args.Data = ok ? zones : nullptr;
        return ok;
    });
}

#include "moc_QZConfigurePrivacyMasksForm.cpp"
