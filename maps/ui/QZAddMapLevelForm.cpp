#include "maps/ui/QZAddMapLevelForm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <climits>

#include "maps/nodes/QZMapNodeFloor.h"
#include "uikit/QZFrameServices.h"

TQZAddMapLevelForm::TQZAddMapLevelForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Add New Level"));
    auto* layout = new QVBoxLayout(this);
    LogoImage = new QLabel(this);
    LogoImage->setObjectName(QStringLiteral("LogoImage"));
    layout->addWidget(LogoImage);

    auto* form = new QFormLayout();
    NameEdit = new QLineEdit(QStringLiteral("New level name"), this);
    NameEdit->setObjectName(QStringLiteral("NodeNameEdit"));
    form->addRow(QStringLiteral("Name:"), NameEdit);
    FloorNumEdit = new QSpinBox(this);
    FloorNumEdit->setObjectName(QStringLiteral("FloorNumSpinEdit"));
    FloorNumEdit->setRange(INT_MIN, INT_MAX);
    FloorNumEdit->setEnabled(false);
    form->addRow(QStringLiteral("Floor number:"), FloorNumEdit);
    layout->addLayout(form);
    layout->addStretch(1);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("Footer"));
    auto* buttons = new QHBoxLayout(footer);
    buttons->addStretch(1);
    OkButton = new QPushButton(QStringLiteral("Create"), footer);
    NoButton = new QPushButton(QStringLiteral("Cancel"), footer);
    NoButton->setDefault(true);
    buttons->addWidget(OkButton);
    buttons->addWidget(NoButton);
    layout->addWidget(footer);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(NoButton, &QPushButton::clicked, this, &QDialog::reject);
    ApplyDialogBranding(footer);
    resize(360, 180);
}

bool ExecuteModifyMapLevel(const IQZMapNodeRendererHostPtr&, const IQZMapPtr& map,
                           const IQZMapNodeRendererPtr& renderer) {
    if (!map || !renderer) return false;
    auto level = std::dynamic_pointer_cast<TQZMapNodeFloor>(renderer->GetNode());
    if (!level) return false;
    TQZAddMapLevelForm form;
    form.setWindowTitle(QStringLiteral("Modify Level"));
    form.OKButton()->setText(QStringLiteral("Modify"));
    form.NodeNameEdit()->setText(QString::fromStdString(level->GetDisplayName()));
    form.FloorNumSpinEdit()->setValue(level->GetFloorNum());
    if (form.exec() != QDialog::Accepted) return false;
    level->SetFloorNum(form.FloorNumSpinEdit()->value());
    level->SetDisplayName(form.NodeNameEdit()->text().toStdString());
    renderer->UpdateCaption();
    IQZMapNodeManagerPtr manager = MapNodeManager();
    return manager && manager->UpdateNode(map->GetID(), level);
}

bool ExecuteAddMapLevel(const IQZMapNodeRendererHostPtr&, const IQZMapPtr& map, int32_t floorNum,
                        TQZMapImageRendererArray& images, TQZMapNodePtr& node) {
    node = nullptr;
    images.clear();
    auto host = std::dynamic_pointer_cast<IQZMapNodeHost>(map);
    if (!host) return false;
    TQZAddMapLevelForm form;
    form.FloorNumSpinEdit()->setValue(floorNum);
    if (form.exec() != QDialog::Accepted) return false;
    TQZMapNodeFloorPtr level = CreateMapNodeFloor(host, {0, 0, 0}, form.NodeNameEdit()->text().toStdString());
    if (!level) return false;
    level->SetFloorNum(form.FloorNumSpinEdit()->value());
    node = level;
    return true;
}
