/*
 * Lets the operator choose the class of a new alarm detector or action and has the site's alarm
 * manager create it once the dialog is accepted. The detector dialog is a wizard: Next loads the
 * data of the following page and then shows it, m_lastReached records how far a forward jump may
 * go, and UpdateButtons derives the buttons from both. Onboard detectors pass through a device
 * page, server detectors of a camera class through a camera page. The action dialog does the same
 * job on a single page. In both, a class row holds an index into the dialog's Classes, and
 * OnCloseQuery refuses an OK while a choice is missing.
 */
#include "alarms/QZAlarmAddDialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "alarms/QZAlarmDefinitions.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZDebugLog.h"
#include "foundation/qt/QZQtText.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZSiteConnectionAddressDialog.h"

namespace {

constexpr int kIDRole = Qt::UserRole;        // device and camera rows: the ID text
constexpr int kGroupRole = Qt::UserRole + 1; // class rows: true for a group row
constexpr int kClassRole = Qt::UserRole + 2; // class rows: index into the dialog's classes

// The index is the classification number of a detector class. Entry 0 gets no group row, so
// classes with that number stand at the top level of the list.
const char* const kDetectorGroupNames[] = {"",        "Sabotage", "Motion", "Object based", "Tracker based",
                                           "Traffic", "IO input", "System"};
// Indexed by the category number of an action class; Fill creates one group row for each of the
// six.
const char* const kActionCategoryNames[] = {"Client", "Server",   "Camera",
                                            "Mobile", "Internet", "Miscellaneous"};

QTreeWidget* NewList(QWidget* parent, const char* name, const QStringList& headers) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setHeaderLabels(headers);
    list->setColumnWidth(0, 200);
    return list;
}

// The row keeps its default flags, so a click can select it; DeselectGroups takes that back. The
// flag set here is what tells it from a class row.
QTreeWidgetItem* NewGroupRow(QTreeWidget* list, const char* caption) {
    auto* row = new QTreeWidgetItem(list, {QString::fromLatin1(caption)});
    QFont bold = list->font();
    bold.setBold(true);
    row->setFont(0, bold);
    row->setData(0, kGroupRole, true);
    return row;
}

// The columns as wide as their widest row (the names' column at least its first 200 px), and the list as
// wide as its columns, at most the screen: a class's description is read whole, without scrolling.
void FitColumnsToTexts(QTreeWidget* list) {
    // The frame on both sides and the vertical scroll bar are counted in from the start, since
    // they take width away from the columns.
    int total = 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < list->columnCount(); ++column) {
        list->resizeColumnToContents(column);
        // Contents of 150 px leave the first column at 200, contents of 260 px widen it to 260;
        // the other columns have no lower bound.
        const int width = std::max(list->columnWidth(column), column == 0 ? 200 : 0);
        list->setColumnWidth(column, width);
        total += width;
    }
    const QScreen* screen = list->screen();
    // The limit is nine tenths of the usable screen width: 1728 px on a screen with 1920.
    if (screen) total = std::min(total, screen->availableGeometry().width() * 9 / 10);
    // The lower bound is applied last and wins over the screen limit: a width of 500 px gives 450
    // and then 460.
    list->setMinimumWidth(std::max(total, 460));
}

// Group rows never stay selected.
void DeselectGroups(QTreeWidget* list) {
    // Deselecting a row raises the selection signal again, so the handler runs a second time
    // inside this call; that run finds no group row and changes nothing more. selectedItems()
    // returns a list of its own, so the loop is not disturbed by the change.
    for (QTreeWidgetItem* row : list->selectedItems())
        if (row->data(0, kGroupRole).toBool()) row->setSelected(false);
}

// Without a selection the result is a null GUID, which the callers use as "nothing chosen". The ID
// is read from the row's data, not from its visible name.
TGUID SelectedID(QTreeWidget* list) {
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? TGUID{}
                              : NameToGUID(selected.front()->data(0, kIDRole).toString().toStdString());
}

