/*
 * Builds the camera dialog and runs it to add a camera node to a map or to change an existing one.
 * The frame keeps the chosen site and camera ids as its central state: the camera tree sets them,
 * and the model list, the projection controls and the checks on OK read them. Init has to come
 * first, because it stores the map and clears the choice; a node is loaded after that, and Done
 * ends the frame's use. On OK the controls are gathered into a settings record and written to the
 * node together with the camera ids. Adding hands the new node back to the caller, while modifying
 * saves through the base frame.
 */
#include "maps/ui/QZAddMapCameraForm.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

#include "shell/cameras/QZCamerasVSTFrm.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"

namespace {

// Colours are kept as 0x00BBGGRR, with red in the lowest byte. The default 0x8000 therefore gives
// red 0, green 128, blue 0, a mid green.
QColor ColourOf(uint32_t bgr) {
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

// The inverse of ColourOf for the three colour bytes; alpha is dropped. Pure red (255, 0, 0)
// becomes 0x0000FF.
uint32_t BGROf(const QColor& colour) {
    return uint32_t(colour.red()) | (uint32_t(colour.green()) << 8) | (uint32_t(colour.blue()) << 16);
}

// The slider starts at its minimum and has no parent yet; the layout it is added to later gives it
// one.
QSlider* Slider(int minimum, int maximum) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(minimum, maximum);
    slider->setValue(minimum);
    return slider;
}

// A track bar with its caption and the texts at both ends.
QWidget* SliderRow(const QString& caption, QSlider* slider, const QString& low, const QString& high,
                   std::vector<QWidget*>& group) {
    // The layout is installed on the row, so each widget added to it becomes a child of the row.
    // The constructor relies on this when it reaches the row through parentWidget().
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(caption);
    auto* lowLabel = new QLabel(low);
    auto* highLabel = new QLabel(high);
    layout->addWidget(label);
    layout->addWidget(lowLabel);
    layout->addWidget(slider, 1);
    layout->addWidget(highLabel);
    // The group receives the four widgets and not the row, so a caller can grey them out one by
    // one. Entries are appended, and whatever the group already holds stays.
    for (QWidget* widget : {static_cast<QWidget*>(label), static_cast<QWidget*>(lowLabel),
                            static_cast<QWidget*>(slider), static_cast<QWidget*>(highLabel)})
        group.push_back(widget);
    return row;
}

} // namespace

// Asks the client camera registry about a camera. Without a registry, for GUID_NULL or for an
// unregistered id, all three flags stay false, so callers must read Known before they take PTZ ==
// false to mean a fixed camera.
TQZMapCameraKind GetMapCameraKind(const TGUID& cameraID) {
    TQZMapCameraKind kind;
    const TQZClientCameraMgrPtr registry = ClientCameraMgr();
    const TQZBaseClientCameraPtr camera =
        registry && cameraID != GUID_NULL ? registry->GetCamera(cameraID) : nullptr;
    if (!camera) return kind;
    kind.Known = true;
    kind.PTZ = camera->HasSubFeature("AxisPTZ");
    // The class test is a dynamic cast, so classes derived from TQZQuorvaneClientCamera count as
    // well.
    kind.OwnClass = std::dynamic_pointer_cast<TQZQuorvaneClientCamera>(camera) != nullptr;
    return kind;
}

// ---------------------------------------------------------------------------------------------------------
// The frame

