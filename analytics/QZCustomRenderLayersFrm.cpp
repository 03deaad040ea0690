/*
 * Lets the operator tick names in a modal check list and turns the ticks back into 1 and 0 values.
 * ExecuteCustomRenderLayersFrm drives it: the form is filled from the caller's list, placed, run,
 * and read back after acceptance. While the dialog is open the ticks live in the list widget's
 * items alone, so the caller's list needs no undo.
 */
#include "analytics/QZCustomRenderLayersFrm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Centred on the main window when there is one, else on the screen.
void CentreOnMainForm(QWidget* form) {
    QWidget* mainForm = nullptr;
    // The search does not stop at a hit, so with several visible windows of that name the last one
    // found is used.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget != form && widget->isVisible() && widget->objectName() == QLatin1String("MainForm"))
            mainForm = widget;
    const QRect area = mainForm         ? mainForm->frameGeometry()
                       : form->screen() ? form->screen()->availableGeometry()
                                        : QRect();
    // form->rect() starts at 0,0, so its centre is half the form's size. On a 1920 x 1080 area at
    // 0,0 a 284 x 318 form goes to 959 - 141 = 818 and 539 - 158 = 381. Without a valid area the
    // position is left alone.
    if (area.isValid()) form->move(area.center() - form->rect().center());
}

} // namespace

TQZCustomRenderLayersForm::TQZCustomRenderLayersForm(QWidget* parent) : QDialog(parent) {
    setObjectName("CustomRenderLayersForm");
    setWindowTitle("CustomRenderSelectionForm");
    // Only the system menu among the border icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    resize(284, 318);
    // The window at least 292 x 345 with its frame: the client area it was designed with.
    setMinimumSize(284, 318);

    LayersCheckListBox = new QListWidget(this);
    LayersCheckListBox->setObjectName("LayersCheckListBox");
    SelectAllButtom = new QPushButton("Select All", this);
    SelectAllButtom->setObjectName("SelectAllButtom");
    DeselectAllButton = new QPushButton("Deselect All", this);
    DeselectAllButton->setObjectName("DeselectAllButton");
    OkButton = new QPushButton("Ok", this);
    OkButton->setObjectName("OkButton");
    OkButton->setDefault(true);

    auto* footer = new QHBoxLayout;
    footer->addWidget(SelectAllButtom);
    footer->addWidget(DeselectAllButton);
    footer->addStretch();
    footer->addWidget(OkButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LayersCheckListBox, 1);
    layout->addLayout(footer);

    connect(SelectAllButtom, &QPushButton::clicked, this, [this] { CheckAll(true); });
    connect(DeselectAllButton, &QPushButton::clicked, this, [this] { CheckAll(false); });
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TQZCustomRenderLayersForm::CheckAll(bool checked) {
    for (int i = 0; i < LayersCheckListBox->count(); ++i)
        LayersCheckListBox->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TQZCustomRenderLayersForm::LoadList(const TQZStringIntegerList& list) {
    LayersCheckListBox->clear();
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        // Passing the list widget as parent appends the entry and gives the widget its ownership,
        // which is why clear() can drop the old rows.
        auto* entry = new QListWidgetItem(QString::fromStdString(list.GetKey(i)), LayersCheckListBox);
        entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
        // A value other than 1, such as 2, shows unchecked and comes back from SaveList as 0.
        entry->setCheckState(list.GetValue(i) == 1 ? Qt::Checked : Qt::Unchecked);
    }
}

void TQZCustomRenderLayersForm::SaveList(TQZStringIntegerList& list) const {
    list.Clear();
    for (int i = 0; i < LayersCheckListBox->count(); ++i) {
        const QListWidgetItem* entry = LayersCheckListBox->item(i);
        list.Add(entry->text().toStdString(), entry->checkState() == Qt::Checked ? 1 : 0);
    }
}

bool ExecuteCustomRenderLayersFrm(const std::string& caption, TQZStringIntegerList& list) {
    TQZCustomRenderLayersForm form;
    form.setWindowTitle(QString::fromStdString(caption));
    form.LoadList(list);
    CentreOnMainForm(&form);
    if (form.exec() != QDialog::Accepted) return false;
    form.SaveList(list);
    return true;
}

#include "moc_QZCustomRenderLayersFrm.cpp"
