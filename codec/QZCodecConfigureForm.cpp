/*
 * Runs the configure form, its tray icon and the popup menu behind that icon. The constructor
 * builds the form with the product's own look, and FormCreate then makes the popup manager and
 * brands the header and footer. A tray click passes through TrayIconClick to the runner and on to
 * ShowPopup, which rebuilds the menu from the instance's present state each time. The instance may
 * be null, and the form uses it without deleting it.
 */
#include "codec/QZCodecConfigureForm.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include "codec/QZCodecAboutForm.h"
#include "codec/QZCodecBranding.h"
#include "codec/QZCodecDebug.h"
#include "codec/QZCodecInstance.h"
#include "codec/QZInstanceMgr.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDrawUtils.h"

namespace {

constexpr int kConfigureWidth = 311;
constexpr int kConfigureHeight = 354;

} // namespace

QIcon CodecProductIcon() {
    QPixmap picture(32, 32);
    // Needed because a new pixmap's pixels are undefined, and the area outside the rounded
    // rectangle has to stay see-through.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(VCLColorToQColor(kCodecFooterColor), 3));
    painter.setBrush(QColor(0x10, 0x2A, 0x4C));
    // The 3 pixel pen is centred on the outline, so the half values give whole pixel edges: the
    // left line covers 1 to 4 and the right one, at 29.5, covers 28 to 31, inside the 32 pixel
    // picture.
    painter.drawRoundedRect(QRectF(2.5, 6.5, 27, 19), 4, 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(VCLColorToQColor(kCodecFooterColor));
    painter.drawEllipse(QPointF(16, 16), 5, 5);
    return QIcon(picture);
}

TQZCodecConfigureForm::TQZCodecConfigureForm(TQZCodecInstance* instance) : m_instance(instance) {
    setObjectName("QZCodecConfigureForm");
    setWindowTitle("Configure Quorvane Video Codec");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(kConfigureWidth, kConfigureHeight);
    setFont(QFont("Tahoma", 8));

    m_headerImage = new QLabel(this);
    m_headerImage->setObjectName("HeaderImage");
    m_headerImage->setPixmap(CodecHeaderPicture(kConfigureWidth, "Quorvane Video Codec"));
    m_headerImage->setGeometry(0, 0, kConfigureWidth, 32);

    m_directXOwner = new QFrame(this);
    m_directXOwner->setObjectName("DirectXOwner");
    m_directXOwner->setGeometry(8, 38, 295, 235);
    // A child hidden explicitly stays hidden when the form itself is shown.
    m_directXOwner->hide();

    m_footer = CreateCodecFooter(this, kConfigureWidth, kConfigureHeight);
    m_okButton = new QPushButton("Ok", m_footer);
    m_okButton->setObjectName("OkButton");
    // Each button takes 75 pixels plus a gap of 8, hence 83: Ok starts at 311 - 166 = 145 and ends
    // at 220, Cancel runs from 228 to 303, which leaves 8 at the right edge.
    m_okButton->setGeometry(kConfigureWidth - 2 * 83, 6, 75, 25);
    m_cancelButton = new QPushButton("Cancel", m_footer);
    m_cancelButton->setObjectName("CancelButton");
    m_cancelButton->setGeometry(kConfigureWidth - 83, 6, 75, 25);
    m_cancelButton->setDefault(true);
    // Both buttons only hide the form.
    connect(m_okButton, &QPushButton::clicked, this, [this] {
        // Tells Ok (1) from Cancel (2). It is stored before hiding, so the result is already there
        // for whatever reacts to the form going away.
        setResult(1);
        hide();
    });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        setResult(2);
        hide();
    });

    m_ownIcon = CodecProductIcon();
    setWindowIcon(m_ownIcon);

    m_popupActionBar = new QMenu(this);
    m_popupActionBar->setObjectName("PopupActionBar");
    // The menu has to exist by now, since the popup manager is built on it.
    FormCreate();
    CentreOnScreen(this);
}

TQZCodecConfigureForm::~TQZCodecConfigureForm() {
    HideTrayIcon();
    // The menu is still alive here. It is a child widget, deleted only by the base class
    // destructor, after m_popupManager and the other members are gone.
    if (m_popupManager) m_popupManager->Clear();
}