TQZAddMapNodeCameraFrame::TQZAddMapNodeCameraFrame(QWidget* parent) : TQZAddMapNodeBaseFrame(parent) {
    // The default colour dialog opens on the current colour. QColorDialog returns an invalid
    // colour on cancel; the argument is then left untouched and false is returned.
    m_colorDialog = [this](uint32_t& colour) {
        const QColor chosen = QColorDialog::getColor(ColourOf(colour), this);
        if (!chosen.isValid()) return false;
        colour = BGROf(chosen);
        return true;
    };

    CamerasTab = new QWidget;
    auto* camerasLayout = new QVBoxLayout(CamerasTab);
    CamerasFrame = new TQZCamerasVSTFrame(CamerasTab);
    camerasLayout->addWidget(CamerasFrame, 1);
    ShowAddedCheckBox = new QCheckBox(tr("Show cameras that already added"));
    camerasLayout->addWidget(ShowAddedCheckBox);
    SummaryEdit = new QLabel;
    SummaryEdit->setObjectName(QStringLiteral("SummaryEdit"));
    camerasLayout->addWidget(SummaryEdit);
    // PageControl comes from the base constructor, which has already run. The camera tab goes in
    // front of the tabs present so far, and the projection tab is appended behind them further
    // down.
    PageControl->insertTab(0, CamerasTab, tr("Cameras"));

    ProjectionTab = new QWidget;
    auto* projection = new QVBoxLayout(ProjectionTab);
    ProjectCameraCheckBox = new QCheckBox(tr("Project camera image"));
    projection->addWidget(ProjectCameraCheckBox);
    CameraImageOpacityTrackBar = Slider(30, 100);
    projection->addWidget(
        SliderRow(tr("Opacity:"), CameraImageOpacityTrackBar, tr("None"), tr("High"), m_opacityControls));
    ProjectMotionLabel = new QLabel(tr("Project selected motion information"));
    projection->addWidget(ProjectMotionLabel);
    ProjectTrackerCheckBox = new QCheckBox(tr("Tracker"));
    projection->addWidget(ProjectTrackerCheckBox);

    auto* colours = new QGridLayout;
    ShowFrustumCheckBox = new QCheckBox(tr("Show camera frustum"));
    ShowFrustumCheckBox->setChecked(true);
    FrustumColorShape = new QFrame;
    FrustumColorShape->setFixedSize(40, 20);
    FrustumColorShape->setFrameShape(QFrame::Box);
    // A plain frame paints no background of its own. Auto fill makes it paint the palette's Window
    // colour, which is the one SetShapeColour changes.
    FrustumColorShape->setAutoFillBackground(true);
    FrustumColorButton = new QPushButton(tr("Select color"));
    colours->addWidget(ShowFrustumCheckBox, 0, 0);
    colours->addWidget(FrustumColorShape, 0, 1);
    colours->addWidget(FrustumColorButton, 0, 2);
    ShowPTZDistanceCheckBox = new QCheckBox(tr("Show PTZ distance"));
    ShowPTZDistanceCheckBox->setChecked(true);
    PTZDistanceColorShape = new QFrame;
    PTZDistanceColorShape->setFixedSize(40, 20);
    PTZDistanceColorShape->setFrameShape(QFrame::Box);
    PTZDistanceColorShape->setAutoFillBackground(true);
    PTZDistanceColorButton = new QPushButton(tr("Select color"));
    colours->addWidget(ShowPTZDistanceCheckBox, 1, 0);
    colours->addWidget(PTZDistanceColorShape, 1, 1);
    colours->addWidget(PTZDistanceColorButton, 1, 2);
    projection->addLayout(colours);
    // Starts the group that is shown for PTZ cameras only; the auto track controls join it below,
    // once they exist.
    m_ptzControls = {ShowPTZDistanceCheckBox, PTZDistanceColorShape, PTZDistanceColorButton};

    auto* limitRow = new QHBoxLayout;
    limitRow->addWidget(new QLabel(tr("Limit frustum distance (m)")));
    LimitFrsutumDistanceEdit = new QSpinBox;
    // Whole metres from 0 up, where 0 stands for no limit. LoadSettings clamps to the same range.
    LimitFrsutumDistanceEdit->setRange(0, INT_MAX);
    limitRow->addWidget(LimitFrsutumDistanceEdit);
    limitRow->addStretch();
    projection->addLayout(limitRow);

    AutoTrackCheckBox = new QCheckBox(tr("Auto track figure"));
    projection->addWidget(AutoTrackCheckBox);
    auto* figureRow = new QWidget;
    auto* figureLayout = new QHBoxLayout(figureRow);
    figureLayout->setContentsMargins(0, 0, 0, 0);
    auto* figureLabel = new QLabel(tr("Figure size multipler:"));
    FigureSizeSpinEdit = new QDoubleSpinBox;
    FigureSizeSpinEdit->setRange(1.0, 5.0);
    FigureSizeSpinEdit->setSingleStep(0.1);
    FigureSizeSpinEdit->setValue(1.0);
    figureLayout->addWidget(figureLabel);
    figureLayout->addWidget(FigureSizeSpinEdit);
    figureLayout->addStretch();
    projection->addWidget(figureRow);
    InstantlyRotatePTZCheckBox = new QCheckBox(tr("Instantly rotate PTZ on figure change"));
    projection->addWidget(InstantlyRotatePTZCheckBox);
    DisplayNonPTZCheckbox = new QCheckBox(tr("Display as non PTZ"));
    projection->addWidget(DisplayNonPTZCheckbox);
    RotSenseTrackBar = Slider(1, 10);
    // Local groups filled by SliderRow. They go into the enabling groups as they are, and lead to
    // their rows for the visibility group.
    std::vector<QWidget*> rotate, predict;
    projection->addWidget(
        SliderRow(tr("Rotate senitivity:"), RotSenseTrackBar, tr("Low"), tr("High"), rotate));
    PredictTrackBar = Slider(1, 5);
    projection->addWidget(
        SliderRow(tr("Predict sensitivity:"), PredictTrackBar, tr("Low"), tr("High"), predict));
    ProjectFigureCheckBox = new QCheckBox(tr("Project figure's bottom, instead of center"));
    projection->addWidget(ProjectFigureCheckBox);
    projection->addStretch();
    PageControl->addTab(ProjectionTab, tr("Projection"));

    m_rotateControls = rotate;
    // This group follows the auto track box through setEnabled, whereas m_ptzControls follows the
    // camera kind through setVisible. InstantlyRotatePTZCheckBox belongs to both, which works
    // because the two states are independent.
    m_autoTrackControls = {figureLabel, FigureSizeSpinEdit, InstantlyRotatePTZCheckBox};
    m_autoTrackControls.insert(m_autoTrackControls.end(), predict.begin(), predict.end());
    // The whole figureRow is listed, so that the label and the spin box disappear together and
    // leave no empty row.
    m_ptzControls.insert(m_ptzControls.end(), {AutoTrackCheckBox, figureRow, InstantlyRotatePTZCheckBox,
                                               DisplayNonPTZCheckbox, ProjectFigureCheckBox});
    // The parent of each widget is its slider row, so it is the row that gets hidden. The four
    // widgets of a row add the same row four times, which only repeats an identical setVisible
    // call.
    for (QWidget* widget : rotate)
        m_ptzControls.push_back(widget->parentWidget() ? widget->parentWidget() : widget);
    for (QWidget* widget : predict)
        m_ptzControls.push_back(widget->parentWidget() ? widget->parentWidget() : widget);
    SetShapeColour(FrustumColorShape, m_frustumColour);
    SetShapeColour(PTZDistanceColorShape, m_ptzDistanceColour);

    // The tree's callbacks capture this and read Map and ShowAddedCheckBox when they are called,
    // so a later Init or a click on the box counts without installing them again.
    CamerasFrame->CameraFilter = [this](const TQZBaseClientCameraPtr& camera) {
        return camera && IsCameraListed(camera->GetCameraID());
    };
    CamerasFrame->IsCameraInUse = [this](const TGUID& cameraID, bool& inUse) {
        inUse = IsCameraAdded(cameraID);
    };
    CamerasFrame->OnCameraClick = [this](const TQZBaseClientCameraPtr& camera) {
        if (camera) ChooseCamera(camera->GetSiteID(), camera->GetCameraID());
    };
    // The clicked signal comes from the user and not from setChecked, so changing the box in code
    // needs its own FillCameraTree call.
    connect(ShowAddedCheckBox, &QCheckBox::clicked, this, [this] { FillCameraTree(); });
    connect(FrustumColorButton, &QPushButton::clicked, this, [this] { FrustumColorButtonClick(); });
    connect(PTZDistanceColorButton, &QPushButton::clicked, this, [this] { PTZDistanceColorButtonClick(); });
    // These are the boxes whose state UpdateEnabled reads. The toggled signal also fires when code
    // changes a box, so LoadSettings triggers it too.
    for (QCheckBox* box : {ProjectCameraCheckBox, ShowFrustumCheckBox, ShowPTZDistanceCheckBox,
                           AutoTrackCheckBox, InstantlyRotatePTZCheckBox})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    // Looks the camera up again each time the projection tab is opened, so a registry change since
    // the choice is picked up. The page is compared by widget because tab indexes depend on the
    // inserted tabs.
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControl->widget(index) == ProjectionTab) UpdateProjectionControls();
    });
    // No signal has fired for the initial states, so they are applied here: image projection and
    // auto track start unchecked, hence their dependent controls start disabled.
    UpdateEnabled();
}

