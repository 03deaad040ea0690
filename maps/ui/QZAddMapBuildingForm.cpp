/*
 * Builds the dialog for creating or modifying a building, whose tab edits two things at once: the
 * building (name and model) and its first floor (name and images). The floor is taken to be child
 * renderer 0 of the building's renderer, both when loading and when saving. Creating hands the new
 * node, floor name and images back to the caller, while modifying writes into the existing nodes
 * and sends them through the map node manager. Both paths call Init on the frame before showing
 * the form and Done once they leave.
 */
#include "maps/ui/QZAddMapBuildingForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "maps/nodes/QZMapNodeFloor.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"

namespace {

// Runs Done on every way out of the scope, early returns included. Declare it after the form that
// owns the frame: locals are destroyed in reverse order, so Done still finds the frame alive.
struct TFrameDone {
    TQZAddMapNodeBaseFrame* Frame;
    ~TFrameDone() { Frame->Done(); }
};

} // namespace

TQZAddMapNodeBuildingFrame::TQZAddMapNodeBuildingFrame(QWidget* parent) : TQZAddMapNodeBaseFrame(parent) {
    // The cast is unchecked, so the base tab must keep a QVBoxLayout; the fixed positions 2 and 3
    // likewise depend on the order in which the base class adds its widgets.
    auto* layout = static_cast<QVBoxLayout*>(BaseTab->layout());
    layout->insertWidget(2, new QLabel(tr("First floor name:")));
    FirstFloorNameEdit = new QLineEdit(QStringLiteral("First floor name"));
    FirstFloorNameEdit->setObjectName(QStringLiteral("FirstFloorNameEdit"));
    layout->insertWidget(3, FirstFloorNameEdit);
    ModelsListBox->setFixedHeight(255);
}

void TQZAddMapNodeBuildingFrame::LoadFromNode(const IQZMapNodeRendererPtr& renderer) {
    const TQZMapNodePtr building = renderer ? renderer->GetNode() : nullptr;
    if (!building) return;
    SelectModel(building->GetMeshID());
    NodeNameEdit->setText(QString::fromStdString(building->GetDisplayName()));
    const IQZMapNodeRendererPtr floor =
        renderer->GetChildRendererCount() > 0 ? renderer->GetChildRenderer(0) : nullptr;
    if (floor && floor->GetNode()) {
        FirstFloorNameEdit->setText(QString::fromStdString(floor->GetNode()->GetDisplayName()));
        LoadImages(floor);
    }
}

// True only if each attempted update succeeds. A building without a floor is still saved, just
// without the floor part.
bool TQZAddMapNodeBuildingFrame::SaveToNode(const IQZMapNodeRendererPtr& renderer) {
    const TQZMapNodePtr building = renderer ? renderer->GetNode() : nullptr;
    if (!building) return false;
    const IQZMapNodeManagerPtr manager = MapNodeManager();
    bool sent = manager != nullptr;
    const IQZMapNodeRendererPtr floorRenderer =
        renderer->GetChildRendererCount() > 0 ? renderer->GetChildRenderer(0) : nullptr;
    if (const TQZMapNodePtr floor = floorRenderer ? floorRenderer->GetNode() : nullptr) {
        // Images go first, so a failure here returns before either node's name or the model has
        // changed.
        if (!SaveImages(floorRenderer)) return false;
        floor->SetDisplayName(FirstFloorNameEdit->text().toStdString());
        floorRenderer->UpdateCaption();
        // UpdateNode stands before sent in the condition, so an earlier false cannot skip the
        // call; the building below is sent even when the floor's update failed.
        sent = manager && manager->UpdateNode(MapID, floor) && sent;
    }
    building->SetMeshID(GetSelectedModelID());
    building->SetDisplayName(GetNodeName());
    renderer->UpdateCaption();
    return manager && manager->UpdateNode(MapID, building) && sent;
}

TQZAddMapBuildingForm::TQZAddMapBuildingForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Create New Building"));
    auto* layout = new QVBoxLayout(this);
    LogoImage = new QLabel(this);
    LogoImage->setObjectName(QStringLiteral("LogoImage"));
    layout->addWidget(LogoImage);
    Frame = new TQZAddMapNodeBuildingFrame(this);
    Frame->NodeNameEdit->setText(QStringLiteral("New building name"));
    Frame->NodeNameEdit->setObjectName(QStringLiteral("NodeNameEdit"));
    layout->addWidget(Frame, 1);

    AddMapNodeFormFooter(this, layout, QStringLiteral("Create"), OkButton, NoButton);
    resize(520, 680);
}

QLineEdit* TQZAddMapBuildingForm::NodeNameEdit() const {
    return Frame->NodeNameEdit;
}

// Accepting with zero images shows the warning and returns without closing, so exec keeps running;
// a rejected result always passes through.
void TQZAddMapBuildingForm::done(int result) {
    if (result != QDialog::Rejected && Frame->GetImageCount() == 0) {
        MessageDlg(
            {mtWarning, "You must define an image for first floor, to create a building!", mbOK, mbOK});
        return;
    }
    QDialog::done(result);
}

bool ExecuteAddMapBuilding(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map, TQZMapNodePtr& node,
                           std::string& firstFloorName, TQZMapImageRendererArray& images) {
    // Outputs are reset first, so a cancelled dialog leaves a null node and empty results.
    node = nullptr;
    firstFloorName.clear();
    images.clear();
    const auto host = std::dynamic_pointer_cast<IQZMapNodeHost>(map);
    if (!host) return false;
    TQZAddMapBuildingForm form;
    form.Frame->Init(view, map, mstBuilding);
    const TFrameDone done{form.Frame};
    if (form.exec() != QDialog::Accepted) return false;
    // Calibrations are applied before the image renderers are handed out below.
    form.Frame->ApplyCalibrations();
    node =
        CreateMapNodeBuilding(host, {0, 0, 0}, form.Frame->GetSelectedModelID(), form.Frame->GetNodeName());
    firstFloorName = form.FirstFloorNameEdit()->text().toStdString();
    images = form.Frame->GetImageRenderers();
    return true;
}

bool ExecuteModifyMapBuilding(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                              const IQZMapNodeRendererPtr& renderer) {
    // The cast also yields null for a renderer without a node, so that case is refused too.
    if (!map || !renderer || !std::dynamic_pointer_cast<TQZMapNodeBuilding>(renderer->GetNode()))
        return false;
    TQZAddMapBuildingForm form;
    form.setWindowTitle(QStringLiteral("Modify Building"));
    form.OKButton()->setText(QStringLiteral("Modify"));
    form.Frame->Init(view, map, mstBuilding);
    const TFrameDone done{form.Frame};
    form.Frame->LoadFromNode(renderer);
    if (form.exec() != QDialog::Accepted) return false;
    return form.Frame->SaveToNode(renderer);
}

#include "moc_QZAddMapBuildingForm.cpp"
