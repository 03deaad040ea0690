#pragma once
// A decompression instance's configure form ("QZCodecConfigureForm"). The form itself is never shown: what
// the user meets is its tray icon, whose click pops up the instance's menu: "Hide Label" (checked while the
// label is hidden), "About" (the about box) and the instance's "Detector Infos" with its overlay switches.
// A host that knows the driver pops the same menu up through ShowInstancePopup.
//
// Made, used and freed on the runner thread (the driver's GUI thread). Without a tray host the icon is not
// shown, which is no error: the popup still works.
#include <QDialog>
#include <QIcon>
#include <memory>

#include "video/QZPopUpManager.h"

class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class TQZCodecInstance;

class TQZCodecConfigureForm : public QDialog {
    Q_OBJECT
  public:
    // Instance: the owning instance (not owned; the instance frees the form before itself).
    explicit TQZCodecConfigureForm(TQZCodecInstance* instance);
    ~TQZCodecConfigureForm() override;

    // The tray icon: the branding's "CompanyIcon" when there is one, the hint "<company> Video Codec" with a
    // "CompanyName" ("Quorvane Video Codec" without); then activated (shown when a tray host exists).
    void ShowTrayIcon();
    void HideTrayIcon();
    bool TrayIconActive() const { return m_trayActive; }
    // The instance's popup at the screen point (X, Y): filled afresh on every call. Non-modal.
    void ShowPopup(int x, int y);

    TQZCodecInstance* Instance() const { return m_instance; }
    TQZPopUpManager* PopupManager() const { return m_popupManager.get(); }
    // Nil until the first ShowTrayIcon.
    QSystemTrayIcon* TrayIcon() const { return m_trayIcon; }
    QLabel* HeaderImage() const { return m_headerImage; }
    QFrame* Footer() const { return m_footer; }
    QPushButton* OkButton() const { return m_okButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }
    QFrame* DirectXOwner() const { return m_directXOwner; }

    // The tray icon's click: the popup at the cursor, on the runner under the instance manager's lock.
    void TrayIconClick();

  private:
    void FormCreate();
    void HideLabelClick(const IQZPopUpItemPtr& item);
    void AboutActionExecute();

    TQZCodecInstance* m_instance;
    std::unique_ptr<TQZPopUpManager> m_popupManager;
    QMenu* m_popupActionBar = nullptr;
    QLabel* m_headerImage = nullptr;
    QFrame* m_footer = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QFrame* m_directXOwner = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QIcon m_ownIcon;
    bool m_trayActive = false;
};

// Creates the configure form of a decompression instance (no owner) and sets its instance.
std::unique_ptr<TQZCodecConfigureForm> CreateConfigureForm(TQZCodecInstance* instance);
// The product's own tray and form icon (the branding's "CompanyIcon" replaces it).
QIcon CodecProductIcon();