TQZAddMapNodeCameraFrame::~TQZAddMapNodeCameraFrame() = default;

// Filters the model list by the chosen camera. For a known PTZ camera a thumbnail with GetIsPTZ()
// false is refused; for a known fixed one a PTZ thumbnail is. A camera missing from the registry
// restricts nothing, since its kind cannot be told.
bool TQZAddMapNodeCameraFrame::IsModelAllowed(const IQZThumbnailDataPtr& thumbnail) {
    if (CameraID == GUID_NULL) return true;
    const TQZMapCameraKind kind = GetMapCameraKind(CameraID);
    return !kind.Known || thumbnail->GetIsPTZ() == kind.PTZ;
}

void TQZAddMapNodeCameraFrame::Init(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map) {
    Map = map;
    // Cleared before the base Init, so that a choice from an earlier use cannot restrict the
    // models through IsModelAllowed.
    SiteID = CameraID = GUID_NULL;
    if (view && view->GetDirectX()) SetDirectX(view->GetDirectX());
    TQZAddMapNodeBaseFrame::Init(map ? map->GetID() : GUID_NULL, mstCamera);
    PageControl->setTabVisible(PageControl->indexOf(BaseTab), false);
    PageControl->setCurrentWidget(CamerasTab);
    const IQZMapNodePtr root = map ? map->GetRootNode() : nullptr;
    if (root) {
        int32_t fixed = 0, ptz = 0;
        // Both counters are filled by reference. With 3 fixed and 2 PTZ cameras the text reads "5
        // camera added (3 FIX, 2 PTZ)".
        root->CountCameras(fixed, ptz);
        SummaryEdit->setText(
            QStringLiteral("%1 camera added (%2 FIX, %3 PTZ)").arg(fixed + ptz).arg(fixed).arg(ptz));
    } else {
        SummaryEdit->clear();
    }
    CamerasFrame->InitFrame(this, true, false);
    // Comes after Map is set, because the filter looks cameras up in it; with the old map the tree
    // would leave out the wrong cameras.
    FillCameraTree();
    UpdateProjectionControls();
}