// Group rows and rows whose selectable flag was removed, the unsupported classes, do not count as
// a choice.
QTreeWidgetItem* SelectedClassRow(QTreeWidget* list) {
    for (QTreeWidgetItem* row : list->selectedItems())
        if (!row->data(0, kGroupRole).toBool() && (row->flags() & Qt::ItemIsSelectable)) return row;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// New-detector wizard

TQZAlarmAddDetectorDialog::TQZAlarmAddDetectorDialog(QWidget* parent) : TQZDialogForm(parent) {
    setObjectName(QStringLiteral("AlarmAddDetectorDialog"));
    setWindowTitle(QStringLiteral("Add Detector"));
    auto* layout = new QVBoxLayout(this);
    HeaderImage = CreateDialogHeaderImage(this);
    layout->addWidget(HeaderImage);
    TitleLabel = new QLabel(this);
    QFont bold = TitleLabel->font();
    bold.setBold(true);
    TitleLabel->setFont(bold);
    SubtitleLabel = new QLabel(this);
    layout->addWidget(TitleLabel);
    layout->addWidget(SubtitleLabel);
    // The pages must be added in the order of TPage, as ShowPage uses the enum value as the stack
    // index and CurrentPage casts the index back.
    Pages = new QStackedWidget(this);
    layout->addWidget(Pages, 1);

    auto* typePage = new QWidget(Pages);
    auto* typeLayout = new QVBoxLayout(typePage);
    auto* typeLabel = new QLabel(QStringLiteral("&Type:"), typePage);
    TypeList = NewList(typePage, "TypeList", {QStringLiteral("Type")});
    TypeList->setRootIsDecorated(false);
    TypeList->setHeaderHidden(true);
    typeLabel->setBuddy(TypeList);
    // The row order carries meaning: row 1 stands for onboard in LocationType, Back and the
    // selection handler below.
    for (const char* type : {"System", "Onboard"})
        new QTreeWidgetItem(TypeList, {QString::fromLatin1(type)});
    TypeDescription = new QLabel(typePage);
    TypeDescription->setObjectName(QStringLiteral("TypeDescription"));
    typeLayout->addWidget(typeLabel);
    typeLayout->addWidget(TypeList, 1);
    typeLayout->addWidget(new QLabel(QStringLiteral("Description:"), typePage));
    typeLayout->addWidget(TypeDescription);
    Pages->addWidget(typePage);

    DevicesList = NewList(Pages, "DevicesList", {QStringLiteral("Device")});
    DevicesList->setRootIsDecorated(false);
    Pages->addWidget(DevicesList);
    ClassesList = NewList(Pages, "ClassesList", {QStringLiteral("Detector"), QStringLiteral("Description")});
    Pages->addWidget(ClassesList);
    CamerasList = NewList(Pages, "CamerasList", {QStringLiteral("Camera")});
    CamerasList->setRootIsDecorated(false);
    Pages->addWidget(CamerasList);

    Footer = new QWidget(this);
    Footer->setObjectName(QStringLiteral("Footer"));
    auto* buttons = new QHBoxLayout(Footer);
    auto button = [this, buttons](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromUtf8(text), Footer);
        b->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(b);
        return b;
    };
    ToStartButton = button("To &Start Page", "ToStartButton");
    ToLastButton = button("To &Last Page", "ToLastButton");
    buttons->addStretch(1);
    BackButton = button("< &Back", "BackButton");
    NextButton = button("&Next >", "NextButton");
    FinishButton = button("&Finish", "FinishButton");
    CancelButton = button("Cancel", "CancelButton");
    HelpButton = button("&Help", "HelpButton");
    HelpButton->setEnabled(false); // no help pages are installed
    ApplyDialogBranding(Footer);
    layout->addWidget(Footer);

    connect(NextButton, &QPushButton::clicked, this, &TQZAlarmAddDetectorDialog::Next);
    connect(BackButton, &QPushButton::clicked, this, &TQZAlarmAddDetectorDialog::Back);
    // This jump and the next one only switch the page. The lists are not loaded again, so the
    // selections made in them remain.
    connect(ToStartButton, &QPushButton::clicked, this, [this] { ShowPage(LocationTypePage); });
    connect(ToLastButton, &QPushButton::clicked, this, [this] { ShowPage(m_lastReached); });
    // Finish and Cancel both go through the dialog's close query, where Finish can still be
    // refused.
    connect(FinishButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(TypeList, &QTreeWidget::itemSelectionChanged, this, [this] {
        // The later pages were loaded for the previous type, so they count as not reached and the
        // jump to the last page is no longer offered.
        m_lastReached = LocationTypePage;
        const QList<QTreeWidgetItem*> selected = TypeList->selectedItems();
        const bool onBoard = !selected.isEmpty() && TypeList->indexOfTopLevelItem(selected.front()) == 1;
        TypeDescription->setText(selected.isEmpty() ? QString()
                                 : onBoard          ? QStringLiteral("Detector on camera.")
                                                    : QStringLiteral("Detector on server."));
        UpdateButtons();
    });
    // Another device has other detector classes, so the pages behind this one have to be reached
    // again with Next.
    connect(DevicesList, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_lastReached = SubDevicesPage; });
    connect(ClassesList, &QTreeWidget::itemSelectionChanged, this,
            &TQZAlarmAddDetectorDialog::ClassSelectionChanged);
    connect(TypeList, &QTreeWidget::itemDoubleClicked, this, &TQZAlarmAddDetectorDialog::Next);
    connect(DevicesList, &QTreeWidget::itemDoubleClicked, this, &TQZAlarmAddDetectorDialog::Next);
    // A double click does what the visible button would do: finish, or go on to the camera page
    // when the class needs a camera. On a group row it chooses nothing.
    connect(ClassesList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) {
        if (!row || row->data(0, kGroupRole).toBool()) return;
        if (FinishButton->isVisible())
            FinishButton->click();
        else
            Next();
    });
    connect(CamerasList, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (FinishButton->isVisible()) FinishButton->click();
    });

    // Finishing needs a class and, for a server camera detector, its camera.
    OnCloseQuery = [this](TQZDialogForm* sender, bool& canClose) {
        // Only a close with OK is checked, so Cancel passes with nothing selected. The check runs
        // while the dialog is still open, and Execute can therefore count on a complete choice.
        if (!sender->IsModalOK()) return;
        if (!SelectedClass()) {
            canClose = false;
            ShowError("You have to select a class for the new detector.");
            ClassesList->setFocus();
        } else if (ChosenClassNeedsCamera() && IsNullGUID(SelectedID(CamerasList))) {
            canClose = false;
            ShowError("You have to select a camera for the new detector.");
            CamerasList->setFocus();
        }
    };
    resize(560, 460);
}

