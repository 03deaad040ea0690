#pragma once
// The driver's about box ("CodecAboutForm"): header picture, the product picture in a bevel, the product
// name and a footer with "Close". Texts and pictures follow the driver's branding: with a "CompanyName" the
// caption reads "About <company> Video Codec" and the label "<company> Video Codec"; "CompanyLogoSmall"
// replaces the product picture. ICM_ABOUT and the configure form's "About" show it modally on the runner.
//
// Also the parts both driver forms share: the branded header picture and the footer panel.
#include <QDialog>
#include <QPixmap>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// VCL colour of the forms' footer (a blue), before branding.
inline constexpr uint32_t kCodecFooterColor = 13676033;
inline constexpr int kCodecFooterHeight = 37;

// The footer panel at the bottom of a form of the given client width: a raised panel of the footer colour.
QFrame* CreateCodecFooter(QWidget* form, int clientWidth, int clientHeight);
// The product's own header picture (the branding's "CompanyHeader32" replaces it).
QPixmap CodecHeaderPicture(int width, const QString& text);
// Places a form in the middle of the primary screen's free area.
void CentreOnScreen(QWidget* form);

class TCodecAboutForm : public QDialog {
    Q_OBJECT
  public:
    explicit TCodecAboutForm(QWidget* parent = nullptr);

    QLabel* HeaderImage() const { return m_headerImage; }
    QLabel* AboutImage() const { return m_aboutImage; }
    QLabel* AboutLabel() const { return m_aboutLabel; }
    QFrame* Footer() const { return m_footer; }
    QPushButton* CloseButton() const { return m_closeButton; }

  private:
    void FormCreate();

    QLabel* m_headerImage = nullptr;
    QLabel* m_aboutImage = nullptr;
    QLabel* m_aboutLabel = nullptr;
    QFrame* m_aboutBevel = nullptr;
    QFrame* m_footer = nullptr;
    QPushButton* m_closeButton = nullptr;
};

// Creates the about box, shows it modally and frees it; on the runner thread (the driver's GUI thread), where
// the tasks host threads send meanwhile keep being served. Nothing when the driver shows no forms.
void ShowAbout();
