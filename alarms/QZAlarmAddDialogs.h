#pragma once
// Choosing what to create on the alarm list pages: the new-detector wizard (location, device, detector class
// and, for server detectors of cameras, the camera) and the new-action dialog (action classes by category).
// On OK each creates the object with its Create procedure and returns the new ID. UI thread only.
#include <memory>
#include <string>

#include "foundation/QZExceptions.h"
#include "foundation/QZGuid.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "uikit/QZDialogCommunicator.h"

class IQZSiteConnection;
using IQZSiteConnectionPtr = std::shared_ptr<IQZSiteConnection>;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TQZClientAlarmManager;

// The wizard's own errors.
QZ_EXCEPTION_CLASS(TQZAlarmAddDetector, QZException)

// The wizard: a stack of four pages with the buttons "To &Start Page", "To &Last Page", "< &Back", "&Next >",
// "&Finish", "Cancel" and "&Help".
class TQZAlarmAddDetectorDialog : public TQZDialogForm {
    Q_OBJECT
  public:
    enum TPage { LocationTypePage, SubDevicesPage, DetectorListPage, CameraListPage };

    explicit TQZAlarmAddDetectorDialog(QWidget* parent = nullptr);

    // Runs the wizard; true with the new detector's ID when it was created (an error of "CreateDetector"
    // reaches the caller).
    bool Execute(const IQZSiteConnectionPtr& siteConnection, TGUID& detectorID);
    // Fills the first page (the steps of Execute before the wizard runs).
    void Start(const IQZSiteConnectionPtr& siteConnection);
    // The page moves; an error is shown and the wizard stays where it was.
    void Next();
    void Back();
    // "CreateDetector" for the chosen class, device and camera; the new ID.
    TGUID CreateDetector();

    // EQZClientAlarmManager "Invalid detector location." without a selected type row.
    TQZAlarmDetectorLocationType LocationType() const;
    TPage CurrentPage() const;
    // The class descriptor of the selected class row; nil when none.
    IQZAlarmDetectorClassDescriptorPtr SelectedClass() const;
    // The row of a class; nullptr when it is not listed.
    QTreeWidgetItem* ClassRow(const std::string& className) const;
    // Builds the class list (TQZAlarmAddDetector "You have to select a subdevice for the new detector." on
    // board without a selected device).
    void BuildClassList();

    IQZSiteConnectionPtr SiteConnection;
    TQZAlarmDetectorClassDescriptorArray Classes;
    bool CameraPageEnabled = true;

    QLabel* HeaderImage = nullptr;
    QLabel* TitleLabel = nullptr;
    QLabel* SubtitleLabel = nullptr;
    QStackedWidget* Pages = nullptr;
    QTreeWidget* TypeList = nullptr;
    QLabel* TypeDescription = nullptr;
    QTreeWidget* DevicesList = nullptr;
    QTreeWidget* ClassesList = nullptr;
    QTreeWidget* CamerasList = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* ToStartButton = nullptr;
    QPushButton* ToLastButton = nullptr;
    QPushButton* BackButton = nullptr;
    QPushButton* NextButton = nullptr;
    QPushButton* FinishButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;

  private:
    std::shared_ptr<TQZClientAlarmManager> AlarmManager();
    void ShowPage(TPage page);
    void UpdateButtons();
    void ClassSelectionChanged();
    void FillDevices();
    void FillCameras();
    bool ChosenClassNeedsCamera() const;

    TPage m_lastReached = LocationTypePage;
};

// The new-action dialog: the six category rows and the action classes under them; unsupported classes (no
// settings page registered) are listed disabled.
class TQZAlarmAddActionDialog : public TQZDialogForm {
    Q_OBJECT
  public:
    explicit TQZAlarmAddActionDialog(QWidget* parent = nullptr);

    // True with the new action's ID when it was created.
    static bool Execute(const std::shared_ptr<TQZClientAlarmManager>& alarmManager, TGUID& actionID);
    void Fill(const TQZAlarmActionClassDescriptorArray& classes);
    IQZAlarmActionClassDescriptorPtr SelectedClass() const;
    QTreeWidgetItem* ClassRow(const std::string& className) const;

    TQZAlarmActionClassDescriptorArray Classes;
    QLabel* HeaderImage = nullptr;
    QTreeWidget* List = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
};
