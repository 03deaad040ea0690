#pragma once
// The login dialog of every interactive connect: the connection description to connect through, and the
// login name and password unless the description stores a login of its own. The typed password leaves the
// dialog only as its RIPEMD-160 digest.
#include <QDialog>

#include <string>

#include "comm/QZConnectionManager.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TQZSiteConnectionLoginDialog : public QDialog {
    Q_OBJECT
  public:
    // Manager: where the descriptions live (nil: the process's connection manager).
    explicit TQZSiteConnectionLoginDialog(TQZConnectionManager* manager = nullptr, QWidget* parent = nullptr);

    QLabel* HeaderImage = nullptr;
    QLabel* ConnectionLabel = nullptr;
    QComboBox* ConnectionCombo = nullptr;
    QPushButton* SiteConnectionsListButton = nullptr;
    QLabel* LoginNameLabel = nullptr;
    QLineEdit* LoginNameEdit = nullptr;
    QLabel* PasswordLabel = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // ID: the connection to start from, on OK the chosen one; LoginName likewise; PasswordDigest: the
    // digest of the typed password, or the description's stored one when it stores a login. Any error is
    // shown and gives false.
    bool Execute(TGUID& id, std::string& loginName, std::string& passwordDigest);
    // The combo lists every description by name (sorted); the current connection is selected, or the first
    // entry when it is not listed.
    void FillCombo();
    void ConnectionComboChange();
    void SiteConnectionsListButtonClick();
    TGUID CurrentConnection() const { return m_current; }
    bool FormCloseQuery();
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // The login fields follow the current connection.
    void UpdateLoginFields();
    IQZSiteConnectionDescPtr CurrentDesc();

    TQZConnectionManager* m_manager;
    TGUID m_current;
    bool m_filling = false;
};

// Runs the login dialog for one call.
bool ExecuteSiteConnectionLoginDialog(TGUID& id, std::string& loginName, std::string& passwordDigest,
                                      TQZConnectionManager* manager = nullptr);