// Undoes Init in reverse order: the camera tree is closed first, then the base frame.
void TQZAddMapNodeCameraFrame::Done() {
    CamerasFrame->DoneFrame();
    TQZAddMapNodeBaseFrame::Done();
}

// Rebuilds the tree with live mode cameras. Needed whenever the answer of IsCameraListed may have
// changed, as after a click on the box for added cameras.
void TQZAddMapNodeCameraFrame::FillCameraTree() {
    CamerasFrame->FillTree(mmLive, {}, false);
}

// Searches from the map's root node. Without a map or a root the camera counts as not added, so
// the tree then lists it.
bool TQZAddMapNodeCameraFrame::IsCameraAdded(const TGUID& cameraID) {
    const IQZMapNodePtr root = Map ? Map->GetRootNode() : nullptr;
    return root && root->FindCameraNode(cameraID) != nullptr;
}

bool TQZAddMapNodeCameraFrame::IsCameraListed(const TGUID& cameraID) {
    return ShowAddedCheckBox->isChecked() || !IsCameraAdded(cameraID);
}

// The ids are stored first because both refreshes read CameraID: FillModelList through
// IsModelAllowed, UpdateProjectionControls through GetMapCameraKind.
void TQZAddMapNodeCameraFrame::ChooseCamera(const TGUID& siteID, const TGUID& cameraID) {
    SiteID = siteID;
    CameraID = cameraID;
    CamerasFrame->SetHighlightedCamera(cameraID);
    FillModelList();
    UpdateProjectionControls();
}

