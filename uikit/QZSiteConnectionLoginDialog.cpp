/*
 * Asks which stored connection to use and with which login. Execute puts the caller's ID into
 * m_current, FillCombo selects that connection, and UpdateLoginFields sets the login fields to
 * match; after OK the results are read back from the same state. m_current, not the combo, is what
 * descriptions are looked up by, so both have to move together. Whether PasswordEdit is enabled
 * also carries meaning: enabled means the password was typed, disabled means the description
 * supplies its digest.
 */
#include "uikit/QZSiteConnectionLoginDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "comm/QZConnection.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZInputValidators.h"
#include "uikit/QZSiteConnectionAddressDialog.h"
#include "uikit/QZSiteConnectionDescDialog.h"

TQZSiteConnectionLoginDialog::TQZSiteConnectionLoginDialog(TQZConnectionManager* manager, QWidget* parent)
    : QDialog(parent), m_manager(SiteConnectionDialogManager(manager)) {
    setObjectName(QStringLiteral("SiteConnectionLoginDialog"));
    setWindowTitle(QStringLiteral("Login"));
    auto* layout = new QVBoxLayout(this);
    // A dialog of fixed size: the window manager gives it no resize handle (a strip under the footer) and
    // no maximize button, and rows shown or hidden later size it again.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    HeaderImage = CreateDialogHeaderImage(this);
    layout->addWidget(HeaderImage);
    auto* fields = new QFormLayout();
    ConnectionCombo = new QComboBox(this);
    ConnectionCombo->setObjectName(QStringLiteral("ConnectionCombo"));
    ConnectionCombo->setMinimumWidth(200);
    SiteConnectionsListButton = new QPushButton(QStringLiteral("&..."), this);
    SiteConnectionsListButton->setObjectName(QStringLiteral("SiteConnectionsListButton"));
    // Push buttons in a QDialog are auto-default unless told otherwise; without this, Enter could
    // open the list instead of confirming the login.
    SiteConnectionsListButton->setAutoDefault(false);
    SiteConnectionsListButton->setFixedWidth(32);
    auto* connectionRow = new QHBoxLayout();
    connectionRow->addWidget(ConnectionCombo, 1);
    connectionRow->addWidget(SiteConnectionsListButton);
    ConnectionLabel = new QLabel(QStringLiteral("&Connection:"), this);
    ConnectionLabel->setBuddy(ConnectionCombo);
    fields->addRow(ConnectionLabel, connectionRow);
    LoginNameEdit = new QLineEdit(this);
    LoginNameEdit->setObjectName(QStringLiteral("LoginNameEdit"));
    LoginNameLabel = new QLabel(QStringLiteral("&Login name:"), this);
    LoginNameLabel->setBuddy(LoginNameEdit);
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordLabel = new QLabel(QStringLiteral("&Password:"), this);
    PasswordLabel->setBuddy(PasswordEdit);
    fields->addRow(LoginNameLabel, LoginNameEdit);
    fields->addRow(PasswordLabel, PasswordEdit);
    layout->addLayout(fields);
    const TQZDialogFooter footer =
        CreateDialogFooter(this, QStringLiteral("Co&nnect"), QStringLiteral("Cancel"));
    Footer = footer.Footer;
    OKButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    layout->addWidget(Footer);
    // Clearing and filling the combo also changes its index. Without the m_filling test, clear()
    // would report index -1 and reset m_current before FillCombo had looked for it among the new
    // entries.
    connect(ConnectionCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling) ConnectionComboChange();
    });
    connect(SiteConnectionsListButton, &QPushButton::clicked, this,
            [this] { SiteConnectionsListButtonClick(); });
}

// Nil while the combo has no selection, for example when no descriptions are stored, whatever
// m_current still holds.
IQZSiteConnectionDescPtr TQZSiteConnectionLoginDialog::CurrentDesc() {
    return ConnectionCombo->currentIndex() < 0 ? nullptr : m_manager->FindSiteConnectionDesc(m_current);
}

void TQZSiteConnectionLoginDialog::FillCombo() {
    struct TEntry {
        std::string Name;
        TGUID ID;
    };
    std::vector<TEntry> entries;
    for (const auto& desc : m_manager->GetSiteConnectionDescs()) {
        TEntry entry;
        desc->GetName(entry.Name);
        desc->GetID(entry.ID);
        entries.push_back(entry);
    }
    // Case is ignored, so "beta" and "Alpha" are listed as Alpha, beta. The stable sort keeps
    // entries with equal names in the manager's order.
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        return QString::fromStdString(a.Name).compare(QString::fromStdString(b.Name), Qt::CaseInsensitive) <
               0;
    });
    m_filling = true;
    ConnectionCombo->clear();
    int selected = -1;
    for (const auto& entry : entries) {
        // The ID travels with the item as text; ConnectionComboChange turns it back with
        // NameToGUID, so the two conversions have to match.
        ConnectionCombo->addItem(QString::fromStdString(entry.Name),
                                 QString::fromStdString(GUIDToName(entry.ID)));
        if (entry.ID == m_current && selected < 0) selected = ConnectionCombo->count() - 1;
    }
    // A connection that is no longer stored gives way to the first one.
    if (selected < 0 && ConnectionCombo->count() > 0) {
        selected = 0;
        // The combo was filled in the order of entries, so its item 0 is entries.front().
        // m_current has to follow, or the fields below would be looked up under the old ID.
        m_current = entries.front().ID;
    }
    // With no entries this sets -1, and m_current keeps its value.
    ConnectionCombo->setCurrentIndex(selected);
    m_filling = false;
    // The index signal was ignored while filling, so the fields are updated here explicitly.
    UpdateLoginFields();
}

