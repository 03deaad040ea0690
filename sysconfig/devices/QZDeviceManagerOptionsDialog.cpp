/*
 * Builds two modal dialogs: one lists a discovery port and network adapter per server plus a
 * shared timeout and TTL, the other edits one of those server entries. LoadOptions fills Options
 * from a component answer and rebuilds the list, so that row r shows Options[r]; EditSelected and
 * ShowRow rely on that shared index. Edits change Options in memory, and nothing reaches the site
 * until accept calls SaveOptions, which sends the entries in one request. Load and save failures
 * are caught and shown here, so callers see a flag or a false result instead of an exception.
 */
#include "sysconfig/devices/QZDeviceManagerOptionsDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <charconv>
#include <limits>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDataRead.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZSiteConnectionAddressDialog.h"

namespace {

// The edit dialog's combo and the list's third column both use this text, so an adapter reads the
// same in both.
std::string AdapterText(const TQZDeviceAdapterItem& adapter) {
    return adapter.Description + " (" + adapter.IPAddresses + ")";
}

// The whole text as a decimal integer.
bool ParseInteger(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and takes no plus sign, so callers trim first. Comparing ptr with
    // end rejects trailing characters: "64" gives 64, "64 x" fails although 64 was parsed, and a
    // number beyond 64 bits fails through ec.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

TQZDeviceManagerOptionsItemDialog::TQZDeviceManagerOptionsItemDialog(const std::string& serverName,
                                                                     int32_t udpPort,
                                                                     const TAdapterArray& adapters,
                                                                     const std::string& adapterName,
                                                                     QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("DeviceManagerOptionsItemDialog"));
    setWindowTitle(QStringLiteral("Edit Server Options"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CreateDialogHeaderImage(this));
    auto* fields = new QFormLayout();
    ServerNameEdit = new QLineEdit(QString::fromStdString(serverName), this);
    ServerNameEdit->setObjectName(QStringLiteral("ServerNameEdit"));
    ServerNameEdit->setReadOnly(true);
    UDPPortEdit = new QSpinBox(this);
    UDPPortEdit->setObjectName(QStringLiteral("UDPPortEdit"));
    // A spin box defaults to 0-99 and clamps what it is given, so a port of 5000 would show as 99.
    // The range must be widened before setValue.
    UDPPortEdit->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    UDPPortEdit->setValue(udpPort);
    fields->addRow(QStringLiteral("Server name:"), ServerNameEdit);
    fields->addRow(QStringLiteral("UDP port:"), UDPPortEdit);
    layout->addLayout(fields);
    layout->addWidget(
        new QLabel(QStringLiteral("Select network interface to communicate with the devices:"), this));
    AdapterCombo = new QComboBox(this);
    AdapterCombo->setObjectName(QStringLiteral("AdapterCombo"));
    for (const auto& adapter : adapters)
        AdapterCombo->addItem(QString::fromStdString(AdapterText(adapter)));
    // Adding the first item to an empty combo selects it. Resetting to -1 keeps an unknown adapter
    // name from looking like a choice of the first adapter.
    AdapterCombo->setCurrentIndex(-1);
    for (size_t i = 0; i < adapters.size(); ++i)
        if (adapters[i].AdapterName == adapterName) {
            // Combo rows follow the order of the adapters array, so the array index is also the
            // row. With duplicate names the first match is selected.
            AdapterCombo->setCurrentIndex(int(i));
            break;
        }
    layout->addWidget(AdapterCombo);
    const TQZDialogFooter footer = CreateDialogFooter(this, QStringLiteral("OK"), QStringLiteral("Cancel"));
    OKButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    layout->addWidget(footer.Footer);
}

// Both references are input and output: they seed the dialog, and on Cancel they keep their
// values.
bool EditServerOptions(const std::string& serverName, int32_t& udpPort, const TAdapterArray& adapters,
                       std::string& adapterName) {
    TQZDeviceManagerOptionsItemDialog dialog(serverName, udpPort, adapters, adapterName);
    if (dialog.exec() != QDialog::Accepted) return false;
    udpPort = dialog.UDPPortEdit->value();
    const int index = dialog.AdapterCombo->currentIndex();
    // With no adapter selected the index is -1 and the stored name survives, so editing only the
    // port doesn't lose an adapter that isn't in the list.
    if (index >= 0 && size_t(index) < adapters.size()) adapterName = adapters[size_t(index)].AdapterName;
    return true;
}

// ---------------------------------------------------------------------------------------------------------

TQZDeviceManagerOptionsDialog::TQZDeviceManagerOptionsDialog(const IQZSiteConnectionPtr& site, bool readOnly,
                                                             QWidget* parent)
    : QDialog(parent), m_site(site) {
    setObjectName(QStringLiteral("DeviceManagerOptionsDialog"));
    setWindowTitle(QStringLiteral("Device Manager Options"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CreateDialogHeaderImage(this));
    auto* udpLabel = new QLabel(QStringLiteral("&UDP ports:"), this);
    layout->addWidget(udpLabel);
    auto* row = new QHBoxLayout();
    UDPList = new QTreeWidget(this);
    UDPList->setObjectName(QStringLiteral("UDPList"));
    UDPList->setHeaderLabels(
        {QStringLiteral("Server Name"), QStringLiteral("UDP Port"), QStringLiteral("Network Adapter")});
    UDPList->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    UDPList->header()->setSectionsClickable(false);
    UDPList->setRootIsDecorated(false);
    UDPList->setSelectionBehavior(QAbstractItemView::SelectRows);
    udpLabel->setBuddy(UDPList);
    row->addWidget(UDPList, 1);
    EditButton = new QPushButton(QStringLiteral("Edit"), this);
    EditButton->setObjectName(QStringLiteral("EditButton"));
    EditButton->setEnabled(false);
    row->addWidget(EditButton, 0, Qt::AlignTop);
    layout->addLayout(row);
    auto* fields = new QFormLayout();
    TimeoutEdit = new QSpinBox(this);
    TimeoutEdit->setObjectName(QStringLiteral("TimeoutEdit"));
    // The spin box clamps to 2-15: a received 0 shows as 2 and 40 shows as 15. SaveOptions sends
    // the shown number, not the received one.
    TimeoutEdit->setRange(2, 15);
    TimeoutEdit->setValue(2);
    TTLCombo = new QComboBox(this);
    TTLCombo->setObjectName(QStringLiteral("TTLCombo"));
    TTLCombo->setEditable(true);
    // Without this, pressing Enter would append the typed text as a new item, whose index would
    // lie beyond kTTLPresets.
    TTLCombo->setInsertPolicy(QComboBox::NoInsert);
    // The order must match kTTLPresets, because LoadOptions and SaveOptions translate between the
    // two by index alone.
    TTLCombo->addItems({QStringLiteral("1 (Link-local scope)"), QStringLiteral("32 (Site-local scope)"),
                        QStringLiteral("64 (Region-local scope)"),
                        QStringLiteral("128 (Continent-local scope)"), QStringLiteral("255 (Global scope)")});
    auto* timeoutLabel = new QLabel(QStringLiteral("&Timeout (seconds):"), this);
    auto* ttlLabel = new QLabel(QStringLiteral("Time To &Live (TTL): "), this);
    timeoutLabel->setBuddy(TimeoutEdit);
    ttlLabel->setBuddy(TTLCombo);
    fields->addRow(timeoutLabel, TimeoutEdit);
    fields->addRow(ttlLabel, TTLCombo);
    layout->addLayout(fields);
    const TQZDialogFooter footer = CreateDialogFooter(this, QStringLiteral("OK"), QStringLiteral("Cancel"));
    OKButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    layout->addWidget(footer.Footer);
    // EditButton is missing here because it starts disabled and is enabled only by a press on a
    // row.
    for (QWidget* control : std::initializer_list<QWidget*>{OKButton, UDPList, udpLabel, timeoutLabel,
                                                            ttlLabel, TTLCombo, TimeoutEdit})
        control->setEnabled(!readOnly);
    // The state of OKButton stands for "not read-only", so Edit can't become available in a
    // read-only dialog.
    connect(UDPList, &QTreeWidget::itemPressed, this,
            [this] { EditButton->setEnabled(OKButton->isEnabled()); });
    connect(EditButton, &QPushButton::clicked, this, [this] { EditSelected(); });
    connect(UDPList, &QTreeWidget::itemDoubleClicked, this, [this] { EditSelected(); });
    resize(520, 360);
    // Loading comes last because it writes into the widgets created above.
    LoadOptions();
}

// An empty answer makes it ask the site; SaveOptions passes the reply it already holds instead.
// Standard exceptions end here, which lets the constructor call it and leave the outcome in
// LoadFailed.
void TQZDeviceManagerOptionsDialog::LoadOptions(const IQZDataPtr& answer) {
    try {
        IQZDataPtr options = answer;
        if (!options) {
            if (!m_site) throw EQZSiteConnection("Client disconnected.");
            options =
                m_site->CallComponentProc("DeviceManager", "GetOptions", nullptr, kQZComponentCallTimeout);
        }
        // Entries are collected in a local vector, so an exception halfway leaves Options and the
        // visible rows as they were.
        std::vector<TQZDeviceManagerOption> entries;
        for (int32_t i = 0; options && i < options->GetCount(); ++i) {
            // Values that aren't nested trees describe no server and are skipped.
            if (options->GetDataTypeByIndex(i) != dtQZData) continue;
            const IQZDataPtr server = options->GetQZDataByIndex(i);
            TQZDeviceManagerOption entry;
            // The key of each nested tree is the server's GUID in text form; SaveOptions writes
            // the same kind of key back.
            entry.ServerID = NameToGUID(options->GetName(i));
            // Timeout and TTL arrive inside each server's tree, but the dialog holds one of each,
            // so the last server read determines what is shown. With no server entries both
            // members keep their previous values.
            TimeoutInSeconds = server->GetInteger("TimeoutInSeconds", 0);
            TTL = server->GetInteger("TTL", 0);
            entry.UDPPort = server->GetInteger("UDPPort", 0);
            entry.AdapterName = server->GetString("AdapterName", "");
            if (const IQZDataPtr adapters = FindQZData(server, "Adapters")) {
                for (int32_t a = 0; a < adapters->GetCount(); ++a) {
                    if (adapters->GetDataTypeByIndex(a) != dtQZData) continue;
                    const IQZDataPtr adapter = adapters->GetQZDataByIndex(a);
                    entry.Adapters.push_back({adapter->GetString("AdapterName", ""),
                                              adapter->GetString("Description", ""),
                                              adapter->GetString("IPAddresses", "")});
                }
            }
            entries.push_back(std::move(entry));
        }
        Options = std::move(entries);
        // A TTL of 64 finds preset 2 and selects "64 (Region-local scope)"; a TTL of 10 finds none
        // and is shown as the plain text "10".
        int preset = -1;
        for (size_t p = 0; p < std::size(kTTLPresets); ++p)
            if (kTTLPresets[p] == TTL) preset = int(p);
        if (preset >= 0) {
            TTLCombo->setCurrentIndex(preset);
        } else {
            // Selecting -1 clears the edit text, so the number has to be set afterwards.
            TTLCombo->setCurrentIndex(-1);
            TTLCombo->setEditText(QString::number(TTL));
        }
        TimeoutEdit->setValue(TimeoutInSeconds);
        UDPList->clear();
        for (size_t r = 0; r < Options.size(); ++r) {
            // The row must be in the tree before ShowRow runs, since ShowRow looks it up by index.
            UDPList->addTopLevelItem(new QTreeWidgetItem());
            ShowRow(int32_t(r));
        }
    } catch (const std::exception& e) {
        LoadFailed = true;
        ShowException(e);
    }
}

// The index addresses both Options and the tree's top-level rows and must be valid in both; it
// isn't checked here.
void TQZDeviceManagerOptionsDialog::ShowRow(int32_t index) {
    const TQZDeviceManagerOption& entry = Options[size_t(index)];
    QTreeWidgetItem* item = UDPList->topLevelItem(index);
    item->setText(0, QString::fromStdString(m_site ? m_site->GetServerName(entry.ServerID) : std::string()));
    item->setText(1, QString::number(entry.UDPPort));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // Cleared first, so an entry whose adapter name matches none of its adapters shows an empty
    // cell rather than the text of an earlier choice.
    item->setText(2, QString());
    for (const auto& adapter : entry.Adapters)
        if (adapter.AdapterName == entry.AdapterName) {
            item->setText(2, QString::fromStdString(AdapterText(adapter)));
            break;
        }
}

void TQZDeviceManagerOptionsDialog::EditSelected() {
    QTreeWidgetItem* item = UDPList->currentItem();
    // The current item can exist without being selected, for example after the selection was
    // cleared, so both conditions are tested.
    const int index = item && item->isSelected() ? UDPList->indexOfTopLevelItem(item) : -1;
    if (index < 0 || size_t(index) >= Options.size()) {
        EditButton->setEnabled(false);
        return;
    }
    // The reference lets the editor write straight into Options; after OK only this row needs
    // redrawing.
    TQZDeviceManagerOption& entry = Options[size_t(index)];
    if (EditServerOptions(item->text(0).toStdString(), entry.UDPPort, entry.Adapters, entry.AdapterName))
        ShowRow(index);
}

bool TQZDeviceManagerOptionsDialog::SaveOptions() {
    int64_t ttl = 0;
    bool valid = false;
    const int preset = TTLCombo->currentIndex();
    const QString text = TTLCombo->currentText();
    // Typing into the combo can leave the old index in place, so the preset counts only while the
    // text still equals its item. With preset 1 selected and "40" typed, the texts differ and 40
    // is parsed.
    if (preset >= 0 && text == TTLCombo->itemText(preset)) {
        ttl = kTTLPresets[preset];
        valid = true;
    } else {
        valid = ParseInteger(text.trimmed().toStdString(), ttl) && ttl >= 0 && ttl <= 255;
    }
    if (!valid) {
        ShowDialog("TimeToLive is not a valid value (0-255).", mtCustom);
        return false;
    }
    try {
        IQZDataPtr request = CreateQZData();
        request->SetInteger("TimeoutInSeconds", TimeoutEdit->value());
        // Both branches above limit ttl to 0-255, so the narrowing loses nothing.
        request->SetInteger("TTL", int32_t(ttl));
        // The request holds two parallel trees keyed by server GUID, one for ports and one for
        // adapter names, and every entry is sent whether edited or not.
        const IQZDataPtr ports = request->SetNewQZData("UDPPorts");
        const IQZDataPtr adapters = request->SetNewQZData("Adapters");
        for (const auto& entry : Options) {
            ports->SetInteger(GUIDToName(entry.ServerID), entry.UDPPort);
            adapters->SetString(GUIDToName(entry.ServerID), entry.AdapterName);
        }
        // Thrown inside the try block, so a missing site is reported like a failed call and the
        // dialog stays open.
        if (!m_site) throw EQZSiteConnection("Client disconnected.");
        const IQZDataPtr answer =
            m_site->CallComponentProc("DeviceManager", "SetOptions", request, kQZComponentCallTimeout);
        // The members take the new values only once the call has returned without an exception.
        TTL = int32_t(ttl);
        TimeoutInSeconds = TimeoutEdit->value();
        // A reply with content replaces the entries and redraws the rows; an empty one leaves the
        // edited state in place.
        if (answer && answer->GetCount() > 0) LoadOptions(answer);
        return true;
    } catch (const std::exception& e) {
        ShowException(e);
        return false;
    }
}

// Closing as accepted depends on the save, so after a refused TTL or a failed call the user's
// input remains for another try.
void TQZDeviceManagerOptionsDialog::accept() {
    if (SaveOptions()) QDialog::accept();
}

TModalResult ShowDeviceManagerOptionsDialog(const IQZSiteConnectionPtr& site, bool readOnly) {
    TQZDeviceManagerOptionsDialog dialog(site, readOnly);
    // The constructor has already loaded the options and shown any error, so a failed load returns
    // before a dialog appears.
    if (dialog.LoadFailed) return mrCancel;
    return dialog.exec() == QDialog::Accepted ? mrOk : mrCancel;
}

#include "moc_QZDeviceManagerOptionsDialog.cpp"
