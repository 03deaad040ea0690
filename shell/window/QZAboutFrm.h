#pragma once
// The About window: the branding logo, the maker's postal address, support e-mail address and web address,
// and "Close". A click on the support or web address opens it with the desktop's program for it.
#include <QDialog>
#include <functional>
#include <string>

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

// How a window opens a link; an empty one means the desktop's opener, without waiting.
using TQZAboutOpenProc = std::function<void(const std::string& url)>;

class TQZAboutForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZAboutForm(const TQZAboutTexts& texts, TQZAboutOpenProc open = {}, QWidget* parent = nullptr);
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

  private:
    void Open(const std::string& url);

    TQZAboutOpenProc m_open;
};