void TQZCodecConfigureForm::FormCreate() {
    m_popupManager = std::make_unique<TQZPopUpManager>(m_popupActionBar);
    if (const TQZClientOEMHandler* branding = CodecBranding()) {
        std::string company;
        branding->GetText("CompanyName", company);
        // The picture is cleared so that a null pixmap afterwards means the branding brought no
        // header of its own, and one with the product name is drawn.
        m_headerImage->clear();
        branding->ApplyDialogBranding(m_footer, m_headerImage);
        if (m_headerImage->pixmap().isNull())
            m_headerImage->setPixmap(
                CodecHeaderPicture(kConfigureWidth, QString::fromStdString(CodecProductName(company))));
    }
}

void TQZCodecConfigureForm::ShowTrayIcon() {
    if (!m_trayIcon) {
        // Made at the first activation only: most instances never show one.
        m_trayIcon = new QSystemTrayIcon(m_ownIcon, this);
        m_trayIcon->setObjectName("TrayIcon");
        m_trayIcon->setToolTip("Quorvane Video Codec");
        connect(m_trayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Opens the menu on a plain click and on a context request; other reasons,
                    // such as a double or middle click, are ignored.
                    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                        TrayIconClick();
                });
    }
    // Icon and hint are worked out again at each call, starting from the product's own icon, which
    // stays when the branding has none or an empty one.
    QIcon icon = m_ownIcon;
    std::string company;
    if (const TQZClientOEMHandler* branding = CodecBranding()) {
        if (const QIcon* own = branding->GetIcon("CompanyIcon"); own && !own->isNull()) icon = *own;
        branding->GetText("CompanyName", company);
    }
    m_trayIcon->setIcon(icon);
    if (!company.empty()) m_trayIcon->setToolTip(QString::fromStdString(CodecProductName(company)));
    // Records that the icon was asked for, not that it can be seen: it is set even when there is
    // no tray.
    m_trayActive = true;
    // No tray host (a plain X server, the offscreen platform) is no error: the popup still works through
    // ShowInstancePopup.
    if (QSystemTrayIcon::isSystemTrayAvailable()) m_trayIcon->show();
}

void TQZCodecConfigureForm::HideTrayIcon() {
    m_trayActive = false;
    // The icon object is kept, so a later ShowTrayIcon reuses it and its click connection.
    if (m_trayIcon) m_trayIcon->hide();
}

void TQZCodecConfigureForm::TrayIconClick() {
    // The pointer position is taken before the work goes to the runner, so the menu opens where
    // the click was. The lambda refers to this local variable and therefore must have run before
    // the function returns.
    const QPoint at = QCursor::pos();
    if (TQZInstanceMgr* instanceMgr = GetInstanceMgr())
        instanceMgr->RunOnRunner([&] { ShowPopup(at.x(), at.y()); });
}

void TQZCodecConfigureForm::ShowPopup(int x, int y) {
    // Without this each click would add the same entries to the menu again.
    m_popupManager->Clear();
    // The check mark means that the label is hidden; with no instance the entry is unchecked and
    // its click does nothing.
    m_popupManager->AddItem("", CreateQZPopUpItem(
                                    "Hide Label", 0, m_instance && !m_instance->ShowLabel(),
                                    [this](const IQZPopUpItemPtr& item) { HideLabelClick(item); }, nullptr));
    m_popupManager->AddItem(
        "", CreateQZPopUpItem(
                "About", 1, false, [this](const IQZPopUpItemPtr&) { AboutActionExecute(); }, nullptr));
    // The instance adds its own entries after the two fixed ones.
    if (m_instance) m_instance->BuildPopup(*m_popupManager, "");
    m_popupManager->Popup(x, y);
}

void TQZCodecConfigureForm::HideLabelClick(const IQZPopUpItemPtr& item) {
    if (!m_instance) return;
    m_instance->SetShowLabel(!m_instance->ShowLabel());
    // Read back after the change: if the label was shown, SetShowLabel(false) was called and the
    // entry becomes checked, provided the instance took the new value.
    if (item) item->SetChecked(!m_instance->ShowLabel());
}

void TQZCodecConfigureForm::AboutActionExecute() {
    // Shown once the menu's click has returned: the instance (and this form with it) may end while the box
    // is up.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { ShowAbout(); });
}

std::unique_ptr<TQZCodecConfigureForm> CreateConfigureForm(TQZCodecInstance* instance) {
    return std::make_unique<TQZCodecConfigureForm>(instance);
}

#include "moc_QZCodecConfigureForm.cpp"
