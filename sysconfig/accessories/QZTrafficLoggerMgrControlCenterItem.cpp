/*
 * Adds the traffic logger page and its add dialog on top of the shared accessory classes, whose
 * one extra value here is a baud rate. In the editor and on the device that rate is an index into
 * kBaudRates; it becomes an identifier string when the dialog builds its record. The shared frame
 * drives selection, apply and discard and calls the overrides here for the rate, while the page
 * item supplies the procedure names, the records and the device objects. Registration connects the
 * devices' port queries to the item's site connection.
 */
#include "sysconfig/accessories/QZTrafficLoggerMgrControlCenterItem.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

#include "comm/QZSiteConnection.h"
#include "sysconfig/QZControlCenterPages.h"
#include "uikit/QZInputValidators.h"

namespace {
// Adds the rates in kBaudRates order, so a combo index is also the rate's index. Sorting or
// filtering the entries would make both the dialog and the editor store the wrong rate.
QComboBox* NewBaudRateCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QStringLiteral("BaudRateCombo"));
    for (const TQZBaudRate& rate : kBaudRates)
        combo->addItem(QString::fromUtf8(rate.Display.data(), int(rate.Display.size())));
    return combo;
}
} // namespace

TQZAddTrafficLoggerDeviceDialog::TQZAddTrafficLoggerDeviceDialog(QWidget* parent)
    : TQZAddAccessoryDialog("Add Traffic Logger Device", "Raktel", kTrafficLoggerComponent, parent) {
    setObjectName(QStringLiteral("AddTrafficLoggerDeviceDialog"));
    m_nameMessage = "You must specify device name before add";
    m_portMessage = "You must select a COM port before add";
    BaudRateCombo = NewBaudRateCombo(this);
    // Qt selects the first entry when an empty combo is filled, so the default has to be set after
    // filling.
    BaudRateCombo->setCurrentIndex(kDefaultBaudRateIndex);
    Fields->addRow(QStringLiteral("&Baud rate:"), BaudRateCombo);
}

// The shared checks run first and the && stops at their first failure, so the user sees one
// message at a time.
bool TQZAddTrafficLoggerDeviceDialog::Validate() {
    return TQZAddAccessoryDialog::Validate() &&
           ValidComboBox(BaudRateCombo, "You must select a baud rate before add");
}

// Extends the shared record, which already carries the new ID under idKey, with the rate as its
// identifier rather than its combo index.
IQZDataPtr TQZAddTrafficLoggerDeviceDialog::ResultRecord(const std::string& idKey) const {
    IQZDataPtr record = TQZAddAccessoryDialog::ResultRecord(idKey);
    record->SetString("BaudRate", BaudRateIdentifier(BaudRateCombo->currentIndex()));
    return record;
}

bool ExecuteAddTrafficLoggerDeviceDialog(const TQZDialogFormClass& dialogClass,
                                         const IQZSiteConnectionPtr& site, IQZDataPtr& record) {
    return ExecuteAddAccessoryDialog<TQZAddTrafficLoggerDeviceDialog>(dialogClass, site, record,
                                                                      "TrafficLoggerModuleID");
}

TQZTrafficLoggerMgrControlCenterFrame::TQZTrafficLoggerMgrControlCenterFrame(QWidget* parent)
    : TQZAccessoryPageFrame("TrafficLoggerVST",
                            {{"Device Name", acvName},
                             {"Description", acvDescription},
                             {"COM Port", acvPort},
                             {"Server Name", acvServer},
                             {"Baud Rate", acvOwn}},
                            "AllAccess/TrafficLogger", parent) {
    setObjectName(QStringLiteral("TrafficLoggerMgrControlCenterFrame"));
    AddDialogClass = DialogFormClass<TQZAddTrafficLoggerDeviceDialog>("TQZAddTrafficLoggerDeviceDialog");
    // Filled before the change handler is connected, so the index change caused by filling never
    // reaches it.
    BaudRateCombo = NewBaudRateCombo(ModuleSettingsTab);
    ModuleFields->addRow(QStringLiteral("Device &name:"), NameEdit);
    ModuleFields->addRow(QStringLiteral("&Description:"), DescriptionEdit);
    ModuleFields->addRow(QStringLiteral("&Target server:"), ServerCombo);
    ModuleFields->addRow(QStringLiteral("&COM port:"), COMPortCombo);
    ModuleFields->addRow(QStringLiteral("&Baud rate:"), BaudRateCombo);
    // Writes the chosen rate straight into the edited logger, which then differs from its backup
    // until applied or discarded. Nothing is written while the editor is being filled, when no
    // logger is edited, or for index -1 (no selection).
    connect(BaudRateCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        auto* logger = dynamic_cast<TQZTrafficLoggerDevice*>(EditedModule());
        if (m_showing || !logger || index < 0) return;
        logger->BaudRate = index;
        // The list row shows the rate through ModuleText, so a repaint is enough to bring it up to
        // date.
        ModuleVST->viewport()->update();
    });
}

