/*
 * Opens a Bosch camera's configuration page in the web browser while a small dialog stays up. The
 * camera's host is checked and made into an http address first, then Navigate hands that address
 * to the shell, and only afterwards does the dialog run, by exec or by the runner the camera
 * supplies. Nothing comes back from the page to this code.
 */
#include "devices/QZBoschConfigDialog.h"

#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "devices/QZClientCameras.h"
#include "foundation/QZShellUtils.h"
#include "foundation/QZSysUtils.h"
#include "uikit/QZFrameServices.h"

namespace {

// A plain host: letters, digits, '.', '-' and '_' (IPv4 addresses and host names), nothing that could carry
// credentials, a port, a path or a second address.
bool IsPlainHost(const std::string& host) {
    // The whole text has to be a bare host: cam-01 passes, while cam:8080 fails at the colon, as
    // an IPv6 address would. A leading dash or dot is refused too.
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
    for (const char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

} // namespace

TQZBoschConfigDialog::TQZBoschConfigDialog(QWidget* owner) : QDialog(owner) {
    setObjectName("BoschConfigDialog");
    setWindowTitle("Bosch Camera Configuration");
    resize(640, 200);
    auto* layout = new QVBoxLayout(this);
    auto* header = new QLabel(this);
    header->setObjectName("HeaderImage");
    layout->addWidget(header);
    auto* browser = new QLabel("The camera's configuration page opens in the web browser.", this);
    browser->setObjectName("Browser");
    browser->setAlignment(Qt::AlignCenter);
    layout->addWidget(browser, 1);
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName("StatusBar");
    m_statusBar->setSizeGripEnabled(false);
    layout->addWidget(m_statusBar);
    auto* footer = new QWidget(this);
    footer->setObjectName("Footer");
    footer->setAutoFillBackground(true);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->addStretch();
    auto* ok = new QPushButton("OK", footer);
    ok->setObjectName("OKButton");
    ok->setDefault(true);
    footerLayout->addWidget(ok);
    layout->addWidget(footer);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ApplyDialogBranding(footer);
    if (owner) move(owner->geometry().center() - rect().center());
}

void TQZBoschConfigDialog::Navigate(const std::string& address) {
    m_statusBar->showMessage(QString::fromStdString(address));
    ExecuteApp(address, "open", "", "", SW_SHOWNORMAL);
}

std::string BoschConfigAddress(const std::string& host) {
    // For a camera this throws before any dialog is made, since the address is an argument of
    // ShowBoschConfigDialog.
    if (!IsPlainHost(host)) throw EQZSysUtils("Invalid IP address.");
    return "http://" + host;
}

void ShowBoschConfigDialog(const std::string& address, const TQZBoschConfigDialogRunner& runner) {
    TQZBoschConfigDialog dialog;
    // Navigate comes before the modal loop; after exec, the browser would open only once the
    // dialog was closed.
    dialog.Navigate(address);
    if (runner)
        runner(dialog);
    else
        dialog.exec();
}

// The result is true whether or not a page was opened: a null camera or one of another class fails
// the cast and nothing is shown.
bool SetBoschVideoAdjustmentDlgExecute(TQZBaseClientCamera* camera) {
    // The login name and password stay with the camera: the user logs in on the page itself.
    if (auto* bosch = dynamic_cast<TQZBoschClientCamera*>(camera))
        ShowBoschConfigDialog(BoschConfigAddress(camera->GetIPAddress()), bosch->ConfigDialogRunner);
    return true;
}

bool SetBoschVideoAdjustmentDlgExecute(const TQZBaseClientCameraPtr& camera) {
    return SetBoschVideoAdjustmentDlgExecute(camera.get());
}

#include "moc_QZBoschConfigDialog.cpp"