void TQZAddMapNodeCameraFrame::SetShapeColour(QFrame* shape, uint32_t colour) {
    QPalette palette = shape->palette();
    palette.setColor(QPalette::Window, ColourOf(colour));
    shape->setPalette(palette);
}

void TQZAddMapNodeCameraFrame::FrustumColorButtonClick() {
    // The dialog works on a copy, so a cancelled choice leaves both the stored colour and the
    // swatch as they were.
    uint32_t colour = m_frustumColour;
    if (!m_colorDialog || !m_colorDialog(colour)) return;
    m_frustumColour = colour;
    SetShapeColour(FrustumColorShape, colour);
}

void TQZAddMapNodeCameraFrame::PTZDistanceColorButtonClick() {
    uint32_t colour = m_ptzDistanceColour;
    if (!m_colorDialog || !m_colorDialog(colour)) return;
    m_ptzDistanceColour = colour;
    SetShapeColour(PTZDistanceColorShape, colour);
}

// Derives each enabled state from the check boxes alone, so it can be called at any time and
// repeatedly.
void TQZAddMapNodeCameraFrame::UpdateEnabled() {
    for (QWidget* widget : m_opacityControls)
        widget->setEnabled(ProjectCameraCheckBox->isChecked());
    FrustumColorShape->setEnabled(ShowFrustumCheckBox->isChecked());
    FrustumColorButton->setEnabled(ShowFrustumCheckBox->isChecked());
    PTZDistanceColorShape->setEnabled(ShowPTZDistanceCheckBox->isChecked());
    PTZDistanceColorButton->setEnabled(ShowPTZDistanceCheckBox->isChecked());
    const bool autoTrack = AutoTrackCheckBox->isChecked();
    for (QWidget* widget : m_autoTrackControls)
        widget->setEnabled(autoTrack);
    // The rotation sensitivity needs auto track on and instant rotation off. With both boxes
    // checked the figure size and prediction controls are enabled, but this row is grey.
    for (QWidget* widget : m_rotateControls)
        widget->setEnabled(autoTrack && !InstantlyRotatePTZCheckBox->isChecked());
}

// PTZ controls are hidden for other cameras, while the motion controls stay visible and are only
// disabled. An unknown camera is treated like a fixed one of another class. Hidden controls keep
// their values.
void TQZAddMapNodeCameraFrame::UpdateProjectionControls() {
    const TQZMapCameraKind kind = GetMapCameraKind(CameraID);
    for (QWidget* widget : m_ptzControls)
        widget->setVisible(kind.PTZ);
    ProjectMotionLabel->setEnabled(kind.OwnClass);
    ProjectTrackerCheckBox->setEnabled(kind.OwnClass);
}

// Reads the controls whether or not they are hidden or disabled, so a fixed camera gets values for
// the PTZ settings too. The colours come from the members, since the swatches only display them.
TQZMapCameraSettings TQZAddMapNodeCameraFrame::ProjectionSettings() const {
    TQZMapCameraSettings settings;
    settings.ProjectImage = ProjectCameraCheckBox->isChecked();
    settings.Opacity = CameraImageOpacityTrackBar->value();
    settings.ProjectTracker = ProjectTrackerCheckBox->isChecked();
    settings.OverrideTexture = -1;
    settings.OverrideOn = false;
    settings.FrustumVisible = ShowFrustumCheckBox->isChecked();
    settings.FrustumColor = m_frustumColour;
    settings.LimitDistance = LimitFrsutumDistanceEdit->value();
    settings.PTZDistanceVisible = ShowPTZDistanceCheckBox->isChecked();
    settings.PTZDistanceColor = m_ptzDistanceColour;
    settings.AutoTrack = AutoTrackCheckBox->isChecked();
    settings.FigureSizeMultipler = FigureSizeSpinEdit->value();
    settings.InstantlyRotatePTZ = InstantlyRotatePTZCheckBox->isChecked();
    settings.DisplayAsNonPTZ = DisplayNonPTZCheckbox->isChecked();
    settings.RotationSensitivity = RotSenseTrackBar->value();
    settings.PredictSensitivity = PredictTrackBar->value();
    settings.ProjectFigureBottom = ProjectFigureCheckBox->isChecked();
    return settings;
}