// The manager is looked up through the connection for each use and not kept, so Start has to set
// SiteConnection before any list is loaded.
std::shared_ptr<TQZClientAlarmManager> TQZAlarmAddDetectorDialog::AlarmManager() {
    return GetSiteComponentAs<TQZClientAlarmManager>(SiteConnection, "AlarmManager");
}

// Selecting the first row runs the selection handler, which sets the description and resets the
// progress. It also gives LocationType a row to read, which would throw without one.
void TQZAlarmAddDetectorDialog::Start(const IQZSiteConnectionPtr& siteConnection) {
    SiteConnection = siteConnection;
    TypeList->topLevelItem(0)->setSelected(true);
    TypeList->setCurrentItem(TypeList->topLevelItem(0));
    TypeList->setFocus();
    ShowPage(LocationTypePage);
}

// detectorID is written only after the detector has been created: on Cancel, or when the creation
// throws, the caller's value stays as it was.
bool TQZAlarmAddDetectorDialog::Execute(const IQZSiteConnectionPtr& siteConnection, TGUID& detectorID) {
    Start(siteConnection);
    if (exec() != QDialog::Accepted) return false;
    detectorID = CreateDetector();
    return true;
}

// Throws when no type is selected. Next catches that and reports it; Back reads the row itself to
// avoid it.
TQZAlarmDetectorLocationType TQZAlarmAddDetectorDialog::LocationType() const {
    const QList<QTreeWidgetItem*> selected = TypeList->selectedItems();
    if (selected.isEmpty()) throw EQZClientAlarmManager("Invalid detector location.");
    return TypeList->indexOfTopLevelItem(selected.front()) == 1 ? ltOnBoard : ltSystem;
}

