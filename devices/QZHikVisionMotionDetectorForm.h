#pragma once
// "Configure motion detector" of a HIKvision camera: a grid of 22 x 18 cells over the live picture in which
// motion counts, and a sensitivity. Cells are set by dragging a block with the mouse and cleared the same way
// with Ctrl held. The settings tree: {"Sensitivity" 0..5, "Mask" 396 raw bytes, row by row, 1 = the cell
// takes part}.
#include <array>
#include <cstdint>

#include "devices/QZVendorMotionDetectorForm.h"
#include "video/QZDirectXTypes.h"

class QCheckBox;
class QSlider;
class TQZDirectX;
class TQZHikvisionClientCamera;

inline constexpr int32_t kHikVisionMaskColumns = 22, kHikVisionMaskRows = 18;
inline constexpr int32_t kHikVisionMaskSize = kHikVisionMaskColumns * kHikVisionMaskRows;
inline constexpr uint32_t kHikVisionGridColour = 0x20FFFFFF, kHikVisionCellColour = 0x8000FF00;

// A cell of the grid.
struct TQZGridCell {
    int32_t Column = 0, Row = 0;
    bool operator==(const TQZGridCell&) const = default;
};

class TQZHikVisionMotionDetectorForm : public TQZVendorMotionDetectorForm {
    Q_OBJECT
  public:
    explicit TQZHikVisionMotionDetectorForm(QWidget* owner = nullptr);
    ~TQZHikVisionMotionDetectorForm() override;

    IQZDataPtr GetSettings() override;
    void LoadSettings(const IQZDataPtr& settings) override;
    void SetReadOnly(bool readOnly) override;

    TQZGridCell PointToCell(int32_t x, int32_t y) const;
    // Every cell of the block (both corners included) := value.
    void FillCells(TQZGridCell selStart, TQZGridCell selEnd, bool value);
    void UpdateMaskTexture();
    void InitMask();

    // The mouse over the picture (the control's events come here; tests call them directly).
    void MouseEnter();
    void MouseLeave();
    void MouseDown(bool ctrl, int32_t x, int32_t y);
    void MouseMove(int32_t x, int32_t y);
    void MouseUp();
    // A key went down or up anywhere in the dialog.
    void KeyChanged(bool ctrl);
    // The overlay, drawn after the picture.
    void Paint(TQZDirectX* directX);

    // Controls.
    QSlider* Sensitivity = nullptr;
    QCheckBox* ShowGrid = nullptr;

    // Fields.
    std::array<uint8_t, kHikVisionMaskSize> Mask{};
    TQZScreenVertexList GridVertices;
    bool GrowRight = true, GrowDown = true;
    bool Dragging = false;
    float CellWidth = 0, CellHeight = 0;
    int32_t GridLineCount = 0;
    TQZHikvisionClientCamera* Camera = nullptr;
    int32_t Columns = kHikVisionMaskColumns, Rows = kHikVisionMaskRows;
    TQZFloatRect HighlightRect;
    bool MouseInside = false;
    TQZGridCell SelStart, SelEnd;
    bool EraseMode = false;
    int MaskTexture = -1;

  protected:
    IQZDataPtr ReadMotionDetector() override;
    void WriteMotionDetector(const IQZDataPtr& tree) override;
    void BeginRun() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ReCreateMaskTexture(TQZDirectX* directX);
    void RenderGrid(TQZDirectX* directX);
    void UpdateHighlight();
    void ReleaseTexture();
};

// Runs the dialog for the camera (nil: no camera, nothing read or sent); true when closed with "Ok", settings
// then the dialog's tree. Errors of reading the settings reach the caller.
bool ExecuteHikVisionMotionDetectionDialog(TQZHikvisionClientCamera* camera, IQZDataPtr& settings,
                                           const IQZSiteConnectionPtr& siteConnection, bool readOnly);