// The counterpart of ProjectionSettings. Sliders and spin boxes limit what they are given to their
// own range: a figure size of 7 shows as 5.0.
void TQZAddMapNodeCameraFrame::LoadSettings(const TQZMapCameraSettings& settings) {
    ProjectCameraCheckBox->setChecked(settings.ProjectImage);
    if (settings.ProjectImage) CameraImageOpacityTrackBar->setValue(settings.Opacity);
    ProjectTrackerCheckBox->setChecked(settings.ProjectTracker);
    ShowFrustumCheckBox->setChecked(settings.FrustumVisible);
    m_frustumColour = settings.FrustumColor;
    SetShapeColour(FrustumColorShape, m_frustumColour);
    // A distance that is not a number reads as no limit.
    const double limit = std::isfinite(settings.LimitDistance) ? settings.LimitDistance : 0.0;
    // Rounded and clamped before the cast, because converting a double outside the int range is
    // undefined. 12.6 becomes 13, -3 becomes 0, and 1e12 becomes INT_MAX.
    LimitFrsutumDistanceEdit->setValue(int(std::clamp(std::nearbyint(limit), 0.0, double(INT_MAX))));
    ShowPTZDistanceCheckBox->setChecked(settings.PTZDistanceVisible);
    m_ptzDistanceColour = settings.PTZDistanceColor;
    SetShapeColour(PTZDistanceColorShape, m_ptzDistanceColour);
    AutoTrackCheckBox->setChecked(settings.AutoTrack);
    FigureSizeSpinEdit->setValue(settings.FigureSizeMultipler);
    InstantlyRotatePTZCheckBox->setChecked(settings.InstantlyRotatePTZ);
    DisplayNonPTZCheckbox->setChecked(settings.DisplayAsNonPTZ);
    RotSenseTrackBar->setValue(settings.RotationSensitivity);
    PredictTrackBar->setValue(settings.PredictSensitivity);
    ProjectFigureCheckBox->setChecked(settings.ProjectFigureBottom);
    // The toggled signal fires only for boxes that really changed, so the enabled states are
    // brought up to date once more at the end.
    UpdateEnabled();
}

// Shared by adding and modifying; a node that is not a camera is ignored. The name is read after
// SetCamera, so the hidden name edit holds the name the node has with its new camera, and not the
// one before.
void TQZAddMapNodeCameraFrame::ApplyToCameraNode(const TQZMapNodePtr& node) {
    auto camera = std::dynamic_pointer_cast<TQZMapNodeCamera>(node);
    if (!camera) return;
    camera->SetCamera(CameraID, SiteID);
    NodeNameEdit->setText(QString::fromStdString(camera->GetDisplayName()));
    camera->SetSettings(ProjectionSettings());
}

// Must follow Init, which would clear the ids taken over here. The base load comes last, when the
// model list already fits this camera.
void TQZAddMapNodeCameraFrame::LoadFromNode(const IQZMapNodeRendererPtr& renderer) {
    auto camera = std::dynamic_pointer_cast<TQZMapNodeCamera>(renderer ? renderer->GetNode() : nullptr);
    if (!camera) return;
    SiteID = camera->GetSiteID();
    CameraID = camera->GetCameraID();
    CamerasFrame->SetHighlightedCamera(CameraID);
    LoadSettings(camera->GetSettings());
    // The models the camera may have, so that the node's own one can be selected.
    FillModelList();
    UpdateProjectionControls();
    TQZAddMapNodeBaseFrame::LoadFromNode(renderer);
}

// The node is changed before the base save, whose result is returned. When that fails, the camera
// and settings written here are not rolled back.
bool TQZAddMapNodeCameraFrame::SaveToNode(const IQZMapNodeRendererPtr& renderer) {
    const TQZMapNodePtr node = renderer ? renderer->GetNode() : nullptr;
    if (!std::dynamic_pointer_cast<TQZMapNodeCamera>(node)) return false;
    ApplyToCameraNode(node);
    return TQZAddMapNodeBaseFrame::SaveToNode(renderer);
}