// The backup must be of the logger's own class, as a plain serial device would have no place for
// the baud rate.
std::unique_ptr<TQZClientSerialDevice> TQZTrafficLoggerMgrControlCenterFrame::NewBackup() const {
    return std::make_unique<TQZTrafficLoggerDevice>();
}

std::string TQZTrafficLoggerMgrControlCenterFrame::ModuleText(const TQZClientSerialDevice& module,
                                                              int column) const {
    // Only the baud rate column is the page's own (acvOwn); the other four show values the shared
    // frame knows.
    if (column != colBaudRate) return {};
    const auto* logger = dynamic_cast<const TQZTrafficLoggerDevice*>(&module);
    return BaudRateDisplay(logger ? logger->BaudRate : kBaudRateCustom);
}

bool TQZTrafficLoggerMgrControlCenterFrame::RunAddDialog(const IQZSiteConnectionPtr& site,
                                                         IQZDataPtr& record) {
    return ExecuteAddTrafficLoggerDeviceDialog(AddDialogClass, site, record);
}

void TQZTrafficLoggerMgrControlCenterFrame::ShowModuleExtra() {
    const auto* logger = dynamic_cast<const TQZTrafficLoggerDevice*>(EditedModule());
    // With no logger to show, -1 leaves the combo blank, and the change handler ignores that
    // index.
    BaudRateCombo->setCurrentIndex(logger ? logger->BaudRate : -1);
}

void TQZTrafficLoggerMgrControlCenterFrame::EnableModify(bool allowed) {
    BaudRateCombo->setEnabled(allowed);
}

TQZTrafficLoggerMgrControlCenterItem::TQZTrafficLoggerMgrControlCenterItem()
    : TQZAccessoryControlCenterItem(new TQZTrafficLoggerMgrControlCenterFrame(),
                                    {kTrafficLoggerComponent, "AddTrafficLoggerModule",
                                     "ModifyTrafficLoggerModule", "DeleteTrafficLoggerModules"}) {}

TQZTrafficLoggerMgrControlCenterFrame* TQZTrafficLoggerMgrControlCenterItem::PageFrame() const {
    // The cast holds because the constructor makes exactly this frame type; once the frame is
    // destroyed the result is null, so callers must check it.
    return static_cast<TQZTrafficLoggerMgrControlCenterFrame*>(Frame());
}

std::vector<IQZDataPtr>
TQZTrafficLoggerMgrControlCenterItem::FetchModuleRecords(const IQZSiteConnectionPtr& site) {
    return GetTrafficLoggerModules(site);
}

std::unique_ptr<TQZClientSerialDevice>
TQZTrafficLoggerMgrControlCenterItem::MakeModule(const IQZDataPtr& record) {
    return std::make_unique<TQZTrafficLoggerDevice>(record);
}

// Uses the fallback lookup, so a server whose name is empty or cannot be read is listed as
// "Unknown" instead of raising.
std::string TQZTrafficLoggerMgrControlCenterItem::ServerNameOf(const IQZSiteConnectionPtr& site,
                                                               const TGUID& serverID) {
    return AccessoryServerName(site, serverID, "Unknown");
}

void RegisterQZTrafficLoggerManagerControlCenterItem(IQZControlCenter& centre) {
    // The port source takes the item as a weak pointer, so it does not keep the page alive and
    // yields no connection after the item is gone.
    auto item = std::make_shared<TQZTrafficLoggerMgrControlCenterItem>();
    // The loggers' port queries go through the registered page's connection.
    SetTrafficLoggerSiteSource(AccessoryPortSiteSource(item));
    centre.RegisterItemWithRight(item, "Accessories/TrafficLogger", "Traffic Logger",
                                 item->Frame()->CCIImageList, 0, "AllAccess/TrafficLogger/View");
}

#include "moc_QZTrafficLoggerMgrControlCenterItem.cpp"