void TQZSiteConnectionLoginDialog::UpdateLoginFields() {
    IQZSiteConnectionDescPtr desc = CurrentDesc();
    std::string loginName, password;
    if (desc) {
        desc->GetLoginName(loginName);
        desc->GetPassword(password);
    }
    // A stored login takes both its name and its password digest; a name stored without a password only
    // fills the name in, and the password is asked for.
    const bool storedLogin = desc && !loginName.empty() && !password.empty();
    // Typing is possible only when a connection is selected and it lacks a complete login. Name
    // and digest stored: both fields are filled and disabled. Only a name stored: it is shown and
    // can be changed. No description: both fields are empty and disabled.
    const bool enabled = desc && !storedLogin;
    // Replaces whatever was typed, so switching connections or refilling the combo discards an
    // entered name and password.
    LoginNameEdit->setText(QString::fromStdString(loginName));
    PasswordEdit->setText(storedLogin ? QString::fromUtf8(kPasswordPlaceholder) : QString());
    for (QWidget* widget :
         std::initializer_list<QWidget*>{LoginNameLabel, LoginNameEdit, PasswordLabel, PasswordEdit})
        widget->setEnabled(enabled);
}

void TQZSiteConnectionLoginDialog::ConnectionComboChange() {
    const int index = ConnectionCombo->currentIndex();
    // Without a selected item the current connection becomes the empty ID.
    m_current = index < 0 ? TGUID{} : NameToGUID(ConnectionCombo->itemData(index).toString().toStdString());
    UpdateLoginFields();
}

// Works on a copy of the ID, so a cancelled list keeps the current connection. The combo is
// refilled either way, because descriptions may have been added, renamed or deleted in the list
// before it was cancelled.
void TQZSiteConnectionLoginDialog::SiteConnectionsListButtonClick() {
    TGUID id = m_current;
    if (ExecuteSelectSiteConnection(id, m_manager)) m_current = id;
    FillCombo();
}

void TQZSiteConnectionLoginDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!SiteConnectionLoginShown()) {
        // Set on the first show even if the combo has entries, so a later login dialog in the same
        // process does not open the list by itself. The click is queued so that the modal list
        // starts from the event loop, after this show event has been handled.
        SiteConnectionLoginShown() = true;
        // Nothing stored yet: the operator goes to the list of connections at once.
        if (ConnectionCombo->count() == 0)
            QMetaObject::invokeMethod(
                this, [this] { SiteConnectionsListButton->click(); }, Qt::QueuedConnection);
    }
}

// The && chain stops at the first failure, so a single error is shown. A stored login has its name
// and the placeholder in the disabled fields, so neither is empty.
bool TQZSiteConnectionLoginDialog::FormCloseQuery() {
    return ValidComboBox(ConnectionCombo, "You have to select a connection.") &&
           ValidEdit(LoginNameEdit, "Missing login name.") && ValidEdit(PasswordEdit, "Missing password.");
}

void TQZSiteConnectionLoginDialog::accept() {
    if (FormCloseQuery()) QDialog::accept();
}

// The three arguments are written only after OK; a cancelled dialog leaves them as the caller
// passed them.
bool TQZSiteConnectionLoginDialog::Execute(TGUID& id, std::string& loginName, std::string& passwordDigest) {
    try {
        // Has to precede FillCombo, which selects the entry matching m_current.
        m_current = id;
        FillCombo();
        ConnectionCombo->setFocus();
        // The caller's login name replaces the one shown only if the connection has no complete
        // login of its own. Focus then goes to the first field still to be filled: the password if
        // a name is present, otherwise the name.
        if (LoginNameEdit->isEnabled()) {
            if (!loginName.empty()) LoginNameEdit->setText(QString::fromStdString(loginName));
            if (!LoginNameEdit->text().isEmpty())
                PasswordEdit->setFocus();
            else
                LoginNameEdit->setFocus();
        }
        if (exec() != QDialog::Accepted) return false;
        loginName = LoginNameEdit->text().toStdString();
        id = m_current;
        // A disabled edit shows the placeholder, which must not be hashed; the stored digest is
        // fetched instead.
        if (PasswordEdit->isEnabled()) {
            passwordDigest = QZPasswordDigest(PasswordEdit->text().toStdString());
        } else {
            // Cleared first, so that a description that is not found yields an empty digest rather
            // than the caller's earlier one.
            passwordDigest.clear();
            if (IQZSiteConnectionDescPtr desc = m_manager->FindSiteConnectionDesc(m_current))
                desc->GetPassword(passwordDigest);
        }
        PasswordEdit->clear();
        return true;
    } catch (const std::exception& e) {
        ShowException(e);
        return false;
    }
}

bool ExecuteSiteConnectionLoginDialog(TGUID& id, std::string& loginName, std::string& passwordDigest,
                                      TQZConnectionManager* manager) {
    // Execute handles its own exceptions; this block also covers the construction of the dialog,
    // which happens before Execute runs.
    try {
        TQZSiteConnectionLoginDialog dialog(manager);
        return dialog.Execute(id, loginName, passwordDigest);
    } catch (const std::exception& e) {
        ShowException(e);
        return false;
    }
}

#include "moc_QZSiteConnectionLoginDialog.cpp"
