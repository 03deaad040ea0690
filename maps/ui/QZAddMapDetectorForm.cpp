/*
 * Lets the user pick one of a site's map detectors, with a 3D model, for a new map node or for an
 * existing one. Fill turns the available detectors into list rows, and the row number is the only
 * link between the list and the stored choices. The order is Init, Fill, then loading the node
 * when modifying, because Init empties the list and loading searches it. Presses on the list
 * decide whether OK is enabled. Adding creates a node from the chosen row, and modifying writes
 * the choice into the node and saves it through the base frame.
 */
#include "maps/ui/QZAddMapDetectorForm.h"

#include <QHBoxLayout>
#include <utility>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "foundation/QZDebugLog.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/nodes/QZMapNodeRadarDetector.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZFrameServices.h"

namespace {

// The list tells its frame about mouse presses, after the press has moved the selection.
class TDetectorList : public QListWidget {
  public:
    // May be empty, in which case a press just selects. It reports mouse presses; a row set from
    // code with setCurrentRow does not reach it.
    std::function<void()> OnPressed;

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        QListWidget::mousePressEvent(event);
        if (OnPressed) OnPressed();
    }
};

// Calls Done on each return path. Declared after the form, it is destroyed before it, while Frame
// is still valid.
struct TFrameDoneAddMapDetectorForm {
    TQZAddMapNodeBaseFrame* Frame;
    ~TFrameDoneAddMapDetectorForm() { Frame->Done(); }
};

} // namespace

// Matches the detector ids of the client map manager with the site's alarm manager, which supplies
// name and class. Ids it does not find are left out: of three ids with one unknown, two choices
// remain. Without a map manager or a site the result is empty.
std::vector<TQZMapDetectorChoice> GetMapDetectors(const IQZSiteConnectionPtr& site) {
    std::vector<TQZMapDetectorChoice> detectors;
    const TQZClientMapManagerPtr manager = ClientMapManager();
    if (!manager || !site) return detectors;
    try {
        auto alarms = GetSiteComponentAs<TQZClientAlarmManager>(site, "AlarmManager");
        for (const TGUID& id : manager->GetMapDetectorIDs()) {
            const IQZAlarmDetectorPtr detector = alarms ? alarms->FindDetector(id) : nullptr;
            if (detector) detectors.push_back({id, detector->GetDisplayName(), detector->GetDetectorClass()});
        }
    } catch (const std::exception& e) {
        // An exception is logged and goes no further, so the dialog still opens with the detectors
        // collected before it.
        DebugPrintProcException(e);
    }
    return detectors;
}

// ---------------------------------------------------------------------------------------------------------
// The frame

TQZAddMapNodeDetectorFrame::TQZAddMapNodeDetectorFrame(QWidget* parent) : TQZAddMapNodeBaseFrame(parent) {
    DetectorsTab = new QWidget;
    auto* layout = new QVBoxLayout(DetectorsTab);
    auto* list = new TDetectorList;
    // The handler looks at OnListPressed on each press, so the form can install it later and the
    // modify function can remove it again.
    list->OnPressed = [this] {
        if (OnListPressed)
            OnListPressed(DetectorListBox->currentRow() >= 0 && DetectorListBox->currentItem() &&
                          DetectorListBox->currentItem()->isSelected());
    };
    DetectorListBox = list;
    DetectorListBox->setObjectName(QStringLiteral("DetectorListBox"));
    layout->addWidget(DetectorListBox);
    PageControl->insertTab(0, DetectorsTab, tr("Detectors"));
}

void TQZAddMapNodeDetectorFrame::Init(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map) {
    if (view && view->GetDirectX()) SetDirectX(view->GetDirectX());
    TQZAddMapNodeBaseFrame::Init(map ? map->GetID() : GUID_NULL, mstDetector);
    PageControl->setTabVisible(PageControl->indexOf(BaseTab), false);
    PageControl->setCurrentWidget(DetectorsTab);
    // Choices and rows are cleared together, since one is indexed by the other. Fill therefore has
    // to come after Init.
    Detectors.clear();
    DetectorListBox->clear();
}

// A given source replaces the lookup through the client managers. One row is added per choice in
// the same order, so row 2 is Detectors[2]; sorting the list alone would break
// GetSelectedDetector.
void TQZAddMapNodeDetectorFrame::Fill(const IQZSiteConnectionPtr& site, const TQZMapDetectorSource& source) {
    Detectors = source ? source(site) : GetMapDetectors(site);
    DetectorListBox->clear();
    for (const TQZMapDetectorChoice& detector : Detectors)
        DetectorListBox->addItem(QString::fromStdString(detector.DisplayName));
}

// Returns a pointer into Detectors, valid until the next Init or Fill, or nullptr without a
// current row. The upper check keeps the index inside the vector.
const TQZMapDetectorChoice* TQZAddMapNodeDetectorFrame::GetSelectedDetector() const {
    const int row = DetectorListBox->currentRow();
    return row >= 0 && size_t(row) < Detectors.size() ? &Detectors[size_t(row)] : nullptr;
}