TQZAlarmAddDetectorDialog::TPage TQZAlarmAddDetectorDialog::CurrentPage() const {
    return TPage(Pages->currentIndex());
}

// The page number also selects the title row. m_lastReached is only ever raised here: going from
// the detector list (2) back to the start (0) leaves it at 2, which is what enables the jump
// forward. The buttons come last because they depend on both values.
void TQZAlarmAddDetectorDialog::ShowPage(TPage page) {
    static const char* const titles[][2] = {
        {"Select detector type", "Select between system and onboard detectors"},
        {"Select device", "Select a device that contains detectors"},
        {"Select detector", "Select a detector to create"},
        {"Select camera", "Assign camera to detector"},
    };
    Pages->setCurrentIndex(page);
    TitleLabel->setText(QString::fromLatin1(titles[page][0]));
    SubtitleLabel->setText(QString::fromLatin1(titles[page][1]));
    if (page > m_lastReached) m_lastReached = page;
    UpdateButtons();
}

// False as well when no class is selected, so the wizard treats that state like a class without a
// camera.
bool TQZAlarmAddDetectorDialog::ChosenClassNeedsCamera() const {
    const IQZAlarmDetectorClassDescriptorPtr chosen = SelectedClass();
    return chosen && chosen->GetDetectorClassType() == ctSystemCamera;
}

void TQZAlarmAddDetectorDialog::UpdateButtons() {
    const TPage page = CurrentPage();
    ToStartButton->setEnabled(page != LocationTypePage);
    ToLastButton->setEnabled(m_lastReached > page);
    BackButton->setEnabled(page != LocationTypePage);
    // The camera page is an end page, and so is the detector page unless the selected class needs
    // a camera. With no class selected Finish is shown too; the close query then asks for one.
    const bool finishHere = page == CameraListPage || (page == DetectorListPage && !ChosenClassNeedsCamera());
    // Next and Finish exclude each other. The double-click handlers rely on this when they test
    // whether Finish is visible.
    NextButton->setVisible(!finishHere);
    NextButton->setEnabled(page != DetectorListPage || (ChosenClassNeedsCamera() && CameraPageEnabled));
    FinishButton->setVisible(finishHere);
}

// The groups are deselected first, so that the buttons are worked out from a real class row. The
// camera page counts as not reached again, because the newly selected class may not need one.
void TQZAlarmAddDetectorDialog::ClassSelectionChanged() {
    DeselectGroups(ClassesList);
    m_lastReached = DetectorListPage;
    UpdateButtons();
}

// Each branch loads its list before it switches the page, so a failed request leaves the operator
// where they were, with the error shown. Going forward this way rebuilds the list and drops an
// earlier selection in it, unlike the jump buttons.
void TQZAlarmAddDetectorDialog::Next() {
    const TPage from = CurrentPage();
    try {
        if (from == LocationTypePage) {
            if (LocationType() == ltSystem) {
                BuildClassList();
                ShowPage(DetectorListPage);
            } else {
                CameraPageEnabled = false;
                FillDevices();
                ShowPage(SubDevicesPage);
            }
        } else if (from == SubDevicesPage) {
            BuildClassList();
            // The camera page is reached only for a server detector of a camera class; in any
            // other state of the detector page Next does nothing.
            ShowPage(DetectorListPage);
        } else if (from == DetectorListPage && LocationType() == ltSystem && ChosenClassNeedsCamera()) {
            CameraPageEnabled = true;
            FillCameras();
            ShowPage(CameraListPage);
        }
    } catch (const std::exception& e) {
        ShowPage(from);
        ShowException(e);
    }
}

