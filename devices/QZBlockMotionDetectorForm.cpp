/*
 * Lets the user edit a block motion detector's settings by hosting the alarm configuration's page.
 * Run wraps the container's Config in a definition record, makes the page from it and blocks until
 * the dialog closes. The page's GetSettingsData gives back a record that becomes the container's
 * data. Apply writes it into the existing container while the dialog stays open, whereas OK puts
 * it into a new container for the caller. SettingsFrame is set only during Run, so ApplyClick must
 * not be called outside it.
 */
#include "devices/QZBlockMotionDetectorForm.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include "devices/QZAlarmSettingsFrames.h"
#include "devices/QZCameraDialogRun.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientDevices.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZDialogs.h"

namespace {

constexpr int kFooterHeight = 40;

} // namespace

TQZBlockMotionDetectorForm::TQZBlockMotionDetectorForm(QWidget* owner) : QDialog(owner) {
    setWindowTitle("Configure Motiondetector");
    setObjectName("BlockMotionDetectorForm");
    resize(341, 252);
    Logo = NewDialogLogo(this);
    Footer = NewDialogFooter(this, {&ApplyButton, &OkButton, &CancelButton}, {"Apply", "OK", "Cancel"});
    for (QPushButton* button : {ApplyButton, OkButton, CancelButton})
        button->setFixedWidth(100);
    OkButton->setDefault(true);
    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(false);
    for (int width : {260, 100}) {
        auto* panel = new QLabel(StatusBar);
        panel->setFixedWidth(width);
        StatusBar->addWidget(panel);
    }
    connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyClick(); });
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

IQZDataPtr TQZBlockMotionDetectorForm::BuildDefinitionRecord(TQZBaseClientCamera* camera,
                                                             const TGUID& detectorID) {
    IQZDataPtr record = CreateQZData();
    if (camera) record->SetGUID("CameraID", camera->GetCameraID());
    record->SetGUID("DetectorID", detectorID);
    IQZDataPtr data = Settings->GetData();
    if (!data) {
        data = CreateQZData();
        // Stored in the container first, since the Config made below has to land in the
        // container's own data.
        Settings->SetData(data);
    }
    // The container's own "Config" child (made empty in it when missing), so the page starts from it.
    record->SetNewQZData("Parameters")->SetQZData("Config", data->GetQZData("Config"));
    return record;
}

bool TQZBlockMotionDetectorForm::Run(TQZBaseClientCamera* camera, const TGUID& detectorID, bool readOnly,
                                     IQZMotionDetectorSettingsPtr& settings, TQZBlockMotionApply onApply) {
    OnApply = std::move(onApply);
    // Assigned through the reference, so a caller that passed null holds a container even after
    // Cancel.
    if (!settings) settings = CreateMotionDetectorSettingsOfClass(kBlockMotionDetectorClass, CreateQZData());
    Settings = settings;
    // With a camera and not read-only, both buttons work. Without a camera, EditWithoutCamera
    // enables OK alone, as there is no camera to apply to. Read-only disables both.
    const bool editable = camera && !readOnly;
    OkButton->setEnabled(editable || (EditWithoutCamera && !readOnly));
    ApplyButton->setEnabled(editable);
    DefinitionRecord = BuildDefinitionRecord(camera, detectorID);
    SettingsFrame =
        CreateAlarmDetectorMotionSettingsFrame(this, nullptr, nullptr, DefinitionRecord, readOnly, StatusBar);
    // Deletes the page on every way out of Run, by return or by exception. The destructor runs at
    // the end of the scope, after GetSettingsData has read the page, and clears SettingsFrame so
    // that the form keeps no dangling pointer.
    struct TFrameOwner {
        TQZBlockMotionDetectorForm* Form;
        ~TFrameOwner() {
            delete Form->SettingsFrame;
            Form->SettingsFrame = nullptr;
        }
    } frameOwner{this};
    SettingsFrame->SetDetectorParametersVisible(false);

    // The dialog fits the page: logo, page, footer and status bar from the top.
    const int width = SettingsFrame->width(), pageHeight = SettingsFrame->height();
    const int statusHeight = StatusBar->sizeHint().height();
    Logo->setGeometry(0, 0, width, Logo->height());
    SettingsFrame->move(0, Logo->height());
    Footer->setGeometry(0, Logo->height() + pageHeight, width, kFooterHeight);
    StatusBar->setGeometry(0, Logo->height() + pageHeight + kFooterHeight, width, statusHeight);
    setFixedSize(width, pageHeight + kFooterHeight + statusHeight + Logo->height());

    // Anything but OK leaves the caller's pointer alone, yet data already written by Apply stays
    // in the container it points to.
    if (RunDialogModal(*this) != QDialog::Accepted) return false;
    settings =
        CreateMotionDetectorSettingsOfClass(kBlockMotionDetectorClass, SettingsFrame->GetSettingsData());
    return true;
}

