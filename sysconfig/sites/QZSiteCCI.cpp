/*
 * Provides the site settings page together with helpers for reaching a site connection, storing a
 * page's auto-hide flag and building a save footer. Refreshing the rights reloads the page from
 * the site manager and then decides whether its fields can be edited. User edits mark the page as
 * modified, and the save action sends the field values and hands the answer back to the manager.
 * The connection comes from a source function that the control centre item installs, so it must be
 * set before the page loads or saves.
 */
#include "sysconfig/sites/QZSiteCCI.h"

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "comm/QZComponentCallTimeout.h"
#include "comm/QZConfigStorage.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZClientSiteManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZDialogs.h"

namespace {
constexpr char kModifyRight[] = "AllAccess/SiteMgr/Site/Modify";
} // namespace

IQZSiteConnectionPtr RequireSiteConnection(const TQZSiteConnectionSource& source,
                                           const std::string& className) {
    // An empty std::function would throw its own exception when called, so it is tested first; a
    // missing source and a source that returns null then end in the same error.
    IQZSiteConnectionPtr site = source ? source() : nullptr;
    if (!site) throw EQZControlFrame("Invalid SiteConnection in " + className);
    return site;
}

std::shared_ptr<TQZClientSiteManager> RequireSiteManager(const TQZSiteConnectionSource& source,
                                                         const std::string& className) {
    return GetSiteManager(RequireSiteConnection(source, className));
}

// No local configuration, no entry for the page and a read error all give false, so a caller needs
// no error handling of its own.
bool LoadPageAutoHide(const std::string& pageKey, const std::string& what) {
    if (!LocalConfig) return false;
    try {
        TQZStorageAccess section(*LocalConfig, "DialogSettings", TQZStorageAccess::Read);
        if (const IQZDataPtr page = FindQZData(section.Data(), pageKey))
            return page->GetBoolean("AutoHideSettingsFrame", false);
    } catch (const std::exception& e) {
        DebugPrintException("Loading " + what + " settings: ", e);
    }
    return false;
}

void SavePageAutoHide(const std::string& pageKey, bool value, const std::string& what) {
    if (!LocalConfig) return;
    try {
        {
            // The inner block ends the write access to the section before Save is called on the
            // same configuration.
            TQZStorageAccess section(*LocalConfig, "DialogSettings", TQZStorageAccess::Write);
            IQZDataPtr tree = FindQZData(section.Data(), pageKey);
            // The page's subtree is created on the first save; later saves reuse it and so keep
            // its other values.
            if (!tree) tree = section->SetNewQZData(pageKey);
            tree->SetBoolean("AutoHideSettingsFrame", value);
        }
        LocalConfig->Save();
    } catch (const std::exception& e) {
        DebugPrintException("Saving " + what + " settings: ", e);
    }
}

TQZSaveFooter AddSaveFooter(QWidget* page, QBoxLayout* layout) {
    TQZSaveFooter footer;
    footer.Footer = new QWidget(page);
    footer.Footer->setObjectName(QStringLiteral("Footer"));
    auto* footerLayout = new QHBoxLayout(footer.Footer);
    footerLayout->addStretch(1);
    QAction* action = footer.SaveAction = new QAction(QStringLiteral("&Save"), page);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // This shortcut context works only for a widget the action has been added to, hence the
    // addAction call on the page.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    page->addAction(action);
    QPushButton* button = footer.SaveButton = new QPushButton(QStringLiteral("&Save"), footer.Footer);
    button->setObjectName(QStringLiteral("SaveButton"));
    // The click goes through the action, so button and Ctrl+S share one path. The caller still has
    // to give the action its work, as TQZSiteFrame does with SetActionExecute.
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    // Qt does not link a plain QPushButton to an action, so the enabled state is copied whenever
    // the action changes.
    QObject::connect(action, &QAction::changed, button,
                     [action, button] { button->setEnabled(action->isEnabled()); });
    footerLayout->addWidget(button);
    layout->addWidget(footer.Footer);
    ApplyDialogBranding(footer.Footer);
    return footer;
}

