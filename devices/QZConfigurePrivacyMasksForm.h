#pragma once
// "Configure privacy zones": a camera's privacy zones over its live picture. Each zone is a named group of
// polygons and has a tab; zone i, tab i and group i of the drawing paper stay the same zone. The zones
// record:
// {"Zones": one child per zone in tab order, named by the zone's braced GUID, {"Name", "Masks": the group's
// polygons in virtual coordinates}}.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;
class QWidget;
class TQZBaseClientCamera;
class TQZDialogVideoStream;
class TQZPaperPoints;
class TQZVideoMonitor;

// A selected polygon's colours.
inline constexpr uint32_t kPrivacyMaskSelectedFill = 0x80A00000, kPrivacyMaskSelectedOutline = 0x80C80000;

// One zone of the dialog.
class TQZPrivacyMaskData {
  public:
    TQZPrivacyMaskData(const TGUID& id, std::string name) : ID(id), Name(std::move(name)) {}
    // A zone made in the dialog gets its ID when first asked, and keeps it for the rest of the run.
    TGUID GetID();
    TGUID ID;
    std::string Name;
};

using TQZPrivacyZonesApply = std::function<void(const IQZDataPtr& zones)>;

class TQZConfigurePrivacyMasksForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZConfigurePrivacyMasksForm(QWidget* owner = nullptr);
    ~TQZConfigurePrivacyMasksForm() override;

    // Setup, the modal run and Cleanup (on every way out). Closed with "Ok": zones := GetZones, true.
    bool Run(TQZBaseClientCamera* camera, IQZDataPtr& zones, TQZPrivacyZonesApply onApply, bool readOnly);
    void Setup(TQZBaseClientCamera* camera, const IQZDataPtr& zones, TQZPrivacyZonesApply onApply);
    void Cleanup();
    IQZDataPtr GetZones();
    void AddZone(const std::string& name, bool initial);
    void DeleteZone(int index);
    void LoadZones(const IQZDataPtr& zones);
    // A read-only dialog draws nothing and changes no zone.
    void SetReadOnly(bool readOnly);
    // "Privacy zone(N)".
    static std::string ZoneName(int number);

    // Buttons and events.
    void AddZoneClick();
    void DeleteZoneClick();
    void DeleteSelectedMaskClick();
    void ApplyClick();
    void TabSelected(int index);
    void NameEditChanged();
    void PaperGroupChange(int32_t group);
    void PaperSelect(TQZPaperPoints* figure);

    TQZVideoMonitor* VideoMonitor = nullptr;
    QLabel* Logo = nullptr;
    QLineEdit* NameEdit = nullptr;
    QTabBar* Tabs = nullptr;
    QPushButton *AddZoneButton = nullptr, *DeleteZoneButton = nullptr, *DeleteMaskButton = nullptr;
    QWidget* Footer = nullptr;
    QPushButton *ApplyButton = nullptr, *OkButton = nullptr, *CancelButton = nullptr;

    TQZBaseClientCamera* Camera = nullptr;
    TQZPrivacyZonesApply OnApply;
    std::vector<std::unique_ptr<TQZPrivacyMaskData>> ZoneList;
    bool Updating = false;
    bool ReadOnly = false;

  private:
    std::unique_ptr<TQZDialogVideoStream> m_stream;
};

// Runs the dialog (owner: the application); true when closed with "Ok", zones then the dialog's record.
bool ConfigurePrivacyMasksExecute(TQZBaseClientCamera* camera, IQZDataPtr& zones,
                                  TQZPrivacyZonesApply onApply, bool readOnly = false);
// Files the dialog for dialog code 8: the camera's stored zones in, the edited record out; read-only for a
// user without the zones right.
void RegisterPrivacyZonesDialog();
