#pragma once
// Camera profiles: named sets of camera settings (subprofiles) that "CameraManager" stores. One dialog in
// three modes: create (name and description of a profile made from one camera), load (a stored profile and
// the subprofiles to apply to cameras) and manage (edit a subprofile in its camera dialog, delete a
// profile). The camera page sends "CreateProfile" and "LoadProfile"; the manage mode sends "SetProfile"
// and "RemoveProfile" itself. A profile record is passed on as it is; only the parts named below are read.
// UI thread only.
#include <QDialog>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "comm/QZComponentCallTimeout.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "uikit/QZVirtualStringTree.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

inline constexpr int32_t kCameraProfileTimeout = kQZComponentCallTimeout;
inline constexpr const char* kReducedMonitoringCaption = "Reduced monitoring settings";

// {26797F20-DF5A-4966-BFF4-7F4EC18490E2}: the monitoring motion detector.
inline constexpr TGUID kMonitoringMotionDetectorID{
    0x26797F20, 0xDF5A, 0x4966, {0xBF, 0xF4, 0x7F, 0x4E, 0xC1, 0x84, 0x90, 0xE2}};
// {D920ADD3-361D-4F4B-85DE-2E18F98A04C0}: the recording motion detector.
inline constexpr TGUID kRecordingMotionDetectorID{
    0xD920ADD3, 0x361D, 0x4F4B, {0x85, 0xDE, 0x2E, 0x18, 0xF9, 0x8A, 0x04, 0xC0}};

enum TQZCameraProfileMode : int32_t { cpmCreate = 0, cpmLoad = 1, cpmManage = 2 };
enum TQZSubProfileEditorKind : int32_t { sekVideoAdjustment, sekBlockMotion, sekTracker, sekLPR };

// The editor of one subprofile caption: the part of the record it edits ("SubProfiles" / ...), the dialog,
// and for the motion entries the detector ID and the class a stored tree without one takes.
// A constant table: the texts are literals, the path a constant array ("" for no default class).
struct TQZSubProfileEditor {
    const char* Caption;
    std::span<const char* const> Path;
    TQZSubProfileEditorKind Kind;
    TGUID DetectorID{};
    const char* DefaultClass = "";
};
std::span<const TQZSubProfileEditor> SubProfileEditors();
// Nil for a caption without an editor.
const TQZSubProfileEditor* FindSubProfileEditor(const std::string& caption);
// Runs the editor's dialog on the part (no camera); true on OK with the edited part. The motion entries go
// through the detector settings container and come back as its stored form {"Class", "Data"}.
bool EditSubProfile(const TQZSubProfileEditor& editor, IQZDataPtr& part, const IQZSiteConnectionPtr& site);
// What a form's Edit runs on a subprofile in place of EditSubProfile; empty: EditSubProfile.
using TQZSubProfileEditProc = std::function<bool(const TQZSubProfileEditor& editor, IQZDataPtr& part,
                                                 const IQZSiteConnectionPtr& site)>;

class TQZCreateCameraProfileFrm : public QDialog {
    Q_OBJECT
  public:
    TQZCreateCameraProfileFrm(TQZCameraProfileMode mode, IQZSiteConnectionPtr site,
                              QWidget* parent = nullptr);

    TQZCameraProfileMode Mode() const { return m_mode; }
    // The records, by ProfileID, in list order.
    void SetProfiles(const IQZDataPtr& profiles);
    std::vector<IQZDataPtr> Profiles;
    IQZDataPtr FindProfile(const TGUID& profileID) const;
    TGUID SelectedProfileID{};

    // Load mode.
    void SelectProfile(int index);
    void NodeChecked(TQZVirtualStringTree* tree, PVirtualNode node);
    // The checked and mixed nodes as sub-trees named after their texts.
    IQZDataPtr CollectItems() const;

    // Manage mode.
    void SelectManagedProfile(QTreeWidgetItem* row);
    void SubProfileChosen(QTreeWidgetItem* row);
    TQZSubProfileEditProc SubProfileEditProc;
    void EditSelectedSubProfile();
    // "SetProfile": the answer replaces the record; a failure is shown and the old record stays.
    bool SaveProfile(const IQZDataPtr& record);
    void DeleteSelectedProfile();
    void ClearLists();

    // Controls, for tests.
    QStackedWidget* Pages = nullptr;
    QPushButton *OkButton = nullptr, *CancelButton = nullptr, *DeleteButton = nullptr;
    QLineEdit *NameEdit = nullptr, *DescriptionEdit = nullptr;
    QComboBox* ProfileCombo = nullptr;
    QLineEdit* SelectedDescription = nullptr;
    TQZVirtualStringTree* ItemsTree = nullptr;
    QTreeWidget* ProfileList = nullptr;
    QTreeWidget* SubProfileList = nullptr;
    QPushButton* EditButton = nullptr;
    QWidget* Footer = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void BuildCreatePage();
    void BuildLoadPage();
    void BuildManagePage();
    void AddShowNodes(PVirtualNode parent, const IQZDataPtr& show);
    void CollectNodes(PVirtualNode node, const IQZDataPtr& into) const;

    TQZCameraProfileMode m_mode;
    IQZSiteConnectionPtr m_site;
};

// Create mode: true on "Create"; the texts are returned in every case.
bool ExecuteCreateCameraProfileDialog(const IQZSiteConnectionPtr& site, std::string& name,
                                      std::string& description);
// Load mode over the "Profiles" list: true on "Apply" with the chosen profile and the items tree.
bool ExecuteLoadCameraProfileDialog(const IQZSiteConnectionPtr& site, const IQZDataPtr& profiles,
                                    TGUID& profileID, IQZDataPtr& items);
// Manage mode over the "Profiles" list.
bool ExecuteManageCameraProfilesDialog(const IQZSiteConnectionPtr& site, const IQZDataPtr& profiles);
