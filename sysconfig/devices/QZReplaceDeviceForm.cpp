/*
 * Runs a modal dialog that pairs one device with a replacement picked from a list and sends both
 * IDs to the site. The constructor filters the item's unregistered devices into Candidates, and
 * Resort turns them into rows. From then on row i of CandidateList stands for Candidates[i], which
 * is how ReplaceClick gets from the selected row to a device. ColumnClick changes the sort column,
 * direction and mark, then leaves the rebuild to Resort. The form holds the item by reference, so
 * the item has to outlive it.
 */
#include "sysconfig/devices/QZReplaceDeviceForm.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "comm/QZDeviceAddress.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"
#include "sysconfig/devices/QZDeviceManagerControlCenterFrame.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZSiteConnectionAddressDialog.h"

namespace {

constexpr int32_t kDeviceRole = Qt::UserRole + 1;

// The order has to match the dc column indexes that FillRow writes to. The server captions come
// last, so the first six columns have the same index in both lists.
QStringList Captions(bool withServers) {
    QStringList captions{"Device name", "Description", "Product name",
                         "State",       "MAC Address", "Network Address"};
    if (withServers)
        captions << "Server name"
                 << "Current server name";
    return captions;
}

QTreeWidget* NewList(QWidget* parent, const char* name, bool withServers) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setHeaderLabels(Captions(withServers));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The tree must not sort its rows itself: that would move them without moving Candidates, and
    // a selected row would then name the wrong device.
    list->setSortingEnabled(false);
    // With built-in sorting off, the header still has to be clickable, or sectionClicked would not
    // reach ColumnClick.
    list->header()->setSectionsClickable(true);
    for (int i = 0; i < list->columnCount(); ++i)
        list->setColumnWidth(i, 110);
    return list;
}

} // namespace

TQZReplaceDeviceForm::TQZReplaceDeviceForm(TQZDeviceManagerControlCenterItem& item,
                                           const TQZBaseClientDevicePtr& device,
                                           const IQZSiteConnectionPtr& site, QWidget* parent)
    : QDialog(parent), m_item(item), m_device(device), m_site(site) {
    setObjectName("ReplaceDeviceForm");
    setWindowTitle("Replace device");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CreateDialogHeaderImage(this));
    layout->addWidget(new QLabel("You are about to replace this device:", this));
    DeviceList = NewList(this, "DeviceList", true);
    DeviceList->setMaximumHeight(70);
    layout->addWidget(DeviceList);
    layout->addWidget(new QLabel("Please select a device to replace with:", this));
    CandidateList = NewList(this, "CandidateList", false);
    layout->addWidget(CandidateList);
    const TQZDialogFooter footer =
        CreateDialogFooter(this, QStringLiteral("Replace"), QStringLiteral("Cancel"));
    ReplaceButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    // The button asks and reports itself; it does not just accept.
    disconnect(ReplaceButton, nullptr, this, nullptr);
    connect(ReplaceButton, &QPushButton::clicked, this, [this] { ReplaceClick(); });
    layout->addWidget(footer.Footer);
    resize(900, 420);

    auto* row = new QTreeWidgetItem();
    FillRow(*row, *device);
    DeviceList->addTopLevelItem(row);
    // Null entries are dropped here, so FillRow can dereference a candidate and a null selection
    // in Resort matches none of them.
    for (const TQZBaseClientDevicePtr& candidate : item.UnregisteredDevices)
        if (candidate && candidate->DeviceClass == device->DeviceClass) Candidates.push_back(candidate);
    // Fills the list for the first time, ascending by column 0 and without a mark, as no header
    // has been clicked yet.
    Resort();
    connect(CandidateList->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { ColumnClick(column); });
    connect(CandidateList, &QTreeWidget::itemDoubleClicked, this, [this] { ReplaceClick(); });
}

void TQZReplaceDeviceForm::FillRow(QTreeWidgetItem& row, TQZBaseClientDevice& device) {
    // The cast gives null both for an item without a page and for a page of another type; the
    // plain texts below then stand in, and the State and server columns stay empty.
    if (auto* page = dynamic_cast<TQZDeviceManagerControlCenterFrame*>(m_item.GetPage())) {
        page->FillRow(row, device);
        // The lists here only show the devices: no check boxes.
        row.setData(0, Qt::CheckStateRole, QVariant());
        return;
    }
    row.setText(dcName, QString::fromStdString(device.Name));
    row.setText(dcDescription, QString::fromStdString(device.Description));
    row.setText(dcProductName, QString::fromStdString(device.GetColumnText(1)));
    row.setText(dcMAC, QString::fromStdString(DeviceMACText(device.MAC)));
}

