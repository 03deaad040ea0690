/*
 * Builds and shows the driver's about box, and supplies the header picture, footer panel and
 * centring that the configure form uses too. The constructor fills the widgets with the product's
 * own texts and pictures, then FormCreate lays the branding over them, so without a branding
 * handler the box is already complete. ShowAbout keeps the dialog on its stack and runs it
 * modally, while a timer in the same event loop serves tasks that other threads have sent to the
 * runner.
 */
#include "codec/QZCodecAboutForm.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "codec/QZCodecBranding.h"
#include "codec/QZCodecDebug.h"
#include "codec/QZInstanceMgr.h"
#include "codec/QZRunnerThread.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDrawUtils.h"

namespace {

constexpr int kAboutWidth = 415;
constexpr int kAboutHeight = 413;

// The product's own picture for the about box (400 x 300).
QPixmap ProductPicture(const QString& name) {
    // A new QPixmap starts with undefined pixels, so the gradient has to cover the whole picture
    // before anything else is drawn.
    QPixmap picture(400, 300);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 0, 300);
    gradient.setColorAt(0, QColor(0x10, 0x2A, 0x4C));
    gradient.setColorAt(1, QColor(0x02, 0x0A, 0x18));
    painter.fillRect(picture.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x01, 0xAD, 0xD0), 6));
    painter.drawRoundedRect(QRectF(130, 60, 140, 100), 12, 12);
    painter.setBrush(QColor(0x01, 0xAD, 0xD0));
    painter.drawEllipse(QPointF(200, 110), 22, 22);
    QFont font("Tahoma", 20, QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 180, 400, 40), Qt::AlignCenter, "QRV1");
    font.setPointSize(11);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(0, 225, 400, 30), Qt::AlignCenter, name);
    return picture;
}

} // namespace

QFrame* CreateCodecFooter(QWidget* form, int clientWidth, int clientHeight) {
    auto* footer = new QFrame(form);
    footer->setObjectName("Footer");
    footer->setFrameShape(QFrame::Panel);
    footer->setFrameShadow(QFrame::Raised);
    // The panel sits flush with the bottom edge: for the about box its top is 413 - 37 = 376. The
    // form owns it as its parent.
    footer->setGeometry(0, clientHeight - kCodecFooterHeight, clientWidth, kCodecFooterHeight);
    // Without this the form's own background would show through and the palette colour set below
    // would not be seen.
    footer->setAutoFillBackground(true);
    QPalette palette = footer->palette();
    palette.setColor(QPalette::Window, VCLColorToQColor(kCodecFooterColor));
    footer->setPalette(palette);
    return footer;
}

void CentreOnScreen(QWidget* form) {
    // With no primary screen the form stays where it is. Otherwise the two centres are laid on
    // each other: a free area of 1920 x 1040 at (0, 0) has its centre at (959, 519), the about box
    // at (207, 206), so the box moves to (752, 313).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        form->move(screen->availableGeometry().center() - form->rect().center());
}

QPixmap CodecHeaderPicture(int width, const QString& text) {
    QPixmap picture(width, 32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, width, 0);
    gradient.setColorAt(0, VCLColorToQColor(kCodecFooterColor));
    gradient.setColorAt(1, QColor(0x10, 0x2A, 0x4C));
    painter.fillRect(picture.rect(), gradient);
    QFont font("Tahoma", 10, QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(10, 0, width - 20, 32), Qt::AlignVCenter | Qt::AlignLeft, text);
    return picture;
}