TQZSiteFrame::TQZSiteFrame(const std::string& caption, QWidget* parent) : TQZControlFrame(caption, parent) {
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    CCIImageList->Add(style()->standardIcon(QStyle::SP_ComputerIcon));
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout();
    SiteNameEdit = new QLineEdit(this);
    SiteNameEdit->setObjectName(QStringLiteral("SiteNameEdit"));
    SiteDescriptionEdit = new QLineEdit(this);
    SiteDescriptionEdit->setObjectName(QStringLiteral("SiteDescriptionEdit"));
    TimeSynchronizationCheckBox =
        new QCheckBox(QStringLiteral("Automatic &time synchronization between servers"), this);
    TimeSynchronizationCheckBox->setObjectName(QStringLiteral("TimeSynchronizationCheckBox"));
    fields->addRow(QStringLiteral("Site &name:"), SiteNameEdit);
    fields->addRow(QStringLiteral("Site &description:"), SiteDescriptionEdit);
    fields->addRow(QString(), TimeSynchronizationCheckBox);
    layout->addLayout(fields);
    layout->addStretch(1);

    const TQZSaveFooter footer = AddSaveFooter(this, layout);
    Footer = footer.Footer;
    SaveAction = footer.SaveAction;
    SaveButton = footer.SaveButton;

    SetActionExecute(SaveAction, ActionExecuteOf<&TQZSiteFrame::Save>(this));
    SetSaveAction(SaveAction, "");
    const auto modified = [this] {
        // textEdited is emitted only for user input, but toggled also fires on setChecked. Without
        // this test, loading a site with time synchronization on into an unchecked box would mark
        // the page as modified.
        if (!m_loading) MarkModified();
    };
    connect(SiteNameEdit, &QLineEdit::textEdited, this, modified);
    connect(SiteDescriptionEdit, &QLineEdit::textEdited, this, modified);
    connect(TimeSynchronizationCheckBox, &QCheckBox::toggled, this, modified);
}

void TQZSiteFrame::RefreshRights() {
    TQZControlFrame::RefreshRights();
    LoadSite();
}

void TQZSiteFrame::LoadSite() {
    m_loading = true;
    // Locked before anything can throw: the right is read only as the last step of the try block,
    // so an error at any earlier step leaves the page read-only.
    SiteNameEdit->setReadOnly(true);
    try {
        auto manager = RequireSiteManager(SiteConnectionSource, ClassName());
        manager->LoadSiteInfo();
        SiteNameEdit->setText(QString::fromStdString(manager->GetDisplayName()));
        SiteDescriptionEdit->setText(QString::fromStdString(manager->GetDescription()));
        TimeSynchronizationCheckBox->setChecked(manager->GetTimeSynchronization());
        SiteNameEdit->setReadOnly(!manager->HasRight(kModifyRight));
    } catch (const std::exception& e) {
        ShowException(e);
    }
    // The name field's read-only state carries the result of the right check, and the other two
    // controls copy it whether or not the load succeeded.
    SiteDescriptionEdit->setReadOnly(SiteNameEdit->isReadOnly());
    TimeSynchronizationCheckBox->setEnabled(!SiteNameEdit->isReadOnly());
    // Cleared after the catch block, so that edits count as changes again even when loading
    // failed.
    m_loading = false;
}

// Exceptions are not caught here but pass to whatever ran the action. If the call throws,
// SetSiteInfo is not reached and the manager keeps its present information.
void TQZSiteFrame::Save() {
    auto manager = RequireSiteManager(SiteConnectionSource, ClassName());
    IQZDataPtr data = CreateQZData();
    data->SetGUID("SiteID", manager->GetSiteID());
    data->SetString("DisplayName", SiteNameEdit->text().toStdString());
    data->SetString("Description", SiteDescriptionEdit->text().toStdString());
    data->SetBoolean("TimeSynchronization", TimeSynchronizationCheckBox->isChecked());
    IQZDataPtr answer = manager->CallProc("ModifySite", data, kQZComponentCallTimeout);
    manager->SetSiteInfo(answer);
}

TQZSiteControlCenterItem::TQZSiteControlCenterItem(QWidget* control) : TQZControlCenterAdvancedItem(control) {
    // The lambda asks the item for its connection at every use instead of storing one, so the
    // frame works on whichever connection the item returns at that moment. It captures the item,
    // which therefore has to exist whenever the frame loads or saves.
    if (auto* frame = qobject_cast<TQZSiteFrame*>(control))
        frame->SiteConnectionSource = [this] { return GetSiteConnection(); };
}

#include "moc_QZSiteCCI.cpp"