void TQZReplaceDeviceForm::Resort() {
    // The text a row shows in the sort column, compared byte by byte.
    std::vector<std::pair<std::string, TQZBaseClientDevicePtr>> keyed;
    for (const TQZBaseClientDevicePtr& candidate : Candidates) {
        // A throwaway row that belongs to no tree: filling it as a real row is filled makes the
        // sort key equal to the text the operator sees.
        QTreeWidgetItem probe;
        FillRow(probe, *candidate);
        keyed.emplace_back(probe.text(m_sortColumn).toStdString(), candidate);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [this](const auto& a, const auto& b) {
        // Descending swaps the operands instead of negating the result, because equal keys must
        // compare false both ways. Equal rows keep their former order in either direction.
        return m_ascending ? a.first < b.first : b.first < a.first;
    });
    // Has to be read before the list is cleared, while the row indexes still fit the old order of
    // Candidates.
    const TQZBaseClientDevicePtr selected = [this] {
        const QList<QTreeWidgetItem*> items = CandidateList->selectedItems();
        const int index = items.isEmpty() ? -1 : CandidateList->indexOfTopLevelItem(items.front());
        return index >= 0 && size_t(index) < Candidates.size() ? Candidates[size_t(index)] : nullptr;
    }();
    CandidateList->clear();
    Candidates.clear();
    for (auto& [key, candidate] : keyed) {
        auto* row = new QTreeWidgetItem();
        FillRow(*row, *candidate);
        CandidateList->addTopLevelItem(row);
        Candidates.push_back(candidate);
        // Selection is kept by the view, so the row can be selected only after it was added to the
        // tree.
        if (candidate == selected) row->setSelected(true);
    }
}

void TQZReplaceDeviceForm::ColumnClick(int32_t column) {
    if (column < 0 || column >= CandidateList->columnCount()) return;
    // A second click on the marked column turns the direction; another column takes over the
    // current one. The very first click also turns it: the list starts ascending, so clicking
    // column 2 first sorts it descending, and column 4 after that is descending too.
    if (m_markColumn < 0 || m_markColumn == column)
        m_ascending = !m_ascending;
    else
        CandidateList->headerItem()->setIcon(m_markColumn, QIcon());
    m_markColumn = column;
    m_sortColumn = column;
    CandidateList->headerItem()->setIcon(
        column, QApplication::style()->standardIcon(m_ascending ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown));
    CandidateList->headerItem()->setData(column, kDeviceRole, m_ascending ? 1 : 0);
    Resort();
}

int32_t TQZReplaceDeviceForm::SortMarkImage(int32_t column) const {
    if (column != m_markColumn || column < 0) return -1;
    return m_ascending ? 1 : 0;
}

void TQZReplaceDeviceForm::ReplaceClick() {
    const QList<QTreeWidgetItem*> items = CandidateList->selectedItems();
    const int index = items.isEmpty() ? -1 : CandidateList->indexOfTopLevelItem(items.front());
    if (index < 0 || size_t(index) >= Candidates.size()) {
        ShowInfo("Please select a device to replace with.");
        return;
    }
    const TQZBaseClientDevicePtr replacer = Candidates[size_t(index)];
    // Declining closes the whole dialog as rejected; it does not lead back to the list.
    if (!ConfirmFmt("Are you sure to replace device %s\rwith %s?",
                    {MACAddressToString(m_device->MAC), MACAddressToString(replacer->MAC)}, mbYes,
                    TMsgDlgButtons(mbYes | mbCancel), mrYes)) {
        reject();
        return;
    }
    try {
        // Thrown inside the try, so a missing connection is reported the same way as a failed
        // call.
        if (!m_site) throw EQZSiteConnection("Client disconnected.");
        IQZDataPtr request = CreateQZData();
        request->SetGUID("DeviceID", m_device->DeviceID);
        request->SetGUID("ReplacerDeviceID", replacer->DeviceID);
        m_site->CallComponentProc("DeviceManager", "ReplaceDevice", request, kDeviceManagerTimeout);
        ShowInfo("Replacing device succeeded.");
    } catch (const std::exception& e) {
        ShowErrorFmt("Replacing device failed. Reason: %s", {std::string(e.what())});
    }
    // Reached after success and after a reported failure alike: an accepted result says that the
    // operator confirmed, not that the device was replaced.
    accept();
}

int ExecuteReplaceDeviceDialog(TQZDeviceManagerControlCenterItem& item, const TQZBaseClientDevicePtr& device,
                               const IQZSiteConnectionPtr& site) {
    // Checked before the form is built, since its constructor dereferences the device.
    if (!device) throw Exception("There is no device to replace.");
    TQZReplaceDeviceForm form(item, device, site);
    return form.exec();
}

#include "moc_QZReplaceDeviceForm.cpp"
