#pragma once
// The About window: the branding logo, the maker's postal address, support e-mail address and web address,
// and "Close". A click on the support or web address opens it with the desktop's program for it.
#include <QDialog>
#include <functional>
#include <string>

#include "foundation/QZScopedOverride.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The three texts, from the program's ini file, section [About], keys "Address", "Support" and "Web"
// (empty when missing: the edits then stay empty and open nothing).
struct TQZAboutTexts {
    std::string Address;
    std::string Support;
    std::string Web;
};
TQZAboutTexts LoadAboutTexts(const std::string& iniFileName);

// How a link is opened (default: the desktop's opener, without waiting); nil restores the default.
// A test's replacement held for the life of the object; the previous one comes back when it goes.
class TQZScopedAboutOpenProc : TQZScopedOverride<std::function<void(const std::string& url)>> {
  public:
    explicit TQZScopedAboutOpenProc(std::function<void(const std::string& url)> proc);
    ~TQZScopedAboutOpenProc();
};

class TQZAboutForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZAboutForm(const TQZAboutTexts& texts, QWidget* parent = nullptr);
    // Shows the window modally (texts from the program's ini file).
    static void Execute();

    // "mailto:" or "http://" followed by the edit's text; nothing for an empty edit.
    void SupportClick();
    void WebClick();

    QLabel* HeaderImage = nullptr;
    QLabel* Logo = nullptr;
    QLineEdit* AddressEdit = nullptr;
    QLineEdit* SupportEdit = nullptr;
    QLineEdit* WebEdit = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* CloseButton = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
