#include "maps/ui/QZAddMapSiteForm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "maps/model/QZMapNode.h"
#include "maps/model/QZMapNodeRoot.h"
#include "uikit/QZFrameServices.h"

TQZAddMapSiteForm::TQZAddMapSiteForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Create New Location"));
    auto* layout = new QVBoxLayout(this);
    LogoImage = new QLabel(this);
    LogoImage->setObjectName(QStringLiteral("LogoImage"));
    layout->addWidget(LogoImage);

    auto* form = new QFormLayout();
    NameEdit = new QLineEdit(QStringLiteral("New location name"), this);
    NameEdit->setObjectName(QStringLiteral("NodeNameEdit"));
    form->addRow(QStringLiteral("Name:"), NameEdit);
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
    resize(360, 150);
}

bool ExecuteModifyMapSite(const IQZMapNodeRendererHostPtr&, const IQZMapPtr& map,
                          const IQZMapNodeRendererPtr& renderer) {
    if (!map || !renderer) return false;
    TQZMapNodePtr site = renderer->GetNode();
    if (!site || site->GetNodeType() != mntSite) return false;
    TQZAddMapSiteForm form;
    form.setWindowTitle(QStringLiteral("Modify Location"));
    form.OKButton()->setText(QStringLiteral("Modify"));
    form.NodeNameEdit()->setText(QString::fromStdString(site->GetDisplayName()));
    if (form.exec() != QDialog::Accepted) return false;
    site->SetDisplayName(form.NodeNameEdit()->text().toStdString());
    renderer->UpdateCaption();
    IQZMapNodeManagerPtr manager = MapNodeManager();
    return manager && manager->UpdateNode(map->GetID(), site);
}

bool ExecuteAddMapSite(const IQZMapNodeRendererHostPtr&, const IQZMapPtr& map, TQZMapNodePtr& node,
                       TQZMapImageRendererArray& images) {
    node = nullptr;
    images.clear();
    auto host = std::dynamic_pointer_cast<IQZMapNodeHost>(map);
    if (!host) return false;
    TQZAddMapSiteForm form;
    if (form.exec() != QDialog::Accepted) return false;
    node = CreateMapNodeSite(host, {0, 0, 0}, GUID_NULL, form.NodeNameEdit()->text().toStdString());
    return node != nullptr;
}