void TQZAddMapNodeDetectorFrame::LoadFromNode(const IQZMapNodeRendererPtr& renderer) {
    auto detector = std::dynamic_pointer_cast<TQZMapNodeDetector>(renderer ? renderer->GetNode() : nullptr);
    if (!detector) return;
    // The node's own model stays selected, so confirming without visiting "Model" keeps it.
    SelectModel(detector->GetMeshID());
    NodeNameEdit->setText(QString::fromStdString(detector->GetDisplayName()));
    // Selects the row with the node's detector id, so the list must be filled before. When the id
    // is not listed, no row is set here.
    for (size_t i = 0; i < Detectors.size(); ++i)
        if (Detectors[i].ID == detector->GetDetectorID()) DetectorListBox->setCurrentRow(int(i));
}

// Without a chosen row the node's detector is cleared to GUID_NULL and an empty class name; this
// is not treated as a failure. False comes back for a node that is no detector, or from the base
// save.
bool TQZAddMapNodeDetectorFrame::SaveToNode(const IQZMapNodeRendererPtr& renderer) {
    auto detector = std::dynamic_pointer_cast<TQZMapNodeDetector>(renderer ? renderer->GetNode() : nullptr);
    if (!detector) return false;
    if (const TQZMapDetectorChoice* chosen = GetSelectedDetector())
        detector->SetDetector(chosen->ID, chosen->ClassName);
    else
        detector->SetDetector(GUID_NULL, "");
    // The "Settings" tab is hidden: the node keeps its name.
    NodeNameEdit->setText(QString::fromStdString(detector->GetDisplayName()));
    return TQZAddMapNodeBaseFrame::SaveToNode(renderer);
}

// ---------------------------------------------------------------------------------------------------------
// The form

TQZAddMapDetectorForm::TQZAddMapDetectorForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Add Detector To Map"));
    auto* layout = new QVBoxLayout(this);
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("LogoImage"));
    layout->addWidget(logo);
    Frame = new TQZAddMapNodeDetectorFrame(this);
    layout->addWidget(Frame, 1);
    AddMapNodeFormFooter(this, layout, QStringLiteral("Add"), OKButton, CancelButton);
    // OK waits for a press that leaves a row selected, and a press that leaves none disables it
    // again.
    OKButton->setEnabled(false);
    Frame->OnListPressed = [this](bool selected) { OKButton->setEnabled(selected); };
    resize(420, 560);
}

bool ExecuteAddMapDetector(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                           const IQZSiteConnectionPtr& site, TQZMapNodePtr& node,
                           const TQZMapDetectorSource& detectors,
                           TQZAddMapNodeBaseFrame::TThumbnailSource thumbnails) {
    node = nullptr;
    const auto host = std::dynamic_pointer_cast<IQZMapNodeHost>(map);
    if (!host) return false;
    TQZAddMapDetectorForm form;
    if (thumbnails) form.Frame->SetThumbnailSource(std::move(thumbnails));
    // Init empties the list that Fill then loads, so the two calls cannot be swapped.
    form.Frame->Init(view, map);
    const TFrameDoneAddMapDetectorForm done{form.Frame};
    form.Frame->Fill(site, detectors);
    if (form.exec() != QDialog::Accepted) return false;
    const TQZMapDetectorChoice* chosen = form.Frame->GetSelectedDetector();
    // The form itself does not check the choice when it closes, so an accepted dialog without a
    // current row ends here, with node still null.
    if (!chosen) return false;
    node = CreateMapNodeDetector(host, chosen->ID, chosen->ClassName, chosen->DisplayName, {0, 0, 0},
                                 form.Frame->GetSelectedModelID());
    return true;
}

bool ExecuteModifyMapDetector(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                              const IQZSiteConnectionPtr& site, const IQZMapNodeRendererPtr& renderer,
                              const TQZMapDetectorSource& detectors,
                              TQZAddMapNodeBaseFrame::TThumbnailSource thumbnails) {
    // The site is required here because its rights are asked below; adding has no such check.
    if (!site || !map || !renderer || !std::dynamic_pointer_cast<TQZMapNodeDetector>(renderer->GetNode()))
        return false;
    TQZAddMapDetectorForm form;
    if (thumbnails) form.Frame->SetThumbnailSource(std::move(thumbnails));
    form.Frame->Init(view, map);
    const TFrameDoneAddMapDetectorForm done{form.Frame};
    form.Frame->Fill(site, detectors);
    // Runs after Fill, because it looks for the node's detector among the filled rows.
    form.Frame->LoadFromNode(renderer);
    // Changing the node takes an editing view or the right to change maps, as the detector's configuration
    // does: without either the dialog only shows the node, and nothing is applied or sent.
    const bool editing = view && view->HasOption(kMapOptionEditing);
    if (!editing && !site->HasRight(kMapChangeRight)) {
        // Without the handler no press can enable OK again. The frame is disabled as a whole, the
        // dialog's result is ignored, and false tells the caller that nothing changed.
        form.Frame->OnListPressed = nullptr;
        form.Frame->setEnabled(false);
        form.OKButton->setEnabled(false);
        form.exec();
        return false;
    }
    if (form.exec() != QDialog::Accepted) return false;
    return form.Frame->SaveToNode(renderer);
}

#include "moc_QZAddMapDetectorForm.cpp"
