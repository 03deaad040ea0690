/*
 * Runs the add and modify dialogs for a location as modal calls around one shared frame. Both
 * build the form on the stack, call the frame's Init before exec and leave the call of Done to a
 * guard object. Adding hands the new node and the picture renderers to its caller, while modifying
 * lets the frame write straight into the renderer's node. Closing goes through done, which holds
 * the dialog open while calibrated and uncalibrated pictures are mixed.
 */
#include "maps/ui/QZAddMapSiteForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "maps/model/QZMapNode.h"
#include "maps/model/QZMapNodeRoot.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"

namespace {

struct TFrameDoneAddMapSiteForm {
    TQZAddMapNodeBaseFrame* Frame;
    // Declared after the form, the guard is destroyed before it, so Done meets a live frame on
    // Cancel, on success and after a failed save alike.
    ~TFrameDoneAddMapSiteForm() { Frame->Done(); }
};

} // namespace

TQZAddMapSiteForm::TQZAddMapSiteForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Create New Location"));
    auto* layout = new QVBoxLayout(this);
    LogoImage = new QLabel(this);
    LogoImage->setObjectName(QStringLiteral("LogoImage"));
    layout->addWidget(LogoImage);
    Frame = new TQZAddMapNodeBaseFrame(this);
    Frame->NodeNameEdit->setText(QStringLiteral("New location name"));
    Frame->NodeNameEdit->setObjectName(QStringLiteral("NodeNameEdit"));
    layout->addWidget(Frame, 1);

    AddMapNodeFormFooter(this, layout, QStringLiteral("Create"), OkButton, NoButton);
    resize(520, 640);
}

QLineEdit* TQZAddMapSiteForm::NodeNameEdit() const {
    return Frame->NodeNameEdit;
}

void TQZAddMapSiteForm::done(int result) {
    // Cancel skips the check and works with any mix; returning without the base call leaves exec
    // running.
    if (result != QDialog::Rejected && !Frame->AllImagesSameCalibration()) {
        ShowWarning(kMixedCalibrationWarning);
        return;
    }
    QDialog::done(result);
}

bool ExecuteAddMapSite(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map, TQZMapNodePtr& node,
                       TQZMapImageRendererArray& images) {
    node = nullptr;
    images.clear();
    const auto host = std::dynamic_pointer_cast<IQZMapNodeHost>(map);
    if (!host) return false;
    TQZAddMapSiteForm form;
    form.Frame->Init(view, map, mstSite);
    const TFrameDoneAddMapSiteForm done{form.Frame};
    if (form.exec() != QDialog::Accepted) return false;
    // The edited calibrations go onto the images first, so the renderers handed out below already
    // carry them.
    form.Frame->ApplyCalibrations();
    node = CreateMapNodeSite(host, {0, 0, 0}, form.Frame->GetSelectedModelID(), form.Frame->GetNodeName());
    images = form.Frame->GetImageRenderers();
    return true;
}

bool ExecuteModifyMapSite(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                          const IQZMapNodeRendererPtr& renderer) {
    if (!map || !renderer) return false;
    TQZMapNodePtr site = renderer->GetNode();
    if (!site || site->GetNodeType() != mntSite) return false;
    TQZAddMapSiteForm form;
    form.setWindowTitle(QStringLiteral("Modify Location"));
    form.OKButton()->setText(QStringLiteral("Modify"));
    form.Frame->Init(view, map, mstSite);
    const TFrameDoneAddMapSiteForm done{form.Frame};
    form.Frame->LoadFromNode(renderer);
    if (form.exec() != QDialog::Accepted) return false;
    return form.Frame->SaveToNode(renderer);
}

#include "moc_QZAddMapSiteForm.cpp"
