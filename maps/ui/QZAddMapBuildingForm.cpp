#include "maps/ui/QZAddMapBuildingForm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "maps/nodes/QZMapNodeFloor.h"
#include "uikit/QZFrameServices.h"

TQZAddMapBuildingForm::TQZAddMapBuildingForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Create New Building"));
    auto* layout = new QVBoxLayout(this);
    LogoImage = new QLabel(this);
    LogoImage->setObjectName(QStringLiteral("LogoImage"));
    layout->addWidget(LogoImage);

    auto* form = new QFormLayout();
    NameEdit = new QLineEdit(QStringLiteral("New building name"), this);
    NameEdit->setObjectName(QStringLiteral("NodeNameEdit"));
    form->addRow(QStringLiteral("Name:"), NameEdit);
    FloorNameEdit = new QLineEdit(QStringLiteral("First floor name"), this);
    FloorNameEdit->setObjectName(QStringLiteral("FirstFloorNameEdit"));
    form->addRow(QStringLiteral("First floor name:"), FloorNameEdit);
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

bool ExecuteModifyMapBuilding(const IQZMapNodeRendererHostPtr&, const IQZMapPtr& map,
                              const IQZMapNodeRendererPtr& renderer) {
    if (!map || !renderer) return false;
    auto building = std::dynamic_pointer_cast<TQZMapNodeBuilding>(renderer->GetNode());
    if (!building) return false;
    IQZMapNodeRendererPtr floorRenderer =
        renderer->GetChildRendererCount() > 0 ? renderer->GetChildRenderer(0) : nullptr;
    TQZMapNodePtr floor = floorRenderer ? floorRenderer->GetNode() : nullptr;

    TQZAddMapBuildingForm form;
    form.setWindowTitle(QStringLiteral("Modify Building"));
    form.OKButton()->setText(QStringLiteral("Modify"));
    form.NodeNameEdit()->setText(QString::fromStdString(building->GetDisplayName()));
    if (floor) form.FirstFloorNameEdit()->setText(QString::fromStdString(floor->GetDisplayName()));
    if (form.exec() != QDialog::Accepted) return false;

    IQZMapNodeManagerPtr manager = MapNodeManager();
    bool sent = manager != nullptr;
    if (floor) {
        floor->SetDisplayName(form.FirstFloorNameEdit()->text().toStdString());
        floorRenderer->UpdateCaption();
        sent = manager && manager->UpdateNode(map->GetID(), floor) && sent;
    }
    building->SetDisplayName(form.NodeNameEdit()->text().toStdString());
    renderer->UpdateCaption();
    return manager && manager->UpdateNode(map->GetID(), building) && sent;
}

bool ExecuteAddMapBuilding(const IQZMapNodeRendererHostPtr&, const IQZMapPtr& map, TQZMapNodePtr& node,
                           std::string& firstFloorName, TQZMapImageRendererArray& images) {
    node = nullptr;
    firstFloorName.clear();
    images.clear();
    auto host = std::dynamic_pointer_cast<IQZMapNodeHost>(map);
    if (!host) return false;
    TQZAddMapBuildingForm form;
    if (form.exec() != QDialog::Accepted) return false;
    node = CreateMapNodeBuilding(host, {0, 0, 0}, GUID_NULL, form.NodeNameEdit()->text().toStdString());
    firstFloorName = form.FirstFloorNameEdit()->text().toStdString();
    return node != nullptr;
}
