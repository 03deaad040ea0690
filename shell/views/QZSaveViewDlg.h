#pragma once
// The dialog "Save a view": the name and type of a saved view and, when a new view is saved, the monitors
// whose layouts go into it. It only edits what it is given; storing the view is the display manager's work.
#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// What the dialog shows beside its arguments: the displays' names in display order, and whether a primary
// site connection exists (only then can a view be "Global").
struct TQZSaveViewContext {
    std::vector<std::string> DisplayNames;
    bool HasPrimarySite = false;
};

class TQZSaveViewDialog : public QDialog {
  public:
    explicit TQZSaveViewDialog(const TQZSaveViewContext& context, QWidget* parent = nullptr);

    // 0 local, 1 global; a global type shows "Local" while there is no "Global" entry.
    void SetViewType(uint8_t viewType);
    uint8_t GetViewType() const;
    // Row i is ticked when monitors has no element i.
    void SetMonitors(const std::vector<bool>& monitors);
    std::vector<bool> GetMonitors() const;
    void ShowMonitors(bool show);

    QLabel* HeaderImage = nullptr;
    QLineEdit* DisplayNameEdit = nullptr;
    QComboBox* ViewTypeCombo = nullptr;
    QLabel* MonitorsLabel = nullptr;
    QListWidget* MonitorsCheckBox = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

// True when the operator pressed "OK": viewType and name take the dialog's values, and with showMonitors
// monitors takes one check state per row. On "Cancel" nothing changes.
bool SaveViewDlgExecute(std::string& name, uint8_t& viewType, std::vector<bool>& monitors, bool showMonitors,
                        const TQZSaveViewContext& context);
