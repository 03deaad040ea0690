/*
 * Runs the modal tracker configuration dialog and hands its result back to the caller or to the
 * table of camera dialogs. The form brings logo, footer and buttons; the settings frame is put in
 * for each run and edits a copy of the data. Apply writes the edited tree into the container it
 * was given and calls the apply handler, while OK replaces the caller's container with a new one.
 * The registered entry wraps this run: stored record to container before it, container to record
 * after it.
 */
#include "devices/QZConfigureTrackerDlg.h"

#include <QHBoxLayout>
#include <utility>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientDevices.h"
#include "devices/QZTrackerSettingsFrame.h"
#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"

namespace {
constexpr const char* kTrackerClass = "Tracker";
} // namespace

TQZConfigureTrackerForm::TQZConfigureTrackerForm(QWidget* owner) : QDialog(owner) {
    setWindowTitle("Configure Tracker");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    LogoImage = new QLabel(this);
    LogoImage->setObjectName("LogoImage");
    layout->addWidget(LogoImage);
    Footer = new QWidget(this);
    Footer->setObjectName("Footer");
    auto* footerLayout = new QHBoxLayout(Footer);
    RestoreDefaultsButton = new QPushButton("Restore Defaults", Footer);
    ApplyButton = new QPushButton("Apply", Footer);
    OKButton = new QPushButton("OK", Footer);
    CancelButton = new QPushButton("Cancel", Footer);
    OKButton->setDefault(true);
    footerLayout->addWidget(RestoreDefaultsButton);
    footerLayout->addStretch();
    for (QPushButton* button : {ApplyButton, OKButton, CancelButton})
        footerLayout->addWidget(button);
    layout->addWidget(Footer);
    ApplyDialogBranding(Footer);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ApplyButton, &QPushButton::clicked, this, [this] { ApplyClick(); });
    connect(RestoreDefaultsButton, &QPushButton::clicked, this, [this] { RestoreDefaultsClick(); });
}

// SetData comes before OnApply because the handler gets the container and saves its tree from
// there. Without a container the click does nothing.
void TQZConfigureTrackerForm::ApplyClick() {
    if (!Frame || !Settings) return;
    Settings->SetData(Frame->SaveToQZData());
    if (OnApply) OnApply(Settings);
}

// After a "Yes" this resets the frame alone. No container is written here, so the defaults reach
// the caller through a later Apply or OK.
void TQZConfigureTrackerForm::RestoreDefaultsClick() {
    if (Frame && Confirm("Are you sure to restore defaults ?", mbNo, mbYesNo, mrYes))
        Frame->RestoreDefaults();
}

bool ConfigureQuorvaneTrackerExecute(TQZBaseClientCamera* camera, IQZMotionDetectorSettingsPtr& settings,
                                     IQZSiteConnectionPtr context, bool readOnly,
                                     TQZTrackerApplyEvent onApply, const TQZConfigureTrackerRun& run) {
    // The frame edits a copy: the caller's tree changes only through "Apply" or OK.
    IQZDataPtr data = CreateQZData();
    if (settings && settings->GetData()) data->Assign(settings->GetData());
    TQZConfigureTrackerForm form;
    // Without a camera there is nothing to apply to, and the configuration goes back through OK
    // alone.
    form.ApplyButton->setVisible(camera != nullptr);
    form.Settings = settings;
    form.OnApply = std::move(onApply);
    form.Frame = new TQZTrackerSettingsFrame(&form, readOnly, std::move(context), camera, data, run.Wait);
    form.Frame->setObjectName("TrackerSettingsFrame");
    // The constructor put the logo at index 0 and the footer at 1, so index 1 places the frame
    // between them. Stretch 1 gives it the extra height when the dialog grows.
    static_cast<QVBoxLayout*>(form.layout())->insertWidget(1, form.Frame, 1);
    form.Frame->adjustSize();
    form.resize(form.Frame->sizeHint().width(), form.Frame->sizeHint().height() +
                                                    form.Footer->sizeHint().height() +
                                                    form.LogoImage->sizeHint().height());
    const bool ok = (run.Run ? run.Run(form) : form.exec()) == QDialog::Accepted;
    // The tree has to be saved before the return: the frame is a child of the local form and is
    // destroyed with it.
    if (ok) settings = CreateMotionDetectorSettingsOfClass(kTrackerClass, form.Frame->SaveToQZData());
    return ok;
}

bool ConfigureTrackerExecute(TQZBaseClientCamera* camera, IQZMotionDetectorSettingsPtr& settings,
                             IQZSiteConnectionPtr context, bool readOnly, TQZTrackerApplyEvent onApply,
                             const TQZConfigureTrackerRun& run) {
    if (camera && camera->GetDeviceClass() != kQZDefaultDeviceClass)
        RaiseUnknownDeviceClass(camera->GetDeviceClass(), "ConfigureTrackerExecute()");
    return ConfigureQuorvaneTrackerExecute(camera, settings, std::move(context), readOnly, std::move(onApply),
                                           run);
}

void RegisterConfigureTrackerDialog(TQZConfigureTrackerRun run) {
    SetCameraDialogEntry(cdTracker, [run = std::move(run)](TQZCameraDialogArgs& args) {
        // The camera's stored form {"Class", "Data"} becomes the container the dialog edits.
        IQZDataPtr record = args.Data ? args.Data : CreateQZData();
        IQZMotionDetectorSettingsPtr settings = CreateMotionDetectorSettings(record, kTrackerClass);
        TQZTrackerApplyEvent onApply;
        // Without an apply handler in the arguments onApply stays empty, and ApplyClick then just
        // updates the container.
        if (args.Apply)
            onApply = [apply = args.Apply](const IQZMotionDetectorSettingsPtr& applied) {
                apply(applied->SaveToQZData());
            };
        const bool ok = ConfigureTrackerExecute(&args.Camera, settings, args.Host, args.ReadOnly,
                                                std::move(onApply), run);
        // After a Cancel args.Data stays as it came in.
        if (ok) args.Data = settings->SaveToQZData();
        return ok;
    });
}

#include "moc_QZConfigureTrackerDlg.cpp"
