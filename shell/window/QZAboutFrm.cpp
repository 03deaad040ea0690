/*
 * Builds the About window from three ini texts and the installed branding, and turns clicks on two
 * of its edits into links. Execute is the usual way in: it loads the texts, creates the dialog on
 * the stack and blocks until it is closed. The link edits are plain read-only edits; the dialog
 * filters their events to do the hover colour and the click. A click goes through SupportClick or
 * WebClick, which add the scheme, to Open, which uses the caller's function if there is one and
 * the desktop otherwise.
 */
#include "shell/window/QZAboutFrm.h"

#include <QCoreApplication>
#include <utility>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>
#include <filesystem>

#include "foundation/QZDebugLog.h"
#include "foundation/QZThreadPool.h"
#include "shell/program/QZClientMain.h"
#include "video/QZClientOEMHandler.h"

namespace {
// Read-only rather than disabled, so the text can still be selected and copied. The link flag
// changes only the mouse cursor; the click itself is handled in the dialog's eventFilter.
QLineEdit* InfoEdit(const std::string& text, bool link) {
    auto* edit = new QLineEdit(QString::fromStdString(text));
    edit->setReadOnly(true);
    edit->setFrame(false);
    edit->setAlignment(Qt::AlignCenter);
    edit->setFont(QFont("Tahoma", 10));
    edit->setStyleSheet("QLineEdit { color: white; background: rgb(150, 150, 150); }");
    if (link) edit->setCursor(Qt::PointingHandCursor);
    return edit;
}
} // namespace

TQZAboutTexts LoadAboutTexts(const std::string& iniFileName) {
    TQZAboutTexts texts;
    std::error_code error;
    // With the error_code argument exists() reports a failed check as false instead of throwing,
    // so an unreadable path gives empty texts like a missing file.
    if (iniFileName.empty() || !std::filesystem::exists(iniFileName, error)) return texts;
    QSettings ini(QString::fromStdString(iniFileName), QSettings::IniFormat);
    texts.Address = ini.value("About/Address").toString().toStdString();
    texts.Support = ini.value("About/Support").toString().toStdString();
    texts.Web = ini.value("About/Web").toString().toStdString();
    return texts;
}

TQZAboutForm::TQZAboutForm(const TQZAboutTexts& texts, TQZAboutOpenProc open, QWidget* parent)
    : QDialog(parent), m_open(std::move(open)) {
    setWindowTitle("About");
    setFixedSize(337, 428);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The widgets are created without a parent; adding them to the layout makes them children of
    // the dialog, or of Footer for the button, which then delete them.
    HeaderImage = new QLabel;
    HeaderImage->setFixedHeight(32);
    layout->addWidget(HeaderImage);
    Logo = new QLabel;
    Logo->setFixedSize(320, 160);
    Logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(Logo, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel("   Information   "));
    AddressEdit = InfoEdit(texts.Address, false);
    SupportEdit = InfoEdit(texts.Support, true);
    WebEdit = InfoEdit(texts.Web, true);
    const std::pair<const char*, QLineEdit*> rows[] = {
        {"Address:", AddressEdit}, {"Support:", SupportEdit}, {"Web:", WebEdit}};
    for (const auto& [caption, edit] : rows) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(8, 0, 8, 0);
        row->addWidget(new QLabel(caption));
        row->addWidget(edit, 1);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    Footer = new QWidget;
    auto* footerLayout = new QHBoxLayout(Footer);
    footerLayout->addStretch(1);
    CloseButton = new QPushButton("Close");
    CloseButton->setDefault(true);
    footerLayout->addWidget(CloseButton);
    layout->addWidget(Footer);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    // Only the two link edits are filtered; the address edit keeps QLineEdit's own behaviour.
    SupportEdit->installEventFilter(this);
    WebEdit->installEventFilter(this);
    try {
        // Comes after Footer, HeaderImage and Logo exist, since the branding is applied to them.
        TQZClientOEMHandler* branding = QZClientOEMHandler();
        branding->AssignPicture(Logo, "CompanyLogoSmall");
        branding->ApplyDialogBranding(Footer, HeaderImage);
    } catch (const std::exception& e) {
        DebugPrintProcException(e); // no branding: the plain window
    }
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
    // Otherwise the focus would start in the first edit, which comes before the button in the tab
    // order.
    CloseButton->setFocus();
}

void TQZAboutForm::Execute() {
    TQZAboutForm form(
        LoadAboutTexts(ProgramIniFileName(QCoreApplication::applicationFilePath().toStdString())));
    // exec() runs its own event loop and returns after Close, so the stack object outlives all use
    // of the window.
    form.exec();
}

void TQZAboutForm::Open(const std::string& url) {
    if (m_open)
        m_open(url);
    else
        AsyncExecuteApp(url, "open", "", 1, "");
}

void TQZAboutForm::SupportClick() {
    const std::string text = SupportEdit->text().toStdString();
    if (!text.empty()) Open("mailto:" + text);
}

void TQZAboutForm::WebClick() {
    const std::string text = WebEdit->text().toStdString();
    // The prefix is put in front of whatever the edit holds, so the ini value has to be given
    // without a scheme.
    if (!text.empty()) Open("http://" + text);
}

bool TQZAboutForm::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit || (edit != SupportEdit && edit != WebEdit)) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
        // The remembered colour comes back on leaving.
        edit->setProperty("qzSavedStyle", edit->styleSheet());
        edit->setStyleSheet("QLineEdit { color: blue; background: rgb(150, 150, 150); }");
        break;
    case QEvent::Leave:
        edit->setStyleSheet(edit->property("qzSavedStyle").toString());
        break;
    case QEvent::MouseButtonRelease:
        if (edit == SupportEdit)
            SupportClick();
        else
            WebClick();
        // The release is used up here and does not reach the edit; the hover events fall through
        // to normal handling.
        return true;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

#include "moc_QZAboutFrm.cpp"
