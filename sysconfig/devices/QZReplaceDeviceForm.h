#pragma once
// "Replace device": a registered device is replaced by an unregistered device of the same class, which takes
// over its place ("ReplaceDevice" of "DeviceManager"). The candidate list sorts itself by a clicked column.
#include <QDialog>

#include <cstdint>
#include <functional>

#include "comm/QZSiteConnection.h"
#include "sysconfig/devices/QZDeviceManagerControlCenterItem.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TQZReplaceDeviceForm : public QDialog {
    Q_OBJECT
  public:
    // The rows are filled as the Devices page fills its own (through the item's page when it is one).
    TQZReplaceDeviceForm(TQZDeviceManagerControlCenterItem& item, const TQZBaseClientDevicePtr& device,
                         const IQZSiteConnectionPtr& site, QWidget* parent = nullptr);

    QTreeWidget* DeviceList = nullptr;    // the device to replace
    QTreeWidget* CandidateList = nullptr; // the unregistered devices of its class
    QPushButton* ReplaceButton = nullptr;
    QPushButton* CancelButton = nullptr;
    TQZDeviceList Candidates; // in row order

    // A click on a candidate column header.
    void ColumnClick(int32_t column);
    // The sort mark image of a candidate column: 1 ascending, 0 descending, -1 none.
    int32_t SortMarkImage(int32_t column) const;
    int32_t SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_ascending; }
    // "Replace" or a double click: asks, sends, reports and closes.
    void ReplaceClick();

  private:
    void FillRow(QTreeWidgetItem& row, TQZBaseClientDevice& device);
    void Resort();

    TQZDeviceManagerControlCenterItem& m_item;
    TQZBaseClientDevicePtr m_device;
    IQZSiteConnectionPtr m_site;
    int32_t m_sortColumn = 0;
    bool m_ascending = true;
    int32_t m_markColumn = -1;
};

// Raises "There is no device to replace." for a nil device; the dialog's modal result otherwise.
int ExecuteReplaceDeviceDialog(TQZDeviceManagerControlCenterItem& item, const TQZBaseClientDevicePtr& device,
                               const IQZSiteConnectionPtr& site);