void TQZAlarmAddDetectorDialog::Back() {
    switch (CurrentPage()) {
    case LocationTypePage:
        break;
    case SubDevicesPage:
        ShowPage(LocationTypePage);
        break;
    case DetectorListPage: {
        // The row is read directly since LocationType would throw without a selection; here that
        // case leads to the first page, as it does for a server detector.
        const QList<QTreeWidgetItem*> type = TypeList->selectedItems();
        const bool onBoard = !type.isEmpty() && TypeList->indexOfTopLevelItem(type.front()) == 1;
        ShowPage(onBoard ? SubDevicesPage : LocationTypePage);
        break;
    }
    case CameraListPage:
        ShowPage(DetectorListPage);
        break;
    }
}

void TQZAlarmAddDetectorDialog::FillDevices() {
    // The list is requested before the old rows are cleared, so an exception leaves the previous
    // devices in place.
    const std::vector<TQZAlarmSubDevice> devices = GetAlarmSubDeviceList(*AlarmManager());
    DevicesList->clear();
    for (const TQZAlarmSubDevice& device : devices) {
        auto* row = new QTreeWidgetItem(DevicesList, {QText(device.Name)});
        row->setData(0, kIDRole, QText(GUIDToName(device.DeviceID)));
    }
}

void TQZAlarmAddDetectorDialog::FillCameras() {
    auto cameras = GetCameraManager(SiteConnection);
    // The cameras are loaded before the rows are cleared and before GetCameras is read, so the
    // list shows the result of this load and a failure keeps the old rows.
    cameras->LoadCameras();
    CamerasList->clear();
    for (const IQZCameraPtr& camera : cameras->GetCameras()) {
        auto* row = new QTreeWidgetItem(CamerasList, {QText(camera->GetName())});
        row->setData(0, kIDRole, QText(GUIDToName(camera->GetCameraID())));
    }
}

