/*
 * Runs the level dialog in its add and modify forms, and puts a floor number into the add-node
 * frame. Both functions follow the same path: build the form, Init the frame with no model
 * category, fill in the number, run the dialog, then read the frame before Done empties it. Adding
 * hands a new node and its pictures back to the caller, while modifying goes through SaveToNode,
 * which also sends the node. The picture checks sit in done(), so they hold for both.
 */
#include "maps/ui/QZAddMapLevelForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <climits>

#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/ui/QZAddMapSiteForm.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"

namespace {

// Calls Done on each way out of the Execute functions. It must be declared after the form: locals
// are destroyed in reverse order, so Done runs while the frame still exists.
struct TFrameDoneAddMapLevelForm {
    TQZAddMapNodeBaseFrame* Frame;
    ~TFrameDoneAddMapLevelForm() { Frame->Done(); }
};

} // namespace

// Index 2 puts the row between the name edit and the "Image files:" label of the base tab, so it
// depends on the order in which the base constructor adds its widgets.
TQZAddMapNodeLevelFrame::TQZAddMapNodeLevelFrame(QWidget* parent) : TQZAddMapNodeBaseFrame(parent) {
    auto* layout = static_cast<QVBoxLayout*>(BaseTab->layout());
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Floor number:")));
    FloorNumSpinEdit = new QSpinBox;
    FloorNumSpinEdit->setObjectName(QStringLiteral("FloorNumSpinEdit"));
    // A spin box is limited to 0 to 99 by default and would clamp other floor numbers; the full
    // range keeps -1 or 120 as they are.
    FloorNumSpinEdit->setRange(INT_MIN, INT_MAX);
    FloorNumSpinEdit->setEnabled(false);
    row->addWidget(FloorNumSpinEdit);
    row->addStretch();
    layout->insertLayout(2, row);
}

void TQZAddMapNodeLevelFrame::LoadFromNode(const IQZMapNodeRendererPtr& renderer) {
    auto level = std::dynamic_pointer_cast<TQZMapNodeFloor>(renderer ? renderer->GetNode() : nullptr);
    if (!level) return;
    FloorNumSpinEdit->setValue(level->GetFloorNum());
    TQZAddMapNodeBaseFrame::LoadFromNode(renderer);
}

bool TQZAddMapNodeLevelFrame::SaveToNode(const IQZMapNodeRendererPtr& renderer) {
    auto level = std::dynamic_pointer_cast<TQZMapNodeFloor>(renderer ? renderer->GetNode() : nullptr);
    if (!level) return false;
    // Set before the base call, because that call ends by sending the node.
    level->SetFloorNum(FloorNumSpinEdit->value());
    return TQZAddMapNodeBaseFrame::SaveToNode(renderer);
}

TQZAddMapLevelForm::TQZAddMapLevelForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Add New Level"));
    auto* layout = new QVBoxLayout(this);
    LogoImage = new QLabel(this);
    LogoImage->setObjectName(QStringLiteral("LogoImage"));
    layout->addWidget(LogoImage);
    Frame = new TQZAddMapNodeLevelFrame(this);
    // Set before Init, which selects the text so that typing replaces it.
    Frame->NodeNameEdit->setText(QStringLiteral("New level name"));
    Frame->NodeNameEdit->setObjectName(QStringLiteral("NodeNameEdit"));
    layout->addWidget(Frame, 1);

    AddMapNodeFormFooter(this, layout, QStringLiteral("Create"), OkButton, NoButton);
    resize(520, 600);
}

QLineEdit* TQZAddMapLevelForm::NodeNameEdit() const {
    return Frame->NodeNameEdit;
}

// Accepting ends up here too, and returning without the base call keeps the dialog open. Cancel
// skips the checks.
void TQZAddMapLevelForm::done(int result) {
    if (result != QDialog::Rejected) {
        if (Frame->GetImageCount() == 0) {
            ShowWarning("You must define an image to create a level!");
            return;
        }
        if (!Frame->AllImagesSameCalibration()) {
            ShowWarning(kMixedCalibrationWarning);
            return;
        }
    }
    QDialog::done(result);
}

bool ExecuteAddMapLevel(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map, int32_t floorNumber,
                        TQZMapImageRendererArray& images, TQZMapNodePtr& node) {
    node = nullptr;
    images.clear();
    const auto host = std::dynamic_pointer_cast<IQZMapNodeHost>(map);
    if (!host) return false;
    TQZAddMapLevelForm form;
    form.Frame->Init(view, map, mstNone);
    form.FloorNumSpinEdit()->setValue(floorNumber);
    const TFrameDoneAddMapLevelForm done{form.Frame};
    if (form.exec() != QDialog::Accepted) return false;
    // The add path never runs SaveImages, so edited calibrations must be written into the pictures
    // here.
    form.Frame->ApplyCalibrations();
    TQZMapNodeFloorPtr level = CreateMapNodeFloor(host, {0, 0, 0}, form.Frame->GetNodeName());
    level->SetFloorNum(form.FloorNumSpinEdit()->value());
    node = level;
    images = form.Frame->GetImageRenderers();
    return true;
}

bool ExecuteModifyMapLevel(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                           const IQZMapNodeRendererPtr& renderer) {
    if (!map || !renderer || !std::dynamic_pointer_cast<TQZMapNodeFloor>(renderer->GetNode())) return false;
    TQZAddMapLevelForm form;
    form.setWindowTitle(QStringLiteral("Modify Level"));
    form.OKButton()->setText(QStringLiteral("Modify"));
    form.Frame->Init(view, map, mstNone);
    form.FloorNumSpinEdit()->setValue(0);
    const TFrameDoneAddMapLevelForm done{form.Frame};
    form.Frame->LoadFromNode(renderer);
    if (form.exec() != QDialog::Accepted) return false;
    return form.Frame->SaveToNode(renderer);
}

#include "moc_QZAddMapLevelForm.cpp"
