/*
 * Shows a camera's live picture above a body for a dialog's own pages and a footer of buttons, and
 * ties the stream's life to the dialog. A derived dialog calls BuildFooter before OpenStream or
 * ApplyReadOnly, because both can reach for buttons that are null until then. RunModal and the
 * destructor both end in CloseStream, and m_streamCamera tells it whether a stream is still open.
 */
#include "devices/QZVendorCameraForm.h"

#include <QHBoxLayout>
#include <utility>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>

#include "analytics/QZVideoMonitor.h"
#include "devices/QZCameraDialogRun.h"
#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZFrameServices.h"

namespace {

constexpr const char* kStreamName = "dlg";

TQZClientCameraMgrPtr Registry() {
    return CameraDialogRegistry();
}

} // namespace

// from_chars takes a leading minus but no plus, so one plus is stepped over first. "+12" gives 12;
// "12a" stops before the end and "3000000000" is out of range, so both give nothing.
std::optional<int32_t> ParseDecimal(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    int32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (first == last || error != std::errc() || end != last) return std::nullopt;
    return value;
}

TQZVendorCameraForm::TQZVendorCameraForm(const char* caption, QWidget* owner, TQZVendorCameraFormRun run)
    : QDialog(owner), m_run(std::move(run)) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    VideoMonitor = new TQZVideoMonitor(this);
    VideoMonitor->setObjectName("VideoMonitor");
    VideoMonitor->setMinimumSize(352, 288);
    layout->addWidget(VideoMonitor, 1);
    Body = new QWidget(this);
    Body->setObjectName("Body");
    layout->addWidget(Body);
    Footer = new QWidget(this);
    Footer->setObjectName("Footer");
    layout->addWidget(Footer);
}

TQZVendorCameraForm::~TQZVendorCameraForm() {
    try {
        CloseStream();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZVendorCameraForm::BuildFooter(const char* defaultCaption, const char* okCaption) {
    auto* layout = new QHBoxLayout(Footer);
    if (defaultCaption) {
        DefaultButton = new QPushButton(defaultCaption, Footer);
        DefaultButton->setObjectName("DefaultButton");
        layout->addWidget(DefaultButton);
    }
    layout->addStretch();
    ApplyButton = new QPushButton("Apply", Footer);
    OkButton = new QPushButton(okCaption, Footer);
    CancelButton = new QPushButton("Cancel", Footer);
    ApplyButton->setObjectName("ApplyButton");
    OkButton->setObjectName("OkButton");
    CancelButton->setObjectName("CancelButton");
    for (QPushButton* button : {ApplyButton, OkButton, CancelButton})
        layout->addWidget(button);
    ApplyDialogBranding(Footer);
}

void TQZVendorCameraForm::OpenStream(TQZBaseClientCamera* camera) {
    if (!camera) {
        ApplyButton->hide();
        VideoMonitor->NoCamera = true;
        return;
    }
    if (TQZClientCameraMgrPtr registry = Registry()) {
        registry->OpenVideoStream(camera->GetSiteID(), camera->GetCameraID(), kStreamName, 0, 0,
                                  VideoMonitor->FrameHandler());
        // Set only after the open call has returned, so CloseStream does not close a stream whose
        // opening threw.
        m_streamCamera = camera;
        VideoMonitor->SetVideoStream(camera->FindVideoStream(kStreamName));
    }
}

void TQZVendorCameraForm::CloseStream() {
    VideoMonitor->ClearStream();
    // The field is emptied before the registry is called, so the destructor's second call after
    // RunModal stops at the null check.
    TQZBaseClientCamera* camera = std::exchange(m_streamCamera, nullptr);
    if (!camera) return;
    if (TQZClientCameraMgrPtr registry = Registry())
        registry->CloseVideoStream(camera->GetSiteID(), camera->GetCameraID(), kStreamName);
}

// findChildren goes through all levels below a page but leaves the page itself enabled. Disabling
// a container makes its children report disabled, so the test then skips them.
void TQZVendorCameraForm::ApplyReadOnly() {
    const std::vector<QWidget*> pages = PageList.empty() ? std::vector<QWidget*>{Body} : PageList;
    for (QWidget* page : pages)
        for (QWidget* widget : page->findChildren<QWidget*>())
            if (widget->isEnabled()) widget->setEnabled(false);
    OkButton->setEnabled(false);
    ApplyButton->setEnabled(false);
}

int TQZVendorCameraForm::RunModal() {
    // A local object closes the stream even when the modal run throws; its destructor catches,
    // since an exception leaving it would end the program.
    struct TStreamCloser {
        TQZVendorCameraForm* Form;
        ~TStreamCloser() {
            try {
                Form->CloseStream();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    } closer{this};
    return m_run.Run ? m_run.Run(*this) : exec();
}

IQZVendorFormTimerPtr TQZVendorCameraForm::CreateTimer() const {
    return m_run.Timers ? m_run.Timers() : CreateQtCallTimer(true, false);
}

#include "moc_QZVendorCameraForm.cpp"