void TQZAlarmAddDetectorDialog::BuildClassList() {
    const TQZAlarmDetectorLocationType location = LocationType();
    const TGUID deviceID = SelectedID(DevicesList);
    // An onboard detector belongs to a device, and the request below needs its ID. The exception
    // is shown by Next, which stays on the device page.
    if (location == ltOnBoard && IsNullGUID(deviceID))
        throw TQZAlarmAddDetector("You have to select a subdevice for the new detector.");
    TQZAlarmDetectorClassDescriptorArray classes;
    if (location == ltOnBoard)
        AlarmManager()->GetDeviceDetectorClasses(deviceID, false, classes);
    else
        AlarmManager()->GetDetectorClasses(classes);

    // The rows hold indexes into Classes, so both are emptied together; a row left over from
    // before would point to a different class.
    ClassesList->clear();
    Classes.clear();
    QTreeWidgetItem* groups[8] = {};
    // Onboard detectors get the groups 1 to 6 and server detectors only group 7. A group row is
    // made even when no class falls into it.
    const int firstGroup = location == ltOnBoard ? 1 : 7, lastGroup = location == ltOnBoard ? 6 : 7;
    for (int group = firstGroup; group <= lastGroup; ++group)
        groups[group] = NewGroupRow(ClassesList, kDetectorGroupNames[group]);
    // When the first of these two names is present, the second is left out below; on its own the
    // second is listed. A separate pass finds out beforehand, as the two may come in either order.
    const bool hasLPR = std::any_of(classes.begin(), classes.end(),
                                    [](const auto& c) { return c->GetClassName() == "AlarmDetectorLPR"; });
    const bool showUnsupported = QZDebugOptions.Client.ShowUnsupportedDetectors;
    for (const IQZAlarmDetectorClassDescriptorPtr& descriptor : classes) {
        if (hasLPR && descriptor->GetClassName() == "AlarmDetectorLicensePlateRecognition") continue;
        const bool supported = descriptor->GetSupported();
        // Unsupported classes are left out altogether unless the debug option asks for them; they
        // then appear disabled and cannot be selected.
        if (!supported && !showUnsupported) continue;
        const uint8_t group = descriptor->GetClassification();
        const QStringList texts{QText(descriptor->GetClassCaption()),
                                QText(descriptor->GetClassDescription())};
        // The bound protects the array, as the classification may be any value up to 255. A class
        // whose group row was not made goes to the top level, for example classification 2 in the
        // server list, where only group 7 exists.
        auto* row = group < 8 && groups[group] ? new QTreeWidgetItem(groups[group], texts)
                                               : new QTreeWidgetItem(ClassesList, texts);
        row->setData(0, kGroupRole, false);
        // The current size is the index the descriptor gets from the push_back below. It can
        // differ from the position in classes, because skipped descriptors are not counted.
        row->setData(0, kClassRole, int(Classes.size()));
        if (!supported) row->setFlags(row->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        Classes.push_back(descriptor);
    }
    ClassesList->expandAll();
    UpdateButtons();
}

// Null when no usable row is selected or its index lies outside Classes; callers have to test for
// it.
IQZAlarmDetectorClassDescriptorPtr TQZAlarmAddDetectorDialog::SelectedClass() const {
    QTreeWidgetItem* row = SelectedClassRow(ClassesList);
    if (!row) return nullptr;
    const int index = row->data(0, kClassRole).toInt();
    return index >= 0 && size_t(index) < Classes.size() ? Classes[size_t(index)] : nullptr;
}

// The iterator also visits rows nested under the groups, and unsupported classes are found too.
// Group rows must be skipped because they carry no index: their missing value would read as 0 and
// pass for the first class.
QTreeWidgetItem* TQZAlarmAddDetectorDialog::ClassRow(const std::string& className) const {
    for (QTreeWidgetItemIterator it(ClassesList); *it; ++it) {
        if ((*it)->data(0, kGroupRole).toBool()) continue;
        const int index = (*it)->data(0, kClassRole).toInt();
        if (index >= 0 && size_t(index) < Classes.size() &&
            Classes[size_t(index)]->GetClassName() == className)
            return *it;
    }
    return nullptr;
}

TGUID TQZAlarmAddDetectorDialog::CreateDetector() {
    const IQZAlarmDetectorClassDescriptorPtr chosen = SelectedClass();
    // The close query already asks for a class, but this method can also be called without going
    // through Execute.
    if (!chosen) throw TQZAlarmAddDetector("You have to select a class for the new detector.");
    const TQZAlarmDetectorLocationType location = LocationType();
    // The ID is made on the client and sent with the request, so it can be returned without
    // searching for the new detector.
    const TGUID id = CreateNewGUID();
    // The device is passed only for an onboard detector: the device list may still hold a
    // selection from before the type was switched to System, and that must not reach the request.
    // Caption and description start out as those of the class.
    CreateAlarmObject(*AlarmManager(), aokDetector,
                      CreateDetectorRequest(id, chosen->GetClassName(), chosen->GetClassCaption(),
                                            chosen->GetClassDescription(), location,
                                            chosen->GetDetectorClassType(),
                                            location == ltOnBoard ? SelectedID(DevicesList) : TGUID{},
                                            SelectedID(CamerasList)));
    return id;
}

// ---------------------------------------------------------------------------------------------------------
// New-action dialog

TQZAlarmAddActionDialog::TQZAlarmAddActionDialog(QWidget* parent) : TQZDialogForm(parent) {
    setObjectName(QStringLiteral("AlarmAddActionDialog"));
    setWindowTitle(QStringLiteral("Add Action"));
    auto* layout = new QVBoxLayout(this);
    // Fixed size, as wide as the class list needs: no resize handle under the footer.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    HeaderImage = CreateDialogHeaderImage(this);
    layout->addWidget(HeaderImage);
    List = NewList(this, "List", {QStringLiteral("Action"), QStringLiteral("Description")});
    List->setMinimumSize(460, 320);
    layout->addWidget(List, 1);
    const TQZDialogFooter footer = CreateDialogFooter(this, QStringLiteral("OK"), QStringLiteral("Cancel"));
    Footer = footer.Footer;
    OKButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    layout->addWidget(Footer);
    connect(List, &QTreeWidget::itemSelectionChanged, this, [this] { DeselectGroups(List); });
    // The double click presses OK instead of accepting directly, so it passes the same close query
    // as the button.
    connect(List, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) {
        if (row && !row->data(0, kGroupRole).toBool()) OKButton->click();
    });
    OnCloseQuery = [this](TQZDialogForm* sender, bool& canClose) {
        // Returning early leaves canClose untouched, so Cancel, or OK with a class selected,
        // closes the dialog.
        if (!sender->IsModalOK() || SelectedClass()) return;
        canClose = false;
        ShowError("You have to select a class for the new action.");
        List->setFocus();
    };
}

