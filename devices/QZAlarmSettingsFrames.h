#pragma once
// The settings pages of the alarm configuration as the camera dialogs host them: a page is made on a parent
// for a definition record, edits it (read-only when told) and hands back its settings record. The alarm
// configuration sits above the cameras and installs its own block motion page with
// SetAlarmDetectorMotionSettingsFrameFactory; until it does, a small stand-in page passes the stored
// configuration through and edits "ShutdownAtLowBrightness" only.
#include <functional>

#include "foundation/QZData.h"
#include "uikit/QZControlFrame.h"

class QCheckBox;
class QLabel;
class QStatusBar;

class TQZAlarmBaseSettingsFrame;
// Called by a page when the operator changed something.
using TQZAlarmFrameChange = std::function<void(TQZAlarmBaseSettingsFrame* frame)>;

class TQZAlarmBaseSettingsFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    // Raises "Cannot create frame, invalid parent." without a parent.
    TQZAlarmBaseSettingsFrame(QWidget* parent, TQZAlarmFrameChange changeCallback, QWidget* modifyDialog,
                              const IQZDataPtr& definitionRecord, bool readOnly, QStatusBar* statusBar);
    // The page's data tree; for detector pages {"Config": the configuration built from the controls}.
    virtual IQZDataPtr GetSettingsData() = 0;

    IQZDataPtr DefinitionData;
    bool ReadOnly = false;
    int ModalResult = 0;
    QStatusBar* StatusBar = nullptr;

  protected:
    TQZAlarmFrameChange m_changeCallback;
    QWidget* m_modifyDialog = nullptr;
};

// The block motion detector's page ("AlarmDetectorMotion"): the detector's configuration is read from the
// definition record's "Parameters"/"Config".
class TQZAlarmDetectorMotionSettingsFrame : public TQZAlarmBaseSettingsFrame {
    Q_OBJECT
  public:
    using TQZAlarmBaseSettingsFrame::TQZAlarmBaseSettingsFrame;
    // Shows or hides "Detector parameters:" and "Shutdown at low brightness".
    virtual void SetDetectorParametersVisible(bool visible) = 0;
};

using TQZAlarmDetectorMotionSettingsFrameFactory = std::function<TQZAlarmDetectorMotionSettingsFrame*(
    QWidget* parent, TQZAlarmFrameChange changeCallback, QWidget* modifyDialog, const IQZDataPtr& definitionRecord,
    bool readOnly, QStatusBar* statusBar)>;
// Installs the page the alarm configuration builds (empty: the stand-in again).
void SetAlarmDetectorMotionSettingsFrameFactory(TQZAlarmDetectorMotionSettingsFrameFactory factory);
// A new block motion page on the parent (owned by it).
TQZAlarmDetectorMotionSettingsFrame* CreateAlarmDetectorMotionSettingsFrame(QWidget* parent,
                                                                           TQZAlarmFrameChange changeCallback,
                                                                           QWidget* modifyDialog,
                                                                           const IQZDataPtr& definitionRecord,
                                                                           bool readOnly, QStatusBar* statusBar);

// The stand-in page: every item of the stored configuration comes back as it was, with
// "ShutdownAtLowBrightness" from its check box.
class TQZAlarmDetectorMotionStandInFrame : public TQZAlarmDetectorMotionSettingsFrame {
    Q_OBJECT
  public:
    TQZAlarmDetectorMotionStandInFrame(QWidget* parent, TQZAlarmFrameChange changeCallback, QWidget* modifyDialog,
                                       const IQZDataPtr& definitionRecord, bool readOnly, QStatusBar* statusBar);
    IQZDataPtr GetSettingsData() override;
    void SetDetectorParametersVisible(bool visible) override;

    QLabel* DetectorParameters = nullptr;
    QCheckBox* ShutdownAtLowBrightness = nullptr;

  private:
    IQZDataPtr m_config;
};
