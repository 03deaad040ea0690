/*
 * Shows the dialog for a view's name, type and monitors and hands the choices back to the caller.
 * SaveViewDlgExecute drives it: the constructor builds the controls from the context, the setters
 * fill in the caller's values, and after OK the getters are read back. The type combo box stores
 * its own index values as item data, so the code finds entries by data and not by position. Row i
 * of the monitor list stands for element i of the flags in both directions.
 */
#include "shell/views/QZSaveViewDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "uikit/QZSiteConnectionAddressDialog.h"

namespace {
// Item data of the combo box entries. Lookups go through findData because the "Global" entry can
// be missing.
constexpr int kLocalIndex = 0;
constexpr int kGlobalIndex = 1;
// The dialog's height without the monitor list.
constexpr int kHeightWithoutMonitors = 228;
} // namespace

TQZSaveViewDialog::TQZSaveViewDialog(const TQZSaveViewContext& context, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SaveViewDialog"));
    setWindowTitle(QStringLiteral("Save a view"));
    auto* layout = new QVBoxLayout(this);
    HeaderImage = CreateDialogHeaderImage(this);
    layout->addWidget(HeaderImage);
    auto* fields = new QFormLayout();
    DisplayNameEdit = new QLineEdit(this);
    DisplayNameEdit->setObjectName(QStringLiteral("DisplayNameEdit"));
    fields->addRow(QStringLiteral("View name: "), DisplayNameEdit);
    ViewTypeCombo = new QComboBox(this);
    ViewTypeCombo->setObjectName(QStringLiteral("ViewTypeCombo"));
    // Filled each time the dialog is made: "Global" only while a primary site connection exists.
    ViewTypeCombo->addItem(QStringLiteral("Local"), kLocalIndex);
    if (context.HasPrimarySite) ViewTypeCombo->addItem(QStringLiteral("Global"), kGlobalIndex);
    fields->addRow(QStringLiteral("View type: "), ViewTypeCombo);
    layout->addLayout(fields);
    MonitorsLabel = new QLabel(QStringLiteral("Select monitors to save"), this);
    layout->addWidget(MonitorsLabel);
    MonitorsCheckBox = new QListWidget(this);
    MonitorsCheckBox->setObjectName(QStringLiteral("MonitorsCheckBox"));
    for (const std::string& name : context.DisplayNames) {
        auto* item = new QListWidgetItem(QString::fromStdString(name), MonitorsCheckBox);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // An item without a check state shows no check box, so it is set here even though
        // SetMonitors sets it again.
        item->setCheckState(Qt::Checked);
    }
    layout->addWidget(MonitorsCheckBox);
    const TQZDialogFooter footer = CreateDialogFooter(this, QStringLiteral("OK"), QStringLiteral("Cancel"));
    OKButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    layout->addWidget(footer.Footer);
}

void TQZSaveViewDialog::SetViewType(uint8_t viewType) {
    // findData gives -1 when there is no "Global" entry; type 1 then falls back to "Local", and
    // GetViewType answers 0.
    const int global = ViewTypeCombo->findData(kGlobalIndex);
    ViewTypeCombo->setCurrentIndex(viewType == 1 && global >= 0 ? global
                                                                : ViewTypeCombo->findData(kLocalIndex));
}

uint8_t TQZSaveViewDialog::GetViewType() const {
    return ViewTypeCombo->currentData().toInt() == kGlobalIndex ? 1 : 0;
}

void TQZSaveViewDialog::SetMonitors(const std::vector<bool>& monitors) {
    for (int i = 0; i < MonitorsCheckBox->count(); ++i) {
        // Missing elements count as ticked: flags {true, false} on three rows give ticked, clear,
        // ticked. Elements beyond the last row are ignored.
        const bool checked = size_t(i) >= monitors.size() || monitors[size_t(i)];
        MonitorsCheckBox->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

std::vector<bool> TQZSaveViewDialog::GetMonitors() const {
    std::vector<bool> monitors;
    for (int i = 0; i < MonitorsCheckBox->count(); ++i)
        monitors.push_back(MonitorsCheckBox->item(i)->checkState() == Qt::Checked);
    return monitors;
}

void TQZSaveViewDialog::ShowMonitors(bool show) {
    MonitorsLabel->setVisible(show);
    MonitorsCheckBox->setVisible(show);
    if (!show) {
        // The layout is redone without the hidden list before the height is fixed. The fixed
        // height stays, so a later ShowMonitors(true) would bring the list back without giving it
        // room.
        layout()->activate();
        setFixedHeight(kHeightWithoutMonitors);
    }
}

bool SaveViewDlgExecute(std::string& name, uint8_t& viewType, std::vector<bool>& monitors, bool showMonitors,
                        const TQZSaveViewContext& context) {
    TQZSaveViewDialog dialog(context, QApplication::activeWindow());
    dialog.SetViewType(viewType);
    dialog.DisplayNameEdit->setText(QString::fromStdString(name));
    dialog.SetMonitors(monitors);
    dialog.ShowMonitors(showMonitors);
    // With the proposed name selected, typing replaces it at once.
    dialog.DisplayNameEdit->selectAll();
    dialog.DisplayNameEdit->setFocus();
    // Nothing has been written to the caller's variables up to here, which is what lets Cancel
    // leave them alone.
    if (dialog.exec() != QDialog::Accepted) return false;
    viewType = dialog.GetViewType();
    name = dialog.DisplayNameEdit->text().toStdString();
    // While the list is hidden the caller's flags stay untouched, including elements that have no
    // row.
    if (showMonitors) monitors = dialog.GetMonitors();
    return true;
}
