#pragma once
// The editor of one connection description: name, description, the optional stored login, the server
// addresses and the retry policy. OK writes the edited values into the description at once (Update); the
// password is kept only as its RIPEMD-160 digest.
#include <QDialog>

#include <string>

#include "comm/QZSiteConnectionDesc.h"
#include "uikit/QZVirtualStringTree.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TQZSiteConnectionDescItemDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TQZSiteConnectionDescItemDialog(QWidget* parent = nullptr);

    QLabel* HeaderImage = nullptr;
    QLineEdit* ConnectionNameEdit = nullptr;
    QLineEdit* DescriptionEdit = nullptr;
    QCheckBox* AutoLoginCheckBox = nullptr;
    QLabel* LoginNameLabel = nullptr;
    QLineEdit* LoginNameEdit = nullptr;
    QLabel* PasswordLabel = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QLabel* Password2Label = nullptr;
    QLineEdit* Password2Edit = nullptr;
    QCheckBox* ConnectToAllSitesCheckBox = nullptr;
    TQZVirtualStringTree* AddressesVST = nullptr;
    QCheckBox* SyncCheckBox = nullptr;
    QSpinBox* RetryCountEdit = nullptr;
    QSpinBox* WaitSecondsEdit = nullptr;
    QAction* AddAction = nullptr;
    QAction* ModifyAction = nullptr;
    QAction* DeleteAction = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // Mode 0: "Add Site Connection", 1: "Edit Site Connection". Returns whether OK was pressed.
    bool Execute(const IQZSiteConnectionDescPtr& desc, int mode);

    void AddActionExecute();
    void ModifyActionExecute();
    void DeleteActionExecute();
    // The duplicate check of the address dialog: equal hosts (ignoring case) and ports are refused with
    // "Address already exists (%s).", the entry being modified excepted.
    bool ValidateAddress(const TQZNetworkAddress& address);
    void AutoLoginCheckBoxClick();
    // The addresses in list order.
    TQZNetworkAddressArray Addresses();
    PVirtualNode AddAddress(const TQZNetworkAddress& address);
    bool FormCloseQuery();
    void accept() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void UpdateLoginFields();
    PVirtualNode SelectedAddress();
};

// Runs the editor on Desc for one call.
bool ExecuteSiteConnectionDescItemDialog(const IQZSiteConnectionDescPtr& desc, int mode);