void TQZAlarmAddActionDialog::Fill(const TQZAlarmActionClassDescriptorArray& classes) {
    List->clear();
    // The dialog keeps its own copy of the array, since the rows refer to it by index after this
    // call has returned.
    Classes = classes;
    QTreeWidgetItem* groups[6] = {};
    for (int category = 0; category < 6; ++category)
        groups[category] = NewGroupRow(List, kActionCategoryNames[category]);
    for (size_t i = 0; i < Classes.size(); ++i) {
        // A category outside 0 to 5 would miss the group array, so its class is placed under
        // acMiscellaneous: 9 lands there, while 2 goes to the camera group.
        const int category = int(Classes[i]->GetCategory());
        auto* row = new QTreeWidgetItem(
            groups[category >= 0 && category < 6 ? category : acMiscellaneous],
            {QText(Classes[i]->GetClassCaption()), QText(Classes[i]->GetClassDescription())});
        row->setData(0, kGroupRole, false);
        row->setData(0, kClassRole, int(i));
        // Unlike in the detector list, an unsupported action class is always shown; it is only
        // disabled and cannot be selected.
        if (!Classes[i]->GetSupported())
            row->setFlags(row->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    }
    // The rows are expanded before the columns are measured, because rows under a collapsed group
    // would not count towards the width.
    List->expandAll();
    FitColumnsToTexts(List);
}

IQZAlarmActionClassDescriptorPtr TQZAlarmAddActionDialog::SelectedClass() const {
    QTreeWidgetItem* row = SelectedClassRow(List);
    if (!row) return nullptr;
    const int index = row->data(0, kClassRole).toInt();
    return index >= 0 && size_t(index) < Classes.size() ? Classes[size_t(index)] : nullptr;
}

// Works like its counterpart in the detector dialog: group rows are passed over, unsupported
// classes are found, and an unknown name gives null.
QTreeWidgetItem* TQZAlarmAddActionDialog::ClassRow(const std::string& className) const {
    for (QTreeWidgetItemIterator it(List); *it; ++it) {
        if ((*it)->data(0, kGroupRole).toBool()) continue;
        const int index = (*it)->data(0, kClassRole).toInt();
        if (index >= 0 && size_t(index) < Classes.size() &&
            Classes[size_t(index)]->GetClassName() == className)
            return *it;
    }
    return nullptr;
}

bool TQZAlarmAddActionDialog::Execute(const std::shared_ptr<TQZClientAlarmManager>& alarmManager,
                                      TGUID& actionID) {
    // The currently active modal window becomes the parent, so the dialog opens on top of the
    // editor that asked for it; without one the parent is null.
    TQZAlarmAddActionDialog dialog(QApplication::activeModalWidget());
    TQZAlarmActionClassDescriptorArray classes;
    // The classes are fetched before the dialog opens, so a failing request reaches the caller
    // without an empty list having been shown.
    alarmManager->GetActionClasses(classes);
    dialog.Fill(classes);
    if (dialog.exec() != QDialog::Accepted) return false;
    // An accepted dialog has a selected class, because its close query refuses OK without one;
    // that is why the pointer is used untested.
    const IQZAlarmActionClassDescriptorPtr chosen = dialog.SelectedClass();
    const TGUID id = CreateNewGUID();
    CreateAlarmObject(*alarmManager, aokAction,
                      CreateActionRequest(id, chosen->GetClassName(), chosen->GetClassCaption(),
                                          chosen->GetClassDescription()));
    // Assigned after the creation, so the caller's ID stays unchanged when the operator cancels or
    // the request throws.
    actionID = id;
    return true;
}

#include "moc_QZAlarmAddDialogs.cpp"