void TQZBlockMotionDetectorForm::ApplyClick() {
    // Qt does not support exceptions leaving a slot, so a failure is shown here and the dialog
    // stays open for another try.
    try {
        Settings->SetData(SettingsFrame->GetSettingsData());
        if (OnApply) OnApply(Settings);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

bool ConfigureBlockMotionDetectorDlgExecute(TQZBaseClientCamera* camera, const TGUID& detectorID,
                                            IQZMotionDetectorSettingsPtr& settings, bool readOnly,
                                            TQZBlockMotionApply onApply) {
    if (camera && camera->GetDeviceClass() != kQZDefaultDeviceClass)
        RaiseUnknowDeviceClass(camera->GetDeviceClass(), "ConfigureBlockMotionDetectorDlgExecute()");
    return ConfigureQuorvaneBlockMotionDetectorDlgExecute(camera, detectorID, settings, readOnly,
                                                          std::move(onApply));
}

bool ConfigureQuorvaneBlockMotionDetectorDlgExecute(TQZBaseClientCamera* camera, const TGUID& detectorID,
                                                    IQZMotionDetectorSettingsPtr& settings, bool readOnly,
                                                    TQZBlockMotionApply onApply) {
    TQZBlockMotionDetectorForm form;
    return form.Run(camera, detectorID, readOnly, settings, std::move(onApply));
}

bool ConfigureBlockMotionSettingsDlgExecute(const TGUID& detectorID, IQZMotionDetectorSettingsPtr& settings) {
    TQZBlockMotionDetectorForm form;
    form.EditWithoutCamera = true;
    return form.Run(nullptr, detectorID, false, settings, nullptr);
}

void RegisterBlockMotionDetectorDialog() {
    SetCameraDialogEntry(cdBlockMotion, [](TQZCameraDialogArgs& args) {
        IQZMotionDetectorSettingsPtr settings =
            CreateMotionDetectorSettings(args.Data ? args.Data : CreateQZData(), kBlockMotionDetectorClass);
        TQZBlockMotionApply apply;
        // The handler holds its own copy of the save function. Without one from the caller, Apply
        // only updates the container.
        if (args.Apply)
            apply = [save = args.Apply](const IQZMotionDetectorSettingsPtr& container) {
                save(container->SaveToQZData());
            };
        auto* own = dynamic_cast<TQZQuorvaneClientCamera*>(&args.Camera);
        const TGUID detectorID = own ? own->GetCurrentDetectorID() : GUID_NULL;
        const bool ok =
            ConfigureBlockMotionDetectorDlgExecute(&args.Camera, detectorID, settings, args.ReadOnly, apply);
        // Only OK replaces the caller's data; what Apply saves goes out through the handler above.
        if (ok) args.Data = settings->SaveToQZData();
        return ok;
    });
}

#include "moc_QZBlockMotionDetectorForm.cpp"
