#pragma once
// The camera dialog "Add Camera To Map" ("Modify Camera" with the button "Modify" for a camera node): the
// camera chosen from the camera tree of the connected sites ("Cameras", with the map's camera summary), its
// 3D model ("Model": PTZ models for a PTZ camera, the others for a fixed one) and how its view is shown on
// the map ("Projection", the node's `TQZMapCameraSettings`). The "Settings" tab of the add-node frame is
// hidden: a camera node has no pictures and takes its name from the camera.
//
// What the dialog asks of the camera registry (known, PTZ, of the maker's own class) comes from the client
// camera registry.
#include <QDialog>

#include <functional>

#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/ui/QZAddMapNodeBaseFrame.h"
#include "shell/display/QZPaneMaps.h"

class QCheckBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class TQZCamerasVSTFrame;

// What the registry says of a camera.
struct TQZMapCameraKind {
    bool Known = false;
    bool PTZ = false;      // sub-feature "AxisPTZ"
    bool OwnClass = false; // the maker's own camera class (tracker projection)
};
TQZMapCameraKind GetMapCameraKind(const TGUID& cameraID);

class TQZAddMapNodeCameraFrame : public TQZAddMapNodeBaseFrame {
    Q_OBJECT
  public:
    explicit TQZAddMapNodeCameraFrame(QWidget* parent = nullptr);
    ~TQZAddMapNodeCameraFrame() override;

    // With a chosen camera the registry knows: PTZ models for a PTZ camera, the others for any other; every
    // model without a chosen camera.
    bool IsModelAllowed(const IQZThumbnailDataPtr& thumbnail) override;
    using TQZAddMapNodeBaseFrame::Init;
    // The base frame with the camera models, the map kept, no camera chosen, the summary and the tree.
    void Init(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map);
    void Done() override;
    // The node's camera and settings, then the base load.
    void LoadFromNode(const IQZMapNodeRendererPtr& renderer) override;
    // ApplyToCameraNode, then the base apply.
    bool SaveToNode(const IQZMapNodeRendererPtr& renderer) override;

    // The tree's choice: the camera is kept and highlighted, and the models list follows it.
    void ChooseCamera(const TGUID& siteID, const TGUID& cameraID);
    // Whether the tree lists the camera ("Show cameras that already added", or not on the map).
    bool IsCameraListed(const TGUID& cameraID);
    // Whether the camera is on the map already.
    bool IsCameraAdded(const TGUID& cameraID);
    void FillCameraTree();
    // The projection controls as settings (OverrideTexture -1, OverrideOn false).
    TQZMapCameraSettings ProjectionSettings() const;
    void LoadSettings(const TQZMapCameraSettings& settings);
    // The node's camera := the chosen one, the name edit := the node's name, its settings := the controls'.
    void ApplyToCameraNode(const TQZMapNodePtr& node);
    // The PTZ controls shown for a PTZ camera, the tracker controls enabled for the maker's own class.
    void UpdateProjectionControls();

    TGUID SiteID{}, CameraID{};
    IQZMapPtr Map;

    QWidget *CamerasTab = nullptr, *ProjectionTab = nullptr;
    TQZCamerasVSTFrame* CamerasFrame = nullptr;
    QCheckBox* ShowAddedCheckBox = nullptr;
    QLabel* SummaryEdit = nullptr;
    QCheckBox *ProjectCameraCheckBox = nullptr, *ProjectTrackerCheckBox = nullptr,
              *ShowFrustumCheckBox = nullptr, *ShowPTZDistanceCheckBox = nullptr,
              *AutoTrackCheckBox = nullptr, *InstantlyRotatePTZCheckBox = nullptr,
              *DisplayNonPTZCheckbox = nullptr, *ProjectFigureCheckBox = nullptr;
    QSlider *CameraImageOpacityTrackBar = nullptr, *RotSenseTrackBar = nullptr, *PredictTrackBar = nullptr;
    QFrame *FrustumColorShape = nullptr, *PTZDistanceColorShape = nullptr;
    QPushButton *FrustumColorButton = nullptr, *PTZDistanceColorButton = nullptr;
    QSpinBox* LimitFrsutumDistanceEdit = nullptr;
    QDoubleSpinBox* FigureSizeSpinEdit = nullptr;
    QLabel* ProjectMotionLabel = nullptr;

    // The colour dialog of the colour buttons (default: QColorDialog); false when cancelled.
    using TColorDialogProc = std::function<bool(uint32_t& colour)>;
    void SetColorDialogProc(TColorDialogProc proc) { m_colorDialog = std::move(proc); }
    void FrustumColorButtonClick();
    void PTZDistanceColorButtonClick();

  private:
    void SetShapeColour(QFrame* shape, uint32_t colour);
    void UpdateEnabled();
    uint32_t m_frustumColour = 0x8000, m_ptzDistanceColour = 0x8000;
    std::vector<QWidget*> m_ptzControls, m_autoTrackControls, m_rotateControls, m_opacityControls;
    TColorDialogProc m_colorDialog;
};

class TQZAddMapCameraForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZAddMapCameraForm(bool adding, QWidget* parent = nullptr);

    // OK only with a chosen camera, and when adding only with one not on the map yet (warning boxes).
    void done(int result) override;

    TQZAddMapNodeCameraFrame* Frame = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    bool Adding = true;

  private:
    QLabel* LogoImage = nullptr;
};

// The camera dialog in its add form: the new camera node (not yet added to a parent nor sent), or false
// (node := nil) when cancelled. The models listed come from thumbnails (empty: the client map manager's).
bool ExecuteAddMapCamera(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map, TQZMapNodePtr& node,
                         TQZAddMapNodeBaseFrame::TThumbnailSource thumbnails = {});
// The modify form over the camera node behind renderer: the node changed in place and sent with
// "UpdateNode"; false on Cancel, for a node that is no camera, or when the server refused.
bool ExecuteModifyMapCamera(const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map,
                            const IQZMapNodeRendererPtr& renderer,
                            TQZAddMapNodeBaseFrame::TThumbnailSource thumbnails = {});