// ---------------------------------------------------------------------------------------------------------
// The form

TQZAddMapCameraForm::TQZAddMapCameraForm(bool adding, QWidget* parent) : QDialog(parent), Adding(adding) {
    setWindowTitle(QStringLiteral("Add Camera To Map"));
    auto* layout = new QVBoxLayout(this);
    LogoImage = new QLabel(this);
    LogoImage->setObjectName(QStringLiteral("LogoImage"));
    layout->addWidget(LogoImage);
    Frame = new TQZAddMapNodeCameraFrame(this);
    layout->addWidget(Frame, 1);
    // The footer supplies the two buttons through the members, so OKButton can be used from here
    // on; the modify form renames it.
    AddMapNodeFormFooter(this, layout, QStringLiteral("Add"), OKButton, CancelButton);
    resize(540, 640);
}

// QDialog sends both accept and reject through done. Returning without calling the base version
// keeps the dialog open, so the user can correct the choice after the warning; Cancel skips the
// checks.
void TQZAddMapCameraForm::done(int result) {
    if (result == QDialog::Accepted) {
        // The tree can offer cameras already on the map when the box for them is checked, so
        // adding has to test for a duplicate. When modifying, the node's own camera is on the map
        // and must pass.
        if (Adding && Frame->CameraID != GUID_NULL && Frame->IsCameraAdded(Frame->CameraID)) {
            MessageDlg({mtWarning, "Camera already added to map!", mbOK, mbOK});
            return;
        }
        if (Frame->CameraID == GUID_NULL) {
            MessageDlg({mtWarning, "You must select a camera!", mbOK, mbOK});
            return;
        }
    }
    QDialog::done(result);
}

namespace {

// Calls Done on every way out of the function, exceptions included. It has to be declared after
// the form, so that it is destroyed first, while the frame still exists.
struct TFrameDoneAddMapCameraForm {
    TQZAddMapNodeBaseFrame* Frame;
    ~TFrameDoneAddMapCameraForm() { Frame->Done(); }
};

} // namespace

bool ExecuteAddMapCamera(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map, TQZMapNodePtr& node,
                         TQZAddMapNodeBaseFrame::TThumbnailSource thumbnails) {
    node = nullptr;
    // Creating a node takes the map's host interface; for a null map or one without that interface
    // the dialog is not opened at all.
    const auto host = std::dynamic_pointer_cast<IQZMapNodeHost>(map);
    if (!host) return false;
    TQZAddMapCameraForm form(true);
    if (thumbnails) form.Frame->SetThumbnailSource(std::move(thumbnails));
    form.Frame->Init(view, map);
    const TFrameDoneAddMapCameraForm done{form.Frame};
    if (form.exec() != QDialog::Accepted) return false;
    // Created at the origin, and only after OK, so cancelling leaves nothing behind.
    // ApplyToCameraNode then adds the projection settings.
    TQZMapNodePtr camera = CreateMapNodeCamera(host, form.Frame->SiteID, form.Frame->CameraID,
                                               form.Frame->GetSelectedModelID(), {0, 0, 0});
    form.Frame->ApplyToCameraNode(camera);
    node = camera;
    return true;
}

bool ExecuteModifyMapCamera(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                            const IQZMapNodeRendererPtr& renderer,
                            TQZAddMapNodeBaseFrame::TThumbnailSource thumbnails) {
    if (!map || !renderer || !std::dynamic_pointer_cast<TQZMapNodeCamera>(renderer->GetNode())) return false;
    TQZAddMapCameraForm form(false);
    if (thumbnails) form.Frame->SetThumbnailSource(std::move(thumbnails));
    form.setWindowTitle(QStringLiteral("Modify Camera"));
    form.OKButton->setText(QStringLiteral("Modify"));
    form.Frame->Init(view, map);
    const TFrameDoneAddMapCameraForm done{form.Frame};
    // Needs the initialised frame: loading before Init would lose the camera, as Init resets the
    // ids to GUID_NULL.
    form.Frame->LoadFromNode(renderer);
    if (form.exec() != QDialog::Accepted) return false;
    return form.Frame->SaveToNode(renderer);
}

#include "moc_QZAddMapCameraForm.cpp"
