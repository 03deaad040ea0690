#pragma once
// The frame of the two vendor motion detection dialogs (HIKvision, DynaColor): the camera's own motion
// detection settings, read with the camera's direct command "GetMotionDetector" and sent with
// "SetMotionDetector" over its live picture. The two dialogs differ in their settings tree and editor; the
// run, the "dlg" stream and the rule that only a changed tree is sent are here.
#include <QDialog>

#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"

class QLabel;
class QPushButton;
class QWidget;
class TQZBaseClientCamera;
class TQZVideoMonitor;

class TQZVendorMotionDetectorForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZVendorMotionDetectorForm(QWidget* owner = nullptr);

    // Reads the settings (with a camera), loads them, opens the "dlg" stream and runs the dialog; true when
    // it closed with "Ok", settings then := GetSettings (else nil). The stream closes on every way out.
    bool Run(TQZBaseClientCamera* camera, IQZDataPtr& settings, bool readOnly,
             const IQZSiteConnectionPtr& siteConnection);
    // A new settings tree from the controls.
    virtual IQZDataPtr GetSettings() = 0;
    // Sets the controls; nothing for nil.
    virtual void LoadSettings(const IQZDataPtr& settings) = 0;
    virtual void SetReadOnly(bool readOnly) = 0;
    // Sends the tree when it differs from the one last sent (a camera and a site connection needed).
    void SendSettings(const IQZDataPtr& tree);
    // The stored forms differ: in size, or else in their bytes.
    static bool IsNotEqualWithPrevius(const IQZDataPtr& tree, const IQZDataPtr& previous);

    // "Apply" and "Ok": SendSettings (GetSettings); "Ok" then closes with OK. A failing send is shown and the
    // dialog stays open.
    void ApplyClick();
    void OkClick();

    TQZVideoMonitor* VideoMonitor = nullptr;
    QLabel* Logo = nullptr;
    QWidget* Footer = nullptr;
    QPushButton *ApplyButton = nullptr, *OkButton = nullptr, *CancelButton = nullptr;
    IQZDataPtr LastSent;
    IQZSiteConnectionPtr SiteConnection;

  protected:
    // The camera's direct commands of the kind.
    virtual IQZDataPtr ReadMotionDetector() = 0;
    virtual void WriteMotionDetector(const IQZDataPtr& tree) = 0;
    // The kind's own start of a run (before the settings are read).
    virtual void BeginRun() {}
    // Makes the footer and connects its buttons (the derived form lays it out).
    void BuildFooter();

    TQZBaseClientCamera* m_camera = nullptr;
};
