/*
 * Runs a motion detector dialog from reading the camera's settings to handing back the edited
 * tree. Run resets the state and loads the controls; Apply and Ok then pass GetSettings to
 * SendSettings, which compares with LastSent before writing. A derived form must have called
 * BuildFooter and made VideoMonitor before Run uses them.
 */
#include "devices/QZVendorMotionDetectorForm.h"

#include <QPushButton>

#include "analytics/QZVideoMonitor.h"
#include "devices/QZCameraDialogRun.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZDialogs.h"

TQZVendorMotionDetectorForm::TQZVendorMotionDetectorForm(QWidget* owner) : QDialog(owner) {
    setWindowTitle("Configure motion detector");
}

void TQZVendorMotionDetectorForm::BuildFooter() {
    Footer = NewDialogFooter(this, {&ApplyButton, &OkButton, &CancelButton}, {"Apply", "Ok", "Cancel"});
    OkButton->setDefault(true);
    connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyClick(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

bool TQZVendorMotionDetectorForm::Run(TQZBaseClientCamera* camera, IQZDataPtr& settings, bool readOnly,
                                      const IQZSiteConnectionPtr& siteConnection) {
    settings = nullptr;
    m_camera = camera;
    // Starts as an empty tree, not as the settings read below, so the first Apply is measured
    // against nothing sent and not against the camera's values.
    LastSent = CreateQZData();
    SiteConnection = siteConnection;
    BeginRun();
    if (camera) settings = ReadMotionDetector();
    LoadSettings(settings);
    SetReadOnly(readOnly);
    if (!camera) {
        ApplyButton->hide();
        VideoMonitor->NoCamera = true;
    }
    TQZDialogVideoStream stream(camera, VideoMonitor);
    const bool ok = RunDialogModal(*this) == QDialog::Accepted;
    settings = ok ? GetSettings() : nullptr;
    return ok;
}

bool TQZVendorMotionDetectorForm::IsNotEqualWithPrevius(const IQZDataPtr& tree, const IQZDataPtr& previous) {
    return SettingsTreeChanged(tree, previous);
}

void TQZVendorMotionDetectorForm::SendSettings(const IQZDataPtr& tree) {
    if (!m_camera || !SiteConnection || !IsNotEqualWithPrevius(tree, LastSent)) return;
    WriteMotionDetector(tree);
    // Reached only when the write did not throw; after a failure LastSent keeps the old tree and
    // the next click sends again.
    LastSent = tree;
}

void TQZVendorMotionDetectorForm::ApplyClick() {
    try {
        SendSettings(GetSettings());
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZVendorMotionDetectorForm::OkClick() {
    try {
        SendSettings(GetSettings());
    } catch (const std::exception& e) {
        // Returning here skips accept, so the edits stay on screen for another try.
        ShowException(e);
        return;
    }
    accept();
}

#include "moc_QZVendorMotionDetectorForm.cpp"