TCodecAboutForm::TCodecAboutForm(QWidget* parent) : QDialog(parent) {
    setObjectName("CodecAboutForm");
    setWindowTitle("About Quorvane Video Codec");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(kAboutWidth, kAboutHeight);
    setFont(QFont("Tahoma", 8));

    m_headerImage = new QLabel(this);
    m_headerImage->setObjectName("HeaderImage");
    m_headerImage->setPixmap(CodecHeaderPicture(kAboutWidth, "Quorvane Video Codec"));
    m_headerImage->setGeometry(0, 0, kAboutWidth, 32);

    m_aboutBevel = new QFrame(this);
    m_aboutBevel->setObjectName("AboutBevel");
    m_aboutBevel->setFrameShape(QFrame::Box);
    m_aboutBevel->setFrameShadow(QFrame::Sunken);
    // One pixel larger than the picture on each side: the picture below starts at (8, 40) and
    // measures 400 x 300, so the frame line stays visible around it.
    m_aboutBevel->setGeometry(7, 39, 402, 302);

    m_aboutImage = new QLabel(this);
    m_aboutImage->setObjectName("AboutImage");
    m_aboutImage->setGeometry(8, 40, 400, 300);
    m_aboutImage->setAlignment(Qt::AlignCenter);
    m_aboutImage->setPixmap(ProductPicture("Quorvane Video Codec"));

    m_aboutLabel = new QLabel("Quorvane Video Codec", this);
    m_aboutLabel->setObjectName("AboutLabel");
    m_aboutLabel->setGeometry(8, 344, 402, 30);
    m_aboutLabel->setAlignment(Qt::AlignCenter);
    QFont bold = font();
    bold.setBold(true);
    m_aboutLabel->setFont(bold);

    m_footer = CreateCodecFooter(this, kAboutWidth, kAboutHeight);
    m_closeButton = new QPushButton("Close", m_footer);
    m_closeButton->setObjectName("CloseButton");
    // Coordinates count from the footer, which is the button's parent: (415 - 75) / 2 = 170
    // centres it across the panel.
    m_closeButton->setGeometry((kAboutWidth - 75) / 2, 6, 75, 25);
    m_closeButton->setDefault(true);
    m_closeButton->setAutoDefault(true);
    connect(m_closeButton, &QPushButton::clicked, this, [this] { done(1); });

    // Has to come after all widgets are made, because it works on the header, footer, picture and
    // label without checking them for null.
    FormCreate();
    CentreOnScreen(this);
}

void TCodecAboutForm::FormCreate() {
    const TQZClientOEMHandler* branding = CodecBranding();
    if (!branding) return;
    std::string company;
    branding->GetText("CompanyName", company);
    const QString product = QString::fromStdString(CodecProductName(company));
    // Emptied first so that the null test below can tell whether the branding supplied a header
    // picture; with the default picture still in place, the branded product name would never be
    // drawn.
    m_headerImage->clear();
    branding->ApplyDialogBranding(m_footer, m_headerImage);
    // The product's own pictures name the branded product where the branding has none of its own.
    if (m_headerImage->pixmap().isNull()) m_headerImage->setPixmap(CodecHeaderPicture(kAboutWidth, product));
    // A branding without a company name keeps the caption and label from the constructor;
    // CodecProductName then gives the default name for the pictures as well.
    if (!company.empty()) setWindowTitle(QString::fromStdString(CodecAboutCaption(company)));
    m_aboutImage->setPixmap(ProductPicture(product));
    // Comes after the drawn picture so that a logo from the branding replaces it and not the other
    // way round.
    branding->AssignPicture(m_aboutImage, "CompanyLogoSmall");
    if (!company.empty()) m_aboutLabel->setText(product);
}

void ShowAbout() {
    try {
        if (!CodecOwnsGui()) return;
        TQZInstanceMgr* instanceMgr = GetInstanceMgr();
        TQZRunnerThread* runner = instanceMgr ? &instanceMgr->Runner() : nullptr;
        // Widgets may be used only on the GUI thread, so a call from another thread returns
        // without showing anything. With no instance manager there is no runner to compare with,
        // and the box is shown without serving tasks.
        if (runner && !runner->IsRunnerThread()) return;
        TCodecAboutForm form;
        // While the box is up, host threads that wait on the runner (a frame to render, an open, a close)
        // are served from its modal loop, as a window's sent messages are.
        QTimer serve;
        serve.setInterval(int(RunnerEventInterval().count()));
        // The raw runner pointer is used only while the timer exists, and the timer ends with this
        // scope, right after the modal loop.
        if (runner) QObject::connect(&serve, &QTimer::timeout, [runner] { runner->ServeSentTasks(); });
        serve.start();
        form.exec();
    } catch (const std::exception& e) {
        // A standard exception ends here as a line of debugger output, so the caller doesn't learn
        // that the box failed.
        OutputDebugString("Error in ShowAbout: " + std::string(e.what()));
    }
}

#include "moc_QZCodecAboutForm.cpp"
